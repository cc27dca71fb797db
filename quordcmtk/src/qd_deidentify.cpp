// The confidentiality profile applied to a copy's data set. Its table is generated at build time
// from quordcmtk/data/confidentiality-basic-profile.tsv, a copy of DICOM PS3.15 Annex E, Table E.1-1.
#include <QuorDcmtk/qd_deidentify.h>
#include <dcmtk/dcmdata/dcistrmb.h>

#include <cstring>
#include <set>
#include <utility>

#include "qd_common.h"
#include "qd_walk.h"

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
    // A combined action removes the attribute unless the copy's class requires it (Type 2: empty,
    // Type 1: a dummy). A copy keeps its source's class (an Enhanced MR's equipment module needs its
    // Device Serial Number, its acquisition context is Type 2), whose module tables are not at hand
    // here; so a value the source holds gets the least removal its action allows: Z/D (Type 2
    // wherever it is required) an empty value, otherwise a dummy where D is allowed, else an empty
    // value. None of these leaves a source value, and a required attribute stays present.
    // Sequences: a sequence of references (X/Z/U*) keeps its items with the run's UIDs; an emptied
    // sequence is valid only where Type 2, which of the others only the acquisition context is
    // (where its module is used); the rest (institution code, operator identification, referenced
    // study and performed procedure step) are removed.
    if (std::strchr(action, 'U') != nullptr) return 'U';
    if (group == 0x0040 && element == 0x0555) return 'Z';
    if ((group == 0x0008 &&
         (element == 0x0082 || element == 0x1072 || element == 0x1110 || element == 0x1111)))
        return 'X';
    if (action[0] == 'Z') return 'Z';
    return std::strchr(action, 'D') != nullptr ? 'D' : 'Z';
}

bool Deidentifier::Apply(std::vector<EncodedElement>& elements) {
    try {
        std::string bytes;
        for (const EncodedElement& e : elements) bytes += e.bytes;
        DcmDataset data;
        DcmInputBufferStream stream;
        stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
        stream.setEos();
        data.transferInit();
        const OFCondition status = data.read(stream, EXS_LittleEndianExplicit);
        data.transferEnd();
        if (status.bad() || data.card() != elements.size()) return false;

        // Walks an item, the top level first, and the items of the sequences it keeps.
        std::function<void(DcmItem&, bool)> walk = [&](DcmItem& item, bool top) {
            const std::vector<DcmElement*> children = detail::ElementsOf(item);
            std::set<const DcmElement*> removed;  // taken out together once the item is walked
            for (auto k = children.rbegin(); k != children.rend(); ++k) {
                DcmElement* element = *k;
                const DcmTagKey tag = element->getTag();
                const char action = Action(tag.getGroup(), tag.getElement(), top);
                const DcmEVR vr = element->ident();
                if (action == 'X') {
                    removed.insert(element);
                } else if (vr == EVR_SQ) {
                    // A sequence the profile names loses its items (what they hold would need the
                    // item's own IOD to be judged), but for a sequence of references, whose items
                    // are judged as the top level is, their UIDs mapped with the run's.
                    if (action == 'K' || action == 'U') {
                        for (DcmItem* nested : detail::ItemsOf(*static_cast<DcmSequenceOfItems*>(element)))
                            walk(*nested, false);
                    } else {
                        static_cast<DcmSequenceOfItems*>(element)->clear();
                    }
                } else if (action == 'Z') {
                    element->clear();
                } else if (vr == EVR_UI && (action == 'U' || action == 'D')) {
                    std::string mapped;
                    for (const std::string& v : Values(*element))
                        mapped += (mapped.empty() ? "" : "\\") + Uid(v);
                    if (mapped.empty())
                        element->clear();
                    else
                        element->putString(mapped.c_str());
                } else if (action == 'D' && TextVr(vr) && element->getLength() > 0) {
                    element->putString(DummyText(vr).c_str());
                } else if (action != 'K') {
                    // A binary value, or a UID action on a value that is no UID: emptied.
                    element->clear();
                }
            }
            if (!removed.empty())
                detail::DropElements(item, [&](const DcmElement& e) { return removed.count(&e) != 0; });
        };
        walk(data, true);

        // What was done, beside what the source already said.
        OFString removed;
        if (data.findAndGetOFString(DCM_PatientIdentityRemoved, removed).bad() || removed != "YES")
            data.putAndInsertString(DCM_PatientIdentityRemoved, identityRemoved ? "YES" : "NO");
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
        if (data.findAndGetSequence(DCM_DeidentificationMethodCodeSequence, codes).bad() ||
            codes == nullptr) {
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

        std::vector<EncodedElement> out;
        out.reserve(data.card());
        for (DcmElement* element : detail::ElementsOf(data)) {
            EncodedElement e;
            e.group = element->getTag().getGroup();
            e.element = element->getTag().getElement();
            if (!detail::EncodeElement(*element, e.bytes)) return false;
            out.push_back(std::move(e));
        }
        elements = std::move(out);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quordcmtk
