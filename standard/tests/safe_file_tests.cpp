#include <Standard/std_safe_file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "std_test_util.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned Mode(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

}  // namespace

// A writer that opens its file by name (an image library choosing the type by the extension)
// writes to the temporary path: a hidden name of its own in the target's folder, ending with the
// target's extension. Committed, it replaces the target and keeps the target's permissions;
// abandoned, it leaves the target as it was and nothing else behind.
TEST(StdSafeFile, WriterByNameReplacesTheTargetOnlyWhenCommitted) {
    TempDir dir;
    const std::string target = dir / "shot.png";
    WriteText(target, "older picture");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    {
        Std_SafeFile abandoned(target, true);
        const std::string temporary = abandoned.TemporaryPath();
        ASSERT_FALSE(temporary.empty()) << abandoned.Error();
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << "half";
    }
    EXPECT_EQ(ReadText(target), "older picture");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"shot.png"});

    Std_SafeFile first(target, true), second(target, true);
    const std::string temporary = first.TemporaryPath();
    EXPECT_NE(temporary, second.TemporaryPath()) << "each writer has a file of its own";
    const fs::path name(temporary);
    EXPECT_EQ(name.parent_path(), fs::path(dir.path()));
    EXPECT_EQ(name.filename().string().rfind(".shot.", 0), 0u) << temporary;
    EXPECT_EQ(name.extension(), ".png") << temporary;
    EXPECT_EQ(Mode(temporary), 0640u);
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << "new picture";
    ASSERT_TRUE(first.Commit(false)) << first.Error();
    EXPECT_TRUE(first.TemporaryPath().empty());
    EXPECT_EQ(ReadText(target), "new picture");
    EXPECT_EQ(Mode(target), 0640u);

    // Without keepExtension the temporary name keeps the whole file name before its own part.
    Std_SafeFile plain(target);
    EXPECT_EQ(fs::path(plain.TemporaryPath()).filename().string().rfind(".shot.png.", 0), 0u);
    EXPECT_NE(fs::path(plain.TemporaryPath()).extension(), ".png");
}
