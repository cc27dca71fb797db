// Scratch files of the Standard fuzz targets: one folder per process (in memory when /dev/shm is
// there), removed at exit.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

class FuzzFolder {
  public:
    explicit FuzzFolder(const std::string& name) {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error)) base = std::filesystem::temp_directory_path();
        path_ = base / ("kestrano_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_, error);
    }
    ~FuzzFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }

    // Writes the bytes as the file; false when it cannot be written.
    bool Write(const std::string& name, const uint8_t* data, size_t size) const {
        FILE* f = std::fopen(File(name).c_str(), "wb");
        if (f == nullptr) return false;
        const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && ok;
    }

  private:
    std::filesystem::path path_;
};
