// 4-connected labelling of the 1.0 pixels of a float image (the outside and the enclosed regions
// of the membership computation).
#include <Volume/vol_fuzzy.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Union-find over provisional labels whose root is always the smallest label of its class, so the
// final label of a region is the smallest label the raster scan gave it (1: the border).
struct Equivalences {
    std::vector<uint32_t> parent{0, 1};

    uint32_t Find(uint32_t a) {
        uint32_t root = a;
        while (parent[root] != root) root = parent[root];
        while (parent[a] != root) {
            const uint32_t next = parent[a];
            parent[a] = root;
            a = next;
        }
        return root;
    }
    void Unite(uint32_t a, uint32_t b) {
        a = Find(a);
        b = Find(b);
        if (a < b)
            parent[b] = a;
        else if (b < a)
            parent[a] = b;
    }
    uint32_t Next() {
        parent.push_back(static_cast<uint32_t>(parent.size()));
        return static_cast<uint32_t>(parent.size() - 1);
    }
};

}  // namespace

bool Vol_ComputeConnectednessLabeling4(float** image, int columns, int rows) {
    if (image == nullptr || *image == nullptr || columns < 1 || rows < 1) return false;
    if (columns < 3 || rows < 3) return true;  // every pixel is a border pixel
    float* const v = *image;
    const size_t W = static_cast<size_t>(columns);
    const size_t H = static_cast<size_t>(rows);
    // Border pixels of value 1.0 stand for label 1; the other border pixels for 0.
    std::vector<uint32_t> L(W * H, 0);
    for (size_t x = 0; x < W; ++x) {
        L[x] = v[x] == 1.0f ? 1 : 0;
        L[(H - 1) * W + x] = v[(H - 1) * W + x] == 1.0f ? 1 : 0;
    }
    for (size_t y = 0; y < H; ++y) {
        L[y * W] = v[y * W] == 1.0f ? 1 : 0;
        L[y * W + W - 1] = v[y * W + W - 1] == 1.0f ? 1 : 0;
    }
    Equivalences eq;
    for (size_t y = 1; y + 1 < H; ++y) {
        for (size_t x = 1; x + 1 < W; ++x) {
            const size_t p = y * W + x;
            if (v[p] != 1.0f) continue;
            const uint32_t up = L[p - W];
            const uint32_t left = L[p - 1];
            uint32_t label;
            if (up == 0 && left == 0) {
                label = eq.Next();
            } else if (up == 0) {
                label = left;
            } else {
                label = up;
                if (left != 0) eq.Unite(left, up);
            }
            // The right and bottom borders reach label 1 as the top and left ones do.
            if (x + 2 == W && L[p + 1] == 1) eq.Unite(label, 1);
            if (y + 2 == H && L[p + W] == 1) eq.Unite(label, 1);
            L[p] = label;
        }
    }
    // Every label's final value: a parent is never above its child, so one pass upward resolves
    // the whole table.
    std::vector<uint32_t>& final = eq.parent;
    for (size_t l = 2; l < final.size(); ++l) final[l] = final[final[l]];
    for (size_t y = 1; y + 1 < H; ++y) {
        const uint32_t* row = L.data() + y * W;
        float* out = v + y * W;
        for (size_t x = 1; x + 1 < W; ++x) out[x] = static_cast<float>(final[row[x]]);
    }
    return true;
}
