// The confidentiality profile applied to a copy's data set. Its table is generated at build time
// from quordcmtk/data/confidentiality-basic-profile.tsv, a copy of DICOM PS3.15 Annex E, Table E.1-1.
#include <QuorDcmtk/qd_deidentify.h>
#include <dcmtk/dcmdata/dcistrmb.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "writing/qd_save.h"

namespace quordcmtk {

namespace {

struct ProfileRow {
    uint16_t group, groupMask, element, elementMask;
    const char* action;
};

const ProfileRow kProfile[] = {
#include "qd_profile_table.inc"
};

constexpr uint32_t Key(uint16_t group, uint16_t element) {
    return static_cast<uint32_t>(group) << 16 | element;
}

// The attributes the options retain: full dates (Study, Series, Acquisition and Content Date and
// Time, and the Acquisition DateTime that holds the same two), the patient's sex (patient
// characteristics) and the institution's name (institution identity), at every depth.
bool Retained(uint16_t group, uint16_t element) {
    if (group == 0x0008)
        return (element >= 0x0020 && element <= 0x0023) || (element >= 0x0030 && element <= 0x0033) ||
               element == 0x002A || element == 0x0080;
    return group == 0x0010 && element == 0x0040;
}

// The Basic Profile's action for a tag: the table's text, "" for a tag it does not name.
const char* TableAction(uint16_t group, uint16_t element) {
    for (const ProfileRow& row : kProfile)
        if ((group & row.groupMask) == row.group && (element & row.elementMask) == row.element)
            return row.action;
    return "";
}

// The dummy value of a text VR: a value of its form that says nothing.
std::string DummyText(DcmEVR vr) {
    switch (vr) {
        case EVR_DA: return "19000101";
        case EVR_TM: return "000000";
        case EVR_DT: return "19000101000000";
        case EVR_DS:
        case EVR_IS: return "0";
        case EVR_AS: return "000Y";
        case EVR_UR: return std::string();
        default: return "ANONYMOUS";
    }
}

bool TextVr(DcmEVR vr) {
    switch (vr) {
        case EVR_AE:
        case EVR_AS:
        case EVR_CS:
        case EVR_DA:
        case EVR_DS:
        case EVR_DT:
        case EVR_IS:
        case EVR_LO:
        case EVR_LT:
        case EVR_PN:
        case EVR_SH:
        case EVR_ST:
        case EVR_TM:
        case EVR_UC:
        case EVR_UR:
        case EVR_UT: return true;
        default: return false;
    }
}

struct MethodCode {
    const char* value;
    const char* meaning;
};
// The profile and the options used, as De-identification Method values and their codes (CID 7050).
const MethodCode kMethod[] = {
    {"113100", "Basic Application Confidentiality Profile"},
    {"113106", "Retain Longitudinal Temporal Information Full Dates Option"},
    {"113108", "Retain Patient Characteristics Option"},
    {"113112", "Retain Institution Identity Option"},
};

// The storage classes whose modules the table of required attributes below knows: the image
// classes a copy is written under.
const char* const kKnownClasses[] = {
    "1.2.840.10008.5.1.4.1.1.1",     "1.2.840.10008.5.1.4.1.1.1.1",    "1.2.840.10008.5.1.4.1.1.1.1.1",
    "1.2.840.10008.5.1.4.1.1.1.2",   "1.2.840.10008.5.1.4.1.1.1.2.1",  "1.2.840.10008.5.1.4.1.1.2",
    "1.2.840.10008.5.1.4.1.1.2.1",   "1.2.840.10008.5.1.4.1.1.2.2",    "1.2.840.10008.5.1.4.1.1.3.1",
    "1.2.840.10008.5.1.4.1.1.4",     "1.2.840.10008.5.1.4.1.1.4.1",    "1.2.840.10008.5.1.4.1.1.4.4",
    "1.2.840.10008.5.1.4.1.1.6.1",   "1.2.840.10008.5.1.4.1.1.7",      "1.2.840.10008.5.1.4.1.1.7.1",
    "1.2.840.10008.5.1.4.1.1.7.2",   "1.2.840.10008.5.1.4.1.1.7.3",    "1.2.840.10008.5.1.4.1.1.7.4",
    "1.2.840.10008.5.1.4.1.1.12.1",  "1.2.840.10008.5.1.4.1.1.12.1.1", "1.2.840.10008.5.1.4.1.1.12.2",
    "1.2.840.10008.5.1.4.1.1.20",    "1.2.840.10008.5.1.4.1.1.128",    "1.2.840.10008.5.1.4.1.1.130",
    "1.2.840.10008.5.1.4.1.1.481.1",
};

// The attributes a combined action touches that a known class requires, with the classes whose
// modules require them: Device Serial Number (Type 1 in the Enhanced General Equipment of the
// enhanced CT, MR, PET and XA images), Acquisition Context Sequence (Type 2 in the Acquisition
// Context module of the digital X-ray, mammography, enhanced and legacy converted images),
// Operators' Name (Type 2 in the RT Series), Contrast/Bolus Agent (Type 2 in the Contrast/Bolus
// module, which an image holding the agent uses), Reviewer Name (Type 2C in the RT Image's Approval,
// for an approved or rejected image), Patient's Sex Neutered (Type 2C for an animal, in every
// class). Every other one a combined action touches is Type 3 in the known classes, or not theirs.
struct Required {
    uint16_t group, element;
    char type;
    std::vector<std::string> classes;  // empty: every known class
};
const std::vector<Required>& RequiredAttributes() {
    static const std::string root = "1.2.840.10008.5.1.4.1.1.";
    static const std::vector<Required> table = [] {
        auto in = [](std::initializer_list<const char*> tails) {
            std::vector<std::string> classes;
            for (const char* tail : tails) classes.push_back(root + tail);
            return classes;
        };
        return std::vector<Required>{
            {0x0018, 0x1000, '1', in({"2.1", "4.1", "130", "12.1.1"})},
            {0x0040, 0x0555, '2',
             in({"1.1", "1.1.1", "1.2", "1.2.1", "2.1", "4.1", "130", "12.1.1", "2.2", "4.4"})},
            {0x0008, 0x1070, '2', in({"481.1"})},
            {0x0018, 0x0010, '2',
             in({"1", "1.1", "1.1.1", "1.2", "1.2.1", "2", "2.2", "3.1", "4", "4.4", "6.1", "12.1", "12.2",
                 "481.1"})},
            {0x300E, 0x0008, 'A', in({"481.1"})},
            {0x0010, 0x2203, 'N', {}},
        };
    }();
    return table;
}

std::vector<std::string> Values(DcmElement& element) {
    std::vector<std::string> values;
    const std::string text = detail::ElementText(element);
    if (text.empty()) return values;
    values.emplace_back();
    for (const char c : text) {
        if (c == '\\')
            values.emplace_back();
        else
            values.back().push_back(c);
    }
    return values;
}

// Names the profile and its options in De-identification Method and its Code Sequence, beside
// what the source already said; false when the sequence cannot be added to.
bool NameProfile(DcmItem& data) {
    std::vector<std::string> methods;
    DcmElement* method = nullptr;
    if (data.findAndGetElement(DCM_DeidentificationMethod, method).good() && method != nullptr)
        methods = Values(*method);
    for (const MethodCode& m : kMethod) {
        bool listed = false;
        for (const std::string& v : methods) listed = listed || v == m.meaning;
        if (!listed) methods.emplace_back(m.meaning);
    }
    std::string joined;
    for (const std::string& v : methods) joined += (joined.empty() ? "" : "\\") + v;
    data.putAndInsertString(DCM_DeidentificationMethod, joined.c_str());
    DcmSequenceOfItems* codes = nullptr;
    if (data.findAndGetSequence(DCM_DeidentificationMethodCodeSequence, codes).bad() || codes == nullptr) {
        codes = new DcmSequenceOfItems(DCM_DeidentificationMethodCodeSequence);
        if (data.insert(codes, true).bad()) return false;
    }
    for (const MethodCode& m : kMethod) {
        bool listed = false;
        for (DcmItem* code : detail::ItemsOf(*codes)) {
            OFString value, scheme;
            if (code->findAndGetOFString(DCM_CodeValue, value).good() &&
                code->findAndGetOFString(DCM_CodingSchemeDesignator, scheme).good())
                listed = listed || (value == m.value && scheme == "DCM");
        }
        if (listed) continue;
        auto* code = new DcmItem;
        code->putAndInsertString(DCM_CodeValue, m.value);
        code->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
        code->putAndInsertString(DCM_CodeMeaning, m.meaning);
        if (codes->append(code).bad()) {
            delete code;
            return false;
        }
    }
    return true;
}

// The header of one element encoded in Explicit VR Little Endian (tag, VR, length): its VR, and the
// size of the header; false when the bytes are no whole element of the tag given (a sequence may be
// of undefined length).
bool HeadOf(const EncodedElement& e, DcmEVR& vr, size_t& head) {
    const std::string& b = e.bytes;
    if (b.size() < 8) return false;
    const auto byte = [&b](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at])); };
    if ((byte(0) | byte(1) << 8) != e.group || (byte(2) | byte(3) << 8) != e.element) return false;
    const std::string name = b.substr(4, 2);
    const DcmVR read(name.c_str());
    vr = read.getEVR();
    if (vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B || std::string(read.getVRName()) != name) return false;
    uint64_t length = 0;
    if (read.usesExtendedLengthEncoding()) {
        if (b.size() < 12) return false;
        head = 12;
        length = byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24;
        if (vr == EVR_SQ && length == DCM_UndefinedLength) return true;
    } else {
        head = 8;
        length = byte(6) | byte(7) << 8;
    }
    return head + length == b.size();
}

// The element with its value emptied: its header alone, of length 0.
void Emptied(EncodedElement& e, size_t head) {
    e.bytes.resize(head);
    std::fill(e.bytes.end() - (head == 12 ? 4 : 2), e.bytes.end(), '\0');
    std::string(e.bytes).swap(e.bytes);  // the value's room goes with it
}

// The element with a text value of its VR in place of its own (padded to an even length, as DCMTK
// writes it).
void WithText(EncodedElement& e, size_t head, std::string text) {
    if (text.size() % 2 != 0) text += ' ';
    std::string bytes = e.bytes.substr(0, head);
    const size_t width = head == 12 ? 4 : 2;  // of the length
    for (size_t k = 0; k < width; ++k)
        bytes[head - width + k] = static_cast<char>((text.size() >> (8 * k)) & 0xFF);
    e.bytes = bytes + text;
}

// One element's encoding parsed alone into data; false when it does not parse as that element.
bool ParseAlone(const EncodedElement& e, DcmDataset& data) {
    DcmInputBufferStream stream;
    stream.setBuffer(e.bytes.data(), static_cast<offile_off_t>(e.bytes.size()));
    stream.setEos();
    data.transferInit();
    const OFCondition status = data.read(stream, EXS_LittleEndianExplicit);
    data.transferEnd();
    return status.good() && data.card() == 1;
}

// The element of the tag among elements, parsed alone into data; null when there is none or it
// does not parse.
DcmElement* FoundAlone(const std::vector<EncodedElement>& elements, const DcmTagKey& tag, DcmDataset& data) {
    for (const EncodedElement& e : elements)
        if (e.group == tag.getGroup() && e.element == tag.getElement())
            return ParseAlone(e, data) ? data.getElement(0) : nullptr;
    return nullptr;
}

}  // namespace

Deidentifier::Deidentifier(std::function<std::string()> maker) : newUid(std::move(maker)) {}

void Deidentifier::KeepUntouched(uint16_t group, uint16_t element) {
    untouched.insert(Key(group, element));
}

std::string Deidentifier::Uid(const std::string& uid) {
    if (uid.empty()) return uid;
    auto it = uids.find(uid);
    if (it == uids.end()) it = uids.emplace(uid, newUid ? newUid() : std::string()).first;
    return it->second;
}

char Deidentifier::Action(uint16_t group, uint16_t element, bool topLevel) const {
    if (topLevel && untouched.count(Key(group, element)) != 0) return 'K';
    if (Retained(group, element)) return 'K';
    // Private elements, curves and overlays go whole: a private creator, an overlay plane without its
    // data or a curve's description are of no use without the rest, and may show a name.
    if ((group % 2) != 0 || (group >= 0x5000 && group <= 0x50FF) || (group >= 0x6000 && group <= 0x60FF))
        return 'X';
    // The ethics committee's name is required only beside its approval number, which goes.
    if (group == 0x0012 && element == 0x0081) return 'X';
    // Device identifiers this edition of the table does not name, which point at a site as its
    // device serial numbers do: Station AE Title, Secondary Capture Device ID, X-Ray Source ID,
    // X-Ray Detector ID and Label.
    if ((group == 0x0008 && element == 0x0055) || (group == 0x0018 && element == 0x1010) ||
        (group == 0x0018 && (element == 0x9367 || element == 0x9371 || element == 0x9373)))
        return 'X';
    const char* action = TableAction(group, element);
    if (*action == '\0') return 'K';
    if (action[1] != '/') return action[0];
    // A combined action removes the attribute unless the copy's class requires it (Type 1: a dummy,
    // Type 2: empty). Sequences of references (X/Z/U*) keep their items with the run's UIDs.
    if (std::strchr(action, 'U') != nullptr) return 'U';
    if (topLevel && std::find(std::begin(kKnownClasses), std::end(kKnownClasses), written.sopClass) !=
                        std::end(kKnownClasses)) {
        // The class's own type: a dummy for Type 1, an empty value for Type 2, else removed.
        char type = '3';
        for (const Required& r : RequiredAttributes()) {
            if (r.group != group || r.element != element) continue;
            const bool ofClass = r.classes.empty() || std::find(r.classes.begin(), r.classes.end(),
                                                                written.sopClass) != r.classes.end();
            const bool condition = r.type == 'A' ? written.approval : r.type == 'N' ? written.animal : true;
            if (ofClass && condition) type = r.type == '1' ? '1' : '2';
        }
        if (type == '1') return std::strchr(action, 'D') != nullptr ? 'D' : 'Z';
        if (type == '2') return std::strchr(action, 'Z') != nullptr ? 'Z' : 'D';
        return 'X';
    }
    // Elsewhere (a class the table does not know, an item of a sequence) a value the source holds
    // gets the least removal its action allows: Z/D (Type 2 wherever it is required) an empty value,
    // otherwise a dummy where D is allowed, else an empty value. None of these leaves a source value,
    // and a required attribute stays present. An emptied sequence is valid only where Type 2, which
    // of the others only the acquisition context is (where its module is used); the rest
    // (institution code, operator identification, referenced study and performed procedure step)
    // are removed.
    if (group == 0x0040 && element == 0x0555) return 'Z';
    if ((group == 0x0008 &&
         (element == 0x0082 || element == 0x1072 || element == 0x1110 || element == 0x1111)))
        return 'X';
    if (action[0] == 'Z') return 'Z';
    return std::strchr(action, 'D') != nullptr ? 'D' : 'Z';
}

namespace {

// What becomes of an element under the profile's action, at the top level or in an item kept.
// hasValue is asked only of a text to replace (a value left in the file is not read for others).
enum class Treatment { kRemove, kKeep, kWalk, kMapUids, kDummy, kEmpty };

template <class HasValue>
Treatment TreatmentOf(char action, DcmEVR vr, const HasValue& hasValue) {
    if (action == 'X') return Treatment::kRemove;
    // A sequence the profile names loses its items (what they hold would need the item's own IOD to
    // be judged), but for a sequence of references, whose items are judged as the top level is, their
    // UIDs mapped with the run's.
    if (vr == EVR_SQ) return action == 'K' || action == 'U' ? Treatment::kWalk : Treatment::kEmpty;
    if (action == 'Z') return Treatment::kEmpty;
    if (vr == EVR_UI && (action == 'U' || action == 'D')) return Treatment::kMapUids;
    if (action == 'D' && TextVr(vr) && hasValue()) return Treatment::kDummy;
    // A binary value, or a UID action on a value that is no UID: emptied.
    return action == 'K' ? Treatment::kKeep : Treatment::kEmpty;
}

}  // namespace

bool Deidentifier::Apply(std::vector<EncodedElement>& elements, const std::string& writtenClass) {
    try {
        // Each element whole, each tag once, before anything is changed.
        std::vector<DcmEVR> vrs(elements.size());
        std::vector<size_t> heads(elements.size());
        for (size_t i = 0; i < elements.size(); ++i)
            if (!HeadOf(elements[i], vrs[i], heads[i])) return false;
        std::vector<uint32_t> tags;
        tags.reserve(elements.size());
        for (const EncodedElement& e : elements) tags.push_back(Key(e.group, e.element));
        std::sort(tags.begin(), tags.end());
        if (std::adjacent_find(tags.begin(), tags.end()) != tags.end()) return false;
        std::vector<uint32_t>().swap(tags);

        // What decides the combined actions: the class written (the data set's own when none is
        // named) and the conditions of the attributes it requires, read from the elements that hold
        // them.
        written = Written();
        written.sopClass = writtenClass;
        const auto text = [&](const DcmTagKey& tag) {
            DcmDataset alone;
            OFString value;
            DcmElement* found = FoundAlone(elements, tag, alone);
            return found != nullptr && found->getOFString(value, 0).good() ? std::string(value.c_str())
                                                                           : std::string();
        };
        const auto held = [&](const DcmTagKey& tag) {
            DcmDataset alone;
            DcmElement* found = FoundAlone(elements, tag, alone);
            return found != nullptr && !found->isEmpty();
        };
        if (written.sopClass.empty()) written.sopClass = text(DCM_SOPClassUID);
        written.animal = held(DCM_PatientSpeciesDescription) || held(DCM_PatientSpeciesCodeSequence);
        const std::string approval = text(DCM_ApprovalStatus);
        written.approval = approval == "APPROVED" || approval == "REJECTED";

        // Walks an item of a sequence kept, and the items of the sequences it keeps.
        std::function<void(DcmItem&)> walk = [&](DcmItem& item) {
            const std::vector<DcmElement*> children = detail::ElementsOf(item);
            std::set<const DcmElement*> removed;  // taken out together once the item is walked
            for (auto k = children.rbegin(); k != children.rend(); ++k) {
                DcmElement* element = *k;
                const DcmTagKey tag = element->getTag();
                switch (TreatmentOf(Action(tag.getGroup(), tag.getElement(), false), element->ident(),
                                    [element] { return element->getLength() > 0; })) {
                    case Treatment::kRemove: removed.insert(element); break;
                    case Treatment::kKeep: break;
                    case Treatment::kWalk:
                        for (DcmItem* nested : detail::ItemsOf(*static_cast<DcmSequenceOfItems*>(element)))
                            walk(*nested);
                        break;
                    case Treatment::kMapUids: {
                        std::string mapped;
                        for (const std::string& v : Values(*element))
                            mapped += (mapped.empty() ? "" : "\\") + Uid(v);
                        if (mapped.empty())
                            element->clear();
                        else
                            element->putString(mapped.c_str());
                        break;
                    }
                    case Treatment::kDummy: element->putString(DummyText(element->ident()).c_str()); break;
                    case Treatment::kEmpty:
                        if (element->ident() == EVR_SQ)
                            static_cast<DcmSequenceOfItems*>(element)->clear();
                        else
                            element->clear();
                        break;
                }
            }
            if (!removed.empty())
                detail::DropElements(item, [&](const DcmElement& e) { return removed.count(&e) != 0; });
        };

        // The top level, one element at a time, as the items are walked: an element is read only
        // where its value decides what becomes of it (a UID mapped, a sequence walked into), so
        // that a long value kept or removed is never read again nor held twice.
        // From the last, as the items are walked: the run's new UIDs are made in that order.
        std::vector<char> gone(elements.size(), 0);
        for (size_t i = elements.size(); i-- > 0;) {
            EncodedElement& e = elements[i];
            const DcmEVR vr = vrs[i];
            const size_t head = heads[i];
            switch (
                TreatmentOf(Action(e.group, e.element, true), vr, [&] { return e.bytes.size() > head; })) {
                case Treatment::kRemove: gone[i] = 1; break;
                case Treatment::kKeep: break;  // kept as it is, its value unread
                case Treatment::kWalk: {
                    DcmDataset alone;
                    if (!ParseAlone(e, alone)) return false;
                    std::string().swap(e.bytes);  // the parse holds it now
                    for (DcmItem* nested :
                         detail::ItemsOf(*static_cast<DcmSequenceOfItems*>(alone.getElement(0))))
                        walk(*nested);
                    // Its items given up as they are encoded again: never the parse and the encoding
                    // whole.
                    if (!detail::EncodeGivingUp(*alone.getElement(0), e.bytes)) return false;
                    break;
                }
                case Treatment::kMapUids: {
                    DcmDataset alone;
                    if (!ParseAlone(e, alone)) return false;
                    std::string mapped;
                    for (const std::string& v : Values(*alone.getElement(0)))
                        mapped += (mapped.empty() ? "" : "\\") + Uid(v);
                    if (mapped.empty()) {
                        Emptied(e, head);
                    } else {
                        alone.getElement(0)->putString(mapped.c_str());
                        if (!detail::EncodeElement(*alone.getElement(0), e.bytes)) return false;
                    }
                    break;
                }
                case Treatment::kDummy: WithText(e, head, DummyText(vr)); break;
                case Treatment::kEmpty: Emptied(e, head); break;
            }
        }
        size_t kept = 0;
        for (size_t i = 0; i < elements.size(); ++i)
            if (!gone[i]) {
                if (kept != i) elements[kept] = std::move(elements[i]);
                ++kept;
            }
        elements.resize(kept);

        // What was done, beside what the source already said. The profile and its options are
        // named only where the profile was applied in full.
        DcmDataset marks;
        for (const DcmTagKey& tag : {DCM_PatientIdentityRemoved, DCM_DeidentificationMethod,
                                     DCM_DeidentificationMethodCodeSequence}) {
            DcmDataset alone;
            if (FoundAlone(elements, tag, alone) == nullptr) continue;
            if (marks.insert(alone.remove(0UL), true).bad()) return false;
        }
        OFString removed;
        if (marks.findAndGetOFString(DCM_PatientIdentityRemoved, removed).bad() || removed != "YES")
            marks.putAndInsertString(DCM_PatientIdentityRemoved, identityRemoved ? "YES" : "NO");
        if (identityRemoved && !NameProfile(marks)) return false;
        for (DcmElement* mark : detail::ElementsOf(marks)) {
            EncodedElement e{mark->getTag().getGroup(), mark->getTag().getElement(), std::string()};
            if (!detail::EncodeElement(*mark, e.bytes)) return false;
            const auto at = std::find_if(elements.begin(), elements.end(), [&](const EncodedElement& o) {
                return o.group == e.group && o.element == e.element;
            });
            if (at != elements.end())
                *at = std::move(e);
            else
                elements.push_back(std::move(e));
        }
        // In tag order, as a data set holds them.
        const auto before = [](const EncodedElement& a, const EncodedElement& b) {
            return Key(a.group, a.element) < Key(b.group, b.element);
        };
        if (!std::is_sorted(elements.begin(), elements.end(), before))
            std::stable_sort(elements.begin(), elements.end(), before);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quordcmtk
