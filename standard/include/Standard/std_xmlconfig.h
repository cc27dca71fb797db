// XML settings file: values kept as the text of a key element inside a section element under the
// root (root / section / key), and attributes of elements found by name below a top-level
// element. Every call loads the file, works on it and (for the writers) saves it whole;
// comments, attributes and elements of other names are kept. The program's settings file is its
// path with the extension ".cfg".
#pragma once

#include <string>

// value = text of root/section/key; true when that text is not empty. Missing file: false, value
// unchanged. A file that does not parse, or a key holding more than text: false, value = the
// reason. Nothing is shown.
bool Std_ReadXmlConfiguration(const std::string& file, const std::string& section, const std::string& key,
                              std::string& value);

// Sets the text of root/section/key (a missing section or key element is created as the last
// child of its parent) and saves the file. False, with nothing shown, when the file is missing
// (none is created), does not parse or cannot be saved, or when a missing section or key would
// need an element whose name is not an XML name, or when the value holds a control character
// that XML 1.0 cannot hold (anything below U+0020 but tab, line feed and carriage return): the
// file is then left as it was. A Latin-1 file given a character outside Latin-1 is saved in
// UTF-8 with its declaration changed, never with the character lost. The second form tells why
// in error.
[[nodiscard]] bool Std_WriteXmlConfiguration(const std::string& file, const std::string& section,
                                             const std::string& key, const std::string& value);
[[nodiscard]] bool Std_WriteXmlConfiguration(const std::string& file, const std::string& section,
                                             const std::string& key, const std::string& value,
                                             std::string& error);

// The attribute of the elements named name below the first top-level element named top: at each
// level the first matching child is taken and not descended into; the last one reached wins.
// "" when nothing matches or the file is missing; a file that does not parse shows the reason
// (error, "Error").
std::string Std_ReadXmlAttribute(const std::string& file, const std::string& top, const std::string& name,
                                 const std::string& attribute);

// Sets the attribute on the elements the reader would reach and saves the file (also when no
// top-level element matched). True when a top-level element was found and the file saved;
// failures, an attribute name that is not an XML name and a value holding a control character
// XML 1.0 cannot hold show their reason (error, "Error"); the file is then left as it was.
// Encodings are kept as by Std_WriteXmlConfiguration.
[[nodiscard]] bool Std_WriteXmlAttribute(const std::string& file, const std::string& top,
                                         const std::string& name, const std::string& attribute,
                                         const std::string& value);
