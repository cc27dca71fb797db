// The one-file cache behind the reading entries: a file changed on disk is parsed again, what one
// entry does to the cached file never shows in another's answer, and a folder scan keeps one file.
#include <QuorDcmtk/quordcmtk.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "quordcmtk_test_util.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own count of live heap bytes (its header is not shipped with GCC).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

std::string Description(const std::string& path) {
    std::string value;
    return quordcmtk::ReadValue(path, 0x0008, 0x103E, value) ? value : "<failed>";
}

DicomFixture Described(const std::string& description) {
    DicomFixture f = CtFixture();
    f.values.push_back({"0008,103E", description});
    return f;
}

// Rewrites path in place (same inode) with the bytes of source; with keepTimes, puts its
// modification time back, so that only the change time can tell.
void RewriteInPlace(const std::string& path, const std::string& source, bool keepTimes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string bytes = ReadBytes(source);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if (keepTimes) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

TEST(QuorDcmtkFileCacheTests, AFileChangedOnDiskIsParsedAgain) {
    TempDir dir;
    enum class Change { kSameSizeSameModificationTime, kOtherSize, kReplacedByRename };
    struct Case {
        Change change;
        std::string path, after;
    } cases[] = {
        {Change::kSameSizeSameModificationTime, dir.File("same.dcm"), "SECOND"},
        {Change::kOtherSize, dir.File("size.dcm"), "A LONGER DESCRIPTION"},
        {Change::kReplacedByRename, dir.File("renamed.dcm"), "RENAMED"},
    };
    // Files as they sit on a disk: changed well before they are read.
    for (const Case& c : cases) WriteDicom(c.path, Described("FIRST1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (const Case& c : cases) {
        ASSERT_EQ(Description(c.path), "FIRST1");
        ASSERT_EQ(quordcmtk::GetPixelType(c.path), quordcmtk::kSigned16);  // the whole file, cached
        WriteDicom(dir.File("new.dcm"), Described(c.after));
        if (c.change == Change::kReplacedByRename) {
            fs::rename(dir.File("new.dcm"), c.path);
        } else {
            RewriteInPlace(c.path, dir.File("new.dcm"), c.change == Change::kSameSizeSameModificationTime);
        }
        EXPECT_EQ(Description(c.path), c.after) << static_cast<int>(c.change);
        fs::remove(c.path);
        EXPECT_EQ(Description(c.path), "<failed>");  // gone: nothing is served from memory
    }
    // A file rewritten right after it was read, its modification time put back.
    const std::string fresh = dir.File("fresh.dcm");
    WriteDicom(fresh, Described("FIRST1"));
    ASSERT_EQ(Description(fresh), "FIRST1");
    WriteDicom(dir.File("new.dcm"), Described("SECOND"));
    RewriteInPlace(fresh, dir.File("new.dcm"), true);
    EXPECT_EQ(Description(fresh), "SECOND");
    // Written through the wrapper itself.
    const std::string path = dir.File("written.dcm");
    WriteDicom(path, Described("BEFORE"));
    ASSERT_EQ(Description(path), "BEFORE");
    ASSERT_EQ(quordcmtk::WriteElement(path, 0x0008, 0x103E, "AFTER"), 1);
    EXPECT_EQ(Description(path), "AFTER");
}

// Every reading entry in the order a caller may make them, answers kept as text.
std::string Answers(const std::string& path, bool releaseBetweenCalls) {
    std::ostringstream out;
    auto step = [&] {
        if (releaseBetweenCalls) quordcmtk::ReleaseCachedFile();
    };
    std::string text;
    step();
    out << quordcmtk::IsDicomFile(path) << '|';
    step();
    out << quordcmtk::ReadValue(path, 0x0010, 0x0010, text) << text << '|';
    step();
    std::vector<std::string> values;
    out << quordcmtk::ReadValues(path, {{0x0008, 0x0060}, {0x0008, 0x0005}, {0x0028, 0x0010}}, values);
    for (const std::string& v : values) out << v << ';';
    step();
    out << quordcmtk::ReadPixelDataInfo(path, text) << text << '|';
    step();
    const short type = quordcmtk::GetPixelType(path);
    step();
    const long perFrame = quordcmtk::GetFrameValueCount(path);
    out << type << ',' << perFrame << '|';
    if (type >= 0 && perFrame > 0) {
        for (int frame = 0; frame < 2; ++frame) {
            step();
            std::vector<int32_t> s32(static_cast<size_t>(perFrame));
            std::vector<uint32_t> u32(s32.size());
            std::vector<int16_t> s16(s32.size());
            std::vector<uint16_t> u16(s32.size());
            std::vector<int8_t> s8(s32.size());
            std::vector<uint8_t> u8(s32.size());
            quordcmtk::PixelBuffers b{u8.data(), s8.data(), u16.data(), s16.data(), u32.data(), s32.data()};
            double minimum = 0, maximum = 0;
            const bool read = quordcmtk::ReadPixels(path, type, b, s32.size(), &minimum, &maximum, frame, 1);
            long long sum = 0;
            for (size_t i = 0; i < s32.size(); ++i) sum += u8[i] + s8[i] + u16[i] + s16[i] + u32[i] + s32[i];
            out << read << ',' << minimum << ',' << maximum << ',' << sum << '|';
        }
    }
    step();
    out << quordcmtk::ReadPixelDataInfo(path, text) << text << '|';
    step();
    out << quordcmtk::ReadMetaValue(path, 0x0010, text) << text << '|';
    step();
    out << quordcmtk::ReadValue(path, 0x0010, 0x0010, text) << text;
    return out.str();
}

TEST(QuorDcmtkFileCacheTests, EntriesInTurnAnswerAsIfEachParsedTheFileItself) {
    if (PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom sample files not installed";
    // Native, big-endian, compressed (frame by frame too), other character sets, no meta header.
    const std::vector<std::string> files = {
        PydicomFile("CT_small.dcm"),
        PydicomFile("MR_small_bigendian.dcm"),
        PydicomFile("MR_small_RLE.dcm"),
        PydicomFile("JPEG-lossy.dcm"),
        PydicomFile("SC_rgb_rle_2frame.dcm"),
        PydicomFile("rtdose.dcm"),
        PydicomFile("no_meta.dcm"),
        (PydicomFiles().parent_path() / "charset_files/chrGerm.dcm").string(),
        (PydicomFiles().parent_path() / "charset_files/chrRuss.dcm").string(),
    };
    for (const std::string& path : files) {
        if (path.empty() || !fs::exists(path)) continue;
        const std::string fresh = Answers(path, true);
        EXPECT_EQ(Answers(path, false), fresh) << path;
        // Again, from a cached file the first sequence has used.
        EXPECT_EQ(Answers(path, false), fresh) << path;
        // In a read scope, which looks at the file once.
        quordcmtk::ReleaseCachedFile();
        const quordcmtk::FileReadScope scope(path);
        EXPECT_EQ(Answers(path, false), fresh) << path;
    }
}

TEST(QuorDcmtkFileCacheTests, AReadScopeTakesItsFileAsItsFirstLookFoundIt) {
    TempDir dir;
    const std::string path = dir.File("scoped.dcm"), other = dir.File("other.dcm");
    WriteDicom(path, Described("FIRST1"));  // just written: outside a scope, never served from memory
    WriteDicom(other, Described("OTHER1"));
    WriteDicom(dir.File("new.dcm"), Described("SECOND"));
    {
        quordcmtk::FileReadScope scope(path);
        EXPECT_EQ(scope.FileSize(), static_cast<int64_t>(fs::file_size(path)));
        ASSERT_EQ(Description(path), "FIRST1");
        RewriteInPlace(path, dir.File("new.dcm"), false);
        EXPECT_EQ(Description(path), "FIRST1");   // the scope's file
        EXPECT_EQ(Description(other), "OTHER1");  // other paths as usual
        WriteDicom(other, Described("OTHER2"));
        EXPECT_EQ(Description(other), "OTHER2");
        // A write through the wrapper is looked at again.
        ASSERT_EQ(quordcmtk::WriteElement(path, 0x0008, 0x103E, "THIRD1"), 1);
        EXPECT_EQ(Description(path), "THIRD1");
    }
    WriteDicom(dir.File("new.dcm"), Described("FOURTH"));
    RewriteInPlace(path, dir.File("new.dcm"), false);
    EXPECT_EQ(Description(path), "FOURTH");  // closed: the file as it is now
    quordcmtk::FileReadScope folder(dir.path().string());
    EXPECT_EQ(folder.FileSize(), -1);
    EXPECT_EQ(Description(dir.path().string()), "<failed>");
    quordcmtk::FileReadScope missing(dir.File("none.dcm"));
    EXPECT_EQ(missing.FileSize(), -1);
}

size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(QuorDcmtkFileCacheTests, AFolderScanKeepsOneFile) {
    TempDir dir;
    DicomFixture slice = CtFixture();
    slice.rows = slice.columns = 256;
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(dir.File("s" + std::to_string(i) + ".dcm"));
        WriteDicom(files.back(), slice);
    }
    std::vector<int16_t> pixels(256 * 256);
    auto scan = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            std::vector<std::string> values;
            ASSERT_TRUE(quordcmtk::IsDicomFile(files[i]));
            ASSERT_TRUE(quordcmtk::ReadValues(files[i], {{0x0020, 0x0032}}, values));
            quordcmtk::PixelBuffers b;
            b.s16 = pixels.data();
            ASSERT_TRUE(quordcmtk::ReadPixels(files[i], quordcmtk::kSigned16, b, pixels.size(), nullptr,
                                              nullptr, 0, 1));
        }
    };
    quordcmtk::ReleaseCachedFile();
    const size_t empty = HeapInUse();
    scan(0, 10);
    const size_t afterTen = HeapInUse();
    scan(10, 40);
    const size_t afterForty = HeapInUse();
    // Thirty more files leave the heap where ten left it (one file's worth at most, 128 kB of
    // pixels among it): nothing of the earlier files stays.
    EXPECT_LT(afterForty, afterTen + 64 * 1024) << afterTen << " -> " << afterForty;
    quordcmtk::ReleaseCachedFile();
    EXPECT_LT(HeapInUse(), empty + 64 * 1024) << empty << " -> " << HeapInUse();
}

}  // namespace
