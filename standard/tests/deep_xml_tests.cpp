// Deeply nested XML settings files: the attribute walk once recursed once per level (a file of a
// few megabytes overflowed the stack), and the indented save grew with the square of the depth.
#include <Standard/std_xmlconfig.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "std_test_util.h"

namespace {

// Each level costs 7 characters, 3 for the opening tag and 4 for the closing one, which is what
// reserve counts. Nested("x", 2) gives "<a><a>x</a></a>".
std::string Nested(const std::string& inner, size_t depth) {
    std::string text;
    text.reserve(depth * 7 + inner.size());
    for (size_t i = 0; i < depth; ++i) text += "<a>";
    text += inner;
    for (size_t i = 0; i < depth; ++i) text += "</a>";
    return text;
}

TEST(StdXmlDeepFiles, AttributeFoundAtTheBottomOfADeepFile) {
    // Catches the dialogs that the attribute functions raise on errors, so the test can assert at
    // the end that there were none.
    StdRecordingDialogHandler recorder;
    TempDir dir;
    const std::string file = dir / "program.cfg";
    WriteText(file,
              "<root><Settings><Other/>" + Nested("<Item value=\"deep\"/>", 300000) + "</Settings></root>");
    EXPECT_EQ(Std_ReadXmlAttribute(file, "Settings", "Item", "value"), "deep");
    // A name that is nowhere makes the walk go down to the last level and climb all the way back;
    // a miss gives an empty text and no dialog.
    EXPECT_EQ(Std_ReadXmlAttribute(file, "Settings", "Missing", "value"), "");
    EXPECT_TRUE(Std_WriteXmlAttribute(file, "Settings", "Item", "value", "changed"));
    EXPECT_EQ(Std_ReadXmlAttribute(file, "Settings", "Item", "value"), "changed");
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(StdXmlDeepFiles, SavingADeepFileKeepsItsSize) {
    TempDir dir;
    const std::string file = dir / "program.cfg";
    WriteText(file, "<root><Deep>" + Nested("<Item/>", 3000) +
                        "</Deep><Settings><Language>EN</Language></Settings></root>");
    const auto before = std::filesystem::file_size(file);
    ASSERT_TRUE(Std_WriteXmlConfiguration(file, "Settings", "Language", "FR"));
    // The file holds about 21 KB, 3000 levels of 7 characters. Indented by two spaces a level it
    // would grow to some 18 MB, so a limit of twice the size is enough to tell the two forms
    // apart.
    EXPECT_LT(std::filesystem::file_size(file), 2 * before);
    std::string value;
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "Settings", "Language", value));
    EXPECT_EQ(value, "FR");
    // The Item at the bottom is found here but has no such attribute, which also reads as empty.
    EXPECT_EQ(Std_ReadXmlAttribute(file, "Deep", "Item", "none"), "");
}

}  // namespace
