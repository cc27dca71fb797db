// The console command runner TDCM_Dos and the bridge operations built on it.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dos.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixtures.h"

namespace {
using namespace kestrano::testing;

// Reads in binary so that line ends are compared as written. A file that cannot be opened gives an
// empty text, so tests check existence separately.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DcmDosTests, OutputIsCapturedWithoutAShell) {
    TDCM_Dos dos;
    std::vector<std::string> list{"kept"};
    // Output is appended to the caller's list. The last argument is the path of a log file, or
    // "no" for none.
    EXPECT_EQ(dos.RunDosInList("echo hello world", &list, "no"), 0);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "hello world\n"}));
    // Shell syntax is passed through as plain arguments: nothing is expanded or chained.
    EXPECT_EQ(dos.RunDosInString("echo $HOME; rm -rf /nonexistent", "no"), "$HOME; rm -rf /nonexistent\n");
    // Double quotes hold an argument together and are dropped, so both blanks inside survive.
    EXPECT_EQ(dos.RunDosInString("echo \"a  b\"", "no"), "a  b\n");
    // Standard error arrives in the same text.
    EXPECT_EQ(dos.RunDosInString("ls /kestrano-no-such-folder", "no").empty(), false);
}

TEST(DcmDosTests, QuestionsAreAnsweredNo) {
    TDCM_Dos dos;
    // The command's input is fed "N\r\n" over and over: three bytes are one answer, nine bytes are
    // three.
    EXPECT_EQ(dos.RunDosInString("head -c 3", "no"), "N\r\n");
    EXPECT_EQ(dos.RunDosInString("head -c 9", "no"), "N\r\nN\r\nN\r\n");
}

TEST(DcmDosTests, LongOutputArrivesInChunks) {
    TDCM_Dos dos;
    std::vector<std::string> list;
    dos.RunDosInList("seq 1 5000", &list, "no");
    std::string joined;
    // A chunk may end in the middle of a line, so only the joined text can be compared. The
    // numbers 1 to 5000 take 23893 bytes, at least six chunks of 4095.
    for (const std::string& chunk : list) {
        EXPECT_LE(chunk.size(), 4095u);
        joined += chunk;
    }
    std::string expected;
    for (int i = 1; i <= 5000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(joined, expected);
    EXPECT_GT(list.size(), 1u);
}

TEST(DcmDosTests, LogFileAndCommandsThatCannotStart) {
    TempDir dir;
    TDCM_Dos dos;
    const std::string log = dir.File("run.log");
    dos.RunDosInString("echo one", log);
    // A second run appends to the log instead of replacing it.
    dos.RunDosInString("echo two", log);
    EXPECT_EQ(ReadFile(log), "one\ntwo\n");
    // The command prints nothing, yet its log is created.
    dos.RunDosInString("true", dir.File("empty.log"));
    EXPECT_TRUE(std::filesystem::exists(dir.File("empty.log")));

    std::vector<std::string> list{"kept"};
    // A program that cannot start gives -1, adds nothing to the list and creates no log.
    EXPECT_EQ(dos.RunDosInList("kestrano-no-such-program --flag", &list, dir.File("never.log")), -1);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    EXPECT_EQ(dos.RunDosInString("kestrano-no-such-program", "no"), "");
    EXPECT_EQ(dos.RunDosInString("", "no"), "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("never.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST(DcmDosTests, BridgeKeepsTheLastCommandsOutput) {
    DCM_COMMAND command;
    command.DCMTKDumpInList("echo first");
    command.DCMTKDumpInList("echo second");
    // Each dump replaces the list of the one before, while ExecuteCommande leaves it alone.
    EXPECT_EQ(*command.GetListResult(), std::vector<std::string>{"second\n"});
    command.ExecuteCommande("true");
    EXPECT_EQ(*command.GetListResult(), std::vector<std::string>{"second\n"});
}

}  // namespace
