// OsiriX region-of-interest files: export of drawn objects by name and import onto an image list.
#include <Session/ses_osirixroimanagement.h>
#include <Standard/std_safe_file.h>
#include <StdForms/std_dialogs.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <system_error>

#include "ses_text.h"

namespace {

// ---- Export ----

// The name folded to lower case code point by code point (accented letters included, whatever the
// process locale); bytes that are not UTF-8 are kept apart as themselves.
std::u32string Folded(const std::string& text) {
    // Created on the first call and kept for the life of the process. Where newlocale fails it
    // returns 0, and the folding below then leaves each code point as it is, so names differing
    // only in case fall into separate groups.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so
        // 3; 0xF0 >> 3 is 30, so 4. A stray continuation byte such as 0xA9 matches none and gets
        // 0. For the bytes C3 89 ("É"), 0x03 << 6 | 0x09 is 0xC9, lowered to 0xE9, the same value
        // as "é".
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < length; ++k) {
            // The bound is tested before the byte is read, so a sequence cut off by the end of the
            // text is not read past it. A broken sequence consumes its lead byte alone; the bytes
            // after it are examined again on their own.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (length == 0) {
            out += static_cast<char32_t>(0x110000 + c);  // outside Unicode: never equal to a letter
            ++i;
            continue;
        }
        // Four bytes can spell values up to 0x1FFFFF, so the upper bound keeps numbers that are no
        // code point away from towlower_l.
        out += utf8 != static_cast<locale_t>(0) && cp < 0x110000
                   ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8))
                   : cp;
        i += length;
    }
    return out;
}

struct Roi {
    size_t slice;  // position in the list + 1
    // Borrowed from the image's object list, which must stay unchanged while the groups are in
    // use.
    const OBJ_OBJECT* object;
};

struct NameGroup {
    std::string name;  // the spelling met first
    std::vector<Roi> rois;
};

// A point at 12.5 and 40 becomes "{12.5, 40}", the form ParsePoint reads back with '{' and '}'.
// The numbers use '.' whatever the locale, so the ',' can only be the separator. The element must
// not be null.
std::string PointText(const OBJ_ELEMENT* e) {
    return "{" + Ses_RealText(static_cast<double>(e->x)) + ", " + Ses_RealText(static_cast<double>(e->y)) +
           "}";
}

// pugixml copies the text, so a temporary's c_str() may be passed, and it escapes characters such
// as '&' and '<' when saving.
void AppendText(pugi::xml_node parent, const char* name, const char* text) {
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(text);
}

// The whole tree is built in memory before the file is opened. False means that the file could not
// be opened or that Commit failed.
bool WriteRoiFile(const std::string& path, const NameGroup& group) {
    pugi::xml_document doc;
    // pugixml writes a declaration of its own only when the document has none; adding one here is
    // what puts the encoding into the file.
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node plist = doc.append_child("plist");
    plist.append_attribute("version").set_value("1.0");
    pugi::xml_node dict = plist.append_child("dict");
    // A property list ties a value to its key by position alone, so each key must be followed
    // directly by its value element. ReadRegion relies on the same order.
    AppendText(dict, "key", "ROI array");
    pugi::xml_node array = dict.append_child("array");
    for (const Roi& roi : group.rois) {
        pugi::xml_node d = array.append_child("dict");
        // Each region carries its object's own spelling, not that of the group: "Lesion" and
        // "LESION" share one file but keep their names in it.
        const std::string& name = roi.object->GetName();
        AppendText(d, "key", "Comments");
        AppendText(d, "string", (name + " Imported from Quorvel").c_str());
        AppendText(d, "key", "Name");
        AppendText(d, "string", name.c_str());
        AppendText(d, "key", "ROIPoints");
        pugi::xml_node points = d.append_child("array");
        OBJ_OBJECT* object = const_cast<OBJ_OBJECT*>(roi.object);
        const int32_t n = object->GetCount();
        for (int32_t k = 0; k < n; ++k)
            if (const OBJ_ELEMENT* e = object->GetAt(k)) AppendText(points, "string", PointText(e).c_str());
        AppendText(d, "key", "Slice");
        // Counted from 1: the first image of the list gives 1, and ReadRegion takes the one off
        // again.
        AppendText(d, "integer", std::to_string(roi.slice).c_str());
    }
    // Lets pugixml save straight into the safe file. It holds a reference, so the file has to
    // outlive it.
    struct Writer : pugi::xml_writer {
        explicit Writer(Std_SafeFile& f) : file(f) {}
        // A failed write makes Commit fail, where the save answers it.
        void write(const void* data, size_t size) override { static_cast<void>(file.Write(data, size)); }
        Std_SafeFile& file;
    };
    Std_SafeFile file(path);
    if (file.Stream() == nullptr) return false;
    Writer writer(file);
    doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    // Many files may be written in a row: one sync per file is not needed for their safety.
    return file.Commit(false);
}

// ---- Import ----

// A reader of one layout: ROIPoints/"{x, y}"/Slice or Point_px/"(x, y)"/ImageIndex.
struct RoiReader {
    // Borrowed; while it is null, Read does nothing.
    const std::vector<DCM_STRUCT*>* images = nullptr;
    // When false, only the node given to Read is tested as a region and nothing below it is
    // visited.
    bool recurse = true;
    // Counted from 0, and used for a region that names no valid image. If it lies outside the list
    // itself, such a region is dropped.
    int defaultIndex = 0;
    // May be null. The pointers put here are the same ones the images' object lists receive, so
    // the vector's holder must not delete them.
    std::vector<OBJ_OBJECT*>* created = nullptr;
    // Selects the layout: the marker key, the brackets around a point and the key naming the
    // image. It may change between two calls of Read, but not during one.
    bool perImage = false;
    // Images that received a region; their displays are rebuilt once, at the end.
    std::vector<DCM_STRUCT*> touched;

    // The key whose presence among a node's direct children makes that node a region.
    const char* Marker() const { return perImage ? "Point_px" : "ROIPoints"; }

    void Read(pugi::xml_node top);
    void ReadRegion(pugi::xml_node region);
    // Meant to follow the last Read. It empties the list, so a second call rebuilds nothing until
    // another region has been attached.
    void RebuildDisplays() {
        for (DCM_STRUCT* image : touched) image->Build_Display();
        touched.clear();
    }
};

bool IsElement(pugi::xml_node node, const char* name) {
    return node && node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// Steps over text and comments lying between a key and its value; the result is a null node when
// no element follows.
pugi::xml_node NextElement(pugi::xml_node node) {
    node = node.next_sibling();
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

// The element holds exactly one text (no element, no second text).
bool HoldsOneText(pugi::xml_node node) {
    // An empty element fails here as well, which is why an empty name leaves the default one in
    // place.
    const pugi::xml_node first = node.first_child();
    return first && !first.next_sibling() &&
           (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata);
}

// The match is exact: case counts, and so do blanks around the key's text.
bool IsKey(pugi::xml_node node, const char* text) {
    return IsElement(node, "key") && std::strcmp(node.child_value(), text) == 0;
}

// A decimal number with '.' only, optional sign and exponent, blanks around it; 0 for anything
// else, for values beyond single precision and for values that are not finite.
float Coordinate(std::string_view text) {
    while (!text.empty() && Ses_IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Ses_IsBlank(text.back())) text.remove_suffix(1);
    // from_chars refuses a leading '+', so it is removed first. Without the second test "+-5"
    // would then be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return 0.0f;
    }
    // from_chars also understands words such as "inf" and "nan"; requiring a digit, '-' or '.' in
    // front turns them away. "-inf" gets past this and is stopped by the isfinite test below.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-' ||
                          text.front() == '.'))
        return 0.0f;
    float value = 0.0f;
    const auto res =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The number has to use up the whole text: "12px" stops after "12" and gives 0, and "1e50" is
    // out of range for a float and gives 0 too.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(value)) return 0.0f;
    return value;
}

// "{x, y}" or "(x, y)": x after the first opening mark up to the first ',', y after it up to the
// first closing mark.
void ParsePoint(std::string_view text, char open, char close, float& x, float& y) {
    // For "{12.5, 40}" the opening mark is at 0, the comma at 5 and the closing mark at 9: x is
    // read from the 4 characters at 1, "12.5", and y from the 3 characters at 6, " 40", whose
    // blank Coordinate drops.
    const size_t o = text.find(open);
    const size_t xBegin = o == std::string_view::npos ? 0 : o + 1;
    const size_t comma = text.find(',');
    const size_t c = text.find(close);
    // Without a comma the text is x alone: "{7}" gives x = 7 and y = 0.
    if (comma == std::string_view::npos) {
        x = Coordinate(text.substr(
            xBegin, c == std::string_view::npos ? std::string_view::npos : (c > xBegin ? c - xBegin : 0)));
        y = 0.0f;
        return;
    }
    // A comma standing before the opening mark would make the unsigned difference wrap around, so
    // x becomes 0 instead. The closing mark is checked against yBegin below for the same reason.
    x = comma >= xBegin ? Coordinate(text.substr(xBegin, comma - xBegin)) : 0.0f;
    const size_t yBegin = comma + 1;
    y = c == std::string_view::npos ? Coordinate(text.substr(yBegin))
        : c >= yBegin               ? Coordinate(text.substr(yBegin, c - yBegin))
                                    : 0.0f;
}

// The integer value of a "Slice" or "ImageIndex"; an error message for a text that is not one.
bool IntegerValue(pugi::xml_node value, const char* key, int32_t& out) {
    // An absent, empty or differently named element is passed over silently; the message is kept
    // for text that is there but cannot be read. On false, out is left unchanged.
    if (!IsElement(value, "integer") || *value.child_value() == '\0') return false;
    if (Ses_TextToInt(value.child_value(), out)) return true;
    Std_MessageDialog(
        std::string("The value \"") + value.child_value() + "\" of \"" + key + "\" is not an integer.",
        mtError, "Error");
    return false;
}

void RoiReader::Read(pugi::xml_node top) {
    // Neither touched nor created is cleared here, so several calls on one reader add up.
    if (!top || images == nullptr) return;
    // Depth first, in document order, with a stack of our own: a deep file cannot exhaust the
    // call stack.
    std::vector<pugi::xml_node> pending{top};
    std::vector<pugi::xml_node> children;
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        if (!node.first_child()) continue;
        bool region = false;
        // Only direct children are looked at, so a node merely containing a region deeper down is
        // not taken for one.
        for (pugi::xml_node c = node.first_child(); c && !region; c = c.next_sibling())
            region = IsKey(c, Marker());
        if (region) {
            // A region is not searched for further regions inside it.
            ReadRegion(node);
            continue;
        }
        if (!recurse) continue;
        children.clear();
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            if (IsElement(c, "dict") || IsElement(c, "array")) children.push_back(c);
        // The last entry is popped first, so the children go in reversed: for A then B, B is
        // pushed before A, and A with everything below it is finished before B is reached.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

// Starts from an object with default looks and name, lets the region's keys override them in
// whatever order they come, and attaches it only once the image is known. Until then the
// unique_ptr frees it on an early return.
void RoiReader::ReadRegion(pugi::xml_node region) {
    auto object = std::make_unique<OBJ_OBJECT>();
    object->SetDefaultParameters();
    object->SetLineColor(255, 0, 0);
    object->SetElementColor(255, 0, 0);
    object->SetElementType(1);
    object->SetElementSize(1.0f);
    object->SetLineWidth(3.0f);
    object->SetName("Osirix_ROI");
    // Signed and 64 bits wide, so a negative default index compares correctly against it.
    const int64_t count = static_cast<int64_t>(images->size());
    int64_t position = defaultIndex;
    const char open = perImage ? '(' : '{';
    const char close = perImage ? ')' : '}';

    for (pugi::xml_node c = region.first_child(); c; c = c.next_sibling()) {
        if (!IsElement(c, "key")) continue;
        // The next element is taken whatever it is. If a value is missing this may be the
        // following key, which the element tests in each branch then reject.
        const pugi::xml_node value = NextElement(c);
        if (!value) continue;
        const char* key = c.child_value();
        if (std::strcmp(key, "Name") == 0) {
            if (IsElement(value, "string") && HoldsOneText(value)) object->SetName(value.child_value());
        } else if (std::strcmp(key, Marker()) == 0) {
            if (!IsElement(value, "array")) continue;
            for (pugi::xml_node s = value.first_child(); s; s = s.next_sibling()) {
                if (!IsElement(s, "string") || *s.child_value() == '\0') continue;
                float x = 0.0f, y = 0.0f;
                ParsePoint(s.child_value(), open, close, x, y);
                object->Add(new OBJ_ELEMENT(x, y));
            }
        } else if (!perImage && std::strcmp(key, "Slice") == 0) {
            int32_t slice = 0;
            // With 20 images, slice 1 gives position 0 and slice 20 gives 19; 0 or 21 leaves the
            // earlier position in place.
            if (IntegerValue(value, "Slice", slice) && slice >= 1 && slice <= count) position = slice - 1;
        }
    }
    // In this layout the image is named outside the region: the region's parent holds the regions,
    // and the parent of that holds "ImageIndex", which counts from 0, unlike "Slice". A missing
    // ancestor is a null node without children, so the loop simply does not run.
    if (perImage) {
        const pugi::xml_node parent = region.parent();
        const pugi::xml_node grandparent = parent ? parent.parent() : pugi::xml_node();
        for (pugi::xml_node c = grandparent.first_child(); c; c = c.next_sibling()) {
            if (!IsKey(c, "ImageIndex")) continue;
            int32_t index = 0;
            if (IntegerValue(NextElement(c), "ImageIndex", index) && index >= 0 && index < count)
                position = index;
        }
    }
    // Reached with a bad position only through defaultIndex, as the keys above are range-checked
    // before they set it.
    if (position < 0 || position >= count) return;
    DCM_STRUCT* image = (*images)[static_cast<size_t>(position)];
    if (image == nullptr || !image->Objects) return;
    object->SetIma(image);
    // The unique_ptr gives the object up here, so no return may be put between this line and the
    // Add.
    OBJ_OBJECT* attached = object.release();
    image->Objects->Add(attached);
    if (created != nullptr) created->push_back(attached);
    // Each image is noted once, so ten regions on one image cost a single rebuild.
    if (std::find(touched.begin(), touched.end(), image) == touched.end()) touched.push_back(image);
}

void ReadLayout(pugi::xml_node node, const std::vector<DCM_STRUCT*>* images, bool recurse, int defaultIndex,
                std::vector<OBJ_OBJECT*>* createdObjects, bool perImage) {
    RoiReader reader;
    reader.images = images;
    reader.recurse = recurse;
    reader.defaultIndex = defaultIndex;
    reader.created = createdObjects;
    reader.perImage = perImage;
    reader.Read(node);
    reader.RebuildDisplays();
}

}  // namespace

bool ExportContoursToOsirixRoiXmlFile(const std::vector<DCM_STRUCT*>* images, const std::string& folder,
                                      const std::string& suffix) {
    if (images == nullptr || images->empty()) return false;
    std::string out = folder;
    std::error_code ec;
    // An empty or unusable folder is replaced by the folder of the first image's own file.
    if (out.empty() || !std::filesystem::is_directory(Ses_Join(out, ""), ec)) {
        if ((*images)[0] != nullptr) out = Ses_ExtractFilePath((*images)[0]->GetName());
    }
    // No folder at all (an image made in memory): nothing is written rather than a file at the root.
    if (out.empty()) return false;

    // Names by their folded form, in ascending folded order; each keeps its objects in list order.
    std::map<std::u32string, NameGroup> groups;
    for (size_t i = 0; i < images->size(); ++i) {
        DCM_STRUCT* image = (*images)[i];
        if (image == nullptr || !image->Objects) continue;
        const int32_t n = image->Objects->GetCount();
        for (int32_t k = 0; k < n; ++k) {
            const OBJ_OBJECT* object = image->Objects->GetAt(k);
            if (object == nullptr) continue;
            // The folded name is the key, so "Lesion" on image 1 and "LESION" on image 3 land in
            // one group named "Lesion" with slices 1 and 3.
            NameGroup& group = groups[Folded(object->GetName())];
            if (group.rois.empty()) group.name = object->GetName();
            group.rois.push_back({i + 1, object});
        }
    }
    if (groups.empty()) return false;
    const std::string safeSuffix = Ses_SafeFileName(suffix);
    for (const auto& entry : groups) {
        const NameGroup& group = entry.second;
        // An object "Node 1/2" with the suffix "v1" goes to "Node 1_2 v1.xml". The first failure
        // ends the export, and files committed before it stay on disk.
        if (!WriteRoiFile(Ses_Join(out, Ses_SafeFileName(group.name) + " " + safeSuffix + ".xml"), group))
            return false;
    }
    return true;
}

// True means that the file was read as a property list, not that it held a region.
bool OpenOsirixRoiXmlFile(const std::string& fileName, const std::vector<DCM_STRUCT*>* images,
                          int defaultIndex, std::vector<OBJ_OBJECT*>* createdObjects) {
    std::string extension = Ses_ExtractFileExt(fileName);
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char may hold for accented letters.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::error_code ec;
    if (extension != ".XML" || !std::filesystem::is_regular_file(fileName, ec)) {
        Std_MessageDialog("File: " + fileName + " does not exist!", mtError, "Error");
        return false;
    }
    // pugixml skips a document type declaration: nothing is fetched, no entity is expanded.
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(fileName.c_str(), pugi::parse_default);
    if (!parsed) {
        Std_MessageDialog("The file " + fileName + " could not be read: " + parsed.description() +
                              " (at byte " + std::to_string(parsed.offset) + ").",
                          mtError, "Error");
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    if (!root || std::strcmp(root.name(), "plist") != 0) {
        Std_MessageDialog("This file does not seem to be a valid PList file!", mtWarning, "Warning");
        return false;
    }
    std::vector<OBJ_OBJECT*> local;
    // A list is needed even when the caller wants none, since whether it is empty decides on the
    // second pass.
    std::vector<OBJ_OBJECT*>* created = createdObjects != nullptr ? createdObjects : &local;
    RoiReader reader;
    reader.images = images;
    reader.defaultIndex = defaultIndex;
    reader.created = created;
    reader.Read(root);
    // The second layout is tried only when the first attached nothing. The test looks at the
    // caller's own list, so createdObjects has to be empty on entry.
    if (created->empty()) {
        reader.perImage = true;
        reader.Read(root);
    }
    reader.RebuildDisplays();
    return true;
}

// The raw handle is wrapped again as a pugi::xml_node; a null handle gives a null node, for which
// Read returns at once.
void ReadOsirixRoiPointsNode(pugi::xml_node_struct* node, const std::vector<DCM_STRUCT*>* images,
                             bool recurse, int defaultIndex, std::vector<OBJ_OBJECT*>* createdObjects) {
    ReadLayout(pugi::xml_node(node), images, recurse, defaultIndex, createdObjects, false);
}

void ReadOsirixPointPxNode(pugi::xml_node_struct* node, const std::vector<DCM_STRUCT*>* images, bool recurse,
                           int defaultIndex, std::vector<OBJ_OBJECT*>* createdObjects) {
    ReadLayout(pugi::xml_node(node), images, recurse, defaultIndex, createdObjects, true);
}
