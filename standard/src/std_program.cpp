/*
 * Finds the program's own folder and the user's configuration folder, and brings delivered files
 * from the first to the second. The program folder comes from the running executable unless
 * Std_SetProgramFolder has set another, which folderMutex guards. Both folders are returned with a
 * closing separator, so that names are appended directly.
 */
#include <Standard/std_program.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "std_internal.h"

namespace fs = std::filesystem;

namespace {

std::mutex folderMutex;
std::string programFolderOverride;

}  // namespace

std::string Std_GetProgramPath() {
    // The executable of a running process does not change: read the link once, not on every
    // lookup of a delivered file (loaders ask for it once per image).
    static const std::string path = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : exe.string();
    }();
    return path;
}

std::string Std_GetProgramFolder() {
    {
        std::lock_guard<std::mutex> lock(folderMutex);
        if (!programFolderOverride.empty()) return programFolderOverride;
    }
    const std::string exe = Std_GetProgramPath();
    if (exe.empty()) return "./";
    return stdinternal::WithTrailingSeparator(fs::path(exe).parent_path().string());
}

void Std_SetProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folderMutex);
    programFolderOverride = folder.empty() ? std::string() : stdinternal::WithTrailingSeparator(folder);
}

std::string Std_GetUserFolder() {
    fs::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is accepted; a relative or empty one falls back to HOME.
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".config";
    }
    const fs::path folder = base / "kestrano";
    std::error_code ec;
    // A failure is not reported here: the path is returned anyway, and using it then fails.
    fs::create_directories(folder, ec);
    return stdinternal::WithTrailingSeparator(folder.string());
}

std::string Std_GetUserFile(const std::string& name) {
    const std::string path = Std_GetUserFolder() + name;
    std::error_code ec;
    // A file the user already has is not overwritten. The path is returned even if nothing was
    // delivered or the copy failed.
    if (!fs::exists(path, ec)) {
        const std::string delivered = Std_GetProgramFolder() + name;
        if (fs::is_regular_file(delivered, ec)) fs::copy_file(delivered, path, ec);
    }
    return path;
}
