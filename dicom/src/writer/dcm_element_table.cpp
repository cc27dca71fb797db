// The own writer's element table and the encoding of one element.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_number.h>
#include <Standard/std_datetime.h>
#include <Standard/std_regular_file.h>
#include <StdForms/std_dialogs.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace {

// The position in this array is the numeric VR code, so the order must match the DCM_VR_ constants
// and the codes in the table file. Dcm_VRString checks against 25, the last index here, and that
// limit has to move with any name added.
const char* const kVrNames[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO", "LT", "OB",
                                "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL", "US", "OX", "DL"};

void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

std::string Hex(unsigned v) {
    // The mask leaves at most four hexadecimal digits, which with the terminator need 5 of the 8
    // bytes. 0x10 becomes "0010".
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFFu);
    return text;
}

// Integer in C notation (0x hexadecimal, leading 0 octal), the whole field; false otherwise.
bool ParseTagNumber(const std::string& field, uint16_t& value) {
    // Seven characters leave room for "0x7FE0" and one more. The cap also keeps long digit runs
    // away from strtol.
    if (field.empty() || field.size() > 7) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the radix: "0x0010" and "16" both give 16, while "010" is
    // octal and gives 8. A table entry with plain leading zeros is therefore not read as decimal
    // or hexadecimal.
    const long v = std::strtol(field.c_str(), &end, 0);
    if (errno != 0 || end == field.c_str() || *end != '\0' || v < 0 || v > 0xFFFF) return false;
    value = static_cast<uint16_t>(v);
    return true;
}

// In explicit VR these three take two reserved bytes and a 32-bit length, where the others have a
// 16-bit length straight after the letters. WriteDebut and WriteFin must both ask this function,
// or the space reserved for the header would not match what replaces it.
bool LongForm(short vr) {
    return vr == DCM_VR_OB || vr == DCM_VR_OW || vr == DCM_VR_SQ;
}

// How the values of one text VR are brought to their legal length. The limits apply to each value
// between backslashes, whereas the pad character also serves WriteFin, which evens out the whole
// element.
struct TextRule {
    size_t minimum;
    size_t maximum;  // 0: none
    char pad;
    // For VRs that hold a single value: Write drops all values after the first. In LT and ST a
    // backslash is ordinary text, so joining several values with it would not separate them.
    bool firstOnly;
    // The maximum counts characters (the VRs whose values may go beyond the default repertoire),
    // for PN in each component group.
    bool characters = false;
    // Has an effect only together with characters, since WriteStringType looks at it once a
    // character limit is set.
    bool personName = false;
};

// The text treatment of a VR; false for the binary VRs.
bool TextRuleOf(short vr, TextRule& rule) {
    // OB, OW and SQ stand among the text VRs because their bytes are copied from the value's text
    // as they are, without a limit and with a zero as pad. UI is padded with a zero too, as DICOM
    // demands; the other text VRs take a blank.
    switch (vr) {
        case DCM_VR_AE: rule = {0, 16, ' ', false}; return true;
        case DCM_VR_AS: rule = {4, 4, ' ', false}; return true;
        case DCM_VR_CS: rule = {0, 16, ' ', false}; return true;
        case DCM_VR_DA: rule = {8, 10, ' ', false}; return true;
        case DCM_VR_DS: rule = {0, 16, ' ', false}; return true;
        case DCM_VR_DT: rule = {0, 26, ' ', false}; return true;
        case DCM_VR_IS: rule = {0, 12, ' ', false}; return true;
        case DCM_VR_LO: rule = {0, 64, ' ', false, true}; return true;
        case DCM_VR_LT: rule = {0, 10240, ' ', true, true}; return true;
        case DCM_VR_OB: rule = {0, 0, '\0', true}; return true;
        case DCM_VR_OW: rule = {0, 0, '\0', true}; return true;
        case DCM_VR_PN: rule = {0, 64, ' ', false, true, true}; return true;
        case DCM_VR_SH: rule = {0, 16, ' ', false, true}; return true;
        case DCM_VR_SQ: rule = {0, 0, '\0', true}; return true;
        case DCM_VR_ST: rule = {0, 1024, ' ', true, true}; return true;
        case DCM_VR_TM: rule = {6, 16, ' ', false}; return true;
        case DCM_VR_UI: rule = {0, 64, '\0', false}; return true;
        default: return false;
    }
}

template <typename T>
void Put(std::string& bytes, T v) {
    // Shifting from the lowest byte up gives little-endian output whatever the byte order of the
    // host, as the written transfer syntax needs.
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
}

}  // namespace

void Dcm_CutText(std::string& text, size_t maximum) {
    if (text.size() <= maximum) return;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. The cut moves back to the start of
    // the character it would have split, so the result may be shorter than the maximum: three
    // two-byte characters cut to 5 bytes keep 4.
    size_t length = maximum;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    text.resize(length);
}

void Dcm_CutCharacters(std::string& text, size_t maximum) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are passed over, so each UTF-8 character counts once, at its first
        // byte. The text is cut at the first byte of character maximum + 1, which keeps the last
        // allowed character whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == maximum) {
            text.resize(i);
            return;
        }
        ++count;
    }
}

const char* Dcm_VRString(short code) {
    // Codes outside the array give an empty string, not null. WriteFin recognises an unknown VR by
    // that.
    return code >= 0 && code <= 25 ? kVrNames[code] : "";
}

// ---------------------------------------------------------------------------------------------------
// The table

bool DCM_ELEMENT_TABLE::Load(const std::string& path) {
    if (!Std_IsRegularFile(path)) return false;  // a named pipe would wait for a writer for good
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Entries are gathered apart and moved into the table at the end, so a file that yields none
    // leaves the table already loaded as it was.
    std::vector<DCM_GROUPE> read;
    size_t pos = 0;
    while (pos < text.size()) {
        // White space between entries (line ends, blank lines, leading blanks) is skipped.
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos >= text.size()) break;
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end;
        const size_t a = line.find(';');
        const size_t b = a == std::string::npos ? a : line.find(';', a + 1);
        const size_t c = b == std::string::npos ? b : line.find(';', b + 1);
        // A line without three semicolons, like the other malformed fields below, ends the reading
        // instead of being skipped. The entries before it are kept, and the load still succeeds if
        // there is at least one.
        if (c == std::string::npos) break;
        DCM_GROUPE entry;
        if (!ParseTagNumber(line.substr(0, a), entry.group) ||
            !ParseTagNumber(line.substr(a + 1, b - a - 1), entry.element))
            break;
        const std::string code = line.substr(b + 1, c - b - 1);
        char* codeEnd = nullptr;
        const long vr = std::strtol(code.c_str(), &codeEnd, 10);
        // The code is checked only against the 16 bits of the field, not against the known VRs. An
        // entry with an unknown code loads, and is reported when WriteFin writes it.
        if (code.empty() || codeEnd == code.c_str() || *codeEnd != '\0' || vr < -32768 || vr > 32767) break;
        entry.vr = static_cast<int16_t>(vr);
        std::string name = line.substr(c + 1);
        // The name ends at the first '^', and what follows on the line is ignored. Without a '^',
        // find gives npos and the whole rest is the name.
        name = name.substr(0, name.find('^'));
        if (name.empty()) break;
        // One byte of the fixed array stays free for the terminator, and a UTF-8 name is not cut
        // within a character.
        Dcm_CutText(name, sizeof entry.name - 1);
        std::memcpy(entry.name, name.data(), name.size());
        read.push_back(entry);
    }
    if (read.empty()) return false;
    entries = std::move(read);
    index.clear();
    // The key is the group in the upper 16 bits and the element below, so (0028,0010) is
    // 0x00280010. As emplace does not replace an existing key, the first of two entries for the
    // same tag is the one Find gives.
    for (size_t i = 0; i < entries.size(); ++i)
        index.emplace(static_cast<uint32_t>(entries[i].group) << 16 | entries[i].element,
                      static_cast<int>(i));
    return true;
}

int DCM_ELEMENT_TABLE::Find(uint16_t group, uint16_t element) const {
    const auto it = index.find(static_cast<uint32_t>(group) << 16 | element);
    return it == index.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------------------------------
// Texts of values

std::string Dcm_RealToFieldText(double value, size_t width) {
    // The full text is preferred. Digits are given up only when it exceeds the width, so a short
    // value such as 0.5 passes unchanged.
    std::string text = Dcm_RealToText(value);
    if (text.size() <= width) return text;
    char buffer[64];
    // The number is rounded anew at each precision, because cutting its text could lose an
    // exponent and change its size. In a width of 16, 1/3 takes 18 characters with 16 digits and
    // 17 with 15, and fits with 14. If even one digit is too wide, that last text is returned,
    // longer than the width.
    for (int precision = 16; precision >= 1; --precision) {
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
        if (result.ec != std::errc()) continue;
        text.assign(buffer, result.ptr);
        if (text.size() <= width) return text;
    }
    return text;
}

namespace {

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Empty fields are kept, so "1..2" gives three fields and an empty text gives one. The callers
// rely on this: AllDigits refuses an empty field, and doubled or trailing separators do not pass
// unnoticed.
std::vector<std::string> Fields(const std::string& text, const char* separators) {
    std::vector<std::string> fields;
    std::string current;
    for (char c : text) {
        if (std::strchr(separators, c) != nullptr) {
            fields.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    fields.push_back(current);
    return fields;
}

}  // namespace

// Accepts eight digits in a row, or three fields parted by '.', '/' or '-'. The four-digit field
// shows where the year is: "2024-03-07" is read year first and "7.3.2024" day first, both giving 7
// March 2024. Years of two digits are refused, and da is left alone on failure.
bool Dcm_DateToDA(const std::string& date, std::string& da) {
    std::string year, month, day;
    const std::vector<std::string> f = Fields(date, "./-");
    if (f.size() == 1 && f[0].size() == 8 && AllDigits(f[0])) {
        year = f[0].substr(0, 4), month = f[0].substr(4, 2), day = f[0].substr(6, 2);
    } else if (f.size() == 3 && AllDigits(f[0]) && AllDigits(f[1]) && AllDigits(f[2])) {
        if (f[0].size() == 4 && f[2].size() <= 2) {
            year = f[0], month = f[1], day = f[2];
        } else if (f[2].size() == 4 && f[0].size() <= 2) {
            day = f[0], month = f[1], year = f[2];
        } else {
            return false;
        }
    } else {
        return false;
    }
    // Must come before the casts to unsigned char, which would wrap: a month of "258" would turn
    // into 2 and pass as February.
    if (month.size() > 2 || day.size() > 2) return false;
    const STD_DATE value(static_cast<unsigned short>(std::atoi(year.c_str())),
                         static_cast<unsigned char>(std::atoi(month.c_str())),
                         static_cast<unsigned char>(std::atoi(day.c_str())));
    if (!value.IsDate()) return false;
    da = value.ToString("");
    return true;
}

// Hours, minutes and seconds must have two digits each, and trailing parts may be absent:
// "12:30:15.25" gives "123015.25" and "12:30" gives "1230". A compact "123015" is one field of six
// digits and is refused. tm changes only on success.
bool Dcm_TimeToTM(const std::string& time, std::string& tm) {
    const std::vector<std::string> f = Fields(time, ":.");
    if (f.empty() || f.size() > 4) return false;
    const int limits[] = {23, 59, 59, 99};
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (!AllDigits(f[i])) return false;
        if (i < 3) {
            if (f[i].size() != 2 || std::atoi(f[i].c_str()) > limits[i]) return false;
            out += f[i];
        } else {
            // The fraction is kept digit for digit, up to the six digits TM allows. Its place is
            // what counts, so leading zeros stay: ".05" is not ".5".
            if (f[i].size() > 6) return false;
            out += "." + f[i];
        }
    }
    tm = out;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// A file being written

DCM_WRITE_FILE::DCM_WRITE_FILE(std::string path_) : path(std::move(path_)) {}

bool DCM_WRITE_FILE::LoadTable(const std::string& tablePath) {
    // The new table is filled before it replaces the old one, so a failed load leaves this file
    // with the table it had.
    auto loaded = std::make_shared<DCM_ELEMENT_TABLE>();
    if (!loaded->Load(tablePath)) return false;
    table = std::move(loaded);
    return true;
}

int DCM_WRITE_FILE::WritePreambule() {
    // The 128 zero bytes and the "DICM" mark must open the file, and as they are appended, this
    // call has to come before the first element.
    bytes.append(128, '\0');
    bytes.append("DICM", 4);
    return 4;
}

void DCM_WRITE_FILE::AppendU16(uint16_t v) {
    Put(bytes, v);
}

void DCM_WRITE_FILE::AppendU32(uint32_t v) {
    Put(bytes, v);
}

bool DCM_WRITE_FILE::WriteElement(uint16_t group, uint16_t element, const char* format,
                                  const DCM_WRITE_VALUE* values, size_t count) {
    // A file without a table of its own takes the class-wide one at its first element and holds on
    // to it. A later Dcm_SetLoadedElementTable does not affect a file already being written.
    if (!table) table = Dcm_GetLoadedElementTable();
    const int index = table ? table->Find(group, element) : -1;
    if (index < 0) {
        Inform("Error: The attribute (Groupe 0x" + Hex(group) + " , Element 0x" + Hex(element) +
               ") is not listed in DICOM.DAT");
        return false;
    }
    return WriteElementAs(group, element, (*table)[static_cast<size_t>(index)].vr, format, values, count);
}

// Takes one conversion per value: %d for integers, %f for reals, %s for texts, with an optional l
// before d and f. Other characters in the format are ignored. An empty format with a count of 0
// writes the element with length zero, while any mismatch leaves the output untouched.
bool DCM_WRITE_FILE::WriteElementAs(uint16_t group, uint16_t element, short vr, const char* format,
                                    const DCM_WRITE_VALUE* values, size_t count) {
    // The conversions, checked against the values before anything is written.
    std::vector<short> kinds;
    bool matches = format != nullptr;
    for (const char* p = format; matches && *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        bool longForm = false;
        if (*p == 'l' || *p == 'L') longForm = true, ++p;
        const size_t i = kinds.size();
        // When the format asks for more values than were given, a stand-by type is used so that
        // the array is not read past its end; the test of i against count then refuses the call.
        const DCM_WRITE_VALUE::Source source = i < count ? values[i].source : DCM_WRITE_VALUE::kText;
        short kind = -1;
        if (*p == 'd' && source == DCM_WRITE_VALUE::kInteger) {
            kind = longForm ? 1 : 0;
        } else if (*p == 'f' && source == DCM_WRITE_VALUE::kReal) {
            kind = longForm ? 3 : 2;
        } else if (*p == 's' && !longForm && source == DCM_WRITE_VALUE::kText) {
            kind = 4;
        }
        if (kind < 0 || i >= count) matches = false;
        // An integer keeps its 32 bits; a wider one is refused rather than cut.
        if (matches && kind <= 1 && (values[i].integer < INT32_MIN || values[i].integer > UINT32_MAX))
            matches = false;
        // A format ending in '%' has brought p to the terminator, and the loop's own increment
        // would step beyond it.
        if (*p == '\0') break;
        kinds.push_back(kind);
    }
    if (!matches || kinds.size() != count) {
        Inform("Error: the values given for (Group 0x" + Hex(group) + ", Element 0x" + Hex(element) +
               ") do not match the format \"" + std::string(format != nullptr ? format : "") +
               "\"; the attribute is not saved.");
        return false;
    }
    WriteDebut(group, element, vr);
    // The kinds now stand for the conversions: 0 is %d, 1 %ld, 2 %f, 3 %lf and 4 %s. The calls
    // must keep this order, since WriteDebut resets the length that Write adds to and WriteFin
    // stores.
    for (size_t i = 0; i < count; ++i) Write(vr, kinds[i], values[i], static_cast<short>(i));
    WriteFin(group, element, vr);
    return true;
}

void DCM_WRITE_FILE::WriteDebut(uint16_t group, uint16_t element, short vr) {
    AppendU16(group);
    AppendU16(element);
    // The length is not known before the values are written, so the header after the tag is
    // reserved as zeros and its position noted. Explicit long VRs need 8 bytes; explicit short
    // ones (letters and 16-bit length) and implicit ones (32-bit length) need 4.
    elementStart = bytes.size();
    bytes.append(ExplicitVR && LongForm(vr) ? 8 : 4, '\0');
    elementLength = 0;
}

void DCM_WRITE_FILE::Write(short vr, short kind, const DCM_WRITE_VALUE& value, short valueIndex) {
    TextRule rule{};
    if (TextRuleOf(vr, rule)) {
        if (rule.firstOnly && valueIndex > 0) return;
        // A limit in characters is passed in its own argument and the byte limit becomes 0, so
        // that accented names are not cut by their byte count. A PN of 64 two-byte characters
        // keeps all its 128 bytes.
        WriteStringType(kind, value, valueIndex, rule.minimum, rule.characters ? 0 : rule.maximum, rule.pad,
                        rule.characters ? rule.maximum : 0, rule.personName);
        return;
    }
    if (vr == DCM_VR_AT || vr == DCM_VR_FL || vr == DCM_VR_FD || vr == DCM_VR_SL || vr == DCM_VR_SS ||
        vr == DCM_VR_UL || vr == DCM_VR_US)
        WriteBinary(vr, kind, value);
    // OX (raw image bytes) is written by the pixel writers themselves; DL and unknown codes: nothing.
}

void DCM_WRITE_FILE::WriteStringType(short kind, const DCM_WRITE_VALUE& value, short valueIndex,
                                     size_t minimum, size_t maximum, char pad, size_t characters,
                                     bool personName) {
    std::string text;
    switch (kind) {
        case 0:
        case 1: text = std::to_string(value.integer); break;
        // %f rounds the value to single precision before it is written as text, %lf keeps the
        // double. Where the VR has no byte limit, numbers are fitted into 16 characters.
        case 2: text = Dcm_RealToFieldText(static_cast<float>(value.real), maximum > 0 ? maximum : 16); break;
        case 3: text = Dcm_RealToFieldText(value.real, maximum > 0 ? maximum : 16); break;
        case 4: text = value.text; break;
        default: return;
    }
    // The separator goes in even if the value is empty, so later values keep their positions: "A",
    // "" and "B" give A\\B with two backslashes, length 4.
    if (valueIndex > 0) {
        bytes.push_back('\\');
        ++elementLength;
    }
    if (maximum > 0) Dcm_CutText(text, maximum);
    if (characters > 0 && personName) {
        // Each component group of a person name holds its own 64 characters.
        std::string whole;
        // The groups are parted by '='. Each is cut on its own and the separators are put back, so
        // a long first group does not cost the others their characters.
        for (size_t start = 0;;) {
            const size_t stop = text.find('=', start);
            std::string group =
                text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
            Dcm_CutCharacters(group, characters);
            whole += group;
            if (stop == std::string::npos) break;
            whole += '=';
            start = stop + 1;
        }
        text = whole;
    } else if (characters > 0) {
        Dcm_CutCharacters(text, characters);
    }
    bytes += text;
    elementLength += static_cast<uint32_t>(text.size());
    // An empty value stays empty instead of being filled: an unknown date has length zero, not
    // eight blanks.
    if (text.empty()) return;
    // Short dates, times and ages are filled to their minimum; the even length of the whole
    // element is made by WriteFin, after the last value, so no pad stands before a '\'.
    if (text.size() < minimum) {
        bytes.append(minimum - text.size(), pad);
        elementLength += static_cast<uint32_t>(minimum - text.size());
    }
}

// Each value is prepared both as a real and as an integer, and the VR picks one. A conversion that
// differs from the VR therefore works: a real 2.7 given for US is truncated to 2.
void DCM_WRITE_FILE::WriteBinary(short vr, short kind, const DCM_WRITE_VALUE& value) {
    double real = 0.0;
    long long integer = 0;
    switch (kind) {
        case 0:
        case 1:
            integer = value.integer;
            real = static_cast<double>(value.integer);
            break;
        case 2:
            real = static_cast<float>(value.real);
            integer = Dcm_TruncToInt32(real);
            break;
        case 3:
            real = value.real;
            integer = Dcm_TruncToInt32(real);
            break;
        case 4:
            real = Dcm_TextToDouble(value.text.c_str());
            integer = Dcm_TextToLong(value.text.c_str());
            break;
        default: return;
    }
    switch (vr) {
        case DCM_VR_FL: {
            const float f = static_cast<float>(real);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            AppendU32(bits);
            elementLength += 4;
            break;
        }
        case DCM_VR_FD: {
            uint64_t bits;
            std::memcpy(&bits, &real, 8);
            Put(bytes, bits);
            elementLength += 8;
            break;
        }
        case DCM_VR_SL:
        case DCM_VR_UL:
            // Signed and unsigned share the same four bytes: -1 is written as FF FF FF FF, and the
            // VR decides how it is read.
            AppendU32(static_cast<uint32_t>(integer));
            elementLength += 4;
            break;
        case DCM_VR_SS:
        case DCM_VR_US:
            AppendU16(static_cast<uint16_t>(integer & 0xFFFF));
            elementLength += 2;
            break;
        case DCM_VR_AT: {
            // A tag: "GGGG,EEEE" text, or the number group << 16 | element.
            uint32_t tag = static_cast<uint32_t>(integer);
            if (kind == 4) {
                unsigned g = 0, e = 0;
                // Text that is not a tag adds no bytes, so a single such value leaves the element
                // with length zero.
                if (std::sscanf(value.text.c_str(), "%4x,%4x", &g, &e) != 2) return;
                tag = g << 16 | e;
            }
            // Group and element are two separate 16-bit numbers. (0010,0020) is written 10 00 20
            // 00; as one 32-bit little-endian number the element would come first.
            AppendU16(static_cast<uint16_t>(tag >> 16));
            AppendU16(static_cast<uint16_t>(tag & 0xFFFF));
            elementLength += 4;
            break;
        }
        default: break;
    }
}

void DCM_WRITE_FILE::WriteFin(uint16_t group, uint16_t element, short vr) {
    // DICOM values have an even length. The pad is counted in elementLength, so this must happen
    // before the length goes into the header.
    if (elementLength % 2 != 0) {
        TextRule rule{};
        bytes.push_back(TextRuleOf(vr, rule) ? rule.pad : '\0');
        ++elementLength;
    }
    std::string head;
    if (ExplicitVR) {
        const char* letters = Dcm_VRString(vr);
        if (*letters == '\0') {
            Inform("Error: unknown VR for Group 0x" + Hex(group) + " and Element 0x" + Hex(element) + ".");
            // Written as UN, whose length form the reader knows.
            letters = "UN";
        }
        head.append(letters, 2);
        if (LongForm(vr) || std::strcmp(letters, "UN") == 0) {
            Put(head, uint16_t{0});
            Put(head, elementLength);
        } else {
            Put(head, static_cast<uint16_t>(elementLength & 0xFFFF));
        }
    } else {
        // Implicit VR has no letters, just the 32-bit length for every VR.
        Put(head, elementLength);
    }
    // The placeholder was sized for the short or long form; UN takes the long one.
    bytes.replace(elementStart, ExplicitVR && LongForm(vr) ? 8 : 4, head);
}

// ---------------------------------------------------------------------------------------------------
// The class-wide table and UIDs

namespace {
// Shared by all files being written and replaced without a lock, so it should be set before saves
// run on other threads. Files that took the old table keep it alive through their own pointer.
std::shared_ptr<const DCM_ELEMENT_TABLE> loadedTable;
std::function<void(uint8_t*)> uidSource;

// 128-bit value as "2.25." and its decimal digits.
std::string UuidToUid(uint8_t* b) {
    // The first byte is the most significant, as a UUID is read. The largest value has 39 decimal
    // digits, so with "2.25." a UID is at most 44 characters, within the 64 allowed. The do loop
    // gives a value of zero its one digit.
    unsigned __int128 v = 0;
    for (int i = 0; i < 16; ++i) v = v << 8 | b[i];
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return "2.25." + digits;
}
}  // namespace

const char* const DCM_IMPLEMENTATION_CLASS_UID = "2.25.161840134837582750173253352566544534257";
const char* const DCM_IMPLEMENTATION_VERSION_NAME = "KESTRANO_01";

std::shared_ptr<const DCM_ELEMENT_TABLE> Dcm_GetLoadedElementTable() {
    return loadedTable;
}

void Dcm_SetLoadedElementTable(std::shared_ptr<const DCM_ELEMENT_TABLE> table) {
    loadedTable = std::move(table);
}

void Dcm_SetUidRandomSource(std::function<void(uint8_t* bytes16)> source) {
    uidSource = std::move(source);
}

std::string Dcm_NewUid() {
    uint8_t b[16];
    // A source set by the program replaces the random device, and must fill all 16 bytes. With
    // fixed bytes the UIDs can be repeated.
    if (uidSource) {
        uidSource(b);
    } else {
        std::random_device device;
        for (int i = 0; i < 16; i += 4) {
            const uint32_t r = device();
            std::memcpy(b + i, &r, 4);
        }
    }
    // Marks the bytes as a random UUID: the upper half of byte 6 becomes version 4, the top two
    // bits of byte 8 the variant 10. 0xAB in byte 6 becomes 0x4B. This leaves 122 of the 128 bits
    // to the source.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    return UuidToUid(b);
}

// The same text gives the same UID in every run and on every machine, so references made from
// equal texts agree without a stored list. Changing the bases, the multiplier or the mixing would
// change all UIDs derived this way.
std::string Dcm_UidFromText(const std::string& text) {
    // Two 64-bit FNV-1a hashes of the text from different bases: 128 bits that only the text decides.
    uint64_t a = 0xCBF29CE484222325ull, c = 0x84222325CBF29CE4ull;
    for (const char ch : text) {
        a = (a ^ static_cast<uint8_t>(ch)) * 0x100000001B3ull;
        c = (c ^ static_cast<uint8_t>(ch)) * 0x100000001B3ull;
        // Both hashes multiply by the same number; folding the high bits of this one down at each
        // step makes it run differently from the first, beyond its different start.
        c ^= c >> 29;
    }
    uint8_t b[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<uint8_t>(a >> (8 * i));
        b[8 + i] = static_cast<uint8_t>(c >> (8 * i));
    }
    // A name-based UUID.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x50);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    return UuidToUid(b);
}

bool Dcm_IsValidUid(const std::string& uid) {
    if (uid.empty() || uid.size() > 64) return false;
    size_t start = 0;
    while (true) {
        size_t end = uid.find('.', start);
        if (end == std::string::npos) end = uid.size();
        const std::string part = uid.substr(start, end - start);
        // A component is "0" or digits without a leading zero: "1.2.0" passes, "1.02" and "1..2"
        // do not. With a trailing dot the last component is empty and is refused here as well.
        if (part.empty() || !AllDigits(part) || (part.size() > 1 && part[0] == '0')) return false;
        if (end == uid.size()) return true;
        start = end + 1;
    }
}
