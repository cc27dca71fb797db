// Processes, the desktop and the registry: child processes run from an argument vector (never
// through a shell) with their output captured, documents and folders handed to the desktop's
// default application (xdg-open), and registry reads, which find nothing on this platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct StdProcessOptions {
    std::string workingDirectory;  // "" keeps the caller's
    // Written to the child's standard input whenever the child has consumed the previous copy,
    // so that a question is always answered ("N\r\n" answers no). "" gives the child an empty
    // standard input.
    std::string standardInputAnswer;
    // Standard error goes into the same pipe as standard output (one stream, in the order the
    // child wrote it); otherwise it is captured apart.
    bool mergeErrorIntoOutput = true;
    // Called for each chunk read (at most 4095 bytes), with fromError true for standard error.
    std::function<void(const std::string& chunk, bool fromError)> onChunk;
};

struct StdProcessResult {
    bool started = false;     // false: nothing ran (startError says why)
    int exitCode = -1;        // the child's exit status; 128 + signal when a signal ended it
    std::string output;       // standard output (and standard error when merged)
    std::string errorOutput;  // standard error when not merged
    std::string startError;
};

// Runs argv[0] (looked up in PATH) with the arguments argv[1..] and waits for it to end.
StdProcessResult Std_RunProcess(const std::vector<std::string>& argv, const StdProcessOptions& options = {});

// Splits a command line into arguments: blanks separate, double quotes group (a doubled quote
// inside quotes is a quote). No other character is special: nothing is expanded.
std::vector<std::string> Std_SplitCommandLine(const std::string& commandLine);

// Starts a program without waiting for it (argument vector, optional working folder).
using StdDesktopLauncher =
    std::function<bool(const std::vector<std::string>& argv, const std::string& folder)>;

// The default launcher: posix_spawnp, the child reaped in the background. True when it started.
// onEnd, when given, gets the child's exit status once it ended (from the reaping thread; -1 when
// it did not end normally).
bool Std_StartDetached(const std::vector<std::string>& argv, const std::string& folder,
                       const std::function<void(int exitStatus)>& onEnd = {});

// Replaces the launcher used by Std_ExecuteProcess and Std_CallWindowsExplorer (tests install one
// that records and starts nothing); an empty one restores Std_StartDetached. Returns the previous.
StdDesktopLauncher Std_SetDesktopLauncher(StdDesktopLauncher launcher);

// Opens the file with the desktop: a program (an executable file, or a name found in PATH) is
// started with the parameters split by Std_SplitCommandLine; a document, folder or web address
// goes to "xdg-open". The show command is accepted for callers and has no effect here.
bool Std_ExecuteProcess(const std::string& file, const std::string& parameters, const std::string& folder,
                        int showCommand);
// Std_ExecuteProcess whose caller hears how the started program ended: onEnd gets its exit status
// from the reaping thread (the desktop's launcher, xdg-open, ends non-zero when nothing could open
// the file). A launcher installed by Std_SetDesktopLauncher gives no status: onEnd is not called.
bool Std_ExecuteProcessWatched(const std::string& file, const std::string& parameters,
                               const std::string& folder, const std::function<void(int exitStatus)>& onEnd);

// Shows the folder in the file manager; with select true, the folder that holds the file.
bool Std_CallWindowsExplorer(const std::string& path, bool select);

// Registry roots, for callers written against them.
using HKEY = std::uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

// There is no registry here: value becomes "" and the result is false (not found).
bool Std_ReadRegeditString(HKEY root, const std::string& key, const std::string& name, std::string& value);
