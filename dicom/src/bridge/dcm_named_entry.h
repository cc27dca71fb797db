// An entry of the toolkit wrapper bound by name for one use (dlopen, dlsym, the call, dlclose), so
// that a missing library only skips the step. Shared by the bridge and the image.
#pragma once

#include <Dicom/dcm_command.h>
#include <dlfcn.h>

// One entry of the wrapper bound by name for one use: the library is opened, the symbol looked up
// and the library released again when the object goes. A missing library or symbol gives null.
template <typename Fn>
class NamedEntry {
  public:
    explicit NamedEntry(const char* symbol) {
        handle_ = ::dlopen(DCM_COMMAND::GetToolkitLibraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) function_ = reinterpret_cast<Fn>(::dlsym(handle_, symbol));
    }
    ~NamedEntry() {
        if (handle_) ::dlclose(handle_);
    }
    NamedEntry(const NamedEntry&) = delete;
    NamedEntry& operator=(const NamedEntry&) = delete;
    Fn get() const { return function_; }

  private:
    void* handle_ = nullptr;
    Fn function_ = nullptr;
};
