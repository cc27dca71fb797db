// A DICOMDIR read directly: the files it references, and its nodes as entry 29 writes them.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dcdirrec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "core/qd_dicom_check.h"
#include "directory/qd_dicomdir_shown.h"
#include "values/qd_charset.h"

namespace quordcmtk {
using detail::Load;
using detail::LoadDepth;

namespace {

// Parses the DICOMDIR whole; otherwise why (the refusal its parse found) in why.
bool ParseWhole(const std::string& path, DcmFileFormat& file, std::string& why) {
    detail::EnsureInitialised();
    if (Load(path, file, LoadDepth::kWholeFile, false)) return true;
    why = DicomRefusal(path);
    if (why.empty()) why = "it cannot be read";
    return false;
}

// The longest value whose text a read of a DICOMDIR takes for its keys: what DCMTK's parse holds of
// a value; longer ones stay in the file.
constexpr Uint32 kHeldValue = DCM_MaxReadLength;

}  // namespace

bool DicomdirFileIds(const std::string& dicomdirPath, std::vector<std::string>& fileIds, std::string* why) {
    fileIds.clear();
    const auto refuse = [&](const std::string& text) {
        fileIds.clear();
        if (why != nullptr) *why = text;
        return false;
    };
    try {
        DcmFileFormat file;
        std::string unread;
        if (!ParseWhole(dicomdirPath, file, unread)) return refuse(unread);
        OFString sopClass;
        file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
        DcmSequenceOfItems* records = nullptr;
        if (sopClass != UID_MediaStorageDirectoryStorage ||
            file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() ||
            records == nullptr)
            return refuse("it is not a DICOMDIR");
        size_t number = 0;
        for (DcmItem* record : detail::ItemsOf(*records)) {
            ++number;
            // Read only where DCMTK's parse holds it: no File-ID comes near.
            DcmElement* id = nullptr;
            if (record->findAndGetElement(DCM_ReferencedFileID, id, OFFalse).good() && id != nullptr &&
                id->getLengthField() > kHeldValue)
                return refuse("its directory record " + std::to_string(number) +
                              " holds a Referenced File ID of " + std::to_string(id->getLengthField()) +
                              " bytes, longer than a value it is read for may be (" +
                              std::to_string(kHeldValue) + " bytes)");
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
std::string ReadBack(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    if (text.find_first_not_of(" \t") == std::string::npos) text.clear();
    // A value of NULs or blanks keeps no block of its size.
    if (text.capacity() > 2 * text.size() + 64) text.shrink_to_fit();
    return text;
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

// DCMTK's names of the tags met, a public tag's looked up in its dictionary once (each lookup takes
// the dictionary's lock and copies the name into the tag); a private tag's name depends on its
// creator, and is looked up each time.
class TagNames {
  public:
    const std::string& Of(const DcmTag& tag) {
        if (tag.isPrivate()) {
            DcmTag copy = tag;  // its name is looked up (and kept) on first use
            private_ = copy.getTagName();
            return private_;
        }
        const uint32_t key = static_cast<uint32_t>(tag.getGTag()) << 16 | tag.getETag();
        auto found = public_.find(key);
        if (found == public_.end()) {
            DcmTag copy = tag;
            found = public_.emplace(key, copy.getTagName()).first;
        }
        return found->second;
    }

  private:
    std::unordered_map<uint32_t, std::string> public_;
    std::string private_;
};

// The node of an element or a sequence, its text left empty.
DicomdirNode BareNodeOf(DcmObject& object, TagNames& names) {
    DicomdirNode node;
    const DcmTag& tag = object.getTag();
    char text[16];
    std::snprintf(text, sizeof text, "%04x,%04x", tag.getGTag(), tag.getETag());
    node.tag = text;
    node.vr = DcmVR(tag.getVR()).getValidVRName();
    node.name = names.Of(tag);
    node.length = object.getLengthField();
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(&object)) {
        node.sequence = true;
        node.hasLength = node.length != DCM_UndefinedLength;
        if (sequence->card() > 0) node.text = "0";
    }
    return node;
}

// What the nodes hold in memory: each node, and its texts past what a string holds in place.
uint64_t NodesWeight(const std::vector<DicomdirNode>& nodes) {
    uint64_t weight = nodes.capacity() * sizeof(DicomdirNode);
    for (const DicomdirNode& node : nodes)
        for (const std::string* text : {&node.tag, &node.vr, &node.name, &node.text})
            if (text->capacity() > 15) weight += text->capacity() + 17;
    return weight;
}

// The nodes of an item whose values are all loaded and decoded.
std::vector<DicomdirNode> NodesOf(DcmItem& item, TagNames& names) {
    std::vector<DicomdirNode> nodes;
    nodes.reserve(item.card());
    for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
         object = item.nextInContainer(object)) {
        nodes.push_back(BareNodeOf(*object, names));
        if (auto* element = dynamic_cast<DcmElement*>(object); element != nullptr && !nodes.back().sequence)
            nodes.back().text = ReadBack(ValueText(*element));
    }
    return nodes;
}

// The values LoadShownValues loads: those the XML shows, left in the file.
bool ShownLeftInFile(DcmElement& element) {
    return !element.valueLoaded() && dynamic_cast<DcmOtherByteOtherWord*>(&element) == nullptr;
}

// Calls visit on every element of the item, at any depth (sequences' items; not pixel sequences).
template <class Visit>
void EveryElement(DcmItem& item, Visit&& visit) {
    for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
         object = item.nextInContainer(object)) {
        auto& element = *static_cast<DcmElement*>(object);
        if (object->ident() == EVR_SQ) {
            for (DcmItem* inner : detail::ItemsOf(static_cast<DcmSequenceOfItems&>(element)))
                EveryElement(*inner, visit);
        } else {
            visit(element);
        }
    }
}

bool IsTextValue(DcmEVR vr) {
    return vr == EVR_SH || vr == EVR_LO || vr == EVR_ST || vr == EVR_LT || vr == EVR_UT || vr == EVR_PN ||
           vr == EVR_UC;
}

// The nodes a read keeps of each item (DicomdirShown), their texts as entry 29 gives them: text
// values decoded under the item's character set, and the item's own Specific Character Set (the data
// set's always) reading "ISO_IR 192", as entry 29 declares what it writes.
class ShownNodes {
  public:
    explicit ShownNodes(const DicomdirShown& shown) : words_(shown.words) {
        for (const Tag& tag : shown.tags)
            tags_.insert(static_cast<uint32_t>(tag.group) << 16 |
                         static_cast<uint32_t>(tag.element & 0xFFFF));
        for (const std::string& word : words_) {
            shortest_ = std::min(shortest_, word.size());
            longest_ = std::max(longest_, word.size());
        }
    }

    // The nodes kept of the item, made under the inherited character set (nullptr: its texts taken
    // as they stand, as the meta header's) or its own; charsetOut receives the one its records
    // inherit. False with why when a value to keep is longer than a read holds (why names the item
    // as its directory record `record`, or as `place` for 0).
    bool Nodes(DcmItem& item, const std::string* inherited, bool top, std::vector<DicomdirNode>& nodes,
               std::string& why, size_t record, const char* place, std::string* charsetOut = nullptr) {
        std::string characterSet = inherited != nullptr ? *inherited : std::string();
        if (inherited != nullptr) {
            std::string own;
            const bool hasOwn = detail::ItemText(item, DCM_SpecificCharacterSet, own);
            if (hasOwn) characterSet = own;
            if (top || hasOwn) item.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        }
        if (charsetOut != nullptr) *charsetOut = characterSet;
        for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
             object = item.nextInContainer(object)) {
            const DcmTagKey key = object->getTag();
            const bool shown =
                tags_.count(static_cast<uint32_t>(key.getGroup()) << 16 | key.getElement()) > 0;
            auto* element = dynamic_cast<DcmElement*>(object);
            if (element == nullptr || dynamic_cast<DcmSequenceOfItems*>(object) != nullptr) {
                if (top || shown)
                    kept_.push_back(BareNodeOf(*object, names_));  // the data set's, or asked for
                continue;
            }
            if (shown) {
                if (element->getLengthField() > kHeldValue) {
                    why =
                        (record > 0 ? "its directory record " + std::to_string(record) : std::string(place)) +
                        " holds a value of " + std::to_string(element->getLengthField()) + " bytes in " +
                        detail::ElementName(*element) + ", longer than a value it is read for may be (" +
                        std::to_string(kHeldValue) + " bytes)";
                    kept_.clear();
                    return false;
                }
                // Decoded first: the node's length is that of the text it shows, as entry 29 writes it.
                std::string text = Text(*element, inherited != nullptr ? &characterSet : nullptr);
                kept_.push_back(BareNodeOf(*object, names_));
                kept_.back().text = std::move(text);
                continue;
            }
            // A value that may read as one of the words; those DCMTK's parse left in the file are not.
            auto* string = dynamic_cast<DcmByteString*>(element);
            if (words_.empty() || string == nullptr || element->getLengthField() < shortest_ ||
                element->getLengthField() > kHeldValue || !element->valueLoaded() || !MayBeWord(*string))
                continue;
            std::string text = Text(*element, inherited != nullptr ? &characterSet : nullptr);
            if (std::find(words_.begin(), words_.end(), text) == words_.end()) continue;
            kept_.push_back(BareNodeOf(*object, names_));
            kept_.back().text = std::move(text);
        }
        // Held at their number: a DICOMDIR may hold a million of them.
        nodes.assign(std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
        kept_.clear();
        return true;
    }

  private:
    // Whether the value may read as a word: its text keeps every byte but blanks and NULs, unless it
    // is to be decoded (bytes past ASCII, escapes).
    bool MayBeWord(DcmByteString& string) const {
        char* bytes = nullptr;
        Uint32 length = 0;
        if (string.getString(bytes, length).bad() || bytes == nullptr) return false;
        size_t solid = 0;
        for (Uint32 i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x80 || c == 0x1B) return true;
            if (c != 0 && c != ' ' && ++solid > longest_) return false;
        }
        return solid >= shortest_;
    }

    // The element's text, a text value decoded under the character set first (none: as it stands).
    std::string Text(DcmElement& element, const std::string* characterSet) {
        if (!element.valueLoaded()) element.loadAllDataIntoMemory();
        if (characterSet != nullptr && IsTextValue(element.ident()) && element.getLengthField() > 0) {
            char* bytes = nullptr;
            Uint32 length = 0;
            if (element.getString(bytes, length).good() && bytes != nullptr) {
                std::string utf8;
                // Bytes that do not decode are read as Latin-1: the text is UTF-8 either way.
                static_cast<void>(decoders_.Of(*characterSet)
                                      .Decode(bytes, length, DcmVR(element.ident()).getVRName(), utf8));
                if (utf8.size() != length || std::memcmp(utf8.data(), bytes, length) != 0)
                    element.putString(utf8.c_str(), static_cast<Uint32>(utf8.size()));
            }
        }
        return ReadBack(ValueText(element));
    }

    std::set<uint32_t> tags_;
    std::vector<std::string> words_;
    size_t shortest_ = std::numeric_limits<size_t>::max(), longest_ = 0;
    // One decoder for each character set the records declare, kept for the whole read: the walk
    // before the parse weighed each distinct one for what its decoder opens (records that cycle
    // through more sets than a few kept would open their converters again at every record).
    detail::TextDecoders decoders_;
    TagNames names_;
    std::vector<DicomdirNode> kept_;  // the item's, as they are found
};

}  // namespace

void detail::LoadShownValues(DcmFileFormat& file) {
    std::optional<Road> own;
    Road& road = Road::Current(own);
    {
        // A text loaded into the parse (its UTF-8, when it adds bytes, is taken as it is made; its node
        // takes the place of its record, the XML of it goes to the file a block at a time); any other
        // value written as text.
        Forecast forecast(road);
        const auto foresee = [&](DcmElement& element) {
            if (!ShownLeftInFile(element)) return;
            const ValueForm form =
                dynamic_cast<DcmByteString*>(&element) != nullptr ? ValueForm::kBytes : ValueForm::kRender;
            if (!forecast.Add(element, form, element.getLengthField())) throw ValueRefused(ValueRefusal());
        };
        EveryElement(*file.getMetaInfo(), foresee);
        EveryElement(*file.getDataset(), foresee);
    }
    const auto load = [&](DcmElement& element) {
        if (ShownLeftInFile(element) && element.loadAllDataIntoMemory().bad())
            throw ValueRefused(!ValueRefusal().empty()
                                   ? ValueRefusal()
                                   : "it cannot be read: the value of " + ElementName(element) +
                                         " cannot be read from it");
    };
    EveryElement(*file.getMetaInfo(), load);
    EveryElement(*file.getDataset(), load);
}

namespace {

// ReadDicomdirNodes, the records kept in nodes.records or, with take, handed to it one by one.
bool ReadNodes(const std::string& dicomdirPath, DicomdirNodes& nodes, const DicomdirShown* shown,
               const std::function<bool(DicomdirItem&)>* take, std::string* why) {
    nodes = DicomdirNodes();
    std::string reason;
    const auto refuse = [&](const std::string& text) {
        nodes = DicomdirNodes();
        if (why != nullptr) *why = text;
        return false;
    };
    try {
        // Read as entry 29 reads it, on a road of its own.
        detail::Road road(dicomdirPath);
        DcmFileFormat file;
        std::string unread;
        if (!ParseWhole(dicomdirPath, file, unread)) return refuse(unread);
        std::optional<ShownNodes> kept;
        std::optional<detail::ItemsApart> apart;  // the records' texts, decoded as each is taken
        TagNames names;
        DcmDataset& data = *file.getDataset();
        // The records: the items of the data set's first sequence.
        DcmTagKey records;
        DcmSequenceOfItems* sequence = nullptr;
        for (DcmObject* object = data.nextInContainer(nullptr); object != nullptr;
             object = data.nextInContainer(object))
            if (object->ident() == EVR_SQ) {
                records = object->getTag();
                sequence = static_cast<DcmSequenceOfItems*>(object);
                break;
            }
        std::string characterSet;  // the records inherit the data set's
        if (shown == nullptr) {
            // Every value shown is taken, as it stands in the file, weighed first; DCMTK's copy of a
            // record goes once its nodes are made. Each record's texts are decoded as it is taken:
            // the UTF-8 of all of them is never held beside their bytes.
            detail::LoadShownValues(file);
            static_cast<void>(detail::ItemText(data, DCM_SpecificCharacterSet, characterSet));
            apart.emplace();
            detail::DecodeTextValues(data, true, &records);  // all loaded above
            nodes.meta = NodesOf(*file.getMetaInfo(), names);
            nodes.dataSet = NodesOf(data, names);
        } else {
            kept.emplace(*shown);
            if (!kept->Nodes(*file.getMetaInfo(), nullptr, false, nodes.meta, reason, 0, "its meta header") ||
                !kept->Nodes(data, &characterSet, true, nodes.dataSet, reason, 0, "its data set",
                             &characterSet))
                return refuse(reason);
        }
        // The nodes of its meta header and data set stand beside the parse they were made of.
        if (!road.Hold("the nodes of its data set are too many to hold",
                       NodesWeight(nodes.meta) + NodesWeight(nodes.dataSet)))
            return refuse(detail::ValueRefusal());
        if (sequence != nullptr) {
            if (take == nullptr) nodes.records.reserve(sequence->card());
            // Each record is taken from the sequence and goes once its nodes are made: its values are
            // never held twice.
            for (size_t number = 1; sequence->card() > 0; ++number) {
                const std::unique_ptr<DcmItem> item(sequence->remove(0UL));
                if (!item) break;
                DicomdirItem record;
                if (item->ident() == EVR_dirRecord) {
                    record.hasOffset = true;
                    record.offset = static_cast<DcmDirectoryRecord*>(item.get())->getFileOffset();
                }
                if (!kept) {
                    // Its nodes take the place of its values, which go with it: they weigh what the
                    // values weighed (loaded, and grown into UTF-8), not once more.
                    apart->Decode(*item, characterSet);
                    const uint64_t taken = road.Taken();
                    record.nodes = NodesOf(*item, names);
                    road.Give(road.Taken() - taken);
                } else if (!kept->Nodes(*item, &characterSet, false, record.nodes, reason, number, nullptr))
                    return refuse(reason);
                if (take == nullptr) {
                    nodes.records.push_back(std::move(record));
                } else if (!(*take)(record)) {
                    nodes = DicomdirNodes();
                    return false;
                }
            }
        }
        if (why != nullptr) why->clear();
        return true;
    } catch (const detail::ValueRefused& e) {
        return refuse(e.what());
    } catch (const std::exception& e) {
        return refuse(std::string("it cannot be read: ") + e.what());
    } catch (...) {
        return refuse("it cannot be read");
    }
}

}  // namespace

bool ReadDicomdirNodes(const std::string& dicomdirPath, DicomdirNodes& nodes, const DicomdirShown* shown,
                       std::string* why) {
    return ReadNodes(dicomdirPath, nodes, shown, nullptr, why);
}

bool ReadDicomdirNodes(const std::string& dicomdirPath, DicomdirNodes& nodes, const DicomdirShown* shown,
                       const std::function<bool(DicomdirItem&)>& take, std::string* why) {
    return ReadNodes(dicomdirPath, nodes, shown, &take, why);
}

}  // namespace quordcmtk
