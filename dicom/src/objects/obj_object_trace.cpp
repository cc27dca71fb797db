// Contours traced from a binary mask: the boundary pixels of each region are followed into a closed
// path and every step-th pixel of the path becomes a control point of a new object of the list.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>

#include <new>
#include <vector>

namespace {

// Neighbour directions 0..7: up-left, left, down-left, down, down-right, right, up-right, up
// (y grows downwards).
constexpr int kDx[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int kDy[8] = {-1, 0, 1, 1, 1, 0, -1, -1};

enum : uint8_t { kNone = 0, kMarked = 1, kVisited = 2 };

struct PathEntry {
    int x;
    int y;
    int direction;  // the search direction when the entry was appended
};

// Marks the ends of the runs of inside pixels along one line of n pixels (index = first + k stride):
// the first pixel of each run, and its last pixel, or for a run of one pixel the pixel after it
// (itself at the end of the line).
void MarkRuns(const std::vector<uint8_t>& inside, std::vector<uint8_t>& state, size_t first, size_t stride,
              size_t n) {
    size_t k = 0;
    while (k < n) {
        const uint8_t v = inside[first + k * stride];
        size_t end = k + 1;
        while (end < n && inside[first + end * stride] == v) ++end;
        if (v != 0) {
            state[first + k * stride] = kMarked;
            const size_t length = end - k;
            const size_t other = length >= 2 ? end - 1 : (k + 1 < n ? k + 1 : k);
            state[first + other * stride] = kMarked;
        }
        k = end;
    }
}

}  // namespace

int OBJ_OBJECTS_LIST::GetFromBinaryImageWithOffset(DCM_STRUCT* mask, const OBJ_OBJECT* model, short step,
                                                   int offsetX, int offsetY) {
    if (mask == nullptr || !mask->Data || mask->Data->GetIDataAddress() == nullptr || step < 1) return 0;
    const size_t w = mask->Data->GetNbOfCols();
    const size_t h = mask->Data->GetNbOfRows();
    if (w == 0 || h == 0) return 0;
    int added = 0;
    try {
        // A private copy of the mask: dead ends clear pixels of it, never of the caller's image.
        std::vector<uint8_t> inside(w * h);
        const int32_t* source = mask->Data->GetIDataAddress();
        for (size_t i = 0; i < w * h; ++i) inside[i] = source[i] == DCM_BINARY_VALUE ? 1 : 0;
        std::vector<uint8_t> state(w * h, kNone);
        for (size_t y = 0; y < h; ++y) MarkRuns(inside, state, y * w, 1, w);
        for (size_t x = 0; x < w; ++x) MarkRuns(inside, state, x, w, h);
        // Marked pixels in raster order; visited ones are dropped as the start searches pass them.
        std::vector<size_t> candidates;
        for (size_t i = 0; i < w * h; ++i)
            if (state[i] == kMarked) candidates.push_back(i);
        // Every entry but a closing one visits a marked pixel, which is never marked again.
        std::vector<PathEntry> path;
        path.reserve(candidates.size() + 1);

        const int W = static_cast<int>(w);
        const int H = static_cast<int>(h);
        auto backgroundAround = [&](int x, int y) {
            int n = 0;
            for (int j = y - 1; j <= y + 1; ++j) {
                for (int i = x - 1; i <= x + 1; ++i) {
                    if ((i == x && j == y) || i < 0 || j < 0 || i >= W || j >= H) continue;
                    if (inside[static_cast<size_t>(j) * w + static_cast<size_t>(i)] == 0) ++n;
                }
            }
            return n;
        };

        int direction = 7;  // kept from one contour to the next
        while (true) {
            // Start: the marked pixel at which the count of background neighbours of the marked
            // pixels scanned so far reaches 2.
            int counter = 0;
            bool found = false;
            int x0 = 0;
            int y0 = 0;
            size_t kept = 0;
            size_t c = 0;
            for (; c < candidates.size(); ++c) {
                const size_t index = candidates[c];
                if (state[index] != kMarked) continue;
                candidates[kept++] = index;
                x0 = static_cast<int>(index % w);
                y0 = static_cast<int>(index / w);
                counter += backgroundAround(x0, y0);
                if (counter >= 2) {
                    found = true;
                    ++c;
                    break;
                }
            }
            for (; c < candidates.size(); ++c) candidates[kept++] = candidates[c];
            candidates.resize(kept);
            if (!found) break;

            path.clear();
            int x = x0;
            int y = y0;
            bool closed = false;
            while (true) {
                state[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = kVisited;
                bool moved = false;
                for (int t = 0; t < 8 && !moved && !closed; ++t) {
                    const int k = (direction + t) % 8;
                    const int nx = x + kDx[k];
                    const int ny = y + kDy[k];
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    const bool closes =
                        (nx == x0 && ny == y0) || (step >= 2 && nx == x0 + 1 && (ny == y0 || ny == y0 + 1));
                    if (closes) {
                        path.push_back({nx, ny, direction});
                        closed = true;
                    } else if (state[static_cast<size_t>(ny) * w + static_cast<size_t>(nx)] == kMarked) {
                        path.push_back({nx, ny, direction});
                        x = nx;
                        y = ny;
                        direction = (k + 5) % 8;
                        moved = true;
                    }
                }
                if (closed) break;
                if (moved) continue;
                // Dead end: drop the pixel from the private mask and back up one path entry.
                inside[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = 0;
                if (path.empty()) break;
                const PathEntry back = path.back();
                path.pop_back();
                x = back.x;
                y = back.y;
                direction = back.direction;
            }
            if (!closed || path.size() <= static_cast<size_t>(step)) continue;

            auto* object = model != nullptr ? new OBJ_OBJECT(GetIma(), model) : new OBJ_OBJECT(GetIma());
            Add(object);
            ++added;
            for (size_t i = 0; i < path.size(); i += static_cast<size_t>(step)) {
                object->Add(
                    new OBJ_ELEMENT(static_cast<float>(static_cast<double>(path[i].x) + offsetX + 0.5),
                                    static_cast<float>(static_cast<double>(path[i].y) + offsetY + 0.5)));
            }
        }
    } catch (const std::bad_alloc&) {
        return added;
    }
    return added;
}
