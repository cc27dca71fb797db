// A file the user asked to save, written as a stream: the bytes go to a temporary file in the
// target's folder, which replaces the target only when Commit has written, flushed and closed it
// without error. A writer destroyed before Commit (or whose Commit failed) removes its temporary
// file and leaves the target as it was. A writer that can only open a file by its name (an image
// library) writes to TemporaryPath() instead of the stream; Commit then replaces the target alike.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class Std_SafeFile {
  public:
    // Creates the temporary file, under a name no other file holds, with the permissions the target
    // has (or a new file would get); Stream() is null and Error() tells why when it cannot be.
    // keepExtension ends the temporary name with the target's extension, for a writer that picks
    // the file's type by its name.
    explicit Std_SafeFile(const std::string& target, bool keepExtension = false);
    ~Std_SafeFile();
    Std_SafeFile(const Std_SafeFile&) = delete;
    Std_SafeFile& operator=(const Std_SafeFile&) = delete;

    // The temporary file's stream (binary); null when it could not be created or after Commit.
    FILE* Stream() const { return stream; }
    // The temporary file's path; "" when it could not be created or once Commit has renamed it.
    const std::string& TemporaryPath() const { return temporary; }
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
