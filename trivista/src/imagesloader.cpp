#include <IL/il.h>
#include <Standard/std_raster.h>
#include <Standard/std_regular_file.h>
#include <Standard/std_safe_file.h>
#include <Trivista/exception.h>
#include <Trivista/imagesloader.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

// DevIL's read cache, whether reads go through it, and its own end of a cached read, which frees
// the cache block and stops reading through it: exported by the library, declared in none of its
// headers.
extern "C" {
extern ILubyte* Cache;
extern ILboolean UseCache;
void iUnCache();
}

namespace {

const char* const kLoadFailed = "Erreur DevIL : l'appel à ilLoadImage a échoué";
const char* const kTexImageFailed = "Erreur DevIL : l'appel à ilTexImage a échoué";
const char* const kSaveFailed = "Erreur DevIL : l'appel à ilSaveImage a échoué";

// DevIL trusts the sizes a file declares: it works out an image's bytes in 32 bits, so a huge
// declared size wraps round to a small block that its readers then overrun, and some readers go on
// with a block they could not get. While a file is read, every block is therefore checked against
// the bound image's declared size worked out in 64 bits, and refused beyond 1 GiB (a 16384 x 16384
// picture of 8-bit BGRA) as is any block beyond that; all the blocks DevIL holds at once are kept
// under 2.25 GiB (such a picture, its copy in another channel order and some change). A refused
// block (or one not to be had) ends the read at once: the allocator jumps back to the guarded call,
// which reports a failed load. Only DevIL's C frames lie between the two, none of which has
// anything to destroy.
//
// Within those bounds a picture must also be one the file could hold: before DevIL is called, its
// header is weighed against the bytes that follow it, type by type (DeclaredFits, below).
constexpr uint64_t kLargestBlock = uint64_t{1} << 30;
constexpr uint64_t kLargestTotal = (uint64_t{9} << 30) / 4;
std::jmp_buf g_Refused;
bool g_JumpArmed = false;
uint64_t g_Held = 0;  // bytes of the blocks DevIL holds
// The blocks made during the guarded load still held: a jump leaves DevIL's own bookkeeping of
// some of them behind, and they are freed once the image is deleted.
bool g_Tracking = false;
std::unordered_set<void*> g_Made;
bool g_Jumped = false;
// Why the allocator gave up when the heap itself was short: no C++ exception may cross DevIL's C
// frames, so it is caught in the callback, noted here and reported by the load.
char g_OutOfMemory[64] = "";

// The product of the bound image's properties (width, height, depth and bytes per pixel and
// channel), in 64 bits. DevIL sets these before it asks for the image's block.
uint64_t Declared(std::initializer_list<ILenum> properties) {
    uint64_t product = 1;
    for (const ILenum what : properties) {
        // DevIL keeps these unsigned: read back as such (a width of 2^31 or more is no negative).
        product *= std::max<uint64_t>(static_cast<uint32_t>(ilGetInteger(what)), 1);
        if (product > kLargestBlock) break;  // each factor is below 2^32: no wrap before this
    }
    return product;
}

// A block DevIL asks for while a file is loaded, refused (above) for the bound picture's size or
// for all it would then hold.
bool Refused(uint64_t size) {
    if (g_Held + size > kLargestTotal) return true;
    return Declared({IL_IMAGE_WIDTH, IL_IMAGE_HEIGHT, IL_IMAGE_DEPTH, IL_IMAGE_BYTES_PER_PIXEL,
                     IL_IMAGE_BPC}) > kLargestBlock;
}

// A file being read through the read procedures below, held whole.
struct OpenFile {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    size_t pos = 0;      // may lie past the end after a seek, as a file's may
    bool atEnd = false;  // what feof would say: a read found too little since the last seek
};

struct ReadWatch {
    OpenFile* open = nullptr;  // the file being read, closed by a load cut short by a jump
    bool jpeg = false;
    bool cutShort = false;
    int readsAtEnd = 0;  // reads and characters asked for once the file had nothing left
    // The last block DevIL allocated while loading, and whether the position was asked since.
    const void* freshBlock = nullptr;
    size_t freshSize = 0;
    bool freshTold = false;
    // A read-ahead the file could not fill, not yet settled: where it started, what it held.
    bool aheadPending = false;
    size_t aheadStart = 0;
    size_t aheadHeld = 0;
};
ReadWatch g_Watch;

// Leaves DevIL for the guarded call, which reports a failed load.
[[noreturn]] void JumpBack() {
    g_JumpArmed = false;
    g_Jumped = true;
    std::longjmp(g_Refused, 1);
}

void* ILAPIENTRY BoundedAlloc(const ILsizei size) {
    const bool refused = size > kLargestBlock || (g_JumpArmed && Refused(size));
    // Zeroed: a reader that leaves pixels unwritten (a run-length bitmap ending its rows or the
    // picture early) gives them colour 0, never what the heap held (as palette indices, past the
    // palette).
    void* block = refused ? nullptr : std::calloc(size == 0 ? 1 : size, 1);
    if (block == nullptr && g_JumpArmed) JumpBack();
    if (block != nullptr && g_Tracking) {
        try {
            g_Made.insert(block);
        } catch (const std::bad_alloc& e) {
            // A block that could not be noted would be lost by a later jump: given back at once.
            std::free(block);
            std::snprintf(g_OutOfMemory, sizeof g_OutOfMemory, "%s", e.what());
            JumpBack();  // tracking is only on while the jump is armed
        }
    }
    if (block != nullptr) g_Held += ::malloc_usable_size(block);
    // Known by the read procedures: DevIL's cache reads into the block it has just made.
    g_Watch.freshBlock = block;
    g_Watch.freshSize = size;
    g_Watch.freshTold = false;
    return block;
}

void ILAPIENTRY PlainFree(const void* CONST_RESTRICT ptr) {
    void* block = const_cast<void*>(ptr);
    if (block == nullptr) return;
    g_Held -= std::min<uint64_t>(g_Held, ::malloc_usable_size(block));
    if (!g_Made.empty()) g_Made.erase(block);
    std::free(block);
}

// DevIL's readers take what a read gives them: a file cut short loads "successfully" with the
// missing pixels made up. Files are therefore read through these procedures, which note a read
// that the file could not fill, and such a load is a failure. JPEG data is read in blocks of a
// fixed size, whose last one is short at the normal end of the file: there only a read that finds
// nothing left at all counts. What a read could not fill is never left as it was (below).
//
// Some readers (bitmaps among them) read through DevIL's cache, which fills a block of a size of
// its own choosing ahead of what the reader needs, so that near the end of a whole file it asks
// for more than is left (a 24-bit bitmap whose rows are padded, up to a third more than its
// pixels). Such a read-ahead is known by the way DevIL makes it: a block just allocated, the
// position asked, then a read of exactly that block. Its shortfall counts only once the reader
// has used it: when it goes back to the file for more, or when DevIL, done with the cache, puts
// the position back past what the file held; it is forgiven when that position lies within it.
//
// The file is read whole when opened (one larger than DevIL may hold in all is not opened) and each
// read is served by one copy: readers that read a pixel at a time would otherwise pay a library
// call for every few bytes.

// Some readers ask for more at the end of the file for ever (such as a header read a character at
// a time). A reader still asking after this many answers of "nothing left" is going
// round: the read jumps back to the guarded call like a refused block.
constexpr int kReadsAtEndAllowed = 4096;

void NothingLeft() {
    if (++g_Watch.readsAtEnd > kReadsAtEndAllowed && g_JumpArmed) JumpBack();
}

// The reader went back to the file: a read-ahead still pending was used up, past what it held.
void LeaveReadAhead() {
    g_Watch.freshBlock = nullptr;
    if (!g_Watch.aheadPending) return;
    g_Watch.aheadPending = false;
    g_Watch.cutShort = true;
}

ILHANDLE ILAPIENTRY WatchOpen(ILconst_string name) {
    g_Watch = ReadWatch();
    FILE* f = Std_OpenRegularFile(name);  // a pipe swapped in since the check is not waited on
    if (f == nullptr) return nullptr;
    auto* file = new (std::nothrow) OpenFile;
    struct stat info {};
    // No file holds more than the loader would let DevIL hold.
    const bool fits = file != nullptr && ::fstat(::fileno(f), &info) == 0 && info.st_size >= 0 &&
                      static_cast<uint64_t>(info.st_size) <= kLargestTotal;
    if (fits) {
        file->bytes.reset(new (std::nothrow) unsigned char[std::max<size_t>(info.st_size, 1)]);
        if (file->bytes) file->size = std::fread(file->bytes.get(), 1, static_cast<size_t>(info.st_size), f);
    }
    std::fclose(f);
    if (file == nullptr || !file->bytes) {
        delete file;
        return nullptr;
    }
    g_Watch.open = file;
    g_Watch.jpeg =
        file->size >= 3 && file->bytes[0] == 0xFF && file->bytes[1] == 0xD8 && file->bytes[2] == 0xFF;
    return file;
}
void ILAPIENTRY WatchClose(ILHANDLE h) {
    if (h == g_Watch.open) g_Watch.open = nullptr;
    delete static_cast<OpenFile*>(h);
}
ILboolean ILAPIENTRY WatchEof(ILHANDLE h) {
    return static_cast<OpenFile*>(h)->atEnd ? IL_TRUE : IL_FALSE;
}
ILint ILAPIENTRY WatchGetc(ILHANDLE h) {
    LeaveReadAhead();
    OpenFile& file = *static_cast<OpenFile*>(h);
    if (file.pos < file.size) return file.bytes[file.pos++];
    file.atEnd = true;
    NothingLeft();
    return EOF;
}
ILint ILAPIENTRY WatchRead(void* buffer, ILuint size, ILuint count, ILHANDLE h) {
    const bool readAhead =
        buffer == g_Watch.freshBlock && g_Watch.freshTold && uint64_t{size} * count == g_Watch.freshSize;
    LeaveReadAhead();
    OpenFile& file = *static_cast<OpenFile*>(h);
    const size_t start = file.pos;
    // As fread: whole elements counted, a part of one still copied and passed.
    const size_t wanted = size_t{size} * count;
    const size_t copied = std::min(wanted, file.pos < file.size ? file.size - file.pos : 0);
    if (copied > 0) std::memcpy(buffer, file.bytes.get() + file.pos, copied);
    file.pos += copied;
    if (copied < wanted) file.atEnd = true;
    const size_t got = size == 0 ? 0 : copied / size;
    if (got >= count) return static_cast<ILint>(got);
    if (got == 0) NothingLeft();
    unsigned char* rest = static_cast<unsigned char*>(buffer) + got * size;
    const size_t restBytes = (count - got) * size_t{size};
    if (g_Watch.jpeg) {
        if (got > 0) return static_cast<ILint>(got);  // the last block of the file
        // Nothing left: DevIL would hand the JPEG decoder two bytes of an end marker, on which
        // skipping a segment that runs past the end of the file goes round for ever. A start
        // marker in every place instead is an error for the decoder wherever it stands, and DevIL
        // gives up cleanly.
        g_Watch.cutShort = true;
        for (size_t i = 0; i < restBytes; ++i) rest[i] = i % 2 == 0 ? 0xFF : 0xD8;
        return static_cast<ILint>(count);
    }
    // Any other reader is answered in full, the part the file could not fill being zeros, and the
    // load fails afterwards: DevIL's own answers to a short read go wrong (its binary PPM reader
    // frees the image it is reading into, which is freed again later), and a PNG reader fed its
    // previous chunk again at the end of the file read it for ever, while zeros are no valid chunk.
    // A read-ahead is settled later (above).
    if (readAhead) {
        g_Watch.aheadPending = true;
        g_Watch.aheadStart = start;
        g_Watch.aheadHeld = copied;
    } else {
        g_Watch.cutShort = true;
    }
    std::memset(rest, 0, restBytes);
    return static_cast<ILint>(count);
}

ILint ILAPIENTRY WatchSeek(ILHANDLE h, ILint offset, ILint origin) {
    OpenFile& file = *static_cast<OpenFile*>(h);
    const int64_t base = origin == SEEK_SET   ? 0
                         : origin == SEEK_CUR ? static_cast<int64_t>(file.pos)
                         : origin == SEEK_END ? static_cast<int64_t>(file.size)
                                              : -1;
    const int64_t target = base < 0 ? -1 : base + offset;
    g_Watch.freshBlock = nullptr;
    if (g_Watch.aheadPending) {
        // DevIL done with a read-ahead puts the position back where its reader stopped.
        const bool within = target >= 0 && static_cast<uint64_t>(target) >= g_Watch.aheadStart &&
                            static_cast<uint64_t>(target) <= g_Watch.aheadStart + g_Watch.aheadHeld;
        g_Watch.aheadPending = false;
        if (!within) g_Watch.cutShort = true;
    }
    if (target < 0) return -1;
    file.pos = static_cast<size_t>(target);
    file.atEnd = false;
    return 0;
}
ILint ILAPIENTRY WatchTell(ILHANDLE h) {
    if (g_Watch.freshBlock != nullptr) g_Watch.freshTold = true;
    return static_cast<ILint>(static_cast<OpenFile*>(h)->pos);
}

// DevIL keeps a stack of errors; emptied after each call so that old ones never pile up. True
// when one of them was a failed read (some readers note it and still report success).
bool ClearErrors() {
    bool readError = false;
    for (ILenum e = ilGetError(); e != IL_NO_ERROR; e = ilGetError())
        readError = readError || e == IL_FILE_READ_ERROR;
    return readError;
}

// One DevIL image name, bound while it lives.
class BoundImage {
  public:
    BoundImage() {
        ilGenImages(1, &m_Name);
        ilBindImage(m_Name);
    }
    ~BoundImage() { Delete(); }
    void Delete() {
        if (m_Name == 0) return;
        ilBindImage(0);
        ilDeleteImages(1, &m_Name);
        m_Name = 0;
        ClearErrors();
    }
    BoundImage(const BoundImage&) = delete;
    BoundImage& operator=(const BoundImage&) = delete;

  private:
    ILuint m_Name = 0;
};

// Reads the file into the bound image and converts it to 8-bit blue, green, red, alpha; false
// when DevIL fails or a block it asked for was refused. Trivial locals only: the allocator may
// jump back here.
bool GuardedLoad(ILenum type, const char* name) {
    if (setjmp(g_Refused) != 0) {
        delete g_Watch.open;
        g_Watch.open = nullptr;
        return false;
    }
    g_Jumped = false;
    g_OutOfMemory[0] = '\0';
    g_JumpArmed = true;
    g_Tracking = true;
    const bool loaded = ilLoad(type, name) == IL_TRUE;
    // A read-ahead never settled may have been used past what the file held.
    const bool cutShort = g_Watch.cutShort || g_Watch.aheadPending;
    const bool ok =
        loaded && ClearErrors() == false && !cutShort && ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE;
    g_JumpArmed = false;
    g_Tracking = false;
    g_Made.clear();
    return ok;
}

// After a jump: DevIL's read cache is let go as DevIL does at the end of a read (a jump out of a
// cached read leaves it in use: the next load would read the old file's bytes from it and free it
// again), the image is deleted with what DevIL had attached to it, then every other block made
// during the load, which nothing refers to any more.
void CleanUpAfterJump(BoundImage& image) {
    g_Tracking = false;
    // Each read ends with the cache let go, so one still named was made during this load; one that
    // is no longer among the blocks made was freed by DevIL just before it asked for the block
    // that ended the read (its new cache): only forgotten.
    if (Cache != nullptr && g_Made.count(Cache) == 0) {
        Cache = nullptr;
        UseCache = IL_FALSE;
    }
    iUnCache();
    image.Delete();
    for (void* block : g_Made) {
        g_Held -= std::min<uint64_t>(g_Held, ::malloc_usable_size(block));
        std::free(block);
    }
    g_Made.clear();
}

uint32_t LittleEndian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The decoded picture as 8-bit blue, green, red, alpha (grey copied to the three colours; alpha 255
// where it has none).
std::unique_ptr<V3D2_IMAGE> ToBgra(const Std_RasterImage& decoded) {
    auto image = std::make_unique<V3D2_IMAGE>(
        MTH_2D_INTEGER(static_cast<int>(decoded.width), static_cast<int>(decoded.height)), PXF_A8R8G8B8);
    unsigned char* pixels = image->GetData();
    const uint8_t* in = decoded.samples.data();
    const size_t count = size_t{decoded.width} * decoded.height;
    const int step = decoded.channels;
    for (size_t i = 0; i < count; ++i, in += step, pixels += 4) {
        const uint8_t red = in[0];
        const uint8_t green = step >= 3 ? in[1] : red;
        const uint8_t blue = step >= 3 ? in[2] : red;
        pixels[0] = blue;
        pixels[1] = green;
        pixels[2] = red;
        pixels[3] = step == 4 ? in[3] : 255;
    }
    return image;
}

// The extension in lower case.
std::string ExtensionOf(const std::string& FileName) {
    std::string extension = std::filesystem::path(FileName).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The refusal of an uncompressed bitmap by the system's own decoder, with its reason.
V3D_LOADING_FAILED BitmapRefusal(const std::string& FileName, const std::string& reason) {
    return V3D_LOADING_FAILED(FileName, "Erreur du décodeur BMP : " + reason);
}

// Whether the file's header is that of a bitmap the system's own decoder reads (below): an
// information header of 40 bytes or more, one plane, a depth the decoder reads, no compression.
// Anything else, and a size DevIL would not take either, is left to DevIL. header receives the
// file's first bytes.
bool OwnDecoderBitmap(const std::string& FileName, unsigned char (&header)[54]) {
    {
        const std::unique_ptr<FILE, int (*)(FILE*)> file(Std_OpenRegularFile(FileName), &std::fclose);
        if (!file || std::fread(header, 1, sizeof header, file.get()) != sizeof header) return false;
    }
    const int32_t width = static_cast<int32_t>(LittleEndian(header + 18, 4));
    const int32_t height = static_cast<int32_t>(LittleEndian(header + 22, 4));
    const uint32_t bits = LittleEndian(header + 28, 2);
    return header[0] == 'B' && header[1] == 'M' && LittleEndian(header + 14, 4) >= 40 &&
           LittleEndian(header + 26, 2) == 1 && LittleEndian(header + 30, 4) == 0 &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
           LittleEndian(header + 10, 4) >= sizeof header && width > 0 && height != 0 && height != INT32_MIN;
}

// Uncompressed bitmaps (32-bit ones are the type Save writes for ".bmp", read back frame by frame
// for a video) go to the system's own bitmap decoder: DevIL's reader takes them a byte at a time
// through its cache, several times the cost of reading the file, and reads a palette entry for each
// index even past the colours the file holds. Each pixel is opaque (the fourth byte of a 32-bit
// file is no alpha: DevIL and Qt both read it so). Null for any other file (run-length, bit fields,
// an OS/2 header), which DevIL reads; V3D_LOADING_FAILED naming the bitmap decoder and its reason
// for such a bitmap declaring more than 1 GiB of pixels, damaged or cut short.
std::unique_ptr<V3D2_IMAGE> ReadUncompressedBitmap(const std::string& FileName) {
    unsigned char header[54];
    if (ExtensionOf(FileName) != ".bmp" || !OwnDecoderBitmap(FileName, header)) return nullptr;
    const int32_t width = static_cast<int32_t>(LittleEndian(header + 18, 4));
    const int32_t height = static_cast<int32_t>(LittleEndian(header + 22, 4));
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    if (uint64_t{static_cast<uint32_t>(width)} * 4 * rows > kLargestBlock)
        throw BitmapRefusal(FileName, "l'image dépasse 1 Gio");
    try {
        std::vector<uint8_t> bytes;
        std::string error;
        Std_RasterImage decoded;
        if (!Std_ReadFileBytes(FileName, bytes, error, kLargestBlock + (size_t{1} << 20)) ||
            !Std_DecodeBmp(bytes.data(), bytes.size(), decoded, error))
            throw BitmapRefusal(FileName, error);
        // The header read twice: a file changed in between.
        if (decoded.channels != 3 || decoded.width != static_cast<uint32_t>(width) || decoded.height != rows)
            throw BitmapRefusal(FileName, "the bitmap changed while it was read");
        bytes = std::vector<uint8_t>();
        return ToBgra(decoded);
    } catch (const std::bad_alloc& e) {
        throw BitmapRefusal(FileName, e.what());
    }
}

// The types the loader reads, chosen by the file name's extension alone (never by the contents:
// DevIL's guess reaches readers that go round for ever or read address 0 on a damaged file). PNG,
// JPEG and binary PNM files go to the system's own decoders (DevIL's PNM reader took two-byte
// samples for one-byte ones, read past its block doing so, inverted bilevel pictures and left a
// largest value below 255 unscaled), which weigh what a file declares against what it
// holds before they allocate, refuse a stream cut short or damaged, and leave nothing behind when
// they refuse. DevIL reads the others; its readers of icons (ICO, ICNS), animations (MNG, JNG, GIF),
// TIFF, DDS, PSD and every other type are not used: they hang, crash, overrun their blocks, leave
// state behind or make up the pixels of data that ends early.
enum class FileType { Png, Jpeg, Bmp, Tga, Pcx, Pnm, Other };

FileType TypeOf(const std::string& extension) {
    struct Named {
        const char* extension;
        FileType type;
    };
    static const Named kTypes[] = {
        {".png", FileType::Png},  {".jpg", FileType::Jpeg}, {".jpeg", FileType::Jpeg},
        {".jpe", FileType::Jpeg}, {".bmp", FileType::Bmp},  {".tga", FileType::Tga},
        {".pcx", FileType::Pcx},  {".pnm", FileType::Pnm},  {".pbm", FileType::Pnm},
        {".pgm", FileType::Pnm},  {".ppm", FileType::Pnm},
    };
    for (const Named& n : kTypes)
        if (extension == n.extension) return n.type;
    return FileType::Other;
}

// The file's bytes at given places, read as asked (a header, a section length), and its size.
class FileBytes {
  public:
    explicit FileBytes(const std::string& name)
        : m_Fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        struct stat info {};
        if (m_Fd >= 0 && ::fstat(m_Fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0)
            m_Size = static_cast<uint64_t>(info.st_size);
    }
    ~FileBytes() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    uint64_t Size() const { return m_Size; }
    // The n bytes at offset; false when the file does not hold them all.
    bool At(uint64_t offset, unsigned char* out, size_t n) const {
        if (offset > m_Size || n > m_Size - offset) return false;
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(m_Fd, out + got, n - got, static_cast<off_t>(offset + got));
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

  private:
    int m_Fd;
    uint64_t m_Size = 0;
};

// Whether every colour index of a run-length bitmap's data (RLE8, or RLE4 by nibbles) names one of
// the palette's colours (all that the depth allows when the header counts none): DevIL's reader
// reads a palette entry for each index, however few the file holds.
bool RunIndicesWithin(const FileBytes& file, uint64_t offset, bool nibbles, uint64_t colours) {
    if (colours == 0 || colours >= (nibbles ? 16u : 256u)) return true;
    std::vector<unsigned char> data(static_cast<size_t>(file.Size() - offset));
    if (!file.At(offset, data.data(), data.size())) return false;
    const auto within = [&](unsigned char byte) {
        return nibbles ? (byte >> 4) < colours && (byte & 15) < colours : byte < colours;
    };
    for (size_t at = 0; at + 1 < data.size();) {
        const unsigned count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {  // a run of one index (RLE4: two, taken in turn)
            if (!within(static_cast<unsigned char>(value))) return false;
        } else if (value == 1) {  // end of the picture
            return true;
        } else if (value == 2) {  // a move: two bytes of offsets
            at += 2;
        } else if (value > 2) {  // indices as they stand, padded to two bytes
            const size_t bytes = nibbles ? (value + 1) / 2 : value;
            for (size_t i = 0; i < bytes && at + i < data.size(); ++i)
                if (!within(data[at + i])) return false;
            at += (bytes + 1) / 2 * 2;
        }
    }
    return true;
}

// Whether the indices of a colour-mapped TGA picture's pixels (of one or two bytes, stored as they
// are or in packets of a count byte and a run's one index or a row of indices) all lie below the
// map's length.
bool MapIndicesWithin(const FileBytes& file, uint64_t start, uint64_t pixels, size_t width, bool packets,
                      uint64_t length) {
    std::vector<unsigned char> data(static_cast<size_t>(file.Size() - start));
    if (!file.At(start, data.data(), data.size())) return false;
    const auto index = [&](size_t at) {
        return width == 2 ? uint64_t{data[at]} | uint64_t{data[at + 1]} << 8 : data[at];
    };
    size_t at = 0;
    for (uint64_t done = 0; done < pixels && at + width <= data.size();) {
        uint64_t count = 1;
        bool run = false;
        if (packets) {
            count = (data[at] & 0x7Fu) + 1;
            run = (data[at] & 0x80u) != 0;
            ++at;
        }
        for (uint64_t i = 0; i < (run ? 1 : count) && at + width <= data.size(); ++i, at += width)
            if (index(at) >= length) return false;
        done += count;
    }
    return true;
}

// What a file of a type DevIL reads declares, weighed against the bytes after its header: data
// stored as it is needs all its bytes, run-length data at least the share its best run allows (a
// bitmap's run of two bytes codes 255 pixels, a TGA packet of a count and one pixel 128 pixels, a
// PCX pair 63 bytes). False for a header the file does not hold or
// a picture it could not fill; a picture DevIL would not read is left to DevIL to refuse.
bool DeclaredFits(FileType type, const FileBytes& file) {
    using Wide = unsigned __int128;  // products of three or four 32-bit header fields
    const uint64_t size = file.Size();
    unsigned char h[4096];
    switch (type) {
        case FileType::Bmp: {
            if (!file.At(0, h, 30)) return false;
            const uint64_t offset = LittleEndian(h + 10, 4);
            const uint32_t info = LittleEndian(h + 14, 4);
            const bool core = info == 12;  // the OS/2 header: 16-bit sizes, no compression
            if (!core && !file.At(0, h, 50)) return false;
            const uint64_t width = core ? LittleEndian(h + 18, 2) : LittleEndian(h + 18, 4);
            const int32_t height = core ? static_cast<int16_t>(LittleEndian(h + 20, 2))
                                        : static_cast<int32_t>(LittleEndian(h + 22, 4));
            const uint64_t bits = core ? LittleEndian(h + 24, 2) : LittleEndian(h + 28, 2);
            const uint32_t compression = core ? 0 : LittleEndian(h + 30, 4);
            // A palette of at most 256 colours, within the file (DevIL reads as many as the header
            // counts).
            const uint64_t colours = core ? 0 : LittleEndian(h + 46, 4);
            if (offset > size || colours > 256 || 14 + uint64_t{info} + 4 * colours > size) return false;
            const uint64_t data = size - offset;
            const uint64_t rows = static_cast<uint64_t>(std::llabs(int64_t{height}));
            if (compression == 1 || compression == 2)
                return Wide{width} * rows <= Wide{128} * data &&
                       RunIndicesWithin(file, offset, compression == 2, colours);
            return Wide{(width * bits + 31) / 32 * 4} * rows <= data;
        }
        case FileType::Tga: {
            if (!file.At(0, h, 18)) return false;
            const uint64_t palette = h[1] == 0 ? 0 : uint64_t{LittleEndian(h + 5, 2)} * ((h[7] + 7u) / 8);
            const uint64_t header = 18 + uint64_t{h[0]} + palette;
            if (header > size) return false;
            const uint64_t data = size - header;
            const uint64_t pixels = uint64_t{LittleEndian(h + 12, 2)} * LittleEndian(h + 14, 2);
            const uint64_t pixelBytes = std::max<uint64_t>((h[16] + 7u) / 8, 1);
            const bool fits = h[2] >= 1 && h[2] <= 3 ? pixels * pixelBytes <= data
                                                     : pixels * (1 + pixelBytes) <= 128 * data;
            // Colour-mapped pictures: each index must name one of the map's colours (DevIL reads a map
            // entry for each index, however few the file holds), and a map of no colour names none
            // (DevIL leaves the empty blocks it makes for one behind).
            if (!fits || (h[2] != 1 && h[2] != 9)) return fits;
            if (h[1] == 0 || LittleEndian(h + 5, 2) == 0) return false;
            return MapIndicesWithin(file, header, pixels, h[16] > 8 ? 2 : 1, h[2] == 9,
                                    LittleEndian(h + 5, 2));
        }
        case FileType::Pcx: {
            if (!file.At(0, h, 128)) return false;
            const uint64_t width = uint64_t{LittleEndian(h + 8, 2)} - LittleEndian(h + 4, 2) + 1;
            const uint64_t height = uint64_t{LittleEndian(h + 10, 2)} - LittleEndian(h + 6, 2) + 1;
            if (LittleEndian(h + 8, 2) < LittleEndian(h + 4, 2) ||
                LittleEndian(h + 10, 2) < LittleEndian(h + 6, 2))
                return true;  // no picture: DevIL refuses it
            const uint64_t line = std::max<uint64_t>(LittleEndian(h + 66, 2), (width * h[3] + 7) / 8);
            const uint64_t bytes = line * std::max<uint64_t>(h[65], 1) * height;
            const uint64_t data = size - 128;
            return h[2] == 0 ? bytes <= data : bytes <= 63 * data / 2 + 63;
        }
        default: return true;
    }
}

ILenum DevilTypeOf(FileType type) {
    switch (type) {
        case FileType::Bmp: return IL_BMP;
        case FileType::Tga: return IL_TGA;
        case FileType::Pcx: return IL_PCX;
        default: return IL_TYPE_UNKNOWN;
    }
}

// Whether the system's own decoders read the type (PNG, JPEG, PNM) rather than DevIL.
bool ReadByOwnDecoder(FileType type) {
    return type == FileType::Png || type == FileType::Jpeg || type == FileType::Pnm;
}

// The refusal of a file the system's own decoder reads: the decoder and its reason, since DevIL
// never saw the file.
std::string OwnDecoderRefusal(FileType type, const std::string& reason) {
    const char* const decoder = type == FileType::Png ? "PNG" : type == FileType::Jpeg ? "JPEG" : "PNM";
    return std::string("Erreur du décodeur ") + decoder + " : " + reason;
}

// PNG, JPEG and PNM files through the system's own decoders, straight into the loader's format: the
// decoded picture is the image handed out, never copied into it.
std::unique_ptr<V3D2_IMAGE> ReadWithOwnDecoder(const std::string& FileName, FileType type) {
    std::vector<uint8_t> bytes;
    std::string error;
    Std_RasterImage decoded;
    const Std_RasterFile file = type == FileType::Png    ? Std_RasterFile::kPng
                                : type == FileType::Jpeg ? Std_RasterFile::kJpeg
                                                         : Std_RasterFile::kPnm;
    if (!Std_ReadFileBytes(FileName, bytes, error, kLargestBlock) ||
        !Std_DecodeToBgra(file, bytes.data(), bytes.size(), decoded, error))
        throw V3D_LOADING_FAILED(FileName, OwnDecoderRefusal(type, error));
    if (uint64_t{decoded.width} * decoded.height * 4 > kLargestBlock)
        throw V3D_LOADING_FAILED(FileName, OwnDecoderRefusal(type, "l'image dépasse 1 Gio"));
    bytes = std::vector<uint8_t>();
    return std::make_unique<V3D2_IMAGE>(
        MTH_2D_INTEGER(static_cast<int>(decoded.width), static_cast<int>(decoded.height)), PXF_A8R8G8B8,
        std::move(decoded.samples));
}

}  // namespace

template class Singleton<V3D_IMAGES_LOADER>;

V3D_IMAGES_LOADER::V3D_IMAGES_LOADER() {
    ilSetMemory(&BoundedAlloc, &PlainFree);
    ilInit();
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
    ilEnable(IL_ORIGIN_SET);
    ilEnable(IL_FILE_OVERWRITE);
    ilSetInteger(IL_FORMAT_MODE, IL_BGRA);
    ilEnable(IL_FORMAT_SET);
    ilSetRead(&WatchOpen, &WatchClose, &WatchEof, &WatchGetc, &WatchRead, &WatchSeek, &WatchTell);
    ClearErrors();
}

V3D_IMAGES_LOADER::~V3D_IMAGES_LOADER() {
    ilResetRead();
    ilShutDown();
}

namespace {

std::unique_ptr<V3D2_IMAGE> LoadFile(const std::string& FileName) {
    // Only regular files: opening a pipe or a device would block or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec)) throw V3D_LOADING_FAILED(FileName, kLoadFailed);
    const std::string extension = ExtensionOf(FileName);
    const FileType type = TypeOf(extension);
    if (type == FileType::Other)
        throw V3D_LOADING_FAILED(FileName, std::string(kLoadFailed) + " : les fichiers " +
                                               (extension.empty() ? "sans extension" : extension) +
                                               " ne sont pas lus");
    if (ReadByOwnDecoder(type)) return ReadWithOwnDecoder(FileName, type);
    if (std::unique_ptr<V3D2_IMAGE> bitmap = ReadUncompressedBitmap(FileName)) return bitmap;
    {
        const FileBytes file(FileName);
        if (!DeclaredFits(type, file)) throw V3D_LOADING_FAILED(FileName, kLoadFailed);
    }

    BoundImage image;
    ClearErrors();
    // A failed read noted by DevIL (some readers note it and still report success) or by the read
    // procedures is a failed load. Whatever DevIL holds (16-bit, float, palette, grey) becomes
    // 8-bit blue, green, red, alpha, and the size of its data must be exactly that of the picture
    // before a byte is copied.
    if (!GuardedLoad(DevilTypeOf(type), FileName.c_str())) {
        if (g_Jumped) CleanUpAfterJump(image);
        if (g_OutOfMemory[0] != '\0')
            throw V3D_LOADING_FAILED(FileName, std::string(kLoadFailed) + " : " + g_OutOfMemory);
        throw V3D_LOADING_FAILED(FileName, kLoadFailed);
    }
    const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
    const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
    const ILint bytes = ilGetInteger(IL_IMAGE_SIZE_OF_DATA);
    const ILubyte* data = ilGetData();
    if (width <= 0 || height <= 0 || data == nullptr ||
        int64_t{width} * int64_t{height} * 4 != int64_t{bytes})
        throw V3D_LOADING_FAILED(FileName, kLoadFailed);
    return std::make_unique<V3D2_IMAGE>(MTH_2D_INTEGER(width, height), PXF_A8R8G8B8, data);
}

}  // namespace

std::unique_ptr<V3D2_IMAGE> V3D_IMAGES_LOADER::Load(const std::string& FileName) {
    // The heap running short anywhere in a load is a failed load like any other, saying so.
    try {
        return LoadFile(FileName);
    } catch (const std::bad_alloc& e) {
        const FileType type = TypeOf(ExtensionOf(FileName));
        unsigned char header[54];
        if (type == FileType::Bmp && OwnDecoderBitmap(FileName, header))
            throw BitmapRefusal(FileName, e.what());
        throw V3D_LOADING_FAILED(FileName, ReadByOwnDecoder(type)
                                               ? OwnDecoderRefusal(type, e.what())
                                               : std::string(kLoadFailed) + " : " + e.what());
    }
}

void V3D_IMAGES_LOADER::Save(const V3D2_IMAGE& Image, const std::string& FileName) {
    // DevIL copies the pixels it is given: an image already in blue, green, red, alpha goes to it
    // as it is, any other is converted first (V3D_UNSUPPORTED here, before DevIL is called).
    std::unique_ptr<V3D2_IMAGE> converted;
    if (Image.GetFormat() != PXF_A8R8G8B8) {
        converted = std::make_unique<V3D2_IMAGE>(Image.GetSize(), PXF_A8R8G8B8);
        converted->CopyImage(Image);
    }
    const V3D2_IMAGE& bgra = converted ? *converted : Image;

    BoundImage image;
    const int width = bgra.GetSize().GetX();
    const int height = bgra.GetSize().GetY();
    // DevIL would get no block for more than the loader allows, whatever the image.
    if (width <= 0 || height <= 0 ||
        uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4 > kLargestBlock ||
        !ilTexImage(static_cast<ILuint>(width), static_cast<ILuint>(height), 1, 4, IL_BGRA, IL_UNSIGNED_BYTE,
                    const_cast<unsigned char*>(bgra.GetData())))  // only read: DevIL copies them
        throw V3D_LOADING_FAILED(FileName, kTexImageFailed);
    // The pixels handed over start with the top row.
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);

    // DevIL writes by name and picks the type by the extension: it writes the temporary file,
    // which replaces the target only once written (a failure leaves the target and no temporary
    // file). Not synced: the viewer writes one such file per frame of an animation.
    Std_SafeFile file(FileName, true);
    if (file.TemporaryPath().empty() || !ilSaveImage(file.TemporaryPath().c_str()) || !file.Commit(false))
        throw V3D_LOADING_FAILED(FileName, kSaveFailed);
}
