// Damaged or unusual workbooks: parts that nest deeply (the shared-string texts were gathered by a
// call per level, so a few megabytes of nested runs overflowed the stack), part names that
// pattern-reading unpackers would take for wildcards, and archives that lie about their content.
#include <StdForms/std_recording_handler.h>
#include <Tabulor/xls_tabulor.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zip_members.h"

namespace fs = std::filesystem;

namespace {

class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "kestrano-xls-deep-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// A zip archive of stored (uncompressed) members.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out, directory;
    for (const auto& [name, bytes] : members) {
        const uint32_t offset = static_cast<uint32_t>(out.size()), crc = Crc32(bytes);
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        std::string common;
        Put(common, 20, 2);  // version needed
        Put(common, 0, 2);   // flags
        Put(common, 0, 2);   // stored
        Put(common, 0, 4);   // time and date
        Put(common, crc, 4);
        Put(common, size, 4);
        Put(common, size, 4);
        Put(common, static_cast<uint32_t>(name.size()), 2);
        Put(common, 0, 2);  // extra field
        Put(out, 0x04034b50u, 4);
        out += common + name + bytes;
        Put(directory, 0x02014b50u, 4);
        Put(directory, 20, 2);  // version made by
        directory += common;
        Put(directory, 0, 2);  // comment
        Put(directory, 0, 2);  // disk
        Put(directory, 0, 2);  // internal attributes
        Put(directory, 0, 4);  // external attributes
        Put(directory, offset, 4);
        directory += name;
    }
    const uint32_t start = static_cast<uint32_t>(out.size());
    out += directory;
    Put(out, 0x06054b50u, 4);
    Put(out, 0, 4);  // disks
    Put(out, static_cast<uint32_t>(members.size()), 2);
    Put(out, static_cast<uint32_t>(members.size()), 2);
    Put(out, static_cast<uint32_t>(directory.size()), 4);
    Put(out, start, 4);
    Put(out, 0, 2);  // comment
    return out;
}

// The members of a one-sheet workbook written by us, with "text" in A1.
std::vector<std::pair<std::string, std::string>> WrittenWorkbookMembers(const ScratchDir& dir) {
    std::vector<std::pair<std::string, std::string>> members;
    {
        XLS_Tabulor xls;
        EXPECT_TRUE(xls.Open(false, false));
        EXPECT_TRUE(xls.CreateWorkbook(1));
        EXPECT_TRUE(xls.SetRangeValue(1, "A1", "text", 1));
        EXPECT_TRUE(xls.Save2XLS(dir / "book.xlsx"));
    }
    members = ZipMembers(dir / "book.xlsx");
    EXPECT_FALSE(members.empty());
    return members;
}

TEST(XlsTabulorDamagedWorkbook, DeeplyNestedSharedStringOpens) {
    StdRecordingDialogHandler recorder;
    ScratchDir dir;
    auto members = WrittenWorkbookMembers(dir);
    // The same package with its shared strings replaced by one string whose second run sits
    // 300000 levels down.
    std::string nested =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>deep </t>";
    const size_t depth = 300000;
    for (size_t i = 0; i < depth; ++i) nested += "<r>";
    nested += "<t>text</t>";
    for (size_t i = 0; i < depth; ++i) nested += "</r>";
    nested += "</si></sst>";
    for (auto& [name, bytes] : members)
        if (name == "xl/sharedStrings.xml") bytes = nested;
    std::ofstream(dir / "deep.xlsx", std::ios::binary) << StoredZip(members);

    XLS_Tabulor xls;
    ASSERT_TRUE(xls.OpenFile(dir / "deep.xlsx", false, false));
    EXPECT_EQ(xls.ReadCellValue(1, "A1"), "deep text");
}

// "[", "*" and "?" in a member's name are plain characters: a sheet part named with them must
// still be found, and only itself.
TEST(XlsTabulorDamagedWorkbook, PartNamedWithPatternCharactersOpens) {
    StdRecordingDialogHandler recorder;
    ScratchDir dir;
    auto members = WrittenWorkbookMembers(dir);
    const std::string renamed = "worksheets/sheet[1]*?.xml";
    bool sheetFound = false, relationFound = false;
    for (auto& [name, bytes] : members) {
        if (name == "xl/worksheets/sheet1.xml") {
            name = "xl/" + renamed;
            sheetFound = true;
        } else if (name == "xl/_rels/workbook.xml.rels") {
            const size_t at = bytes.find("worksheets/sheet1.xml");
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, std::string("worksheets/sheet1.xml").size(), renamed);
            relationFound = true;
        }
    }
    ASSERT_TRUE(sheetFound && relationFound);
    std::ofstream(dir / "pattern.xlsx", std::ios::binary) << StoredZip(members);

    XLS_Tabulor xls;
    ASSERT_TRUE(xls.OpenFile(dir / "pattern.xlsx", false, false));
    EXPECT_EQ(xls.ReadCellValue(1, "A1"), "text");
}

// Archives that are cut short or whose content does not match its checksum are refused as a
// whole, never read in part.
TEST(XlsTabulorDamagedWorkbook, DamagedArchiveIsRefused) {
    StdRecordingDialogHandler recorder;
    ScratchDir dir;
    const std::string whole = StoredZip(WrittenWorkbookMembers(dir));
    std::string changed = whole;
    const size_t at = changed.find("<sheetData>");
    ASSERT_NE(at, std::string::npos);
    changed[at + 1] = 'S';  // the sheet's bytes no longer match their checksum
    const std::pair<const char*, std::string> cases[] = {
        {"changed.xlsx", changed}, {"cut.xlsx", whole.substr(0, whole.size() / 2)}, {"empty.xlsx", ""}};
    for (const auto& [name, bytes] : cases) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        XLS_Tabulor xls;
        EXPECT_FALSE(xls.OpenFile(dir / name, false, false)) << name;
        EXPECT_EQ(xls.ReadCellValue(1, "A1"), "ERREUR!") << name;
    }
}

}  // namespace
