// The volume file: the header, the mesh block and the voxel block, and the binary stream helpers.
#include <Standard/std_regular_file.h>
#include <Standard/std_safe_file.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>
#include <sys/types.h>

#include <algorithm>
#include <new>

#include "vol_binary.h"
#include "vol_file_blocks.h"

// Writes and reads a volume as one binary stream of three parts in fixed order: header, mesh,
// voxels. VOL_STRUCT::Load puts a single VolIn over the stream; this constructor measures the
// bytes left, and the block readers compare the counts the file announces with that measure before
// they allocate. The loaders fill scratch objects and swap them in after the checks have passed,
// so a failed read leaves the target as it was. The savers mirror the readers field by field: a
// change of layout has to be made on both sides and in the byte constants used for the length
// checks.
VolIn::VolIn(FILE* f) : file(f) {
    const off_t here = ::ftello(f);
    // ftello gives -1 on a stream that cannot seek, such as a pipe; without a position there is no
    // length to check counts against.
    if (here < 0 || ::fseeko(f, 0, SEEK_END) != 0) {
        ok = false;
        return;
    }
    const off_t end = ::ftello(f);
    // The seek back matters as much as the measure: the first read must start where the caller
    // left the stream, not at its end.
    if (end < here || ::fseeko(f, here, SEEK_SET) != 0) {
        ok = false;
        return;
    }
    remaining = static_cast<uint64_t>(end - here);
}

void Vol_ReportFileProblem(const std::string& name, const std::string& problem) {
    Std_MessageDialog("Fichier " + name + " illisible : " + problem, mtInformation, "Information");
}

void Vol_ReportSaturation(const std::string& name) {
    Std_MessageDialog("Fichier " + name +
                          " : des valeurs hors de l'intervalle -32768 .. 32767 ont été ramenées à ses bornes",
                      mtInformation, "Information");
}

// ---------------------------------------------------------------------------------------------
// Voxel block

namespace {

// At 4 bytes a voxel on disk, a full chunk takes 256 KiB, whatever the size of the volume.
constexpr size_t VoxelChunk = size_t{1} << 16;  // voxels converted per chunk

// The little-endian int32 at p (one load on a little-endian host).
inline int32_t LeInt32(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    int32_t v;
    // memcpy because p has no alignment guarantee; casting the pointer to int32_t* would be
    // undefined behaviour.
    std::memcpy(&v, p, 4);
    return v;
#else
    return static_cast<int32_t>(VolIn::LeValue(p, 4));
#endif
}

}  // namespace

// Layout: three sizes, the voxels widened to 32 bits, then minimum, maximum and precision. With n
// voxels that makes 12 + 4n + 12 bytes, the length Vol_ReadVoxelBlock insists on.
bool VOL_DATA::save(FILE* f) const {
    if (!f) return false;
    VolOut out(f);
    out.U32(xSize);
    out.U32(ySize);
    out.U32(zSize);
    const size_t count = voxels ? GetNbOfVoxels() : 0;
    // A store without buffer writes zeros, so the block keeps the length its sizes give.
    std::vector<uint8_t> chunk(4 * std::min(std::max<size_t>(GetNbOfVoxels(), 1), VoxelChunk));
    for (size_t start = 0; start < GetNbOfVoxels(); start += VoxelChunk) {
        // The last chunk is usually shorter: 70000 voxels go out as 65536 and then 4464.
        const size_t n = std::min(VoxelChunk, GetNbOfVoxels() - start);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v =
                static_cast<uint32_t>(int32_t{start + i < count ? voxels[start + i] : int16_t{0}});
            // Low byte first whatever the host. The widening keeps the sign, so -2 is written as
            // FE FF FF FF.
            uint8_t* b = &chunk[4 * i];
            b[0] = static_cast<uint8_t>(v);
            b[1] = static_cast<uint8_t>(v >> 8);
            b[2] = static_cast<uint8_t>(v >> 16);
            b[3] = static_cast<uint8_t>(v >> 24);
        }
        out.Bytes(chunk.data(), 4 * n);
    }
    out.I32(minimum);
    out.I32(maximum);
    out.F32(precision);
    // Results of the single writes are not tested above; Flush decides what the caller is told.
    return out.Flush();
}

// Returns an empty string on success. After a failure, result may already hold a partly filled
// store, so callers must look at the string and not at the pointer.
std::string Vol_ReadVoxelBlock(VolIn& in, std::unique_ptr<VOL_DATA>& result, bool& saturated) {
    saturated = false;
    uint32_t x = 0, y = 0, z = 0;
    if (!in.U32(x) || !in.U32(y) || !in.U32(z)) return "fichier tronqué dans le bloc des voxels";
    // The voxel block ends the file: its length is exact.
    const unsigned __int128 expected = static_cast<unsigned __int128>(x) * y * z * 4 + 12;
    // The three sizes are already consumed, so what must remain is the voxels plus 12 bytes: 2 x 2
    // x 2 gives 8 * 4 + 12 = 44. The product is taken in 128 bits because three 32-bit sizes can
    // overflow 64, and a wrapped value could match a short file.
    if (expected > in.Remaining()) return "fichier tronqué dans le bloc des voxels";
    if (expected < in.Remaining()) return "octets en trop après le bloc des voxels";
    try {
        result = std::make_unique<VOL_DATA>(x, y, z);
    } catch (const std::bad_alloc&) {
        return "allocation mémoire impossible";
    }
    int16_t* v = result->GetIDataAddress();
    const size_t count = result->GetNbOfVoxels();
    // The minimum of one voxel keeps the buffer non-empty when a size is 0; the loop is then
    // skipped and the three closing values are still read.
    std::vector<uint8_t> chunk(4 * std::min(std::max<size_t>(count, 1), VoxelChunk));
    for (size_t start = 0; start < count; start += VoxelChunk) {
        const size_t n = std::min(VoxelChunk, count - start);
        if (!in.Bytes(chunk.data(), 4 * n)) return "lecture impossible dans le bloc des voxels";
        // Written without branches so that the loop vectorises.
        bool beyond = false;
        int16_t* out = v + start;
        for (size_t i = 0; i < n; ++i) {
            const int32_t s = LeInt32(&chunk[4 * i]);
            // Single | and not ||, since short-circuiting would bring a branch back. -40000 sets
            // the flag and is stored as -32768; -32768 and 32767 themselves pass unflagged.
            beyond |= (s < -32768) | (s > 32767);
            out[i] = s > 32767 ? VOL_MAX_VALUE : s < -32768 ? int16_t{-32768} : static_cast<int16_t>(s);
        }
        saturated |= beyond;
    }
    int32_t minimum = 0, maximum = 0;
    float precision = 1.0f;
    if (!in.I32(minimum) || !in.I32(maximum) || !in.F32(precision))
        return "lecture impossible dans le bloc des voxels";
    // Taken from the file as they stand, not recomputed from the voxels just read.
    result->SetMin(minimum);
    result->SetMax(maximum);
    result->SetPrecision(precision);
    return {};
}

// The block must run to the end of the stream, as Vol_ReadVoxelBlock demands an exact length.
// Saturation is not reported here; VOL_STRUCT::Load is the one that shows the message.
bool VOL_DATA::load(FILE* f) {
    if (!f) return false;
    VolIn in(f);
    std::unique_ptr<VOL_DATA> read;
    bool saturated = false;
    if (!Vol_ReadVoxelBlock(in, read, saturated).empty()) return false;
    Swap(*read);
    return true;
}

// Exchanges contents, not objects, so pointers to either VOL_DATA stay valid. A field added to the
// class must be added here too, or load would lose it.
void VOL_DATA::Swap(VOL_DATA& other) noexcept {
    std::swap(xSize, other.xSize);
    std::swap(ySize, other.ySize);
    std::swap(zSize, other.zSize);
    voxels.swap(other.voxels);
    std::swap(minimum, other.minimum);
    std::swap(maximum, other.maximum);
    std::swap(precision, other.precision);
}

// ---------------------------------------------------------------------------------------------
// Mesh block

namespace {

void PutPoint(VolOut& out, const MTH_3D_DOUBLE& p) {
    out.F64(p.x);
    out.F64(p.y);
    out.F64(p.z);
}

bool GetPoint(VolIn& in, MTH_3D_DOUBLE& p) {
    double x = 0, y = 0, z = 0;
    if (!in.F64(x) || !in.F64(y) || !in.F64(z)) return false;
    p.Set3DCoord(x, y, z);
    return true;
}

void PutColour(VolOut& out, const float* c) {
    for (int i = 0; i < 4; ++i) out.F32(c[i]);
}

bool GetColour(VolIn& in, float* c) {
    for (int i = 0; i < 4; ++i)
        if (!in.F32(c[i])) return false;
    return true;
}

}  // namespace

// The part before the polygons takes 96 bytes and the closing material 76; EmptyMeshBytes and the
// length check in Vol_ReadMeshBlock rest on both.
bool VOL_DISP::save(FILE* f) const {
    if (!f) return false;
    VolOut out(f);
    out.I16(reserved16[0]);
    out.I16(reserved16[1]);
    out.U32(static_cast<uint32_t>(polygons.size()));
    out.U32(static_cast<uint32_t>(points.size()));
    // Just the number of lines is written; their elements are not part of the block.
    out.U32(static_cast<uint32_t>(lines.size()));
    out.F32(volume);
    PutPoint(out, gravity);
    PutPoint(out, inferior);
    PutPoint(out, superior);
    out.I32(reserved32);
    for (const VOL_POLYGON& t : polygons) {
        for (uint32_t v : t.vertex) out.U32(v);
        // A polygon takes 56 bytes: 12 of vertex indices, 4 of zeros, 24 of normal, 16 of zeros.
        // The reader skips the same two gaps without looking at their contents.
        out.Zeros(4);
        PutPoint(out, t.normal);
        out.Zeros(16);
    }
    for (const MTH_3D_FLOAT& p : points) {
        out.F32(p.x);
        out.F32(p.y);
        out.F32(p.z);
    }
    // Runs over the points, not the normals, because the reader expects one normal per point.
    // Missing normals are filled with a default one and surplus ones are left out.
    for (size_t i = 0; i < points.size(); ++i)
        PutPoint(out, i < pointNormals.size() ? pointNormals[i] : MTH_3D_DOUBLE());
    const VOL_DISP_PROPERTIES& m = *properties;
    PutColour(out, m.GetAmbient());
    PutColour(out, m.GetDiffuse());
    PutColour(out, m.GetSpecular());
    PutColour(out, m.GetEmission());
    out.U32(m.GetShadeModel());
    out.F32(m.GetShininess());
    out.U32(m.GetRenderingMode());
    return out.Flush();
}

// Reads the whole block into locals and touches mesh only once nothing can fail any more, so an
// error return leaves mesh unchanged.
std::string Vol_ReadMeshBlock(VolIn& in, VOL_DISP& mesh, uint64_t bytesAfter) {
    const char* truncated = "fichier tronqué dans le bloc du maillage";
    int16_t r0 = 0, r1 = 0;
    uint32_t nPolygons = 0, nPoints = 0, nLines = 0;
    float volume = 0.0f;
    if (!in.I16(r0) || !in.I16(r1) || !in.U32(nPolygons) || !in.U32(nPoints)) return truncated;
    // Taken before the line count is read, so the bound below includes the count's own bytes.
    const uint64_t atLines = in.Remaining();
    if (!in.U32(nLines) || !in.F32(volume)) return truncated;
    MTH_3D_DOUBLE gravity, inferior, superior;
    int32_t r32 = 0;
    if (!GetPoint(in, gravity) || !GetPoint(in, inferior) || !GetPoint(in, superior) || !in.I32(r32))
        return truncated;
    // Bytes still to come after the fixed part: 2 polygons and 3 points need 112 + 108 + 76 = 296.
    // The counts are widened first, since 56 times a 32-bit count can exceed 32 bits.
    const uint64_t length = 56 * uint64_t{nPolygons} + 36 * uint64_t{nPoints} + 76;
    if (length + bytesAfter > in.Remaining())
        return "nombre de polygones ou de points supérieur à ce que le fichier contient";
    // The line elements are not stored; a count that the bytes could never have held is not believed.
    if (12 * uint64_t{nLines} > atLines) return "nombre de lignes supérieur à ce que le fichier contient";

    // This allocation and those of the points and normals come after the length check, so their
    // counts are bounded by the bytes really present.
    std::vector<VOL_POLYGON> polygons(nPolygons);
    for (VOL_POLYGON& t : polygons) {
        uint8_t gap[16];
        for (uint32_t& v : t.vertex)
            if (!in.U32(v)) return truncated;
        if (!in.Bytes(gap, 4) || !GetPoint(in, t.normal) || !in.Bytes(gap, 16)) return truncated;
        // Valid indices run from 0 to nPoints - 1: with 3 points, index 3 is refused. With no
        // points at all, any polygon is refused.
        for (uint32_t v : t.vertex)
            if (v >= nPoints) return "indice de sommet au-delà du nombre de points";
    }
    std::vector<MTH_3D_FLOAT> points(nPoints);
    for (MTH_3D_FLOAT& p : points) {
        float x = 0, y = 0, z = 0;
        if (!in.F32(x) || !in.F32(y) || !in.F32(z)) return truncated;
        p.Set3DCoord(x, y, z);
    }
    std::vector<MTH_3D_DOUBLE> normals(nPoints);
    for (MTH_3D_DOUBLE& n : normals)
        if (!GetPoint(in, n)) return truncated;
    float colours[4][4];
    uint32_t shade = 0, mode = 0;
    float shininess = 0.0f;
    for (auto& c : colours)
        if (!GetColour(in, c)) return truncated;
    if (!in.U32(shade) || !in.F32(shininess) || !in.U32(mode)) return truncated;

    mesh.reserved16[0] = r0;
    mesh.reserved16[1] = r1;
    mesh.reserved32 = r32;
    mesh.SetVolume(volume);
    mesh.SetGravityPoint(gravity);
    mesh.SetInferiorLimit(inferior);
    mesh.SetSuperiorLimit(superior);
    mesh.SetPolygon(std::move(polygons));
    mesh.SetPoints(std::move(points));
    mesh.SetPointsPointsNormal(std::move(normals));
    mesh.SetNbrOfLines(nLines);
    VOL_DISP_PROPERTIES& m = *mesh.GetProperties();
    m.SetAmbient(colours[0][0], colours[0][1], colours[0][2], colours[0][3]);
    m.SetDiffuse(colours[1][0], colours[1][1], colours[1][2], colours[1][3]);
    m.SetSpecular(colours[2][0], colours[2][1], colours[2][2], colours[2][3]);
    m.SetEmission(colours[3][0], colours[3][1], colours[3][2], colours[3][3]);
    m.SetShadeModel(shade);
    m.SetShininess(shininess);
    m.SetRenderingMode(mode);
    return {};
}

VOL_DISP::VOL_DISP(FILE* f) : VOL_DISP() {
    static_cast<void>(load(f));  // a block that does not check out leaves the mesh empty, as documented
}

bool VOL_DISP::load(FILE* f) {
    if (!f) return false;
    VolIn in(f);
    // Starts as a copy so that what the block does not carry, such as fileName, survives the Swap.
    VOL_DISP read(*this);
    // bytesAfter is 0 because a mesh read on its own requires nothing behind it; further bytes are
    // accepted.
    if (!Vol_ReadMeshBlock(in, read, 0).empty()) return false;
    Swap(read);
    return true;
}

void VOL_DISP::Swap(VOL_DISP& other) noexcept {
    for (size_t i = 0; i < FileNameSize; ++i) std::swap(fileName[i], other.fileName[i]);
    polygons.swap(other.polygons);
    points.swap(other.points);
    pointNormals.swap(other.pointNormals);
    lines.swap(other.lines);
    std::swap(volume, other.volume);
    std::swap(gravity, other.gravity);
    std::swap(inferior, other.inferior);
    std::swap(superior, other.superior);
    properties.swap(other.properties);
    std::swap(reserved16[0], other.reserved16[0]);
    std::swap(reserved16[1], other.reserved16[1]);
    std::swap(reserved32, other.reserved32);
}

// ---------------------------------------------------------------------------------------------
// Header and whole file

namespace {

// Must equal the bytes PutHeader writes, text field widths included; resizing a field of
// VOL_HEADER that is written there changes it.
constexpr uint64_t HeaderBytes = 311;
// Fixed part plus material, with no polygons and no points.
constexpr uint64_t EmptyMeshBytes = 96 + 76;
// Three sizes, then minimum, maximum and precision, at 4 bytes each.
constexpr uint64_t EmptyVoxelBytes = 24;

template <size_t N>
void PutText(VolOut& out, const char (&field)[N]) {
    // Bounded by N, so a field filled to its last byte without a terminator is written whole.
    // "ABC" in a field of 8 gives 3 characters and 5 zeros.
    const size_t n = ::strnlen(field, N);
    out.Bytes(field, n);
    out.Zeros(N - n);
}

template <size_t N>
bool GetText(VolIn& in, char (&field)[N]) {
    char raw[N];
    // Read into a buffer first, so a short read leaves the field untouched.
    if (!in.Bytes(raw, N)) return false;
    // Bytes after a terminator are not part of the text.
    const size_t n = ::strnlen(raw, N);
    std::memcpy(field, raw, n);
    std::memset(field + n, 0, N - n);
    return true;
}

void PutVector(VolOut& out, const MTH_3D_VECT_DOUBLE& a) {
    out.F64(a.x);
    out.F64(a.y);
    out.F64(a.z);
    out.F64(a.norm);
}

bool GetVector(VolIn& in, MTH_3D_VECT_DOUBLE& a) {
    double x = 0, y = 0, z = 0, n = 0;
    if (!in.F64(x) || !in.F64(y) || !in.F64(z) || !in.F64(n)) return false;
    a.Set3DCoord(x, y, z);
    // Set after the coordinates so that the norm from the file is the one kept.
    a.norm = n;
    return true;
}

// The order of these calls is the file format; ReadHeader repeats it exactly.
void PutHeader(VolOut& out, const VOL_HEADER& h) {
    out.I32(h.plan);
    PutPoint(out, h.voxelSize);
    for (const MTH_3D_VECT_DOUBLE& a : h.axes) PutVector(out, a);
    PutPoint(out, h.upperLeft);
    PutPoint(out, h.lowerRight);
    out.U8(h.fuzzy ? 1 : 0);
    out.I16(h.seriesNumber);
    PutText(out, h.acquisitionDate);
    PutText(out, h.acquisitionTime);
    PutText(out, h.modalityText);
    PutText(out, h.manufacturer);
    PutText(out, h.institution);
    PutText(out, h.patientName);
    PutText(out, h.patientId);
    PutText(out, h.patientBirthDate);
    PutText(out, h.patientSex);
}

// Once a read fails, ok && skips the ones after it. h may then be half filled, so the caller has
// to discard it.
bool ReadHeader(VolIn& in, VOL_HEADER& h) {
    uint8_t fuzzy = 0;
    bool ok = in.I32(h.plan) && GetPoint(in, h.voxelSize);
    for (MTH_3D_VECT_DOUBLE& a : h.axes) ok = ok && GetVector(in, a);
    ok = ok && GetPoint(in, h.upperLeft) && GetPoint(in, h.lowerRight) && in.U8(fuzzy) &&
         in.I16(h.seriesNumber) && GetText(in, h.acquisitionDate) && GetText(in, h.acquisitionTime) &&
         GetText(in, h.modalityText) && GetText(in, h.manufacturer) && GetText(in, h.institution) &&
         GetText(in, h.patientName) && GetText(in, h.patientId) && GetText(in, h.patientBirthDate) &&
         GetText(in, h.patientSex);
    h.fuzzy = fuzzy != 0;
    return ok;
}

struct FileCloser {
    // unique_ptr does not call its deleter on null, so fclose never receives a null stream here.
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool VOL_STRUCT::Save(const char* path) const {
    // Stricter than VOL_DATA::save, which would write zeros for a store without a buffer.
    if (path == nullptr || !header || !surface || !data || data->GetIDataAddress() == nullptr) return false;
    Std_SafeFile file(path);
    if (!file.Stream()) return false;
    {
        VolOut out(file.Stream());
        PutHeader(out, *header);
        // Flushed before surface->save puts its own VolOut on the same stream, so that the header
        // bytes come first.
        if (!out.Flush()) return false;
    }
    if (!surface->save(file.Stream()) || !data->save(file.Stream())) return false;
    // Reached only when all three parts were written; the earlier returns leave without Commit.
    return file.Commit();
}

bool VOL_STRUCT::Load(const char* path) {
    if (path == nullptr) return false;
    // A regular file only: a pipe would block, a folder reads as nothing sensible.
    std::unique_ptr<FILE, FileCloser> f(Std_OpenRegularFile(path));
    if (!f) return false;
    // The path doubles as the name shown in messages. The stream is closed here on return; the
    // overload taking a FILE* leaves closing to its caller.
    return Load(f.get(), path);
}

bool VOL_STRUCT::Load(FILE* f, const std::string& name) {
    if (!f) return false;
    VolIn in(f);
    if (!in.Ok()) {
        Vol_ReportFileProblem(name, "lecture impossible");
        return false;
    }
    // The smallest possible file has 311 + 172 + 24 = 507 bytes: a header, a mesh without elements
    // and a volume without voxels.
    if (in.Remaining() < HeaderBytes + EmptyMeshBytes + EmptyVoxelBytes) {
        Vol_ReportFileProblem(name, "fichier trop court");
        return false;
    }
    // The file gives the whole header: nothing of the one it replaces stays (its DICOM source least).
    VOL_HEADER h;
    if (!ReadHeader(in, h)) {
        Vol_ReportFileProblem(name, "lecture impossible dans l'en-tête");
        return false;
    }
    VOL_DISP mesh = surface ? VOL_DISP(*surface) : VOL_DISP();
    // Reserving the 24 bytes of an empty voxel block makes oversized mesh counts fail here, before
    // anything is allocated for them.
    std::string problem = Vol_ReadMeshBlock(in, mesh, EmptyVoxelBytes);
    std::unique_ptr<VOL_DATA> voxels;
    bool saturated = false;
    if (problem.empty()) problem = Vol_ReadVoxelBlock(in, voxels, saturated);
    if (!problem.empty()) {
        Vol_ReportFileProblem(name, problem);
        return false;
    }
    // Everything checked out: commit, keeping the identity of the parts the volume already has.
    if (header)
        *header = h;
    else
        header = std::make_unique<VOL_HEADER>(h);
    if (!surface) surface = std::make_unique<VOL_DISP>();
    surface->Swap(mesh);
    if (data)
        data->Swap(*voxels);
    else
        data = std::move(voxels);
    // A warning, not a failure: the volume is already replaced and the result is still true.
    if (saturated) Vol_ReportSaturation(name);
    return true;
}
