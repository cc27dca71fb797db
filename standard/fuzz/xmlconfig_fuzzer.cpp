// Feeds arbitrary text to the XML settings file: the readers of root / section / key texts and of
// attributes, and the writers, which must give back what they wrote.
#include <Standard/std_xmlconfig.h>
#include <StdForms/std_recording_handler.h>

#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzFolder folder("xmlconfig_fuzz");
    static StdRecordingDialogHandler quiet;  // parse errors are shown; nothing goes to a window
    quiet.messages.clear();
    if (!folder.Write("program.cfg", data, size)) return 0;
    const std::string file = folder.File("program.cfg");

    // Names taken from the document itself, so that the readers reach its elements.
    std::string section = "Settings", key = "Language", name = "Item";
    pugi::xml_document document;
    if (document.load_buffer(data, size)) {
        pugi::xml_node first = document.document_element().first_child();
        if (first.type() == pugi::node_element) {
            section = first.name();
            pugi::xml_node second = first.first_child();
            if (second.type() == pugi::node_element) key = name = second.name();
        }
    }
    std::string value;
    Std_ReadXmlConfiguration(file, section, key, value);
    Std_ReadXmlAttribute(file, section, name, "value");

    // A key the writer creates reads back as written.
    if (Std_WriteXmlConfiguration(file, "KestranoFuzz", "Written", "a < b & \"c\"")) {
        if (!Std_ReadXmlConfiguration(file, "KestranoFuzz", "Written", value) || value != "a < b & \"c\"")
            std::abort();
    }
    // The attribute writer reports success once the top element is there, matched or not: what
    // it wrote is read back wherever it found the element.
    if (Std_WriteXmlAttribute(file, section, name, "fuzzed", "1<2")) {
        const std::string read = Std_ReadXmlAttribute(file, section, name, "fuzzed");
        if (!read.empty() && read != "1<2") std::abort();
    }
    return 0;
}
