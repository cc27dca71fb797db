/*
 * Tests the log files, the CSV export, token splitting and the recognition of image files by their
 * first bytes. The file functions work on real files in a temporary folder, while a recording
 * dialog handler collects the messages they would show, so a test can check file and message
 * together. Exported CSV is read back by a small parser written here, so writing and reading do
 * not share code.
 */
#include <Standard/std_log.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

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
            // Has to be asked before the closing quote below: in "q""q" the two middle quotes give
            // one quote in the item, and ++i skips the second, which would otherwise end the
            // quoting.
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
    // The last item has no ';' behind it, so it is added here. An empty line thus yields one empty
    // item, never an empty list.
    items.push_back(item);
    return items;
}

}  // namespace

TEST(StdLog, WritesTimedLinesAppendingOrReplacing) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    // The fourth argument chooses between appending and replacing, the fifth puts the time before
    // the text. Appending also creates a file that is not there yet.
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

// The program's log, kept across days: each line it is given begins with the date and the time, the
// lines of a message of several lines each so dated, the messages whole behind their stamps, appended
// to what the file held; the box shows the first line of each. A log that cannot be written says
// nothing: the box is shown alone.
TEST(StdLog, TheProgramLogDatesEachLine) {
    TempDir dir;
    // The per-user folder in the test's own folder, put back however the test ends.
    struct ConfigHome {
        // Members are set in the order declared, so the old value is read and copied before the
        // constructor's body overwrites the variable. A failed ASSERT returns from the test, and
        // the destructor still runs then.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        const std::string saved = old ? old : "";
        explicit ConfigHome(const std::string& folder) { ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }
        ~ConfigHome() { old ? ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME"); }
    } home(dir / "config");
    StdRecordingDialogHandler recorder;
    // Asked only after home has moved the user's folder; earlier it would name the real log of
    // whoever runs the test.
    const std::string log = Std_ProgramLogPath();
    WriteText(log, "earlier\n");
    const auto today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return std::string(text);
    };
    // The date is taken before and after the messages: if midnight falls between, a line may bear
    // either one.
    const std::string before = today();
    Std_ShowMessageLines(
        {"\"a.dcm\" is not opened: it is cut.", "\"b.dcm\" would cost too much.\n  40,000 elements"},
        mtInformation, "Information");
    Std_ShowMessageGroups("2 anonymised files saved succesfully",
                          {{"1 files skipped:", {"c.dcm: not an image"}}}, mtInformation, "Information");
    const std::string after = today();
    // The two calls give six lines: three from the first, whose second message breaks in two, and
    // three from the second: its headline, the group's title and the one item.
    const std::string expected[] = {"\"a.dcm\" is not opened: it is cut.",
                                    "\"b.dcm\" would cost too much.",
                                    "  40,000 elements",
                                    "2 anonymised files saved succesfully",
                                    "1 files skipped:",
                                    "c.dcm: not an image"};
    std::istringstream lines(ReadText(log));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "earlier");
    const std::regex stamp(R"((\d{4}-\d\d-\d\d) [0-2]\d:[0-5]\d:[0-6]\d - )");
    for (const std::string& text : expected) {
        ASSERT_TRUE(std::getline(lines, line)) << text;
        std::smatch found;
        // match_continuous ties the match to the start of the line; the pattern stops behind the
        // stamp, so the suffix is exactly the message text, leading blanks included.
        ASSERT_TRUE(std::regex_search(line, found, stamp, std::regex_constants::match_continuous)) << line;
        EXPECT_TRUE(found[1] == before || found[1] == after) << line;
        EXPECT_EQ(found.suffix().str(), text);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
    ASSERT_EQ(recorder.messages.size(), 2u);
    // The box leaves out "  40,000 elements", the second line of its message, which only the log
    // holds.
    EXPECT_EQ(recorder.messages[0].text,
              "\"a.dcm\" is not opened: it is cut.\n\"b.dcm\" would cost too much.");
    EXPECT_EQ(recorder.messages[1].text,
              "2 anonymised files saved succesfully\n1 files skipped:\nc.dcm: not an image");

    // A log that cannot be written (a folder stands at its path): the box alone.
    std::filesystem::remove(log);
    // A folder at that path makes opening it for writing fail even for root, whom a file mode
    // would not stop.
    std::filesystem::create_directory(log);
    recorder.Clear();
    Std_ShowMessageLines({"\"d.dcm\" is not opened: it is cut."}, mtInformation, "Information");
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "\"d.dcm\" is not opened: it is cut.");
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
        // The extension is replaced, so table.txt is written as table.csv. The same file serves
        // for each row and has to be replaced, not appended to, for the comparison to hold.
        ASSERT_TRUE(Std_Export2CSV(&items, dir / "table.txt"));
        std::string text = ReadText(dir / "table.csv");
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        // Only the final line break goes; the one inside "multi\nline" belongs to its item.
        text.pop_back();
        EXPECT_EQ(ParseCsvLine(text), items) << text;
    }
    EXPECT_EQ(Std_CsvLine({"a", "b;c", "x"}), "a;\"b;c\";x");
    // Without the quotes a row of one empty item would be an empty line.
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
    // Any character of the delimiters parts tokens, a run of them counts as one, and no empty
    // token comes out: ";;a;;b;" gives a and b. With no delimiters the whole text is one token.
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
        // Tokens are numbered from 1, so 0 and one past the count both fail, and both must leave
        // the output alone.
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
    // The type is 1 for BMP, 2 for GIF, 3 for PNG, 4 for JPG, 5 for AVI and 0 for none of them.
    // Letters match in either case, and a text shorter than its mark, such as "GI", gives 0.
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
        // The names carry no extension, so only the bytes can decide. The index finds the files
        // again in the checks below, f5 being the JPG.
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
    // -1 means the file could not be read, as against 0 for an unknown type; the yes-or-no
    // functions turn it into false.
    EXPECT_EQ(Std_ImageFileFormat(dir / "missing"), -1);
    EXPECT_FALSE(Std_isBMP(dir / "missing"));
    EXPECT_TRUE(recorder.HasMessage("The file does not exist"));
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    EXPECT_EQ(Std_ImageFileFormat(dir.path()), -1);  // a folder opens but cannot be read
    EXPECT_TRUE(recorder.HasMessage("Reading file error"));

    // A named pipe (opening it would wait for a writer for good), a socket, a device: never read.
    const kestrano::testing::NotFiles entries(dir.path());
    ASSERT_TRUE(entries.Ok());
    // Cleared so that message i answers to said[i]: an entry that is tried must give exactly one
    // message, in the order tried.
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
