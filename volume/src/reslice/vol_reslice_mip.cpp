// Projections of a volume onto one orthogonal plane: the maximum-intensity projection (with or
// without a mask volume), the count of binary-marked voxels and the depth of the maximum. Each is
// one image laid out by the reslice frame exactly as the fast reslicing lays out one image, every
// through position sampled into it; only what a sample does to its pixel differs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "vol_reslice_frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char* const kTitle = "Génération du MIP";

// Mask offsets of positions whose index reaches the mask's size: the sum of three offsets is
// negative as soon as one of them is this, and cannot overflow.
constexpr ptrdiff_t kOutside = PTRDIFF_MIN / 4;

// The mask's voxels, read index by index with the volume's voxel indices; a store without buffer
// has no voxel inside.
struct MaskView {
    const int16_t* voxels = nullptr;
    unsigned int size[3] = {0, 0, 0};
    ptrdiff_t stride[3] = {0, 0, 0};

    explicit MaskView(const VOL_DATA* d) {
        if (d == nullptr || d->GetIDataAddress() == nullptr) return;
        voxels = d->GetIDataAddress();
        size[0] = d->GetXSize(), size[1] = d->GetYSize(), size[2] = d->GetZSize();
        stride[0] = 1;
        stride[1] = static_cast<ptrdiff_t>(size[0]);
        stride[2] = static_cast<ptrdiff_t>(size[0]) * static_cast<ptrdiff_t>(size[1]);
    }
    std::vector<ptrdiff_t> Offsets(const std::vector<int>& index, int axis) const {
        std::vector<ptrdiff_t> out(index.size());
        for (size_t i = 0; i < index.size(); ++i)
            out[i] = static_cast<unsigned int>(index[i]) < size[axis] ? index[i] * stride[axis] : kOutside;
        return out;
    }
};

// pixel = max(pixel, v) from 0 over the samples: stored values up to 32760, interpolated values
// up to 32760.0 truncated toward zero.
struct MaxKernel {
    static constexpr bool kStoredValues = true;  // the pixels are stored voxel values
    int32_t* pixels = nullptr;
    bool Begin(DCM_STRUCT& image) {
        pixels = image.Data->GetIDataAddress();
        return true;
    }
    void Take(size_t p, int16_t v, int) {
        // A pixel is never below 0, so a value without meaning may stand as 0.
        const int32_t s = v < VOL_NO_VALUE ? v : 0;
        pixels[p] = std::max(pixels[p], s);
    }
    void TakeReal(size_t p, double v) {
        if (v <= 32760.0) pixels[p] = std::max(pixels[p], static_cast<int32_t>(std::trunc(v)));
    }
    // Take for n voxels in a row into n pixels in a row, written so that it vectorises.
    void TakeRow(size_t p, const int16_t* __restrict v, size_t n, int) {
        int32_t* __restrict out = pixels + p;
        for (size_t i = 0; i < n; ++i) out[i] = std::max<int32_t>(out[i], v[i] < VOL_NO_VALUE ? v[i] : 0);
    }
    void Finish() {}
};

// Counts the samples that hold the binary marker 32761 exactly.
struct CountKernel {
    static constexpr bool kStoredValues = false;  // the pixels are counts
    int32_t* pixels = nullptr;
    bool Begin(DCM_STRUCT& image) {
        pixels = image.Data->GetIDataAddress();
        return true;
    }
    void Take(size_t p, int16_t v, int) { pixels[p] += v == VOL_NO_VALUE ? 1 : 0; }
    void TakeReal(size_t, double) {}
    void TakeRow(size_t p, const int16_t* __restrict v, size_t n, int) {
        int32_t* __restrict out = pixels + p;
        for (size_t i = 0; i < n; ++i) out[i] += v[i] == VOL_NO_VALUE ? 1 : 0;
    }
    void Finish() {}
};

// The through index of the maximum: a sample up to 32760 at least as large as the working
// maximum replaces it and writes its index. The working maximum starts below every 16-bit value
// (as -2147483647 does), so 16 bits hold it; the depths are kept in T (16 bits whenever every
// index fits) and widened into the image at the end.
template <typename T>
struct DepthKernel {
    static constexpr bool kStoredValues = false;  // the pixels are slice indices
    int32_t* pixels = nullptr;
    std::vector<int16_t> maximum;
    std::vector<T> depth;
    bool Begin(DCM_STRUCT& image) {
        pixels = image.Data->GetIDataAddress();
        maximum.assign(image.Data->GetSize(), INT16_MIN);
        depth.assign(image.Data->GetSize(), 0);
        return true;
    }
    void Take(size_t p, int16_t v, int k) {
        if (v < VOL_NO_VALUE && v >= maximum[p]) {
            maximum[p] = v;
            depth[p] = static_cast<T>(k);
        }
    }
    void TakeReal(size_t, double) {}
    void TakeRow(size_t p, const int16_t* __restrict v, size_t n, int k) {
        int16_t* __restrict m = maximum.data() + p;
        T* __restrict d = depth.data() + p;
        const T kk = static_cast<T>(k);
        size_t i = 0;
#if defined(__SSE2__)
        // Eight 16-bit lanes at once: "keep" is all ones where the sample has no value or lies
        // below the maximum.
        if constexpr (std::is_same_v<T, int16_t>) {
            const __m128i limit = _mm_set1_epi16(32760), index = _mm_set1_epi16(kk);
            for (; i + 8 <= n; i += 8) {
                const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
                const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
                const __m128i keep = _mm_or_si128(_mm_cmpgt_epi16(sv, limit), _mm_cmpgt_epi16(mv, sv));
                const __m128i mn = _mm_or_si128(_mm_and_si128(keep, mv), _mm_andnot_si128(keep, sv));
                const __m128i dn = _mm_or_si128(_mm_and_si128(keep, dv), _mm_andnot_si128(keep, index));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(m + i), mn);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), dn);
            }
        }
#endif
        // Masks instead of branches: all ones where the sample replaces the maximum.
        for (; i < n; ++i) {
            const T take = static_cast<T>(-static_cast<T>((v[i] < VOL_NO_VALUE) & (v[i] >= m[i])));
            m[i] = static_cast<int16_t>((v[i] & take) | (m[i] & ~take));
            d[i] = static_cast<T>((kk & take) | (d[i] & ~take));
        }
    }
    void Finish() {
        std::copy(depth.begin(), depth.end(), pixels);
    }
};

template <class Kernel>
std::unique_ptr<DCM_STRUCT> Project(const VOL_STRUCT& volume, int plan, bool interpolate, bool stepFromZ,
                                    bool refuseFlat, const VOL_DATA* maskData, bool masked, Kernel& kernel) {
    VOL_RESLICE_FRAME f;
    if (!f.Open(volume, true, refuseFlat)) return nullptr;
    const auto bar = VOL_RESLICE_FRAME::OpenWaitBar(kTitle);
    const VolResliceBlock block = Vol_ResliceBlock(plan, f.header->plan);
    if (block == VolResliceBlock::None) return nullptr;
    const MaskView m(masked ? maskData : nullptr);
    std::unique_ptr<DCM_STRUCT> image;

    if (block == VolResliceBlock::Native) {
        const unsigned int x = f.size[0], y = f.size[1], z = f.size[2];
        const unsigned int side = std::max(x, y);
        if (side > VOL_RESLICE_MAX_SIDE) {
            VOL_RESLICE_FRAME::RefuseSize();
            return nullptr;
        }
        image = VOL_RESLICE_FRAME::NewImage(side, side);
        if (!image || !kernel.Begin(*image)) return nullptr;
        // Slices in storage order, each voxel once.
        const bool sameGrid = m.size[0] == x && m.size[1] == y && m.size[2] == z;
        const unsigned int maskColumns = std::min(x, m.size[0]);
        for (unsigned int k = 0; k < z; ++k) {
            const int kk = static_cast<int>(k);
            const int16_t* slice = f.voxels + size_t{k} * static_cast<size_t>(f.stride[2]);
            if (!masked && x == side) {  // rows follow each other in the image as in the slice
                kernel.TakeRow(0, slice, size_t{x} * y, kk);
                continue;
            }
            for (unsigned int j = 0; j < y; ++j) {
                const size_t at = size_t{k} * static_cast<size_t>(f.stride[2]) + size_t{j} * x;
                const int16_t* row = f.voxels + at;
                const size_t p = size_t{j} * side;
                if (!masked) {
                    kernel.TakeRow(p, row, x, kk);
                } else if (sameGrid) {
                    const int16_t* inside = m.voxels + at;
                    for (unsigned int i = 0; i < x; ++i)
                        if (inside[i] != 0) kernel.Take(p + i, row[i], kk);
                } else if (k < m.size[2] && j < m.size[1]) {
                    const int16_t* inside = m.voxels + k * m.stride[2] + j * m.stride[1];
                    for (unsigned int i = 0; i < maskColumns; ++i)
                        if (inside[i] != 0) kernel.Take(p + i, row[i], kk);
                }
            }
        }
        kernel.Finish();
        const float sxy = f.voxel[0] < f.voxel[1] ? f.voxel[0] : f.voxel[1];
        const MTH_3D_VECT_DOUBLE& ax = f.header->axes[0];
        const MTH_3D_VECT_DOUBLE& ay = f.header->axes[1];
        // One past the last slice, with the header's double vz.
        f.FillHeader(*image, MTH_3D_DOUBLE(0.0, 0.0, z * f.header->voxelSize.z),
                     MTH_3D_VECT_DOUBLE(ax.x, ax.y, ax.z), MTH_3D_VECT_DOUBLE(ay.x, ay.y, ay.z), sxy, sxy,
                     f.voxel[2], plan, 0);
    } else {
        VolResliceLayout lay;
        if (!f.Layout(block, stepFromZ, &lay)) return nullptr;
        const VolResliceGeometry& g = *lay.geometry;
        const size_t n = static_cast<size_t>(lay.n);
        image = VOL_RESLICE_FRAME::NewImage(static_cast<unsigned int>(n), static_cast<unsigned int>(n));
        if (!image || !kernel.Begin(*image)) return nullptr;
        const size_t nRows = lay.rows.size(), nColumns = lay.columns.size();
        std::vector<ptrdiff_t> rowOffset(nRows), columnOffset(nColumns);
        for (size_t r = 0; r < nRows; ++r) rowOffset[r] = lay.rowVoxel[r] * f.stride[g.rows.axis];
        for (size_t c = 0; c < nColumns; ++c) columnOffset[c] = lay.columnVoxel[c] * f.stride[g.columns.axis];
        std::vector<ptrdiff_t> maskThrough, maskRow, maskColumn;
        if (masked) {
            maskThrough = m.Offsets(lay.throughVoxel, g.through.axis);
            maskRow = m.Offsets(lay.rowVoxel, g.rows.axis);
            maskColumn = m.Offsets(lay.columnVoxel, g.columns.axis);
        }
        bar->SetNbOfSteps(static_cast<int>(f.extent[g.through.axis] / lay.t));
        const int* columnPixel = lay.columnPixel.data();
        for (size_t i = 0; i < lay.through.size(); ++i) {
            bar->Step("");
            const int k = lay.throughVoxel[i];
            const int16_t* plane = f.voxels + k * f.stride[g.through.axis];
            float p[3];
            p[g.through.axis] = lay.through[i];
            for (size_t r = 0; r < nRows; ++r) {
                const size_t row = static_cast<size_t>(lay.rowPixel[r]) * n;
                const ptrdiff_t maskAt = masked ? maskThrough[i] + maskRow[r] : 0;
                if (maskAt < 0) continue;  // the whole row lies beyond the mask
                if (!interpolate) {
                    const int16_t* source = plane + rowOffset[r];
                    if (!masked) {
                        for (size_t c = 0; c < nColumns; ++c)
                            kernel.Take(row + columnPixel[c], source[columnOffset[c]], k);
                    } else {
                        for (size_t c = 0; c < nColumns; ++c) {
                            const ptrdiff_t mo = maskAt + maskColumn[c];
                            if (mo >= 0 && m.voxels[mo] != 0)
                                kernel.Take(row + columnPixel[c], source[columnOffset[c]], k);
                        }
                    }
                } else {
                    p[g.rows.axis] = lay.rows[r];
                    for (size_t c = 0; c < nColumns; ++c) {
                        // The mask is read at the nearest voxel, before any interpolation.
                        if (masked) {
                            const ptrdiff_t mo = maskAt + maskColumn[c];
                            if (mo < 0 || m.voxels[mo] == 0) continue;
                        }
                        p[g.columns.axis] = lay.columns[c];
                        kernel.TakeReal(
                            row + columnPixel[c],
                            f.data->GetValue(p[0] / f.voxel[0], p[1] / f.voxel[1], p[2] / f.voxel[2]));
                    }
                }
            }
        }
        kernel.Finish();
        f.FillHeader(*image, f.Origin(g, 0.0f), f.Direction(g.columns), f.Direction(g.rows), lay.s, lay.s,
                     lay.t, plan, 0);
    }
    VOL_IMAGE_LIST one;
    one.push_back(std::move(image));
    f.FinalPatch(one, Kernel::kStoredValues);
    return std::move(one.front());
}

}  // namespace

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::GetMIPImage(int plan, bool interpolate, bool stepFromZ) const {
    MaxKernel kernel;
    return Project(*this, plan, interpolate, stepFromZ, true, nullptr, false, kernel);
}

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::GetMIPImage(int plan, bool interpolate, bool stepFromZ,
                                                    const VOL_STRUCT* mask) const {
    if (mask == nullptr || !mask->data) return nullptr;
    MaxKernel kernel;
    return Project(*this, plan, interpolate, stepFromZ, true, mask->data.get(), true, kernel);
}

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::GetMIPImageFromBinaryVolume(int plan, bool stepFromZ) const {
    CountKernel kernel;
    return Project(*this, plan, false, stepFromZ, false, nullptr, false, kernel);
}

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::GetMIPZBufferImage(int plan) const {
    // The through axis's own voxel size as step, so that every voxel layer is sampled once. Only
    // the slices of the own plane can number more than the 32767 through positions a resampling
    // block takes at most.
    if (data && data->GetZSize() > 32768) {
        DepthKernel<int32_t> kernel;
        return Project(*this, plan, false, false, true, nullptr, false, kernel);
    }
    DepthKernel<int16_t> kernel;
    return Project(*this, plan, false, false, true, nullptr, false, kernel);
}
