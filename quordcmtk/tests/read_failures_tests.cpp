// A file that cannot be read just now (one read failing on a share or a stick, no descriptor free)
// is said to be so and read again at the next question; a file refused for its own bytes is refused
// again without being read again. Every read the wrapper and DCMTK make of a file passes through
// the C library calls defined here: they can fail one call on the watched files and count the bytes
// read from them, and pass everything else on untouched.
#include <QuorDcmtk/quordcmtk.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deflated_files.h"
#include "fixtures.h"
#include "quordcmtk_test_util.h"

namespace read_failures {

// The watched files, the call to fail on them and what was read from them.
struct Watch {
    std::mutex mutex;
    std::vector<std::string> paths;
    std::set<int> descriptors;  // open on a watched file
    std::string failing;        // "open", "read", "pread", "fopen" (fopen and fopen64) or "fread"
    int opensFirst = 0;         // "fread": the failing one reads the stream opened after these
    int failAt = 0;             // the failing call's rank among its kind (1: the first), 0: none
    int error = 0;              // the errno it fails with
    int opens = 0;
    int seen = 0;
    bool fired = false;
    unsigned long long bytes = 0;  // read from the files
};

Watch& Watched() {
    static Watch watch;
    return watch;
}

// A watched path names a file, or (ending with '/') every file below a folder.
bool IsWatched(Watch& w, const char* path) {
    if (path == nullptr) return false;
    for (const std::string& p : w.paths)
        if (p == path || (!p.empty() && p.back() == '/' && std::strncmp(path, p.c_str(), p.size()) == 0))
            return true;
    return false;
}

// Whether this call (of kind call) on a watched file is the one to fail; counts it.
bool FailsNow(Watch& w, const char* call) {
    if (w.fired || w.failing != call || (w.failing == "fread" && w.opens <= w.opensFirst) ||
        ++w.seen != w.failAt)
        return false;
    w.fired = true;
    errno = w.error;
    return true;
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

FILE* OpenStream(const char* path, const char* mode, const char* name) {
    using Open = FILE* (*)(const char*, const char*);
    static const Open plain = Next<Open>("fopen");
    static const Open large = Next<Open>("fopen64");
    Watch& w = Watched();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (IsWatched(w, path)) {
            ++w.opens;
            if (FailsNow(w, "fopen")) return nullptr;
        }
    }
    FILE* file = (std::strcmp(name, "fopen") == 0 ? plain : large)(path, mode);
    std::lock_guard<std::mutex> lock(w.mutex);
    if (file != nullptr && IsWatched(w, path)) w.descriptors.insert(::fileno(file));
    return file;
}

// Counts n bytes read from descriptor (when watched); whether the call is to fail instead.
bool Reading(int descriptor, const char* call) {
    Watch& w = Watched();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.descriptors.count(descriptor) != 0 && FailsNow(w, call);
}

void Read(int descriptor, long long n) {
    Watch& w = Watched();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (n > 0 && w.descriptors.count(descriptor) != 0) w.bytes += static_cast<unsigned long long>(n);
}

void Forget(int descriptor) {
    Watch& w = Watched();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.descriptors.erase(descriptor);
}

// Watches paths from now on: the failAt-th call of kind failing on them (after opensFirst streams
// were opened on them) fails with error.
void Arm(const std::vector<std::string>& paths, const std::string& failing = std::string(), int failAt = 0,
         int error = 0, int opensFirst = 0) {
    Watch& w = Watched();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.paths = paths;
    w.failing = failing;
    w.failAt = failAt;
    w.error = error;
    w.opensFirst = opensFirst;
    w.opens = w.seen = 0;
    w.fired = false;
    w.bytes = 0;
}

struct Report {
    bool fired = false;
    unsigned long long bytes = 0;
};

// Stops watching: whether the call failed, and the bytes read since Arm.
Report Disarm() {
    Watch& w = Watched();
    std::lock_guard<std::mutex> lock(w.mutex);
    const Report report{w.fired, w.bytes};
    w.paths.clear();
    w.failing.clear();
    w.descriptors.clear();
    return report;
}

}  // namespace read_failures

extern "C" {

int open(const char* path, int flags, ...) {
    using Open = int (*)(const char*, int, ...);
    static const Open library = read_failures::Next<Open>("open");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    read_failures::Watch& w = read_failures::Watched();
    bool watched = false;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        watched = read_failures::IsWatched(w, path);
        if (watched && read_failures::FailsNow(w, "open")) return -1;
    }
    const int descriptor = library(path, flags, mode);
    if (watched && descriptor >= 0) {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.descriptors.insert(descriptor);
    }
    return descriptor;
}

FILE* fopen(const char* path, const char* mode) {
    return read_failures::OpenStream(path, mode, "fopen");
}

FILE* fopen64(const char* path, const char* mode) {
    return read_failures::OpenStream(path, mode, "fopen64");
}

ssize_t read(int descriptor, void* buffer, size_t size) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read library = read_failures::Next<Read>("read");
    if (read_failures::Reading(descriptor, "read")) return -1;
    const ssize_t n = library(descriptor, buffer, size);
    read_failures::Read(descriptor, n);
    return n;
}

ssize_t pread(int descriptor, void* buffer, size_t size, off_t offset) {
    using Read = ssize_t (*)(int, void*, size_t, off_t);
    static const Read library = read_failures::Next<Read>("pread");
    if (read_failures::Reading(descriptor, "pread")) return -1;
    const ssize_t n = library(descriptor, buffer, size, offset);
    read_failures::Read(descriptor, n);
    return n;
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
    using Read = size_t (*)(void*, size_t, size_t, FILE*);
    static const Read library = read_failures::Next<Read>("fread");
    const int descriptor = stream != nullptr ? ::fileno(stream) : -1;
    if (read_failures::Reading(descriptor, "fread")) return 0;
    const size_t n = library(buffer, size, count, stream);
    read_failures::Read(descriptor, static_cast<long long>(n * size));
    return n;
}

int fclose(FILE* stream) {
    using Close = int (*)(FILE*);
    static const Close library = read_failures::Next<Close>("fclose");
    if (stream != nullptr) read_failures::Forget(::fileno(stream));
    return library(stream);
}

int close(int descriptor) {
    using Close = int (*)(int);
    static const Close library = read_failures::Next<Close>("close");
    read_failures::Forget(descriptor);
    return library(descriptor);
}

}  // extern "C"

namespace read_failures {
namespace {

using namespace kestrano::testing;

void PutLe32At(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// One call failing while a valid file is read: the question fails saying why, the refusal is not
// kept, and the next question reads the file. The files had not changed in the two seconds before
// (a refusal of such a file is kept), and each call is the one the file's reading makes there: the
// wrapper's own open and read of the first block, its walk's read past it (a header longer than the
// block) or its inflation of a deflated data set, and DCMTK's open and reads in its parse.
TEST(QuorDcmtkReadFailureTests, AFailedReadIsSaidAndTheFileReadAgain) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    DicomFixture longHeader = CtFixture();
    longHeader.values.push_back({"0020,4000", std::string(24 * 1024, 'C')});
    WriteDicom(dir.File("long.dcm"), longHeader);
    // Larger than the first block once deflated: DCMTK inflates it from the file, not from the block.
    DicomFixture noisy = CtFixture();
    std::string noise(48 * 1024, ' ');
    for (size_t i = 0, x = 12345; i < noise.size(); ++i, x = x * 1103515245 + 12345)
        noise[i] = 'A' + (x >> 16) % 26;
    noisy.values.push_back({"0020,4000", noise});
    const DeflatedParts deflated = DeflatedFixture(noisy);
    WriteDeflated(dir.File("deflated.dcm"), deflated.head, {{deflated.dataSet, 1}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    const std::string cannotRead = "it cannot be read: Input/output error";
    const std::string cannotOpen = "it cannot be opened: Too many open files";
    struct Case {
        const char* what;
        const char* file;
        bool header;  // asked for the header only
        const char* call;
        int at;
        int opensFirst;
        int error;
        const std::string& reason;
    };
    const Case cases[] = {
        {"the wrapper's open", "ct.dcm", false, "open", 1, 0, EMFILE, cannotOpen},
        {"the wrapper's read of the first block", "ct.dcm", false, "read", 1, 0, EIO, cannotRead},
        {"the walk's read past the first block", "long.dcm", false, "pread", 1, 0, EIO, cannotRead},
        {"DCMTK's open", "long.dcm", false, "fopen", 1, 0, EMFILE, cannotOpen},
        {"DCMTK's first read", "long.dcm", false, "fread", 1, 0, EIO, cannotRead},
        {"DCMTK's third read", "long.dcm", false, "fread", 3, 0, EIO, cannotRead},
        {"DCMTK's read of a header past the first block", "long.dcm", true, "fread", 2, 0, EIO, cannotRead},
        {"DCMTK's open of a header past the first block", "long.dcm", true, "fopen", 1, 0, EMFILE,
         cannotOpen},
        {"the walk's inflation", "deflated.dcm", false, "fread", 1, 0, EIO, cannotRead},
        {"DCMTK's inflation", "deflated.dcm", false, "fread", 2, 1, EIO, cannotRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File(c.file);
        quordcmtk::ReleaseCachedFile();
        Arm({path}, c.call, c.at, c.error, c.opensFirst);
        EXPECT_FALSE(c.header ? quordcmtk::IsDicomHeader(path) : quordcmtk::IsDicomFile(path));
        EXPECT_TRUE(Disarm().fired);
        EXPECT_EQ(quordcmtk::DicomRefusal(path), c.reason);
        EXPECT_TRUE(c.header ? quordcmtk::IsDicomHeader(path) : quordcmtk::IsDicomFile(path));
        EXPECT_EQ(quordcmtk::DicomRefusal(path), "");
    }
}

// Files refused for their own bytes, followed by a gibibyte of nothing (a hole: no disk used) or
// 16 MiB: asked about in turn, as a folder scan does, none is read further than what refused it.
// Refused by the walk (sequences nested 200 deep, with and without a meta header) and by DCMTK's
// parse (pixel data declared two bytes longer than the file holds).
TEST(QuorDcmtkReadFailureTests, ARefusedFileIsNotReadAgain) {
    TempDir dir;
    constexpr uint64_t kHole = uint64_t{1} << 30;
    const auto withHole = [](const std::string& path, const std::string& bytes, uint64_t hole) {
        WriteBytes(path, bytes);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() + hole)), 0);
    };
    std::string nested;
    for (int i = 0; i < 200; ++i)
        nested += ExplicitElement(0x0029, 0x1010, "SQ", 0xFFFFFFFF) + std::string("\xFE\xFF\x00\xE0", 4) +
                  std::string(4, '\xFF');
    WriteDicom(dir.File("plain.dcm"), CtFixture());
    const std::string plain = ReadBytes(dir.File("plain.dcm"));
    const size_t pixels = plain.rfind(std::string("\xE0\x7F\x10\x00", 4));
    ASSERT_NE(pixels, std::string::npos);
    withHole(dir.File("deep.dcm"), plain.substr(0, pixels) + nested, kHole);
    std::string cut = plain.substr(0, pixels + 12);
    PutLe32At(cut, pixels + 8, static_cast<uint32_t>(kHole + 2));
    withHole(dir.File("cut.dcm"), cut, kHole);
    // Implicit VR: tag, 32-bit length, value.
    const auto implicit = [](uint16_t group, uint16_t element, const std::string& value, uint32_t length) {
        std::string bytes(8, '\0');
        bytes[0] = static_cast<char>(group), bytes[1] = static_cast<char>(group >> 8);
        bytes[2] = static_cast<char>(element), bytes[3] = static_cast<char>(element >> 8);
        PutLe32At(bytes, 4, length);
        return bytes + value;
    };
    std::string bare = implicit(0x0008, 0x0016, std::string("1.2.840.10008.5.1.4.1.1.7\0", 26), 26) +
                       implicit(0x0008, 0x0060, "OT", 2) + implicit(0x0029, 0x0010, "DEEP", 4);
    for (int i = 0; i < 200; ++i)
        bare += implicit(0x0029, 0x1010, "", 0xFFFFFFFF) + implicit(0xFFFE, 0xE000, "", 0xFFFFFFFF);
    // Its tail holds bytes, not a hole: the walk guesses a bare data set's encoding, and in the
    // ones that see no sequences there it walks zeros as empty elements to the end.
    std::string tail(256, '\0');
    for (int i = 0; i < 256; ++i) tail[static_cast<size_t>(i)] = static_cast<char>(i);
    for (int i = 0; i < 16; ++i) tail += tail;
    withHole(dir.File("bare-deep.dcm"), bare + tail, 0);

    const std::vector<std::string> paths = {dir.File("deep.dcm"), dir.File("cut.dcm"),
                                            dir.File("bare-deep.dcm")};
    Arm(paths);
    for (int round = 0; round < 2; ++round)
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            EXPECT_FALSE(quordcmtk::IsDicomFile(path));
            EXPECT_NE(quordcmtk::DicomRefusal(path), "");
            static_cast<void>(quordcmtk::IsDicomHeader(path));
        }
    EXPECT_NE(quordcmtk::DicomRefusal(dir.File("cut.dcm")).find("(7FE0,0010)"), std::string::npos);
    EXPECT_NE(quordcmtk::DicomRefusal(dir.File("deep.dcm")).find("nest"), std::string::npos);
    EXPECT_NE(quordcmtk::DicomRefusal(dir.File("bare-deep.dcm")).find("nest"), std::string::npos);
    // Each question reads a few blocks of a file at most.
    EXPECT_LT(Disarm().bytes, 4ull << 20);
}

// A written file whose meta header names its encoding DCMTK reads as written: the conversions, the
// saves and the element write of a file with one read nothing of the file they write (a second
// parse of a million elements costs seconds). A bare data set's save parses the file it wrote back
// (DCMTK writes a data set it could only read as implicit VR big endian into a file no reader
// takes), and so does nothing else.
TEST(QuorDcmtkReadFailureTests, AWrittenFileIsReadBackOnlyWhenItNamesNoEncoding) {
    TempDir dir;
    const std::string ct = dir.File("ct.dcm"), bare = dir.File("bare.dcm");
    WriteDicom(ct, CtFixture());
    DicomFixture f = CtFixture();
    f.withMetaHeader = false;
    f.syntax = Syntax::kImplicitLittle;
    WriteDicom(bare, f);
    const std::filesystem::path folder = dir.path() / "written";
    std::filesystem::create_directories(folder);
    const std::string out = (folder / "out.dcm").string();
    struct Case {
        const char* what;
        std::function<bool()> write;
        bool readBack;
    };
    const Case cases[] = {
        {"explicit conversion", [&] { return convertFile(ct.c_str(), out.c_str(), 1) == 1; }, false},
        {"implicit conversion", [&] { return convertFile(ct.c_str(), out.c_str(), 0) == 1; }, false},
        {"save", [&] { return saveFile(ct.c_str(), out.c_str(), 0); }, false},
        {"uncompressed save", [&] { return saveFile(ct.c_str(), out.c_str(), 1); }, false},
        {"element write",
         [&] {
             return quordcmtk::WriteElementsTo(ct, out, {{0x0010, 0x0010, "Smith^J"}}) == 1;
         },
         false},
        {"bare data set's save", [&] { return saveFile(bare.c_str(), out.c_str(), 0); }, true},
        {"bare data set's conversion", [&] { return convertFile(bare.c_str(), out.c_str(), 1) == 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(out);
        quordcmtk::ReleaseCachedFile();
        Arm({folder.string() + "/"});
        EXPECT_TRUE(c.write());
        const unsigned long long read = Disarm().bytes;
        EXPECT_EQ(read > 0, c.readBack) << read << " bytes read back";
        EXPECT_TRUE(quordcmtk::IsDicomFile(out)) << quordcmtk::DicomRefusal(out);
    }
}

}  // namespace
}  // namespace read_failures
