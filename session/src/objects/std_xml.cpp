// The session XML document on pugixml.
#include <Session/std_xml.h>
#include <Standard/std_regular_file.h>
#include <Standard/std_safe_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <pugixml.hpp>

#include "ses_text.h"

// Holds a session as a pugixml tree, either parsed from a file into images with their drawn
// objects, or built in memory and written back to that file. Construction fixes the direction:
// Open refuses a writing document, while Save and SetNode refuse a reading one. The node methods
// form a small vocabulary that moves one shared cursor, document->current, and edits the element
// under it, so parents must exist before children: patient, then application, then structures,
// components or electrodes. Edits set document->changed, WriteTree clears it, and the destructor
// writes a writing document whose flag is still set.
struct STD_XML::Document {
    // Owns every node; the xml_node handles held elsewhere are plain pointers into it and dangle
    // once it is reset or loaded again.
    pugi::xml_document tree;
    bool writing = false;
    // A reading document parsed by the constructor and not yet used by Open.
    bool fresh = false;
    // The tree changed after it was last written.
    bool changed = false;
    // The element the vocabulary acts on; reset whenever the tree is rebuilt or reloaded.
    pugi::xml_node current;
};

namespace {

// The next element after node among its siblings (comments and text are passed over).
pugi::xml_node NextElement(pugi::xml_node node) {
    // Steps once before testing, so node itself is never the answer. Only the node type is tested,
    // not the name, and running out of siblings gives a null handle, which ends the loops in Open.
    node = node.next_sibling();
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

// Numeric attributes of an object, read by name; the first failure is kept for the message.
class AttributeReader {
  public:
    explicit AttributeReader(std::string path) : path(std::move(path)) {}

    // A missing attribute is recorded and yields 0 instead of stopping the read, so callers may
    // read a batch of attributes and test Failed once at the end.
    int32_t Int(pugi::xml_node node, const char* name) {
        int32_t value = 0;
        const pugi::xml_attribute a = node.attribute(name);
        if (!a)
            Fail(node, name, nullptr);
        else if (!Ses_TextToInt(a.value(), value))
            Fail(node, name, a.value());
        return value;
    }

    float Real(pugi::xml_node node, const char* name) {
        float value = 0.0f;
        const pugi::xml_attribute a = node.attribute(name);
        if (!a)
            Fail(node, name, nullptr);
        else if (!Ses_TextToFloat(a.value(), value))
            Fail(node, name, a.value());
        return value;
    }

    // Only the low byte of each channel is kept: 300 becomes 44 and -1 becomes 255. A missing or
    // unreadable channel still counts as a failure through Int.
    void Colour(pugi::xml_node node, unsigned char rgba[4]) {
        static const char* const names[4] = {"r", "g", "b", "a"};
        for (int i = 0; i < 4; ++i) rgba[i] = static_cast<unsigned char>(Int(node, names[i]) & 0xFF);
    }

    bool Failed() const { return !error.empty(); }
    const std::string& Error() const { return error; }

  private:
    // A null text means the attribute is absent; otherwise it is the text that did not convert.
    // Later failures return at once, so the message names the first one met.
    void Fail(pugi::xml_node node, const char* name, const char* text) {
        if (!error.empty()) return;
        const std::string where =
            std::string("the attribute \"") + name + "\" of an \"" + node.name() + "\" element";
        if (text == nullptr) {
            error = "The session file " + path + " lacks " + where + ".";
        } else {
            error = "The session file " + path + " holds \"" + text + "\" in " + where +
                    ", which is not a number.";
        }
    }

    std::string path;
    std::string error;
};

// The image's file name: what follows its last '/' or '\'.
const char* BareName(const char* name) {
    const char* bare = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') bare = p + 1;
    return bare;
}

// Appends without looking for an attribute of the same name, so it suits elements just created;
// SetText is the one that replaces an existing value.
void SetInt(pugi::xml_node node, const char* name, long value) {
    char buffer[24];
    // to_chars writes no terminator, so one byte is held back for it. A 64-bit long takes at most
    // 20 characters with its sign, which fits.
    const auto res = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    *res.ptr = '\0';
    node.append_attribute(name).set_value(buffer);
}

void SetFloat(pugi::xml_node node, const char* name, float value) {
    node.append_attribute(name).set_value(Ses_FloatText(value).c_str());
}

// A colour is stored as a child element with four decimal attributes, the form
// AttributeReader::Colour reads back.
void SetColour(pugi::xml_node parent, const char* name, const unsigned char rgba[4]) {
    pugi::xml_node colour = parent.append_child(name);
    SetInt(colour, "r", rgba[0]);
    SetInt(colour, "g", rgba[1]);
    SetInt(colour, "b", rgba[2]);
    SetInt(colour, "a", rgba[3]);
}

}  // namespace

// The other constructors all end here. A writing document touches no file yet; a reading one is
// parsed at once, so its tree can be searched without calling Open.
STD_XML::STD_XML(const std::string& folder_, const std::string& fileName_, bool writing)
    : document(std::make_unique<Document>()),
      folder(folder_),
      fileName(fileName_),
      images(std::make_unique<SES_IMAGE_LIST>()) {
    document->writing = writing;
    if (writing) return;
    const std::string path = ReadPath();
    // Only a regular file is opened: a named pipe would wait for a writer for good.
    if (const std::string why = Std_NotRegularFileReason(path); !why.empty()) {
        Std_MessageDialog("\"" + path + "\" is not opened: " + why + ".", mtInformation, "Information");
        return;
    }
    // A failed parse is reported but does not make the object unusable: fresh stays false, so Open
    // tries the file again itself.
    const pugi::xml_parse_result result = document->tree.load_file(path.c_str());
    if (result) {
        document->fresh = true;
    } else {
        Std_MessageDialog(std::string(result.description()) + " : " + path, mtInformation, "Information");
    }
}

STD_XML::STD_XML(const std::string& folder_, const std::string& fileName_)
    : STD_XML(folder_, fileName_, false) {}

STD_XML::STD_XML(const std::string& folder_, const std::string& fileName_, const std::string& patientID_)
    : STD_XML(folder_, fileName_, false) {
    // Open replaces this value with the root's "id" as soon as it finds a root element.
    patientID = patientID_;
}

STD_XML::STD_XML(const std::string& folder_, const std::string& fileName_, const std::string& patientID_,
                 const std::string& comment_, const std::vector<DCM_STRUCT*>* images_)
    : STD_XML(folder_, fileName_, patientID_, comment_, images_, std::string(), std::string()) {}

STD_XML::STD_XML(const std::string& folder_, const std::string& fileName_, const std::string& patientID_,
                 const std::string& comment_, const std::vector<DCM_STRUCT*>* images_,
                 const std::string& serieID_, const std::string& studyID_)
    : STD_XML(folder_, fileName_, true) {
    patientID = patientID_;
    comment = comment_;
    // Only the pointer is taken here. Save walks the list through it, so the list and its images
    // must still exist at that moment.
    callerImages = images_;
    serieID = serieID_;
    studyID = studyID_;
}

STD_XML::~STD_XML() {
    // Changes never written go to the file; a write that fails here has no caller to answer, so
    // WriteTree's message is the whole answer. What a failed save could not write was answered by
    // that save and is not written again.
    if (document && document->writing && document->changed) static_cast<void>(WriteTree());
}

std::string STD_XML::ReadPath() const {
    return Ses_Join(folder, fileName);
}
std::string STD_XML::WritePath() const {
    return Ses_Join(folder, fileName);
}

// Hands the images over to the caller and leaves a new empty list behind, so images is never null
// for a later Open and a second call returns an empty list.
std::unique_ptr<SES_IMAGE_LIST> STD_XML::GetImages() {
    std::unique_ptr<SES_IMAGE_LIST> out = std::move(images);
    images = std::make_unique<SES_IMAGE_LIST>();
    return out;
}

// Uses the tree parsed by the constructor the first time and reloads the file on later calls.
// Images are appended to the current list, which GetImages is what empties. A false return can
// come after some images have already been added.
bool STD_XML::Open() {
    if (!document || document->writing) return false;
    const std::string path = ReadPath();
    if (!document->fresh) {
        // Cleared before the load, because load_file discards the old nodes even when it then
        // fails.
        document->current = pugi::xml_node();
        if (!Std_IsRegularFile(path) || !document->tree.load_file(path.c_str())) return false;
    }
    // The constructor's parse is used once; the next Open reads the file again and so sees what
    // has changed on disk.
    document->fresh = false;

    const pugi::xml_node root = document->tree.document_element();
    if (!root) return false;
    // The member is set before the checks below, so it may have changed even when Open returns
    // false.
    patientID = root.attribute("id").value();
    const pugi::xml_node application = root.child("APPLICATION");
    if (!application) return false;
    // A missing attribute reads as an empty string in pugixml, so an application without a name is
    // refused like one with another name.
    if (std::string(application.attribute("name").value()) != "SESSION") return false;
    // The count only sizes the progress window.
    int32_t count = 0;
    if (!Ses_TextToInt(application.attribute("nbImages").value(), count)) count = 0;
    comment = application.attribute("comment").value();
    serieID = application.attribute("serieID").value();
    studyID = application.attribute("studyID").value();

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Chargement de la session en cours...");
    // Clamps the file's count to what the bar is given: -5 becomes 0 and 40000 becomes 32767. The
    // loop below follows the elements themselves, not this number.
    bar.SetNbOfSteps(std::clamp<int32_t>(count, 0, 32767));

    AttributeReader read(path);
    for (pugi::xml_node item = application.child("IMAGE"); item; item = NextElement(item)) {
        // Save stores only the bare file name, so the path is built again from the session's
        // folder.
        const std::string imagePath = Ses_JoinStored(folder, item.attribute("name").value());
        auto image = std::make_unique<DCM_STRUCT>(imagePath.c_str(), false, true);
        // An image that could not supply both its data and its object list is left out without
        // failing the session; its unique_ptr frees it and the bar still advances.
        if (image->Data && image->Objects) {
            for (pugi::xml_node o = item.child("OBJET"); o; o = NextElement(o)) {
                auto object = std::make_unique<OBJ_OBJECT>();
                // The object keeps working with this raw pointer after the image moves into the
                // list below, since moving a unique_ptr does not change the address of what it
                // owns.
                object->SetIma(image.get());
                object->SetName(o.attribute("name").value());
                object->SetSensitivity(read.Real(o, "sensitivity"));
                // Anything but exactly "1", a missing attribute included, means hidden, and is not
                // counted as a read failure.
                object->visible = std::string(o.attribute("visible").value()) == "1";
                object->control = static_cast<short>(read.Int(o, "control"));
                object->lineType = static_cast<short>(read.Int(o, "lineType"));
                object->lineWidth = read.Real(o, "lineWidth");
                object->lineStyle = static_cast<short>(read.Int(o, "lineStyle"));
                object->elementSize = read.Int(o, "elementSize");
                object->elementType = static_cast<short>(read.Int(o, "elementType"));
                // The colour elements are optional: without one the object keeps the colour it was
                // constructed with. Once present, it must carry all four channels.
                if (const pugi::xml_node c = o.child("lineColor")) read.Colour(c, object->lineColor);
                if (const pugi::xml_node c = o.child("elementColor")) read.Colour(c, object->elementColor);
                // The loop also ends on an earlier failure, so no points are read for an object
                // whose own attributes were bad.
                for (pugi::xml_node e = o.child("ELEMENTS").child("ELEMENT"); e && !read.Failed();
                     e = NextElement(e)) {
                    const float x = read.Real(e, "x");
                    const float y = read.Real(e, "y");
                    // Both coordinates are read before this test, so a point with one bad
                    // coordinate is never created.
                    if (!read.Failed()) object->Add(new OBJ_ELEMENT(x, y));
                }
                // One test covers the object's attributes, its colours and its points, since the
                // reader remembers any failure among them. Returning here lets the unique_ptrs
                // free the object and the image.
                if (read.Failed()) {
                    // The image being read goes with its objects; those completed before stay.
                    Std_MessageDialog(read.Error(), mtError, "Error");
                    return false;
                }
                // An object without points is not kept, and its unique_ptr frees it at the end of
                // the pass. release is called only when the list takes the object.
                if (object->GetCount() > 0) image->Objects->InsertFirst(object.release());
            }
            image->Build_Display();
            images->push_back(std::move(image));
        }
        bar.Step("");
    }
    return true;
}

// Builds the whole tree again from the members and the caller's images, then writes it.
bool STD_XML::Save() {
    if (!document || !document->writing) return false;
    pugi::xml_document& tree = document->tree;
    // Whatever the node methods or SetImageFonction put in the tree earlier is dropped here, so
    // such additions belong after Save.
    tree.reset();
    document->current = pugi::xml_node();
    // The save answers for the tree it builds: a tree it could not finish or write is not written
    // later by the destructor.
    document->changed = false;

    pugi::xml_node patient = tree.append_child("PATIENT");
    if (!patient) return false;
    patient.append_attribute("id").set_value(patientID.c_str());
    pugi::xml_node application = patient.append_child("APPLICATION");
    if (!application) return false;

    // Null entries are filtered out first so that nbImages matches the IMAGE elements written:
    // three pointers with one null give 2.
    std::vector<DCM_STRUCT*> list;
    if (callerImages != nullptr)
        for (DCM_STRUCT* image : *callerImages)
            if (image != nullptr) list.push_back(image);
    application.append_attribute("name").set_value("SESSION");
    application.append_attribute("comment").set_value(comment.c_str());
    SetInt(application, "nbImages", static_cast<long>(list.size()));
    application.append_attribute("serieID").set_value(serieID.c_str());
    application.append_attribute("studyID").set_value(studyID.c_str());

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Sauvegarde de la session en cours...");
    bar.SetNbOfSteps(static_cast<int>(std::min<size_t>(list.size(), 32767)));
    for (DCM_STRUCT* image : list) {
        pugi::xml_node item = application.append_child("IMAGE");
        item.append_attribute("name").set_value(BareName(image->GetName()));
        OBJ_OBJECTS_LIST* objects = image->Objects.get();
        // An image without an object list is still written, as an IMAGE element with no OBJET
        // children.
        const int32_t count = objects != nullptr ? objects->GetCount() : 0;
        for (int32_t i = 0; i < count; ++i) {
            // GetAt walks the ring by its index cursor; the lists' iteration cursors stay.
            OBJ_OBJECT* object = objects->GetAt(i);
            if (object == nullptr) continue;
            pugi::xml_node o = item.append_child("OBJET");
            o.append_attribute("name").set_value(object->name.c_str());
            o.append_attribute("sensitivity").set_value(Ses_RealText(object->GetSensitivity()).c_str());
            o.append_attribute("visible").set_value(object->visible ? "1" : "0");
            SetInt(o, "control", object->control);
            SetInt(o, "lineType", object->lineType);
            o.append_attribute("lineWidth").set_value(Ses_RealText(object->lineWidth).c_str());
            SetInt(o, "lineStyle", object->lineStyle);
            SetInt(o, "elementSize", object->elementSize);
            SetInt(o, "elementType", object->elementType);
            SetColour(o, "lineColor", object->lineColor);
            SetColour(o, "elementColor", object->elementColor);
            // Written even when the object has no points; Open finds no ELEMENT in it and does not
            // bring such an object back.
            pugi::xml_node elements = o.append_child("ELEMENTS");
            const int32_t n = object->GetCount();
            for (int32_t k = 0; k < n; ++k) {
                const OBJ_ELEMENT* e = object->GetAt(k);
                if (e == nullptr) continue;
                pugi::xml_node element = elements.append_child("ELEMENT");
                SetFloat(element, "x", e->x);
                SetFloat(element, "y", e->y);
            }
        }
        bar.Step("");
    }
    // The tree stays in memory after the write, so the node methods and SetImageFonction can go on
    // from it. current is null at this point and has to be placed first.
    return WriteTree();
}

// Serialises the tree to the session path and reports success only when Commit does. Failures are
// shown in a dialog here, so callers need only pass the result on.
bool STD_XML::WriteTree() {
    // pugixml streams the text straight into the temporary file.
    struct Writer : pugi::xml_writer {
        explicit Writer(Std_SafeFile& f) : file(f) {}
        // A failed write makes Commit fail, where the save answers it.
        void write(const void* data, size_t size) override { static_cast<void>(file.Write(data, size)); }
        Std_SafeFile& file;
    };
    // The tree counts as handled whatever the outcome: a failure is answered here, once.
    document->changed = false;
    Std_SafeFile file(WritePath());
    // With no stream nothing is serialised, and control falls to the same message as a failed
    // Commit.
    if (file.Stream() != nullptr) {
        Writer writer(file);
        document->tree.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
        if (file.Commit()) return true;
    }
    Std_MessageDialog(file.Error(), mtError, "Error");
    return false;
}

// ---- The tree vocabulary ----

namespace {

bool IsElement(pugi::xml_node node, const char* name) {
    return node && node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// The first child element of that name; with wantNum >= 0 also whose "num" reads as wantNum. A
// "num" that is not an integer stops the search (bad is set).
pugi::xml_node FindChild(pugi::xml_node parent, const char* name, bool byNum, int wantNum, bool& bad) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (!IsElement(c, name)) continue;
        if (!byNum) return c;
        int32_t num = 0;
        // The scan is in document order, so a match placed before the bad number still wins. With
        // "num" values 0, x, 2, looking for 0 succeeds, while looking for 2 stops at x.
        if (!Ses_TextToInt(c.attribute("num").value(), num)) {
            bad = true;
            return pugi::xml_node();
        }
        if (num == wantNum) return c;
    }
    return pugi::xml_node();
}

pugi::xml_node FindChild(pugi::xml_node parent, const char* name) {
    bool bad = false;
    return FindChild(parent, name, false, 0, bad);
}

// Drops the bad flag, so callers get the same null node for a number that is absent and for a
// search that an unreadable "num" cut short.
pugi::xml_node FindNumbered(pugi::xml_node parent, const char* name, int num) {
    bool bad = false;
    return FindChild(parent, name, true, num, bad);
}

// Replaces the value if the attribute exists and adds it otherwise, so repeated calls never leave
// duplicates.
void SetText(pugi::xml_node node, const char* name, const std::string& value) {
    pugi::xml_attribute a = node.attribute(name);
    if (!a) a = node.append_attribute(name);
    a.set_value(value.c_str());
}

// Appends a numbered child; null, nothing changed, when the counter is not an integer.
pugi::xml_node AppendNumbered(pugi::xml_node parent, const char* name, const char* counter) {
    if (!parent) return pugi::xml_node();
    int32_t n = 0;
    if (const pugi::xml_attribute a = parent.attribute(counter)) {
        // Negative counters are refused as well, and so is INT32_MAX, because n + 1 below would
        // overflow.
        if (!Ses_TextToInt(a.value(), n) || n < 0 || n == INT32_MAX) return pugi::xml_node();
    }
    // The parent's counter holds the next number to give out. With numStructures="2" the new child
    // gets num="2" and the counter becomes "3"; without a counter, numbering starts at 0.
    pugi::xml_node child = parent.append_child(name);
    SetText(child, "num", std::to_string(n));
    SetText(parent, counter, std::to_string(n + 1));
    return child;
}

}  // namespace

// Kinds 0 and 1 return the existing element or create it, while 3 and 6 append a new one on each
// call. Nothing is created above the requested level: 1 needs a root, and 3 and 6 need an
// application. The result is a raw pugixml handle, null on refusal, and current is not moved.
STD_XML_NODE STD_XML::SetNode(int kind) {
    if (!document || !document->writing) return nullptr;
    pugi::xml_document& tree = document->tree;
    pugi::xml_node root = tree.document_element();
    if (kind == 0) {
        if (!root) {
            root = tree.append_child("PATIENT");
            document->changed = true;
        }
        return root.internal_object();
    }
    if (!root) return nullptr;
    pugi::xml_node application = FindChild(root, "APPLICATION");
    if (kind == 1) {
        if (!application) {
            application = root.append_child("APPLICATION");
            document->changed = true;
        }
        return application.internal_object();
    }
    if (!application) return nullptr;
    pugi::xml_node created;
    if (kind == 3) created = AppendNumbered(application, "STRUCTURE", "numStructures");
    if (kind == 6) created = AppendNumbered(application, "COMPONENT", "nbComponent");
    if (created) document->changed = true;
    // Any other kind, or a counter AppendNumbered refused, leaves created null, and its internal
    // object is null too.
    return created.internal_object();
}

// Finds an existing element and never creates one; it serves reading and writing documents alike.
// current moves only on success, so after a false return it is still where it was. num is ignored
// for kinds 0 and 1.
bool STD_XML::SetCurrentNode(int kind, int num) {
    if (!document) return false;
    const pugi::xml_node root = document->tree.document_element();
    if (!root) return false;
    pugi::xml_node found;
    if (kind == 0) {
        found = root;
    } else {
        const pugi::xml_node application = FindChild(root, "APPLICATION");
        if (!application) return false;
        switch (kind) {
            case 1: found = application; break;
            case 3: found = FindNumbered(application, "STRUCTURE", num); break;
            case 6: found = FindNumbered(application, "COMPONENT", num); break;
            case 4:
            case 5: {
                const char* name = kind == 4 ? "IMAGESNAMES" : "TREESKELETON";
                // The first structure of that number that holds one.
                for (pugi::xml_node c = application.first_child(); c && !found; c = c.next_sibling()) {
                    if (!IsElement(c, "STRUCTURE")) continue;
                    int32_t n = 0;
                    // An unreadable number met before a match ends the lookup, the same rule
                    // FindChild follows.
                    if (!Ses_TextToInt(c.attribute("num").value(), n)) return false;
                    if (n == num) found = FindChild(c, name);
                }
                break;
            }
            default: return false;
        }
    }
    if (!found) return false;
    document->current = found;
    return true;
}

bool STD_XML::SetPatientNode(const std::string& id) {
    if (!document) return false;
    // Assigned before it is tested, so a refusal, as on a reading document, leaves current null
    // instead of on its former element.
    document->current = pugi::xml_node(SetNode(0));
    if (!document->current) return false;
    SetText(document->current, "id", id);
    document->changed = true;
    return true;
}

bool STD_XML::SetApplicationNode(const std::string& type, const std::string& name,
                                 const std::string& comment_) {
    if (!document) return false;
    // SetNode creates the application only under an existing root, so SetPatientNode or Save has
    // to come first.
    document->current = pugi::xml_node(SetNode(1));
    if (!document->current) return false;
    SetText(document->current, "type", type);
    // Open accepts only an application whose name is "SESSION"; a tree given another name here can
    // be written but not opened by it.
    SetText(document->current, "name", name);
    SetText(document->current, "comment", comment_);
    document->changed = true;
    return true;
}

bool STD_XML::SetStructureNode() {
    if (!SetApplicationNodeToCurrentNode()) return false;
    // If the counter is refused, current stays on the application, where the call above put it.
    const pugi::xml_node created = AppendNumbered(document->current, "STRUCTURE", "numStructures");
    if (!created) return false;
    document->current = created;
    document->changed = true;
    return true;
}

// Adds another component on each call; on failure current is left null.
bool STD_XML::SetComponentNode() {
    if (!document) return false;
    document->current = pugi::xml_node(SetNode(6));
    return static_cast<bool>(document->current);
}

namespace {

// Adds the named child to a current STRUCTURE unless the structure carries an attribute of that name.
bool AddStructureChild(pugi::xml_node& current, bool& changed, const char* name) {
    if (!IsElement(current, "STRUCTURE")) return false;
    if (current.attribute(name)) return true;
    // current moves down to the new child, so adding a second kind of child requires going back to
    // the structure first; otherwise the element test above refuses.
    current = current.append_child(name);
    changed = true;
    return true;
}

}  // namespace

bool STD_XML::SetImagesNamesNode() {
    return document && AddStructureChild(document->current, document->changed, "IMAGESNAMES");
}

bool STD_XML::SetTreeSkeletonNode() {
    return document && AddStructureChild(document->current, document->changed, "TREESKELETON");
}

// Keeps to one ELECTRODES element per application: an existing one is selected and a new one is
// made only when none is found.
bool STD_XML::SetElectrodesNode() {
    if (!SetApplicationNodeToCurrentNode()) return false;
    if (SetElectrodesNodeToCurrentNode()) return true;
    // Relies on the failed lookup above having left current on the application, which is where the
    // new element must go.
    document->current = document->current.append_child("ELECTRODES");
    document->changed = true;
    return true;
}

bool STD_XML::SetElectrodeNode() {
    if (!SetElectrodesNodeToCurrentNode()) return false;
    // The group must already exist, made by SetElectrodesNode. A refused counter leaves current on
    // that group.
    const pugi::xml_node created = AppendNumbered(document->current, "ELECTRODE", "numElectrodes");
    if (!created) return false;
    document->current = created;
    document->changed = true;
    return true;
}

bool STD_XML::SetBranchNode() {
    if (!document) return false;
    pugi::xml_node component = document->current;
    // Climbing from a branch to its component makes consecutive calls produce siblings, not nested
    // branches: two calls on a new component give num 0 and 1 and nbBranch="2".
    if (IsElement(component, "BRANCH")) component = component.parent();
    if (!IsElement(component, "COMPONENT")) return false;
    // The climb to the component stands even when the branch cannot be added.
    document->current = component;
    const pugi::xml_node created = AppendNumbered(component, "BRANCH", "nbBranch");
    if (!created) return false;
    document->current = created;
    document->changed = true;
    return true;
}

bool STD_XML::SetPatientNodeToCurrentNode() {
    return SetCurrentNode(0, 0);
}
bool STD_XML::SetApplicationNodeToCurrentNode() {
    return SetCurrentNode(1, 0);
}
// num is the number of the STRUCTURE that holds the element, not a number of the element itself;
// the same goes for the tree skeleton below.
bool STD_XML::SetImagesNamesNodeToCurrentNode(int num) {
    return SetCurrentNode(4, num);
}
bool STD_XML::SetTreeSkeletonNodeToCurrentNode(int num) {
    return SetCurrentNode(5, num);
}
bool STD_XML::SetComponentNodeToCurrentNode(int num) {
    return SetCurrentNode(6, num);
}

bool STD_XML::SetStructureNodeToCurrentNode(int num) {
    if (!SetApplicationNodeToCurrentNode()) return false;
    // Unlike SetCurrentNode with kind 3, a miss here leaves current on the application instead of
    // its former element.
    const pugi::xml_node found = FindNumbered(document->current, "STRUCTURE", num);
    if (!found) return false;
    document->current = found;
    return true;
}

// On a miss current stays on the application; SetElectrodesNode depends on that to append in the
// right place.
bool STD_XML::SetElectrodesNodeToCurrentNode() {
    if (!SetApplicationNodeToCurrentNode()) return false;
    const pugi::xml_node found = FindChild(document->current, "ELECTRODES");
    if (!found) return false;
    document->current = found;
    return true;
}

// A miss leaves current on the ELECTRODES group if there is one, otherwise on the application.
bool STD_XML::SetElectrodeNodeToCurrentNode(int num) {
    if (!SetElectrodesNodeToCurrentNode()) return false;
    const pugi::xml_node found = FindNumbered(document->current, "ELECTRODE", num);
    if (!found) return false;
    document->current = found;
    return true;
}

bool STD_XML::SetBranchNodeToCurrentNode(int num) {
    // There is no climb from a branch here, as there is in SetBranchNode: after selecting one
    // branch, the component must be selected again before looking for another.
    if (!document || !IsElement(document->current, "COMPONENT")) return false;
    const pugi::xml_node found = FindNumbered(document->current, "BRANCH", num);
    if (!found) return false;
    document->current = found;
    return true;
}

// The numeric overloads turn their value into text and end here, so the rule on the patient
// element holds for them too. A reading document accepts the edit in memory, but the destructor
// does not write it to the file.
bool STD_XML::SetAttributeCurrentNode(const std::string& name, const std::string& value) {
    if (!document || !document->current) return false;
    // The patient element carries only its identifier.
    if (IsElement(document->current, "PATIENT") && name != "id") return false;
    SetText(document->current, name.c_str(), value);
    document->changed = true;
    return true;
}

bool STD_XML::SetAttributeCurrentNode(const std::string& name, float value) {
    return SetAttributeCurrentNode(name, Ses_RealText(static_cast<double>(value)));
}

bool STD_XML::SetAttributeCurrentNode(const std::string& name, double value) {
    return SetAttributeCurrentNode(name, Ses_RealText(value));
}

bool STD_XML::SetAttributeCurrentNode(const std::string& name, int value) {
    return SetAttributeCurrentNode(name, std::to_string(value));
}

// A null value makes this a plain test for presence. When the attribute is missing, the caller's
// string is left untouched.
bool STD_XML::GetAttributeCurrentNode(const std::string& name, std::string* value) {
    if (!document || !document->current) return false;
    const pugi::xml_attribute a = document->current.attribute(name.c_str());
    if (!a) return false;
    if (value != nullptr) *value = a.value();
    return true;
}

// ---- Image roles ----

bool STD_XML::SetImageFonction(const std::string& image, const std::string& fonction) {
    if (!document || !document->writing) return false;
    const pugi::xml_node root = document->tree.document_element();
    if (!root) return false;
    const pugi::xml_node application = FindChild(root, "APPLICATION");
    if (!application) return false;
    for (pugi::xml_node c = application.first_child(); c; c = c.next_sibling()) {
        // The comparison is exact and Save stores bare file names, so image must be given without
        // a folder. Only the first image of that name gets the role.
        if (!IsElement(c, "IMAGE") || image != c.attribute("name").value()) continue;
        SetText(c, "fonction", fonction);
        document->changed = true;
        // Writes the whole tree at once, along with any other pending edits, instead of leaving it
        // to the destructor.
        return WriteTree();
    }
    return false;
}

// Mode 0 looks up an image's role by name, and mode 1 an image's name by role. When nothing is
// found the result is still set, to "0", so the return value is what tells success. With image a
// without a role and b with role T1, mode 0 on a gives "0" and false, while mode 1 on T1 gives b
// and true.
bool STD_XML::Search(int mode, const std::string& key, std::string* result) {
    std::string found = "0";
    bool ok = false;
    // Writing documents are not searched. A null root passes through as null handles, whose
    // first_child is null too, so the loop does not run.
    const pugi::xml_node root =
        document && !document->writing ? document->tree.document_element() : pugi::xml_node();
    const pugi::xml_node application = root ? FindChild(root, "APPLICATION") : pugi::xml_node();
    for (pugi::xml_node c = application.first_child(); c && (mode == 0 || mode == 1); c = c.next_sibling()) {
        if (!IsElement(c, "IMAGE")) continue;
        const pugi::xml_attribute role = c.attribute("fonction");
        if (mode == 0 && key == c.attribute("name").value()) {
            // The first image of that name answers, with or without a role.
            if (role) {
                found = role.value();
                ok = true;
            }
            break;
        }
        // Images without a role are passed over, and the first one in document order with the
        // wanted role answers.
        if (mode == 1 && role && key == role.value()) {
            found = c.attribute("name").value();
            ok = true;
            break;
        }
    }
    if (result != nullptr) *result = found;
    return ok;
}

bool STD_XML::GetFonctionOfImage(const std::string& image, std::string* fonction) {
    return Search(0, image, fonction);
}

bool STD_XML::GetImageOfFonction(const std::string& fonction, std::string* image) {
    return Search(1, fonction, image);
}
