#include <Standard/std_files.h>
#include <Standard/std_xmlconfig.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <pugixml.hpp>
#include <sstream>

#include "std_internal.h"

namespace {

// Comments, processing instructions, the declaration and the doctype are kept so that a save
// gives them back.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                                   pugi::parse_pi | pugi::parse_comments;

bool Load(const std::string& file, pugi::xml_document& document, std::string& error) {
    // Only a regular file is opened: a named pipe would wait for a writer for good.
    if (const std::string why = Std_NotRegularFileReason(file); !why.empty()) {
        error = "\"" + file + "\" cannot be read: " + why;
        return false;
    }
    const pugi::xml_parse_result result =
        document.load_file(stdinternal::NativePath(file).c_str(), kParseOptions);
    if (!result) {
        error = "XML error in \"" + file + "\" at offset " + std::to_string(result.offset) + ": " +
                result.description();
        return false;
    }
    return true;
}

constexpr int kMaxIndentedDepth = 64;

// The number of element levels of the document.
int Depth(const pugi::xml_document& document) {
    int depth = 0, deepest = 0;
    pugi::xml_node current = document.first_child();
    while (current) {
        if (current.type() == pugi::node_element) deepest = std::max(deepest, depth + 1);
        if (current.first_child()) {
            current = current.first_child();
            ++depth;
            continue;
        }
        while (current && !current.next_sibling()) {
            current = current.parent();
            --depth;
        }
        if (current) current = current.next_sibling();
    }
    return deepest;
}

// True when every character of the UTF-8 text lies below U+0100: a lead byte from 0xC4 on starts a
// higher one.
bool FitsLatin1(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0xC4) return false;
    return true;
}

// True when every name and value of the document can be written in Latin-1.
bool DocumentFitsLatin1(const pugi::xml_document& document) {
    struct Walker : pugi::xml_tree_walker {
        bool fits = true;
        bool for_each(pugi::xml_node& node) override {
            fits = FitsLatin1(node.name()) && FitsLatin1(node.value());
            for (const pugi::xml_attribute& a : node.attributes())
                fits = fits && FitsLatin1(a.name()) && FitsLatin1(a.value());
            return fits;
        }
    } walker;
    const_cast<pugi::xml_document&>(document).traverse(walker);
    return walker.fits;
}

// The document is written back in the encoding its declaration names (UTF-8 unless it says
// Latin-1 or UTF-16), through a temporary file renamed over the old one. A Latin-1 document that
// now holds characters Latin-1 lacks is written in UTF-8 and its declaration says so: they would
// otherwise be lost as "?".
bool Save(const std::string& file, pugi::xml_document& document, std::string& error) {
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    pugi::xml_node declaration = document.first_child();
    if (declaration.type() == pugi::node_declaration) {
        std::string name = declaration.attribute("encoding").value();
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "iso-8859-1" || name == "latin1" || name == "latin-1") {
            if (DocumentFitsLatin1(document))
                encoding = pugi::encoding_latin1;
            else
                declaration.attribute("encoding").set_value("UTF-8");
        }
        // UTF-8 bytes under a UTF-16 declaration would make the file unreadable to other readers.
        if (name == "utf-16" || name == "utf-16le") encoding = pugi::encoding_utf16_le;
        if (name == "utf-16be") encoding = pugi::encoding_utf16_be;
    }
    // Indentation grows with the depth of every line, so a deeply nested file would come out
    // many times larger than it went in: such a file is written without it.
    unsigned flags = pugi::format_default;
    if (Depth(document) > kMaxIndentedDepth) flags = pugi::format_raw;
    // A UTF-16 document begins with its byte-order mark.
    if (encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf16_be) {
        flags |= pugi::format_write_bom;
    }
    std::ostringstream out;
    document.save(out, "  ", flags, encoding);
    const std::string bytes = out.str();
    // A document read leniently (a declaration that is not first, bytes its encoding lacks) may
    // not survive being written in its declared encoding: such a file is not written at all.
    pugi::xml_document check;
    if (!check.load_buffer(bytes.data(), bytes.size(), kParseOptions)) {
        error = "\"" + file + "\" would not read back once saved: left as it was";
        return false;
    }
    return stdinternal::WriteFileAtomically(stdinternal::NativePath(file), bytes, error);
}

// The text of an element that holds nothing but text (comments aside).
bool TextOf(const pugi::xml_node& element, std::string& text) {
    text.clear();
    for (const pugi::xml_node& child : element.children()) {
        switch (child.type()) {
            case pugi::node_pcdata:
            case pugi::node_cdata: text += child.value(); break;
            case pugi::node_comment:
            case pugi::node_pi: break;
            default: return false;
        }
    }
    return true;
}

// An XML name: a letter, '_', ':' or a non-ASCII character first, then also digits, '-' and '.'.
// Anything else written as an element or attribute name would leave a file that no longer parses.
bool IsXmlName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool start = std::isalpha(c) || c == '_' || c == ':' || c >= 0x80;
        if (!start && (i == 0 || !(std::isdigit(c) || c == '-' || c == '.'))) return false;
    }
    return true;
}

// The control characters XML 1.0 cannot hold in any form (tab, line feed and carriage return
// aside): written as character references they would leave a file no reader accepts.
bool HoldsForbiddenControl(const std::string& text) {
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return true;
    }
    return false;
}

std::string ForbiddenControlMessage(const std::string& name) {
    return "The value for \"" + name + "\" holds a control character that an XML file cannot hold";
}

// The first child of that name, or a new last child; null when the name cannot be an element's.
pugi::xml_node ChildOrNew(pugi::xml_node parent, const std::string& name) {
    pugi::xml_node child = parent.child(name.c_str());
    if (child || !IsXmlName(name)) return child;
    return parent.append_child(name.c_str());
}

// At each level the first child of that name is taken (not descended into); other children are
// searched below. The walk keeps no stack of its own calls: a deeply nested file must not exhaust
// the stack.
void VisitFirstMatches(const pugi::xml_node& element, const std::string& name,
                       const std::function<void(pugi::xml_node)>& apply) {
    pugi::xml_node current = element.first_child();
    while (current) {
        bool levelDone = false;
        if (current.type() == pugi::node_element) {
            if (name == current.name()) {
                apply(current);
                levelDone = true;
            } else if (current.first_child()) {
                current = current.first_child();
                continue;
            }
        }
        pugi::xml_node next = levelDone ? pugi::xml_node() : current.next_sibling();
        while (!next) {
            current = current.parent();
            if (!current || current == element) return;
            next = current.next_sibling();
        }
        current = next;
    }
}

pugi::xml_node TopElement(const pugi::xml_document& document, const std::string& top) {
    const pugi::xml_node root = document.document_element();
    return root ? root.child(top.c_str()) : pugi::xml_node();
}

}  // namespace

bool Std_ReadXmlConfiguration(const std::string& file, const std::string& section, const std::string& key,
                              std::string& value) {
    if (!Std_IsFileExist(file)) return false;
    pugi::xml_document document;
    std::string error;
    if (!Load(file, document, error)) {
        value = error;
        return false;
    }
    const pugi::xml_node element = document.document_element().child(section.c_str()).child(key.c_str());
    std::string text;
    if (element && !TextOf(element, text)) {
        value = "The element \"" + key + "\" holds more than text";
        return false;
    }
    value = text;
    return !value.empty();
}

bool Std_WriteXmlConfiguration(const std::string& file, const std::string& section, const std::string& key,
                               const std::string& value) {
    std::string error;
    return Std_WriteXmlConfiguration(file, section, key, value, error);
}

bool Std_WriteXmlConfiguration(const std::string& file, const std::string& section, const std::string& key,
                               const std::string& value, std::string& error) {
    if (!Std_IsFileExist(file)) {
        error = "The file \"" + file + "\" does not exist";
        return false;
    }
    if (section.empty() || key.empty()) {
        error = "A setting needs a section and a key";
        return false;
    }
    if (HoldsForbiddenControl(value)) {
        error = ForbiddenControlMessage(key);
        return false;
    }
    pugi::xml_document document;
    if (!Load(file, document, error)) return false;
    const pugi::xml_node root = document.document_element();
    if (!root) {
        error = "The file \"" + file + "\" has no root element";
        return false;
    }
    const pugi::xml_node sectionElement = ChildOrNew(root, section);
    pugi::xml_node element = sectionElement ? ChildOrNew(sectionElement, key) : pugi::xml_node();
    if (!element) {
        error = "\"" + section + "/" + key + "\" cannot name XML elements";
        return false;
    }
    if (!element.text().set(value.c_str())) {
        error = "The element \"" + key + "\" cannot take a text";
        return false;
    }
    return Save(file, document, error);
}

std::string Std_ReadXmlAttribute(const std::string& file, const std::string& top, const std::string& name,
                                 const std::string& attribute) {
    if (!Std_IsFileExist(file)) return "";
    pugi::xml_document document;
    std::string error;
    if (!Load(file, document, error)) {
        Std_MessageDialog(error, mtError, "Error");
        return "";
    }
    std::string result;
    const pugi::xml_node element = TopElement(document, top);
    if (element) {
        VisitFirstMatches(element, name,
                          [&](pugi::xml_node match) { result = match.attribute(attribute.c_str()).value(); });
    }
    return result;
}

bool Std_WriteXmlAttribute(const std::string& file, const std::string& top, const std::string& name,
                           const std::string& attribute, const std::string& value) {
    pugi::xml_document document;
    std::string error;
    if (!Std_IsFileExist(file)) {
        Std_MessageDialog("The file \"" + file + "\" does not exist", mtError, "Error");
        return false;
    }
    if (!Load(file, document, error)) {
        Std_MessageDialog(error, mtError, "Error");
        return false;
    }
    bool found = false;
    const pugi::xml_node element = TopElement(document, top);
    if (element && !IsXmlName(attribute)) {
        Std_MessageDialog("\"" + attribute + "\" is not a valid attribute name", mtError, "Error");
        return false;
    }
    if (element && HoldsForbiddenControl(value)) {
        Std_MessageDialog(ForbiddenControlMessage(attribute), mtError, "Error");
        return false;
    }
    if (element) {
        VisitFirstMatches(element, name, [&](pugi::xml_node match) {
            pugi::xml_attribute target = match.attribute(attribute.c_str());
            if (!target) target = match.append_attribute(attribute.c_str());
            target.set_value(value.c_str());
        });
        found = true;
    }
    if (!Save(file, document, error)) {
        Std_MessageDialog(error, mtError, "Error");
        return false;
    }
    return found;
}
