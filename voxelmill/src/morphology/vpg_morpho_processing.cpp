/*
 * Erodes or dilates a voxel volume with a structuring element, in grey or binary mode, optionally
 * within a mask. SetSphere builds a ball of weights from the voxel sizes; Apply picks the
 * operation from Tools and hands the current element to Morpho. Morpho checks the volumes, cuts
 * the element into runs along x, fills the output according to the border mode and leaves the rest
 * to Sweep. Sweep keeps reduced slices in a ring buffer and writes only voxels around which the
 * whole element fits. The volumes and the element must be in place before Apply, which otherwise
 * returns 0.
 */
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_morpho_processing.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr const char* kElementSize = " Taille du filtre invalide ";

// One run of consecutive element voxels along x: rows dy, dz from the centre, columns dx .. dx +
// width - 1. A row of the element may hold several runs.
struct Run {
    int dx, dy, dz;
    int width;
    size_t widthSlot;  // index of the width among the distinct widths
};

// Minimum or maximum, chosen once per call.
template <bool Erosion>
inline int16_t Pick(int16_t a, int16_t b) {
    return Erosion ? std::min(a, b) : std::max(a, b);
}

// The erosion or dilation of the interior. Each row of every input slice is reduced once per
// distinct run width (the extreme of each window of that width); an output voxel is then the
// extreme of one window value per run instead of one read per element voxel.
template <bool Erosion>
void Sweep(const VOL_DATA& inData, const int16_t* mask, bool binary, const std::vector<Run>& runs,
           const std::vector<int>& widths, int hx, int hy, int hz, int sz, std::vector<int16_t>& ring,
           int16_t* out, int& low, int& high, TSTD_WAIT_BAR& bar) {
    const long X = inData.GetXSize(), Y = inData.GetYSize(), Z = inData.GetZSize();
    const size_t plane = size_t(X) * Y;
    const int16_t* in = inData.GetIDataAddress();
    // Erosion starts from the top of the range and dilation from 0, so a dilated voxel never comes
    // out below 0, even where the grey input is negative.
    const int16_t init = Erosion ? (binary ? int16_t{VPG_OBJECT} : VOL_MAX_VALUE) : int16_t{0};
    // Grey modes leave the voxels without value out: they read as the starting value.
    auto valued = [&](int16_t v) -> int16_t { return binary || v < VPG_OBJECT ? v : init; };

    const size_t nw = widths.size();
    // ring: sz slices; slot (z mod sz) holds, for each width slot w and row y, X window values.
    std::vector<int> loaded(sz, -1);
    std::vector<int16_t> row(X), acc(X);
    auto load = [&](long zz) {
        const size_t slot = size_t(zz % sz);
        // Slices stay in the ring while the window passes over them, so each one is reduced once
        // although it serves up to sz output slices.
        if (loaded[slot] == zz) return;
        loaded[slot] = static_cast<int>(zz);
        for (long y = 0; y < Y; ++y) {
            const int16_t* src = in + plane * zz + X * y;
            for (long x = 0; x < X; ++x) row[x] = valued(src[x]);
            // Relies on widths being ascending: acc grows from one width to the next. With widths
            // 1 and 3, the row is stored as it is, then row[x + 1] and row[x + 2] are folded in
            // and the result is stored again.
            int current = 1;
            std::copy(row.begin(), row.end(), acc.begin());
            for (size_t w = 0; w < nw; ++w) {
                // Windows that would pass the end of the row stay short. They are not read for
                // output: with x below X - hx, x + dx + width - 1 is at most X - 1.
                for (; current < widths[w]; ++current)
                    for (long x = 0; x + current < X; ++x) acc[x] = Pick<Erosion>(acc[x], row[x + current]);
                std::copy(acc.begin(), acc.end(), ring.begin() + ((slot * nw + w) * Y + y) * X);
            }
        }
    };

    for (long z = hz; z < Z - hz; ++z) {
        bar.Step("  ");
        // The sz slices around z are consecutive, so they fall into different slots. With sz = 3
        // and z = 4, slices 3, 4, 5 sit in slots 0, 1, 2; the next step puts slice 6 over slice 3,
        // which is no longer needed.
        for (long zz = z - hz; zz <= z + hz; ++zz) load(zz);
        for (long y = hy; y < Y - hy; ++y) {
            std::fill(acc.begin(), acc.end(), init);
            for (const Run& r : runs) {
                const size_t slot = size_t((z + r.dz) % sz);
                // The pointer is shifted by dx, so src[x] is the window that starts at x + dx. It
                // may point before the row here, but x starts at hx and dx is at least -hx.
                const int16_t* src = ring.data() + ((slot * nw + r.widthSlot) * Y + (y + r.dy)) * X + r.dx;
                for (long x = hx; x < X - hx; ++x) acc[x] = Pick<Erosion>(acc[x], src[x]);
            }
            const size_t base = plane * z + X * y;
            for (long x = hx; x < X - hx; ++x) {
                const int16_t v = in[base + x];
                // The mask decides only which voxels are replaced; neighbours outside it still
                // take part in the extreme. Voxels not taken keep their input value.
                const bool taken =
                    (mask == nullptr || mask[base + x] == VPG_OBJECT) && (binary || v < VPG_OBJECT);
                const int16_t result = taken ? acc[x] : v;
                out[base + x] = result;
                low = std::min<int>(low, result);
                high = std::max<int>(high, result);
            }
        }
    }
}

}  // namespace

VPG_MORPHO_PROCESSING::VPG_MORPHO_PROCESSING(VOL_STRUCT* volume) {
    VolIn = volume;
    SetDefaultParameters();
}

VPG_MORPHO_PROCESSING::VPG_MORPHO_PROCESSING(VOL_STRUCT* volume, VOL_STRUCT* voi)
    : VPG_MORPHO_PROCESSING(volume) {
    Voi = voi;
}

bool VPG_MORPHO_PROCESSING::SetStructuringSphericElement(short d) {
    return SetSphere(d, false);
}

bool VPG_MORPHO_PROCESSING::SetStructuringSphericElementBis(short d) {
    return SetSphere(d, true);
}

bool VPG_MORPHO_PROCESSING::SetSphere(short d, bool largest) {
    // The sign needs its own test, since -3 % 2 is -1 and would pass as odd.
    if (d % 2 == 0 || d < 0) {
        Vpg_Message(VPG_TEXTS::FilterSize);
        return false;
    }
    if (VolIn == nullptr || VolIn->GetHeaderAddress() == nullptr) return false;
    const double size[3] = {VolIn->GetXVoxelSize(), VolIn->GetYVoxelSize(), VolIn->GetZVoxelSize()};
    for (double s : size)
        if (!(s > 0.0) || !std::isfinite(s)) {
            Vpg_Message(VPG_TEXTS::FilterSize);
            return false;
        }
    const float m = static_cast<float>(largest ? std::max({size[0], size[1], size[2]})
                                               : std::min({size[0], size[1], size[2]}));
    // With cubic voxels of size 1 and d = 3, the smaller form has radius 1.5 and holds 19 voxels
    // (centre, faces, edges), while the largest form has radius 1 and holds 7 (centre and faces).
    const float radius = largest ? static_cast<float>(d / 2) * m : d * 0.5f * m;
    const float extent = d * m;
    long n[3];
    for (int a = 0; a < 3; ++a) {
        const double count = std::trunc(extent / static_cast<float>(size[a]));
        // The cap keeps the conversion to long in range and still lies above 32767, so an
        // oversized element is refused below.
        n[a] = count > 40000.0 ? 40000 : static_cast<long>(count);
        // Sizes must be odd to have a centre voxel. For voxels of 1, 1, 2 and d = 5, the smaller
        // form counts 5, 5, 2 and takes 5, 5, 3; the largest form counts 10, 10, 5 and takes 9, 9,
        // 5.
        if (n[a] % 2 == 0) n[a] += largest ? -1 : 1;
        if (n[a] < 1 || n[a] > 32767) {
            Vpg_Message(VPG_TEXTS::FilterSize);
            return false;
        }
    }
    // Built in a local vector, so a failed allocation leaves the current element usable.
    std::vector<int> weights;
    try {
        weights.resize(size_t(n[0]) * size_t(n[1]) * size_t(n[2]));
    } catch (const std::bad_alloc&) {
        Vpg_Message(VPG_TEXTS::NoMemory);
        return false;
    }
    const long cx = n[0] / 2, cy = n[1] / 2, cz = n[2] / 2;
    size_t at = 0;
    for (long k = 0; k < n[2]; ++k)
        for (long j = 0; j < n[1]; ++j)
            for (long i = 0; i < n[0]; ++i) {
                const double dx = (i - cx) * size[0], dy = (j - cy) * size[1], dz = (k - cz) * size[2];
                weights[at++] = std::sqrt(dx * dx + dy * dy + dz * dz) <= radius ? 1 : 0;
            }
    // The current element may point at the weights about to be replaced: drop it first.
    Filter.reset();
    SphereWeights.swap(weights);
    Filter = std::make_unique<VPG_FILTER>(SphereWeights.data(), static_cast<short>(n[0]),
                                          static_cast<short>(n[1]), static_cast<short>(n[2]));
    return true;
}

int VPG_MORPHO_PROCESSING::Apply() {
    // Tools 7 and 9 work on grey values, 14 and 15 on binary ones.
    switch (Tools) {
        case 7: return Erode(Filter.get(), Bord, false);
        case 9: return Dilate(Filter.get(), Bord, false);
        case 14: return Erode(Filter.get(), Bord, true);
        case 15: return Dilate(Filter.get(), Bord, true);
        default: return 0;
    }
}

int VPG_MORPHO_PROCESSING::Erode(VPG_FILTER* element, short border, bool binary) {
    return Morpho(element, border, binary, true);
}

int VPG_MORPHO_PROCESSING::Dilate(VPG_FILTER* element, short border, bool binary) {
    return Morpho(element, border, binary, false);
}

int VPG_MORPHO_PROCESSING::Morpho(VPG_FILTER* element, short border, bool binary, bool erosion) {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return 0;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return 0;
    }
    if (element == nullptr || (element->GetDataFilter() == nullptr && element->GetDatadFilter() == nullptr))
        return 0;
    const int sx = element->GetSizeX(), sy = element->GetSizeY(), sz = element->GetSizeZ();
    if (sx <= 0 || sy <= 0 || sz <= 0 || sx % 2 == 0 || sy % 2 == 0 || sz % 2 == 0) {
        Vpg_Message(kElementSize);
        return 0;
    }
    if (!Vpg_MaskFits(VolIn, Voi)) return 0;
    const int hx = sx / 2, hy = sy / 2, hz = sz / 2;

    // The element as runs along x; weights are counted in size_t (large elements are fine).
    const int* iw = element->GetDataFilter();
    const double* dw = element->GetDatadFilter();
    // When the element carries both kinds of weights, the double ones decide. Only zero or nonzero
    // matters, not the size of a weight.
    auto member = [&](size_t i) { return dw != nullptr ? dw[i] != 0.0 : iw[i] != 0; };
    std::vector<Run> runs;
    std::vector<int> widths;
    for (int k = 0; k < sz; ++k)
        for (int j = 0; j < sy; ++j) {
            const size_t rowStart = size_t(sx) * (j + size_t(sy) * k);
            for (int i = 0; i < sx;) {
                if (!member(rowStart + i)) {
                    ++i;
                    continue;
                }
                int e = i;
                while (e < sx && member(rowStart + e)) ++e;
                // The 19-voxel ball gives 9 runs: 4 rows of width 1 and 5 of width 3, so an output
                // voxel costs 9 reads instead of 19.
                runs.push_back(Run{i - hx, j - hy, k - hz, e - i, 0});
                widths.push_back(e - i);
                i = e;
            }
        }
    // Sweep needs the distinct widths in ascending order, and the binary search for widthSlot
    // needs them sorted too.
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    for (Run& r : runs)
        r.widthSlot = size_t(std::lower_bound(widths.begin(), widths.end(), r.width) - widths.begin());

    VOL_DATA& out = *VolOut->data;
    const size_t N = out.GetNbOfVoxels();
    std::vector<int16_t> ring;
    try {
        // Reserved before the output is touched, so running out of memory here leaves VolOut as it
        // was.
        ring.resize(size_t(sz) * widths.size() * out.GetXSize() * out.GetYSize());
    } catch (const std::bad_alloc&) {
        Vpg_Message(VPG_TEXTS::NoMemory);
        return 0;
    }
    int16_t* o = out.GetIDataAddress();
    // Border 1 copies the input with its header and modality, 0 and 2 give zeros, and other values
    // give VPG_OBJECT. The whole volume is filled, then Sweep overwrites the interior.
    if (border == 1) {
        VolOut->SetHeader(VolIn->GetHeaderAddress());
        VolOut->SetModality(VolIn->GetModality());
        std::memcpy(o, VolIn->data->GetIDataAddress(), N * sizeof(int16_t));
    } else {
        std::fill(o, o + N, int16_t(border == 0 || border == 2 ? 0 : VPG_OBJECT));
        if (border == 2) Vpg_Message(VPG_TEXTS::BorderZero);
    }

    TSTD_WAIT_BAR bar;
    bar.SetTitle(erosion ? "Erosion du volume" : "Dilatation du volume");
    bar.SetNbOfSteps(static_cast<int>(out.GetZSize()));
    int low = 32760, high = -32760;
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    if (erosion)
        Sweep<true>(*VolIn->data, mask, binary, runs, widths, hx, hy, hz, sz, ring, o, low, high, bar);
    else
        Sweep<false>(*VolIn->data, mask, binary, runs, widths, hx, hy, hz, sz, ring, o, low, high, bar);
    if (binary && Voi == nullptr) {
        out.SetMin(0);
        out.SetMax(1);
    } else {
        // low and high come from the voxels Sweep wrote; the border does not enter them.
        out.SetMin(low);
        out.SetMax(high);
    }
    return 1;
}
