// A file the user asked to save, written as a stream: the bytes go to a temporary file in the
// target's folder, which replaces the target only when Commit has written, flushed and closed it
// without error. A writer destroyed before Commit (or whose Commit failed) removes its temporary
// file and leaves the target as it was.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class Std_SafeFile {
  public:
    // Creates the temporary file; Stream() is null and Error() tells why when it cannot be.
    explicit Std_SafeFile(const std::string& target);
    ~Std_SafeFile();
    Std_SafeFile(const Std_SafeFile&) = delete;
    Std_SafeFile& operator=(const Std_SafeFile&) = delete;

    // The temporary file's stream (binary); null when it could not be created or after Commit.
    FILE* Stream() const { return stream; }
    // Writes the bytes; false (and every later Write and Commit false) once a write has failed.
    [[nodiscard]] bool Write(const void* bytes, size_t n);
    // Flushes, syncs (unless syncToDisk is false: many small files written in a row) and closes the
    // temporary file and renames it over the target. False, target untouched and temporary removed,
    // when any write or this step failed.
    [[nodiscard]] bool Commit(bool syncToDisk = true);
    // "Cannot create file ..." or "Cannot write file ..." with the system's reason; "" otherwise.
    const std::string& Error() const { return error; }

  private:
    std::string target;
    std::string temporary;
    FILE* stream = nullptr;
    bool failed = false;
    std::string error;
};
