// Analyze 7.5 pairs: reading, swapping, the two intensity operations, writing, conversion to DICOM
// and to a volume.
#include <Standard/std_files.h>
#include <Standard/std_regular_file.h>
#include <Volume/vol_analyze.h>
#include <Volume/vol_struct.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <vector>

#include "vol_image_values.h"

// Reads an Analyze header and data file into floats, alters their intensities in place, and writes
// them back as a pair or turns them into a volume. The reading constructor checks the header and
// the length of the data file before it allocates; when a check or a read fails, data stays null,
// which the other operations test first. ToDicom and the volume constructor share the same two
// steps: Vol_FillFromAnalyze for the voxels, then Vol_PlaceAnalyze for the geometry.
void swap_short(void* field) {
    unsigned char* b = static_cast<unsigned char*>(field);
    std::swap(b[0], b[1]);
}

// Reverses four bytes in place, 0 1 2 3 becoming 3 2 1 0. It works on bytes alone, so it serves
// floats as well as integers and needs no alignment.
void swap_long(void* field) {
    unsigned char* b = static_cast<unsigned char*>(field);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}

// The fields are swapped one by one because their widths differ. Applying it twice gives back the
// original header.
void swap_hdr(dsr* h) {
    if (h == nullptr) return;
    swap_long(&h->hk.sizeof_hdr);
    swap_long(&h->hk.extents);
    swap_short(&h->hk.session_error);
    image_dimension& d = h->dime;
    for (int16_t& v : d.dim) swap_short(&v);
    swap_short(&d.unused1);
    swap_short(&d.datatype);
    swap_short(&d.bitpix);
    swap_short(&d.dim_un0);
    for (float& v : d.pixdim) swap_long(&v);
    swap_long(&d.vox_offset);
    swap_long(&d.funused1);
    swap_long(&d.funused2);
    swap_long(&d.cal_max);
    swap_long(&d.cal_min);
    swap_long(&d.compressed);
    swap_long(&d.verified);
    swap_long(&d.glmax);
    swap_long(&d.glmin);
}

VOL_ANALYZE_DATA::VOL_ANALYZE_DATA(int x, int y, int z, const float* v) {
    xSize = x > 0 ? x : 0;
    ySize = y > 0 ? y : 0;
    zSize = z > 0 ? z : 0;
    const size_t n = static_cast<size_t>(xSize) * ySize * zSize;
    // The count is kept in an int32_t, so a larger product is treated as empty; the sizes are then
    // cleared too, and sizes and count stay in agreement.
    count = n <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(n) : 0;
    if (count == 0) {
        xSize = ySize = zSize = 0;
        return;
    }
    // make_unique sets the array to zero, so a null v gives a grid of zeros. A failed allocation
    // throws to the caller.
    values = std::make_unique<float[]>(n);
    if (v != nullptr) std::memcpy(values.get(), v, n * sizeof(float));
}

void VOL_ANALYZE_DATA::SetValue(unsigned int x, unsigned int y, unsigned int z, float v) {
    // The indices are unsigned, so a negative argument arrives as a huge number and falls to the
    // same upper-bound test. A voxel outside the grid is ignored without a report.
    if (!values || x >= static_cast<unsigned int>(xSize) || y >= static_cast<unsigned int>(ySize) ||
        z >= static_cast<unsigned int>(zSize))
        return;
    values[x + static_cast<size_t>(xSize) * (y + static_cast<size_t>(ySize) * z)] = v;
}

namespace {

std::string DataFileName(const std::string& headerFile) {
    // Replaces the last three characters, "head.hdr" giving "head.img". The name must have at
    // least three, or the subtraction would wrap; both users make sure of that before calling.
    return headerFile.substr(0, headerFile.size() - 3) + "img";
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Element size of a data type read, and the bitpix that must go with it; 0 for other types.
int ElementSize(int16_t datatype) {
    switch (datatype) {
        case 16:
        case 8: return 4;
        case 4: return 2;
        default: return 0;
    }
}

}  // namespace

VOL_ANALYZE_STRUCT::VOL_ANALYZE_STRUCT() = default;

VOL_ANALYZE_STRUCT::VOL_ANALYZE_STRUCT(const std::string& headerFile) {
    // The comparison is case-sensitive, so ".HDR" is not accepted. It also guarantees the length
    // that DataFileName needs.
    if (std::filesystem::path(headerFile).extension().string() != ".hdr") return;
    // Regular files only: a pipe would block.
    File hf(Std_OpenRegularFile(headerFile));
    File df(Std_OpenRegularFile(DataFileName(headerFile)));
    if (!hf || !df) return;
    dsr h{};
    if (std::fread(&h, sizeof h, 1, hf.get()) != 1) return;
    // The number of dimensions reveals the byte order: a 3 stored in the other order reads as 768,
    // outside 0 to 15. The same flag later decides whether the values are swapped.
    const bool foreign = h.dime.dim[0] < 0 || h.dime.dim[0] > 15;
    if (foreign) swap_hdr(&h);
    // Stored already in native order and before the remaining checks, so the header can be filled
    // while data is null.
    header = h;

    const int X = h.dime.dim[1], Y = h.dime.dim[2], Z = h.dime.dim[3];
    const int size = ElementSize(h.dime.datatype);
    // bitpix has to agree with the data type, as the element size drives both the length check and
    // the step through the buffer.
    if (X < 1 || Y < 1 || Z < 1 || size == 0 || h.dime.bitpix != 8 * size) return;
    const float offset = h.dime.vox_offset;
    // The offset is a float in the header but is used as a byte position, so it must be finite,
    // whole and not negative; the upper bound keeps the conversion to an integer in range.
    if (!std::isfinite(offset) || offset < 0.0f || offset != std::floor(offset) || offset > 9.0e15f) return;
    const size_t n = static_cast<size_t>(X) * Y * Z;
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
    // The data file must hold every value: its size is checked before anything is allocated.
    std::error_code ec;
    const uintmax_t fileSize = std::filesystem::file_size(DataFileName(headerFile), ec);
    const uintmax_t start = static_cast<uintmax_t>(offset);
    // The start is compared first so that the subtraction cannot wrap. Dividing the rest by the
    // element size avoids a product: 100 bytes left at 4 bytes each hold 25 values.
    if (ec || fileSize < start || (fileSize - start) / static_cast<uintmax_t>(size) < n) return;
    if (std::fseek(df.get(), static_cast<long>(start), SEEK_SET) != 0) return;

    std::vector<float> values;
    try {
        std::vector<unsigned char> raw(n * static_cast<size_t>(size));
        if (std::fread(raw.data(), 1, raw.size(), df.get()) != raw.size()) return;
        values.resize(n);
        unsigned char* p = raw.data();
        for (size_t i = 0; i < n; ++i, p += size) {
            // The bytes are put in native order inside the raw buffer, before they are read as a
            // number.
            if (foreign) {
                if (size == 2)
                    swap_short(p);
                else
                    swap_long(p);
            }
            if (h.dime.datatype == 16) {
                // Copied with memcpy because the buffer is plain bytes; reading it through a float
                // or integer pointer would break the aliasing rules.
                std::memcpy(&values[i], p, 4);
            } else if (h.dime.datatype == 8) {
                int32_t v;
                std::memcpy(&v, p, 4);
                // A float holds whole numbers exactly only up to 2^24, so 16777217 becomes
                // 16777216.
                values[i] = static_cast<float>(v);
            } else {
                int16_t v;
                std::memcpy(&v, p, 2);
                values[i] = static_cast<float>(v);
            }
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    // Values that are not numbers sit just below the smallest value (and below 0).
    float lowest = 0.0f;
    for (float v : values)
        if (!std::isnan(v) && v <= lowest) lowest = v;
    for (float& v : values)
        if (std::isnan(v)) v = lowest - 1.0f;
    try {
        // The values are copied into the new object, so the local vector may go when the
        // constructor ends.
        data = std::make_unique<VOL_ANALYZE_DATA>(X, Y, Z, values.data());
    } catch (const std::bad_alloc&) {
        data.reset();
    }
}

bool VOL_ANALYZE_STRUCT::ToContrast(float a, float b, float c, float d) {
    if (!data || !data->GetIDataAddress() || a == b) return false;
    float* v = data->GetIDataAddress();
    // The straight line that takes a to c and b to d. With a = 0, b = 100, c = 10 and d = 20 the
    // intercept is 10, and 50 becomes 10 * 50 / 100 + 10 = 15. Values outside a to b are not
    // clamped, and a equal to b is refused because it would divide by zero.
    const float intercept = (c * b - d * a) / (b - a);
    for (int32_t i = 0; i < data->GetCount(); ++i) v[i] = (d - c) * v[i] / (b - a) + intercept;
    return true;
}

bool VOL_ANALYZE_STRUCT::NormalizeMoy() {
    if (!data || !data->GetIDataAddress()) return false;
    float* v = data->GetIDataAddress();
    double sum = 0.0;
    size_t count = 0;
    // Zeros are left out of the mean and stay zero after the division. The values 0, 2 and 4 have
    // the mean 3 and become 0, 0.667 and 1.333.
    for (int32_t i = 0; i < data->GetCount(); ++i)
        if (v[i] != 0.0f) {
            sum += v[i];
            ++count;
        }
    if (count == 0) return false;
    const double mean = sum / static_cast<double>(count);
    // Tested before the first value is changed, so a refusal leaves the data as it was.
    if (mean == 0.0 || !std::isfinite(mean)) return false;
    for (int32_t i = 0; i < data->GetCount(); ++i) v[i] = static_cast<float>(v[i] / mean);
    return true;
}

bool VOL_ANALYZE_STRUCT::Save(const std::string& headerFile) const {
    if (headerFile.size() < 3 || !data || !data->GetIDataAddress()) return false;
    // The data file holds native floats from its first byte, and only the three dimensions.
    dsr h = header;
    h.dime.datatype = 16;
    h.dime.bitpix = 32;
    h.dime.vox_offset = 0.0f;
    // Only x * y * z values are written, so a header announcing further dimensions would promise
    // more data than the file holds.
    if (h.dime.dim[0] > 3) {
        h.dime.dim[0] = 3;
        for (int i = 4; i < 8; ++i) h.dime.dim[i] = 1;
    }
    std::string error;
    const std::string hb(reinterpret_cast<const char*>(&h), sizeof h);
    const std::string db(reinterpret_cast<const char*>(data->GetIDataAddress()),
                         static_cast<size_t>(data->GetCount()) * sizeof(float));
    // The data file goes first, and the header is written only if that succeeded.
    return Std_SaveFileSafely(DataFileName(headerFile), db, error) &&
           Std_SaveFileSafely(headerFile, hb, error);
}

// Analyze values into voxels: truncated toward zero and narrowed, range from the voxels.
static void Vol_FillFromAnalyze(const VOL_ANALYZE_DATA& a, VOL_DATA& d, const std::string& source) {
    const float* in = a.GetIDataAddress();
    int16_t* out = d.GetIDataAddress();
    if (in == nullptr || out == nullptr) return;
    // One object serves the whole loop, so the tally passed to the report covers every voxel.
    VolNarrowing narrow;
    const size_t n = d.GetNbOfVoxels();
    for (size_t i = 0; i < n; ++i) out[i] = narrow(static_cast<double>(in[i]));
    d.SetMinMax();
    Vol_ReportNarrowing(source, narrow.narrowed);
}

// The placement of a pair's volume: axial, the pair's voxel sizes, the identity axes from (0, 0, 0)
// (the pair has no orientation of its own), lowerRight the far corner.
static void Vol_PlaceAnalyze(const VOL_ANALYZE_STRUCT& a, VOL_STRUCT& v) {
    VOL_HEADER& h = *v.header;
    h.plan = 1;
    h.voxelSize.Set3DCoord(a.header.dime.pixdim[1], a.header.dime.pixdim[2], a.header.dime.pixdim[3]);
    h.axes[0] = MTH_3D_VECT_DOUBLE(1.0, 0.0, 0.0);
    h.axes[1] = MTH_3D_VECT_DOUBLE(0.0, 1.0, 0.0);
    h.axes[2] = MTH_3D_VECT_DOUBLE(0.0, 0.0, 1.0);
    h.upperLeft.Set3DCoord(0.0, 0.0, 0.0);
    const VOL_DATA& d = *v.data;
    // The transform reads upperLeft and the axes, so both must be set before this call. With the
    // identity axes the corner is size times voxel size: 10 columns of 2.0 give x = 20.
    v.GetCoordinatesFromVolumeToImage(
        MTH_3D_DOUBLE(d.GetXSize() * h.voxelSize.x, d.GetYSize() * h.voxelSize.y,
                      d.GetZSize() * h.voxelSize.z),
        &h.lowerRight);
}

bool VOL_ANALYZE_STRUCT::ToDicom(const std::string& folder, const std::string& fileName) const {
    if (!data || !data->GetIDataAddress()) return false;
    VOL_STRUCT v(static_cast<unsigned int>(data->GetXSize()), static_cast<unsigned int>(data->GetYSize()),
                 static_cast<unsigned int>(data->GetZSize()));
    // The constructor of v reports a failed allocation by a null data instead of throwing, so it
    // has to be tested before the fill.
    if (!v.data || !v.header) return false;
    Vol_FillFromAnalyze(*data, *v.data, fileName);
    v.modality = 2;
    Vol_PlaceAnalyze(*this, v);
    return v.ExportMultiFrameFile(folder, fileName);
}

// The unnamed bool has no effect on the work; it only tells this overload from others. If the pair
// cannot be read, the volume keeps its default members and takes no handle.
VOL_STRUCT::VOL_STRUCT(const std::string& file, bool) {
    const VOL_ANALYZE_STRUCT a(file);
    if (!a.data || !a.data->GetIDataAddress()) return;
    handle = ++globalhandle;
    header = std::make_unique<VOL_HEADER>();
    surface = std::make_unique<VOL_DISP>();
    try {
        data = std::make_unique<VOL_DATA>(static_cast<unsigned int>(a.data->GetXSize()),
                                          static_cast<unsigned int>(a.data->GetYSize()),
                                          static_cast<unsigned int>(a.data->GetZSize()));
    } catch (const std::bad_alloc&) {
        // The header is dropped again so that none stands without voxels. The handle already taken
        // is not given back.
        header.reset();
        return;
    }
    Vol_FillFromAnalyze(*a.data, *data, file);
    modality = 2;
    Vol_PlaceAnalyze(a, *this);
}
