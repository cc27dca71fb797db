// Points the program folder (where delivered files such as "dcmtk.dic" are looked up) at a test's
// own folder for the lifetime of one object.
#pragma once

#include <Standard/std_program.h>

#include <filesystem>

namespace kestrano::testing {

class ProgramFolder {
  public:
    explicit ProgramFolder(const std::filesystem::path& folder) {
        Std_SetProgramFolder(folder.string() + "/");
    }
    ~ProgramFolder() { Std_SetProgramFolder(""); }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
};

}  // namespace kestrano::testing
