// libFuzzer target of the header reads: the wrapper parses a file's header from its first block in
// memory and only falls back to DCMTK's file stream when the block does not settle it. Any bytes
// must give the same answer and the same element values as DCMTK's own load of the file (its "US or
// SS" values stored as UN signed as the wrapper signs them), and the
// value entries (18, 20, 21, 19, named meta entries, 15) must neither crash nor misreport. Files with
// directory records or nesting the wrapper refuses before parsing are only checked to be refused.
#include <QuorDcmtk/quordcmtk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/qd_common.h"
#include "prescan/qd_prescan.h"

namespace {

// The entries take a path: each input goes to one file per process, removed at exit.
struct InputFile {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("kestrano_qd_header_fuzz_" + std::to_string(::getpid()) + ".dcm"))
                           .string();
    ~InputFile() { std::remove(path.c_str()); }
};

const std::string& TempPath() {
    static const InputFile file;
    return file.path;
}

[[noreturn]] void Mismatch(const char* what, const DcmObject* object) {
    std::fprintf(stderr, "head parse and file load differ: %s at %s\n", what,
                 object ? object->getTag().toString().c_str() : "(top)");
    std::abort();
}

// The two parses must hold the same tree: same elements in the same order, same VRs, lengths and
// value texts.
void Compare(DcmItem& mine, DcmItem& theirs, int depth) {
    if (mine.card() != theirs.card()) Mismatch("element count", nullptr);
    DcmObject* a = mine.nextInContainer(nullptr);
    DcmObject* b = theirs.nextInContainer(nullptr);
    for (; a && b; a = mine.nextInContainer(a), b = theirs.nextInContainer(b)) {
        if (a->getTag() != b->getTag()) Mismatch("tag", b);
        if (a->ident() != b->ident()) Mismatch("VR", b);
        if (a->getLengthField() != b->getLengthField()) Mismatch("length", b);
        if (a->ident() == EVR_SQ) {
            auto* sa = static_cast<DcmSequenceOfItems*>(a);
            auto* sb = static_cast<DcmSequenceOfItems*>(b);
            if (sa->card() != sb->card()) Mismatch("item count", b);
            // Items taken in turn: reached by position, each would cost a walk from the first.
            if (depth < 8) {
                DcmObject* ia = sa->nextInContainer(nullptr);
                DcmObject* ib = sb->nextInContainer(nullptr);
                for (; ia && ib; ia = sa->nextInContainer(ia), ib = sb->nextInContainer(ib))
                    Compare(*static_cast<DcmItem*>(ia), *static_cast<DcmItem*>(ib), depth + 1);
            }
        } else if (a->isLeaf() && a->getTag() != DCM_PixelData) {
            auto* ea = static_cast<DcmElement*>(a);
            auto* eb = static_cast<DcmElement*>(b);
            if (quordcmtk::detail::ElementText(*ea) != quordcmtk::detail::ElementText(*eb))
                Mismatch("value", b);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = TempPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    quordcmtk::detail::EnsureInitialised();
    // Both loads are caught as the public entries catch them: DCMTK throws from inside its parse on
    // some inputs. A throw counts as a failed load; what it leaves allocated is reported by the leak
    // check at the end of the input.
    DcmFileFormat mine;
    bool loaded = false;
    try {
        loaded = quordcmtk::detail::Load(path, mine, quordcmtk::detail::LoadDepth::kHeaderOnly, false);
    } catch (...) {
        loaded = false;
    }
    // Files the wrapper refuses before parsing their header (directory records DCMTK's parse loses
    // memory on, sequences nested deep enough to exhaust its stack, deflated data sets holding more
    // than they can) are not handed to DCMTK's own load.
    std::vector<uint32_t> unknown;
    if (!quordcmtk::detail::WalkRefusal(path, quordcmtk::detail::WalkExtent::kHeader, &unknown).empty()) {
        if (loaded) Mismatch("a refused file loads", nullptr);
        return 0;
    }
    DcmFileFormat theirs;
    bool reference = false;
    try {
        reference = theirs
                        .loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                          ERM_autoDetect, DCM_PixelData)
                        .good();
    } catch (...) {
        reference = false;
    }
    if (reference) quordcmtk::detail::SignUnknownValues(theirs, unknown);
    if (loaded != reference)
        Mismatch(loaded ? "only the head parse succeeds" : "only the file load succeeds", nullptr);
    if (loaded) {
        if (mine.getDataset()->getOriginalXfer() != theirs.getDataset()->getOriginalXfer())
            Mismatch("transfer syntax", nullptr);
        Compare(*mine.getMetaInfo(), *theirs.getMetaInfo(), 0);
        Compare(*mine.getDataset(), *theirs.getDataset(), 0);
    }

    // The value entries on the same bytes: tags from the data set itself and a few fixed ones.
    std::vector<quordcmtk::Tag> tags = {{0x0008, 0x0060}, {0x0010, 0x0010}, {0x0028, 0x0010},
                                        {0x0020, 0x0032}, {0x0002, 0x0010}, {0x3006, 0x0084}};
    if (loaded) {
        DcmDataset* set = theirs.getDataset();
        for (DcmObject* o = set->nextInContainer(nullptr); o && tags.size() < 64; o = set->nextInContainer(o))
            tags.push_back({o->getGTag(), o->getETag()});
    }
    std::vector<std::string> values;
    const bool read = quordcmtk::ReadValues(path, tags, values);
    if (read != loaded) Mismatch("ReadValues disagrees with the load", nullptr);
    if (read && values.size() != tags.size()) Mismatch("ReadValues count", nullptr);
    // Entry 21 on the file twice: the same values for each.
    std::vector<std::vector<std::string>> ofFiles;
    const bool readFiles = quordcmtk::ReadValuesOfFiles({path, path}, tags, ofFiles);
    if (readFiles != read || (read && (ofFiles.size() != 2 || ofFiles[0] != values || ofFiles[1] != values)))
        Mismatch("ReadValuesOfFiles disagrees with ReadValues", nullptr);
    std::string value;
    // Found or not, both are answers: the fuzzer looks for crashes and leaks.
    static_cast<void>(quordcmtk::ReadValue(path, 0x0008, 0x0060, value));
    static_cast<void>(quordcmtk::ReadValue(path, 0x3006, 0x0084, value));
    static_cast<void>(
        quordcmtk::ReadMetaValue(path, 0x0010, value));  // any answer will do: the fuzzer looks for crashes
    char buffer[64];
    static_cast<void>(getTransferSyntaxe(path.c_str(), buffer, sizeof buffer));
    char meta[quordcmtk::kMetaInfoCount][32];
    char* metaBuffers[quordcmtk::kMetaInfoCount];
    for (size_t i = 0; i < quordcmtk::kMetaInfoCount; ++i) metaBuffers[i] = meta[i];
    static_cast<void>(getAllValuesInMetaInfo(path.c_str(), metaBuffers, sizeof meta[0]));
    quordcmtk::GetFrameValueCount(path);
    return 0;
}
