// Resolution changes (block means, enlargement) and orientation changes of a volume.
#include <Volume/vol_struct.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// A new volume of the given sizes with the source's modality and header; null when the sizes do
// not fit or its voxels cannot be had.
std::unique_ptr<VOL_STRUCT> NewLike(const VOL_STRUCT& src, uint64_t x, uint64_t y, uint64_t z) {
    // The sizes arrive in 64 bits so that they can be tested before being narrowed for the
    // constructor. 200000 columns enlarged 32767 times would need 6,553,400,000, more than 32 bits
    // hold.
    constexpr uint64_t most = std::numeric_limits<uint32_t>::max();
    if (x > most || y > most || z > most) return nullptr;
    auto v = std::make_unique<VOL_STRUCT>(static_cast<unsigned int>(x), static_cast<unsigned int>(y),
                                          static_cast<unsigned int>(z));
    // The constructor reports a failed voxel allocation by leaving data null, so it is tested here
    // rather than caught.
    if (!v->data || !v->header) return nullptr;
    v->SetModality(src.GetModality());
    // The voxel size comes over unchanged; callers that alter the resolution must scale it
    // afterwards.
    v->SetHeader(src.header.get());
    return v;
}

// Block means of the source into the new volume; block b along an axis covers [first(b), end(b)).
// Each new row gathers the sums and counts of its source rows, then divides once per voxel: the
// valued voxels (below VOL_NO_VALUE) are summed in 64 bits, the mean truncated toward zero, and a
// block without any valued voxel stays VOL_NO_VALUE.
template <typename FirstX, typename EndX, typename FirstY, typename EndY>
void BlockMeans(const VOL_DATA& src, VOL_DATA& out, FirstX firstX, EndX endX, FirstY firstY, EndY endY) {
    const size_t X = out.GetXSize(), Y = out.GetYSize(), Z = out.GetZSize();
    const size_t SX = src.GetXSize(), SY = src.GetYSize();
    // The column bounds are the same for every row, so they are worked out once instead of inside
    // the voxel loops.
    std::vector<size_t> x0(X), x1(X);
    for (size_t x = 0; x < X; ++x) {
        x0[x] = firstX(x);
        x1[x] = endX(x);
    }
    std::vector<int64_t> sums(X);
    std::vector<int64_t> counts(X);
    const int16_t* s = src.GetIDataAddress();
    int16_t* o = out.GetIDataAddress();
    for (size_t k = 0; k < Z; ++k)
        for (size_t y = 0; y < Y; ++y) {
            // The accumulators belong to one output row and must be cleared before the next, or
            // its means would include the rows above.
            std::fill(sums.begin(), sums.end(), 0);
            std::fill(counts.begin(), counts.end(), 0);
            const size_t y1 = endY(y);
            for (size_t yy = firstY(y); yy < y1; ++yy) {
                // Slice k of the result reads slice k of the source: nothing is averaged along z,
                // and both volumes must have the same number of slices.
                const int16_t* row = s + SX * (yy + SY * k);
                for (size_t x = 0; x < X; ++x) {
                    int64_t sum = 0, n = 0;
                    for (size_t xx = x0[x]; xx < x1[x]; ++xx) {
                        // A voxel without value adds neither to the sum nor to the count. A block
                        // of 10, 13 and one such voxel gives 23 / 2 = 11.5, stored as 11; a sum of
                        // -7 over 2 gives -3.
                        const bool valued = row[xx] < VOL_NO_VALUE;
                        sum += valued ? row[xx] : 0;
                        n += valued;
                    }
                    sums[x] += sum;
                    counts[x] += n;
                }
            }
            // Exact: a quotient of integers below 2^53 never rounds across an integer.
            for (size_t x = 0; x < X; ++x)
                *o++ = counts[x] == 0 ? VOL_NO_VALUE
                                      : Vol_ValueToVoxel(std::trunc(static_cast<double>(sums[x]) /
                                                                    static_cast<double>(counts[x])));
        }
    // Averaging can pull both extremes inward, so the range is taken from the new voxels and not
    // from the source.
    out.SetMinMax();
    out.SetPrecision(src.GetPrecision());
}

// The header is required as well, because the callers read voxel sizes or axes from it without a
// further test.
bool HasVoxels(const VOL_STRUCT& v) {
    return v.data && v.data->GetIDataAddress() != nullptr && v.header;
}

// First index of block b for a real factor: trunc(b f), kept inside the source.
size_t RealFirst(size_t b, double f, size_t size) {
    // For f = 2.5 and size 10, block 1 starts at trunc(2.5) = 2. The limit to size - 1 keeps the
    // index valid if rounding in the product carries it to the end.
    const double s = std::trunc(static_cast<double>(b) * f);
    return std::min(static_cast<size_t>(s), size - 1);
}

// One past the last index: the integers below b f + f, at least one past the first, at most size.
size_t RealEnd(size_t b, double f, size_t size) {
    // For f = 2.5, block 0 ends before ceil(2.5) = 3 and block 1 before 5, so they cover [0, 3)
    // and [2, 5): source index 2 counts in both.
    const double limit = static_cast<double>(b) * f + f;
    const double c = std::ceil(limit);
    // Compared as doubles before the cast, so only a value below size is converted to an integer.
    size_t end = c >= static_cast<double>(size) ? size : static_cast<size_t>(c);
    // Keeps at least one source index in the block.
    return std::max(end, RealFirst(b, f, size) + 1);
}

}  // namespace

std::unique_ptr<VOL_STRUCT> VOL_STRUCT::ChangeResolution(short fx, short fy) const {
    if (!HasVoxels(*this) || fx <= 0 || fy <= 0) return nullptr;
    const VOL_DATA& d = *data;
    // Integer division leaves out an incomplete last block: 10 columns with fx = 3 make 3 blocks
    // from columns 0 to 8, and column 9 is not used. The factors are known to be positive here, so
    // their conversion to unsigned keeps their value.
    auto v = NewLike(*this, d.GetXSize() / fx, d.GetYSize() / fy, d.GetZSize());
    if (!v) return nullptr;
    // Each new voxel spans fx old ones, so its size grows by the same factor.
    v->header->voxelSize.x = header->voxelSize.x * fx;
    v->header->voxelSize.y = header->voxelSize.y * fy;
    const size_t sx = static_cast<size_t>(fx), sy = static_cast<size_t>(fy);
    BlockMeans(
        d, *v->data, [sx](size_t b) { return b * sx; }, [sx](size_t b) { return b * sx + sx; },
        [sy](size_t b) { return b * sy; }, [sy](size_t b) { return b * sy + sy; });
    return v;
}

std::unique_ptr<VOL_STRUCT> VOL_STRUCT::ChangeResolutionDouble(double fx, double fy) const {
    // Written as !(fx > 0.0) so that a NaN is refused together with zero and negative factors.
    if (!HasVoxels(*this) || !(fx > 0.0) || !(fy > 0.0) || !std::isfinite(fx) || !std::isfinite(fy))
        return nullptr;
    const VOL_DATA& d = *data;
    const size_t X = d.GetXSize(), Y = d.GetYSize();
    // A very small factor can ask for more voxels than 32 bits count. The test is made on the
    // doubles, because converting an out-of-range double to an integer is undefined.
    const double nx = std::trunc(X / fx), ny = std::trunc(Y / fy);
    constexpr double most = std::numeric_limits<uint32_t>::max();
    if (nx > most || ny > most) return nullptr;
    auto v = NewLike(*this, static_cast<uint64_t>(nx), static_cast<uint64_t>(ny), d.GetZSize());
    if (!v) return nullptr;
    v->header->voxelSize.x = header->voxelSize.x * fx;
    v->header->voxelSize.y = header->voxelSize.y * fy;
    BlockMeans(
        d, *v->data, [fx, X](size_t b) { return RealFirst(b, fx, X); },
        [fx, X](size_t b) { return RealEnd(b, fx, X); }, [fy, Y](size_t b) { return RealFirst(b, fy, Y); },
        [fy, Y](size_t b) { return RealEnd(b, fy, Y); });
    return v;
}

std::unique_ptr<VOL_STRUCT> VOL_STRUCT::UpSample(short f) const {
    if (!HasVoxels(*this) || f <= 0) return nullptr;
    const VOL_DATA& d = *data;
    const size_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize(), F = static_cast<size_t>(f);
    // Widened before multiplying, so NewLike sees the true product and can refuse it.
    auto v = NewLike(*this, uint64_t{X} * F, uint64_t{Y} * F, Z);
    if (!v) return nullptr;
    v->header->voxelSize.x = header->voxelSize.x / f;
    v->header->voxelSize.y = header->voxelSize.y / f;
    const int16_t* s = d.GetIDataAddress();
    int16_t* o = v->data->GetIDataAddress();
    for (size_t k = 0; k < Z; ++k)
        for (size_t y = 0; y < Y * F; ++y) {
            // Integer division repeats each source voxel f times in both directions: with f = 3,
            // output columns 0 to 2 read column 0 and columns 3 to 5 read column 1.
            const int16_t* row = s + X * (y / F + Y * k);
            for (size_t x = 0; x < X * F; ++x) *o++ = row[x / F];
        }
    // Repeating voxels brings in no new value, so the cached range is carried over without a scan.
    v->data->SetMin(d.GetMin());
    v->data->SetMax(d.GetMax());
    v->data->SetPrecision(d.GetPrecision());
    return v;
}

// Leaves the voxels where they are and changes only the header: axes 0 and 2 are reversed and the
// corners move to the matching ends. Reversing two axes together keeps the handedness of the
// three.
void VOL_STRUCT::FlipLeftRight() {
    if (!HasVoxels(*this)) return;
    VOL_HEADER& h = *header;
    const double X = data->GetXSize(), Y = data->GetYSize(), Z = data->GetZSize();
    MTH_3D_DOUBLE ul, lr;
    // Both corners are worked out into locals before the header is written, because the transform
    // reads upperLeft and the axes. With 10 columns of 2.0, the new upper left lies 20 along the
    // old axis 0.
    GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(X * h.voxelSize.x, 0.0, Z * h.voxelSize.z), &ul);
    GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0.0, Y * h.voxelSize.y, 0.0), &lr);
    h.upperLeft = ul;
    h.lowerRight = lr;
    for (int a : {0, 2}) {
        // Reversing a vector does not change its length, so norm is carried across the call that
        // sets the coordinates.
        const double norm = h.axes[a].norm;
        h.axes[a].Set3DCoord(-h.axes[a].x, -h.axes[a].y, -h.axes[a].z);
        h.axes[a].norm = norm;
    }
}

// The same scheme for axis 1 alone. The corners are again taken from the old axes and upperLeft
// before either is replaced.
void VOL_STRUCT::FlipBottomTop() {
    if (!HasVoxels(*this)) return;
    VOL_HEADER& h = *header;
    const double X = data->GetXSize(), Y = data->GetYSize(), Z = data->GetZSize();
    MTH_3D_DOUBLE ul, lr;
    GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0.0, Y * h.voxelSize.y, 0.0), &ul);
    GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(X * h.voxelSize.x, 0.0, Z * h.voxelSize.z), &lr);
    h.upperLeft = ul;
    h.lowerRight = lr;
    const double norm = h.axes[1].norm;
    h.axes[1].Set3DCoord(-h.axes[1].x, -h.axes[1].y, -h.axes[1].z);
    h.axes[1].norm = norm;
}

// Unlike FlipLeftRight, this mirrors the voxels themselves and leaves the header alone, so it also
// works on a volume without one.
void VOL_STRUCT::FlipLeftRightForMNImages() {
    if (!data || data->GetIDataAddress() == nullptr) return;
    const size_t X = data->GetXSize();
    const size_t rows = size_t{data->GetYSize()} * data->GetZSize();
    int16_t* v = data->GetIDataAddress();
    for (size_t r = 0; r < rows; ++r) {
        int16_t* row = v + X * r;
        // Half the width is enough, as each step moves two voxels. With 5 columns, 0 and 4 then 1
        // and 3 change places and column 2 stays.
        for (size_t x = 0; x < X / 2; ++x) std::swap(row[x], row[X - 1 - x]);
    }
}

// Exchanges the callers' pointers only: no volume is copied, and handles and contents stay with
// their objects.
void Vol_Swap(VOL_STRUCT** a, VOL_STRUCT** b) {
    if (a == nullptr || b == nullptr) return;
    VOL_STRUCT* t = *a;
    *a = *b;
    *b = t;
}
