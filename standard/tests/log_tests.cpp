#include <Standard/std_log.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <regex>

#include "not_files.h"
#include "std_test_util.h"

namespace {

// Reads one CSV line as written by Std_CsvLine: ';' separated, quoted items with doubled quotes.
std::vector<std::string> ParseCsvLine(const std::string& line) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                item += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                item += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    items.push_back(item);
    return items;
}

}  // namespace

TEST(StdLog, WritesTimedLinesAppendingOrReplacing) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    EXPECT_TRUE(Std_WriteLogFile(dir.path(), "reg.log", "first", true, false));
    EXPECT_TRUE(Std_WriteLogFile(dir.path(), "reg.log", "Matrix inverted", true, true));
    const std::string text = ReadText(dir / "reg.log");
    EXPECT_TRUE(
        std::regex_match(text, std::regex("first\n[0-2][0-9]:[0-5][0-9]:[0-6][0-9] - Matrix inverted\n")))
        << text;
    EXPECT_TRUE(Std_WriteLogFile(dir.path() + "/", "reg.log", "alone", false, false));
    EXPECT_EQ(ReadText(dir / "reg.log"), "alone\n");
    EXPECT_TRUE(recorder.messages.empty());

    EXPECT_FALSE(Std_WriteLogFile(dir / "missing", "reg.log", "x", true, true));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].kind, mtInformation);
    EXPECT_EQ(recorder.messages[0].caption, "Information");
}

TEST(StdLog, CsvWrittenAndParsedBack) {
    using Items = std::vector<std::string>;
    const Items tables[] = {
        {"a", "b;c", "x"},
        {"say \"hi\"", "", "é ü 1.5"},
        {""},
        {"multi\nline", " spaced "},
    };
    TempDir dir;
    for (const auto& items : tables) {
        ASSERT_TRUE(Std_Export2CSV(&items, dir / "table.txt"));
        std::string text = ReadText(dir / "table.csv");
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        text.pop_back();
        EXPECT_EQ(ParseCsvLine(text), items) << text;
    }
    EXPECT_EQ(Std_CsvLine({"a", "b;c", "x"}), "a;\"b;c\";x");
    EXPECT_EQ(Std_CsvLine({""}), "\"\"");
    EXPECT_EQ(Std_CsvLine({"q\"q"}), "\"q\"\"q\"");

    const Items empty;
    EXPECT_FALSE(Std_Export2CSV(&empty, dir / "none"));
    EXPECT_FALSE(Std_Export2CSV(nullptr, dir / "none"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.csv"));

    StdRecordingDialogHandler recorder;
    const Items one{"x"};
    EXPECT_FALSE(Std_Export2CSV(&one, dir / "missing/t"));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].caption, "Information");
}

TEST(StdLog, Tokens) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {";;a;;b;", ";", {"a", "b"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"0010,0010;DOE^JOHN", ";", {"0010,0010", "DOE^JOHN"}},
        {"", ";", {}},
        {";;;", ";", {}},
        {"abc", "", {"abc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Std_StrTokenCnt(c.text, c.delimiters), static_cast<short>(c.tokens.size())) << c.text;
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            std::string token;
            EXPECT_TRUE(Std_StrToken(c.text, static_cast<short>(i + 1), c.delimiters, token));
            EXPECT_EQ(token, c.tokens[i]);
        }
        std::string token = "unchanged";
        EXPECT_FALSE(Std_StrToken(c.text, static_cast<short>(c.tokens.size() + 1), c.delimiters, token));
        EXPECT_FALSE(Std_StrToken(c.text, 0, c.delimiters, token));
        EXPECT_EQ(token, "unchanged");
    }
}

TEST(StdLog, ImageFileTypes) {
    struct Case {
        std::string bytes;
        short type;
    };
    const Case cases[] = {
        {"BM\x36\x00\x00\x00", 1},
        {"bm text file", 1},
        {"GIF89a", 2},
        {"\x89PNG\r\n\x1a\n", 3},
        {"\x89png", 3},
        {std::string("\xFF\xD8\xFF\xE0", 4), 4},
        {"RIFF\x10\x00\x00\x00"
         "AVI ",
         5},
        {"riff", 5},
        {"RIF", 0},
        {"GI", 0},
        {"B", 0},
        {"", 0},
        {std::string("\xFF", 1), 0},
        {std::string("DICM\0\0", 6), 0},
    };
    TempDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string file = dir / ("f" + std::to_string(i));
        WriteText(file, cases[i].bytes);
        EXPECT_EQ(Std_ImageFileFormat(file), cases[i].type) << i;
    }
    EXPECT_TRUE(Std_isBMP(dir / "f0"));
    EXPECT_TRUE(Std_isGIF(dir / "f2"));
    EXPECT_TRUE(Std_isPNG(dir / "f3"));
    EXPECT_TRUE(Std_isJPG(dir / "f5"));
    EXPECT_TRUE(Std_isAVI(dir / "f6"));
    EXPECT_FALSE(Std_isAVI(dir / "f0"));

    StdRecordingDialogHandler recorder;
    EXPECT_EQ(Std_ImageFileFormat(dir / "missing"), -1);
    EXPECT_FALSE(Std_isBMP(dir / "missing"));
    EXPECT_TRUE(recorder.HasMessage("The file does not exist"));
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    EXPECT_EQ(Std_ImageFileFormat(dir.path()), -1);  // a folder opens but cannot be read
    EXPECT_TRUE(recorder.HasMessage("Reading file error"));

    // A named pipe (opening it would wait for a writer for good), a socket, a device: never read.
    const kestrano::testing::NotFiles entries(dir.path());
    ASSERT_TRUE(entries.Ok());
    recorder.Clear();
    std::vector<std::string> said;
    EXPECT_TRUE(kestrano::testing::EndsPromptly(
        [&] {
            for (const auto& e : entries.Entries()) {
                if (e.reason == "it is a link to nothing") continue;  // a missing file, said as such above
                EXPECT_EQ(Std_ImageFileFormat(e.path), -1) << e.path;
                said.push_back("\"" + e.path + "\" is not read: " + e.reason + ".");
            }
        },
        {entries.Pipe()}));
    ASSERT_EQ(recorder.messages.size(), said.size());
    for (size_t i = 0; i < said.size(); ++i) EXPECT_EQ(recorder.messages[i].text, said[i]);
}
