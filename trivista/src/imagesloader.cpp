#include <IL/il.h>
#include <Standard/std_raster.h>
#include <Trivista/exception.h>
#include <Trivista/imagesloader.h>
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
// under 2.25 GiB (such a picture, its copy in another channel order and some change), since a file
// may hold many pictures. A refused block (or one not to be had) ends the read at once: the
// allocator jumps back to the guarded call, which reports a failed load. Only DevIL's C frames lie
// between the two, none of which has anything to destroy.
//
// Within those bounds a picture must also be one the file could hold. The packers of the types
// DevIL is left with code a few thousand pixels in a byte at most (LZW, the best of them, stays
// under 3000 for 8-bit pixels; run lengths and block codes far less), so a picture declaring more
// than kPixelsPerByte pixels for each byte of the file, or blocks held beyond kHeldPerByte bytes
// for each byte (pictures of four bytes a pixel and their copies), is refused as soon as DevIL asks
// for its block, before anything is filled. (Only a bilevel fax page of little ink packs more.)
constexpr uint64_t kLargestBlock = uint64_t{1} << 30;
constexpr uint64_t kLargestTotal = (uint64_t{9} << 30) / 4;
constexpr uint64_t kPixelsPerByte = 8192;
constexpr uint64_t kHeldPerByte = 16 * kPixelsPerByte;
constexpr uint64_t kSmallPicture = uint64_t{1} << 16;  // pixels any file may declare
constexpr uint64_t kHeldAnyway = uint64_t{64} << 20;   // bytes any load may hold
std::jmp_buf g_Refused;
bool g_JumpArmed = false;
uint64_t g_Held = 0;  // bytes of the blocks DevIL holds
// The blocks made during the guarded load still held: a jump leaves DevIL's own bookkeeping of
// some of them behind, and they are freed once the image is deleted.
bool g_Tracking = false;
std::unordered_set<void*> g_Made;
bool g_Jumped = false;
uint64_t g_FileSize = 0;  // of the file being loaded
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
    if (g_Held + size > std::min(kLargestTotal, kHeldPerByte * g_FileSize + kHeldAnyway)) return true;
    if (Declared({IL_IMAGE_WIDTH, IL_IMAGE_HEIGHT, IL_IMAGE_DEPTH, IL_IMAGE_BYTES_PER_PIXEL, IL_IMAGE_BPC}) >
        kLargestBlock)
        return true;
    return Declared({IL_IMAGE_WIDTH, IL_IMAGE_HEIGHT, IL_IMAGE_DEPTH}) > kPixelsPerByte * g_FileSize + kSmallPicture;
}

// A file being read through the read procedures below, held whole.
struct OpenFile {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    size_t pos = 0;     // may lie past the end after a seek, as a file's may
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
    void* block = refused ? nullptr : std::malloc(size == 0 ? 1 : size);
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

// Some readers ask for more at the end of the file for ever (DevIL's PNM reader reading its header
// a character at a time). A reader still asking after this many answers of "nothing left" is going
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
    FILE* f = std::fopen(name, "rb");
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
    g_Watch.jpeg = file->size >= 3 && file->bytes[0] == 0xFF && file->bytes[1] == 0xD8 && file->bytes[2] == 0xFF;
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
    const bool readAhead = buffer == g_Watch.freshBlock && g_Watch.freshTold &&
                           uint64_t{size} * count == g_Watch.freshSize;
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

// A new empty file beside the target whose name keeps the target's extension (DevIL picks the
// type by it), with the permissions the target has or a new file would get. "" on failure.
std::string MakeTemporary(const std::string& target) {
    namespace fs = std::filesystem;
    const fs::path p(target);
    fs::path folder = p.parent_path();
    if (folder.empty()) folder = ".";
    const std::string extension = p.extension().string();
    const std::string pattern = (folder / ("." + p.stem().string() + ".XXXXXX" + extension)).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd < 0) return "";
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        ::fchmod(fd, existing.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    ::close(fd);
    return name.data();
}

// Reads the file into the bound image and converts it to 8-bit blue, green, red, alpha; false
// when DevIL fails or a block it asked for was refused. Trivial locals only: the allocator may
// jump back here.
bool GuardedLoad(const char* name) {
    if (setjmp(g_Refused) != 0) {
        delete g_Watch.open;
        g_Watch.open = nullptr;
        return false;
    }
    g_Jumped = false;
    g_OutOfMemory[0] = '\0';
    g_JumpArmed = true;
    g_Tracking = true;
    const bool loaded = ilLoadImage(name) == IL_TRUE;
    // A read-ahead never settled may have been used past what the file held.
    const bool cutShort = g_Watch.cutShort || g_Watch.aheadPending;
    const bool ok = loaded && ClearErrors() == false && !cutShort && ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE;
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

// Uncompressed 32-bit bitmaps (the type Save writes for ".bmp", read back frame by frame for a
// video) go to the system's own bitmap decoder: DevIL's reader takes them a byte at a time through
// its cache, several times the cost of reading the file. Each pixel is opaque (the fourth byte of
// such a file is no alpha: DevIL and Qt both read it so). Null for any other file, which DevIL
// reads; V3D_LOADING_FAILED for such a bitmap declaring more than 1 GiB of pixels or cut short.
std::unique_ptr<V3D2_IMAGE> ReadPlainBitmap32(const std::string& FileName) {
    if (ExtensionOf(FileName) != ".bmp") return nullptr;
    unsigned char header[54];
    {
        const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(FileName.c_str(), "rb"), &std::fclose);
        if (!file || std::fread(header, 1, sizeof header, file.get()) != sizeof header) return nullptr;
    }
    const int32_t width = static_cast<int32_t>(LittleEndian(header + 18, 4));
    const int32_t height = static_cast<int32_t>(LittleEndian(header + 22, 4));
    // A plain information header (40 bytes), one plane, 32 bits, no compression: anything else,
    // and a size DevIL would not take either, is left to DevIL.
    if (header[0] != 'B' || header[1] != 'M' || LittleEndian(header + 14, 4) != 40 ||
        LittleEndian(header + 26, 2) != 1 || LittleEndian(header + 28, 2) != 32 || LittleEndian(header + 30, 4) != 0 ||
        LittleEndian(header + 10, 4) < sizeof header || width <= 0 || height == 0 || height == INT32_MIN)
        return nullptr;
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    if (uint64_t{static_cast<uint32_t>(width)} * 4 * rows > kLargestBlock) throw V3D_LOADING_FAILED(FileName, kLoadFailed);
    std::vector<uint8_t> bytes;
    std::string error;
    Std_RasterImage decoded;
    if (!Std_ReadFileBytes(FileName, bytes, error, kLargestBlock + (size_t{1} << 20)) ||
        !Std_DecodeBmp(bytes.data(), bytes.size(), decoded, error) || decoded.channels != 3 ||
        decoded.width != static_cast<uint32_t>(width) || decoded.height != rows)
        throw V3D_LOADING_FAILED(FileName, kLoadFailed);
    bytes = std::vector<uint8_t>();
    return ToBgra(decoded);
}

// PNG and JPEG files (by their extension, or by their contents when DevIL knows no type by the
// extension) go to the system's own decoders, which weigh what a file declares against what it
// holds before they allocate, refuse a stream cut short or damaged (libjpeg's warnings included),
// and leave nothing behind when they refuse: DevIL's readers of these two types lose libpng's and
// libjpeg's state when a refused block ends the read, and its PNG reader loses a block of its own
// on some damaged files. Null for any other file.
std::unique_ptr<V3D2_IMAGE> ReadPngOrJpeg(const std::string& FileName) {
    ILenum type = ilTypeFromExt(FileName.c_str());
    if (type == IL_TYPE_UNKNOWN) {
        type = ilDetermineType(FileName.c_str());  // the guess ilLoadImage would make
        ClearErrors();
    }
    if (type != IL_PNG && type != IL_JPG) return nullptr;
    std::vector<uint8_t> bytes;
    std::string error;
    Std_RasterImage decoded;
    if (!Std_ReadFileBytes(FileName, bytes, error, kLargestBlock) ||
        !(type == IL_PNG ? Std_DecodePng(bytes.data(), bytes.size(), decoded, error)
                         : Std_DecodeJpeg(bytes.data(), bytes.size(), decoded, error)) ||
        uint64_t{decoded.width} * decoded.height * 4 > kLargestBlock)
        throw V3D_LOADING_FAILED(FileName, kLoadFailed);
    bytes = std::vector<uint8_t>();
    return ToBgra(decoded);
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
    if (std::unique_ptr<V3D2_IMAGE> bitmap = ReadPlainBitmap32(FileName)) return bitmap;
    if (std::unique_ptr<V3D2_IMAGE> picture = ReadPngOrJpeg(FileName)) return picture;
    const uintmax_t size = std::filesystem::file_size(FileName, ec);
    g_FileSize = ec ? 0 : size;

    BoundImage image;
    ClearErrors();
    // A failed read noted by DevIL (some readers note it and still report success) or by the read
    // procedures is a failed load. Whatever DevIL holds (16-bit, float, palette, grey) becomes
    // 8-bit blue, green, red, alpha, and the size of its data must be exactly that of the picture
    // before a byte is copied.
    if (!GuardedLoad(FileName.c_str())) {
        if (g_Jumped) CleanUpAfterJump(image);
        if (g_OutOfMemory[0] != '\0') throw V3D_LOADING_FAILED(FileName, std::string(kLoadFailed) + " : " + g_OutOfMemory);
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
        throw V3D_LOADING_FAILED(FileName, std::string(kLoadFailed) + " : " + e.what());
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

    const std::string temporary = MakeTemporary(FileName);
    if (temporary.empty()) throw V3D_LOADING_FAILED(FileName, kSaveFailed);
    std::error_code ec;
    if (!ilSaveImage(temporary.c_str())) {
        std::filesystem::remove(temporary, ec);
        throw V3D_LOADING_FAILED(FileName, kSaveFailed);
    }
    std::filesystem::rename(temporary, FileName, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        throw V3D_LOADING_FAILED(FileName, kSaveFailed);
    }
}
