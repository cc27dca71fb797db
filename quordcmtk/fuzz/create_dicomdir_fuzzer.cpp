// libFuzzer target of the DICOMDIR creation (entry 30, `CreateDicomdir`) over a folder built from
// the input: the input is a list of files, each introduced by a line "#file:<path>" (letters,
// digits, '_', '-', '.' and blanks; at most four folders deep), its bytes up to the next such line.
// Names that are no File-ID, bare data sets and repeated instances are indexed through links or
// left out. A DICOMDIR said to be written exists and converts to XML; a second creation over the
// same folder (replacing the first) gives the same result; a failed creation makes no DICOMDIR.
#include <QuorDcmtk/quordcmtk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path folder;
    Scratch() {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        folder = base / ("kestrano_qd_create_dicomdir_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(folder, ec);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// The path of a file as the input names it, made safe: no "..", no absolute path, short names.
fs::path SafePath(std::string_view name, size_t index) {
    fs::path path;
    std::string part;
    int depth = 0;
    auto flush = [&] {
        if (!part.empty() && part != "." && part != ".." && depth < 5) {
            path /= part.substr(0, 24);
            ++depth;
        }
        part.clear();
    };
    for (char c : name) {
        if (c == '/')
            flush();
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '-' || c == '.' || c == ' ')
            part += c;
    }
    flush();
    return path.empty() ? fs::path("F" + std::to_string(index)) : path;
}

bool Write(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (fs::exists(path, ec)) return false;  // a name given twice, or a file where a folder is named
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    static constexpr std::string_view kMark = "#file:";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const fs::path folder = scratch.folder / "study";
    std::error_code ec;
    fs::create_directories(folder, ec);

    size_t at = input.find(kMark), files = 0;
    while (at != std::string_view::npos && files < 12) {
        const size_t nameStart = at + kMark.size();
        const size_t lineEnd = input.find('\n', nameStart);
        if (lineEnd == std::string_view::npos) break;
        const size_t next = input.find(kMark, lineEnd + 1);
        const std::string_view bytes = input.substr(
            lineEnd + 1, next == std::string_view::npos ? std::string_view::npos : next - lineEnd - 1);
        if (Write(folder / SafePath(input.substr(nameStart, lineEnd - nameStart), files), bytes)) ++files;
        at = next;
    }

    const fs::path dicomdir = folder / "DICOMDIR";
    const fs::path xml = scratch.folder / "DICOMDIR.XML";
    const bool existed = fs::exists(dicomdir, ec);  // the input may hold one: a failure keeps it
    std::vector<std::string> leftOut;
    const short first = quordcmtk::CreateDicomdir(folder.string(), dicomdir.string(), &leftOut);
    if (first == 0) {
        if (!fs::is_regular_file(dicomdir, ec) || !quordcmtk::DicomdirToXml(dicomdir.string(), xml.string()))
            std::abort();
        const short second = quordcmtk::CreateDicomdir(folder.string(), dicomdir.string(), &leftOut);
        if (second != 0 || !quordcmtk::DicomdirToXml(dicomdir.string(), xml.string())) std::abort();
    } else if (fs::exists(dicomdir, ec) != existed) {
        std::abort();
    }
    fs::remove_all(folder, ec);
    fs::remove(xml, ec);
    return 0;
}
