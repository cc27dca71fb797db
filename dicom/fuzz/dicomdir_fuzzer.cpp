// libFuzzer target of the binary DICOMDIR readers: the input is a DICOMDIR file, converted to XML
// by the wrapper (entry 29), read back by the tree builder from that file, and loaded whole by the
// bridge (`DCMTKLoadDICOMDIR`). The same bytes are then one file of a folder indexed by the DICOMDIR
// creation (entry 30, through `DCMTKCreateDICOMDIR`), beside a fixed image, and the DICOMDIR made
// there is read back. Every file is removed before the next input.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dicomdir.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One scratch folder per process (in memory when /dev/shm is there), removed at exit.
struct Scratch {
    fs::path folder;
    Scratch() {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        folder = base / ("kestrano_dicomdir_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(folder, ec);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

bool Write(const fs::path& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// A small CT image (explicit VR little endian, 2 x 2, 16-bit) that every DICOMDIR can index.
std::string FixedImage() {
    std::string b(128, '\0');
    b += "DICM";
    auto put16 = [&](uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(v));
        put16(static_cast<uint16_t>(v >> 16));
    };
    auto text = [&](uint16_t g, uint16_t e, const char* vr, std::string v) {
        if (v.size() % 2) v += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
        put16(g);
        put16(e);
        b += vr;
        put16(static_cast<uint16_t>(v.size()));
        b += v;
    };
    auto us = [&](uint16_t g, uint16_t e, uint16_t v) {
        put16(g);
        put16(e);
        b += "US";
        put16(2);
        put16(v);
    };
    const std::string meta = [&] {
        std::string saved;
        saved.swap(b);
        text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.2");
        text(0x0002, 0x0003, "UI", "1.2.3.4.5.6.7");
        text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
        std::string elements;
        elements.swap(b);
        b.swap(saved);
        return elements;
    }();
    put16(0x0002);
    put16(0x0000);
    b += "UL";
    put16(4);
    put32(static_cast<uint32_t>(meta.size()));
    b += meta;
    text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    text(0x0008, 0x0018, "UI", "1.2.3.4.5.6.7");
    text(0x0008, 0x0020, "DA", "20240101");
    text(0x0008, 0x0030, "TM", "120000");
    text(0x0008, 0x0050, "SH", "ACC1");
    text(0x0008, 0x0060, "CS", "CT");
    text(0x0010, 0x0010, "PN", "Fuzz^Patient");
    text(0x0010, 0x0020, "LO", "P1");
    text(0x0020, 0x000D, "UI", "1.2.3.4.1");
    text(0x0020, 0x000E, "UI", "1.2.3.4.2");
    text(0x0020, 0x0010, "SH", "S1");
    text(0x0020, 0x0011, "IS", "1");
    text(0x0020, 0x0013, "IS", "1");
    us(0x0028, 0x0002, 1);
    text(0x0028, 0x0004, "CS", "MONOCHROME2");
    us(0x0028, 0x0010, 2);
    us(0x0028, 0x0011, 2);
    us(0x0028, 0x0100, 16);
    us(0x0028, 0x0101, 16);
    us(0x0028, 0x0102, 15);
    us(0x0028, 0x0103, 0);
    put16(0x7FE0);
    put16(0x0010);
    b += "OW";
    put16(0);
    put32(8);
    b += std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8);
    return b;
}

// Walks a loaded tree: every record and element is reachable.
size_t Walk(const Dcm_DICOMDIR& tree) {
    size_t elements = tree.GetDICOMDIRElmList().size();
    for (const auto& patient : tree.GetPatientList())
        for (const auto& study : patient->GetStudyList())
            for (const auto& serie : study->GetSerieList())
                for (const auto& image : serie->GetImageList()) elements += image->GetElementList().size();
    return elements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    static StdRecordingDialogHandler quiet;  // failures are shown as messages; no window here
    static const std::string image = FixedImage();
    quiet.Clear();

    const fs::path dicomdir = scratch.folder / "DICOMDIR";
    if (!Write(dicomdir, data, size)) return 0;
    const fs::path xml = scratch.folder / "DICOMDIR.XML";
    std::string error;
    if (quordcmtk::DicomdirToXml(dicomdir.string(), xml.string())) {
        const auto tree = Dcm_DICOMDIRFromXmlFile(xml.string(), error);
        if (tree) Walk(*tree);
    } else if (fs::exists(xml)) {
        std::abort();  // a failed conversion leaves no XML file to be taken for this DICOMDIR
    }
    {
        DCM_COMMAND command;
        const auto tree = command.DCMTKLoadDICOMDIR(dicomdir.string(), scratch.folder.string() + "/");
        if (tree) Walk(*tree);
        else if (quiet.messages.empty()) std::abort();  // a failed load says why
    }

    // The same bytes as one file of a folder to index, beside an image.
    std::error_code ec;
    const fs::path folder = scratch.folder / "study";
    fs::create_directories(folder / "series", ec);
    if (Write(folder / "series" / "IM1", image.data(), image.size()) && Write(folder / "series" / "IM2", data, size)) {
        DCM_COMMAND command;
        if (command.DCMTKCreateDICOMDIR(folder.string())) {
            if (!quordcmtk::DicomdirToXml((folder / "DICOMDIR").string(), xml.string())) std::abort();
            const auto tree = Dcm_DICOMDIRFromXmlFile(xml.string(), error);
            if (!tree || tree->GetPatientList().empty()) std::abort();  // the fixed image is indexed
        }
    }
    for (const auto& entry : fs::directory_iterator(scratch.folder, ec)) fs::remove_all(entry.path(), ec);
    return 0;
}
