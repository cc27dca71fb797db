// Text helpers of the cost-function units.
#include "mth_funct_text.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace mth_funct_text {

std::string FormatFixed(double v, int decimals) {
    // The largest double has 309 digits before the point, so with a sign and the point there is
    // still room for 89 decimals.
    char buffer[400];
    const auto res = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
    return std::string(buffer, res.ptr);
}

bool ParseNumber(std::string_view& text, double& v) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // from_chars refuses a leading '+', which printf-style readers accept.
    if (first != last && *first == '+') ++first;
    const auto res = std::from_chars(first, last, v);
    // On failure neither text nor v has changed, since from_chars leaves v alone when it reports
    // an error.
    if (res.ec != std::errc() || res.ptr == first) return false;
    // Counted from the start of text, so skipped blanks and a plus go too: " +2.5 7" loses 5
    // characters and leaves " 7".
    text.remove_prefix(static_cast<size_t>(res.ptr - text.data()));
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    namespace fs = std::filesystem;
    if (path.empty()) return false;
    const fs::path target(path);
    fs::path temp = target;
    // The process id keeps two processes writing the same path from sharing a temporary file.
    temp += ".tmp" + std::to_string(static_cast<long>(::getpid()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the buffered data, so a late write error, such as a full disk, shows in
        // the test below.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    // Replaces an existing target in one step, so readers find either the old content or the new.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace mth_funct_text
