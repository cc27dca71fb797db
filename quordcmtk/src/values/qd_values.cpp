// Entries that answer questions about a file and read its element values (1, 26, 18, 20, 21, 19,
// 12 and the named meta-header entries).
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_regular_file.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "pixels/qd_pixel_description.h"
#include "prescan/qd_prescan.h"

namespace quordcmtk {
using detail::ElementText;
using detail::LoadDepth;
using detail::LoadShared;
using detail::SharedFile;
using detail::TextForm;

namespace {

bool ValidTag(int group, int element) {
    return group >= 0 && group <= 0xFFFF && element >= 0 && element <= 0xFFFF;
}

// The top-level elements of a loaded file by tag, for many lookups. Elements inside sequences are
// not answers: a DICOMDIR's records or an enhanced image's per-frame items describe something else
// than the file itself.
class ValueIndex {
  public:
    explicit ValueIndex(DcmFileFormat& file) {
        Collect(file.getMetaInfo(), meta_);
        Collect(file.getDataset(), data_);
    }

    // The text of one tag: meta-header group from the meta header, the rest from the data set (at
    // most longest bytes of it: see ElementText). Empty when absent.
    std::string Text(int group, int element, size_t longest = std::string::npos) const {
        DcmElement* found = Find(group, element);
        return found != nullptr ? ElementText(*found, longest) : std::string();
    }

    // Whether the tag is a top-level element of the file.
    bool Has(int group, int element) const { return Find(group, element) != nullptr; }

    // What reading the element's value (at most longest bytes of its text) is sure to take: a value
    // the parse left in the file, read as text (and kept), or written as text.
    static bool Foresee(DcmElement& element, size_t longest, detail::Forecast& forecast) {
        if (!element.isLeaf() || element.valueLoaded()) return true;  // a sequence shows no value
        const uint64_t bytes = std::min<uint64_t>(element.getLengthField(), longest);
        return forecast.Add(element,
                            dynamic_cast<DcmByteString*>(&element) != nullptr ? detail::ValueForm::kKeptText
                                                                              : detail::ValueForm::kRender,
                            bytes);
    }

    // The top-level element of the tag (meta header for group 0002), or null.
    DcmElement* Find(int group, int element) const {
        if (!ValidTag(group, element)) return nullptr;
        const auto& elements = group == 0x0002 ? meta_ : data_;
        const uint32_t key = static_cast<uint32_t>(group) << 16 | static_cast<uint32_t>(element);
        auto at = std::lower_bound(elements.begin(), elements.end(), key,
                                   [](const Entry& e, uint32_t k) { return e.first < k; });
        return at != elements.end() && at->first == key ? at->second : nullptr;
    }

  private:
    // Elements by tag, the first of a tag kept: one block per item, searched by halves.
    using Entry = std::pair<uint32_t, DcmElement*>;

    static void Collect(DcmItem* item, std::vector<Entry>& into) {
        if (!item) return;
        into.reserve(item->card());
        for (DcmObject* o = item->nextInContainer(nullptr); o; o = item->nextInContainer(o)) {
            const DcmTagKey key = o->getTag();
            into.emplace_back(static_cast<uint32_t>(key.getGroup()) << 16 | key.getElement(),
                              static_cast<DcmElement*>(o));
        }
        // Items keep their elements in tag order; a stable sort keeps the first of a tag first.
        std::stable_sort(into.begin(), into.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
    }

    std::vector<Entry> meta_, data_;
};

// The top-level element of the tag (meta header for group 0002), or null.
DcmElement* TopLevelElement(DcmFileFormat& file, int group, int element) {
    DcmItem* item = group == 0x0002 ? static_cast<DcmItem*>(file.getMetaInfo())
                                    : static_cast<DcmItem*>(file.getDataset());
    DcmElement* found = nullptr;
    DcmTagKey key(static_cast<Uint16>(group), static_cast<Uint16>(element));
    if (!item || item->findAndGetElement(key, found, OFFalse).bad()) return nullptr;
    return found;
}

}  // namespace

bool ReadValue(const std::string& path, int group, int element, std::string& value) {
    value.clear();
    try {
        const detail::Road road(path);
        if (!ValidTag(group, element)) return false;
        SharedFile file = LoadShared(path, LoadDepth::kHeaderOnly, TextForm::kAsked);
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

namespace {

// The tags' texts and presence from a file that load() gives (null or false: nothing read); every
// output is emptied when the load fails or throws.
template <class Load>
bool ReadIndexedValues(const std::string& path, Load&& load, const std::vector<Tag>& tags,
                       std::vector<std::string>& values, std::vector<bool>* present,
                       size_t longest = std::string::npos) {
    values.clear();
    if (present) present->clear();
    try {
        // One road for every value read: their texts are held together, and weighed together before
        // the first is read.
        detail::Road road(path);
        DcmFileFormat* file = load();
        if (!file) return false;
        ValueIndex index(*file);
        {
            detail::Forecast forecast(road);
            for (const Tag& tag : tags)
                if (DcmElement* found = index.Find(tag.group, tag.element);
                    found && !index.Foresee(*found, longest, forecast))
                    throw detail::ValueRefused(detail::ValueRefusal());
        }
        values.reserve(tags.size());
        for (const Tag& tag : tags) values.push_back(index.Text(tag.group, tag.element, longest));
        if (present)
            for (const Tag& tag : tags) present->push_back(index.Has(tag.group, tag.element));
        return true;
    } catch (...) {
        values.clear();
        if (present) present->clear();
        return false;
    }
}

}  // namespace

bool ReadValues(const std::string& path, const std::vector<Tag>& tags, std::vector<std::string>& values,
                std::vector<bool>* present) {
    return ReadShownValues(path, tags, std::string::npos, values, present);
}

bool ReadShownValues(const std::string& path, const std::vector<Tag>& tags, size_t longest,
                     std::vector<std::string>& values, std::vector<bool>* present) {
    SharedFile file;
    return ReadIndexedValues(
        path,
        [&]() -> DcmFileFormat* {
            file = LoadShared(path, LoadDepth::kHeaderOnly, TextForm::kAsked);
            return file.get();
        },
        tags, values, present, longest);
}

std::string ValueReadRefusal() {
    return detail::ValueRefusal();
}

bool ReadValuesFromBytes(const std::string& bytes, const std::vector<Tag>& tags,
                         std::vector<std::string>& values, std::vector<bool>* present) {
    DcmFileFormat file;
    return ReadIndexedValues(
        std::string(), [&]() { return detail::LoadBytes(bytes, file) ? &file : nullptr; }, tags, values,
        present);
}

bool ReadValuesOfFiles(const std::vector<std::string>& paths, const std::vector<Tag>& tags,
                       std::vector<std::vector<std::string>>& values) {
    values.clear();
    std::vector<std::vector<std::string>> result(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!ReadValues(paths[i], tags, result[i])) return false;
    }
    values = std::move(result);
    return true;
}

bool ReadMetaValue(const std::string& path, int element, std::string& value) {
    value.clear();
    try {
        const detail::Road road(path);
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

namespace {

// The file, parsed whole, with its top-level pixel data element and that element's pixel sequence
// (null for native data); null when the file cannot be read or has no pixel data that holds pixels:
// an empty element, or one of undefined length written with another VR (a sequence of items, say).
SharedFile LoadPixelData(const std::string& path, DcmElement*& pixels, DcmPixelSequence*& sequence) {
    pixels = nullptr;
    sequence = nullptr;
    SharedFile file = LoadShared(path, LoadDepth::kWholeFile, TextForm::kIgnored);
    if (!file || file->getDataset()->findAndGetElement(DCM_PixelData, pixels, OFFalse).bad() || !pixels)
        return nullptr;
    const Uint32 length = pixels->getLengthField();
    if (length == 0) return nullptr;
    if (length != DCM_UndefinedLength) return file;
    if (pixels->ident() != EVR_PixelData) return nullptr;
    const E_TransferSyntax xfer = file->getDataset()->getOriginalXfer();
    if (OFstatic_cast(DcmPixelData*, pixels)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad())
        sequence = nullptr;
    return file;
}

}  // namespace

bool ReadPixelDataInfo(const std::string& path, std::string& text) {
    text.clear();
    try {
        DcmElement* pixels = nullptr;
        DcmPixelSequence* sequence = nullptr;
        SharedFile file = LoadPixelData(path, pixels, sequence);
        if (!file) return false;
        const Uint32 length = pixels->getLengthField();
        std::string vr = DcmVR(pixels->getVR()).getVRName();
        if (length == DCM_UndefinedLength) {
            const unsigned long fragments = sequence ? sequence->card() : 0;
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

std::string FloatPixelDataName(const std::string& path) {
    try {
        SharedFile file = LoadShared(path, LoadDepth::kHeaderOnly, TextForm::kIgnored);
        if (!file) return std::string();
        if (TopLevelElement(*file, 0x7FE0, 0x0008) != nullptr) return "Float Pixel Data (7FE0,0008)";
        if (TopLevelElement(*file, 0x7FE0, 0x0009) != nullptr) return "Double Float Pixel Data (7FE0,0009)";
        return std::string();
    } catch (...) {
        return std::string();
    }
}

bool ReadPixelDataExtent(const std::string& path, PixelDataExtent& extent) {
    extent = PixelDataExtent();
    try {
        DcmElement* pixels = nullptr;
        DcmPixelSequence* sequence = nullptr;
        SharedFile file = LoadPixelData(path, pixels, sequence);
        if (!file) return false;
        extent.subsampled = pixels::Describe(*file).Subsampled();
        const Uint32 length = pixels->getLengthField();
        if (length != DCM_UndefinedLength) {
            extent.bytes = length;
            return true;
        }
        extent.encapsulated = true;
        const E_TransferSyntax xfer = file->getDataset()->getOriginalXfer();
        extent.jpeg = xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1;
        const std::vector<DcmPixelItem*> items =
            sequence ? detail::FragmentsOf(*sequence) : std::vector<DcmPixelItem*>();
        for (size_t i = 1; i < items.size(); ++i) {
            DcmPixelItem* item = items[i];
            if (item->getLength() == 0) continue;
            extent.bytes += item->getLength();
            ++extent.fragments;
        }
        return true;
    } catch (...) {
        extent = PixelDataExtent();
        return false;
    }
}

}  // namespace quordcmtk

using quordcmtk::detail::CopyToBuffer;

extern "C" bool getTransferSyntaxe(const char* path, char* buffer, size_t size) {
    CopyToBuffer(std::string(), buffer, size);
    try {
        if (!path) return false;
        quordcmtk::detail::SharedFile file = quordcmtk::detail::LoadShared(
            path, quordcmtk::detail::LoadDepth::kHeaderOnly, quordcmtk::detail::TextForm::kIgnored);
        if (!file) return false;
        DcmXfer xfer(file->getDataset()->getOriginalXfer());
        if (xfer.getXfer() == EXS_Unknown) return false;
        CopyToBuffer(xfer.getXferID(), buffer, size);
        return true;
    } catch (...) {
        return false;
    }
}

extern "C" bool getAllValuesInMetaInfo(const char* path, char* const* buffers, size_t size) {
    static const Uint16 kElements[quordcmtk::kMetaInfoCount] = {0x0000, 0x0001, 0x0002, 0x0003, 0x0010,
                                                                0x0012, 0x0013, 0x0016, 0x0100, 0x0102};
    if (!buffers) return false;
    for (size_t i = 0; i < quordcmtk::kMetaInfoCount; ++i) CopyToBuffer(std::string(), buffers[i], size);
    try {
        if (!path) return false;
        // A caller's buffer holds size bytes of each value: no more of it is read.
        const quordcmtk::detail::Road road(path);
        quordcmtk::detail::SharedFile file = quordcmtk::detail::LoadShared(
            path, quordcmtk::detail::LoadDepth::kHeaderOnly, quordcmtk::detail::TextForm::kIgnored);
        if (!file) return false;
        DcmMetaInfo* meta = file->getMetaInfo();
        if (!meta || meta->card() == 0) return false;
        for (size_t i = 0; i < quordcmtk::kMetaInfoCount; ++i) {
            DcmElement* found = nullptr;
            if (meta->findAndGetElement(DcmTagKey(0x0002, kElements[i]), found).good() && found)
                CopyToBuffer(quordcmtk::detail::ElementText(*found, size + 8), buffers[i], size);
        }
        return true;
    } catch (...) {
        return false;
    }
}
