/*
 * Reads and writes a rigid transformation as tagged blocks of a text file, one number per line,
 * and uses it to carry points between two modalities. A load parses the whole block before the
 * matrix changes, so a failed load leaves the former one in place. A save reads the existing file,
 * appends its block after the lines found there and writes everything back, so the file must
 * already exist. The conversions work on whatever matrix was set last.
 */
#include <Matching/mtc_matching.h>
#include <Matching/mtc_matching_param.h>
#include <Standard/std_files.h>

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

namespace {

// The file's lines, without their line ends; false when it cannot be read.
// crlf tells whether the file ends its lines with "\r\n", so that a rewrite keeps them so.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, bool& crlf) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    if (in.bad()) return false;
    lines.clear();
    const size_t firstEnd = text.find('\n');
    // Only the first line decides the style; a file of mixed line ends is rewritten with that one
    // throughout.
    crlf = firstEnd != std::string::npos && firstEnd > 0 && text[firstEnd - 1] == '\r';
    size_t start = 0;
    // Text after the last '\n' still counts as a line, while a final '\n' adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines, bool crlf) {
    std::string bytes;
    // The last line gets its end too, so a file that lacked one gains it.
    for (const std::string& line : lines) {
        bytes += line;
        bytes += crlf ? "\r\n" : "\n";
    }
    std::string error;
    return Std_SaveFileSafely(path, bytes, error);
}

// 15 significant digits, '.', exponent form for very large or small magnitudes.
std::string NumberText(double v) {
    std::ostringstream out;
    // The global locale could write a decimal comma or group the thousands; the classic one does
    // neither.
    out.imbue(std::locale::classic());
    out.precision(15);
    out << v;
    return out.str();
}

// Ascii blanks around the text are ignored.
std::string Trimmed(const std::string& line) {
    const char* blanks = " \t\r\f\v";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    // The text has a non-blank character here, so the second search cannot fail. For "  12 " first
    // is 2 and the last is 3, which gives length 2.
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// A finite number written with '.' or ',' as decimal separator, and nothing else.
bool ParseNumber(const std::string& text, double& value) {
    std::string t = text;
    // A comma is a decimal separator and not a thousands mark: "1,5" reads as 1.5, and "1,234.5"
    // is refused because parsing stops at the second point.
    for (char& c : t)
        if (c == ',') c = '.';
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // std::from_chars takes no leading '+', so it is skipped by hand; a second sign is refused, or
    // "+-5" would pass as -5.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '+' || *first == '-')) return false;
    }
    double v = 0.0;
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars stops quietly at the first character it cannot use and also accepts "inf" and
    // "nan", hence the two extra tests. value is written on success alone.
    if (ec != std::errc() || end != last || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Index of the first line equal to tag, or -1.
long FindLine(const std::vector<std::string>& lines, const char* tag) {
    // The comparison is exact: a tag with blanks around it is not found, although the number lines
    // are trimmed.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == tag) return static_cast<long>(i);
    return -1;
}

}  // namespace

bool MTC_MODALITY_PARAM::SuppressRegSet(int index) {
    if (index < 0 || static_cast<size_t>(index) >= RegSet.size()) return false;
    // The later sets move down by one, so indices held by a caller shift: after removing 1, the
    // former 2 is 1.
    RegSet.erase(RegSet.begin() + index);
    return true;
}

MTC_MATCHING_PARAM::MTC_MATCHING_PARAM(const std::vector<std::string>* source)
    : ModalityList(std::make_unique<std::vector<MTC_MODALITY_PARAM*>>()),
      Matrix(std::make_unique<MTH_MATRIX_CHGREF>()),
      ModalityNames(std::make_unique<std::vector<std::string>>()),
      Source(source) {}

bool MTC_MATCHING_PARAM::Load(const std::string& name, const std::string& second) {
    Name = name;
    Second = second;
    return true;
}

int MTC_MATCHING_PARAM::InsertModality(MTC_MODALITY_PARAM* record) {
    if (!ModalityList) return -1;
    // The pointer itself is stored, not a copy of the record, so the record must live as long as
    // the list is used.
    ModalityList->push_back(record);
    return 0;
}

bool MTC_MATCHING_PARAM::LoadMatrix(const std::string& path) {
    if (!Matrix) return false;
    std::vector<std::string> lines;
    bool crlf = false;
    if (!ReadLines(path, lines, crlf)) return false;
    const long open = FindLine(lines, "<M>");
    if (open < 0 || FindLine(lines, "</M>") < 0) return false;
    // Guarantees that the sixteen reads below stay inside lines.
    if (lines.size() - static_cast<size_t>(open) - 1 < 16) return false;
    // Everything is checked before the matrix changes.
    std::array<double, 16> values{};
    std::array<bool, 16> given{};
    for (int n = 0; n < 16; ++n) {
        // The position after the tag decides the cell, so a blank line still uses up its place and
        // leaves that cell of the matrix unchanged. A closing tag met too early is not a number
        // and fails the load.
        const std::string text = Trimmed(lines[static_cast<size_t>(open) + 1 + n]);
        if (text.empty()) continue;
        if (!ParseNumber(text, values[n])) return false;
        given[n] = true;
    }
    for (int n = 0; n < 16; ++n)
        if (given[n]) Matrix->Set(n / 4, n % 4, values[n]);
    return true;
}

bool MTC_MATCHING_PARAM::SaveMatrix(const std::string& path) const {
    if (!Matrix) return false;
    std::vector<std::string> lines;
    bool crlf = false;
    if (!ReadLines(path, lines, crlf)) return false;
    lines.emplace_back("<M>");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) lines.push_back(NumberText(Matrix->Get(r, c)));
    // The last row is written as constants, whatever the matrix holds there.
    for (const char* v : {"0", "0", "0", "1"}) lines.emplace_back(v);
    lines.emplace_back("</M>");
    return WriteLines(path, lines, crlf);
}

bool MTC_MATCHING_PARAM::LoadTransRot(const std::string& path) {
    if (!Matrix) return false;
    std::vector<std::string> lines;
    bool crlf = false;
    if (!ReadLines(path, lines, crlf)) return false;
    const long open = FindLine(lines, "<TRANSROT>");
    const long close = FindLine(lines, "</TRANSROT>");
    if (open < 0 || close < 0) return false;
    double values[6] = {};
    int found = 0;
    // Unlike in LoadMatrix, blank lines are skipped without using up a value. With fewer than six
    // numbers the loop reaches the closing tag, which does not parse, and the load fails.
    for (long i = open + 1; found < 6; ++i) {
        if (i > close || static_cast<size_t>(i) >= lines.size()) return false;
        const std::string text = Trimmed(lines[static_cast<size_t>(i)]);
        if (text.empty()) continue;
        if (!ParseNumber(text, values[found])) return false;
        ++found;
    }
    // The block holds the translation first, then the angles; SaveTransRot writes them in the
    // order rz, ry, rx.
    const double translation[3] = {values[0], values[1], values[2]};
    const double rotation[3] = {values[3], values[4], values[5]};
    auto m = std::make_unique<MTH_MATRIX_CHGREF>(rotation, translation);
    m->ComputeFromRotTrans();
    // The new matrix replaces the old one only once it is complete.
    Matrix = std::move(m);
    return true;
}

bool MTC_MATCHING_PARAM::SaveTransRot(const std::string& path) const {
    if (!Matrix) return false;
    std::vector<std::string> lines;
    bool crlf = false;
    if (!ReadLines(path, lines, crlf)) return false;
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = Matrix->Get(i, j);
    // The stored angles when they still build this rotation (a matrix made from angles keeps the
    // figures it was given); otherwise the rotation's own angles.
    double stored[3];
    // Deriving the angles again could change their form: a stored rz of 190 would come back as
    // -170.
    Matrix->GetRotation(stored);
    double rebuilt[3][3];
    Mtc_RotationFromAngles(stored[0], stored[1], stored[2], rebuilt);
    bool same = true;
    // A NaN fails this comparison as well, so it also leads to the derived angles.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) same = same && std::fabs(rebuilt[i][j] - r[i][j]) <= 1e-12;
    double angles[3] = {stored[0], stored[1], stored[2]};
    if (!same) Mtc_AnglesFromRotation(r, angles[0], angles[1], angles[2]);
    lines.emplace_back("<TRANSROT>");
    for (int i = 0; i < 3; ++i) lines.push_back(NumberText(Matrix->Get(i, 3)));
    for (double a : angles) lines.push_back(NumberText(a));
    lines.emplace_back("</TRANSROT>");
    return WriteLines(path, lines, crlf);
}

// Applies the upper three rows to the point and answers 0, or 1 without a matrix or a destination.
// p is a copy, so out may point to the caller's own point.
int MTC_MATCHING_PARAM::ConvertToReferentialMod(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) const {
    if (!Matrix || out == nullptr) return 1;
    const MTH_MATRIX& m = *Matrix;
    out->Set3DCoord(m.Get(0, 0) * p.x + m.Get(0, 1) * p.y + m.Get(0, 2) * p.z + m.Get(0, 3),
                    m.Get(1, 0) * p.x + m.Get(1, 1) * p.y + m.Get(1, 2) * p.z + m.Get(1, 3),
                    m.Get(2, 0) * p.x + m.Get(2, 1) * p.y + m.Get(2, 2) * p.z + m.Get(2, 3));
    return 0;
}

int MTC_MATCHING_PARAM::ConvertToFloatMod(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) const {
    if (!Matrix || out == nullptr) return 1;
    // The matrix is rounded to float before it is inverted, so a point sent through
    // ConvertToReferentialMod and back returns only to about single precision.
    MTH_MATRIX f(4, 4, MTH_TYPE_FLOAT);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) f.Set(r, c, static_cast<float>(Matrix->Get(r, c)));
    for (int c = 0; c < 4; ++c) f.Set(3, c, c == 3 ? 1.0f : 0.0f);
    const MTH_MATRIX inv = f.Inverse();
    if (inv.GetStatusError() != MTH_STATUS_OK || inv.GetNbRows() != 4) return 1;
    double q[3];
    for (int r = 0; r < 3; ++r)
        q[r] = inv.Get(r, 0) * p.x + inv.Get(r, 1) * p.y + inv.Get(r, 2) * p.z + inv.Get(r, 3);
    // out is written only when the three coordinates are finite; on failure it keeps its value.
    for (double v : q)
        if (!std::isfinite(v)) return 1;
    out->Set3DCoord(q[0], q[1], q[2]);
    return 0;
}

int MTC_MATCHING_PARAM::Get_Modality(const std::string& text) const {
    // The position in this table is the code, "CT" being 1, so reordering it changes the codes;
    // the loop bound must follow its length.
    static const char* const codes[] = {"CR", "CT", "MR", "NM", "US", "DS", "XA", "PT", "RT"};
    for (int i = 0; i < 9; ++i)
        if (text == codes[i]) return i;
    return -1;
}

bool MTC_MATCHING_PARAM::ModalityExist(int code) const {
    if (!ModalityNames) return false;
    // Names outside the table have code -1, so asking for -1 finds any such name.
    for (const std::string& name : *ModalityNames)
        if (Get_Modality(name) == code) return true;
    return false;
}
