#include <Standard/std_regular_file.h>
#include <unzip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <pugixml.hpp>

#include "xls_model.h"

namespace xls {

namespace {

// Parts larger than this are refused rather than unpacked into memory.
constexpr unsigned long long kMaxPartSize = 256ull << 20;
constexpr unsigned long kMaxMembers = 65536;

// The workbook's zip container, read with minizip: the members' names, then one member at a time.
class ZipPackage {
  public:
    // Only a regular file is opened: a named pipe would wait for a writer for good.
    explicit ZipPackage(const std::string& path)
        : zip_(Std_IsRegularFile(path) ? unzOpen64(path.c_str()) : nullptr) {}
    ~ZipPackage() {
        if (zip_) unzClose(zip_);
    }
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    // Lists the members; false when the file is not a zip archive that can be read.
    bool Open() {
        if (!zip_) return false;
        unz_global_info64 global{};
        if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK || global.number_entry > kMaxMembers) return false;
        for (int rc = unzGoToFirstFile(zip_); rc == UNZ_OK; rc = unzGoToNextFile(zip_)) {
            if (members_.size() >= kMaxMembers) return false;
            unz_file_info64 info{};
            char name[1024];
            if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                return false;
            unz64_file_pos at{};
            if (unzGetFilePos64(zip_, &at) != UNZ_OK) return false;
            // The first of two members of one name is the one read, as the central directory lists it.
            members_.emplace(std::string(name, strnlen(name, sizeof name)), at);
        }
        return true;
    }

    // The member's bytes: false when there is no such member (error untouched) or when it cannot
    // be unpacked whole (error set).
    bool Read(const std::string& name, std::string& bytes, std::string& error) {
        const auto it = members_.find(name);
        if (it == members_.end()) return false;
        unz64_file_pos at = it->second;
        unz_file_info64 info{};
        if (unzGoToFilePos64(zip_, &at) != UNZ_OK ||
            unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip_) != UNZ_OK) {
            error = "Cannot unpack " + name;
            return false;
        }
        if (info.uncompressed_size > kMaxPartSize) {
            unzCloseCurrentFile(zip_);
            error = name + " is too large";
            return false;
        }
        // The declared size only sizes the first buffer: the stream itself decides, up to the limit.
        bytes.clear();
        bytes.reserve(static_cast<size_t>(std::min<unsigned long long>(info.uncompressed_size, 1u << 20)));
        char buffer[65536];
        int n = 0;
        while ((n = unzReadCurrentFile(zip_, buffer, sizeof buffer)) > 0) {
            if (bytes.size() + size_t(n) > kMaxPartSize) {
                unzCloseCurrentFile(zip_);
                error = name + " is too large";
                return false;
            }
            bytes.append(buffer, size_t(n));
        }
        // Closing checks the stream's CRC once it was read to its end.
        if (unzCloseCurrentFile(zip_) != UNZ_OK || n < 0) {
            error = "Cannot unpack " + name + ": the archive is damaged";
            return false;
        }
        return true;
    }

  private:
    unzFile zip_;
    std::map<std::string, unz64_file_pos> members_;
};

// The part's XML; false when the package does not hold it (error untouched) or it cannot be read
// (error set).
bool LoadPart(const PartReader& readPart, const std::string& name, pugi::xml_document& document,
              std::string& error) {
    std::string bytes;
    if (!readPart(name, bytes, error)) return false;
    if (!document.load_buffer(bytes.data(), bytes.size())) {
        error = name + " is not valid XML";
        return false;
    }
    return true;
}

// Element children by local name, whatever namespace prefix the writer used.
const char* LocalName(const pugi::xml_node& node) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

pugi::xml_node Child(const pugi::xml_node& node, const char* name) {
    for (pugi::xml_node child : node.children()) {
        if (std::strcmp(LocalName(child), name) == 0) return child;
    }
    return {};
}

// The texts of the "t" elements below node in document order, phonetic hints left out. The walk
// keeps no stack of its own calls: a deeply nested part must not exhaust the stack.
std::string AllText(const pugi::xml_node& node) {
    std::string text;
    pugi::xml_node current = node.first_child();
    while (current) {
        if (current.type() == pugi::node_element) {
            const char* name = LocalName(current);
            if (std::strcmp(name, "t") == 0) {
                text += current.text().get();
            } else if (std::strcmp(name, "rPh") != 0 && current.first_child()) {
                current = current.first_child();
                continue;
            }
        }
        while (!current.next_sibling()) {
            current = current.parent();
            if (!current || current == node) return text;
        }
        current = current.next_sibling();
    }
    return text;
}

std::string BuiltinFormat(int id) {
    switch (id) {
        case 1: return "0";
        case 2: return "0.00";
        case 3: return "#,##0";
        case 4: return "#,##0.00";
        case 9: return "0%";
        case 10: return "0.00%";
        case 11: return "0.00E+00";
        case 14: return "dd/mm/yyyy";
        case 20: return "h:mm";
        case 21: return "hh:mm:ss";
        case 49: return "@";
        default: return "";
    }
}

// A stored serial date or time given back as the text a user typed.
std::string SerialText(const std::string& value, const std::string& format) {
    char* end = nullptr;
    const double serial = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || !std::isfinite(serial) || serial < 0 || serial > 2958465.0) return value;
    char buffer[64];
    if (format == "dd/mm/yyyy" || format == "jj/mm/aaaa") {
        // Day 1 is 1900-01-01, and the file counts a 29 February 1900 that never was.
        long days = static_cast<long>(std::floor(serial));
        if (days < 1) return value;
        if (days > 59) --days;
        long y = 1900, m = 1;
        long d = days;
        static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        for (;;) {
            const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
            const long yearLength = leap ? 366 : 365;
            if (d <= yearLength) break;
            d -= yearLength;
            ++y;
        }
        for (;;) {
            const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
            const long monthLength = lengths[m - 1] + (m == 2 && leap ? 1 : 0);
            if (d <= monthLength) break;
            d -= monthLength;
            ++m;
        }
        std::snprintf(buffer, sizeof buffer, "%02ld/%02ld/%04ld", d, m, y);
        return buffer;
    }
    if (format == "hh:mm:ss") {
        const long seconds = std::lround((serial - std::floor(serial)) * 86400.0) % 86400;
        std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
        return buffer;
    }
    return value;
}

}  // namespace

bool ReadXlsx(const std::string& path, XLS_Tabulor::Workbook& workbook, std::string& error) {
    ZipPackage package(path);
    if (!package.Open()) {
        error = "\"" + path + "\" is not a workbook";
        return false;
    }
    const PartReader readPart = [&](const std::string& name, std::string& bytes, std::string& partError) {
        return package.Read(name, bytes, partError);
    };
    return ReadXlsxParts(readPart, path, workbook, error);
}

bool ReadXlsxParts(const PartReader& readPart, const std::string& path, XLS_Tabulor::Workbook& workbook,
                   std::string& error) {
    pugi::xml_document book, relations, strings, styles;
    if (!LoadPart(readPart, "xl/workbook.xml", book, error)) {
        if (error.empty()) error = "\"" + path + "\" is not a workbook";
        return false;
    }
    std::map<std::string, std::string> targets;  // relation id -> part name
    if (LoadPart(readPart, "xl/_rels/workbook.xml.rels", relations, error)) {
        for (pugi::xml_node rel : relations.document_element().children()) {
            std::string target = rel.attribute("Target").value();
            if (target.rfind("/xl/", 0) == 0)
                target = target.substr(1);
            else if (target.rfind("xl/", 0) != 0)
                target = "xl/" + target;
            targets[rel.attribute("Id").value()] = target;
        }
    }
    std::vector<std::string> shared;
    if (LoadPart(readPart, "xl/sharedStrings.xml", strings, error)) {
        for (pugi::xml_node si : strings.document_element().children()) {
            if (std::strcmp(LocalName(si), "si") == 0) shared.push_back(AllText(si));
        }
    }
    std::vector<std::string> cellFormats;  // style index -> number format
    if (LoadPart(readPart, "xl/styles.xml", styles, error)) {
        std::map<int, std::string> custom;
        for (pugi::xml_node f : Child(styles.document_element(), "numFmts").children()) {
            custom[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
        }
        for (pugi::xml_node xf : Child(styles.document_element(), "cellXfs").children()) {
            const int id = xf.attribute("numFmtId").as_int();
            cellFormats.push_back(custom.count(id) ? custom[id] : BuiltinFormat(id));
        }
    }
    error.clear();

    for (pugi::xml_node entry : Child(book.document_element(), "sheets").children()) {
        if (std::strcmp(LocalName(entry), "sheet") != 0) continue;
        Sheet sheet;
        sheet.name = entry.attribute("name").value();
        std::string relation;
        for (pugi::xml_attribute a : entry.attributes()) {
            const std::string name = a.name();
            if (name.size() >= 3 && name.compare(name.size() - 3, 3, ":id") == 0) relation = a.value();
        }
        pugi::xml_document part;
        const auto target = targets.find(relation);
        if (target == targets.end() || !LoadPart(readPart, target->second, part, error)) {
            if (error.empty()) error = "The sheet \"" + sheet.name + "\" cannot be read";
            return false;
        }
        const pugi::xml_node root = part.document_element();
        for (pugi::xml_node col : Child(root, "cols").children()) {
            const int min = col.attribute("min").as_int(), max = col.attribute("max").as_int();
            if (min < 1 || max < min || max > kMaxColumns || !col.attribute("width")) continue;
            for (int c = min; c <= max && c - min < 256; ++c)
                sheet.columnWidths[c - 1] = col.attribute("width").as_double();
        }
        for (pugi::xml_node row : Child(root, "sheetData").children()) {
            const int r = row.attribute("r").as_int();
            if (r >= 1 && r <= kMaxRows && row.attribute("customHeight").as_bool()) {
                sheet.rowHeights[r - 1] = row.attribute("ht").as_double();
            }
            for (pugi::xml_node c : row.children()) {
                Range at;
                if (!ParseRange(c.attribute("r").value(), at) || at.CellCount() != 1) continue;
                Cell cell;
                const size_t style = c.attribute("s").as_uint();
                if (style < cellFormats.size()) cell.numberFormat = cellFormats[style];
                const std::string type = c.attribute("t").value();
                const std::string v = Child(c, "v").text().get();
                const std::string formula = Child(c, "f").text().get();
                if (!formula.empty()) {
                    cell.value = "=" + formula;  // kept as written, so that a save writes it again
                } else if (type == "s") {
                    const size_t index = static_cast<size_t>(std::strtoul(v.c_str(), nullptr, 10));
                    if (index < shared.size()) cell.value = shared[index];
                } else if (type == "inlineStr") {
                    cell.value = AllText(Child(c, "is"));
                } else if (type == "b") {
                    cell.value = v == "1" ? "TRUE" : "FALSE";
                } else if (type == "str" || type == "e") {
                    cell.value = v;
                } else {
                    cell.value = SerialText(v, cell.numberFormat);
                }
                sheet.cells[{at.row1, at.col1}] = cell;
            }
        }
        for (pugi::xml_node m : Child(root, "mergeCells").children()) {
            Range range;
            if (ParseRange(m.attribute("ref").value(), range)) sheet.merges.push_back(range);
        }
        workbook.sheets.push_back(std::move(sheet));
    }
    if (workbook.sheets.empty()) {
        error = "\"" + path + "\" holds no sheet";
        return false;
    }
    return true;
}

}  // namespace xls
