/*
 * Runs one file or folder through the wrapper's operations and through DCMTK's own, so that their
 * outcomes can be set side by side. The wrapper roads return an Answer: whether the operation
 * succeeded and, on refusal, the first reason the wrapper gives. The DCMTK roads answer with a
 * plain success flag, and an exception thrown while DCMTK loads a file counts as failure. For a
 * copy, DcmtkElements lists what the source holds, CopyRead and TagsOf list what the copy took,
 * and Missing subtracts one from the other after applying the tag rules below.
 */
#include "cost_roads.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cost_shapes.h"

namespace costfuzz {

namespace {

namespace fs = std::filesystem;

// The first of the reasons given, or "it said nothing".
std::string Why(std::initializer_list<std::string> reasons) {
    for (const std::string& r : reasons)
        if (!r.empty()) return r;
    return "it said nothing";
}

// The reasons arrive as a braced list, so the calls that produce them have all run, left to right,
// before the first non-empty one is picked. Callers put the most specific reason first.
Answer Refused(std::initializer_list<std::string> reasons) {
    return {false, Why(reasons)};
}

// The high 16 bits are the group and the low 16 the element: 0x00280010 gives "(0028,0010)", 11
// characters and a terminator, which fit in the 16 bytes.
std::string Name(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
    return text;
}

// Whether an item of the sequence (or of theirs) holds compressed pixel data: in a compressed syntax,
// or fragments of undefined length in any syntax.
bool HoldsCompressedPixels(DcmSequenceOfItems& sequence, bool encapsulated) {
    // The search goes depth first and stops at the first match. The encapsulated flag is handed
    // down unchanged, because the transfer syntax of the file holds at each level of nesting.
    for (unsigned long i = 0; i < sequence.card(); ++i) {
        DcmItem* item = sequence.getItem(i);
        for (unsigned long e = 0; item != nullptr && e < item->card(); ++e) {
            DcmElement* element = item->getElement(e);
            if (element->getTag() == DCM_PixelData &&
                (encapsulated || element->getLengthField() == DCM_UndefinedLength))
                return true;
            if (element->ident() == EVR_SQ &&
                HoldsCompressedPixels(*static_cast<DcmSequenceOfItems*>(element), encapsulated))
                return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<quordcmtk::Tag>& AskedTags() {
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid.
    static const std::vector<quordcmtk::Tag> tags = [] {
        std::vector<quordcmtk::Tag> t = {
            {0x0008, 0x0005}, {0x0010, 0x0010}, {0x0028, 0x0030}, {0x0009, 0x1000}, {0x0040, 0x0275}};
        for (const HoleTag& h : kHoleTags)
            t.push_back({static_cast<int>(h.tag >> 16), static_cast<int>(h.tag & 0xFFFF)});
        return t;
    }();
    return tags;
}

// The values read are dropped; only whether the read succeeds counts. The header check comes
// first, so a file refused there reports DicomRefusal and one refused later reports
// ValueReadRefusal.
Answer HeaderRead(const std::string& path) {
    if (!quordcmtk::IsDicomHeader(path)) return Refused({quordcmtk::DicomRefusal(path)});
    std::vector<std::string> read;
    if (!quordcmtk::ReadValues(path, AskedTags(), read)) return Refused({quordcmtk::ValueReadRefusal()});
    return {true, {}};
}

// No check of the file comes before this read, so a refusal may concern a value or the file
// itself; both reasons are asked for, the value's first.
Answer ShownValuesRead(const std::string& path) {
    std::vector<std::string> read;
    if (!quordcmtk::ReadShownValues(path, AskedTags(), quordcmtk::kShownValueBytes, read))
        return Refused({quordcmtk::ValueReadRefusal(), quordcmtk::DicomRefusal(path)});
    return {true, {}};
}

Answer Load(const std::string& path, std::vector<int32_t>& buffer, int frames, bool pixels) {
    // Held until the function returns, so the file check, the value read and the pixel read all
    // run inside one scope.
    const quordcmtk::FileReadScope scope(path);
    if (!quordcmtk::IsDicomFile(path)) return Refused({quordcmtk::DicomRefusal(path)});
    std::vector<std::string> read;
    if (!quordcmtk::ReadValues(path, AskedTags(), read)) return Refused({quordcmtk::ValueReadRefusal()});
    // Without a wish for pixels, or with no room for them, the load ends here as a success: an
    // empty buffer is not a refusal.
    if (!pixels || buffer.empty()) return {true, {}};
    const short type = quordcmtk::GetPixelType(path);
    double minimum = 0, maximum = 0;
    bool ok = false;
    // Pixels that already take 32 bits are read straight into the buffer; the other types go
    // through ReadPixelsAs32, which fills the same int32_t buffer. In both cases the size passed
    // counts values, not bytes, and reading starts at frame 0.
    if (type == quordcmtk::kUnsigned32 || type == quordcmtk::kSigned32) {
        quordcmtk::PixelBuffers buffers;
        buffers.s32 = buffer.data();
        // Both pointers name the same storage, which C++ allows for the signed and unsigned forms
        // of one type. An unsigned 0xFFFFFFFF therefore shows as -1 to whoever reads the buffer as
        // int32_t.
        buffers.u32 = reinterpret_cast<uint32_t*>(buffer.data());
        ok = quordcmtk::ReadPixels(path, type, buffers, buffer.size(), &minimum, &maximum, 0, frames);
    } else {
        ok = quordcmtk::ReadPixelsAs32(path, type, buffer.data(), buffer.size(), &minimum, &maximum, 0,
                                       frames);
    }
    if (!ok) return Refused({quordcmtk::PixelReadFailure(), quordcmtk::ValueReadRefusal()});
    return {true, {}};
}

Answer PictureExport(const std::string& path, const std::string& bmp) {
    // Only an answer of 1 is success here, as with convertFile in Conversion, whereas
    // CreateDicomdir answers 0 for success.
    if (quordcmtk::ConvertToBmp(path, bmp, 0) != 1)
        return Refused(
            {quordcmtk::ValueReadRefusal(), quordcmtk::PixelReadFailure(), quordcmtk::DicomRefusal(path)});
    return {true, {}};
}

Answer Conversion(const std::string& path, const std::string& target) {
    if (convertFile(path.c_str(), target.c_str(), 1) != 1)
        return Refused(
            {quordcmtk::ConversionRefusal(), quordcmtk::ValueReadRefusal(), quordcmtk::DicomRefusal(path)});
    return {true, {}};
}

Answer DicomdirCreation(const std::string& folder, const std::string& dicomdir,
                        std::set<std::string>* indexed) {
    std::vector<std::string> leftOut;
    std::vector<quordcmtk::DicomdirFile> files;
    const short result = quordcmtk::CreateDicomdir(folder, dicomdir, &leftOut, &files);
    // Filled before the result is looked at, so the caller gets the indexed names even when the
    // creation is refused. Only files given a file ID count, and they are kept by bare file name,
    // the form DcmtkIndex uses; two files of one name in different subfolders become a single
    // entry.
    if (indexed != nullptr) {
        indexed->clear();
        for (const quordcmtk::DicomdirFile& f : files)
            if (!f.fileId.empty()) indexed->insert(fs::path(f.path).filename().string());
    }
    // With a result of 2 and a first left-out entry "x", the reason reads "it answered 2: x".
    if (result != 0)
        return Refused(
            {"it answered " + std::to_string(result) + (leftOut.empty() ? "" : ": " + leftOut.front())});
    // A success can carry text too: the first entry left out. Callers must judge by the flag, not
    // by whether the text is empty.
    return {true, leftOut.empty() ? std::string() : leftOut.front()};
}

// Reads the records without narrowing (a null question), then the file IDs; the second read is
// made only when the first succeeds, so the reason belongs to the step that failed.
Answer DicomdirRead(const std::string& dicomdir) {
    quordcmtk::DicomdirNodes nodes;
    std::vector<std::string> ids;
    std::string why;
    if (!quordcmtk::ReadDicomdirNodes(dicomdir, nodes, nullptr, &why)) return Refused({why});
    if (!quordcmtk::DicomdirFileIds(dicomdir, ids, &why)) return Refused({why});
    return {true, {}};
}

// Stops after the records, so a file whose records read but whose file IDs do not is accepted here
// and refused by DicomdirRead.
Answer DicomdirNodesRead(const std::string& path) {
    quordcmtk::DicomdirNodes nodes;
    std::string why;
    if (!quordcmtk::ReadDicomdirNodes(path, nodes, nullptr, &why)) return Refused({why});
    return {true, {}};
}

// Takes the same two steps as DicomdirRead, but hands the record read a list of tags and record
// types to narrow it.
Answer NarrowedDicomdirRead(const std::string& path) {
    // The export's question: the records' type, links and the keys it shows, and the files they
    // reference.
    static const quordcmtk::DicomdirShown kQuestion{{{0x0004, 0x1200},
                                                     {0x0004, 0x1400},
                                                     {0x0004, 0x1420},
                                                     {0x0010, 0x0020},
                                                     {0x0010, 0x0010},
                                                     {0x0020, 0x000D},
                                                     {0x0008, 0x0020},
                                                     {0x0008, 0x0030},
                                                     {0x0020, 0x0010},
                                                     {0x0008, 0x0050},
                                                     {0x0008, 0x1030},
                                                     {0x0020, 0x000E},
                                                     {0x0008, 0x0060},
                                                     {0x0020, 0x0011},
                                                     {0x0004, 0x1500},
                                                     {0x0004, 0x1511}},
                                                    {"PATIENT", "STUDY", "SERIES", "IMAGE"}};
    quordcmtk::DicomdirNodes nodes;
    std::vector<std::string> ids;
    std::string why;
    if (!quordcmtk::ReadDicomdirNodes(path, nodes, &kQuestion, &why)) return Refused({why});
    if (!quordcmtk::DicomdirFileIds(path, ids, &why)) return Refused({why});
    return {true, {}};
}

Answer CopyRead(const std::string& path, std::vector<quordcmtk::EncodedElement>& elements) {
    if (!quordcmtk::ReadDataSetForCopy(path, elements))
        return Refused({quordcmtk::ValueReadRefusal(), quordcmtk::DicomRefusal(path)});
    return {true, {}};
}

// The read flag is set only at the very end. A load that fails or throws returns before that with
// no tags, which keeps an unreadable file apart from one that has no elements.
Elements DcmtkElements(const std::string& path) {
    Elements out;
    DcmFileFormat file;
    try {
        // Parsing stops at the pixel data of the main data set, so that element and those after it
        // are not listed. This loses nothing for Missing, since CopyCarries turns down groups from
        // 7FE0 up.
        if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                                  DCM_PixelData)
                .bad())
            return out;
    } catch (...) {
        return out;
    }
    DcmDataset& data = *file.getDataset();
    const bool encapsulated = DcmXfer(data.getOriginalXfer()).isEncapsulated();
    for (unsigned long i = 0; i < data.card(); ++i) {
        DcmElement* element = data.getElement(i);
        const uint32_t tag = Tag(element->getGTag(), element->getETag());
        out.tags.push_back(tag);
        // The tag recorded is that of the outermost sequence, however deep the pixel data lies,
        // because Missing compares top-level tags only.
        if (element->ident() == EVR_SQ &&
            HoldsCompressedPixels(*static_cast<DcmSequenceOfItems*>(element), encapsulated))
            out.itemPixels.insert(tag);
    }
    out.read = true;
    return out;
}

// Tells which top-level elements a copy is expected to hold. (0010,0010) is expected; the file
// meta group 0002, the character set (0008,0005) and the pixel data (7FE0,0010) are not.
bool CopyCarries(uint32_t tag) {
    const uint16_t group = static_cast<uint16_t>(tag >> 16), element = static_cast<uint16_t>(tag);
    if (group <= 0x0002 || group >= 0x7FE0) return false;
    if (group == 0x0008 && element == 0x0005) return false;
    return group != 0xFFFA && group != 0xFFFC && !(group == 0x4FFE && element == 0x0001);
}

bool SaveSets(uint32_t tag) {
    const uint16_t group = static_cast<uint16_t>(tag >> 16), element = static_cast<uint16_t>(tag);
    // Compares the whole tag, so lower groups are covered as well: (0008,0016) passes, while
    // (0008,0020) goes on to the tests below.
    if (tag <= 0x00080018u) return true;
    // The pixel description, the extremes, window, rescale, padding and LUTs of the pixels written.
    if (group == 0x0028) {
        // This set settles group 0028 alone, with no later test. An element not listed, such as
        // (0028,0030), is not excused and must be found in the copy.
        static const std::set<uint16_t> kSet = {
            0x0002, 0x0004, 0x0006, 0x0008, 0x0009, 0x0010, 0x0011, 0x0100, 0x0101, 0x0102,
            0x0103, 0x0106, 0x0107, 0x0108, 0x0109, 0x0120, 0x0121, 0x1050, 0x1051, 0x1052,
            0x1053, 0x1054, 0x1055, 0x1101, 0x1102, 0x1103, 0x1104, 0x1199, 0x1201, 0x1202,
            0x1203, 0x1204, 0x1221, 0x1222, 0x1223, 0x3000, 0x3010, 0x7FE0};
        return kSet.count(element) != 0;
    }
    // The icon, the frame timing of frames it counts, the functional groups and dimensions, pixel
    // measures and overlays of a grid not the source's.
    if (group == 0x0088 && element == 0x0200) return true;
    if ((group == 0x0018 && (element == 0x1063 || element == 0x1065)) ||
        (group == 0x0008 && (element == 0x2142 || element == 0x2143)))
        return true;
    if ((group == 0x5200 && (element == 0x9229 || element == 0x9230)) ||
        (group == 0x0020 && (element == 0x9221 || element == 0x9222)))
        return true;
    if (group == 0x0018 && (element == 0x1164 || element == 0x2010 || element == 0x6011)) return true;
    // Takes in the whole range of overlay groups, so (6002,3000) counts like (6000,3000).
    return group >= 0x6000 && group <= 0x60FF;
}

// Names the source's elements that the copy lacks, in the source's order, separated by commas.
// With (0010,0010) and (0020,000D) in the source and only the first in the copy, the result is
// "(0020,000D)". Empty means nothing is missing, but a source that could not be read also has no
// tags, so check its read flag first.
std::string Missing(const Elements& source, const std::vector<uint32_t>& copy, bool (*writerSets)(uint32_t)) {
    const std::set<uint32_t> held(copy.begin(), copy.end());
    std::string missing;
    for (uint32_t tag : source.tags) {
        if (!CopyCarries(tag) || source.itemPixels.count(tag) != 0 || held.count(tag) != 0) continue;
        // A null writerSets excuses nothing; otherwise the tags it accepts may be absent from the
        // copy.
        if (writerSets != nullptr && writerSets(tag)) continue;
        missing += (missing.empty() ? "" : ", ") + Name(tag);
    }
    return missing;
}

std::vector<uint32_t> TagsOf(const std::vector<quordcmtk::EncodedElement>& elements) {
    std::vector<uint32_t> tags;
    tags.reserve(elements.size());
    for (const quordcmtk::EncodedElement& e : elements) tags.push_back(Tag(e.group, e.element));
    return tags;
}

// Parses the whole file, but values longer than DCM_MaxReadLength may stay on disk until asked
// for; DcmtkConvert goes further and loads them all.
bool DcmtkLoad(const std::string& path) {
    DcmFileFormat parsed;
    try {
        return parsed.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect)
            .good();
    } catch (...) {
        return false;
    }
}

bool DcmtkConvert(const std::string& path, const std::string& target, bool utf8) {
    // As dcmconv converts a file: every value loaded, then written (its texts in UTF-8 first when asked).
    DcmFileFormat file;
    try {
        if (file.loadFile(path.c_str()).bad() || file.loadAllDataIntoMemory().bad()) return false;
        DcmDataset& data = *file.getDataset();
        // The order matters: the uncompressed representation has to exist before canWriteXfer can
        // agree to it, and decompressing needs a registered decoder for the file's syntax. The
        // conversion to UTF-8 comes last and runs only when asked for.
        if (data.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() ||
            !data.canWriteXfer(EXS_LittleEndianExplicit) || (utf8 && data.convertToUTF8().bad()))
            return false;
        return file.saveFile(target.c_str(), EXS_LittleEndianExplicit).good();
    } catch (...) {
        return false;
    }
}

std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    // Opening a folder that does not exist sets this code instead of throwing, and the list comes
    // back empty. Subfolders are not entered.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().filename() != "DICOMDIR")
            names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting makes the list, and any index built from
    // it, the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

bool DcmtkIndex(const std::string& folder, const std::vector<std::string>& names, const std::string& dicomdir,
                std::set<std::string>& indexed) {
    indexed.clear();
    DicomDirInterface directory;
    // Without backup mode DCMTK keeps no copy of a DICOMDIR it replaces, and with invent mode it
    // makes up missing mandatory attributes instead of refusing the file.
    directory.disableBackupMode();
    directory.enableInventMode();
    if (directory.createNewDicomDir(DicomDirInterface::AP_GeneralPurpose, dicomdir.c_str()).bad())
        return false;
    try {
        // A file DCMTK refuses is skipped and the rest still go in, so the returned flag speaks
        // only for writing the DICOMDIR; compare indexed with names to see which were refused. The
        // names are relative to the folder.
        for (const std::string& name : names)
            if (directory.addDicomFile(name.c_str(), folder.c_str()).good()) indexed.insert(name);
        return directory.writeDicomDir().good();
    } catch (...) {
        return false;
    }
}

bool DcmtkRtRead(const std::string& path) {
    DcmFileFormat file;
    try {
        if (file.loadFile(path.c_str()).bad()) return false;
    } catch (...) {
        return false;
    }
    // This pointer and those below refer into the data set that file owns, so file must outlive
    // the walk.
    DcmSequenceOfItems* rois = nullptr;
    if (file.getDataset()->findAndGetSequence(DCM_ROIContourSequence, rois).bad() || rois == nullptr)
        return false;
    // Once the ROI contour sequence is found the answer is true: an ROI without contours, or a
    // contour without data, is passed over.
    for (unsigned long r = 0; r < rois->card(); ++r) {
        DcmSequenceOfItems* contours = nullptr;
        if (rois->getItem(r)->findAndGetSequence(DCM_ContourSequence, contours).bad() || contours == nullptr)
            continue;
        for (unsigned long c = 0; c < contours->card(); ++c) {
            DcmElement* data = nullptr;
            if (contours->getItem(c)->findAndGetElement(DCM_ContourData, data).bad() || data == nullptr)
                continue;
            // The text of the contour's coordinates is parsed into numbers and then dropped; the
            // parse is the work wanted, and its status does not change the answer.
            OFVector<Float64> points;
            static_cast<DcmDecimalString*>(data)->getFloat64Vector(points);
        }
    }
    return true;
}

}  // namespace costfuzz
