// Feeds arbitrary text to the browser history reader as a file, walks the tree it builds (every
// record linked to its series, study and patient) and saves it again. The root's "Path" is
// replaced by an existing folder when the text holds the placeholder "@", so that the whole tree
// is read.
#include <Dicom/dcm_directory.h>
#include <StdForms/std_recording_handler.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A folder of this process, removed at exit.
struct Scratch {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kestrano_history_fuzz_" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(path); }
    ~Scratch() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StdRecordingDialogHandler recorder;
    static const Scratch scratch;
    const std::filesystem::path& folder = scratch.path;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        text.replace(at, 1, folder.string());
        at += folder.string().size() - 1;
    }
    const std::string path = (folder / "h.src").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    DCM_Directory d;
    static_cast<void>(d.LoadFromFile(path));  // any answer will do: the fuzzer looks for crashes
    for (const auto& p : d.Patients)
        for (const auto& st : p->Studies) {
            if (st->ParentPatient != p.get()) std::abort();
            for (const auto& se : st->SeriesList) {
                if (se->ParentStudy != st.get()) std::abort();
                for (const auto& f : se->Files)
                    if (f->ParentSeries != se.get() || f->PatientID != p->PatientID) std::abort();
            }
        }
    static_cast<void>(d.SaveToFile((folder / "saved.src").string()));
    recorder.Clear();
    std::remove(path.c_str());
    return 0;
}
