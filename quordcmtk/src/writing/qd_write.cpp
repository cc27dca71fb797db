// Entries that write DICOM files: element write (35) and the named "saveFile" and "convertFile".
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "values/qd_charset.h"
#include "writing/qd_save.h"

namespace quordcmtk {
using detail::Load;
using detail::LoadDepth;
using detail::WriteThroughTemporary;

namespace {

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool HasMetaHeader(DcmFileFormat& file) {
    DcmMetaInfo* meta = file.getMetaInfo();
    return meta && meta->card() > 0;
}

// DCMTK reads whatever lies within the meta header's group length into the meta header, of any
// group. Written back there, such elements would precede the data set's own and a header parse
// stops at the first one past the pixel data: they go back to the data set (its own element of the
// same tag wins). Both lists are taken apart and merged in one pass: reached by position or inserted
// past the elements above them, tens of thousands of strays cost the square of their number.
void ReturnStrayMetaElements(DcmFileFormat& file) {
    DcmMetaInfo* meta = file.getMetaInfo();
    DcmDataset* data = file.getDataset();
    if (!meta || !data) return;
    const std::vector<DcmElement*> held = detail::ElementsOf(*meta);
    if (std::all_of(held.begin(), held.end(), [](DcmElement* e) { return e->getGTag() == 0x0002; })) return;
    std::vector<std::unique_ptr<DcmElement>> strays;
    // Both lists are in tag order: each element put back goes at the end, one step.
    const auto putBack = [](DcmItem& item, std::unique_ptr<DcmElement>& element) {
        if (item.insert(element.get()).bad()) throw std::runtime_error("an element cannot be put back");
        static_cast<void>(element.release());
    };
    for (std::unique_ptr<DcmElement>& element : detail::TakeElements(*meta)) {
        if (element->getGTag() == 0x0002)
            putBack(*meta, element);
        else
            strays.push_back(std::move(element));
    }
    std::vector<std::unique_ptr<DcmElement>> own = detail::TakeElements(*data);
    size_t s = 0;
    for (std::unique_ptr<DcmElement>& element : own) {
        for (; s < strays.size() && strays[s]->getTag() < element->getTag(); ++s) putBack(*data, strays[s]);
        // The data set's own element of a stray's tag wins: the stray goes.
        for (; s < strays.size() && strays[s]->getTag() == element->getTag(); ++s) strays[s].reset();
        putBack(*data, element);
    }
    for (; s < strays.size(); ++s) putBack(*data, strays[s]);
}

// The data set's top-level tags, group lengths aside (the write recomputes them). Walked in one
// pass: an element by its index is a walk from the first (a data set of many elements is common).
std::vector<DcmTagKey> TopLevelTags(DcmItem& item) {
    std::vector<DcmTagKey> tags;
    for (DcmElement* element : detail::ElementsOf(item)) {
        const DcmTagKey key = element->getTag();
        if (key.getElement() != 0x0000) tags.push_back(key);
    }
    return tags;
}

// A written file that does not name its encoding must read back with the data set's elements: DCMTK
// writes a data set it could only read as implicit VR big endian (an encoding DICOM does not have)
// into a file that no reader, DCMTK included, takes back. tags: the written data set's top-level
// tags (TopLevelTags).
bool ReadsBack(const std::string& path, const std::vector<DcmTagKey>& tags) {
    DcmFileFormat again;
    return Load(path, again, LoadDepth::kWholeFile, false) && TopLevelTags(*again.getDataset()) == tags;
}

// Whether the item holds, at any depth, a sequence whose tag the data dictionary does not know as
// one (a private sequence, say).
bool HoldsUnknownSequence(DcmItem& item) {
    for (DcmElement* element : detail::ElementsOf(item)) {
        if (element->ident() != EVR_SQ) continue;
        // The dictionary's VR of the tag, not the one it was read with.
        if (DcmTag(DcmTagKey(element->getGTag(), element->getETag())).getEVR() != EVR_SQ) return true;
        for (DcmItem* inner : detail::ItemsOf(*static_cast<DcmSequenceOfItems*>(element)))
            if (HoldsUnknownSequence(*inner)) return true;
    }
    return false;
}

// The first element, at any depth, that holds a value under a VR other than SQ where the data
// dictionary (with the element's private creator) names a sequence, as "element (0018,9227) within
// (0018,9226) holds a value of VR CS"; empty when none. Written without VRs, a reader takes such a value
// for a sequence's items and refuses the file. top: the top-level element around the item.
std::string ValueReadAsSequence(DcmItem& item, const DcmTagKey* top = nullptr) {
    for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
         object = item.nextInContainer(object)) {
        const DcmTag& tag = object->getTag();
        if (object->ident() == EVR_SQ) {
            for (DcmItem* inner : detail::ItemsOf(*static_cast<DcmSequenceOfItems*>(object))) {
                const std::string found = ValueReadAsSequence(*inner, top != nullptr ? top : &tag);
                if (!found.empty()) return found;
            }
            continue;
        }
        // An empty value reads as a sequence of no item.
        if (static_cast<DcmElement*>(object)->getLengthField() == 0) continue;
        if (DcmTag(DcmTagKey(tag), tag.getPrivateCreator()).getEVR() != EVR_SQ) continue;
        char text[48];
        std::snprintf(text, sizeof text, "element (%04X,%04X)", tag.getGroup(), tag.getElement());
        std::string found = text;
        if (top != nullptr) {
            std::snprintf(text, sizeof text, " within (%04X,%04X)", top->getGroup(), top->getElement());
            found += text;
        }
        return found + " holds a value of VR " + DcmVR(object->ident()).getVRName();
    }
    return std::string();
}

// The SOP Class and Instance UIDs of the data set and their copies in the meta header.
struct UidPair {
    DcmTagKey dataSet, meta;
};
const UidPair kSopUids[] = {{DCM_SOPClassUID, DCM_MediaStorageSOPClassUID},
                            {DCM_SOPInstanceUID, DCM_MediaStorageSOPInstanceUID}};

// DCMTK fills a missing or empty Media Storage SOP Class or Instance UID from the data set's SOP
// Class or Instance UID, and makes one up where the data set has none: a class or instance the data
// set does not hold, which validators rightly report. There the meta header keeps what it had: the
// meta header is brought up to date here, and mode becomes one that leaves it as it is.
bool KeepUnbackedMetaUids(DcmFileFormat& file, E_TransferSyntax xfer, E_FileWriteMode& mode) {
    if (mode != EWM_fileformat && mode != EWM_updateMeta) return true;
    DcmMetaInfo* meta = file.getMetaInfo();
    DcmDataset* data = file.getDataset();
    if (meta == nullptr || data == nullptr) return true;
    struct Kept {
        DcmTagKey key;
        std::unique_ptr<DcmElement> before;  // null: the meta header had none
    };
    std::vector<Kept> kept;
    for (const UidPair& uids : kSopUids) {
        OFString uid;
        if (data->findAndGetOFString(uids.dataSet, uid).good() && !uid.empty()) continue;
        DcmElement* own = nullptr;
        if (meta->findAndGetElement(uids.meta, own, OFFalse).good() && own != nullptr && own->getLength() > 0)
            continue;  // kept by DCMTK too
        kept.push_back({uids.meta, std::unique_ptr<DcmElement>(
                                       own != nullptr ? static_cast<DcmElement*>(own->clone()) : nullptr)});
    }
    if (kept.empty()) return true;
    const E_TransferSyntax written = xfer != EXS_Unknown ? xfer : data->getOriginalXfer();
    if (file.validateMetaInfo(written, mode).bad()) return false;
    for (Kept& k : kept) {
        delete meta->remove(k.key);
        if (k.before && meta->insert(k.before.get(), OFTrue).good()) k.before.release();
    }
    if (meta->computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit,
                                           EET_ExplicitLength)
            .bad())
        return false;
    mode = EWM_dontUpdateMeta;
    return true;
}

// Saves a loaded file at target through a temporary file. The whole content is read into memory
// first, so target may be the file it was loaded from. A DICOMDIR's records are linked again where
// they land; one whose own links are broken is not written (refusal, when given, says why). A file
// written without naming its encoding (a bare data set) is parsed back to check it, once file is
// emptied.
bool SaveLoaded(DcmFileFormat& file, const std::string& target, E_TransferSyntax xfer, E_FileWriteMode mode,
                int permissions = -1, std::string* refusal = nullptr) {
    // Values the parse left in the file are read whole to be written, weighed first with the parse,
    // all of them before the first is read (see qd_value_reads.h): a write holds no more than its
    // load.
    bool loaded = false;
    {
        std::optional<detail::Road> own;
        detail::Forecast forecast(detail::Road::Current(own));
        loaded = forecast.AddLoads(*file.getMetaInfo()) && forecast.AddLoads(*file.getDataset());
    }
    if (!loaded || file.loadAllDataIntoMemory().bad()) {
        if (refusal) *refusal = detail::ValueRefusal();
        return false;
    }
    detail::DirectoryLinks links;
    if (!links.Read(*file.getDataset(), refusal)) return false;
    ReturnStrayMetaElements(file);
    // A meta header holds no sequence: one read there (a bare data set opening with a sequence of
    // group 0002) is no meta header a file may be written with.
    if (DcmMetaInfo* meta = file.getMetaInfo())
        for (DcmElement* element : detail::ElementsOf(*meta))
            if (!element->isLeaf()) return false;
    if (xfer != EXS_Unknown && !detail::PreparePixelsForSyntax(file, xfer)) return false;
    detail::ResetDecoderComplaint();
    if (xfer != EXS_Unknown && file.chooseRepresentation(xfer, nullptr).bad()) return false;
    // A frame the JPEG decoder found corrupt or cut short was filled by it: nothing is written.
    if (!detail::DecoderComplaint().empty()) return false;
    if (xfer != EXS_Unknown && !file.canWriteXfer(xfer)) return false;
    if (!KeepUnbackedMetaUids(file, xfer, mode)) return false;
    // Without VRs, a reader knows a sequence its dictionary does not name only by its undefined
    // length: written with a length, it would read back as bytes of unknown meaning.
    const E_TransferSyntax written = xfer != EXS_Unknown ? xfer : file.getDataset()->getOriginalXfer();
    const bool implicit = !DcmXfer(written).isExplicitVR();
    const E_EncodingType lengths =
        implicit && HoldsUnknownSequence(*file.getDataset()) ? EET_UndefinedLength : EET_ExplicitLength;
    // Nor can it tell a value from a sequence's items but by the dictionary: a value stored under
    // another VR where the dictionary names a sequence (not valid, but met) cannot be written so.
    if (implicit) {
        const std::string unreadable = ValueReadAsSequence(*file.getDataset());
        if (!unreadable.empty()) {
            if (refusal)
                *refusal = unreadable +
                           " where the data dictionary names a sequence: written without VRs (implicit VR), "
                           "it would be read as a sequence, and the file refused";
            return false;
        }
    }
    return WriteThroughTemporary(
        target,
        [&](const std::string& temp) {
            const auto write = [&] {
                return detail::SaveFile(file, temp, xfer, lengths, EGL_recalcGL, mode).good();
            };
            if (!write()) return false;
            // Written once to learn where the records land, then again with offsets that name them
            // there (setting an offset moves nothing).
            if (links.Any() && (!links.PointAt(*file.getDataset(), temp) || !write() || !links.HeldBy(temp)))
                return false;
            // A file whose meta header names its encoding, and holds its own elements alone
            // (checked above), DCMTK reads as written: it is not parsed again (a second parse of a
            // million elements costs seconds).
            if (mode != EWM_dataset && written != EXS_BigEndianImplicit) return true;
            // Its parse goes before the written file is parsed back: the two are never held
            // together (a data set of a million items weighs hundreds of megabytes).
            const std::vector<DcmTagKey> tags = TopLevelTags(*file.getDataset());
            file.clear();
            return ReadsBack(temp, tags);
        },
        permissions);
}

}  // namespace

namespace {

// The meta header for group 0002, the data set for the others.
DcmItem* ItemOf(DcmFileFormat& file, int group) {
    return group == 0x0002 ? static_cast<DcmItem*>(file.getMetaInfo())
                           : static_cast<DcmItem*>(file.getDataset());
}

// Sets one element of the loaded file (created when missing); false when the tag names a sequence
// or DCMTK refuses the value.
bool PutValue(DcmFileFormat& file, const ElementValue& v) {
    DcmTagKey key(static_cast<Uint16>(v.group), static_cast<Uint16>(v.element));
    DcmItem* item = ItemOf(file, v.group);
    DcmElement* existing = nullptr;
    OFCondition status;
    const Uint32 length = static_cast<Uint32>(v.value.size());
    if (item->findAndGetElement(key, existing, OFFalse).good() && existing) {
        if (existing->ident() == EVR_SQ || existing->ident() == EVR_pixelSQ) return false;
        const DcmEVR stored = existing->ident();
        if ((stored == EVR_UN || stored == EVR_UNKNOWN || stored == EVR_UNKNOWN2B) &&
            DcmVR(DcmTag(key).getEVR()).isaString()) {
            // Read with a VR DCMTK could not name, the element would take the text as a list of
            // byte values (a name became "0f\00"): it is made again with the VR of its tag.
            delete item->remove(existing);
            status = item->putAndInsertString(DcmTag(key), v.value.c_str(), length);
        } else {
            status = existing->putString(v.value.c_str(), length);
        }
    } else {
        status = item->putAndInsertString(DcmTag(key), v.value.c_str(), length);
    }
    return status.good();
}

// The VR the value is written with: the element's own, else (a new element, or one read with a VR
// DCMTK could not name) the data dictionary's.
std::string VrOf(DcmFileFormat& file, const DcmTagKey& key) {
    DcmElement* existing = nullptr;
    DcmItem* item = ItemOf(file, key.getGroup());
    DcmEVR evr = EVR_UNKNOWN;
    if (item && item->findAndGetElement(key, existing, OFFalse).good() && existing) evr = existing->ident();
    if (evr == EVR_UN || evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B) evr = DcmTag(key).getEVR();
    return DcmVR(evr).getVRName();
}

// The dictionary's name of the attribute in words: "StudyDate" becomes "Study Date", "SOPClassUID"
// "SOP Class UID".
std::string AttributeName(const DcmTagKey& key) {
    std::string name = DcmTag(key).getTagName();
    // The dictionary marks a retired attribute in its name: a user reads the name alone.
    const std::string retired = "RETIRED_";
    if (name.compare(0, retired.size(), retired) == 0) name.erase(0, retired.size());
    std::string words;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto upper = [&](size_t j) {
            return j < name.size() && std::isupper(static_cast<unsigned char>(name[j]));
        };
        const auto lower = [&](size_t j) {
            return j < name.size() && std::islower(static_cast<unsigned char>(name[j]));
        };
        if (i > 0 && upper(i) && (lower(i - 1) || (upper(i - 1) && lower(i + 1)))) words += ' ';
        words += name[i];
    }
    return words;
}

// Why the value cannot be written, attribute and rule; empty when it can.
std::string Refusal(DcmFileFormat& file, const ElementValue& v) {
    const DcmTagKey key(static_cast<Uint16>(v.group), static_cast<Uint16>(v.element));
    char tag[16];
    std::snprintf(tag, sizeof tag, "(%04X,%04X)", v.group, v.element);
    std::string rule = ValueRule(VrOf(file, key), v.value);
    if (rule.empty() && v.value.empty()) {
        for (const UidPair& uids : kSopUids)
            if (key == uids.dataSet || key == uids.meta)
                rule = "a SOP Class or SOP Instance UID cannot be empty";
    }
    // A DICOMDIR's root offsets are the places of its records, set whenever it is written.
    if (rule.empty() && file.getDataset()->tagExists(DCM_DirectoryRecordSequence) &&
        (key == DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity ||
         key == DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity))
        rule = "it is the byte offset of a directory record, set when the DICOMDIR is written";
    if (rule.empty()) return std::string();
    return AttributeName(key) + " " + tag + " cannot take \"" + Std_TextStart(v.value) + "\": " + rule + ".";
}

// A SOP Class or Instance UID set in the data set is set in the meta header too (unless the values
// set the meta header's own), so that the two never disagree.
bool KeepMetaInStep(DcmFileFormat& file, const std::vector<ElementValue>& values) {
    if (!HasMetaHeader(file)) return true;
    for (const UidPair& uids : kSopUids) {
        bool dataSetSet = false, metaSet = false;
        for (const ElementValue& v : values) {
            const DcmTagKey key(static_cast<Uint16>(v.group), static_cast<Uint16>(v.element));
            dataSetSet = dataSetSet || key == uids.dataSet;
            metaSet = metaSet || key == uids.meta;
        }
        if (!dataSetSet || metaSet) continue;
        OFString uid;
        if (file.getDataset()->findAndGetOFStringArray(uids.dataSet, uid).bad()) return false;
        if (file.getMetaInfo()->putAndInsertString(uids.meta, uid.c_str()).bad()) return false;
    }
    return true;
}

}  // namespace

int WriteElements(const std::string& path, const std::vector<ElementValue>& values, size_t* failed,
                  std::string* refusal) {
    return WriteElementsTo(path, path, values, failed, refusal);
}

int WriteElementsTo(const std::string& path, const std::string& target,
                    const std::vector<ElementValue>& values, size_t* failed, std::string* refusal) {
    if (failed) *failed = values.size();
    if (refusal) refusal->clear();
    try {
        for (size_t i = 0; i < values.size(); ++i) {
            const ElementValue& v = values[i];
            if (v.group < 0 || v.group > 0xFFFF || v.element < 0 || v.element > 0xFFFF) {
                if (failed) *failed = i;
                return 0;
            }
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        const detail::Road road(path);
        DcmFileFormat file;
        if (!Load(path, file, LoadDepth::kWholeFile, false)) return 0;
        // Every value is checked before any is set.
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string why = Refusal(file, values[i]);
            if (why.empty()) continue;
            if (failed) *failed = i;
            if (refusal) *refusal = why;
            return 0;
        }
        // Keep the stored character set unless a new value needs more than ASCII: then the whole
        // file moves to UTF-8 so that it stays consistent.
        bool ascii = true;
        for (const ElementValue& v : values) ascii = ascii && IsAscii(v.value);
        if (!ascii) {
            try {
                detail::DecodeTextValues(*file.getDataset(), true);
            } catch (const detail::ValueRefused& e) {
                if (refusal) *refusal = e.what();
                return 0;
            }
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (!PutValue(file, values[i])) {
                if (failed) *failed = i;
                return 0;
            }
        }
        if (!KeepMetaInStep(file, values)) return 0;
        E_FileWriteMode mode = HasMetaHeader(file) ? EWM_fileformat : EWM_dataset;
        if (target.empty()) return 0;
        return SaveLoaded(file, target, EXS_Unknown, mode, static_cast<int>(st.st_mode & 07777), refusal) ? 1
                                                                                                          : 0;
    } catch (...) {
        return 0;
    }
}

int WriteElement(const std::string& path, int group, int element, const std::string& value) {
    return WriteElements(path, {ElementValue{group, element, value}}, nullptr);
}

std::string DictionaryVR(int group, int element) {
    if (group < 0 || group > 0xFFFF || element < 0 || element > 0xFFFF) return std::string();
    const DcmEVR evr = DcmTag(DcmTagKey(static_cast<Uint16>(group), static_cast<Uint16>(element))).getEVR();
    if (evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B || evr == EVR_UN) return std::string();
    return DcmVR(evr).getVRName();
}

std::string DictionaryName(int group, int element) {
    if (group < 0 || group > 0xFFFF || element < 0 || element > 0xFFFF) return std::string();
    const DcmTagKey key(static_cast<Uint16>(group), static_cast<Uint16>(element));
    if (DcmTag(key).getEVR() == EVR_UNKNOWN) return std::string();
    return AttributeName(key);
}

}  // namespace quordcmtk

namespace quordcmtk {
namespace {
thread_local std::string conversionRefusal;
}  // namespace

std::string ConversionRefusal() {
    return conversionRefusal;
}
}  // namespace quordcmtk

extern "C" int convertFile(const char* source, const char* target, int option) {
    using namespace quordcmtk::detail;
    quordcmtk::conversionRefusal.clear();
    try {
        if (!source || !target || (option != 0 && option != 1)) return 0;
        const Road road(source);
        DcmFileFormat file;
        if (!Load(source, file, LoadDepth::kWholeFile, false)) return 0;
        E_TransferSyntax xfer = option == 1 ? EXS_LittleEndianExplicit : EXS_LittleEndianImplicit;
        return quordcmtk::SaveLoaded(file, target, xfer, EWM_updateMeta, -1, &quordcmtk::conversionRefusal)
                   ? 1
                   : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" bool saveFile(const char* path, const char* target, int option) {
    using namespace quordcmtk::detail;
    quordcmtk::conversionRefusal.clear();
    try {
        if (!path || !target) return false;
        const Road road(path);
        DcmFileFormat file;
        if (!Load(path, file, LoadDepth::kWholeFile, false)) return false;
        E_TransferSyntax xfer = option == 0 ? EXS_Unknown : EXS_LittleEndianExplicit;
        E_FileWriteMode mode = quordcmtk::HasMetaHeader(file) || option != 0 ? EWM_fileformat : EWM_dataset;
        return quordcmtk::SaveLoaded(file, target, xfer, mode, -1, &quordcmtk::conversionRefusal);
    } catch (...) {
        return false;
    }
}
