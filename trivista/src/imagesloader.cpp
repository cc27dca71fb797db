#include <IL/il.h>
#include <Trivista/exception.h>
#include <Trivista/imagesloader.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <vector>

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

// Width x height x depth x bytes per pixel x bytes per channel of the bound image, in 64 bits.
// DevIL sets these before it asks for the image's block.
uint64_t DeclaredBytes() {
    uint64_t bytes = 1;
    for (const ILenum what :
         {IL_IMAGE_WIDTH, IL_IMAGE_HEIGHT, IL_IMAGE_DEPTH, IL_IMAGE_BYTES_PER_PIXEL, IL_IMAGE_BPC}) {
        // DevIL keeps these unsigned: read back as such (a width of 2^31 or more is no negative).
        bytes *= std::max<uint64_t>(static_cast<uint32_t>(ilGetInteger(what)), 1);
        if (bytes > kLargestBlock) break;  // each factor is below 2^32: no wrap before this
    }
    return bytes;
}

void* ILAPIENTRY BoundedAlloc(const ILsizei size) {
    const bool refused = size > kLargestBlock ||
                         (g_JumpArmed && (g_Held + size > kLargestTotal || DeclaredBytes() > kLargestBlock));
    void* block = refused ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr && g_JumpArmed) {
        g_JumpArmed = false;
        g_Jumped = true;
        std::longjmp(g_Refused, 1);
    }
    if (block != nullptr) {
        g_Held += ::malloc_usable_size(block);
        if (g_Tracking) g_Made.insert(block);
    }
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
struct ReadWatch {
    FILE* open = nullptr;  // the file being read, closed by a load cut short by a jump
    bool jpeg = false;
    bool cutShort = false;
    int readsAtEnd = 0;  // reads and characters asked for once the file had nothing left
};
ReadWatch g_Watch;

// Some readers ask for more at the end of the file for ever (DevIL's PNM reader reading its header
// a character at a time). A reader still asking after this many answers of "nothing left" is going
// round: the read jumps back to the guarded call like a refused block.
constexpr int kReadsAtEndAllowed = 4096;

void NothingLeft() {
    if (++g_Watch.readsAtEnd > kReadsAtEndAllowed && g_JumpArmed) {
        g_JumpArmed = false;
        g_Jumped = true;
        std::longjmp(g_Refused, 1);
    }
}

ILHANDLE ILAPIENTRY WatchOpen(ILconst_string name) {
    FILE* f = std::fopen(name, "rb");
    g_Watch = ReadWatch();
    g_Watch.open = f;
    if (f != nullptr) {
        unsigned char magic[3] = {0, 0, 0};
        g_Watch.jpeg =
            std::fread(magic, 1, 3, f) == 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
        std::rewind(f);
    }
    return f;
}
void ILAPIENTRY WatchClose(ILHANDLE h) {
    if (h == g_Watch.open) g_Watch.open = nullptr;
    std::fclose(static_cast<FILE*>(h));
}
ILboolean ILAPIENTRY WatchEof(ILHANDLE h) {
    return std::feof(static_cast<FILE*>(h)) ? IL_TRUE : IL_FALSE;
}
ILint ILAPIENTRY WatchGetc(ILHANDLE h) {
    const int c = std::fgetc(static_cast<FILE*>(h));
    if (c == EOF) NothingLeft();
    return c;
}
ILint ILAPIENTRY WatchRead(void* buffer, ILuint size, ILuint count, ILHANDLE h) {
    const size_t got = std::fread(buffer, size, count, static_cast<FILE*>(h));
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
    g_Watch.cutShort = true;
    std::memset(rest, 0, restBytes);
    return static_cast<ILint>(count);
}

ILint ILAPIENTRY WatchSeek(ILHANDLE h, ILint offset, ILint origin) {
    return std::fseek(static_cast<FILE*>(h), offset, origin);
}
ILint ILAPIENTRY WatchTell(ILHANDLE h) {
    return static_cast<ILint>(std::ftell(static_cast<FILE*>(h)));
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
        if (g_Watch.open != nullptr) {
            std::fclose(g_Watch.open);
            g_Watch.open = nullptr;
        }
        return false;
    }
    g_Jumped = false;
    g_JumpArmed = true;
    g_Tracking = true;
    const bool ok = ilLoadImage(name) == IL_TRUE && ClearErrors() == false && !g_Watch.cutShort &&
                    ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE;
    g_JumpArmed = false;
    g_Tracking = false;
    g_Made.clear();
    return ok;
}

// After a jump: the image is deleted with what DevIL had attached to it, then every other block
// made during the load, which nothing refers to any more.
void CleanUpAfterJump(BoundImage& image) {
    g_Tracking = false;
    image.Delete();
    for (void* block : g_Made) {
        g_Held -= std::min<uint64_t>(g_Held, ::malloc_usable_size(block));
        std::free(block);
    }
    g_Made.clear();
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

std::unique_ptr<V3D2_IMAGE> V3D_IMAGES_LOADER::Load(const std::string& FileName) {
    // Only regular files: opening a pipe or a device would block or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec)) throw V3D_LOADING_FAILED(FileName, kLoadFailed);

    BoundImage image;
    ClearErrors();
    // A failed read noted by DevIL (some readers note it and still report success) or by the read
    // procedures is a failed load. Whatever DevIL holds (16-bit, float, palette, grey) becomes
    // 8-bit blue, green, red, alpha, and the size of its data must be exactly that of the picture
    // before a byte is copied.
    if (!GuardedLoad(FileName.c_str())) {
        if (g_Jumped) CleanUpAfterJump(image);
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

void V3D_IMAGES_LOADER::Save(const V3D2_IMAGE& Image, const std::string& FileName) {
    V3D2_IMAGE bgra(Image.GetSize(), PXF_A8R8G8B8);
    bgra.CopyImage(Image);  // V3D_UNSUPPORTED here, before DevIL is called

    BoundImage image;
    const int width = bgra.GetSize().GetX();
    const int height = bgra.GetSize().GetY();
    // DevIL would get no block for more than the loader allows, whatever the image.
    if (width <= 0 || height <= 0 ||
        uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4 > kLargestBlock ||
        !ilTexImage(static_cast<ILuint>(width), static_cast<ILuint>(height), 1, 4, IL_BGRA, IL_UNSIGNED_BYTE,
                    bgra.GetData()))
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
