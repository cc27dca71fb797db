/*
 * Checks that single values in XML files can be read and changed without disturbing the rest of
 * the file. Each test writes its input into a temporary directory, calls the Std_Read or Std_Write
 * functions on it, then compares the result with the file's raw bytes, with a second read or with
 * a separate pugixml parse. Tests that look at reported messages build a StdRecordingDialogHandler
 * before the calls, so that its list holds what those calls reported.
 */
#include <Standard/std_xmlconfig.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "std_test_util.h"

namespace {

// Mixes comments, an empty element, a nested element, an attribute, a non-ASCII letter and a
// processing instruction, so that a write which drops one of them shows up. Several tests compare
// a file with this text byte for byte.
const char* kSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- settings of the viewer -->\n"
    "<Kestrano version=\"2\">\n"
    "  <Settings><Name>Kestrano Viewer</Name></Settings>\n"
    "  <Save>\n"
    "    <!-- user choices -->\n"
    "    <Language>En</Language>\n"
    "    <Empty/>\n"
    "    <Nested><Inner>1</Inner></Nested>\n"
    "    <Unknown flag=\"yes\">keep é</Unknown>\n"
    "  </Save>\n"
    "  <?app hint?>\n"
    "</Kestrano>\n";

}  // namespace

// Pins three outcomes of a failed read: a key that is absent or empty clears the value, a missing
// file leaves it untouched, and a file that does not parse puts an error text naming the file into
// it.
TEST(StdXmlConfiguration, Reads) {
    TempDir dir;
    const std::string file = dir / "viewer.cfg";
    WriteText(file, kSettings);
    struct Case {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"Save", "Language", true, "En"},   {"Save", "Directory", false, ""},
        {"Save", "Empty", false, ""},       {"Settings", "Name", true, "Kestrano Viewer"},
        {"Missing", "Language", false, ""}, {"Save", "Unknown", true, "keep é"},
    };
    for (const auto& c : cases) {
        // Starts as a marker, so a read that finds nothing must actively clear it: Save/Directory
        // returns false and turns "before" into "".
        std::string value = "before";
        EXPECT_EQ(Std_ReadXmlConfiguration(file, c.section, c.key, value), c.found) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    EXPECT_EQ(ReadText(file), kSettings);  // reading never writes

    std::string value = "before";
    // Nested holds an element instead of plain text, so it does not count as a value. Only the
    // change from "before" is pinned, not what replaces it.
    EXPECT_FALSE(Std_ReadXmlConfiguration(file, "Save", "Nested", value));  // more than text
    EXPECT_NE(value, "before");
    // Set again because the previous call overwrote it; otherwise the check for the missing file
    // would prove nothing.
    value = "before";
    EXPECT_FALSE(Std_ReadXmlConfiguration(dir / "none.cfg", "Save", "Language", value));
    EXPECT_EQ(value, "before");
    WriteText(dir / "bad.cfg", "<Kestrano><Save></Kestrano>");
    EXPECT_FALSE(Std_ReadXmlConfiguration(dir / "bad.cfg", "Save", "Language", value));
    EXPECT_NE(value.find("bad.cfg"), std::string::npos);
}

// Covers three kinds of write: a new key in an existing section, a new text for an existing key,
// and a key whose section has to be created first.
TEST(StdXmlConfiguration, WriteRoundTripKeepsEverythingElse) {
    TempDir dir;
    const std::string file = dir / "viewer.cfg";
    WriteText(file, kSettings);
    // The ampersand and angle brackets must be escaped in the file and come back unescaped, or the
    // read below would differ.
    EXPECT_TRUE(Std_WriteXmlConfiguration(file, "Save", "Directory", "/data/work & <more>"));
    EXPECT_TRUE(Std_WriteXmlConfiguration(file, "Save", "Language", "Fr"));
    EXPECT_TRUE(Std_WriteXmlConfiguration(file, "NewSection", "Key", "v"));

    std::string value;
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "Save", "Directory", value));
    EXPECT_EQ(value, "/data/work & <more>");
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "Save", "Language", value));
    EXPECT_EQ(value, "Fr");

    // The default pugixml flags drop comments and processing instructions, so both are asked for
    // here. The XML declaration is still dropped, which makes the leading comment the document's
    // first child.
    pugi::xml_document document;
    ASSERT_TRUE(
        document.load_file(file.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi));
    const pugi::xml_node root = document.document_element();
    EXPECT_STREQ(document.first_child().value(), " settings of the viewer ");
    EXPECT_STREQ(root.attribute("version").value(), "2");
    const pugi::xml_node save = root.child("Save");
    // Whitespace between elements yields no nodes with these flags, so the first child is the
    // comment and not the line break before it.
    EXPECT_STREQ(save.first_child().value(), " user choices ");
    EXPECT_STREQ(save.last_child().name(), "Directory");  // added as the last child
    EXPECT_STREQ(save.child("Unknown").attribute("flag").value(), "yes");
    EXPECT_STREQ(save.child("Unknown").text().get(), "keep é");
    EXPECT_STREQ(save.child("Nested").child("Inner").text().get(), "1");
    EXPECT_STREQ(root.last_child().name(), "NewSection");
    EXPECT_STREQ(root.child("Settings").child("Name").text().get(), "Kestrano Viewer");
    bool pi = false;
    // For a processing instruction, pugixml gives the target as the node's name, here "app".
    for (auto node : root.children()) pi |= node.type() == pugi::node_pi && std::string(node.name()) == "app";
    EXPECT_TRUE(pi);
    // Looked up in the raw text because the parse above did not keep the declaration.
    EXPECT_NE(ReadText(file).find("encoding=\"UTF-8\""), std::string::npos);
}

// A write changes existing files only: a missing file is not created, and one that does not parse
// keeps its bytes.
TEST(StdXmlConfiguration, WriteFailuresLeaveFilesAlone) {
    TempDir dir;
    EXPECT_FALSE(Std_WriteXmlConfiguration(dir / "none.cfg", "Save", "Directory", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.cfg"));
    WriteText(dir / "bad.cfg", "<Kestrano>");
    EXPECT_FALSE(Std_WriteXmlConfiguration(dir / "bad.cfg", "Save", "Directory", "x"));
    EXPECT_EQ(ReadText(dir / "bad.cfg"), "<Kestrano>");
}

TEST(StdXmlConfiguration, NamesThatCannotBeElementsLeaveTheFileAlone) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    const std::string file = dir / "viewer.cfg";
    WriteText(file, kSettings);
    struct Case {
        const char* section;
        const char* key;
    };
    // One case for each way to break a name: a space, a markup character, a leading digit, and an
    // equals sign with quotes. The first is a bad section, the others are bad keys.
    const Case cases[] = {{"My Section", "Key"}, {"Save", "a<b"}, {"Save", "2nd"}, {"Save", "k=\"v\""}};
    for (const auto& c : cases) {
        EXPECT_FALSE(Std_WriteXmlConfiguration(file, c.section, c.key, "x")) << c.section << " " << c.key;
        EXPECT_EQ(ReadText(file), kSettings) << c.section << " " << c.key;
    }
    // The element names are good here and Unknown exists, so the attribute name is the only reason
    // to refuse.
    EXPECT_FALSE(Std_WriteXmlAttribute(file, "Save", "Unknown", "bad name", "x"));
    EXPECT_EQ(ReadText(file), kSettings);
    EXPECT_TRUE(recorder.HasMessage("\"bad name\" is not a valid attribute name"));
    // Names with digits, '-', '.', ':' and non-ASCII letters are names.
    EXPECT_TRUE(Std_WriteXmlConfiguration(file, "Save", "_x-1.\xC3\xA9:y", "ok"));
    std::string value;
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "Save", "_x-1.\xC3\xA9:y", value));
    EXPECT_EQ(value, "ok");
}

// Values are UTF-8 in memory whatever the file uses, so a write has to convert back to the
// declared encoding.
TEST(StdXmlConfiguration, Latin1FilesStayLatin1) {
    TempDir dir;
    const std::string file = dir / "old.cfg";
    WriteText(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><S><K>caf\xE9</K></S></R>");
    std::string value;
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "S", "K", value));
    EXPECT_EQ(value, "caf\xC3\xA9");  // UTF-8 in memory
    EXPECT_TRUE(Std_WriteXmlConfiguration(file, "S", "L", "d\xC3\xA9j\xC3\xA0"));
    const std::string text = ReadText(file);
    // Checks raw bytes, since a read returns UTF-8 either way. The é must be the single byte E9,
    // both in the old text and in the added one, where it was passed as C3 A9.
    EXPECT_NE(text.find("caf\xE9"), std::string::npos);
    EXPECT_NE(text.find("d\xE9j\xE0"), std::string::npos);
}

// When a new value does not fit the declared encoding, the whole file moves to UTF-8: the
// declaration, the new text and the text already there.
TEST(StdXmlConfiguration, Latin1FileGivenOtherCharactersBecomesUtf8) {
    TempDir dir;
    const std::string file = dir / "old.cfg";
    WriteText(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><S><K>caf\xE9</K></S></R>");
    // "Привет €": neither Cyrillic nor the euro sign exists in Latin-1.
    const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC";
    EXPECT_TRUE(Std_WriteXmlConfiguration(file, "S", "L", text));
    const std::string saved = ReadText(file);
    // A lossy conversion typically puts '?' in place of a character it cannot encode. The search
    // starts just after the declaration's own "?>", so a question mark found there would be a lost
    // character.
    EXPECT_EQ(saved.find('?', saved.find("?>") + 2), std::string::npos) << saved;
    EXPECT_NE(saved.find("encoding=\"UTF-8\""), std::string::npos) << saved;
    std::string value;
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "S", "L", value));
    EXPECT_EQ(value, text);
    // The old value was stored as the byte E9 and must have been converted with the rest; left as
    // it was, it would be invalid UTF-8.
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "S", "K", value));
    EXPECT_EQ(value, "caf\xC3\xA9");
    pugi::xml_document document;  // an independent reader agrees
    ASSERT_TRUE(document.load_file(file.c_str()));
    EXPECT_EQ(std::string(document.child("R").child("S").child_value("L")), text);
}

TEST(StdXmlConfiguration, ControlCharactersXmlCannotHoldAreRefused) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    const std::string file = dir / "a.cfg";
    const std::string before = "<?xml version=\"1.0\"?><R><S><K a=\"1\">v</K></S></R>";
    WriteText(file, before);
    // The first literal is split because "\x01b" would be read as one hex escape. The last one
    // needs its length, 3 + 1 + 6 = 10, since a plain C string would end at the null character.
    for (const std::string& value :
         {std::string("a\x01"
                      "b"),
          std::string("\x1F"), std::string("x\x0B"), std::string("nul\0inside", 10)}) {
        std::string error;
        EXPECT_FALSE(Std_WriteXmlConfiguration(file, "S", "K", value, error));
        EXPECT_NE(error.find("control character"), std::string::npos) << error;
        EXPECT_FALSE(Std_WriteXmlAttribute(file, "S", "K", "a", value));
        EXPECT_EQ(ReadText(file), before);
    }
    // Four values with two refused writes each give four messages, not eight: the attribute write
    // reports to the handler, while the overload taking an error string returns its reason there.
    EXPECT_EQ(recorder.messages.size(), 4u);
    // Tabs and line breaks are text like any other.
    EXPECT_TRUE(Std_WriteXmlConfiguration(file, "S", "K", "a\tb\nc"));
    std::string value;
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "S", "K", value));
    EXPECT_EQ(value, "a\tb\nc");
}

// Reading the input without error is not enough for a write: when the text to be saved could not
// be parsed again, the write is refused and the old bytes stay.
TEST(StdXmlConfiguration, AFileThatWouldNotReadBackIsLeftAlone) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    const std::string file = dir / "odd.cfg";
    // Read leniently: a Latin-1 declaration that is not first, and a processing instruction whose
    // name holds a byte that written as Latin-1 would turn it into a broken declaration.
    const std::string odd =
        "\x02<?xml v=\"1.0\" encoding=\"ISO-8859-1\"?>\n<root>s></root>\n"
        "\x02<?xml\x89 v=\"0.0, encoding=\"\tSO-8860-1\"?>\n<root>s></root>\n";
    WriteText(file, odd);
    std::string error;
    EXPECT_FALSE(Std_WriteXmlConfiguration(file, "KestranoFuzz", "Written", "x", error));
    EXPECT_NE(error.find("would not read back"), std::string::npos) << error;
    EXPECT_FALSE(Std_WriteXmlAttribute(file, "root", "x", "v", "1"));
    EXPECT_EQ(ReadText(file), odd);
}

TEST(StdXmlConfiguration, Utf16FilesStayUtf16) {
    TempDir dir;
    const std::string file = dir / "wide.cfg";
    // "<?xml ... encoding="UTF-16"?><R><S><K>café</K></S></R>" in UTF-16LE with its byte-order mark.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><R><S><K>caf\xE9</K></S></R>";
    std::string wide = "\xFF\xFE";
    // Puts a zero byte after each character, which is valid UTF-16LE only because every character
    // here is below U+0100: é becomes E9 00.
    for (char c : text) wide += std::string{c, '\0'};
    WriteText(file, wide);
    EXPECT_TRUE(Std_WriteXmlConfiguration(file, "S", "L", "d\xC3\xA9j\xC3\xA0"));
    const std::string saved = ReadText(file);
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE");
    // The length of 8 is explicit because the text contains null bytes; without it the search
    // would be for "c" alone.
    EXPECT_NE(saved.find(std::string("c\0a\0f\0\xE9\0", 8)), std::string::npos);
    EXPECT_NE(saved.find(std::string("d\0\xE9\0j\0\xE0\0", 8)), std::string::npos);
    std::string value;
    EXPECT_TRUE(Std_ReadXmlConfiguration(file, "S", "K", value));
    EXPECT_EQ(value, "caf\xC3\xA9");
}

// Pins which elements a path selects. Only the first A under the root counts; within it, the first
// B among the children of a level is a match, and the search does not go on inside a matched B. A
// write sets all matches, a read returns the last.
TEST(StdXmlAttribute, FirstMatchAtEachLevelLastOneWins) {
    StdRecordingDialogHandler recorder;
    TempDir dir;
    const std::string file = dir / "a.xml";
    WriteText(file,
              "<root><Z><B v=\"0\"/></Z><A><X><B v=\"1\"><B v=\"inner\"/></B></X><B v=\"2\"/><B v=\"3\"/></A>"
              "<A><B v=\"second top\"/></A></root>");
    // X's B with "1" matches first, then A's own first B with "2" replaces it. The results "3",
    // "inner" and "second top" would each mean that a wrong element was visited.
    EXPECT_EQ(Std_ReadXmlAttribute(file, "A", "B", "v"), "2");
    EXPECT_EQ(Std_ReadXmlAttribute(file, "A", "B", "w"), "");
    EXPECT_EQ(Std_ReadXmlAttribute(file, "Q", "B", "v"), "");
    EXPECT_EQ(Std_ReadXmlAttribute(dir / "none.xml", "A", "B", "v"), "");

    EXPECT_TRUE(Std_WriteXmlAttribute(file, "A", "B", "v", "new"));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(file.c_str()));
    const pugi::xml_node a = document.child("root").child("A");
    // Both matches change, the B in X and A's first direct B, while the nested B, the second
    // sibling and the B under Z keep their values.
    EXPECT_STREQ(a.child("X").child("B").attribute("v").value(), "new");
    EXPECT_STREQ(a.child("X").child("B").child("B").attribute("v").value(), "inner");
    EXPECT_STREQ(a.child("B").attribute("v").value(), "new");
    EXPECT_STREQ(a.child("B").next_sibling("B").attribute("v").value(), "3");
    EXPECT_STREQ(document.child("root").child("Z").child("B").attribute("v").value(), "0");
    EXPECT_TRUE(recorder.messages.empty());

    const std::string before = ReadText(file);
    EXPECT_FALSE(Std_WriteXmlAttribute(file, "Q", "B", "v", "x"));  // saved, content unchanged
    EXPECT_EQ(ReadText(file), before);
    EXPECT_TRUE(recorder.messages.empty());

    EXPECT_FALSE(Std_WriteXmlAttribute(dir / "none.xml", "A", "B", "v", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.xml"));
    WriteText(dir / "bad.xml", "<root>");
    EXPECT_EQ(Std_ReadXmlAttribute(dir / "bad.xml", "A", "B", "v"), "");
    EXPECT_FALSE(Std_WriteXmlAttribute(dir / "bad.xml", "A", "B", "v", "x"));
    // One message each for the write to the missing file, the read of the broken file and the
    // write to it. The earlier read of a missing file and the write without a match were silent.
    ASSERT_EQ(recorder.messages.size(), 3u);
    for (const auto& message : recorder.messages) {
        EXPECT_EQ(message.kind, mtError);
        EXPECT_EQ(message.caption, "Error");
    }
}
