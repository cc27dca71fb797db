// The members of a zip archive, read with minizip, for the tests to look inside written workbooks.
#pragma once

#include <unzip.h>

#include <string>
#include <utility>
#include <vector>

// Every member in the archive's order, with its bytes; empty when the archive cannot be read.
inline std::vector<std::pair<std::string, std::string>> ZipMembers(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> members;
    unzFile zip = unzOpen64(path.c_str());
    if (!zip) return members;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[1024] = {};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK)
            break;
        std::string bytes;
        char buffer[65536];
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
        unzCloseCurrentFile(zip);
        members.emplace_back(name, std::move(bytes));
    }
    unzClose(zip);
    return members;
}

// One member's bytes; "" when the archive does not hold it.
inline std::string ZipMember(const std::string& path, const std::string& name) {
    for (auto& [memberName, bytes] : ZipMembers(path))
        if (memberName == name) return bytes;
    return "";
}
