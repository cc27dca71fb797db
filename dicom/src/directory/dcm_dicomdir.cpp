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

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <system_error>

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

// What the tree is built from.
struct Content {
    std::vector<Node> meta, dataSet;  // the "element" nodes of the meta header and of the data set
    Node sequence;                    // the data set's first "sequence"
    std::vector<Item> records;        // its items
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

Content ContentOf(const pugi::xml_document& document) {
    const pugi::xml_node root = document.document_element();
    const pugi::xml_node meta = root.child("meta-header");
    const pugi::xml_node dataSet = root.child("data-set");
    if (!meta) throw LoadError{"The DICOMDIR XML file has no \"meta-header\" element"};
    if (!dataSet) throw LoadError{"The DICOMDIR XML file has no \"data-set\" element"};
    const pugi::xml_node sequence = dataSet.child("sequence");
    if (!sequence) throw LoadError{"The DICOMDIR XML file has no \"sequence\" element"};
    Content content;
    for (pugi::xml_node e = meta.child("element"); e; e = e.next_sibling("element"))
        content.meta.push_back(NodeOf(e));
    for (pugi::xml_node e = dataSet.child("element"); e; e = e.next_sibling("element"))
        content.dataSet.push_back(NodeOf(e));
    content.sequence = NodeOf(sequence);
    for (pugi::xml_node item = sequence.first_child(); item; item = item.next_sibling()) {
        if (item.type() != pugi::node_element) continue;
        Item record;
        if (pugi::xml_attribute a = item.attribute("offset")) record.offset = a.value();
        for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element) record.nodes.push_back(NodeOf(child));
        content.records.push_back(std::move(record));
    }
    return content;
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

Content ContentOf(quordcmtk::DicomdirNodes& nodes) {
    Content content;
    for (auto& node : nodes.meta)
        if (!node.sequence) content.meta.push_back(NodeOf(node));
    bool sequence = false;
    for (auto& node : nodes.dataSet) {
        if (!node.sequence) {
            content.dataSet.push_back(NodeOf(node));
        } else if (!sequence) {
            content.sequence = NodeOf(node);
            sequence = true;
        }
    }
    if (!sequence) throw LoadError{"The DICOMDIR has no record sequence"};
    content.records.reserve(nodes.records.size());
    for (auto& item : nodes.records) {
        Item record;
        if (item.hasOffset) record.offset = std::to_string(item.offset);
        record.nodes.reserve(item.nodes.size());
        for (auto& node : item.nodes) record.nodes.push_back(NodeOf(node));
        content.records.push_back(std::move(record));
        std::vector<quordcmtk::DicomdirNode>().swap(item.nodes);  // each record's nodes held once
    }
    nodes = quordcmtk::DicomdirNodes();
    return content;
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

// The record type of an item: the first node whose text is one of the four words the tree shows,
// else empty (other kinds of record add nothing and keep none of their elements).
std::string RecordType(const Item& item) {
    for (const Node& node : item.nodes)
        if (node.text == "PATIENT" || node.text == "STUDY" || node.text == "SERIES" || node.text == "IMAGE")
            return node.text;
    return std::string();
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

// Builds the tree record by record, for a DICOMDIR whose offsets cannot be followed. A record
// enters its parent as soon as it is read, whatever record came before it: a patient whose last
// series holds only records the tree does not show (structure sets, reports, presentation states)
// keeps its place. A record read before any parent of its level waits for the next one; what
// still waits at the end stays out of the tree.
class TreeBuilder {
  public:
    explicit TreeBuilder(Dcm_DICOMDIR& tree) : tree(tree) {}

    void Record(Item& item) {
        const std::string type = RecordType(item);
        if (type == "PATIENT") {
            std::unique_ptr<Dcm_DIRPatient> record =
                AdoptAll(WithElements(std::make_unique<Dcm_DIRPatient>(), item), waitingStudies);
            patient = record.get();
            tree.AddPatient(std::move(record));
            study = nullptr;
            serie = nullptr;
        } else if (type == "STUDY") {
            study = Attach(patient, waitingStudies,
                           AdoptAll(WithElements(std::make_unique<Dcm_DIRStudy>(), item), waitingSeries));
            serie = nullptr;
        } else if (type == "SERIES") {
            serie = Attach(study, waitingSeries,
                           AdoptAll(WithElements(std::make_unique<Dcm_DIRSerie>(), item), waitingImages));
        } else if (type == "IMAGE") {
            Attach(serie, waitingImages, WithElements(std::make_unique<Dcm_DIRImage>(), item));
        }
    }

  private:
    static void Add(Dcm_DIRPatient& parent, std::unique_ptr<Dcm_DIRStudy> r) {
        parent.AddStudy(std::move(r));
    }
    static void Add(Dcm_DIRStudy& parent, std::unique_ptr<Dcm_DIRSerie> r) { parent.AddSerie(std::move(r)); }
    static void Add(Dcm_DIRSerie& parent, std::unique_ptr<Dcm_DIRImage> r) { parent.AddImage(std::move(r)); }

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

    Dcm_DICOMDIR& tree;
    std::vector<std::unique_ptr<Dcm_DIRStudy>> waitingStudies;
    std::vector<std::unique_ptr<Dcm_DIRSerie>> waitingSeries;
    std::vector<std::unique_ptr<Dcm_DIRImage>> waitingImages;
    Dcm_DIRPatient* patient = nullptr;
    Dcm_DIRStudy* study = nullptr;
    Dcm_DIRSerie* serie = nullptr;
};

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

// Builds the tree by the records' links, as the file system reads a DICOMDIR: from the first root
// record along each record's next offset, and down through its lower-level offset. A patient holds
// the studies of its lower chain, a study its series, a series its images; a record of another
// kind is passed over with all below it, and a record no chain reaches stays out of the tree.
class LinkWalker {
  public:
    // Follows the links; false when they cannot be followed: an item without its place in the file,
    // two items in one place, a malformed offset, an offset that points at no record, or a chain that
    // comes back to a record already met. Nothing is taken from the records before they all are
    // found to be followed.
    bool Follow(Content& content) {
        for (Item& item : content.records) {
            unsigned long at = 0;
            if (!ParseOffset(item.offset.value_or(std::string()).c_str(), at) || at == 0 ||
                !items.emplace(at, &item).second)
                return false;
        }
        unsigned long root = 0;
        if (!OffsetElement(content.dataSet, "0004,1200", root)) return false;
        if (root == 0) return items.empty();
        return Walk(root, 0);
    }

    // The tree the links give, built from the records met (in the order met: each below the last of
    // the level above), which it takes the nodes of.
    void Build(std::vector<std::unique_ptr<Dcm_DIRPatient>>& patients) {
        Dcm_DIRPatient* patient = nullptr;
        Dcm_DIRStudy* study = nullptr;
        Dcm_DIRSerie* serie = nullptr;
        for (const Step& step : steps) {
            Item& item = *step.item;
            switch (step.level) {
                case 0:
                    patients.push_back(WithElements(std::make_unique<Dcm_DIRPatient>(), item));
                    patient = patients.back().get();
                    break;
                case 1: {
                    auto record = WithElements(std::make_unique<Dcm_DIRStudy>(), item);
                    study = record.get();
                    patient->AddStudy(std::move(record));
                    break;
                }
                case 2: {
                    auto record = WithElements(std::make_unique<Dcm_DIRSerie>(), item);
                    serie = record.get();
                    study->AddSerie(std::move(record));
                    break;
                }
                default: serie->AddImage(WithElements(std::make_unique<Dcm_DIRImage>(), item)); break;
            }
        }
    }

  private:
    // A record the links reach, and its level (0 a patient, 1 a study, 2 a series, 3 an image).
    struct Step {
        int level;
        Item* item;
    };

    // Follows the chain from `first` (0: an empty chain), noting each record of the level's type
    // and walking down its lower-level chain (but an image's).
    bool Walk(unsigned long first, int level) {
        static const char* const kTypes[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
        for (unsigned long at = first; at != 0;) {
            const auto found = items.find(at);
            if (found == items.end() || !met.insert(at).second) return false;
            Item& item = *found->second;
            unsigned long lower = 0;
            if (!OffsetElement(item.nodes, "0004,1400", at) || !OffsetElement(item.nodes, "0004,1420", lower))
                return false;
            if (RecordType(item) != kTypes[level]) continue;
            steps.push_back({level, &item});
            if (level < 3 && !Walk(lower, level + 1)) return false;
        }
        return true;
    }

    std::map<unsigned long, Item*> items;
    std::set<unsigned long> met;
    std::vector<Step> steps;
};

// The tree of the content, which it takes the nodes of.
std::unique_ptr<Dcm_DICOMDIR> BuildTree(Content content) {
    // The links are followed before any node is taken: the root offset is one of the data set's.
    LinkWalker links;
    const bool linked = links.Follow(content);
    auto tree = std::make_unique<Dcm_DICOMDIR>();
    for (Node& node : content.meta) tree->AddDICOMDIRElement(ElementOf(node));
    for (Node& node : content.dataSet) tree->AddDICOMDIRElement(ElementOf(node));
    std::unique_ptr<Dcm_DIRElement> sequenceElement = ElementOf(content.sequence);
    sequenceElement->SetText("0");
    tree->AddDICOMDIRElement(std::move(sequenceElement));

    if (linked) {
        std::vector<std::unique_ptr<Dcm_DIRPatient>> patients;
        links.Build(patients);
        for (auto& patient : patients) tree->AddPatient(std::move(patient));
        return tree;
    }
    TreeBuilder builder(*tree);
    for (Item& item : content.records) builder.Record(item);
    return tree;
}

std::unique_ptr<Dcm_DICOMDIR> BuildTree(const pugi::xml_document& document) {
    return BuildTree(ContentOf(document));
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
    quordcmtk::DicomdirNodes nodes;
    std::string why;
    if (!quordcmtk::ReadDicomdirNodes(dicomdirPath, nodes, shown, &why)) {
        error = "the DICOMDIR cannot be read";
        if (!why.empty()) error += ": " + why;
        return nullptr;
    }
    try {
        return BuildTree(ContentOf(nodes));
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
