// MTH_MATRIX storage, filling, copies and its two file forms.
#include <Maths/mth_matrix.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Both sizes must be non-negative, which ShapeStatus checks first; a negative one would turn into
// a huge count. Casting before the multiplication keeps the product out of int arithmetic.
size_t Count(int rows, int cols) {
    return static_cast<size_t>(rows) * static_cast<size_t>(cols);
}

// Assembles the value by shifts, so the result is the same on any host. Each byte is widened to
// unsigned first, because shifting a promoted int left by 24 could reach the sign bit.
uint32_t ReadLE32(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void WriteLE32(unsigned char* b, uint32_t v) {
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}

bool HostIsLittleEndian() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Elements are stored little-endian in the file; swap each element's bytes on a big-endian host.
void SwapElements(unsigned char* bytes, size_t count, size_t width) {
    if (HostIsLittleEndian()) return;
    for (size_t i = 0; i < count; ++i) {
        unsigned char* e = bytes + i * width;
        // Reverses one element in place by swapping from both ends; for a width of 8 that is four
        // swaps.
        for (size_t a = 0, b = width - 1; a < b; ++a, --b) std::swap(e[a], e[b]);
    }
}

// A temporary name beside the target, so that a complete file replaces it in one rename.
std::string TemporaryName(const std::string& fileName) {
    return fileName + ".tmp" + std::to_string(static_cast<long>(::getpid()));
}

// Status of a storage request: the type is checked before the sizes.
int ShapeStatus(int rows, int cols, int t) {
    if (t != MTH_TYPE_DOUBLE && t != MTH_TYPE_FLOAT) return MTH_STATUS_TYPE;
    // Zero is accepted: a 0 x 5 matrix counts as allocated and has no elements.
    if (rows < 0 || cols < 0) return MTH_STATUS_ALLOCATION;
    return MTH_STATUS_OK;
}

}  // namespace

// Sizes of -1 with allocated false mean no storage. The constructors that allocate delegate here
// first, so Allocate finds null pointers to delete.
MTH_MATRIX::MTH_MATRIX()
    : nbCols(-1),
      eData(nullptr),
      statusError(MTH_STATUS_OK),
      fData(nullptr),
      allocated(false),
      nbRows(-1),
      type(MTH_TYPE_DOUBLE) {}

MTH_MATRIX::MTH_MATRIX(int rows, int cols, int t) : MTH_MATRIX() {
    type = t;
    Allocate(rows, cols, t);
}

MTH_MATRIX::MTH_MATRIX(const MTH_MATRIX& m) : MTH_MATRIX() {
    // Copying a matrix without storage gives MTH_STATUS_ALLOCATION, whatever status the source
    // carried.
    if (!m.allocated) {
        type = -1;
        statusError = MTH_STATUS_ALLOCATION;
        return;
    }
    Allocate(m.nbRows, m.nbCols, m.type);
    if (!allocated) return;
    const size_t n = Count(nbRows, nbCols);
    if (type == MTH_TYPE_DOUBLE) {
        if (n) std::memcpy(eData, m.eData, n * sizeof(double));
    } else {
        if (n) std::memcpy(fData, m.fData, n * sizeof(float));
    }
}

MTH_MATRIX::MTH_MATRIX(MTH_MATRIX&& m) noexcept
    : nbCols(m.nbCols),
      eData(m.eData),
      statusError(m.statusError),
      fData(m.fData),
      allocated(m.allocated),
      nbRows(m.nbRows),
      type(m.type) {
    // The source gives up its arrays and is marked empty, so its destructor does not free what
    // this object now owns.
    m.eData = nullptr;
    m.fData = nullptr;
    m.allocated = false;
    m.nbRows = m.nbCols = -1;
    m.type = -1;
}

MTH_MATRIX::~MTH_MATRIX() {
    Desallocate();
}

MTH_MATRIX& MTH_MATRIX::operator=(const MTH_MATRIX& m) {
    // On self-assignment, Allocate would delete the very array that is about to be copied.
    if (this == &m) return *this;
    // A source without storage changes only the status here; the elements of this matrix stay. The
    // move assignment below instead drops them.
    if (!m.allocated) {
        statusError = MTH_STATUS_NULL_ARRAY;
        return *this;
    }
    Allocate(m.nbRows, m.nbCols, m.type);
    if (!allocated) return *this;
    const size_t n = Count(nbRows, nbCols);
    if (type == MTH_TYPE_DOUBLE) {
        if (n) std::memcpy(eData, m.eData, n * sizeof(double));
    } else {
        if (n) std::memcpy(fData, m.fData, n * sizeof(float));
    }
    // Allocate has just set the status to OK, so the source's status has to be copied after it.
    statusError = m.statusError;
    return *this;
}

MTH_MATRIX& MTH_MATRIX::operator=(MTH_MATRIX&& m) noexcept {
    if (this == &m) return *this;
    // A moved-in matrix is an operation's result: it is adopted whole, also when it is a failure
    // without storage, so `m = a.Inverse()` never leaves stale elements behind a failed result.
    delete[] eData;
    delete[] fData;
    nbCols = m.nbCols;
    eData = m.eData;
    statusError = m.statusError;
    fData = m.fData;
    allocated = m.allocated;
    nbRows = m.nbRows;
    type = m.type;
    m.eData = nullptr;
    m.fData = nullptr;
    m.allocated = false;
    m.nbRows = m.nbCols = -1;
    m.type = -1;
    return *this;
}

// Builds a result with no storage that carries only a status. The status survives moves, but the
// copy constructor replaces it with MTH_STATUS_ALLOCATION.
MTH_MATRIX MTH_MATRIX::Failure(int status) {
    MTH_MATRIX m;
    m.statusError = status;
    return m;
}

// Ends in one of two states: the requested shape with status OK, or no storage with sizes and type
// at -1 and an error status. The old contents are lost either way, and new elements are
// uninitialised, so the caller must fill them.
void MTH_MATRIX::Allocate(int rows, int cols, int t) {
    // Drop the current array first, whatever comes next.
    delete[] eData;
    delete[] fData;
    eData = nullptr;
    fData = nullptr;
    allocated = false;
    nbRows = nbCols = -1;
    type = -1;
    if (const int status = ShapeStatus(rows, cols, t); status != MTH_STATUS_OK) {
        statusError = status;
        return;
    }
    // At least one element is requested even when n is 0, so the null test below can only mean a
    // failed allocation.
    const size_t n = Count(rows, cols);
    if (t == MTH_TYPE_DOUBLE)
        eData = new (std::nothrow) double[n > 0 ? n : 1];
    else
        fData = new (std::nothrow) float[n > 0 ? n : 1];
    if (eData == nullptr && fData == nullptr) {
        statusError = MTH_STATUS_ALLOCATION;
        return;
    }
    nbRows = rows;
    nbCols = cols;
    type = t;
    allocated = true;
    statusError = MTH_STATUS_OK;
}

void MTH_MATRIX::Desallocate() {
    // Without storage the status is left alone, so an earlier error code can still be read.
    if (!allocated) {
        type = -1;  // a default-built matrix says "no storage" like every other one afterwards
        return;
    }
    nbRows = nbCols = -1;
    allocated = false;
    // Releasing real storage resets the status to OK; a caller reporting an error must set it
    // after this call.
    statusError = MTH_STATUS_OK;
    delete[] eData;
    delete[] fData;
    eData = nullptr;
    fData = nullptr;
    type = -1;
}

void MTH_MATRIX::SetZero() {
    if (!allocated) return;
    const size_t n = Count(nbRows, nbCols);
    if (type == MTH_TYPE_DOUBLE)
        std::fill(eData, eData + n, 0.0);
    else
        std::fill(fData, fData + n, 0.0f);
}

void MTH_MATRIX::SetIdentity() {
    if (!allocated) return;
    SetZero();
    // On a rectangular matrix the ones stop at the shorter side: a 2 x 3 matrix gets them at (0,
    // 0) and (1, 1).
    const int k = nbRows < nbCols ? nbRows : nbCols;
    for (int i = 0; i < k; ++i) Set(i, i, 1.0);
}

void MTH_MATRIX::SetVector(const double* values, int n) {
    if (!allocated) return;
    if (values == nullptr) {
        statusError = MTH_STATUS_NULL_ARRAY;
        return;
    }
    const size_t count = Count(nbRows, nbCols);
    // A list longer than the matrix is accepted and its tail ignored; a shorter one is refused
    // before any element changes. A 2 x 3 matrix needs n of at least 6.
    if (n < 0 || static_cast<size_t>(n) < count) {
        statusError = MTH_STATUS_SIZE;
        return;
    }
    if (type == MTH_TYPE_DOUBLE) {
        std::copy(values, values + count, eData);
    } else {
        for (size_t i = 0; i < count; ++i) fData[i] = static_cast<float>(values[i]);
    }
}

void MTH_MATRIX::SetDiagVector(const double* values, int n) {
    if (!allocated) return;
    if (values == nullptr) {
        statusError = MTH_STATUS_NULL_ARRAY;
        return;
    }
    SetZero();
    int k = nbRows < nbCols ? nbRows : nbCols;
    // Unlike SetVector, a short list is accepted: a 3 x 3 matrix with n = 2 gets two values and a
    // zero in the last diagonal place. A negative n leaves the matrix all zero.
    if (n < k) k = n;
    for (int i = 0; i < k; ++i) Set(i, i, values[i]);
}

// Writes a 12-byte header of rows, columns and type, then the elements, so a 2 x 3 double matrix
// takes 12 + 48 = 60 bytes. A matrix without storage writes the header alone, with sizes of -1
// that the file constructor refuses. Success does not reset an earlier error status.
void MTH_MATRIX::Save(const std::string& fileName) const {
    const std::string tmp = TemporaryName(fileName);
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        statusError = MTH_STATUS_FILE_CREATE;
        return;
    }
    unsigned char header[12];
    WriteLE32(header, static_cast<uint32_t>(nbRows));
    WriteLE32(header + 4, static_cast<uint32_t>(nbCols));
    WriteLE32(header + 8, static_cast<uint32_t>(type));
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    if (ok && allocated) {
        const size_t n = Count(nbRows, nbCols);
        const size_t width = type == MTH_TYPE_DOUBLE ? sizeof(double) : sizeof(float);
        const unsigned char* src = type == MTH_TYPE_DOUBLE ? reinterpret_cast<const unsigned char*>(eData)
                                                           : reinterpret_cast<const unsigned char*>(fData);
        if (HostIsLittleEndian()) {
            ok = n == 0 || std::fwrite(src, width, n, f) == n;
        } else {
            // The swap works on a copy, because the matrix's own elements must stay in host order.
            std::vector<unsigned char> bytes(src, src + n * width);
            SwapElements(bytes.data(), n, width);
            ok = n == 0 || std::fwrite(bytes.data(), width, n, f) == n;
        }
    }
    // fclose is evaluated first so that the file is closed even after a failed write. Its result
    // counts too, since buffered data may only reach the file at that point.
    ok = (std::fclose(f) == 0) && ok;
    // The target is replaced only after a complete write and close; on failure the temporary file
    // is removed and any earlier target is kept.
    if (!ok || std::rename(tmp.c_str(), fileName.c_str()) != 0) {
        std::remove(tmp.c_str());
        statusError = MTH_STATUS_FILE_CREATE;
    }
}

MTH_MATRIX::MTH_MATRIX(const std::string& fileName) : MTH_MATRIX() {
    // Stays -1 on each early return below; Allocate sets the real type.
    type = -1;
    // Only a regular file is opened: a named pipe would wait for a writer for good.
    std::error_code notAFile;
    if (!std::filesystem::is_regular_file(fileName, notAFile)) {
        statusError = MTH_STATUS_FILE_OPEN;
        return;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        statusError = MTH_STATUS_FILE_OPEN;
        return;
    }
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        statusError = MTH_STATUS_FILE_OPEN;
        return;
    }
    // Sizes are read back as signed, so a stored 0xFFFFFFFF becomes -1 and ShapeStatus rejects it.
    const int rows = static_cast<int>(ReadLE32(header));
    const int cols = static_cast<int>(ReadLE32(header + 4));
    const int t = static_cast<int>(ReadLE32(header + 8));
    if (const int status = ShapeStatus(rows, cols, t); status != MTH_STATUS_OK) {
        statusError = status;
        return;
    }
    // The header must not announce more elements than the file holds: checked before any storage
    // is taken, so a damaged header cannot ask for a huge allocation.
    const size_t width = t == MTH_TYPE_DOUBLE ? sizeof(double) : sizeof(float);
    const size_t n = Count(rows, cols);
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // The length is compared with the header size first so that the subtraction cannot wrap, and
    // dividing avoids an overflowing n * width. For 2 x 3 doubles, 60 bytes give (60 - 12) / 8 = 6
    // and pass, while 59 give 5 and fail. Extra bytes at the end are accepted.
    if (end < 0 || static_cast<unsigned long long>(end) < sizeof header ||
        n > (static_cast<unsigned long long>(end) - sizeof header) / width) {
        statusError = MTH_STATUS_FILE_OPEN;
        return;
    }
    // The size check left the position at the end of the file, so it returns to the first element.
    in.seekg(sizeof header, std::ios::beg);
    Allocate(rows, cols, t);
    if (!allocated) return;
    char* dst = t == MTH_TYPE_DOUBLE ? reinterpret_cast<char*>(eData) : reinterpret_cast<char*>(fData);
    if (n > 0 && !in.read(dst, static_cast<std::streamsize>(n * width))) {
        // Desallocate sets the status to OK, so the error code must follow it.
        Desallocate();
        statusError = MTH_STATUS_FILE_OPEN;
        return;
    }
    SwapElements(reinterpret_cast<unsigned char*>(dst), n, width);
}

void MTH_MATRIX::SaveASCII(const std::string& fileName) const {
    std::string text;
    if (allocated) {
        // Large enough for any float in fixed notation: the biggest has 39 integer digits, plus a
        // sign, the point and six decimals.
        char buf[96];
        for (int r = 0; r < nbRows; ++r) {
            for (int c = 0; c < nbCols; ++c) {
                // The single-precision value, six decimals, "." whatever the locale.
                const double v = static_cast<double>(static_cast<float>(Get(r, c)));
                const std::to_chars_result res =
                    std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
                if (res.ec == std::errc()) text.append(buf, res.ptr);
                // Each value is followed by a tab, including the last one in a row.
                text.push_back('\t');
            }
            text.push_back('\n');
        }
    }
    // The text is complete in memory before a file is created. A matrix without storage produces
    // an empty file.
    const std::string tmp = TemporaryName(fileName);
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        statusError = MTH_STATUS_FILE_CREATE;
        return;
    }
    bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), fileName.c_str()) != 0) {
        std::remove(tmp.c_str());
        statusError = MTH_STATUS_FILE_CREATE;
    }
}
