// Feeds arbitrary text to the readers of dictionary files ("dcmtk.dic" lines "GE {0xGGGG, 0xEEEE,VR,Name}"
// and lines "(GGGG,EEEE) Name VR VM"), to the file dump's reader of "dcmtk.dic" (the text is the
// program folder's dictionary while a fixed image is dumped), then to the bridge's "tag;value" result
// lines and its lookup. Every file is removed before the next input.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dictionary.h>
#include <Standard/std_program.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The program folder of this process while dumping: "dcmtk.dic" (the input) and the image dumped.
struct ProgramFolder {
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("kestrano_dictionary_fuzz_program_" + std::to_string(::getpid()));
    ProgramFolder() {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        Std_SetProgramFolder(folder.string() + "/");
        // A bare implicit little endian data set: modality, patient name, rows, a short pixel data.
        const unsigned char image[] = {0x08, 0x00, 0x60, 0x00, 0x02, 0x00, 0x00, 0x00, 'C',  'T',  0x10,
                                       0x00, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 'A',  '^',  'B',  ' ',
                                       0x28, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0xE0,
                                       0x7F, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00};
        FILE* f = std::fopen(Image().c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(image, 1, sizeof image, f);
            std::fclose(f);
        }
    }
    ~ProgramFolder() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string Dictionary() const { return (folder / "dcmtk.dic").string(); }
    std::string Image() const { return (folder / "image.dcm").string(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parsed "dcmtk.dic" is kept per path until the file changes: a fresh name per input makes
    // every input parsed for itself.
    static unsigned long run = 0;
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("kestrano_dictionary_fuzz_" + std::to_string(::getpid()) + "_" + std::to_string(run++)))
            .string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::vector<std::string> tags;
    // Any answer will do: the fuzzer looks for crashes.
    static_cast<void>(DCM_DICTIONARY::LoadDictionary(path, "CT", tags));
    static_cast<void>(DCM_DICTIONARY::LoadDictionary(path, "00", tags));
    for (const std::string& tag : tags)
        if (tag.size() != 9 || tag[4] != ',') std::abort();

    DCM_DICTIONARY dictionary;
    static_cast<void>(dictionary.LoadDictionary2(path));
    std::remove(path.c_str());
    for (short group : {0x0008, 0x0010, 0x0028, 0x7FE0})
        for (short element : {0x0000, 0x0010, 0x0060})
            if (dictionary.GetElementVR(group, element).size() > 2) std::abort();

    // The same text as the dictionary of the file dump.
    static const ProgramFolder program;
    f = std::fopen(program.Dictionary().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    {
        DCM_COMMAND dumper;
        if (!dumper.DumpImage(program.Image().c_str())) std::abort();  // a readable dictionary gives a dump
    }
    std::remove(program.Dictionary().c_str());

    // The same text as result lines of the bridge: the first value of a tag wins.
    auto lines = std::make_unique<std::vector<std::string>>();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    std::vector<std::string> keys;
    for (const std::string& l : *lines) keys.push_back(l.substr(0, l.find(';')));
    DCM_COMMAND command;
    command.setResult(std::move(lines));
    for (const std::string& key : keys) command.GetValue(key);
    for (const std::string& tag : tags) command.GetValue(tag);
    return 0;
}
