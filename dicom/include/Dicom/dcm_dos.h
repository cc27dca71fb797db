// The console command runner: runs one command (an argument vector, never a shell) as a child
// process, captures what it writes to standard output and standard error, optionally copies it to
// a log file, and answers "N" to every question the command asks on its standard input.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TDCM_Dos {
  public:
    TDCM_Dos() = default;

    // The Windows NT family test of the original platform: never true here.
    static bool IsWinNT() { return false; }

    // Runs the command line (split into arguments, no shell) and appends each chunk of output
    // (at most 4095 bytes, line breaks kept inside) to list as one item. logFile "no": no log;
    // otherwise every chunk is appended to that file too (created when missing). A command that
    // cannot be started appends nothing. The exit code of the command is returned (-1 when it
    // could not be started).
    int RunDosInList(const std::string& commandLine, std::vector<std::string>* list,
                     const std::string& logFile);
    // The same, the output gathered into one text ("" when the command cannot be started).
    std::string RunDosInString(const std::string& commandLine, const std::string& logFile);

  private:
    int Run(const std::string& commandLine, const std::string& logFile,
            const std::function<void(const std::string&)>& deliver);
};
