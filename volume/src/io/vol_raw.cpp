// Raw voxel files: int32 export and the four imports.
#include <Standard/std_regular_file.h>
#include <Standard/std_safe_file.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "vol_binary.h"
#include "vol_file_blocks.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr size_t ValueChunk = size_t{1} << 16;  // values converted per read

// Value of `width` bytes (1 to 4, little endian) as the voxel: 1 unsigned, 2 its low 16 bits,
// 3 and 4 signed, saturated.
int16_t RawVoxel(const uint8_t* b, size_t width, bool& saturated) {
    const uint32_t u = VolIn::LeValue(b, width);
    switch (width) {
        case 1: return static_cast<int16_t>(u);
        case 2: return static_cast<int16_t>(static_cast<uint16_t>(u));
        default: {
            const int32_t s = width == 3 ? static_cast<int32_t>(u << 8) >> 8 : static_cast<int32_t>(u);
            if (s < -32768 || s > 32767) saturated = true;
            return Vol_ToVoxel(s);
        }
    }
}

// Opens the file and checks that it holds count values of `width` bytes after `offset` bytes;
// on success the stream stands at the first value. Reports the problem of a file that does not
// check out and gives null; a file that cannot be opened or is no regular file (a pipe would block)
// gives null silently.
File OpenRaw(const char* path, int64_t offset, unsigned __int128 count, size_t width) {
    const std::string name = path ? path : "";
    File f(path ? Std_OpenRegularFile(path) : nullptr);
    if (!f) return nullptr;  // as for a volume file: false without a message
    VolIn in(f.get());
    if (!in.Ok()) {
        Vol_ReportFileProblem(name, "lecture impossible");
        return nullptr;
    }
    if (offset < 0 || static_cast<uint64_t>(offset) > in.Remaining()) {
        Vol_ReportFileProblem(name, "décalage au-delà de la fin du fichier");
        return nullptr;
    }
    const unsigned __int128 need = count * width + static_cast<uint64_t>(offset);
    if (need > in.Remaining()) {
        Vol_ReportFileProblem(name, "fichier trop court pour les dimensions du volume");
        return nullptr;
    }
    if (::fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        Vol_ReportFileProblem(name, "lecture impossible");
        return nullptr;
    }
    return f;
}

// Reads the values in storage order into the voxels, chunk by chunk. The file's length has been
// checked, so only a failing device (or a file cut while being read) stops it part way.
bool ReadStorageOrder(FILE* f, const std::string& name, size_t width, VOL_DATA& data) {
    const size_t count = data.GetNbOfVoxels();
    int16_t* values = data.GetIDataAddress();
    std::vector<uint8_t> chunk(width * std::min(std::max<size_t>(count, 1), ValueChunk));
    bool saturated = false;
    for (size_t start = 0; start < count; start += ValueChunk) {
        const size_t n = std::min(ValueChunk, count - start);
        if (std::fread(chunk.data(), width, n, f) != n) {
            Vol_ReportFileProblem(name, "lecture impossible");
            return false;
        }
        for (size_t i = 0; i < n; ++i) values[start + i] = RawVoxel(&chunk[width * i], width, saturated);
    }
    if (saturated) Vol_ReportSaturation(name);
    return true;
}

// The voxel types the offset import reads, by the texts of the raw import form.
struct RawType {
    size_t width;
    bool isSigned;
    bool isReal;
};

// Null or empty text: int32, as files exported by ExportToRawData hold. The colour types and
// unknown texts give false.
bool RawTypeOf(const char* text, RawType& type) {
    struct Named {
        const char* text;
        RawType type;
    };
    static const Named names[] = {
        {"bool", {1, true, false}},
        {"byte", {1, true, false}},
        {"unsigned byte", {1, false, false}},
        {"short", {2, true, false}},
        {"unsigned short", {2, false, false}},
        {"int", {4, true, false}},
        {"unisgned int", {4, false, false}},
        {"unsigned int", {4, false, false}},
        {"long", {4, true, false}},
        {"float", {4, true, true}},
        {"double", {8, true, true}},
    };
    if (text == nullptr || *text == '\0') {
        type = {4, true, false};
        return true;
    }
    for (const Named& n : names) {
        if (std::strcmp(text, n.text) == 0) {
            type = n.type;
            return true;
        }
    }
    return false;
}

// One value of the type as a voxel: integers saturate (Vol_ToVoxel), reals are truncated toward
// zero first. `beyond` is set when a value lies outside the voxel range.
[[maybe_unused]] int16_t TypedVoxel(const uint8_t* b, const RawType& t, bool& beyond) {
    uint64_t u = 0;
    for (size_t i = 0; i < t.width; ++i) u |= uint64_t{b[i]} << (8 * i);
    if (t.isReal) {
        double v;
        if (t.width == 4) {
            float f;
            const uint32_t u32 = static_cast<uint32_t>(u);
            std::memcpy(&f, &u32, 4);
            v = f;
        } else {
            std::memcpy(&v, &u, 8);
        }
        if (!(std::trunc(v) >= -32768.0 && std::trunc(v) <= 32767.0) && !std::isnan(v)) beyond = true;
        return Vol_ToVoxel(v);
    }
    int64_t v;
    if (t.isSigned) {
        const unsigned shift = static_cast<unsigned>(64 - 8 * t.width);
        v = static_cast<int64_t>(u << shift) >> shift;
    } else {
        v = static_cast<int64_t>(u);
    }
    if (v < -32768 || v > 32767) beyond = true;
    return Vol_ToVoxel(v);
}

// A chunk of n values of type T (little endian on a little-endian host) into voxels.
template <typename T>
void TypedChunk(const uint8_t* b, size_t n, int16_t* out, bool& beyond) {
    bool outside = false;
    for (size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, b + sizeof(T) * i, sizeof(T));
        if constexpr (std::is_floating_point_v<T>) {
            const double t = std::trunc(static_cast<double>(v));
            outside |= !(t >= -32768.0 && t <= 32767.0) && !std::isnan(t);
            out[i] = Vol_ToVoxel(static_cast<double>(v));
        } else if constexpr (sizeof(T) <= 1 || (sizeof(T) == 2 && std::is_signed_v<T>)) {
            out[i] = static_cast<int16_t>(v);  // always in range
        } else {
            const int64_t w = static_cast<int64_t>(v);
            outside |= w < -32768 || w > 32767;
            out[i] = Vol_ToVoxel(w);
        }
    }
    beyond |= outside;
}

void TypedChunk(const uint8_t* b, size_t n, const RawType& t, int16_t* out, bool& beyond) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (t.isReal) {
        if (t.width == 4) return TypedChunk<float>(b, n, out, beyond);
        return TypedChunk<double>(b, n, out, beyond);
    }
    switch (t.width) {
        case 1:
            return t.isSigned ? TypedChunk<int8_t>(b, n, out, beyond)
                              : TypedChunk<uint8_t>(b, n, out, beyond);
        case 2:
            return t.isSigned ? TypedChunk<int16_t>(b, n, out, beyond)
                              : TypedChunk<uint16_t>(b, n, out, beyond);
        default:
            return t.isSigned ? TypedChunk<int32_t>(b, n, out, beyond)
                              : TypedChunk<uint32_t>(b, n, out, beyond);
    }
#else
    for (size_t i = 0; i < n; ++i) out[i] = TypedVoxel(b + t.width * i, t, beyond);
#endif
}

bool HasVoxels(const VOL_STRUCT& v) {
    return v.data && v.data->GetIDataAddress() != nullptr;
}

bool SameSizes(const VOL_DATA& d, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && static_cast<unsigned int>(x) == d.GetXSize() &&
           static_cast<unsigned int>(y) == d.GetYSize() && static_cast<unsigned int>(z) == d.GetZSize();
}

bool CheckSizes(const VOL_STRUCT& v, const char* path, int x, int y, int z) {
    if (SameSizes(*v.data, x, y, z)) return true;
    Vol_ReportFileProblem(path ? path : "", "dimensions différentes de celles du volume");
    return false;
}

bool CheckWidth(const char* path, int64_t width) {
    if (width >= 1 && width <= 4) return true;
    Vol_ReportFileProblem(path ? path : "", "taille de valeur autre que 1, 2, 3 ou 4 octets");
    return false;
}

// The identification values every header-setting import gives, but the modality text.
void RawIdentification(VOL_HEADER& h) {
    h.plan = 1;
    h.fuzzy = false;
    h.seriesNumber = 0;
    Vol_SetHeaderText(h.acquisitionDate, "01/01/2000");
    Vol_SetHeaderText(h.acquisitionTime, "00:00:00");
    Vol_SetHeaderText(h.manufacturer, "Z582");
    Vol_SetHeaderText(h.institution, "Tovrel");
    Vol_SetHeaderText(h.patientName, "ANONYMOUS");
    Vol_SetHeaderText(h.patientId, "ANONYMOUS");
    Vol_SetHeaderText(h.patientBirthDate, "01/01/2000");
    Vol_SetHeaderText(h.patientSex, "O");
}

void RawHeaderTexts(VOL_HEADER& h) {
    RawIdentification(h);
    Vol_SetHeaderText(h.modalityText, "MR");
}

// Unit voxels and axes, corners (0, 0, 0) and (X, Y, Z), modality text "MR".
void RawUnitHeader(VOL_HEADER& h, const VOL_DATA& d) {
    Vol_SetRawUnitHeader(h, d);
    Vol_SetHeaderText(h.modalityText, "MR");
}

}  // namespace

void Vol_SetRawUnitHeader(VOL_HEADER& h, const VOL_DATA& d) {
    RawIdentification(h);
    h.voxelSize.Set3DCoord(1.0, 1.0, 1.0);
    h.axes[0].Set3DCoord(1.0, 0.0, 0.0);
    h.axes[1].Set3DCoord(0.0, 1.0, 0.0);
    h.axes[2].Set3DCoord(0.0, 0.0, 1.0);
    h.upperLeft.Set3DCoord(0.0, 0.0, 0.0);
    h.lowerRight.Set3DCoord(d.GetXSize(), d.GetYSize(), d.GetZSize());
}

bool VOL_STRUCT::ExportToRawData(const char* base) const {
    if (base == nullptr || !HasVoxels(*this)) return false;
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), "_SX%u_SY%u_SZ%u_int_format.raw", data->GetXSize(),
                  data->GetYSize(), data->GetZSize());
    Std_SafeFile file(std::string(base) + suffix);
    if (!file.Stream()) return false;
    const int16_t* v = data->GetIDataAddress();
    const size_t count = data->GetNbOfVoxels();
    std::vector<uint8_t> chunk(4 * std::min(std::max<size_t>(count, 1), ValueChunk));
    for (size_t start = 0; start < count; start += ValueChunk) {
        const size_t n = std::min(ValueChunk, count - start);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t u = static_cast<uint32_t>(int32_t{v[start + i]});
            for (size_t b = 0; b < 4; ++b) chunk[4 * i + b] = static_cast<uint8_t>(u >> (8 * b));
        }
        if (!file.Write(chunk.data(), 4 * n)) return false;
    }
    return file.Commit();
}

bool VOL_STRUCT::ImportFromRawData(const char* path, unsigned int width) {
    if (!HasVoxels(*this) || !CheckWidth(path, width)) return false;
    File f = OpenRaw(path, 0, data->GetNbOfVoxels(), width);
    if (!f || !ReadStorageOrder(f.get(), path, width, *data)) return false;
    if (!header) header = std::make_unique<VOL_HEADER>();
    RawUnitHeader(*header, *data);
    return true;
}

bool VOL_STRUCT::ImportFromRawData(const char* path, int x, int y, int z) {
    if (!HasVoxels(*this) || !CheckSizes(*this, path, x, y, z)) return false;
    const size_t X = data->GetXSize(), Y = data->GetYSize(), Z = data->GetZSize();
    File f = OpenRaw(path, 0, data->GetNbOfVoxels(), 1);
    if (!f) return false;
    // Slices from the last, in a slice columns from the last, in a column rows from the last.
    int16_t* values = data->GetIDataAddress();
    std::vector<uint8_t> slice(std::max<size_t>(X * Y, 1));
    for (size_t s = 0; s < Z; ++s) {
        if (X * Y > 0 && std::fread(slice.data(), 1, X * Y, f.get()) != X * Y) {
            Vol_ReportFileProblem(path, "lecture impossible");
            return false;
        }
        const size_t k = Z - 1 - s;
        for (size_t b = 0; b < X * Y; ++b) {
            const size_t i = X - 1 - b / Y;
            const size_t j = Y - 1 - b % Y;
            values[i + X * (j + Y * k)] = slice[b];
        }
    }
    if (!header) header = std::make_unique<VOL_HEADER>();
    RawUnitHeader(*header, *data);
    modality = 2;
    return true;
}

bool VOL_STRUCT::ImportFromRawData(const char* path, int x, int y, int z, float vx, float vy, float vz,
                                   float ox, float oy, float oz, const double* directions, int width) {
    if (!HasVoxels(*this) || directions == nullptr || !CheckSizes(*this, path, x, y, z) ||
        !CheckWidth(path, width))
        return false;
    File f = OpenRaw(path, 0, data->GetNbOfVoxels(), static_cast<size_t>(width));
    if (!f || !ReadStorageOrder(f.get(), path, static_cast<size_t>(width), *data)) return false;
    if (!header) header = std::make_unique<VOL_HEADER>();
    VOL_HEADER& h = *header;
    RawHeaderTexts(h);
    h.voxelSize.Set3DCoord(vx, vy, vz);
    for (int a = 0; a < 3; ++a)
        h.axes[a].Set3DCoord(directions[3 * a], directions[3 * a + 1], directions[3 * a + 2]);
    h.upperLeft.Set3DCoord(ox, oy, oz);
    MTH_3D_DOUBLE far(data->GetXSize() * static_cast<double>(vx), data->GetYSize() * static_cast<double>(vy),
                      data->GetZSize() * static_cast<double>(vz));
    GetCoordinatesFromVolumeToImage(far, &h.lowerRight);
    modality = 2;
    return true;
}

namespace {

bool KnownRawType(const char* path, const char* text, RawType& type) {
    if (RawTypeOf(text, type)) return true;
    Vol_ReportFileProblem(path ? path : "", std::string("type de voxel non pris en charge : ") + text);
    return false;
}

}  // namespace

bool Vol_CheckRawFile(const char* path, int x, int y, int z, int offset, const char* text) {
    RawType type;
    if (x < 0 || y < 0 || z < 0 || !KnownRawType(path, text, type)) return false;
    // At most 2^93: no wrap in 128 bits.
    const unsigned __int128 count = static_cast<unsigned __int128>(static_cast<unsigned int>(x)) *
                                    static_cast<unsigned int>(y) * static_cast<unsigned int>(z);
    return OpenRaw(path, offset, count, type.width) != nullptr;
}

bool VOL_STRUCT::ImportFromRawData(const char* path, int x, int y, int z, int offset, const char* text) {
    if (!HasVoxels(*this) || !CheckSizes(*this, path, x, y, z)) return false;
    RawType type;
    if (!KnownRawType(path, text, type)) return false;
    File f = OpenRaw(path, offset, data->GetNbOfVoxels(), type.width);
    if (!f) return false;
    const std::string name = path;
    const size_t count = data->GetNbOfVoxels();
    // The file's length has been checked, so only a failing device stops the loop part way.
    int16_t* voxels = data->GetIDataAddress();
    std::vector<uint8_t> chunk(type.width * std::min(std::max<size_t>(count, 1), ValueChunk));
    bool beyond = false;
    for (size_t start = 0; start < count; start += ValueChunk) {
        const size_t n = std::min(ValueChunk, count - start);
        if (std::fread(chunk.data(), type.width, n, f.get()) != n) {
            Vol_ReportFileProblem(name, "lecture impossible");
            return false;
        }
        TypedChunk(chunk.data(), n, type, voxels + start, beyond);
    }
    if (beyond) Vol_ReportSaturation(name);
    return true;
}
