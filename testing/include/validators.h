// Independent checks of the files our writers produce: dciodvfy (dicom3tools), DCMTK's dcmdump and
// pydicom run by the distribution's Python; DCMTK's dcmmkdir makes DICOMDIRs as other programs write
// them. The programs are found at configure time (KESTRANO_DCIODVFY, KESTRANO_SYSTEM_PYTHON,
// KESTRANO_DCMMKDIR, KESTRANO_DCMDUMP); the set-up installs them, so a test asserts they are there.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kestrano::testing {

// Standard output (and error, merged) of a command run by the shell; empty when it cannot start.
inline std::string CommandOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int rc = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline bool HaveDciodvfy() {
    return !std::string(KESTRANO_DCIODVFY).empty();
}
inline bool HavePython() {
    return !std::string(KESTRANO_SYSTEM_PYTHON).empty();
}

// Runs DCMTK's dcmmkdir (KESTRANO_DCMMKDIR) with the options given, in the folder (file names are
// taken relative to it); returns what it printed, `ok` whether it succeeded.
inline std::string RunDcmmkdir(const std::string& folder, const std::string& options, bool* ok = nullptr) {
    int status = -1;
    const std::string out =
        CommandOutput("cd '" + folder + "' && '" + std::string(KESTRANO_DCMMKDIR) + "' " + options, &status);
    if (ok != nullptr) *ok = status == 0;
    return out;
}

inline bool HaveDcmdump() {
    return !std::string(KESTRANO_DCMDUMP).empty();
}

// What DCMTK's dcmdump (KESTRANO_DCMDUMP) prints of the file with the options given (standard error
// merged); `ok` whether it succeeded.
inline std::string RunDcmdump(const std::string& path, const std::string& options, bool* ok = nullptr) {
    int status = -1;
    const std::string out =
        CommandOutput("'" + std::string(KESTRANO_DCMDUMP) + "' " + options + " '" + path + "'", &status);
    if (ok != nullptr) *ok = status == 0;
    return out;
}

// The error lines dciodvfy reports for the file, without the file-specific parts (element values
// quoted in the message stay), as a set so that a written file can be compared with its source.
inline std::set<std::string> DciodvfyErrors(const std::string& path, std::string* report = nullptr) {
    const std::string text = CommandOutput("'" + std::string(KESTRANO_DCIODVFY) + "' '" + path + "'");
    if (report != nullptr) *report = text;
    std::set<std::string> errors;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Error", 0) == 0) errors.insert(line);
    return errors;
}

// The errors of `written` that `source` does not have too (empty source: every error), one a line.
inline std::string NewDciodvfyErrors(const std::string& written, const std::string& source = std::string()) {
    const std::set<std::string> before = source.empty() ? std::set<std::string>() : DciodvfyErrors(source);
    std::string fresh;
    for (const std::string& e : DciodvfyErrors(written))
        if (before.count(e) == 0) fresh += e + "\n";
    return fresh;
}

// Runs a Python script with the distribution's interpreter and returns what it prints (stderr
// merged); `ok` says whether it ran to the end.
inline std::string RunPythonScript(const std::string& script, const std::string& folder, bool* ok = nullptr) {
    const std::string path = folder + "/check.py";
    std::ofstream(path) << script;
    int status = -1;
    const std::string out =
        CommandOutput("'" + std::string(KESTRANO_SYSTEM_PYTHON) + "' '" + path + "'", &status);
    if (ok != nullptr) *ok = status == 0;
    return out;
}

}  // namespace kestrano::testing
