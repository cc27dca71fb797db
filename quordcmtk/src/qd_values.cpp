// Entries that answer questions about a file and read its element values (1, 26, 18, 20, 21, 19,
// 12 and the named meta-header entries).
#include <QuorDcmtk/quordcmtk.h>

#include <unordered_map>

#include "qd_common.h"

namespace quordcmtk {
using detail::ElementText;
using detail::LoadDepth;
using detail::LoadShared;
using detail::SharedFile;
using detail::TextForm;

namespace {

// Both halves must fit 16 bits, since later code casts them to Uint16 or packs them into one
// 32-bit key. Without this check, group 0x10008 would wrap to 0x0008 in TopLevelElement and return
// another tag's element.
bool ValidTag(int group, int element) {
    return group >= 0 && group <= 0xFFFF && element >= 0 && element <= 0xFFFF;
}

// The top-level elements of a loaded file by tag, for many lookups. Elements inside sequences are
// not answers: a DICOMDIR's records or an enhanced image's per-frame items describe something else
// than the file itself.
class ValueIndex {
  public:
    // One pass over each container fills the maps, so later lookups need no search through the
    // file. The maps hold plain pointers to elements the file owns, so the file must outlive the
    // index.
    explicit ValueIndex(DcmFileFormat& file) {
        Collect(file.getMetaInfo(), meta_);
        Collect(file.getDataset(), data_);
    }

    // The text of one tag: meta-header group from the meta header, the rest from the data set.
    // Empty when absent.
    std::string Text(int group, int element) const {
        if (!ValidTag(group, element)) return std::string();
        const auto& elements = group == 0x0002 ? meta_ : data_;
        // Group and element form one key: (0008,0060) becomes 0x00080060. The group is widened to
        // uint32_t before the shift because a group of 0x8000 or more would not fit a signed int.
        // Collect must build its keys in the same way.
        auto at = elements.find(static_cast<uint32_t>(group) << 16 | static_cast<uint32_t>(element));
        return at != elements.end() ? ElementText(*at->second) : std::string();
    }
    // Whether the tag is a top-level element of the file.
    bool Has(int group, int element) const {
        // Text returns an empty string for an absent tag, so an empty text alone does not show
        // whether the element exists. This lookup settles that.
        if (!ValidTag(group, element)) return false;
        const auto& elements = group == 0x0002 ? meta_ : data_;
        return elements.count(static_cast<uint32_t>(group) << 16 | static_cast<uint32_t>(element)) != 0;
    }

  private:
    static void Collect(DcmItem* item, std::unordered_map<uint32_t, DcmElement*>& into) {
        if (!item) return;
        // A null argument yields the first element, and passing the current one yields its
        // successor. The loop never steps into a sequence, which keeps the index to the top level.
        for (DcmObject* o = item->nextInContainer(nullptr); o; o = item->nextInContainer(o)) {
            const DcmTagKey key = o->getTag();
            // emplace leaves an existing entry alone, so if a tag were repeated the first element
            // would be the one kept.
            into.emplace(static_cast<uint32_t>(key.getGroup()) << 16 | key.getElement(),
                         static_cast<DcmElement*>(o));
        }
    }

    std::unordered_map<uint32_t, DcmElement*> meta_, data_;
};

// The top-level element of the tag (meta header for group 0002), or null.
DcmElement* TopLevelElement(DcmFileFormat& file, int group, int element) {
    // The casts give both branches the common base type, which the conditional expression needs.
    DcmItem* item = group == 0x0002 ? static_cast<DcmItem*>(file.getMetaInfo())
                                    : static_cast<DcmItem*>(file.getDataset());
    DcmElement* found = nullptr;
    // These casts drop high bits silently, so callers check the tag with ValidTag first.
    DcmTagKey key(static_cast<Uint16>(group), static_cast<Uint16>(element));
    // OFFalse keeps the search out of nested sequences, matching what ValueIndex covers. The
    // pointer returned belongs to the file and is valid only while the file is.
    if (!item || item->findAndGetElement(key, found, OFFalse).bad()) return nullptr;
    return found;
}

// The meta header object can exist with no elements in it, so the pointer alone proves nothing and
// the elements are counted.
bool HasMetaHeader(DcmFileFormat& file) {
    DcmMetaInfo* meta = file.getMetaInfo();
    return meta && meta->card() > 0;
}

}  // namespace

namespace {

// A failed load and an exception both give false, so the caller cannot tell an unreadable file
// from one that is not DICOM.
bool IsDicomAt(const std::string& path, LoadDepth depth) {
    try {
        SharedFile file = LoadShared(path, depth, TextForm::kIgnored);
        if (!file) return false;
        if (HasMetaHeader(*file)) return true;
        // Without meta header: a bare DICOM data set names its SOP class; old ACR-NEMA files do not.
        OFString sopClass;
        // A SOP class element that is present but empty counts as missing.
        return file->getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass).good() && !sopClass.empty();
    } catch (...) {
        return false;
    }
}

}  // namespace

bool IsDicomFile(const std::string& path) {
    return IsDicomAt(path, LoadDepth::kWholeFile);
}

bool IsDicomHeader(const std::string& path) {
    return IsDicomAt(path, LoadDepth::kHeaderOnly);
}

bool IsDicomRTFile(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!file) return false;
        DcmDataset* data = file->getDataset();
        OFString sopClass, modality;
        // The two statuses are not checked: a failed lookup leaves its string empty, which matches
        // neither comparison below. Either match is enough, so a file with modality RTSTRUCT
        // passes whatever its SOP class says.
        data->findAndGetOFString(DCM_SOPClassUID, sopClass);
        data->findAndGetOFString(DCM_Modality, modality);
        return sopClass == UID_RTStructureSetStorage || modality == "RTSTRUCT";
    } catch (...) {
        return false;
    }
}

// True with an empty value means the element exists but yields no text. An absent tag gives false,
// unlike in ReadValues.
bool ReadValue(const std::string& path, int group, int element, std::string& value) {
    value.clear();
    try {
        if (!ValidTag(group, element)) return false;
        SharedFile file = LoadShared(path, LoadDepth::kHeaderOnly, TextForm::kUtf8);
        if (!file) return false;
        DcmElement* found = TopLevelElement(*file, group, element);
        if (!found) return false;
        value = ElementText(*found);
        return true;
    } catch (...) {
        value.clear();
        return false;
    }
}

// values[i] answers tags[i]. An absent or out-of-range tag gives an empty string and does not fail
// the call; present, when given, holds false at that position.
bool ReadValues(const std::string& path, const std::vector<Tag>& tags, std::vector<std::string>& values,
                std::vector<bool>* present) {
    values.clear();
    if (present) present->clear();
    try {
        SharedFile file = LoadShared(path, LoadDepth::kHeaderOnly, TextForm::kUtf8);
        if (!file) return false;
        ValueIndex index(*file);
        values.reserve(tags.size());
        for (const Tag& tag : tags) values.push_back(index.Text(tag.group, tag.element));
        if (present)
            for (const Tag& tag : tags) present->push_back(index.Has(tag.group, tag.element));
        return true;
    } catch (...) {
        // An exception may come after some values were added, so both lists are emptied and false
        // never comes with a partial answer.
        values.clear();
        if (present) present->clear();
        return false;
    }
}

bool ReadValuesFromBytes(const std::string& bytes, const std::vector<Tag>& tags, std::vector<std::string>& values,
                         std::vector<bool>* present) {
    values.clear();
    if (present) present->clear();
    try {
        // The file is declared before the index that points into it, so it is destroyed after it.
        DcmFileFormat file;
        if (!detail::LoadBytes(bytes, file)) return false;
        ValueIndex index(file);
        for (const Tag& tag : tags) values.push_back(index.Text(tag.group, tag.element));
        if (present)
            for (const Tag& tag : tags) present->push_back(index.Has(tag.group, tag.element));
        return true;
    } catch (...) {
        values.clear();
        if (present) present->clear();
        return false;
    }
}

// All or nothing: the first file that cannot be read ends the call with values empty, and later
// paths are not tried. A tag missing from a file is no failure. No paths at all gives true and an
// empty result.
bool ReadValuesOfFiles(const std::vector<std::string>& paths, const std::vector<Tag>& tags,
                       std::vector<std::vector<std::string>>& values) {
    values.clear();
    std::vector<std::vector<std::string>> result(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!ReadValues(paths[i], tags, result[i])) return false;
    }
    // Rows reach the caller only once every file has been read; until then they stay in the local
    // result.
    values = std::move(result);
    return true;
}

bool ReadMetaValue(const std::string& path, int element, std::string& value) {
    value.clear();
    try {
        // The group is fixed, so only the element number can be out of range here.
        if (!ValidTag(0x0002, element)) return false;
        SharedFile file = LoadShared(path, LoadDepth::kHeaderOnly, TextForm::kIgnored);
        if (!file) return false;
        DcmElement* found = TopLevelElement(*file, 0x0002, element);
        if (!found) return false;
        value = ElementText(*found);
        return true;
    } catch (...) {
        value.clear();
        return false;
    }
}

// The text takes one of two forms: "OW, 524288 bytes" for a native 512 by 512 image of 16-bit
// pixels, or "OB, encapsulated, 3 fragments" when the pixel sequence counts 3 entries. Missing or
// zero-length pixel data gives false.
bool ReadPixelDataInfo(const std::string& path, std::string& text) {
    text.clear();
    try {
        SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
        if (!file) return false;
        DcmElement* pixels = nullptr;
        if (file->getDataset()->findAndGetElement(DCM_PixelData, pixels, OFFalse).bad() || !pixels)
            return false;
        Uint32 length = pixels->getLengthField();
        if (length == 0) return false;
        // Encapsulated pixels are a pixel sequence; an element of undefined length written with
        // another VR (a sequence of items, say) is no pixel data.
        if (length == DCM_UndefinedLength && pixels->ident() != EVR_PixelData) return false;
        std::string vr = DcmVR(pixels->getVR()).getVRName();
        if (length == DCM_UndefinedLength) {
            DcmPixelSequence* sequence = nullptr;
            // The cast relies on the ident check above, which has turned away undefined-length
            // elements of any other class.
            DcmPixelData* data = OFstatic_cast(DcmPixelData*, pixels);
            // The encapsulated form is looked up under the transfer syntax the data set was read
            // in. If none is found the count stays 0 and the call still succeeds.
            E_TransferSyntax xfer = file->getDataset()->getOriginalXfer();
            unsigned long fragments = 0;
            if (data->getEncapsulatedRepresentation(xfer, nullptr, sequence).good() && sequence)
                fragments = sequence->card();
            text = vr + ", encapsulated, " + std::to_string(fragments) + " fragments";
        } else {
            text = vr + ", " + std::to_string(length) + " bytes";
        }
        return true;
    } catch (...) {
        text.clear();
        return false;
    }
}

}  // namespace quordcmtk

using quordcmtk::detail::CopyToBuffer;

// The buffer is blanked before anything can fail, so a false return leaves no stale text in it.
// The catch keeps C++ exceptions from crossing the C interface.
extern "C" bool getTransferSyntaxe(const char* path, char* buffer, size_t size) {
    CopyToBuffer(std::string(), buffer, size);
    try {
        if (!path) return false;
        quordcmtk::detail::SharedFile file = quordcmtk::detail::LoadShared(
            path, quordcmtk::detail::LoadDepth::kHeaderOnly, quordcmtk::detail::TextForm::kIgnored);
        if (!file) return false;
        // The syntax comes from how the data set was read, not from element (0002,0010), so a file
        // without a meta header can still have an answer. The caller receives the UID, not the
        // readable name.
        DcmXfer xfer(file->getDataset()->getOriginalXfer());
        if (xfer.getXfer() == EXS_Unknown) return false;
        CopyToBuffer(xfer.getXferID(), buffer, size);
        return true;
    } catch (...) {
        return false;
    }
}

// buffers must hold kMetaInfoCount pointers, each to size bytes. Position i receives element
// kElements[i] of group 0002, so buffers[4] gets the transfer syntax UID (0002,0010). Reordering
// the table would change what callers find in each buffer.
extern "C" bool getAllValuesInMetaInfo(const char* path, char* const* buffers, size_t size) {
    static const Uint16 kElements[quordcmtk::kMetaInfoCount] = {0x0000, 0x0001, 0x0002, 0x0003, 0x0010,
                                                                0x0012, 0x0013, 0x0016, 0x0100, 0x0102};
    if (!buffers) return false;
    for (size_t i = 0; i < quordcmtk::kMetaInfoCount; ++i) CopyToBuffer(std::string(), buffers[i], size);
    try {
        if (!path) return false;
        quordcmtk::detail::SharedFile file = quordcmtk::detail::LoadShared(
            path, quordcmtk::detail::LoadDepth::kHeaderOnly, quordcmtk::detail::TextForm::kIgnored);
        if (!file) return false;
        DcmMetaInfo* meta = file->getMetaInfo();
        if (!meta || meta->card() == 0) return false;
        for (size_t i = 0; i < quordcmtk::kMetaInfoCount; ++i) {
            DcmElement* found = nullptr;
            // An element missing from the header leaves its buffer blank and the call still
            // returns true; only a header with no elements at all is refused above.
            if (meta->findAndGetElement(DcmTagKey(0x0002, kElements[i]), found).good() && found)
                CopyToBuffer(quordcmtk::detail::ElementText(*found), buffers[i], size);
        }
        return true;
    } catch (...) {
        return false;
    }
}
