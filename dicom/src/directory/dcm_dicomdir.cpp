// The DICOMDIR tree classes, the building of a tree from the XML text of a DICOMDIR, and the
// bridge's DICOMDIR creation and loading through the toolkit wrapper.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dicomdir.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>
#include <Standard/std_ini.h>
#include <Standard/std_program.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <system_error>
#include <utility>
#include <variant>

// ---------------------------------------------------------------------------------------------------
// Elements and records

std::string Dcm_DIRElement::GetGroupe() {
    const size_t comma = tag.find(',');
    group = comma == std::string::npos ? std::string() : tag.substr(0, comma);
    return group;
}

std::string Dcm_DIRElement::GetElement() {
    const size_t comma = tag.find(',');
    if (comma == std::string::npos) {
        element = tag.empty() ? std::string() : tag.substr(0, tag.size() - 1);
    } else {
        element = tag.substr(comma + 1);
    }
    return element;
}

namespace {

template <typename T>
void Append(std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> item) {
    if (item) list.push_back(std::move(item));
}

Dcm_DIRElement* ByName(const Dcm_DIRElementList& elements, const std::string& name) {
    for (const auto& e : elements) {
        if (e->GetName() == name) return e.get();
    }
    return nullptr;
}

}  // namespace

void Dcm_DIRImage::AddElement(std::unique_ptr<Dcm_DIRElement> element) {
    Append(elements, std::move(element));
}
Dcm_DIRElement* Dcm_DIRImage::GetElementByName(const std::string& name) const {
    return ByName(elements, name);
}
Dcm_DIRElement* Dcm_DIRImage::GetElementByTag(const std::string& tag) const {
    for (const auto& e : elements) {
        if (e->GetTag() == tag) return e.get();
    }
    return nullptr;
}

void Dcm_DIRSerie::AddImage(std::unique_ptr<Dcm_DIRImage> image) {
    Append(images, std::move(image));
}
void Dcm_DIRSerie::AddSERIEElmList(std::unique_ptr<Dcm_DIRElement> element) {
    Append(elements, std::move(element));
}
Dcm_DIRElement* Dcm_DIRSerie::GetElementByName(const std::string& name) const {
    return ByName(elements, name);
}

void Dcm_DIRStudy::AddSerie(std::unique_ptr<Dcm_DIRSerie> serie) {
    Append(series, std::move(serie));
}
void Dcm_DIRStudy::AddSTUDYElmList(std::unique_ptr<Dcm_DIRElement> element) {
    Append(elements, std::move(element));
}
Dcm_DIRElement* Dcm_DIRStudy::GetElementByName(const std::string& name) const {
    return ByName(elements, name);
}

void Dcm_DIRPatient::AddStudy(std::unique_ptr<Dcm_DIRStudy> study) {
    Append(studies, std::move(study));
}
void Dcm_DIRPatient::AddPATIENTElmList(std::unique_ptr<Dcm_DIRElement> element) {
    Append(elements, std::move(element));
}
Dcm_DIRElement* Dcm_DIRPatient::GetElementByName(const std::string& name) const {
    return ByName(elements, name);
}

void Dcm_DICOMDIR::AddPatient(std::unique_ptr<Dcm_DIRPatient> patient) {
    Append(patients, std::move(patient));
}
void Dcm_DICOMDIR::AddDICOMDIRElement(std::unique_ptr<Dcm_DIRElement> element) {
    Append(elements, std::move(element));
}

// ---------------------------------------------------------------------------------------------------
// Building a tree from the XML text, or from the DICOMDIR's records read directly

namespace {

struct LoadError {
    std::string text;
};

// A node of the DICOMDIR's XML form, read from the XML text or made from the records as that text
// would show them: its XML element name, its attributes (an absent one unset) and its text.
struct Node {
    std::string kind;  // "element", "sequence", ...
    std::optional<std::string> tag, vr, len, name;
    std::string text;
};

// An item of the record sequence: its place in the file (the "offset" attribute) and its nodes.
struct Item {
    std::optional<std::string> offset;
    std::vector<Node> nodes;
};

// The text of an element whose only content is text; "0" for an element holding other elements.
std::string TextOf(const pugi::xml_node& node) {
    std::string text;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        const pugi::xml_node_type type = child.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) {
            text += child.value();
        } else if (type == pugi::node_element) {
            return "0";
        }
    }
    return text;
}

Node NodeOf(const pugi::xml_node& node) {
    Node read;
    read.kind = node.name();
    const auto take = [&](const char* name, std::optional<std::string>& into) {
        if (pugi::xml_attribute a = node.attribute(name)) into = a.value();
    };
    take("tag", read.tag);
    take("vr", read.vr);
    take("len", read.len);
    take("name", read.name);
    read.text = TextOf(node);
    return read;
}

Node NodeOf(quordcmtk::DicomdirNode& node) {
    Node read;
    read.kind = node.sequence ? "sequence" : "element";
    read.tag = std::move(node.tag);
    read.vr = std::move(node.vr);
    if (node.hasLength) read.len = std::to_string(node.length);
    read.name = std::move(node.name);
    read.text = std::move(node.text);
    return read;
}

int ParseLength(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw LoadError{std::string("'") + text + "' is not a valid integer value"};
    return static_cast<int>(value);
}

// The element of a node, which it takes the texts of: each value is held once.
std::unique_ptr<Dcm_DIRElement> ElementOf(Node& node) {
    auto element = std::make_unique<Dcm_DIRElement>();
    if (node.tag) element->SetTag(std::move(*node.tag));
    if (node.vr) element->SetVR(std::move(*node.vr));
    if (node.len) element->SetLength(ParseLength(node.len->c_str()));
    if (node.name) element->SetName(std::move(*node.name));
    element->SetText(std::move(node.text));
    return element;
}

// The level of an item's record (0 a patient, 1 a study, 2 a series, 3 an image): its type is the
// first node whose text is one of the four words the tree shows; -1 for none (other kinds of record
// add nothing and keep none of their elements).
int RecordLevel(const Item& item) {
    static const char* const kTypes[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
    for (const Node& node : item.nodes)
        for (int level = 0; level < 4; ++level)
            if (node.text == kTypes[level]) return level;
    return -1;
}

void Keep(Dcm_DIRPatient& r, std::unique_ptr<Dcm_DIRElement> e) {
    r.AddPATIENTElmList(std::move(e));
}
void Keep(Dcm_DIRStudy& r, std::unique_ptr<Dcm_DIRElement> e) {
    r.AddSTUDYElmList(std::move(e));
}
void Keep(Dcm_DIRSerie& r, std::unique_ptr<Dcm_DIRElement> e) {
    r.AddSERIEElmList(std::move(e));
}
void Keep(Dcm_DIRImage& r, std::unique_ptr<Dcm_DIRElement> e) {
    r.AddElement(std::move(e));
}

// Every node of the item enters its record, which takes their texts.
template <typename T>
std::unique_ptr<T> WithElements(std::unique_ptr<T> record, Item& item) {
    for (Node& node : item.nodes) Keep(*record, ElementOf(node));
    item.nodes.clear();
    return record;
}

// A whole decimal offset; false for any other text.
bool ParseOffset(const char* text, unsigned long& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || parsed > ULONG_MAX) return false;
    value = static_cast<unsigned long>(parsed);
    return true;
}

// The offset a record (or the data set) holds under the tag in its first "element" node of that tag;
// an absent element reads 0, the end of a chain. False for a value that is not an offset.
bool OffsetElement(const std::vector<Node>& nodes, const char* tag, unsigned long& value) {
    value = 0;
    for (const Node& node : nodes)
        if (node.kind == "element" && node.tag.value_or(std::string()) == tag)
            return ParseOffset(node.text.c_str(), value);
    return true;
}

void Add(Dcm_DIRPatient& parent, std::unique_ptr<Dcm_DIRStudy> r) {
    parent.AddStudy(std::move(r));
}
void Add(Dcm_DIRStudy& parent, std::unique_ptr<Dcm_DIRSerie> r) {
    parent.AddSerie(std::move(r));
}
void Add(Dcm_DIRSerie& parent, std::unique_ptr<Dcm_DIRImage> r) {
    parent.AddImage(std::move(r));
}

// Makes the tree as the records are read (from the XML text or from the DICOMDIR itself): a record
// of the four kinds the tree shows becomes the tree's record at once, taking its nodes' texts, and
// only what places it (its place in the file, its level, its links) is kept beside it until every
// record is read, so that what the records are read from can go record by record. An element that
// cannot be made (a length that is no integer) fails the tree when its record is placed, as though
// it were made then: a record the tree leaves out fails nothing.
//
// The records are placed by their links when these can be followed, as the file system reads a
// DICOMDIR: from the first root record along each record's next offset, and down through its
// lower-level offset; a patient holds the studies of its lower chain, a study its series, a series
// its images; a record of another kind is passed over with all below it, and a record no chain
// reaches stays out of the tree. They cannot be followed when an item lacks its place in the file,
// two items share one, an offset is malformed or points at no record, or a chain comes back to a
// record already met. The records are then placed record by record: each enters its parent as soon
// as it is read, whatever record came before it (a patient whose last series holds only records the
// tree does not show keeps its place); a record read before any parent of its level waits for the
// next one, and what still waits at the end stays out of the tree.
class TreeMaker {
  public:
    // The DICOMDIR's own elements: the "element" nodes of the meta header and of the data set, and
    // its record sequence (null: it has none). Before any record.
    void Head(std::vector<Node>& meta, std::vector<Node>& dataSet, Node* sequence) {
        tree_ = std::make_unique<Dcm_DICOMDIR>();
        if (sequence == nullptr) {
            failed_ = "The DICOMDIR has no record sequence";
            return;
        }
        rootFollowed_ = OffsetElement(dataSet, "0004,1200", root_);
        try {
            for (Node& node : meta) tree_->AddDICOMDIRElement(ElementOf(node));
            for (Node& node : dataSet) tree_->AddDICOMDIRElement(ElementOf(node));
            std::unique_ptr<Dcm_DIRElement> sequenceElement = ElementOf(*sequence);
            sequenceElement->SetText("0");
            tree_->AddDICOMDIRElement(std::move(sequenceElement));
        } catch (const LoadError& e) {
            failed_ = e.text;
        }
    }

    // The next item of the record sequence, which it takes the nodes of.
    void Record(Item& item) {
        if (!failed_.empty()) return;  // no tree comes of it
        Placed placed;
        placed.placeRead = ParseOffset(item.offset.value_or(std::string()).c_str(), placed.place);
        placed.linksRead = OffsetElement(item.nodes, "0004,1400", placed.next) &&
                           OffsetElement(item.nodes, "0004,1420", placed.lower);
        placed.level = static_cast<signed char>(RecordLevel(item));
        try {
            switch (placed.level) {
                case 0: placed.record = WithElements(std::make_unique<Dcm_DIRPatient>(), item); break;
                case 1: placed.record = WithElements(std::make_unique<Dcm_DIRStudy>(), item); break;
                case 2: placed.record = WithElements(std::make_unique<Dcm_DIRSerie>(), item); break;
                case 3: placed.record = WithElements(std::make_unique<Dcm_DIRImage>(), item); break;
                default: break;
            }
        } catch (const LoadError& e) {
            unmade_.emplace(records_.size(), e.text);
        }
        std::vector<Node>().swap(item.nodes);
        records_.push_back(std::move(placed));
    }

    // The tree, its records placed. Throws LoadError.
    std::unique_ptr<Dcm_DICOMDIR> Tree() {
        if (!failed_.empty()) throw LoadError{failed_};
        if (Follow()) {
            PlaceByLinks();
        } else {
            PlaceInOrder();
        }
        return std::move(tree_);
    }

  private:
    // A record read: where it is in the file and what links it, its level, and the tree's record
    // made of it (none for other kinds of record, and when it could not be made).
    struct Placed {
        unsigned long place = 0, next = 0, lower = 0;
        bool placeRead = false, linksRead = false;
        signed char level = -1;
        std::variant<std::monostate, std::unique_ptr<Dcm_DIRPatient>, std::unique_ptr<Dcm_DIRStudy>,
                     std::unique_ptr<Dcm_DIRSerie>, std::unique_ptr<Dcm_DIRImage>>
            record;
    };

    // The tree's record made of record i, which it takes.
    template <typename T>
    std::unique_ptr<T> Take(size_t i) {
        const auto unmade = unmade_.find(i);
        if (unmade != unmade_.end()) throw LoadError{unmade->second};
        return std::move(std::get<std::unique_ptr<T>>(records_[i].record));
    }

    // Whether the links can be followed; the records they reach, in the order met, in steps_.
    bool Follow() {
        places_.reserve(records_.size());
        for (size_t i = 0; i < records_.size(); ++i) {
            const Placed& placed = records_[i];
            if (!placed.placeRead || placed.place == 0) return false;
            places_.emplace_back(placed.place, i);
        }
        std::sort(places_.begin(), places_.end());
        const auto twice = [](const auto& a, const auto& b) { return a.first == b.first; };
        if (std::adjacent_find(places_.begin(), places_.end(), twice) != places_.end()) return false;
        if (!rootFollowed_) return false;
        if (root_ == 0) return records_.empty();
        met_.assign(records_.size(), false);
        return Walk(root_, 0);
    }

    // Follows the chain from `first` (0: an empty chain), noting each record of the level and walking
    // down its lower-level chain (but an image's).
    bool Walk(unsigned long first, int level) {
        for (unsigned long at = first; at != 0;) {
            const auto found =
                std::lower_bound(places_.begin(), places_.end(), std::make_pair(at, size_t{0}));
            if (found == places_.end() || found->first != at || met_[found->second]) return false;
            met_[found->second] = true;
            const Placed& placed = records_[found->second];
            if (!placed.linksRead) return false;
            at = placed.next;
            if (placed.level != level) continue;
            steps_.push_back(found->second);
            if (level < 3 && !Walk(placed.lower, level + 1)) return false;
        }
        return true;
    }

    // The records the links reach, in the order met: each below the last of the level above.
    void PlaceByLinks() {
        Dcm_DIRPatient* patient = nullptr;
        Dcm_DIRStudy* study = nullptr;
        Dcm_DIRSerie* serie = nullptr;
        for (const size_t i : steps_) {
            switch (records_[i].level) {
                case 0: {
                    auto record = Take<Dcm_DIRPatient>(i);
                    patient = record.get();
                    tree_->AddPatient(std::move(record));
                    break;
                }
                case 1: {
                    auto record = Take<Dcm_DIRStudy>(i);
                    study = record.get();
                    Add(*patient, std::move(record));
                    break;
                }
                case 2: {
                    auto record = Take<Dcm_DIRSerie>(i);
                    serie = record.get();
                    Add(*study, std::move(record));
                    break;
                }
                default: Add(*serie, Take<Dcm_DIRImage>(i)); break;
            }
        }
    }

    // The record enters its parent, or waits for one when there is none yet; returns the record.
    template <typename Parent, typename T>
    static T* Attach(Parent* parent, std::vector<std::unique_ptr<T>>& waiting, std::unique_ptr<T> record) {
        T* kept = record.get();
        if (parent) {
            Add(*parent, std::move(record));
        } else {
            waiting.push_back(std::move(record));
        }
        return kept;
    }

    // The records read before any parent of their level enter this one.
    template <typename Parent, typename T>
    static std::unique_ptr<Parent> AdoptAll(std::unique_ptr<Parent> parent,
                                            std::vector<std::unique_ptr<T>>& waiting) {
        for (auto& record : waiting) Add(*parent, std::move(record));
        waiting.clear();
        return parent;
    }

    // Every record in the order read.
    void PlaceInOrder() {
        std::vector<std::unique_ptr<Dcm_DIRStudy>> waitingStudies;
        std::vector<std::unique_ptr<Dcm_DIRSerie>> waitingSeries;
        std::vector<std::unique_ptr<Dcm_DIRImage>> waitingImages;
        Dcm_DIRPatient* patient = nullptr;
        Dcm_DIRStudy* study = nullptr;
        Dcm_DIRSerie* serie = nullptr;
        for (size_t i = 0; i < records_.size(); ++i) {
            switch (records_[i].level) {
                case 0: {
                    std::unique_ptr<Dcm_DIRPatient> record =
                        AdoptAll(Take<Dcm_DIRPatient>(i), waitingStudies);
                    patient = record.get();
                    tree_->AddPatient(std::move(record));
                    study = nullptr;
                    serie = nullptr;
                    break;
                }
                case 1:
                    study = Attach(patient, waitingStudies, AdoptAll(Take<Dcm_DIRStudy>(i), waitingSeries));
                    serie = nullptr;
                    break;
                case 2:
                    serie = Attach(study, waitingSeries, AdoptAll(Take<Dcm_DIRSerie>(i), waitingImages));
                    break;
                case 3: Attach(serie, waitingImages, Take<Dcm_DIRImage>(i)); break;
                default: break;
            }
        }
    }

    std::unique_ptr<Dcm_DICOMDIR> tree_;
    std::string failed_;  // why no tree comes of the records
    bool rootFollowed_ = false;
    unsigned long root_ = 0;
    std::vector<Placed> records_;
    std::map<size_t, std::string> unmade_;  // why a record's elements could not be made, by record
    std::vector<std::pair<unsigned long, size_t>> places_;  // the records by their place in the file
    std::vector<bool> met_;
    std::vector<size_t> steps_;  // the records the links reach, in the order met
};

// The tree of the XML text.
std::unique_ptr<Dcm_DICOMDIR> BuildTree(const pugi::xml_document& document) {
    const pugi::xml_node root = document.document_element();
    const pugi::xml_node meta = root.child("meta-header");
    const pugi::xml_node dataSet = root.child("data-set");
    if (!meta) throw LoadError{"The DICOMDIR XML file has no \"meta-header\" element"};
    if (!dataSet) throw LoadError{"The DICOMDIR XML file has no \"data-set\" element"};
    const pugi::xml_node sequence = dataSet.child("sequence");
    if (!sequence) throw LoadError{"The DICOMDIR XML file has no \"sequence\" element"};
    std::vector<Node> metaNodes, dataSetNodes;
    for (pugi::xml_node e = meta.child("element"); e; e = e.next_sibling("element"))
        metaNodes.push_back(NodeOf(e));
    for (pugi::xml_node e = dataSet.child("element"); e; e = e.next_sibling("element"))
        dataSetNodes.push_back(NodeOf(e));
    Node sequenceNode = NodeOf(sequence);
    TreeMaker maker;
    maker.Head(metaNodes, dataSetNodes, &sequenceNode);
    for (pugi::xml_node item = sequence.first_child(); item; item = item.next_sibling()) {
        if (item.type() != pugi::node_element) continue;
        Item record;
        if (pugi::xml_attribute a = item.attribute("offset")) record.offset = a.value();
        for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element) record.nodes.push_back(NodeOf(child));
        maker.Record(record);
    }
    return maker.Tree();
}

std::unique_ptr<Dcm_DICOMDIR> FromResult(const pugi::xml_document& document,
                                         const pugi::xml_parse_result& parsed, std::string& error) {
    error.clear();
    if (!parsed) {
        error = std::string("The DICOMDIR XML file cannot be read: ") + parsed.description() + " at offset " +
                std::to_string(parsed.offset);
        return nullptr;
    }
    try {
        return BuildTree(document);
    } catch (const LoadError& e) {
        error = e.text;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<Dcm_DICOMDIR> Dcm_DICOMDIRFromXml(const std::string& xmlText, std::string& error) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(xmlText.data(), xmlText.size());
    return FromResult(document, parsed, error);
}

std::unique_ptr<Dcm_DICOMDIR> Dcm_DICOMDIRFromXmlFile(const std::string& xmlPath, std::string& error) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(xmlPath.c_str());
    return FromResult(document, parsed, error);
}

namespace {

std::unique_ptr<Dcm_DICOMDIR> TreeFromFile(const std::string& dicomdirPath,
                                           const quordcmtk::DicomdirShown* shown, std::string& error) {
    error.clear();
    // Each record enters the tree as it is read, and DCMTK's parse of it goes: the parse, the nodes
    // and the tree are never all held whole.
    quordcmtk::DicomdirNodes nodes;
    TreeMaker maker;
    bool headMade = false;
    const auto head = [&] {
        if (headMade) return;
        headMade = true;
        std::vector<Node> meta, dataSet;
        std::optional<Node> sequence;
        for (auto& node : nodes.meta)
            if (!node.sequence) meta.push_back(NodeOf(node));
        for (auto& node : nodes.dataSet) {
            if (!node.sequence) {
                dataSet.push_back(NodeOf(node));
            } else if (!sequence) {
                sequence = NodeOf(node);
            }
        }
        nodes.meta.clear();
        nodes.dataSet.clear();
        maker.Head(meta, dataSet, sequence ? &*sequence : nullptr);
    };
    std::string failed;  // what stopped the tree while the records were read
    const auto take = [&](quordcmtk::DicomdirItem& read) {
        try {
            head();
            Item record;
            if (read.hasOffset) record.offset = std::to_string(read.offset);
            record.nodes.reserve(read.nodes.size());
            for (auto& node : read.nodes) record.nodes.push_back(NodeOf(node));
            maker.Record(record);
            return true;
        } catch (const std::exception& e) {
            failed = e.what();
            return false;
        }
    };
    std::string why;
    if (!quordcmtk::ReadDicomdirNodes(dicomdirPath, nodes, shown, take, &why)) {
        if (!failed.empty()) {
            error = failed;
            return nullptr;
        }
        error = "the DICOMDIR cannot be read";
        if (!why.empty()) error += ": " + why;
        return nullptr;
    }
    try {
        head();
        return maker.Tree();
    } catch (const LoadError& e) {
        error = e.text;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return nullptr;
}

// A tag as the tree writes it ("0010,0020"); false for any other text.
bool ParseTag(const std::string& text, quordcmtk::Tag& tag) {
    if (text.size() != 9 || text[4] != ',') return false;
    int parts[2] = {0, 0};
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 4) continue;
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        int& part = parts[i < 4 ? 0 : 1];
        part = part * 16 + digit;
    }
    tag = {parts[0], parts[1]};
    return true;
}

}  // namespace

std::unique_ptr<Dcm_DICOMDIR> Dcm_DICOMDIRFromFile(const std::string& dicomdirPath, std::string& error) {
    return TreeFromFile(dicomdirPath, nullptr, error);
}

std::unique_ptr<Dcm_DICOMDIR> Dcm_DICOMDIRFromFile(const std::string& dicomdirPath,
                                                   const std::vector<std::string>& shownTags,
                                                   std::string& error) {
    // What places the records besides: the words of their types and the offsets the links follow.
    quordcmtk::DicomdirShown shown;
    shown.words = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
    shown.tags = {{0x0004, 0x1200}, {0x0004, 0x1400}, {0x0004, 0x1420}};
    for (const std::string& text : shownTags) {
        quordcmtk::Tag tag;
        if (!ParseTag(text, tag)) {
            error = "'" + text + "' is not a tag";
            return nullptr;
        }
        shown.tags.push_back(tag);
    }
    return TreeFromFile(dicomdirPath, &shown, error);
}

// ---------------------------------------------------------------------------------------------------
// Creation and loading through the toolkit wrapper

namespace {

bool IsFolder(const std::string& folder) {
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

// A folder of our own for the XML file, removed with its content when the load ends.
class PrivateFolder {
  public:
    PrivateFolder() {
        std::error_code ec;
        std::string pattern =
            (std::filesystem::temp_directory_path(ec) / "kestrano-dicomdir-XXXXXX").string();
        if (!ec && mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~PrivateFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::string path;
};

std::unique_ptr<Dcm_DICOMDIR> Fail(const std::string& text) {
    Std_MessageDialog(text, mtError, "Error");
    return nullptr;
}

// folder + "/DICOMDIR" written behind a progress window. The wrapper replaces an existing DICOMDIR
// only once the new one is complete, so a failed creation keeps the old one.
short CreateBehindWaitBar(const std::string& folder, std::vector<std::string>* leftOut,
                          std::vector<quordcmtk::DicomdirFile>* files) {
    TSTD_WAIT_BAR bar;
    bar.SetTitle("DICOMDIR Generation ...");
    bar.SetNbOfSteps(0);
    bar.SetProgressBarVisible(false);
    bar.Step("This treatment take a few moment, please wait ...");
    return quordcmtk::CreateDicomdir(folder, (std::filesystem::path(folder) / "DICOMDIR").string(), leftOut,
                                     files);
}

}  // namespace

bool DCM_COMMAND::DCMTKCreateDICOMDIR(const std::string& folder, std::vector<std::string>* leftOut) {
    std::vector<std::string> refused;
    const short result = CreateBehindWaitBar(folder, &refused, nullptr);
    if (!refused.empty()) {
        std::string text = "These files are not in the DICOMDIR:";
        for (const std::string& line : refused) text += "\n" + line;
        Std_MessageDialog(text, mtWarning, "DICOMDIR");
    }
    if (leftOut) *leftOut = refused;
    return result == 0;
}

bool DCM_COMMAND::DCMTKCreateDICOMDIR(const std::string& folder, std::vector<DCM_DicomdirFile>& files,
                                      std::string& why) {
    files.clear();
    why.clear();
    std::vector<quordcmtk::DicomdirFile> found;
    const short result = CreateBehindWaitBar(folder, nullptr, &found);
    files.reserve(found.size());
    for (quordcmtk::DicomdirFile& f : found)
        files.push_back({std::move(f.path), std::move(f.fileId), std::move(f.reason), std::move(f.sameAs),
                         std::move(f.patientId), std::move(f.patientName)});
    switch (result) {
        case 0: return true;
        case 1: why = "the folder cannot be found"; break;
        case 2: why = "there is no DICOM file to index"; break;
        case 3: why = "none of the DICOM files can be indexed"; break;
        default: why = "the DICOMDIR cannot be written"; break;
    }
    return false;
}

std::string DCM_COMMAND::CopyForDICOMDIR(const std::string& source, const std::string& target) {
    return quordcmtk::CopyForFileSet(source, target);
}

bool DCM_COMMAND::DCMTKReferencedFiles(const std::string& dicomdirPath, std::vector<std::string>& fileIds,
                                       std::string& why) {
    return quordcmtk::DicomdirFileIds(dicomdirPath, fileIds, &why);
}

std::unique_ptr<Dcm_DICOMDIR> DCM_COMMAND::DCMTKLoadDICOMDIR(const std::string& dicomdirPath,
                                                             std::string xmlFolder) {
    // The host program's INI file may name the folder; a folder that does not exist (or a missing
    // key, read as "0") leaves the XML file in a private temporary folder instead.
    Std_GetIniInfo(Std_GetProgramPath(), "Paths", "Application Path", xmlFolder);
    PrivateFolder privateFolder;
    if (!IsFolder(xmlFolder)) {
        if (privateFolder.path.empty()) return Fail("No temporary folder for the DICOMDIR XML file");
        xmlFolder = privateFolder.path;
    }
    const std::string xmlPath = (std::filesystem::path(xmlFolder) / "DICOMDIR.XML").string();

    // A failed conversion must not let an older XML file pass for this DICOMDIR.
    std::string why;
    if (!quordcmtk::DicomdirToXml(dicomdirPath, xmlPath, &why))
        return Fail("The DICOMDIR cannot be read: " + dicomdirPath +
                    (why.empty() ? std::string() : ": " + why));
    if (!LoadXmlFile(xmlPath) || GetXmlDocument() == nullptr)
        return Fail("The DICOMDIR XML file cannot be read: " + xmlPath);
    try {
        return BuildTree(*GetXmlDocument());
    } catch (const LoadError& e) {
        return Fail(e.text);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
