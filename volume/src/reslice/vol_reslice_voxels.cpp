// Orthogonal reslicing with one stored voxel per pixel (no resampling), and the refill of such a
// list from the current voxels.
//
// Cases (V(x, y, z) the stored voxel; spacings column, row, thickness):
//   own plane        Z images  X x Y  V(c, r, n)                  (0, 0, n dz)              A1, A2   dx dy dz
//   1 from 2         Y images  Z x X  V(r, Y-1-n, Z-1-c)          (0, (Y-1-n) dy, (Z-1) dz)  -A3, A1  dz dx
//   dy 1 from other     Y images  X x Z  V(c, Y-1-n, r)              (0, (Y-1-n) dy, 0)         A1, A3   dx
//   dz dy 2 from 1         X images  Z x Y  V(n, r, Z-1-c)              (n dx, 0, (Z-1) dz)        -A3, A2 dz
//   dy dx 2 from other     X images  Z x Y  V(X-1-n, r, c)              ((X-1-n) dx, 0, 0)         A3, A2 dz
//   dy dx 3 from 1         Y images  X x Z  V(c, n, Z-1-r)              (0, n dy, (Z-1) dz)        A1, -A3 dx
//   dz dy 3 from other     X images  Z x Y  V(n, r, Z-1-c)              (n dx, 0, (Z-1) dz)        -A3, A2 dz
//   dy dx
// Every case stores the voxel as it is, so one voxel reads the same in every plane.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "vol_reslice_frame.h"

namespace {

// One case laid out as strides: pixel (c, r) of image n is voxels[first + n step + c column + r row].
struct VoxelCase {
    unsigned int count = 0, columns = 0, rows = 0;
    ptrdiff_t first = 0, step = 0, column = 0, row = 0;
    // Voxel indices of pixel (0, 0) of image n: origin + n originStep.
    ptrdiff_t origin[3] = {0, 0, 0};
    ptrdiff_t originStep[3] = {0, 0, 0};
    int rowAxis = 0, columnAxis = 1;  // axes along which the column / row index grows
    bool rowNegated = false, columnNegated = false;
    float spacing[3] = {0.0f, 0.0f, 0.0f};  // column, row, thickness
};

bool MakeCase(const VOL_RESLICE_FRAME& f, VolResliceBlock block, VoxelCase* k) {
    const unsigned int x = f.size[0], y = f.size[1], z = f.size[2];
    const ptrdiff_t sx = f.stride[0], sy = f.stride[1], sz = f.stride[2];
    const float dx = f.voxel[0], dy = f.voxel[1], dz = f.voxel[2];
    const ptrdiff_t lx = static_cast<ptrdiff_t>(x) - 1, ly = static_cast<ptrdiff_t>(y) - 1,
                    lz = static_cast<ptrdiff_t>(z) - 1;
    auto set = [k](unsigned int count, unsigned int columns, unsigned int rows, ptrdiff_t first,
                   ptrdiff_t step, ptrdiff_t column, ptrdiff_t row) {
        *k = VoxelCase{};
        k->count = count, k->columns = columns, k->rows = rows;
        k->first = first, k->step = step, k->column = column, k->row = row;
    };
    auto axes = [k](int rowAxis, bool rowNegated, int columnAxis, bool columnNegated, float c, float r,
                    float t) {
        k->rowAxis = rowAxis, k->rowNegated = rowNegated, k->columnAxis = columnAxis,
        k->columnNegated = columnNegated;
        k->spacing[0] = c, k->spacing[1] = r, k->spacing[2] = t;
    };
    switch (block) {
        case VolResliceBlock::Native:
            set(z, x, y, 0, sz, sx, sy);
            k->originStep[2] = 1;
            axes(0, false, 1, false, dx, dy, dz);
            return true;
        case VolResliceBlock::AxialFromSagittal:
            set(y, z, x, ly * sy + lz * sz, -sy, -sz, sx);
            k->origin[1] = ly, k->originStep[1] = -1, k->origin[2] = lz;
            axes(2, true, 0, false, dz, dx, dy);
            return true;
        case VolResliceBlock::AxialFromOther:
            set(y, x, z, ly * sy, -sy, sx, sz);
            k->origin[1] = ly, k->originStep[1] = -1;
            axes(0, false, 2, false, dx, dz, dy);
            return true;
        case VolResliceBlock::SagittalFromAxial:
        case VolResliceBlock::CoronalFromOther:
            set(x, z, y, lz * sz, sx, -sz, sy);
            k->originStep[0] = 1, k->origin[2] = lz;
            axes(2, true, 1, false, dz, dy, dx);
            return true;
        case VolResliceBlock::SagittalFromOther:
            set(x, z, y, lx * sx, -sx, sz, sy);
            k->origin[0] = lx, k->originStep[0] = -1;
            axes(2, false, 1, false, dz, dy, dx);
            return true;
        case VolResliceBlock::CoronalFromAxial:
            set(y, x, z, lz * sz, sy, sx, -sz);
            k->originStep[1] = 1, k->origin[2] = lz;
            axes(0, false, 2, true, dx, dz, dy);
            return true;
        default: return false;
    }
}

// Pixel (c, r) of image n from voxels[first + n step + c column + r row], for the images
// n0 .. n0 + count - 1 at once. The loops keep the shortest voxel stride innermost: the image index
// when neighbouring images read neighbouring voxels (one cache line then serves a whole block of
// images), otherwise the image axis with the shorter stride; a contiguous row copies at once.
void CopyLayers(const int16_t* voxels, const VoxelCase& k, unsigned int n0, unsigned int count,
                int32_t* const* pixels) {
    const ptrdiff_t base = k.first + static_cast<ptrdiff_t>(n0) * k.step;
    const size_t columns = k.columns;
    if (count > 1) {
        for (unsigned int r = 0; r < k.rows; ++r)
            for (unsigned int c = 0; c < k.columns; ++c) {
                const int16_t* source =
                    voxels + base + static_cast<ptrdiff_t>(c) * k.column + static_cast<ptrdiff_t>(r) * k.row;
                const size_t at = size_t{r} * columns + c;
                for (unsigned int i = 0; i < count; ++i)
                    pixels[i][at] = source[static_cast<ptrdiff_t>(i) * k.step];
            }
        return;
    }
    int32_t* target = pixels[0];
    if (k.column == 1) {
        for (unsigned int r = 0; r < k.rows; ++r) {
            const int16_t* source = voxels + base + static_cast<ptrdiff_t>(r) * k.row;
            std::copy(source, source + k.columns, target + size_t{r} * columns);
        }
    } else if (std::abs(k.row) < std::abs(k.column)) {
        for (unsigned int c = 0; c < k.columns; ++c) {
            const int16_t* source = voxels + base + static_cast<ptrdiff_t>(c) * k.column;
            for (unsigned int r = 0; r < k.rows; ++r)
                target[size_t{r} * columns + c] = source[static_cast<ptrdiff_t>(r) * k.row];
        }
    } else {
        for (unsigned int r = 0; r < k.rows; ++r) {
            const int16_t* source = voxels + base + static_cast<ptrdiff_t>(r) * k.row;
            int32_t* row = target + size_t{r} * columns;
            for (unsigned int c = 0; c < k.columns; ++c)
                row[c] = source[static_cast<ptrdiff_t>(c) * k.column];
        }
    }
}

MTH_3D_VECT_DOUBLE Axis(const VOL_HEADER& h, int axis, bool negated) {
    const double s = negated ? -1.0 : 1.0;
    return MTH_3D_VECT_DOUBLE(s * h.axes[axis].x, s * h.axes[axis].y, s * h.axes[axis].z);
}

}  // namespace

std::unique_ptr<VOL_IMAGE_LIST> VOL_STRUCT::GetImagesListFromFastMPR(int plan) const {
    VOL_RESLICE_FRAME f;
    if (!f.Open(*this, false)) return nullptr;
    VoxelCase k;
    if (!MakeCase(f, Vol_ResliceBlock(plan, f.header->plan), &k)) return nullptr;
    if (k.count > VOL_RESLICE_MAX_SIDE || k.columns > VOL_RESLICE_MAX_SIDE || k.rows > VOL_RESLICE_MAX_SIDE) {
        VOL_RESLICE_FRAME::RefuseSize();
        return nullptr;
    }
    auto list = std::make_unique<VOL_IMAGE_LIST>();
    list->reserve(k.count);
    const auto bar = VOL_RESLICE_FRAME::OpenWaitBar("Reconstruction MPR");
    bar->SetNbOfSteps(static_cast<int>(k.count));
    const MTH_3D_VECT_DOUBLE rowDirection = Axis(*f.header, k.rowAxis, k.rowNegated);
    const MTH_3D_VECT_DOUBLE columnDirection = Axis(*f.header, k.columnAxis, k.columnNegated);
    // Images whose voxels lie side by side are filled a block at a time (32 int16 voxels fill a
    // cache line).
    const unsigned int block = std::abs(k.step) == 1 ? 32u : 1u;
    std::vector<int32_t*> pixels(block);
    for (unsigned int n0 = 0; n0 < k.count; n0 += block) {
        const unsigned int count = std::min(block, k.count - n0);
        const size_t start = list->size();
        for (unsigned int i = 0; i < count; ++i) {
            auto image = VOL_RESLICE_FRAME::NewImage(k.columns, k.rows);
            if (!image) return nullptr;
            pixels[i] = image->Data->GetIDataAddress();
            list->push_back(std::move(image));
        }
        CopyLayers(f.voxels, k, n0, count, pixels.data());
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned int n = n0 + i;
            DCM_STRUCT& image = *(*list)[start + i];
            float point[3];
            for (int a = 0; a < 3; ++a)
                point[a] = static_cast<float>(k.origin[a] + static_cast<ptrdiff_t>(n) * k.originStep[a]) *
                           f.voxel[a];
            f.FillHeader(image, MTH_3D_DOUBLE(point[0], point[1], point[2]), rowDirection, columnDirection,
                         k.spacing[0], k.spacing[1], k.spacing[2], plan, static_cast<int>(n));
            image.Build_Display();
            bar->Step("");
        }
    }
    f.FinalPatch(*list);
    return list;
}

bool VOL_STRUCT::GetImagesListFromFastMPR(int plan, VOL_IMAGE_LIST* images, short lutType, int minimum,
                                          int maximum) const {
    if (!header || !data || data->GetIDataAddress() == nullptr || images == nullptr || images->empty())
        return false;
    const VolResliceBlock block = Vol_ResliceBlock(plan, header->plan);
    if (block == VolResliceBlock::None) return false;
    const DCM_STRUCT* front = images->front().get();
    if (front == nullptr || !front->Data || front->Data->GetIDataAddress() == nullptr) return false;
    const unsigned int columns = front->Data->GetNbOfCols(), rows = front->Data->GetNbOfRows();
    for (const auto& image : *images)
        if (!image || !image->Data || image->Data->GetIDataAddress() == nullptr ||
            image->Data->GetNbOfCols() != columns || image->Data->GetNbOfRows() != rows)
            return false;
    const bool fromAxial = header->plan == 1 && (plan == 2 || plan == 3);
    if (block != VolResliceBlock::Native && !fromAxial) return true;  // a plane this refill does not rebuild
    // The own plane walks the voxels in one run: the list must not hold more pixels than there are.
    if (block == VolResliceBlock::Native && size_t{columns} * rows * images->size() > data->GetNbOfVoxels())
        return false;

    const auto bar = VOL_RESLICE_FRAME::OpenWaitBar("MPR Reconstruction");
    bar->SetNbOfSteps(static_cast<int>(images->size()));
    const int16_t* next = data->GetIDataAddress();
    for (size_t n = 0; n < images->size(); ++n) {
        DCM_STRUCT& image = *(*images)[n];
        int32_t* pixels = image.Data->GetIDataAddress();
        if (block == VolResliceBlock::Native) {
            std::copy(next, next + size_t{columns} * rows, pixels);
            next += size_t{columns} * rows;
        } else {
            if (plan == 2) bar->Step("");
            const int layer = static_cast<int>(n);
            for (unsigned int r = 0; r < rows; ++r)
                for (unsigned int c = 0; c < columns; ++c)
                    pixels[size_t{r} * columns + c] =
                        plan == 2
                            ? data->GetValue(layer, static_cast<int>(r), static_cast<int>(columns - 1 - c))
                            : data->GetValue(static_cast<int>(c), layer, static_cast<int>(rows - 1 - r));
        }
        image.Build_Display(lutType, minimum, maximum, -1, -1);
        if (block == VolResliceBlock::Native || plan == 3) bar->Step(" ");
    }
    return true;
}
