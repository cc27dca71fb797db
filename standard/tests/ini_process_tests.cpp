/*
 * Tests small system services on real files and real child processes: settings in ini files, the
 * program's and the user's folders, captured and detached programs, and opening documents on the
 * desktop. Most ini calls take the path of a program file and work on the ini file beside it; the
 * tests compare the result or the bytes left behind. The program folder, the environment and the
 * desktop launcher are shared by the whole process, so a test that changes one puts it back at its
 * end.
 */
#include <Standard/std_ini.h>
#include <Standard/std_process.h>
#include <Standard/std_program.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "std_test_util.h"

namespace fs = std::filesystem;

TEST(StdIni, ReadsTheIniFileBesideTheFile) {
    TempDir dir;
    std::string value = "unchanged";
    // Without an ini file the call fails and leaves value alone; with a file but no such key it
    // succeeds and yields "0", as the cases below show.
    EXPECT_FALSE(Std_GetIniInfo(dir / "viewer.exe", "PATHS", "DBASE_NAME", value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_EQ(Std_GetDBName(dir / "viewer.exe"), "0");

    // [Other] comes first and holds the same key, so a reader that ignored sections would return
    // "wrong".
    WriteText(dir / "viewer.ini",
              "; comment\r\n[Other]\r\nDBASE_NAME=wrong\r\n[paths]\r\n  dbase_name =  ref.sqlite  \r\n"
              "quoted=\"a b \"\r\nempty=\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"PATHS", "DBASE_NAME", "ref.sqlite"},  // names ignore case, values are trimmed
        {"PATHS", "quoted", "a b "},           {"PATHS", "empty", ""},           {"PATHS", "missing", "0"},
        {"NOSECTION", "DBASE_NAME", "0"},      {"Other", "DBASE_NAME", "wrong"},
    };
    for (const auto& c : cases) {
        value = "unchanged";
        EXPECT_TRUE(Std_GetIniInfo(dir / "viewer.exe", c.section, c.key, value)) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    // A relative database name is joined to the folder of the ini file, so the result does not
    // depend on the current directory.
    EXPECT_EQ(Std_GetDBName(dir / "viewer.exe"), dir / "ref.sqlite");
    EXPECT_EQ(Std_GetDBName(dir / "viewer.ini"), dir / "ref.sqlite");

    WriteText(dir / "nokey.INI", "[PATHS]\n");  // found whatever the case of its name
    // The default "0" is joined to the folder like a real name here, while with no ini file at all
    // the result above is a bare "0".
    EXPECT_EQ(Std_GetDBName(dir / "nokey.exe"), dir / "0");
}

TEST(StdIni, WritesKeepingEveryOtherLine) {
    TempDir dir;
    const std::string file = dir / "prog.exe";
    EXPECT_TRUE(Std_SetIniInfo(file, "Paths", "Application Path", "/data/dicomdir"));
    EXPECT_EQ(ReadText(dir / "prog.ini"), "[Paths]\nApplication Path=/data/dicomdir\n");

    WriteText(dir / "prog.ini", "; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    // Section and key match whatever their case: the line x=1 is replaced in place by X=10, in the
    // caller's spelling, while the header stays [A].
    EXPECT_TRUE(Std_SetIniInfo(file, "a", "X", "10"));
    // A new key goes behind the last one of its section, before the blank line that parts it from
    // [B].
    EXPECT_TRUE(Std_SetIniInfo(file, "A", "z", "3"));
    // An unknown section is added at the end after a blank line, with the CRLF endings the file
    // already uses.
    EXPECT_TRUE(Std_SetIniInfo(file, "C", "w", "4"));
    EXPECT_EQ(ReadText(dir / "prog.ini"),
              "; keep me\r\n[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\n\r\n[C]\r\nw=4\r\n");
    std::string value;
    EXPECT_TRUE(Std_GetIniInfo(file, "A", "x", value));
    EXPECT_EQ(value, "10");

    EXPECT_FALSE(Std_SetIniInfo(dir / "none/prog.exe", "A", "x", "1"));  // folder missing
}

TEST(StdIni, RefusesWhatALineCannotHold) {
    TempDir dir;
    const std::string file = dir / "prog.exe";
    const std::string before = "[A]\nx=1\n";
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Written as given, such text would read back as something else: the line break in "1\n[B]"
    // starts a section, the key "k=v" would be read as k, ";k" as a comment, and "]" would end the
    // section name early.
    const Case cases[] = {
        {"A", "x", "1\n[B]"}, {"A", "x", "line\r"}, {"A", "k=v", "1"},  {"A", "k\n", "1"}, {"A", "[B]", "1"},
        {"A", ";k", "1"},     {"A]x", "k", "1"},    {"A\nB", "k", "1"}, {"", "k", "1"},    {"A", "", "1"},
    };
    for (const auto& c : cases) {
        WriteText(dir / "prog.ini", before);
        std::string error;
        EXPECT_FALSE(Std_SetIniInfo(file, c.section, c.key, c.value, error)) << c.key << "=" << c.value;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadText(dir / "prog.ini"), before) << c.key << "=" << c.value;
    }
    std::string error;
    // The first '=' ends the key, so a later one belongs to the value, and ';' and '[' have no
    // meaning in the middle of a line.
    EXPECT_TRUE(Std_SetIniInfo(file, "A", "y", "a=b ; [c]", error));  // all a value may hold
    std::string value;
    EXPECT_TRUE(Std_GetIniInfo(file, "A", "y", value));
    EXPECT_EQ(value, "a=b ; [c]");
}

TEST(StdIni, ByteOrderMarkDoesNotHideTheFirstSection) {
    TempDir dir;
    const std::string file = dir / "prog.exe";
    // EF BB BF is the UTF-8 byte order mark. Taken as text, it would keep "[PATHS]" from standing
    // at the start of its line. The write below has to keep the mark and the CRLF endings.
    WriteText(dir / "prog.ini", "\xEF\xBB\xBF[PATHS]\r\nDBASE_NAME=ref.db\r\n");
    std::string value;
    EXPECT_TRUE(Std_GetIniInfo(file, "PATHS", "DBASE_NAME", value));
    EXPECT_EQ(value, "ref.db");
    EXPECT_TRUE(Std_SetIniInfo(file, "PATHS", "DBASE_NAME", "other.db"));
    EXPECT_EQ(ReadText(dir / "prog.ini"), "\xEF\xBB\xBF[PATHS]\r\nDBASE_NAME=other.db\r\n");
}

TEST(StdIni, GlobalParametersComeFromTheProgramFolder) {
    TempDir dir;
    Std_SetProgramFolder(dir.path());
    EXPECT_EQ(Std_GetProgramFolder(), dir.path() + "/");
    // A missing ini file gives an empty text here and a missing key gives "0", so a caller can
    // tell the two apart.
    EXPECT_EQ(Std_GetGlobalParameters("PATHS", "DBASE_NAME"), "");
    WriteText(dir / "QuorMain.INI", "[PATHS]\nDBASE_NAME=quorvel.sqlite\n");
    EXPECT_EQ(Std_GetGlobalParameters("PATHS", "DBASE_NAME"), "quorvel.sqlite");
    EXPECT_EQ(Std_GetGlobalParameters("PATHS", "OTHER"), "0");
    Std_SetProgramFolder("");
    EXPECT_EQ(Std_GetProgramFolder(), fs::path(Std_GetProgramPath()).parent_path().string() + "/");
}

TEST(StdProgram, UserFileStartsFromTheDeliveredCopy) {
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv may no longer hold once setenv has changed the
    // variable; afterwards old only tells whether it was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    Std_SetProgramFolder(dir / "program");
    WriteText(dir / "program/LastSearch.src", "delivered");

    EXPECT_EQ(Std_GetUserFolder(), dir / "config/kestrano/");
    // The first call copies the file from the program folder; the later call finds the user's copy
    // and must leave its changes alone.
    EXPECT_EQ(Std_GetUserFile("LastSearch.src"), dir / "config/kestrano/LastSearch.src");
    EXPECT_EQ(ReadText(dir / "config/kestrano/LastSearch.src"), "delivered");
    WriteText(dir / "config/kestrano/LastSearch.src", "changed");
    Std_GetUserFile("LastSearch.src");
    EXPECT_EQ(ReadText(dir / "config/kestrano/LastSearch.src"), "changed");

    Std_SetProgramFolder("");
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(StdProcess, CapturesOutputAndAnswersQuestions) {
    TempDir dir;
    // The question ends without a line break and the script reads twice, so the caller can count
    // neither on whole lines of output nor on a single answer being enough.
    WriteText(dir / "ask.sh",
              "echo start\n"
              "echo 'to error' >&2\n"
              "printf 'Overwrite? '\n"
              "read answer\n"
              "echo \"answer=[$answer]\"\n"
              "read again\n"
              "echo \"again=[$again]\"\n"
              "exit 3\n");
    StdProcessOptions options;
    // read stops at the line feed and drops it, so the carriage return stays in the variable:
    // "N\r\n" shows as "[N\r]".
    options.standardInputAnswer = "N\r\n";
    std::vector<std::string> chunks;
    options.onChunk = [&](const std::string& chunk, bool) { chunks.push_back(chunk); };
    StdProcessResult result = Std_RunProcess({"sh", dir / "ask.sh"}, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "start\nto error\nOverwrite? answer=[N\r]\nagain=[N\r]\n");
    EXPECT_EQ(result.errorOutput, "");
    std::string joined;
    // How the output is cut into chunks depends on timing, so only the joined text is compared.
    for (const auto& chunk : chunks) joined += chunk;
    EXPECT_EQ(joined, result.output);

    options.mergeErrorIntoOutput = false;
    options.onChunk = nullptr;
    result = Std_RunProcess({"sh", dir / "ask.sh"}, options);
    EXPECT_EQ(result.output, "start\nOverwrite? answer=[N\r]\nagain=[N\r]\n");
    EXPECT_EQ(result.errorOutput, "to error\n");
}

TEST(StdProcess, ArgumentsAreNeverInterpretedByAShell) {
    TempDir dir;
    StdProcessOptions options;
    options.workingDirectory = dir.path();
    // printf repeats its format for each further argument, so the output shows the arguments
    // exactly as received. A shell would have run touch, and pwned would then lie in the working
    // directory checked below.
    const StdProcessResult result =
        Std_RunProcess({"printf", "%s|", "a b", "$(touch pwned)", "; rm -rf x", "*"}, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "a b|$(touch pwned)|; rm -rf x|*|");
    EXPECT_FALSE(fs::exists(dir / "pwned"));

    EXPECT_EQ(Std_RunProcess({"pwd"}, options).output, dir.path() + "\n");
    // Without an answer the child reads an empty input instead of waiting.
    EXPECT_EQ(Std_RunProcess({"cat"}).output, "");
}

TEST(StdProcess, LargeOutputAndFailures) {
    // Far more than a pipe normally holds: the output must be read while the child runs, or each
    // side would wait for the other.
    const StdProcessResult big = Std_RunProcess({"head", "-c", "1000000", "/dev/zero"});
    EXPECT_EQ(big.output.size(), 1000000u);
    // $$ is the shell's own process id. A child ended by a signal has no exit code, so 128 plus
    // the signal's number is reported, here 137.
    EXPECT_EQ(Std_RunProcess({"sh", "-c", "kill -9 $$"}).exitCode, 128 + 9);

    const StdProcessResult missing = Std_RunProcess({"kestrano-no-such-program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.startError.empty());
    EXPECT_EQ(missing.output, "");
    EXPECT_FALSE(Std_RunProcess({}).started);
    // A child that closes its input while answers keep coming does not end the caller.
    StdProcessOptions options;
    // Writing to a pipe that nobody reads raises SIGPIPE, which by default ends the writer; the
    // short sleep leaves time for such a write.
    options.standardInputAnswer = "N\n";
    EXPECT_EQ(Std_RunProcess({"sh", "-c", "exec 0<&-; sleep 0.05; echo done"}, options).output, "done\n");
}

TEST(StdProcess, SplitCommandLine) {
    // Runs of blanks part the arguments, quotes hold blanks together, a doubled quote inside
    // quotes stands for one, and a bare pair gives an empty argument. $HOME stays as written.
    EXPECT_EQ(Std_SplitCommandLine("  dcmdump  +P \"0010,0010\" \"a \"\"b\"\" c\" \"\" $HOME "),
              (std::vector<std::string>{"dcmdump", "+P", "0010,0010", "a \"b\" c", "", "$HOME"}));
    EXPECT_TRUE(Std_SplitCommandLine(" \t").empty());
}

TEST(StdDesktop, DocumentsFoldersAndProgramsGoThroughTheLauncher) {
    TempDir dir;
    WriteText(dir / "help.html", "x");
    std::vector<std::pair<std::vector<std::string>, std::string>> calls;
    // Takes the place of the real launcher: it notes the request and starts nothing. It holds
    // calls by reference, hence the reset once the requests are made.
    Std_SetDesktopLauncher([&](const std::vector<std::string>& argv, const std::string& folder) {
        calls.push_back({argv, folder});
        return true;
    });
    EXPECT_TRUE(Std_ExecuteProcess(dir / "help.html", "", "", 1));
    EXPECT_TRUE(Std_ExecuteProcess("https://example.org/a?b=1", "", "", 1));
    EXPECT_TRUE(Std_ExecuteProcess("help.html", "", dir.path(), 1));
    EXPECT_TRUE(Std_ExecuteProcess("sh", "-c \"echo hi\"", dir.path(), 1));
    EXPECT_TRUE(Std_CallWindowsExplorer(dir.path(), false));
    // With true, the folder that holds the file is opened, not the file.
    EXPECT_TRUE(Std_CallWindowsExplorer(dir / "help.html", true));
    EXPECT_FALSE(Std_ExecuteProcess("", "", "", 1));
    Std_SetDesktopLauncher(nullptr);

    using Argv = std::vector<std::string>;
    // Seven requests but six calls: the last one is refused before it reaches the launcher.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].first, (Argv{"xdg-open", dir / "help.html"}));
    EXPECT_EQ(calls[1].first, (Argv{"xdg-open", "https://example.org/a?b=1"}));
    EXPECT_EQ(calls[2].first, (Argv{"xdg-open", "help.html"}));
    EXPECT_EQ(calls[2].second, dir.path());
    EXPECT_EQ(calls[3].first, (Argv{"sh", "-c", "echo hi"}));
    EXPECT_EQ(calls[4].first, (Argv{"xdg-open", dir.path()}));
    EXPECT_EQ(calls[5].first, (Argv{"xdg-open", dir.path()}));

    // The real launcher reports a program that cannot start.
    EXPECT_FALSE(Std_StartDetached({"kestrano-no-such-program"}, ""));
    EXPECT_TRUE(Std_StartDetached({"true"}, dir.path()));
}

// The caller of a watched start hears each program's exit status once it ended, from the reaping
// thread; one that cannot start is refused at once and never heard of.
TEST(StdProcess, AWatchedStartTellsHowTheProgramEnded) {
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    for (const Case& c : {Case{{"true"}, 0}, Case{{"false"}, 1}, Case{{"sh", "-c", "exit 3"}, 3}}) {
        // Shared with the reaping thread, which may still be inside set_value when the wait ends.
        auto ended = std::make_shared<std::promise<int>>();
        std::future<int> status = ended->get_future();
        ASSERT_TRUE(Std_StartDetached(c.argv, "", [ended](int code) { ended->set_value(code); }));
        // The time limit turns a callback that does not come into a failure; get() alone would
        // wait without end.
        ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.argv.back();
        EXPECT_EQ(status.get(), c.status) << c.argv.back();
    }
    bool heard = false;
    EXPECT_FALSE(Std_StartDetached({"kestrano-no-such-program"}, "", [&heard](int) { heard = true; }));
    EXPECT_FALSE(heard);
}

TEST(StdRegistry, FindsNothing) {
    std::string value = "x";
    // Unlike the read from a missing ini file, this failed lookup empties value.
    EXPECT_FALSE(Std_ReadRegeditString(HKEY_CLASSES_ROOT, ".mht\\OpenWithList", "", value));
    EXPECT_EQ(value, "");
}
