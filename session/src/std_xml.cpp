// The session XML document on pugixml.
#include <Session/std_xml.h>

#include "ses_text.h"

#include <Standard/std_safe_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>

// Turns a session into an XML tree and back, with pugixml kept inside this private struct. The
// flag given at construction decides the direction. A reading instance parses the file in its
// constructor, Open turns the nodes into images with their drawn objects, and GetImages hands
// those over. A writing instance takes the caller's image list, and Save rebuilds the tree and
// passes it to WriteTree. Open on a writing instance and Save on a reading one return false. The
// two markers below spare a second parse and let the destructor retry a write that did not
// succeed.
struct STD_XML::Document {
    pugi::xml_document tree;
    bool writing = false;
    // A reading document parsed by the constructor and not yet used by Open.
    bool fresh = false;
    // The tree changed after it was last written.
    bool changed = false;
};

namespace {

// The next element after node among its siblings (comments and text are passed over).
pugi::xml_node NextElement(pugi::xml_node node) {
    // Element names are not compared, so a loop that starts at child("IMAGE") goes on over later
    // sibling elements of whatever name.
    node = node.next_sibling();
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

// Numeric attributes of an object, read by name; the first failure is kept for the message.
class AttributeReader {
  public:
    explicit AttributeReader(std::string path) : path(std::move(path)) {}

    // A missing attribute gives 0 and records the failure instead of stopping, so a caller can
    // read a run of attributes and test Failed() once afterwards.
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

    // Keeps the low byte of each component: 300 becomes 44 and -1 becomes 255. A component that is
    // absent becomes 0 and counts as a failure.
    void Colour(pugi::xml_node node, unsigned char rgba[4]) {
        static const char* const names[4] = {"r", "g", "b", "a"};
        for (int i = 0; i < 4; ++i) rgba[i] = static_cast<unsigned char>(Int(node, names[i]) & 0xFF);
    }

    bool Failed() const { return !error.empty(); }
    const std::string& Error() const { return error; }

  private:
    // A null text means that the attribute is absent; otherwise text is the value that did not
    // convert. The message doubles as the failure flag, so both branches must leave it non-empty.
    void Fail(pugi::xml_node node, const char* name, const char* text) {
        if (!error.empty()) return;
        const std::string where = std::string("the attribute \"") + name + "\" of an \"" + node.name() + "\" element";
        if (text == nullptr) {
            error = "The session file " + path + " lacks " + where + ".";
        } else {
            error = "The session file " + path + " holds \"" + text + "\" in " + where + ", which is not a number.";
        }
    }

    std::string path;
    std::string error;
};

// The image's file name: what follows its last '/' or '\'.
const char* BareName(const char* name) {
    // "a\b/c.dcm" gives "c.dcm", a name without separator comes back whole, and one that ends in a
    // separator gives an empty string. The result points into name and lives no longer than it.
    const char* bare = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') bare = p + 1;
    return bare;
}

void SetInt(pugi::xml_node node, const char* name, long value) {
    char buffer[24];
    // to_chars writes no terminator, so one byte is held back for it. A 64-bit long takes at most
    // 20 characters, sign included, and always fits.
    const auto res = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    *res.ptr = '\0';
    // append_attribute adds without looking for an attribute of the same name, so the node must
    // not carry this one yet.
    node.append_attribute(name).set_value(buffer);
}

void SetFloat(pugi::xml_node node, const char* name, float value) {
    node.append_attribute(name).set_value(Ses_FloatText(value).c_str());
}

void SetColour(pugi::xml_node parent, const char* name, const unsigned char rgba[4]) {
    pugi::xml_node colour = parent.append_child(name);
    SetInt(colour, "r", rgba[0]);
    SetInt(colour, "g", rgba[1]);
    SetInt(colour, "b", rgba[2]);
    SetInt(colour, "a", rgba[3]);
}

}  // namespace

STD_XML::STD_XML(const std::string& folder_, const std::string& fileName_, bool writing)
    : document(std::make_unique<Document>()),
      folder(folder_),
      fileName(fileName_),
      images(std::make_unique<SES_IMAGE_LIST>()) {
    document->writing = writing;
    if (writing) return;
    const std::string path = ReadPath();
    const pugi::xml_parse_result result = document->tree.load_file(path.c_str());
    if (result) {
        document->fresh = true;
    } else {
        // A failed parse is only reported. The instance stays usable, and because fresh is still
        // false, Open tries the file again.
        Std_MessageDialog(std::string(result.description()) + " : " + path, mtInformation, "Information");
    }
}

STD_XML::STD_XML(const std::string& folder_, const std::string& fileName_) : STD_XML(folder_, fileName_, false) {}

STD_XML::STD_XML(const std::string& folder_, const std::string& fileName_, const std::string& patientID_)
    : STD_XML(folder_, fileName_, false) {
    // Holds until Open, which replaces it with the root's id attribute.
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
    // The pointer is borrowed: the list and its images must still exist when Save runs, because
    // they are read there and not here. Null stands for a session without images.
    callerImages = images_;
    serieID = serieID_;
    studyID = studyID_;
}

STD_XML::~STD_XML() {
    // The mark is still set here if the last Save did not commit. The result of this second try is
    // dropped, since a destructor has no way to return it.
    if (document && document->writing && document->changed) WriteTree();
}

std::string STD_XML::ReadPath() const { return Ses_Join(folder, fileName); }
std::string STD_XML::WritePath() const { return Ses_Join(folder, fileName); }

std::unique_ptr<SES_IMAGE_LIST> STD_XML::GetImages() {
    std::unique_ptr<SES_IMAGE_LIST> out = std::move(images);
    // The new empty list keeps the member non-null: a second call returns an empty list, and a
    // later Open has something to append to.
    images = std::make_unique<SES_IMAGE_LIST>();
    return out;
}

bool STD_XML::Open() {
    if (!document || document->writing) return false;
    const std::string path = ReadPath();
    // The first Open after a successful parse uses the constructor's tree; a later one reads the
    // file again.
    if (!document->fresh && !document->tree.load_file(path.c_str())) return false;
    document->fresh = false;

    const pugi::xml_node root = document->tree.document_element();
    if (!root) return false;
    // pugixml gives an empty string for a missing attribute, so a root without id leaves the
    // patient empty and is not refused. The root's own name is not tested either.
    patientID = root.attribute("id").value();
    const pugi::xml_node application = root.child("APPLICATION");
    if (!application) return false;
    if (std::string(application.attribute("name").value()) != "SESSION") return false;
    // The count only sizes the progress window.
    int32_t count = 0;
    if (!Ses_TextToInt(application.attribute("nbImages").value(), count)) count = 0;
    comment = application.attribute("comment").value();
    serieID = application.attribute("serieID").value();
    studyID = application.attribute("studyID").value();

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Chargement de la session en cours...");
    // A stored count of 40000 becomes 32767 and -2 becomes 0. The loop below follows the nodes, so
    // a wrong count does not change what is read.
    bar.SetNbOfSteps(std::clamp<int32_t>(count, 0, 32767));

    AttributeReader read(path);
    for (pugi::xml_node item = application.child("IMAGE"); item; item = NextElement(item)) {
        const std::string imagePath = Ses_JoinStored(folder, item.attribute("name").value());
        auto image = std::make_unique<DCM_STRUCT>(imagePath.c_str(), false, true);
        // An image without pixels or without an object list is left out with no message, and its
        // OBJET nodes are not read; the progress bar still advances.
        if (image->Data && image->Objects) {
            for (pugi::xml_node o = item.child("OBJET"); o; o = NextElement(o)) {
                auto object = std::make_unique<OBJ_OBJECT>();
                object->SetIma(image.get());
                object->SetName(o.attribute("name").value());
                object->SetSensitivity(read.Real(o, "sensitivity"));
                // Other text than "1", or no attribute at all, hides the object and is not a
                // failure, unlike the numeric attributes.
                object->visible = std::string(o.attribute("visible").value()) == "1";
                object->control = static_cast<short>(read.Int(o, "control"));
                object->lineType = static_cast<short>(read.Int(o, "lineType"));
                object->lineWidth = read.Real(o, "lineWidth");
                object->lineStyle = static_cast<short>(read.Int(o, "lineStyle"));
                object->elementSize = read.Int(o, "elementSize");
                object->elementType = static_cast<short>(read.Int(o, "elementType"));
                // The colour elements are optional: when one is absent, the object keeps the
                // colour it was constructed with.
                if (const pugi::xml_node c = o.child("lineColor")) read.Colour(c, object->lineColor);
                if (const pugi::xml_node c = o.child("elementColor")) read.Colour(c, object->elementColor);
                for (pugi::xml_node e = o.child("ELEMENTS").child("ELEMENT"); e && !read.Failed(); e = NextElement(e)) {
                    const float x = read.Real(e, "x");
                    const float y = read.Real(e, "y");
                    // Tested again after both reads, so that a point with one unreadable
                    // coordinate is not added with a false value in its place.
                    if (!read.Failed()) object->Add(new OBJ_ELEMENT(x, y));
                }
                if (read.Failed()) {
                    // The image being read goes with its objects; those completed before stay.
                    Std_MessageDialog(read.Error(), mtError, "Error");
                    return false;
                }
                // release() passes the object to the image's list. An object without elements is
                // destroyed at the end of this turn instead.
                if (object->GetCount() > 0) image->Objects->InsertFirst(object.release());
            }
            image->Build_Display();
            images->push_back(std::move(image));
        }
        bar.Step("");
    }
    return true;
}

bool STD_XML::Save() {
    if (!document || !document->writing) return false;
    pugi::xml_document& tree = document->tree;
    // Without this, a second Save on the same instance would append a second PATIENT root beside
    // the first.
    tree.reset();
    // Set before building starts and cleared by WriteTree after a commit, so a false return in
    // between leaves the tree marked as unwritten.
    document->changed = true;

    pugi::xml_node patient = tree.append_child("PATIENT");
    if (!patient) return false;
    patient.append_attribute("id").set_value(patientID.c_str());
    pugi::xml_node application = patient.append_child("APPLICATION");
    if (!application) return false;

    std::vector<DCM_STRUCT*> list;
    // Null entries are dropped before counting, so that nbImages equals the number of IMAGE nodes:
    // a list of image, null, image gives 2.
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
        // The folder part is not stored. Open joins this bare name to the session's own folder, so
        // the image must be found there when the session is read.
        item.append_attribute("name").set_value(BareName(image->GetName()));
        OBJ_OBJECTS_LIST* objects = image->Objects.get();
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
    return WriteTree();
}

bool STD_XML::WriteTree() {
    // pugixml streams the text straight into the temporary file.
    struct Writer : pugi::xml_writer {
        explicit Writer(Std_SafeFile& f) : file(f) {}
        void write(const void* data, size_t size) override { file.Write(data, size); }
        Std_SafeFile& file;
    };
    Std_SafeFile file(WritePath());
    // Both false returns leave changed set, which is what lets the destructor try the write once
    // more.
    if (file.Stream() == nullptr) return false;
    Writer writer(file);
    document->tree.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    if (!file.Commit()) return false;
    document->changed = false;
    return true;
}
