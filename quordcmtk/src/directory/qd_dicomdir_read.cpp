// A DICOMDIR read directly: the files it references, and its nodes as entry 29 writes them.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dcdirrec.h>

#include <algorithm>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "core/qd_dicom_check.h"
#include "values/qd_charset.h"

namespace quordcmtk {
using detail::Load;
using detail::LoadDepth;

bool DicomdirFileIds(const std::string& dicomdirPath, std::vector<std::string>& fileIds, std::string* why) {
    fileIds.clear();
    const auto refuse = [&](const std::string& text) {
        if (why != nullptr) *why = text;
        return false;
    };
    try {
        detail::EnsureInitialised();
        DcmFileFormat file;
        if (!Load(dicomdirPath, file, LoadDepth::kWholeFile, false)) {
            const std::string refusal = DicomRefusal(dicomdirPath);
            return refuse(refusal.empty() ? "it cannot be read" : refusal);
        }
        OFString sopClass;
        file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
        DcmSequenceOfItems* records = nullptr;
        if (sopClass != UID_MediaStorageDirectoryStorage ||
            file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() ||
            records == nullptr)
            return refuse("it is not a DICOMDIR");
        for (DcmItem* record : detail::ItemsOf(*records)) {
            std::string path;
            if (!detail::ItemText(*record, DCM_ReferencedFileID, path) || path.empty()) continue;
            std::replace(path.begin(), path.end(), '\\', '/');
            fileIds.push_back(std::move(path));
        }
        if (why != nullptr) why->clear();
        return true;
    } catch (const std::exception& e) {
        fileIds.clear();
        return refuse(std::string("it cannot be read: ") + e.what());
    } catch (...) {
        fileIds.clear();
        return refuse("it cannot be read");
    }
}

namespace {

// A value's text as an XML reader gets it back from entry 29: DCMTK escapes the characters XML
// reserves and the line breaks and drops NUL bytes (a reader would stop at one), and a reader keeps no
// text of blanks alone.
std::string ReadBack(const std::string& value) {
    std::string text;
    text.reserve(value.size());
    for (char c : value)
        if (c != '\0') text += c;
    return text.find_first_not_of(" \t") == std::string::npos ? std::string() : text;
}

// The numbers of an OF, OD, OL or OV value as DCMTK writes them in XML.
template <typename T>
std::string NumbersText(const T* values, size_t count, int precision) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (precision > 0) out.precision(precision);
    for (size_t i = 0; i < count; ++i) out << (i > 0 ? "\\" : "") << values[i];
    return out.str();
}

// The text DCMTK's writeXML gives an element's value.
std::string ValueText(DcmElement& element) {
    if (dynamic_cast<DcmOtherByteOtherWord*>(&element) != nullptr || !element.valueLoaded())
        return std::string();  // binary: written as hidden
    const size_t count = element.getNumberOfValues();
    switch (element.ident()) {
        case EVR_DS: {  // its bytes as stored
            char* value = nullptr;
            Uint32 length = 0;
            element.getString(value, length);
            return value != nullptr && length > 0 ? std::string(value, length) : std::string();
        }
        case EVR_OF: {
            Float32* values = nullptr;
            return element.getFloat32Array(values).good() && values ? NumbersText(values, count, 8) : "";
        }
        case EVR_OD: {
            Float64* values = nullptr;
            return element.getFloat64Array(values).good() && values ? NumbersText(values, count, 17) : "";
        }
        case EVR_OL: {
            Uint32* values = nullptr;
            return element.getUint32Array(values).good() && values ? NumbersText(values, count, 0) : "";
        }
        case EVR_OV: {
            Uint64* values = nullptr;
            return element.getUint64Array(values).good() && values ? NumbersText(values, count, 0) : "";
        }
        default: return detail::ElementText(element);  // DCMTK's normalised read, in one pass
    }
}

DicomdirNode NodeOf(DcmObject& object) {
    DicomdirNode node;
    DcmTag tag = object.getTag();  // a copy: its name is looked up (and kept) on first use
    char text[16];
    std::snprintf(text, sizeof text, "%04x,%04x", tag.getGTag(), tag.getETag());
    node.tag = text;
    node.vr = DcmVR(tag.getVR()).getValidVRName();
    node.name = tag.getTagName();
    node.length = object.getLengthField();
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(&object)) {
        node.sequence = true;
        node.hasLength = node.length != DCM_UndefinedLength;
        if (sequence->card() > 0) node.text = "0";
    } else if (auto* element = dynamic_cast<DcmElement*>(&object)) {
        node.text = ReadBack(ValueText(*element));
    }
    return node;
}

std::vector<DicomdirNode> NodesOf(DcmItem& item) {
    std::vector<DicomdirNode> nodes;
    nodes.reserve(item.card());
    for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
         object = item.nextInContainer(object))
        nodes.push_back(NodeOf(*object));
    return nodes;
}

}  // namespace

bool ReadDicomdirNodes(const std::string& dicomdirPath, DicomdirNodes& nodes) {
    nodes = DicomdirNodes();
    try {
        // Read as entry 29 reads it.
        DcmFileFormat file;
        if (!Load(dicomdirPath, file, LoadDepth::kWholeFile, false)) return false;
        if (file.loadAllDataIntoMemory().bad()) return false;
        detail::DecodeTextValues(*file.getDataset(), true);
        nodes.meta = NodesOf(*file.getMetaInfo());
        DcmDataset& data = *file.getDataset();
        nodes.dataSet = NodesOf(data);
        for (DcmObject* object = data.nextInContainer(nullptr); object != nullptr;
             object = data.nextInContainer(object)) {
            auto* sequence = dynamic_cast<DcmSequenceOfItems*>(object);
            if (sequence == nullptr) continue;
            for (DcmItem* item : detail::ItemsOf(*sequence)) {
                DicomdirItem record;
                if (item->ident() == EVR_dirRecord) {
                    record.hasOffset = true;
                    record.offset = static_cast<DcmDirectoryRecord*>(item)->getFileOffset();
                }
                record.nodes = NodesOf(*item);
                nodes.records.push_back(std::move(record));
            }
            break;
        }
        return true;
    } catch (...) {
        nodes = DicomdirNodes();
        return false;
    }
}

}  // namespace quordcmtk
