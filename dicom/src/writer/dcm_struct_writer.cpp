// The image's own DICOM writer: the element table of the class, the file meta information, the
// whole file (Save), and the header-only and pixel data writers for a file the caller opened.
// Elements are gathered by tag before they are written, so each tag appears once, in ascending
// order, with the first usable value of the element list.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_number.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/qd_deidentify.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>
#include <Standard/std_program.h>
#include <Standard/std_safe_file.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

std::string DCM_STRUCT::DataPath;

namespace {

void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

std::string Text(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}
template <size_t N>
std::string Text(const char (&field)[N]) {
    return Text(field, N);
}

// The values of a text of the reader's form (joined by '\\').
std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> values(1);
    for (const char c : text) {
        if (c == '\\')
            values.emplace_back();
        else
            values.back().push_back(c);
    }
    return values;
}

// Those values as the writer takes them: one "%s" each.
std::vector<DCM_WRITE_VALUE> WriteValues(const std::string& text, std::string& format) {
    std::vector<DCM_WRITE_VALUE> values;
    format.clear();
    for (const std::string& v : SplitValues(text)) values.push_back(DCM_WRITE_VALUE::From(v)), format += "%s";
    return values;
}

const char* const kSecondaryCaptureClass = "1.2.840.10008.5.1.4.1.1.7";
const char* const kCtClass = "1.2.840.10008.5.1.4.1.1.2";
const char* const kMrClass = "1.2.840.10008.5.1.4.1.1.4";
const char* const kPetClass = "1.2.840.10008.5.1.4.1.1.128";
const char* const kCrClass = "1.2.840.10008.5.1.4.1.1.1";

// The secondary capture classes: the single-frame one and the multi-frame ones below it (a class
// such as VL Photographic, 1.2.840.10008.5.1.4.1.1.77.1.4, only begins with the same digits).
bool SecondaryCapture(const std::string& sopClass) {
    const std::string root = kSecondaryCaptureClass;
    return sopClass == root || sopClass.rfind(root + ".", 0) == 0;
}

bool Filled(const char* field, size_t capacity) {
    const std::string text(field, strnlen(field, capacity));
    return text.find_first_not_of(' ') != std::string::npos;
}

// The storage class of an image that has none of its file's (KeepsFileClass): its modality's own
// when the file can meet that IOD
// with what the header holds (the values the IOD requires, a pixel layout it allows), else a
// secondary capture that keeps the modality. NM images (whose IOD needs frame vectors and sequences
// the header has no room for) and XA images (radiation setting, pixel intensity relationship) are
// always secondary captures, and no retired class is written (validators no longer know them).
std::string StorageClassFor(const DCM_HEADER& h, bool colour) {
    const std::string modality = (h.bitField & 0x4) ? Text(h.modality) : std::string();
    if (modality == "CT") return colour ? kSecondaryCaptureClass : kCtClass;
    if (modality == "MR") {
        const uint32_t M = h.mr.bitField;
        const bool sequence = (M & 0x2) && Filled(h.mr.scanningSequence, sizeof h.mr.scanningSequence) &&
                              (M & 0x4) && Filled(h.mr.sequenceVariant, sizeof h.mr.sequenceVariant);
        return colour || !sequence ? kSecondaryCaptureClass : kMrClass;
    }
    if (modality == "PT") {
        const uint32_t M = h.pt.bitField;
        const bool series = (M & 0x800) && Filled(h.pt.seriesType, sizeof h.pt.seriesType) && (M & 0x1000) &&
                            Filled(h.pt.units, sizeof h.pt.units) && (M & 0x2000) &&
                            Filled(h.pt.countsSource, sizeof h.pt.countsSource);
        return colour || !series ? kSecondaryCaptureClass : kPetClass;
    }
    if (modality == "CR") return colour ? kSecondaryCaptureClass : kCrClass;
    // Grey ultrasound images are 8-bit.
    if (modality == "US" && !colour && !((h.bitFieldImageRepresentation & 0x10) && h.bitsAllocated == 8))
        return kSecondaryCaptureClass;
    static const std::map<std::string, std::string> classes = {
        {"US", "1.2.840.10008.5.1.4.1.1.6.1"},    {"RTD", "1.2.840.10008.5.1.4.1.1.481.2"},
        {"RTI", "1.2.840.10008.5.1.4.1.1.481.1"}, {"RTP", "1.2.840.10008.5.1.4.1.1.481.5"},
        {"RTS", "1.2.840.10008.5.1.4.1.1.481.3"}, {"RTR", "1.2.840.10008.5.1.4.1.1.481.7"},
        {"MS", "1.2.840.10008.5.1.4.1.1.4.2"},    {"ECG", "1.2.840.10008.5.1.4.1.1.9.1.2"},
        {"HD", "1.2.840.10008.5.1.4.1.1.9.2.1"},  {"EPS", "1.2.840.10008.5.1.4.1.1.9.3.1"},
        {"AU", "1.2.840.10008.5.1.4.1.1.9.4.1"},
    };
    const auto it = classes.find(modality);
    return it != classes.end() ? it->second : kSecondaryCaptureClass;
}

// Colour pixels: a packed RGB matrix, or a header that says RGB.
bool Colour(const DCM_HEADER& h, const DCM_DATA* data = nullptr) {
    return (data != nullptr && data->GetRGB()) ||
           ((h.bitFieldImageRepresentation & 0x200) && h.photometricInterpretation == 3);
}

// The elements of one file, by tag: a later value of a tag replaces an earlier one only when the
// earlier one is empty (or, for UIDs, not a valid UID).
class ElementSet {
  public:
    explicit ElementSet(const DCM_WRITE_FILE& file) : table(file.GetSharedTable()) {}

    template <typename... Args>
    void Put(uint16_t group, uint16_t element, const char* format, const Args&... args) {
        DCM_WRITE_FILE one;
        one.ExplicitVR = true;
        one.SetTable(table);
        if (!Dcm_WriteElement(one, group, element, format, args...)) return;
        Keep(group, element, one.GetBytes());
    }
    template <typename... Args>
    void PutAs(uint16_t group, uint16_t element, short vr, const char* format, const Args&... args) {
        DCM_WRITE_FILE one;
        one.ExplicitVR = true;
        const DCM_WRITE_VALUE values[] = {DCM_WRITE_VALUE::From(args)...};
        if (!one.WriteElementAs(group, element, vr, format, values, sizeof...(Args))) return;
        Keep(group, element, one.GetBytes());
    }
    void Empty(uint16_t group, uint16_t element) { Put(group, element, "%s", ""); }
    // A text of the reader's form (values joined by '\\') as that many values of the VR given.
    void PutText(uint16_t group, uint16_t element, short vr, const std::string& text) {
        std::string format;
        const std::vector<DCM_WRITE_VALUE> values = WriteValues(text, format);
        DCM_WRITE_FILE one;
        one.ExplicitVR = true;
        if (!one.WriteElementAs(group, element, vr, format.c_str(), values.data(), values.size())) return;
        Keep(group, element, one.GetBytes());
    }
    // A sequence without items (a Type 2 sequence of which nothing is known).
    void EmptySequence(uint16_t group, uint16_t element) {
        std::string b;
        for (const uint16_t v : {group, element})
            b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8);
        b += std::string("SQ\0\0\0\0\0\0", 8);
        Keep(group, element, b);
    }
    // An element whose value bytes are given as they are (short explicit form, even length).
    void Raw(uint16_t group, uint16_t element, const char* vr, const std::string& value) {
        std::string b;
        for (const uint16_t v : {group, element})
            b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8);
        b.append(vr, 2);
        const size_t n = value.size();
        b += static_cast<char>(n & 0xFF), b += static_cast<char>((n >> 8) & 0xFF);
        Keep(group, element, b + value);
    }
    // The element with this text, in place of whatever the set holds; false when it cannot be
    // encoded.
    bool Replace(uint16_t group, uint16_t element, short vr, const std::string& value) {
        DCM_WRITE_FILE one;
        one.ExplicitVR = true;
        const DCM_WRITE_VALUE values[] = {DCM_WRITE_VALUE::From(value)};
        if (!one.WriteElementAs(group, element, vr, "%s", values, 1)) return false;
        elements[static_cast<uint32_t>(group) << 16 | element] = one.GetBytes();
        return true;
    }
    void Uid(uint16_t group, uint16_t element, const std::string& uid) {
        if (Dcm_IsValidUid(uid)) Put(group, element, "%s", uid);
    }
    bool Has(uint16_t group, uint16_t element) const {
        return elements.count(static_cast<uint32_t>(group) << 16 | element) != 0;
    }
    // The value text of a short-form element held, or "" when there is none.
    std::string Value(uint16_t group, uint16_t element) const {
        const auto it = elements.find(static_cast<uint32_t>(group) << 16 | element);
        return it == elements.end() ? std::string() : ValueText(it->second);
    }
    // The elements of the source file the image was read from, where the set holds none, an empty
    // one, or one that only says the same in the header record's words; those the save sets on
    // purpose (setHere) stay the writer's.
    template <typename SetHere>
    void Carry(const std::vector<quordcmtk::EncodedElement>& source, SetHere setHere) {
        for (const quordcmtk::EncodedElement& e : source) {
            const uint32_t tag = static_cast<uint32_t>(e.group) << 16 | e.element;
            if (setHere(e.group, e.element)) continue;
            const auto it = elements.find(tag);
            if (it == elements.end()) {
                elements.emplace(tag, e.bytes);
            } else if ((!Usable(it->second) && Usable(e.bytes)) || SameAsSource(it->second, e.bytes)) {
                it->second = e.bytes;
            }
        }
    }
    // Only the elements the source holds, with its values, but for those the save sets on purpose
    // (setHere), which stay the writer's.
    template <typename SetHere>
    void Restrict(const std::vector<quordcmtk::EncodedElement>& source, SetHere setHere) {
        std::map<uint32_t, const std::string*> held;
        for (const quordcmtk::EncodedElement& e : source)
            held.emplace(static_cast<uint32_t>(e.group) << 16 | e.element, &e.bytes);
        for (auto it = elements.begin(); it != elements.end();) {
            if (setHere(static_cast<uint16_t>(it->first >> 16), static_cast<uint16_t>(it->first & 0xFFFF))) {
                ++it;
                continue;
            }
            const auto found = held.find(it->first);
            if (found == held.end()) {
                it = elements.erase(it);
            } else {
                it->second = *found->second;
                ++it;
            }
        }
    }
    void WriteTo(std::string& bytes) const {
        for (const auto& [tag, encoded] : elements) bytes += encoded;
    }
    // Every element held, in tag order, and the set replaced by such a list (a de-identified one).
    std::vector<quordcmtk::EncodedElement> Elements() const {
        std::vector<quordcmtk::EncodedElement> list;
        list.reserve(elements.size());
        for (const auto& [tag, encoded] : elements)
            list.push_back({static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFF), encoded});
        return list;
    }
    void SetElements(const std::vector<quordcmtk::EncodedElement>& list) {
        elements.clear();
        for (const quordcmtk::EncodedElement& e : list)
            elements[static_cast<uint32_t>(e.group) << 16 | e.element] = e.bytes;
    }
    // The Specific Character Set of the texts held: UTF-8 (as the model keeps texts) when one goes
    // beyond ASCII, none otherwise.
    std::string CharacterSet() const {
        for (const auto& [tag, encoded] : elements)
            if (TextBeyondAscii(encoded)) return "ISO_IR 192";
        return std::string();
    }

  private:
    // A text element (explicit VR) whose value holds a byte beyond ASCII; a sequence counts when any
    // byte of it does (its items' texts are UTF-8 too).
    static bool TextBeyondAscii(const std::string& encoded) {
        if (encoded.size() < 8) return false;
        const std::string vr = encoded.substr(4, 2);
        if (vr != "SH" && vr != "LO" && vr != "ST" && vr != "LT" && vr != "PN" && vr != "UT" && vr != "UC" &&
            vr != "SQ")
            return false;
        for (size_t i = HeaderSize(encoded); i < encoded.size(); ++i)
            if (static_cast<unsigned char>(encoded[i]) >= 0x80) return true;
        return false;
    }
    // Bytes before the value: the long explicit form for the VRs that take it.
    static size_t HeaderSize(const std::string& encoded) {
        if (encoded.size() < 8) return encoded.size();
        static const std::set<std::string> longForm = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                       "SV", "UC", "UN", "UR", "UT", "UV"};
        return longForm.count(encoded.substr(4, 2)) != 0 ? 12 : 8;
    }
    static bool Usable(const std::string& encoded) { return encoded.size() > HeaderSize(encoded); }
    // The values of a binary whole-number element (US, SS, UL, SL); none for any other VR.
    static std::vector<double> BinaryNumbers(const std::string& encoded) {
        std::vector<double> values;
        if (encoded.size() < 8) return values;
        const std::string vr = encoded.substr(4, 2);
        const size_t width = vr == "US" || vr == "SS" ? 2 : vr == "UL" || vr == "SL" ? 4 : 0;
        if (width == 0) return values;
        for (size_t at = 8; at + width <= encoded.size(); at += width) {
            uint32_t v = 0;
            for (size_t k = 0; k < width; ++k)
                v |= static_cast<uint32_t>(static_cast<uint8_t>(encoded[at + k])) << (8 * k);
            if (vr == "SS")
                values.push_back(static_cast<int16_t>(v));
            else if (vr == "SL")
                values.push_back(static_cast<int32_t>(v));
            else
                values.push_back(v);
        }
        return values;
    }
    // The value text of a short-form text element, blanks (and a UID's zero pad) around it removed.
    static std::string ValueText(const std::string& encoded) {
        std::string text = encoded.substr(std::min(HeaderSize(encoded), encoded.size()));
        const size_t first = text.find_first_not_of(std::string(" \0", 2));
        const size_t last = text.find_last_not_of(std::string(" \0", 2));
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }
    // Whether the element written from the header record says what the source's does, in the
    // header's words: the same numbers (the header keeps some in single precision), or a text the
    // source's text begins with (a header field too short for it). The source's own bytes are then
    // kept.
    static bool SameAsSource(const std::string& written, const std::string& source) {
        if (written.size() < 8 || source.size() < 8 || written.compare(4, 2, source, 4, 2) != 0) return false;
        const std::string vr = written.substr(4, 2);
        // The header keeps its whole numbers (series, instance, acquisition numbers...) in 16 bits: a
        // larger value of the file reaches it as the nearest one it holds.
        const auto sameWhole = [](double header, double file) {
            return header == file ||
                   (std::fabs(file) > INT16_MAX && header == std::clamp<double>(file, INT16_MIN, INT16_MAX));
        };
        const std::vector<double> x = BinaryNumbers(written), y = BinaryNumbers(source);
        if (!x.empty() || !y.empty()) {
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!sameWhole(x[i], y[i])) return false;
            return true;
        }
        const std::string a = ValueText(written), b = ValueText(source);
        if (vr == "DS" || vr == "IS") {
            const std::vector<std::string> x = SplitValues(a), y = SplitValues(b);
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i) {
                double u = 0.0, v = 0.0;
                if (!Dcm_TextToReal(x[i], u) || !Dcm_TextToReal(y[i], v)) return x[i] == y[i];
                if (vr == "IS" && sameWhole(u, v)) continue;
                if (std::fabs(u - v) > 1e-6 * std::max(1.0, std::fabs(v))) return false;
            }
            return true;
        }
        // Only texts a header field may have cut (dates, times and UIDs are whole, or deliberate).
        static const std::set<std::string> texts = {"AE", "CS", "LO", "LT", "PN", "SH", "ST"};
        return texts.count(vr) != 0 && !a.empty() && b.compare(0, a.size(), a) == 0;
    }
    void Keep(uint16_t group, uint16_t element, const std::string& encoded) {
        const uint32_t tag = static_cast<uint32_t>(group) << 16 | element;
        const auto it = elements.find(tag);
        if (it == elements.end()) {
            elements.emplace(tag, encoded);
        } else if (!Usable(it->second) && Usable(encoded)) {
            it->second = encoded;
        }
    }

    std::shared_ptr<const DCM_ELEMENT_TABLE> table;
    std::map<uint32_t, std::string> elements;
};

// What the pixel data of Save become: the bytes (or the caller's 16-bit samples, written as they
// are) and the description that tells their truth.
struct PixelPlan {
    std::string bytes;
    const int16_t* source16 = nullptr;
    size_t sourceCount = 0;
    int bitsAllocated = 16;
    int bitsStored = 16;
    int samples = 1;
    bool rgb = false;
    bool monochrome1 = false;
    int pixelRepresentation = 0;
    int64_t smallest = 0;
    int64_t largest = 0;
    unsigned int rows = 0;
    unsigned int columns = 0;
    int frames = 1;
    double intercept = 0.0;
    double slope = 1.0;
};

int BitsFor(int64_t lo, int64_t hi) {
    for (int n = 1; n < 32; ++n) {
        if (lo < 0) {
            if (lo >= -(int64_t{1} << (n - 1)) && hi < (int64_t{1} << (n - 1))) return n;
        } else if (hi < (int64_t{1} << n)) {
            return n;
        }
    }
    return 32;
}

bool Section(const DCM_HEADER& h, const char* modality) {
    return (h.bitField & 0x4) != 0 && Text(h.modality) == modality;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The class-wide element table

void DCM_STRUCT::InitDataPath() {
    if (DataPath.empty()) DataPath = Std_GetProgramFolder() + "dicom.dat";
}

bool DCM_STRUCT::ChargeGroupes(const std::string& path) {
    auto table = std::make_shared<DCM_ELEMENT_TABLE>();
    // A readable file without any entry leaves the table as it was and counts as loaded.
    if (!table->Load(path)) return Std_IsRegularFile(path) && std::ifstream(path, std::ios::binary).good();
    Dcm_SetLoadedElementTable(std::move(table));
    return true;
}

void DCM_STRUCT::LibereGroupes() {
    Dcm_SetLoadedElementTable(nullptr);
}

int DCM_STRUCT::NbDicomGroupes() {
    const auto table = Dcm_GetLoadedElementTable();
    return table ? static_cast<int>(table->size()) : 0;
}

int DCM_STRUCT::RechercheIndex(unsigned short group, unsigned short element) {
    const auto table = Dcm_GetLoadedElementTable();
    return table ? table->Find(group, element) : -1;
}

short DCM_STRUCT::GetVRCode(int index) {
    const auto table = Dcm_GetLoadedElementTable();
    if (!table || index < 0 || static_cast<size_t>(index) >= table->size()) return -1;
    return (*table)[static_cast<size_t>(index)].vr;
}

std::unique_ptr<DCM_WRITE_FILE> DCM_STRUCT::OpenWriteFile(const std::string& path) {
    if (path.empty()) return nullptr;
    auto file = std::make_unique<DCM_WRITE_FILE>(path);
    file->SetTable(Dcm_GetLoadedElementTable());
    return file;
}

bool DCM_STRUCT::CloseWriteFile(std::unique_ptr<DCM_WRITE_FILE> file) {
    if (!file) return false;
    std::string error;
    if (!Std_SaveFileSafely(file->GetPath(), file->GetBytes(), error, false)) {
        Std_MessageDialog(error, mtError, "Error");
        return false;
    }
    return true;
}

int DCM_STRUCT::WritePreambule(DCM_WRITE_FILE& file) {
    return file.WritePreambule();
}

// ---------------------------------------------------------------------------------------------------
// File meta information

bool DCM_STRUCT::WriteUIDs(DCM_WRITE_FILE& file) {
    // The header's texts are UTF-8: declared as such when one goes beyond ASCII.
    bool ascii = true;
    if (header)
        for (const char* t : {header->patientName, header->patientId, header->institution,
                              header->manufacturer, header->manufacturerModelName, header->seriesDescription,
                              header->studyDescription, header->protocolName})
            for (const char* p = t; *p != '\0'; ++p)
                if (static_cast<unsigned char>(*p) >= 0x80) ascii = false;
    return WriteUIDs(file, ascii ? std::string() : std::string("ISO_IR 192"), "ORIGINAL\\PRIMARY\\AXIAL");
}

bool DCM_STRUCT::WriteUIDs(DCM_WRITE_FILE& file, const std::string& characterSet,
                           const std::string& imageType, const std::string& storageClass,
                           const std::string& instanceUid) {
    // A caller that names the class may write an image without modality (Save writes it as OT).
    if (!header || (storageClass.empty() && !IsBitFieldExists(0x4))) return false;
    if (!file.GetTable()) file.SetTable(Dcm_GetLoadedElementTable());
    file.ExplicitVR = true;
    const std::string sopClass = !storageClass.empty() ? storageClass
                                 : storageClassUid.empty()
                                     ? StorageClassFor(*header, Colour(*header, Data.get()))
                                     : storageClassUid;
    const std::string instance = instanceUid.empty() ? Dcm_NewUid() : instanceUid;

    DCM_WRITE_FILE meta;
    meta.ExplicitVR = true;
    meta.SetTable(file.GetSharedTable());
    meta.AppendU16(0x0002);
    meta.AppendU16(0x0001);
    meta.Append("OB", 2);
    meta.AppendU16(0);
    meta.AppendU32(2);
    const char version[2] = {0, 1};
    meta.Append(version, 2);
    bool ok = Dcm_WriteElement(meta, 0x0002, 0x0002, "%s", sopClass);
    ok = Dcm_WriteElement(meta, 0x0002, 0x0003, "%s", instance) && ok;
    ok = Dcm_WriteElement(meta, 0x0002, 0x0010, "%s", "1.2.840.10008.1.2.1") && ok;
    ok = Dcm_WriteElement(meta, 0x0002, 0x0012, "%s", DCM_IMPLEMENTATION_CLASS_UID) && ok;
    ok = Dcm_WriteElement(meta, 0x0002, 0x0013, "%s", DCM_IMPLEMENTATION_VERSION_NAME) && ok;
    // A file whose meta information is incomplete is not a DICOM file: stop here.
    ok = ok && Dcm_WriteElement(file, 0x0002, 0x0000, "%ld", static_cast<long>(meta.GetBytes().size()));
    if (!ok) return false;
    file.Bytes() += meta.GetBytes();
    // Texts in the default repertoire need no Specific Character Set.
    if (!characterSet.empty()) ok = Dcm_WriteElement(file, 0x0008, 0x0005, "%s", characterSet);
    // Every value, each its own (the whole text would be cut at the 16 characters of one CS value).
    if (!imageType.empty()) {
        std::string format;
        const std::vector<DCM_WRITE_VALUE> values = WriteValues(imageType, format);
        ok = ok && file.WriteElement(0x0008, 0x0008, format.c_str(), values.data(), values.size());
    }
    // A file without its SOP class or instance is no DICOM object: the save must fail, not succeed.
    ok = ok && Dcm_WriteElement(file, 0x0008, 0x0016, "%s", sopClass);
    return ok && Dcm_WriteElement(file, 0x0008, 0x0018, "%s", instance);
}

bool DCM_STRUCT::GetDateAndTime(std::string& date, std::string& time) const {
    if (!header) return false;
    const std::string d = Text(header->acquisitionDate);
    const std::string t = Text(header->acquisitionTime);
    std::string da, tm;
    if (!d.empty() && !Dcm_DateToDA(d, da)) return false;
    if (!t.empty() && !Dcm_TimeToTM(t, tm)) return false;
    date += da;
    time += tm;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Reading back from the image's own file

std::unique_ptr<char[]> DCM_STRUCT::ReadFieldinFile(short group, short element, unsigned long* length) {
    if (!Std_IsFileExist(name)) return nullptr;
    std::string value;
    if (!quordcmtk::ReadValue(name, static_cast<uint16_t>(group), static_cast<uint16_t>(element), value) ||
        value.empty())
        return nullptr;
    auto copy = std::make_unique<char[]>(value.size() + 1);
    std::memcpy(copy.get(), value.c_str(), value.size() + 1);
    if (length != nullptr) *length = value.size();
    return copy;
}

bool DCM_STRUCT::CopyElementToFile(short group, short element, DCM_WRITE_FILE& file) {
    unsigned long length = 0;
    const std::unique_ptr<char[]> value = ReadFieldinFile(group, element, &length);
    if (!value) return false;
    if (!file.GetTable()) file.SetTable(Dcm_GetLoadedElementTable());
    const DCM_ELEMENT_TABLE* table = file.GetTable();
    const int index = table ? table->Find(static_cast<uint16_t>(group), static_cast<uint16_t>(element)) : -1;
    if (index < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "Error: The attribute (Group 0x%x, Element 0x%x) is not listed",
                      static_cast<unsigned>(static_cast<uint16_t>(group)),
                      static_cast<unsigned>(static_cast<uint16_t>(element)));
        Inform(text);
        Inform("This attribute is not saved; check Dicom.Dat for details.");
        return false;
    }
    const short vr = (*table)[static_cast<size_t>(index)].vr;
    file.WriteDebut(static_cast<uint16_t>(group), static_cast<uint16_t>(element), vr);
    DCM_WRITE_VALUE text;
    text.text.assign(value.get(), length);
    file.Write(vr, 4, text, 0);
    file.WriteFin(static_cast<uint16_t>(group), static_cast<uint16_t>(element), vr);
    return true;
}

void DCM_STRUCT::GetPathAndName(std::string& path, std::string& nameOut) const {
    const std::string full(name);
    const size_t cut = full.find_last_of("/\\");
    path = cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
    nameOut = cut == std::string::npos ? full : full.substr(cut + 1);
}

// ---------------------------------------------------------------------------------------------------
// The element list

namespace {

// What the file behind an image holds beyond its header record (empty texts when there is no file
// or the file lacks the element), and whether the image is derived (made in memory, or a copy of a
// loaded image) rather than the loaded image itself.
struct SourceValues {
    bool fromFile = false;
    bool derived = true;
    std::string path;
    std::string frameOfReference, positionReference, windowCenter, windowWidth, patientPosition, imageType;
    std::string inversionTime, triggerTime, fieldStrength, laterality, conversionType, patientOrientation;
    std::string bodyPart, viewPosition, rescaleType, seriesUid;
    // The study the file's image belongs to, and the dates and times it records.
    std::string studyId, accession, referringPhysician;
    std::string studyDate, seriesDate, acquisitionDate, contentDate;
    std::string studyTime, seriesTime, acquisitionTime, contentTime;
    // The equipment beyond what the header keeps.
    std::string institutionAddress, stationName, department, deviceSerial, softwareVersions;
    // What a PET file holds beyond the header.
    std::string numberOfSlices, decayCorrection, frameReferenceTime, imageIndex, correctedImage, decayFactor;
    std::string frameDuration, rescaleIntercept, rescaleSlope;
    // The file's storage class and frame layout.
    std::string sopClass, frames, rows, columns, bitsAllocated, photometric;
};

SourceValues ReadSourceValues(const std::string& path, bool dicom, bool derived) {
    SourceValues s;
    std::error_code ec;
    if (dicom && std::filesystem::is_regular_file(path, ec)) {
        const std::vector<quordcmtk::Tag> tags = {
            {0x0020, 0x0052}, {0x0020, 0x1040}, {0x0028, 0x1050}, {0x0028, 0x1051}, {0x0018, 0x5100},
            {0x0008, 0x0008}, {0x0018, 0x0082}, {0x0018, 0x1060}, {0x0018, 0x0087}, {0x0020, 0x0060},
            {0x0008, 0x0064}, {0x0020, 0x0020}, {0x0018, 0x0015}, {0x0018, 0x5101}, {0x0028, 0x1054},
            {0x0020, 0x000E}, {0x0020, 0x0010}, {0x0008, 0x0050}, {0x0008, 0x0090}, {0x0008, 0x0020},
            {0x0008, 0x0021}, {0x0008, 0x0022}, {0x0008, 0x0023}, {0x0008, 0x0030}, {0x0008, 0x0031},
            {0x0008, 0x0032}, {0x0008, 0x0033}, {0x0008, 0x0081}, {0x0008, 0x1010}, {0x0008, 0x1040},
            {0x0018, 0x1000}, {0x0018, 0x1020}, {0x0054, 0x0081}, {0x0054, 0x1102}, {0x0054, 0x1300},
            {0x0054, 0x1330}, {0x0028, 0x0051}, {0x0054, 0x1321}, {0x0018, 0x1242}, {0x0028, 0x1052},
            {0x0028, 0x1053}, {0x0008, 0x0016}, {0x0028, 0x0008}, {0x0028, 0x0010}, {0x0028, 0x0011},
            {0x0028, 0x0100}, {0x0028, 0x0004}};
        std::vector<std::string> v;
        if (quordcmtk::ReadValues(path, tags, v) && v.size() == tags.size()) {
            s.fromFile = true;
            s.path = path;
            s.frameOfReference = v[0], s.positionReference = v[1], s.windowCenter = v[2],
            s.windowWidth = v[3];
            s.patientPosition = v[4], s.imageType = v[5];
            s.inversionTime = v[6], s.triggerTime = v[7], s.fieldStrength = v[8];
            s.laterality = v[9], s.conversionType = v[10], s.patientOrientation = v[11];
            s.bodyPart = v[12], s.viewPosition = v[13], s.rescaleType = v[14], s.seriesUid = v[15];
            s.studyId = v[16], s.accession = v[17], s.referringPhysician = v[18];
            s.studyDate = v[19], s.seriesDate = v[20], s.acquisitionDate = v[21], s.contentDate = v[22];
            s.studyTime = v[23], s.seriesTime = v[24], s.acquisitionTime = v[25], s.contentTime = v[26];
            s.institutionAddress = v[27], s.stationName = v[28], s.department = v[29], s.deviceSerial = v[30];
            s.softwareVersions = v[31];
            s.numberOfSlices = v[32], s.decayCorrection = v[33], s.frameReferenceTime = v[34],
            s.imageIndex = v[35];
            s.correctedImage = v[36], s.decayFactor = v[37], s.frameDuration = v[38];
            s.rescaleIntercept = v[39], s.rescaleSlope = v[40];
            s.sopClass = v[41], s.frames = v[42], s.rows = v[43], s.columns = v[44];
            s.bitsAllocated = v[45], s.photometric = v[46];
        }
    }
    s.derived = !s.fromFile || derived;
    return s;
}

// Body Part Examined terms of structures that are not paired: Laterality, required for the others,
// must then be left out when it has no value.
bool UnpairedBodyPart(const std::string& part) {
    static const std::set<std::string> unpaired = {"ABDOMEN",      "ABDOMENPELVIS",  "AORTA",
                                                   "BACK",         "BLADDER",        "BRAIN",
                                                   "CEREBELLUM",   "CERVIX",         "CHEST",
                                                   "CHESTABDOMEN", "CHESTABDPELVIS", "CIRCLEOFWILLIS",
                                                   "COCCYX",       "COLON",          "CORONARYARTERY",
                                                   "CSPINE",       "CTSPINE",        "DUODENUM",
                                                   "ESOPHAGUS",    "FACE",           "GALLBLADDER",
                                                   "HEAD",         "HEADNECK",       "HEART",
                                                   "ILEUM",        "ILIUM",          "JAW",
                                                   "JEJUNUM",      "LARYNX",         "LIVER",
                                                   "LSPINE",       "LSSPINE",        "MAXILLA",
                                                   "MEDIASTINUM",  "MOUTH",          "NECK",
                                                   "NECKCHEST",    "NOSE",           "PANCREAS",
                                                   "PELVIS",       "PENIS",          "PHARYNX",
                                                   "PROSTATE",     "RECTUM",         "SCALP",
                                                   "SKULL",        "SPINE",          "SPLEEN",
                                                   "SSPINE",       "STERNUM",        "STOMACH",
                                                   "THYROID",      "TLSPINE",        "TONGUE",
                                                   "TRACHEA",      "TSPINE",         "URETER",
                                                   "URETHRA",      "UTERUS",         "VAGINA",
                                                   "VULVA",        "WHOLEBODY"};
    return unpaired.count(part) != 0;
}

// Laterality, Type 2C, required unless the body part examined is a single one (one the set does not
// name may be paired): empty where the set holds none.
void LateralityWhereRequired(ElementSet& e) {
    if (!e.Has(0x0020, 0x0060) && !UnpairedBodyPart(e.Value(0x0018, 0x0015)))
        e.PutAs(0x0020, 0x0060, DCM_VR_CS, "%s", std::string());
}

// A PET value held in 16 bits (Number of Slices, Image Index).
bool Whole16(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    while (end != nullptr && *end == ' ') ++end;
    return !text.empty() && end != text.c_str() && *end == '\0' && value >= 0 && value <= 65535;
}

// Whether a PT image of no file's PET class (KeepsFileClass) can be written under the PET class:
// the header holds its place (position,
// directions, pixel spacing, series date and time), the file it was read from the Type 1 values
// the header does not (none is made up), and its pixels are what the class allows (16-bit grey,
// no intercept), as read (a derived image's Image Type is not the PET image's). Otherwise it is
// written as a secondary capture that keeps Modality PT.
bool PetComplete(const DCM_HEADER& h, const SourceValues& s, const PixelPlan& p) {
    const uint32_t M = h.pt.bitField;
    const bool decayCorrected =
        ("\\" + s.correctedImage + "\\").find("\\DECY\\") != std::string::npos && s.decayCorrection != "NONE";
    return !s.derived && !p.rgb && p.bitsAllocated == 16 && p.intercept == 0.0 && (h.bitField & 0x1) &&
           (h.bitField & 0x2) && (M & 0x2) && (M & 0x4) && (M & 0x8) && (h.bitField & 0x4000) &&
           (h.bitField & 0x8000) && Whole16(s.numberOfSlices) && Whole16(s.imageIndex) &&
           !s.decayCorrection.empty() && !s.frameReferenceTime.empty() &&
           (!decayCorrected || !s.decayFactor.empty());
}

const char* const kNmClass = "1.2.840.10008.5.1.4.1.1.20";
const char* const kOphthalmic8Class = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
const char* const kOphthalmic16Class = "1.2.840.10008.5.1.4.1.1.77.1.5.2";
const char* const kUsMultiFrameClass = "1.2.840.10008.5.1.4.1.1.3.1";
const char* const kMultiFrameByteCapture = "1.2.840.10008.5.1.4.1.1.7.2";
const char* const kMultiFrameWordCapture = "1.2.840.10008.5.1.4.1.1.7.3";
const char* const kMultiFrameColourCapture = "1.2.840.10008.5.1.4.1.1.7.4";

// Whether the frames written are the file's own: as many, of its size, with its depth and colour.
bool TheirFrames(const PixelPlan& p, const SourceValues& s) {
    const auto number = [](const std::string& text) {
        double v = 0.0;
        return Dcm_TextToReal(text, v) ? v : -1.0;
    };
    return s.fromFile && number(s.frames) == p.frames && number(s.rows) == p.rows &&
           number(s.columns) == p.columns && number(s.bitsAllocated) == p.bitsAllocated &&
           p.rgb == (s.photometric.rfind("MONOCHROME", 0) != 0);
}

// The storage class of an image of several frames, which no single-frame class holds: its file's
// own when that class holds frames and the frames written are the file's (as many, of its size)
// in a layout the class allows, so that the frame attributes the file holds go with them; else
// the multi-frame secondary capture of the pixels' depth.
std::string MultiFrameClass(const PixelPlan& p, const SourceValues& s) {
    const bool grey8 = !p.rgb && p.bitsAllocated == 8;
    const bool grey16 = !p.rgb && p.bitsAllocated == 16;
    const auto number = [](const std::string& text) {
        double v = 0.0;
        return Dcm_TextToReal(text, v) ? v : -1.0;
    };
    const bool theirFrames = s.fromFile && number(s.frames) == p.frames && number(s.rows) == p.rows &&
                             number(s.columns) == p.columns;
    if (theirFrames) {
        const bool fits = s.sopClass == kNmClass             ? (grey8 || grey16) && p.pixelRepresentation == 0
                          : s.sopClass == kUsMultiFrameClass ? grey8 || p.rgb
                          : s.sopClass == kMultiFrameByteCapture ? grey8
                          : s.sopClass == kMultiFrameWordCapture
                              ? grey16
                              : s.sopClass == kMultiFrameColourCapture && p.rgb;
        if (fits) return s.sopClass;
    }
    return p.rgb ? kMultiFrameColourCapture : grey8 ? kMultiFrameByteCapture : kMultiFrameWordCapture;
}

// The classes whose pixel data must hold frames (their multi-frame module is mandatory): a copy of
// one frame of several cannot keep them (what describes the file's frames would not describe it).
bool FramesRequired(const std::string& sopClass) {
    return sopClass == kNmClass || sopClass == kUsMultiFrameClass ||
           (SecondaryCapture(sopClass) && sopClass != kSecondaryCaptureClass);
}

// Whether the copy keeps its file's own class: the written pixels have the file's form (its depth,
// grey or colour, and its frames, or one frame of a class that may hold one), so they fit the class
// as well as the file's did. A single-frame secondary capture holding several frames does not fit:
// it becomes the multi-frame one of its depth. Every class is judged so, known to the writer or not.
bool KeepsFileClass(const PixelPlan& p, const SourceValues& s) {
    if (!s.fromFile || !Dcm_IsValidUid(s.sopClass)) return false;
    const auto number = [](const std::string& text, double none) {
        double v = 0.0;
        return text.empty() ? none : Dcm_TextToReal(text, v) ? v : -1.0;
    };
    const bool rgb = !s.photometric.empty() && s.photometric.rfind("MONOCHROME", 0) != 0;
    if (number(s.bitsAllocated, -1.0) != p.bitsAllocated || rgb != p.rgb) return false;
    if (p.frames >= 2)
        return s.sopClass != kSecondaryCaptureClass && number(s.frames, 1.0) == p.frames &&
               number(s.rows, -1.0) == p.rows && number(s.columns, -1.0) == p.columns;
    // A file of a class that holds frames, holding one itself: the copy's frame is that one.
    return !FramesRequired(s.sopClass) || number(s.frames, 1.0) == 1.0;
}

// The Image Type an image without one gets where its class requires one (empty where it does
// not): original or derived, primary or secondary, and a third value only where the class requires
// one that says nothing the file does not: a CT slice is AXIAL, an MR image's data OTHER. An NM
// image's kind of acquisition (its third value) is not made up: each kind requires modules of its
// own.
std::string RequiredImageType(const std::string& sopClass, bool derived) {
    static const std::set<std::string> twoValues = {
        kPetClass,
        kNmClass,
        "1.2.840.10008.5.1.4.1.1.6.1",  // US
        kUsMultiFrameClass,
        "1.2.840.10008.5.1.4.1.1.1.1",  // DX, for presentation and for processing
        "1.2.840.10008.5.1.4.1.1.1.1.1",
        "1.2.840.10008.5.1.4.1.1.1.2",  // MG
        "1.2.840.10008.5.1.4.1.1.1.2.1",
        "1.2.840.10008.5.1.4.1.1.1.3",  // IO
        "1.2.840.10008.5.1.4.1.1.1.3.1",
        "1.2.840.10008.5.1.4.1.1.12.1",  // XA, XRF
        "1.2.840.10008.5.1.4.1.1.12.2",
        "1.2.840.10008.5.1.4.1.1.481.1",   // RT Image
        "1.2.840.10008.5.1.4.1.1.77.1.1",  // VL endoscopic, microscopic, slide-coordinates, photographic
        "1.2.840.10008.5.1.4.1.1.77.1.2",
        "1.2.840.10008.5.1.4.1.1.77.1.3",
        "1.2.840.10008.5.1.4.1.1.77.1.4",
        "1.2.840.10008.5.1.4.1.1.77.1.5.1",  // ophthalmic photography, 8 and 16 bits
        "1.2.840.10008.5.1.4.1.1.77.1.5.2",
    };
    std::string third;
    if (sopClass == kCtClass) {
        third = "AXIAL";
    } else if (sopClass == kMrClass) {
        third = "OTHER";
    } else if (twoValues.count(sopClass) == 0) {
        return std::string();
    }
    const std::string first = derived ? "DERIVED\\SECONDARY" : "ORIGINAL\\PRIMARY";
    return third.empty() ? first : first + "\\" + third;
}

// The classes whose modules require a Rescale Type beside a rescale pair: those of the Modality
// LUT (CR, RT Image, the secondary capture), the digital X-ray ones and the grey multi-frame
// secondary captures.
bool RescaleTypeRequired(const std::string& sopClass) {
    static const std::set<std::string> classes = {
        kCrClass,
        kSecondaryCaptureClass,
        "1.2.840.10008.5.1.4.1.1.7.2",
        "1.2.840.10008.5.1.4.1.1.7.3",
        "1.2.840.10008.5.1.4.1.1.481.1",
        "1.2.840.10008.5.1.4.1.1.1.1",
        "1.2.840.10008.5.1.4.1.1.1.1.1",
        "1.2.840.10008.5.1.4.1.1.1.2",
        "1.2.840.10008.5.1.4.1.1.1.2.1",
        "1.2.840.10008.5.1.4.1.1.1.3",
        "1.2.840.10008.5.1.4.1.1.1.3.1",
    };
    return classes.count(sopClass) != 0;
}

// An image without modality is handled as one of the "other" modality (OT): none of the modality
// blocks of its header holds anything. Answers whether it had none.
bool OtherModality(DCM_HEADER& h) {
    if (h.bitField & 0x4) return false;
    Dcm_CopyText(h.modality, "OT");
    h.bitField |= 0x4;
    return true;
}

// The modality a class admits alone, written for an image whose file names none: "OT" (other)
// where the class admits any, as a secondary capture does.
std::string ModalityOfClass(const std::string& sopClass) {
    static const std::map<std::string, std::string> modalities = {
        {kCrClass, "CR"},
        {kCtClass, "CT"},
        {"1.2.840.10008.5.1.4.1.1.2.1", "CT"},  // enhanced CT
        {kMrClass, "MR"},
        {"1.2.840.10008.5.1.4.1.1.4.1", "MR"},  // enhanced MR
        {"1.2.840.10008.5.1.4.1.1.6.1", "US"},
        {"1.2.840.10008.5.1.4.1.1.3.1", "US"},  // multi-frame
        {"1.2.840.10008.5.1.4.1.1.20", "NM"},
        {kPetClass, "PT"},
        {"1.2.840.10008.5.1.4.1.1.130", "PT"},  // enhanced PET
        {"1.2.840.10008.5.1.4.1.1.1.1", "DX"},  // for presentation and for processing
        {"1.2.840.10008.5.1.4.1.1.1.1.1", "DX"},
        {"1.2.840.10008.5.1.4.1.1.1.2", "MG"},
        {"1.2.840.10008.5.1.4.1.1.1.2.1", "MG"},
        {"1.2.840.10008.5.1.4.1.1.1.3", "IO"},
        {"1.2.840.10008.5.1.4.1.1.1.3.1", "IO"},
        {"1.2.840.10008.5.1.4.1.1.12.1", "XA"},
        {"1.2.840.10008.5.1.4.1.1.12.1.1", "XA"},  // enhanced
        {"1.2.840.10008.5.1.4.1.1.12.2", "RF"},
        {"1.2.840.10008.5.1.4.1.1.12.2.1", "RF"},
        {"1.2.840.10008.5.1.4.1.1.481.1", "RTIMAGE"},
        {"1.2.840.10008.5.1.4.1.1.77.1.1", "ES"},  // VL endoscopic, and its video
        {"1.2.840.10008.5.1.4.1.1.77.1.1.1", "ES"},
        {"1.2.840.10008.5.1.4.1.1.77.1.2", "GM"},  // VL microscopic, and its video
        {"1.2.840.10008.5.1.4.1.1.77.1.2.1", "GM"},
        {"1.2.840.10008.5.1.4.1.1.77.1.3", "SM"},  // slide-coordinates microscopic
        {"1.2.840.10008.5.1.4.1.1.77.1.4", "XC"},  // VL photographic, and its video
        {"1.2.840.10008.5.1.4.1.1.77.1.4.1", "XC"},
        {"1.2.840.10008.5.1.4.1.1.77.1.5.1", "OP"},  // ophthalmic photography, 8 and 16 bits
        {"1.2.840.10008.5.1.4.1.1.77.1.5.2", "OP"},
    };
    const auto found = modalities.find(sopClass);
    return found == modalities.end() ? "OT" : found->second;
}

// Differences between Save and the header-only writer.
struct ListForm {
    bool headerOnly = false;
    const PixelPlan* pixels = nullptr;  // Save: what the pixel data hold
    int columns = 0;                    // header-only: the size given
    int rows = 0;
    SourceValues source;
    std::string sopClass;  // written
    // The file describes its frames in functional groups, and the copy keeps them with its frames.
    bool keepsGroups = false;
    // The copy's pixels were resampled from the file's on a known grid: what the file measures in
    // its pixels was carried onto the copy's (ReadDataSetForCopy).
    bool regridKnown = false;
    // The frames written are the file's, and its own Frame Increment Pointer names what a
    // multi-frame secondary capture may advance by: that pointer and its vectors are carried.
    bool ownFramePointer = false;
    // The image's file names no modality: the one written is its class's.
    bool modalityMadeUp = false;
};

void Reals(ElementSet& e, uint16_t g, uint16_t el, const double* v, int n) {
    if (n == 3) e.Put(g, el, "%lf%lf%lf", v[0], v[1], v[2]);
    if (n == 2) e.Put(g, el, "%lf%lf", v[0], v[1]);
}

void Orientation(ElementSet& e, const double* row, const double* column) {
    e.Put(0x0020, 0x0037, "%lf%lf%lf%lf%lf%lf", row[0], row[1], row[2], column[0], column[1], column[2]);
}

std::string TimeText(const char* field, size_t capacity) {
    std::string tm;
    const std::string text = Text(field, capacity);
    return Dcm_TimeToTM(text, tm) ? tm : std::string();
}

// An image read from a Part 10 file keeps the corner of its first pixel: its file gets the pixel's
// centre back, so that saving and reading again leaves the image where it was.
void PositionsToFile(DCM_HEADER& h) {
    auto take = [&h](double* position, const double* row, const double* column, double thickness) {
        double shift[3];
        DCM_STRUCT::GetFileCornerShift(row, column, h.colPixelSize, h.rowPixelSize, thickness, shift);
        for (int k = 0; k < 3; ++k) position[k] -= shift[k];
    };
    // The modality blocks share their memory: only the image's own block holds its geometry.
    if (Section(h, "CT"))
        take(h.ct.imagePosition, h.ct.rowDirection, h.ct.columnDirection, h.ct.sliceThickness);
    else if (Section(h, "MR"))
        take(h.mr.imagePosition, h.mr.rowDirection, h.mr.columnDirection, h.mr.sliceThickness);
    else if (Section(h, "NM"))
        take(h.nm.imagePosition, h.nm.rowDirection, h.nm.columnDirection, h.nm.sliceThickness);
    else if (Section(h, "US"))
        take(h.us.imagePosition, h.us.rowDirection, h.us.columnDirection, h.us.sliceThickness);
    else if (Section(h, "PT"))
        take(h.pt.imagePosition, h.pt.rowDirection, h.pt.columnDirection, h.pt.sliceThickness);
}

void WriteElementList(ElementSet& e, const DCM_HEADER& h, const std::string& D, const std::string& T,
                      const ListForm& form) {
    const uint32_t A = h.bitField;
    const uint32_t C = h.bitFieldImageRepresentation;
    const bool ct = Section(h, "CT"), mr = Section(h, "MR"), pt = Section(h, "PT"), nm = Section(h, "NM"),
               us = Section(h, "US") && !form.headerOnly, cr = Section(h, "CR"), xa = Section(h, "XA");
    const std::string modality = Text(h.modality);
    const std::string sopClass = form.sopClass.empty() ? StorageClassFor(h, Colour(h)) : form.sopClass;
    const bool secondaryCapture = SecondaryCapture(sopClass);
    const bool multiFrameCapture = secondaryCapture && sopClass != kSecondaryCaptureClass;
    // The IODs with an image plane place the image by position and orientation, the others by
    // Patient Orientation.
    const bool planeClass = sopClass == kCtClass || sopClass == kMrClass || sopClass == kPetClass;

    const SourceValues& source = form.source;
    // A derived image keeps a series its maker gave it: one that is not its source's.
    const bool child = !form.headerOnly && source.derived && source.fromFile;
    const auto ownSeries = [&](const std::string& uid) { return !child || uid != source.seriesUid; };
    if (source.fromFile) {
        // An image of a file, or a copy of one, stays in the study its file records and keeps the
        // dates and times it holds: none is made up from the acquisition's.
        e.Put(0x0008, 0x0020, "%s", source.studyDate);
        e.Put(0x0008, 0x0030, "%s", source.studyTime);
        const std::pair<uint16_t, const std::string*> kept[] = {
            {0x0021, &source.seriesDate}, {0x0022, &source.acquisitionDate}, {0x0023, &source.contentDate},
            {0x0031, &source.seriesTime}, {0x0032, &source.acquisitionTime}, {0x0033, &source.contentTime}};
        // The PET image makes Acquisition Date and Time Type 2: present, empty when unknown.
        for (const auto& [el, value] : kept)
            if (!value->empty() || (sopClass == kPetClass && (el == 0x0022 || el == 0x0032)))
                e.Put(0x0008, el, "%s", *value);
    } else {
        if (A & 0x1)
            for (uint16_t el : {0x0020, 0x0021, 0x0022, 0x0023}) e.Put(0x0008, el, "%s", D);
        if (A & 0x2)
            for (uint16_t el : {0x0030, 0x0031, 0x0032, 0x0033}) e.Put(0x0008, el, "%s", T);
    }
    e.Put(0x0008, 0x0050, "%s", source.accession);
    if (A & 0x4) e.Put(0x0008, 0x0060, "%s", form.modalityMadeUp ? ModalityOfClass(sopClass) : modality);
    // Manufacturer is Type 2: empty when unknown.
    if (A & 0x8)
        e.Put(0x0008, 0x0070, "%s", Text(h.manufacturer));
    else
        e.Empty(0x0008, 0x0070);
    if (A & 0x10) e.Put(0x0008, 0x0080, "%s", Text(h.institution));
    e.Put(0x0008, 0x0090, "%s", source.referringPhysician);
    // The source's equipment, where its file names it.
    const struct {
        uint16_t group, element;
        short vr;
        const std::string& value;
    } equipment[] = {{0x0008, 0x0081, DCM_VR_ST, source.institutionAddress},
                     {0x0008, 0x1010, DCM_VR_SH, source.stationName},
                     {0x0008, 0x1040, DCM_VR_LO, source.department},
                     {0x0018, 0x1000, DCM_VR_LO, source.deviceSerial},
                     {0x0018, 0x1020, DCM_VR_LO, source.softwareVersions}};
    for (const auto& q : equipment)
        if (!q.value.empty()) e.PutAs(q.group, q.element, q.vr, "%s", q.value);
    if (A & 0x20) e.Put(0x0008, 0x1090, "%s", Text(h.manufacturerModelName));
    e.Put(0x0010, 0x0010, "%s", (A & 0x40) ? Text(h.patientName) : "");
    if ((A & 0x8000000) && !form.headerOnly) e.Put(0x0010, 0x1030, "%lf", h.patientWeight);
    e.Put(0x0010, 0x0020, "%s", (A & 0x80) ? Text(h.patientId) : "");
    std::string birth;
    if ((A & 0x100) && !Dcm_DateToDA(Text(h.patientBirthDate), birth)) birth.clear();
    e.Put(0x0010, 0x0030, "%s", birth);
    e.Put(0x0010, 0x0040, "%s", (A & 0x200) ? Text(h.patientSex) : "");
    if (A & 0x40000000) e.PutAs(0x0008, 0x1030, DCM_VR_LO, "%s", Text(h.studyDescription));
    if (A & 0x20000000) e.Put(0x0008, 0x103E, "%s", Text(h.seriesDescription));
    // Patient Position is Type 2 in the CT and MR series: the source's, else empty.
    if (ct || mr) e.PutAs(0x0018, 0x5100, DCM_VR_CS, "%s", source.patientPosition);
    if (!source.bodyPart.empty()) e.PutAs(0x0018, 0x0015, DCM_VR_CS, "%s", source.bodyPart);

    if (ct) {
        const DCM_CT_HEADER& b = h.ct;
        const uint32_t M = b.bitField;
        e.Empty(0x0018, 0x0015);
        if (M & 0x2) e.Put(0x0018, 0x0022, "%s", Text(b.scanOptions));
        if (M & 0x4)
            e.Put(0x0018, 0x0050, "%lf", b.sliceThickness);
        else
            e.Empty(0x0018, 0x0050);
        if (M & 0x8)
            e.Put(0x0018, 0x0060, "%lf", b.kvp);
        else
            e.Empty(0x0018, 0x0060);
        if (M & 0x10) e.Put(0x0018, 0x1120, "%lf", b.gantryTilt);
        if (M & 0x20) e.Put(0x0018, 0x1130, "%lf", b.tableHeight);
        if (M & 0x40) e.Put(0x0018, 0x1131, "%lf", b.tableTraverse);
        if (M & 0x80) e.Put(0x0018, 0x1150, "%d", static_cast<int>(b.exposureTime));
        if (M & 0x100) e.Put(0x0018, 0x1151, "%d", static_cast<int>(b.tubeCurrent));
        if (M & 0x200) Reals(e, 0x0020, 0x0032, b.imagePosition, 3);
        if ((M & 0x400) && (M & 0x800)) Orientation(e, b.rowDirection, b.columnDirection);
        // The rescale written is the one the pixel data were converted with; the CT image requires
        // one, and a header without it maps the stored values as they are.
        const double intercept = form.pixels    ? form.pixels->intercept
                                 : (M & 0x1000) ? b.rescaleIntercept
                                                : 0.0;
        const double slope = form.pixels ? form.pixels->slope : (M & 0x2000) ? b.rescaleSlope : 1.0;
        const bool ctImage = sopClass == kCtClass;
        if ((M & 0x1000) || ctImage) e.Put(0x0028, 0x1052, "%lf", intercept);
        if ((M & 0x2000) || ctImage) e.Put(0x0028, 0x1053, "%lf", slope);
    }
    if (xa) {
        const DCM_XA_HEADER& b = h.xa;
        const uint32_t M = b.bitField;
        if (M & 0x1) e.Put(0x0018, 0x0040, "%lf", b.cineRate);
        if (M & 0x2) e.Put(0x0018, 0x1110, "%lf", b.sourceDetectorDistance);
        if (M & 0x10) e.Put(0x0018, 0x1143, "%lf", b.scanArc);
        if (M & 0x80) e.Put(0x0018, 0x1162, "%lf", b.intensifierSize);
        if (M & 0x20) e.Put(0x0018, 0x1183, "%lf", b.xFocusCenter);
        if (M & 0x40) e.Put(0x0018, 0x1184, "%lf", b.yFocusCenter);
        if (M & 0x8) e.Put(0x0018, 0x1510, "%lf", b.positionerPrimaryAngle);
        if (M & 0x4) e.Put(0x0018, 0x1511, "%lf", b.positionerSecondaryAngle);
        if (M & 0x200) e.Put(0x0050, 0x0004, "%s", Text(b.calibrationText));
    }
    if (mr) {
        const DCM_MR_HEADER& b = h.mr;
        const uint32_t M = b.bitField;
        e.Empty(0x0018, 0x0015);
        if (M & 0x2) e.Put(0x0018, 0x0020, "%s", Text(b.scanningSequence));
        if (M & 0x4) e.Put(0x0018, 0x0021, "%s", Text(b.sequenceVariant));
        e.Put(0x0018, 0x0022, "%s", (M & 0x8) ? Text(b.scanOptions) : "");
        e.Put(0x0018, 0x0023, "%s", (M & 0x10) ? Text(b.mrAcquisitionType) : "");
        if (M & 0x20) e.Put(0x0018, 0x0024, "%s", Text(b.sequenceName));
        if (M & 0x40)
            e.Put(0x0018, 0x0050, "%lf", b.sliceThickness);
        else
            e.Empty(0x0018, 0x0050);
        // Repetition Time is Type 2C (required but for echo-planar images without k-space
        // sampling) and Inversion Time for inversion-recovery sequences: empty when unknown.
        if (M & 0x80)
            e.Put(0x0018, 0x0080, "%lf", b.repetitionTime);
        else
            e.Empty(0x0018, 0x0080);
        if (M & 0x100)
            e.Put(0x0018, 0x0081, "%lf", b.echoTime);
        else
            e.Empty(0x0018, 0x0081);
        const bool fromFile = form.source.fromFile;
        const bool inversionRecovery =
            (M & 0x2) && ("\\" + Text(b.scanningSequence) + "\\").find("\\IR\\") != std::string::npos;
        if ((M & 0x200) && (!fromFile || !form.source.inversionTime.empty()))
            e.Put(0x0018, 0x0082, "%lf", b.inversionTime);
        else if (inversionRecovery)
            e.Empty(0x0018, 0x0082);
        if (M & 0x400) e.Put(0x0018, 0x0083, "%d", static_cast<int>(b.numberOfAverages));
        if (M & 0x800) e.Put(0x0018, 0x0084, "%lf", b.imagingFrequency);
        if (M & 0x1000) e.Put(0x0018, 0x0086, "%d", static_cast<int>(b.echoNumber));
        if ((M & 0x2000) && (!fromFile || !form.source.fieldStrength.empty()))
            e.Put(0x0018, 0x0087, "%lf", b.magneticFieldStrength);
        if (M & 0x4000) e.Put(0x0018, 0x0088, "%lf", b.spacingBetweenSlices);
        e.Empty(0x0018, 0x0091);
        if ((M & 0x8000) && (!fromFile || !form.source.triggerTime.empty()))
            e.Put(0x0018, 0x1060, "%lf", b.triggerTime);
        if (M & 0x4000000) e.Put(0x0018, 0x1314, "%lf", b.flipAngle);
        if (M & 0x10000) Reals(e, 0x0020, 0x0032, b.imagePosition, 3);
        // Directions the header does not hold would be written as zeros.
        if ((M & 0x20000) && (M & 0x40000)) Orientation(e, b.rowDirection, b.columnDirection);
        if (M & 0x100000) e.Put(0x0020, 0x0100, "%d", static_cast<int>(b.temporalPositionIdentifier));
        if (M & 0x200000) e.Put(0x0020, 0x0105, "%d", static_cast<int>(b.numberOfTemporalPositions));
        if (M & 0x400000) e.Put(0x0020, 0x0110, "%lf", b.temporalResolution);
        if (form.headerOnly && (M & 0x800000)) e.Uid(0x0020, 0x000E, Text(b.seriesInstanceUid));
        // The pixel data of MR images are written as stored: their own rescale still applies.
        if ((M & 0x2000000) && !form.headerOnly) {
            e.Put(0x0028, 0x1052, "%lf", b.rescaleIntercept);
            e.Put(0x0028, 0x1053, "%lf", b.rescaleSlope);
        }
    }
    if (pt) {
        const DCM_PT_HEADER& b = h.pt;
        const uint32_t M = b.bitField;
        if (M & 0x1) e.Put(0x0018, 0x0050, "%lf", b.sliceThickness);
        if (M & 0x10) e.Put(0x0018, 0x1120, "%d", static_cast<int>(b.gantryTilt));
        if (M & 0x20) e.Put(0x0018, 0x1147, "%s", Text(b.fieldOfViewShape));
        if (M & 0x40) e.Put(0x0018, 0x1149, "%lf", b.fieldOfViewDimension);
        if (M & 0x80) e.Put(0x0018, 0x1181, "%s", Text(b.collimatorType));
        if (M & 0x100) e.Put(0x0018, 0x1242, "%lf", b.actualFrameDuration);
        if (M & 0x200) e.Put(0x0018, 0x5100, "%s", Text(b.patientPosition));
        // A position or directions the header does not hold would be written as zeros.
        if (M & 0x2) Reals(e, 0x0020, 0x0032, b.imagePosition, 3);
        if ((M & 0x4) && (M & 0x8)) Orientation(e, b.rowDirection, b.columnDirection);
        if (M & 0x400) e.Put(0x0020, 0x1040, "%s", Text(b.positionReferenceIndicator));
        if (!form.headerOnly) {
            const double intercept = form.pixels ? form.pixels->intercept : b.rescaleIntercept;
            const double slope = form.pixels ? form.pixels->slope : b.rescaleSlope;
            // The file's own text, which the header's single precision would change.
            const std::string& sourceSlope = form.source.rescaleSlope;
            if ((M & 0x200000) && !sourceSlope.empty() &&
                static_cast<float>(Dcm_TextToDouble(sourceSlope.c_str())) == static_cast<float>(slope))
                e.PutText(0x0028, 0x1053, DCM_VR_DS, sourceSlope);
            // The pair goes together (the missing half the identity's), and is Type 1 in the PET
            // image.
            if ((M & 0x300000) || sopClass == kPetClass) {
                e.Put(0x0028, 0x1052, "%lf", intercept);
                e.Put(0x0028, 0x1053, "%lf", slope);
            }
            // A file's radiopharmaceutical goes with the rest of the file, where the file holds it
            // (in its sequence, or at the top level for older files).
            if (!form.source.fromFile) {
                if (M & 0x1000000)
                    e.Put(0x0018, 0x1072, "%s",
                          TimeText(b.radionuclideStartTime, sizeof b.radionuclideStartTime));
                if (M & 0x2000000) e.Put(0x0018, 0x1074, "%lf", b.radionuclideTotalDose);
                if (M & 0x8000000) e.Put(0x0018, 0x1075, "%d", static_cast<int>(b.radionuclideHalfLife));
                if (M & 0x10000000) e.Put(0x0018, 0x1076, "%lf", b.radionuclidePositronFraction);
            }
            if (M & 0x20000000) e.Put(0x0054, 0x1322, "%lf", b.doseCalibrationFactor);
        }
        if (M & 0x800) e.Put(0x0054, 0x1000, "%s", Text(b.seriesType));
        if (M & 0x1000) e.Put(0x0054, 0x1001, "%s", Text(b.units));
        if (M & 0x2000) e.Put(0x0054, 0x1002, "%s", Text(b.countsSource));
        if (M & 0x4000) e.Put(0x0054, 0x1004, "%s", Text(b.reprojectionMethod));
        if (M & 0x8000) e.Put(0x0054, 0x1100, "%s", Text(b.randomsCorrectionMethod));
        if (M & 0x10000) e.Put(0x0054, 0x1105, "%s", Text(b.scatterCorrectionMethod));
        if (!form.headerOnly) {
            // The PET values the header does not hold, as the file read has them. Under the PET
            // class (whose Type 1 ones PetComplete found there) the Type 2 ones are written empty
            // when that file lacks them.
            const SourceValues& s = form.source;
            const bool pet = sopClass == kPetClass;
            const struct {
                uint16_t group, element;
                short vr;
                const std::string& value;
            } values[] = {{0x0054, 0x0081, DCM_VR_US, s.numberOfSlices},
                          {0x0054, 0x1330, DCM_VR_US, s.imageIndex},
                          {0x0054, 0x1102, DCM_VR_CS, s.decayCorrection},
                          {0x0054, 0x1300, DCM_VR_DS, s.frameReferenceTime},
                          {0x0054, 0x1321, DCM_VR_DS, s.decayFactor},
                          {0x0028, 0x0051, DCM_VR_CS, s.correctedImage},
                          {0x0018, 0x1242, DCM_VR_IS, s.frameDuration}};
            for (const auto& v : values)
                if (!v.value.empty()) e.PutText(v.group, v.element, v.vr, v.value);
            if (pet) {
                e.PutAs(0x0028, 0x0051, DCM_VR_CS, "%s", "");
                e.PutAs(0x0018, 0x1181, DCM_VR_CS, "%s", "");
                e.PutAs(0x0018, 0x1242, DCM_VR_IS, "%s", "");
                e.PutAs(0x0018, 0x0050, DCM_VR_DS, "%s", "");
                for (const uint16_t element : {0x0016, 0x0410, 0x0414}) e.EmptySequence(0x0054, element);
            }
        }
    }
    if (nm) {
        const DCM_NM_HEADER& b = h.nm;
        const uint32_t M = b.bitField;
        if (M & 0x1) e.Put(0x0018, 0x0050, "%lf", b.sliceThickness);
        if (M & 0x2) e.Put(0x0018, 0x1130, "%lf", b.tableHeight);
        if ((M & 0x40) || h.multiFrame) e.Uid(0x0020, 0x000D, Text(b.studyInstanceUid));
        if (((M & 0x80) || h.multiFrame) && ownSeries(Text(b.seriesInstanceUid)))
            e.Uid(0x0020, 0x000E, Text(b.seriesInstanceUid));
        if (M & 0x4) Reals(e, 0x0020, 0x0032, b.imagePosition, 3);
        if ((M & 0x8) && (M & 0x10)) Orientation(e, b.rowDirection, b.columnDirection);
    }
    if (us) {
        const DCM_US_HEADER& b = h.us;
        const uint32_t M = b.bitField;
        if (M & 0x10000) e.Put(0x0018, 0x0050, "%lf", b.sliceThickness);
        if (M & 0x1000) e.Uid(0x0020, 0x000D, Text(b.studyInstanceUid));
        if ((M & 0x100) && ownSeries(Text(b.seriesInstanceUid)))
            e.Uid(0x0020, 0x000E, Text(b.seriesInstanceUid));
        if (M & 0x10000000) Reals(e, 0x0020, 0x0032, b.imagePosition, 3);
        if ((M & 0x1000000) && (M & 0x100000)) Orientation(e, b.rowDirection, b.columnDirection);
    }
    if (cr) {
        const DCM_CR_HEADER& b = h.cr;
        const uint32_t M = b.bitField;
        if (M & 0x1) e.Put(0x0018, 0x0040, "%lf", b.cineRate);
        if (M & 0x2) e.Put(0x0018, 0x1110, "%lf", b.sourceDetectorDistance);
        if (M & 0x4) e.Put(0x0018, 0x1141, "%lf", b.angularPosition);
        if (M & 0x8) e.Put(0x0018, 0x1142, "%lf", b.radialPosition);
        if (M & 0x10) e.Put(0x0018, 0x1143, "%lf", b.scanArc);
        if (M & 0x20) e.Put(0x0018, 0x1183, "%lf", b.xFocusCenter);
        if (M & 0x40) e.Put(0x0018, 0x1184, "%lf", b.yFocusCenter);
        if (M & 0x80) e.Put(0x0018, 0x1190, "%lf", b.focalSpot);
        // Type 2 in the CR series: the source's, else empty.
        e.Empty(0x0018, 0x0015);
        e.PutAs(0x0018, 0x5101, DCM_VR_CS, "%s", source.viewPosition);
        if (M & 0x100) e.Put(0x0028, 0x1052, "%lf", b.rescaleIntercept);
        if (M & 0x200) e.Put(0x0028, 0x1053, "%lf", b.rescaleSlope);
    }

    // The image keeps its study and frame of reference. A derived image gets a series of its own,
    // new at every save, unless its maker named one (a volume export names one per export). An
    // image that has none of them gets new ones: images made in memory share a study or a frame of
    // reference only when their maker gives them one (the images of one volume get the volume's),
    // never because they share a modality, date and time. The header-only writer, which may be
    // called again for the same image, makes them from the header instead, the same at every call.
    const std::string series = Text(h.seriesInstanceUidCopy);
    if (A & 0x10000000) e.Uid(0x0020, 0x000D, Text(h.studyInstanceUid));
    const std::string patient =
        Text(h.patientId) + "\\" + Text(h.patientName) + "\\" + Text(h.patientBirthDate);
    const std::string made = form.headerOnly
                                 ? Dcm_UidFromText("study\\" + patient + "\\" + Text(h.studyDate) + "\\" +
                                                   Text(h.studyTime) + "\\" + Text(h.studyDescription))
                                 : Dcm_NewUid();
    if (!e.Has(0x0020, 0x000D)) e.Uid(0x0020, 0x000D, made);
    if ((A & 0x4000000) && ownSeries(series)) e.Uid(0x0020, 0x000E, series);
    if (!e.Has(0x0020, 0x000E))
        e.Uid(0x0020, 0x000E,
              form.headerOnly
                  ? Dcm_UidFromText("series\\" + e.Value(0x0020, 0x000D) + "\\" + modality + "\\" +
                                    std::to_string(h.seriesNumber) + "\\" + Text(h.seriesDescription) + "\\" +
                                    Text(h.seriesDate) + "\\" + Text(h.seriesTime))
                  : Dcm_NewUid());
    e.Put(0x0020, 0x0010, "%s", source.fromFile ? source.studyId : std::string("1"));
    if (A & 0x10000)
        e.Put(0x0020, 0x0011, "%d", static_cast<int>(h.seriesNumber));
    else
        e.Empty(0x0020, 0x0011);
    if (A & 0x20000)
        e.Put(0x0020, 0x0012, "%d", static_cast<int>(h.acquisitionNumber));
    else
        e.Empty(0x0020, 0x0012);
    if (A & 0x40000) e.Put(0x0020, 0x0013, "%d", static_cast<int>(h.imageNumber));
    e.Uid(0x0020, 0x0052, Text(h.frameOfReferenceUid));
    e.Uid(0x0020, 0x0052, source.frameOfReference);
    // Images of the cross-sectional modalities lie in a frame of reference; no other gets one made
    // up, nor a Position Reference Indicator (Type 2 of the same module) without one.
    const bool framed = ct || mr || pt || nm || Dcm_IsValidUid(Text(h.frameOfReferenceUid)) ||
                        Dcm_IsValidUid(source.frameOfReference);
    // One made for an image that lies in none comes from its series (its source's, else the one
    // written), so that every slice of the series, saved one by one, lies in the same frame.
    if ((ct || mr || pt || nm) && !e.Has(0x0020, 0x0052))
        e.Uid(
            0x0020, 0x0052,
            Dcm_UidFromText("frame of reference\\" +
                            (Dcm_IsValidUid(source.seriesUid) ? source.seriesUid : e.Value(0x0020, 0x000E))));
    // Type 2C of the General Series: the source's; Save adds an empty one where its condition holds
    // for the body part finally written, the header-only writer here.
    if (!source.laterality.empty()) e.PutAs(0x0020, 0x0060, DCM_VR_CS, "%s", source.laterality);
    if (form.headerOnly) LateralityWhereRequired(e);
    // Type 2C where the IOD has no image plane: the source's, else empty; the digital X-ray
    // classes require a value, which none is made up for.
    const bool digitalXRay = sopClass.rfind("1.2.840.10008.5.1.4.1.1.1.", 0) == 0;
    if (!source.patientOrientation.empty() || !(planeClass || digitalXRay))
        e.PutAs(0x0020, 0x0020, DCM_VR_CS, "%s", source.patientOrientation);
    // The SC Equipment module's Conversion Type (Type 1): the source's, else workstation.
    if (secondaryCapture)
        e.PutAs(0x0008, 0x0064, DCM_VR_CS, "%s",
                source.conversionType.empty() ? "WSD" : source.conversionType);
    if (framed) e.Put(0x0020, 0x1040, "%s", source.positionReference);

    // The loader's 1 x 1 stand-in for a file without Pixel Spacing is no calibration to claim.
    if ((A & 0x4000) && (A & 0x8000) && !(h.bitFieldImageRepresentation & kDcmPixelSizeAssumed))
        e.Put(0x0028, 0x0030, "%lf%lf", h.rowPixelSize, h.colPixelSize);
    // The source's display window, for the stored values written unchanged.
    if (!source.windowCenter.empty() && !source.windowWidth.empty() && !(form.pixels && form.pixels->rgb)) {
        e.PutAs(0x0028, 0x1050, DCM_VR_DS, "%s", source.windowCenter);
        e.PutAs(0x0028, 0x1051, DCM_VR_DS, "%s", source.windowWidth);
    }
    if (const PixelPlan* p = form.pixels) {
        // Save: the description of the pixel data as written.
        e.Put(0x0028, 0x0002, "%d", p->samples);
        e.Put(0x0028, 0x0004, "%s", p->rgb ? "RGB" : p->monochrome1 ? "MONOCHROME1" : "MONOCHROME2");
        if (p->rgb) e.Put(0x0028, 0x0006, "%d", 0);
        // Counted where the class holds frames, though the copy holds one.
        if (h.multiFrame || FramesRequired(sopClass)) e.Put(0x0028, 0x0008, "%d", p->frames);
        e.Put(0x0028, 0x0010, "%d", static_cast<int>(p->rows));
        e.Put(0x0028, 0x0011, "%d", static_cast<int>(p->columns));
        e.Put(0x0028, 0x0100, "%d", p->bitsAllocated);
        e.Put(0x0028, 0x0101, "%d", p->bitsStored);
        e.Put(0x0028, 0x0102, "%d", p->bitsStored - 1);
        e.Put(0x0028, 0x0103, "%d", p->pixelRepresentation);
        const short vr = p->pixelRepresentation ? DCM_VR_SS : DCM_VR_US;
        if (!p->rgb && ((C & 0x80080) || (pt && (h.pt.bitField & 0x40000))))
            e.PutAs(0x0028, 0x0106, vr, "%d", static_cast<int>(p->smallest));
        if (!p->rgb && ((C & 0x100) || (pt && (h.pt.bitField & 0x80000))))
            e.PutAs(0x0028, 0x0107, vr, "%d", static_cast<int>(p->largest));
    } else {
        e.Put(0x0028, 0x0002, "%s", (C & 0x4) ? std::to_string(h.samplesPerPixel) : std::string("1"));
        static const char* const names[] = {"MONOCHROME1",  "MONOCHROME2",    nullptr, "RGB",
                                            "HSV",          "ARGB",           "CMYK",  "YBR_FULL",
                                            "YBR_FULL_422", "YBR_PARTIAL_422"};
        if ((C & 0x200) && h.photometricInterpretation >= 0 && h.photometricInterpretation <= 9 &&
            names[h.photometricInterpretation] != nullptr)
            e.Put(0x0028, 0x0004, "%s", names[h.photometricInterpretation]);
        // Required for colour pixels: WriteData interleaves them unless the header says otherwise.
        if (C & 0x8)
            e.Put(0x0028, 0x0006, "%d", static_cast<int>(h.planarConfiguration));
        else if ((C & 0x4) && h.samplesPerPixel > 1)
            e.Put(0x0028, 0x0006, "%d", 0);
        if (C & 0x2) e.Put(0x0028, 0x0008, "%d", h.nbOfFrames != 0 ? static_cast<int>(h.nbOfFrames) : 1);
        if (A & 0x1000) e.Put(0x0028, 0x0010, "%d", static_cast<int>(h.nbOfRows));
        if (A & 0x2000) e.Put(0x0028, 0x0011, "%d", static_cast<int>(h.nbOfCols));
        if (C & 0x10) e.Put(0x0028, 0x0100, "%d", static_cast<int>(h.bitsAllocated));
        if (C & 0x20) e.Put(0x0028, 0x0101, "%d", static_cast<int>(h.bitsStored));
        if (C & 0x40) e.Put(0x0028, 0x0102, "%d", static_cast<int>(h.highBit));
        e.Put(0x0028, 0x0103, "%d", static_cast<int>(h.pixelRepresentation));
        const short vr = h.pixelRepresentation ? DCM_VR_SS : DCM_VR_US;
        if (C & 0x80080) e.PutAs(0x0028, 0x0106, vr, "%d", static_cast<int>(h.minimum));
        if (C & 0x100) e.PutAs(0x0028, 0x0107, vr, "%d", static_cast<int>(h.maximum));
    }

    // The multi-frame secondary capture modules: frames advance by what the file's own pointer
    // names, else they are pages, numbered from 1. One frame advances by nothing.
    if (multiFrameCapture && form.pixels != nullptr) {
        const int frames = form.pixels->frames;
        if (frames >= 2 && !form.ownFramePointer) {
            std::string pages;
            for (int f = 1; f <= frames; ++f) pages += (f > 1 ? "\\" : "") + std::to_string(f);
            if (pages.size() % 2 != 0) pages += ' ';
            e.Raw(0x0018, 0x2001, "IS", pages);
            e.Raw(0x0028, 0x0009, "AT", std::string("\x18\x00\x01\x20", 4));
        }
        if (!form.pixels->rgb) {
            e.PutAs(0x2050, 0x0020, DCM_VR_CS, "%s", "IDENTITY");
            if (ct) e.PutAs(0x0028, 0x1054, DCM_VR_LO, "%s", "HU");
        }
    }

    // Where the class requires it, a rescale pair comes with its type: the source's, else
    // unspecified.
    if (e.Has(0x0028, 0x1052) && RescaleTypeRequired(sopClass))
        e.PutAs(0x0028, 0x1054, DCM_VR_LO, "%s", source.rescaleType.empty() ? "US" : source.rescaleType);

    // The header holds an overlay's description without its data: an overlay goes whole with the
    // rest of the source file, or not at all.
}

// The pixel description of the source (the save writes its own), its frame layout, and the palette
// and LUT data that describe stored values the save may not keep as they were.
bool PixelDescription(uint16_t group, uint16_t element) {
    if (group != 0x0028) return false;
    static const std::set<uint16_t> elements = {0x0002, 0x0004, 0x0006, 0x0008, 0x0010, 0x0011, 0x0100,
                                                0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x1101, 0x1102,
                                                0x1103, 0x1104, 0x1199, 0x1201, 0x1202, 0x1203, 0x1204,
                                                0x1221, 0x1222, 0x1223, 0x7FE0};
    return elements.count(element) != 0;
}

// The per-frame vectors a Frame Increment Pointer may name, one value a frame (the frame timing
// aside, which goes with the frames as a whole): the secondary captures' pages, labels, angles,
// slice locations and window labels, the X-ray positioner and table increments, and the nuclear
// medicine image's energy windows, detectors, phases, rotations, R-R intervals, time slots,
// slices, angular views and time slices.
bool PerFrameVector(uint32_t tag) {
    static const std::set<uint32_t> vectors = {0x00182001, 0x00182002, 0x00182003, 0x00182004, 0x00182005,
                                               0x00182006, 0x00181520, 0x00181521, 0x00181135, 0x00181136,
                                               0x00181137, 0x00540010, 0x00540020, 0x00540030, 0x00540050,
                                               0x00540060, 0x00540070, 0x00540080, 0x00540090, 0x00540100};
    return vectors.count(tag) != 0;
}

// The tags an encoded Frame Increment Pointer names, in its order.
std::vector<uint32_t> PointedTags(const quordcmtk::EncodedElement& pointer) {
    std::vector<uint32_t> tags;
    const std::string& b = pointer.bytes;
    if (b.size() < 8 || b.compare(4, 2, "AT") != 0) return tags;
    const auto word = [&b](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    };
    for (size_t at = 8; at + 4 <= b.size(); at += 4) tags.push_back(word(at) << 16 | word(at + 2));
    return tags;
}

// Whether the file's Frame Increment Pointer names only what a multi-frame secondary capture may
// advance by (its vectors, the frame time or its vector).
bool CapturePointer(const std::vector<quordcmtk::EncodedElement>& carried) {
    for (const quordcmtk::EncodedElement& c : carried)
        if (c.group == 0x0028 && c.element == 0x0009) {
            const std::vector<uint32_t> tags = PointedTags(c);
            return !tags.empty() && std::all_of(tags.begin(), tags.end(), [](uint32_t t) {
                return (t >= 0x00182001 && t <= 0x00182006) || t == 0x00181063 || t == 0x00181065;
            });
        }
    return false;
}

// The NM vectors whose values number the items of the image (energy windows, detectors, phases,
// rotations, R-R intervals, slices, time slices): the count of those items, and the sequence that
// describes each (none for slices and time slices).
struct NumberedVector {
    uint16_t vector, count, sequence;
};
const NumberedVector kNumberedVectors[] = {
    {0x0010, 0x0011, 0x0012}, {0x0020, 0x0021, 0x0022}, {0x0030, 0x0031, 0x0032}, {0x0050, 0x0051, 0x0052},
    {0x0060, 0x0061, 0x0062}, {0x0080, 0x0081, 0},      {0x0100, 0x0101, 0}};

uint32_t Word(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The short explicit form of an element (tag and VR of `like`) holding value.
std::string ShortElement(const std::string& like, const std::string& value) {
    std::string b = like.substr(0, 6);
    b += static_cast<char>(value.size() & 0xFF);
    b += static_cast<char>((value.size() >> 8) & 0xFF);
    return b + value;
}

// The sequence (encoded with explicit lengths) holding its item n (from 1) alone; unchanged when
// it has no such item.
std::string OneItem(const std::string& sequence, uint32_t n) {
    if (sequence.size() < 12 || sequence.compare(4, 2, "SQ") != 0 || n == 0) return sequence;
    size_t at = 12;
    for (uint32_t i = 1; at + 8 <= sequence.size(); ++i) {
        const size_t length = Word(sequence, at + 4) | Word(sequence, at + 6) << 16;
        if (length == 0xFFFFFFFFu || at + 8 + length > sequence.size()) return sequence;
        if (i == n) {
            std::string b = sequence.substr(0, 8);
            const uint32_t size = static_cast<uint32_t>(8 + length);
            for (int k = 0; k < 4; ++k) b += static_cast<char>((size >> (8 * k)) & 0xFF);
            return b + sequence.substr(at, 8 + length);
        }
        at += 8 + length;
    }
    return sequence;
}

// A copy of one frame of the file's: each per-frame vector keeps that frame's value alone (a
// vector without one is left out). The NM vectors that number the image's energy windows,
// detectors, slices... number the copy's: its one frame is the first of each, the count is 1 and
// the sequence describing them keeps the frame's item.
void KeepFrameValues(std::vector<quordcmtk::EncodedElement>& carried, size_t frame) {
    std::map<uint32_t, quordcmtk::EncodedElement*> byTag;
    for (quordcmtk::EncodedElement& c : carried) byTag[static_cast<uint32_t>(c.group) << 16 | c.element] = &c;
    std::set<uint32_t> dropped;
    for (quordcmtk::EncodedElement& c : carried) {
        if (!PerFrameVector(static_cast<uint32_t>(c.group) << 16 | c.element)) continue;
        // The short explicit form: tag, VR, 16-bit length, value.
        const std::string vr = c.bytes.size() >= 8 ? c.bytes.substr(4, 2) : std::string();
        const std::string value = c.bytes.size() >= 8 ? c.bytes.substr(8) : std::string();
        std::string one;
        if (vr == "US" || vr == "SS") {
            if (2 * frame + 2 > value.size()) {
                dropped.insert(static_cast<uint32_t>(c.group) << 16 | c.element);
                continue;
            }
            one = value.substr(2 * frame, 2);
        } else {
            const std::vector<std::string> values = SplitValues(value);
            if (frame >= values.size()) {
                dropped.insert(static_cast<uint32_t>(c.group) << 16 | c.element);
                continue;
            }
            one = values[frame];
            // The value keeps its own blanks but the pad of the whole.
            while (!one.empty() && (one.back() == ' ' || one.back() == '\0')) one.pop_back();
            if (one.size() % 2 != 0) one += ' ';
        }
        for (const NumberedVector& n : kNumberedVectors) {
            if (c.group != 0x0054 || c.element != n.vector || vr != "US") continue;
            const uint32_t item = Word(one, 0);
            one = std::string("\x01\x00", 2);
            const auto count = byTag.find(0x00540000u | n.count);
            if (count != byTag.end() && count->second->bytes.size() == 10)
                count->second->bytes = ShortElement(count->second->bytes, one);
            const auto sequence = byTag.find(0x00540000u | n.sequence);
            if (n.sequence != 0 && sequence != byTag.end())
                sequence->second->bytes = OneItem(sequence->second->bytes, item);
        }
        c.bytes = ShortElement(c.bytes, one);
    }
    if (!dropped.empty())
        carried.erase(
            std::remove_if(carried.begin(), carried.end(),
                           [&dropped](const quordcmtk::EncodedElement& c) {
                               return dropped.count(static_cast<uint32_t>(c.group) << 16 | c.element) != 0;
                           }),
            carried.end());
}

// The source's elements into the set (ElementSet::Carry), except what this save sets on purpose:
// the instance (its class, UID, creation, image type, character set: WriteUIDs writes them), the
// pixel description, and for pixels that are no longer the source's (an image computed from it) or
// are colour, the display window and padding that described those. A source compressed with loss
// marks its copy lossy.
void CarrySource(ElementSet& e, const std::vector<quordcmtk::EncodedElement>& carried,
                 const std::string& lossyMethod, const ListForm& form, bool ownPixels, bool pairHeld) {
    const bool rgb = form.pixels != nullptr && form.pixels->rgb;
    // Where the header holds no rescale pair (a modality without one), the stored values are still
    // the source's and so is their pair.
    const bool rescaled = e.Has(0x0028, 0x1052) || !pairHeld;
    const bool framed = e.Has(0x0028, 0x0008);
    // A matrix of another size than the source's (a resized copy) makes what is measured in the
    // source's pixels wrong: the imager's pixel spacing, the ultrasound regions, the overlays.
    auto sourceSize = [&carried](uint16_t element) {
        for (const quordcmtk::EncodedElement& c : carried)
            if (c.group == 0x0028 && c.element == element && c.bytes.size() >= 10)
                return static_cast<unsigned>(static_cast<uint8_t>(c.bytes[8]) |
                                             static_cast<uint8_t>(c.bytes[9]) << 8);
        return 0u;
    };
    const bool regridded = form.pixels != nullptr && (sourceSize(0x0010) != form.pixels->rows ||
                                                      sourceSize(0x0011) != form.pixels->columns);
    e.Carry(carried, [&](uint16_t group, uint16_t element) {
        const uint32_t tag = static_cast<uint32_t>(group) << 16 | element;
        // The extremes of colour pixels, which the writer does not work out, are the source's.
        if (group == 0x0028 && (element == 0x0106 || element == 0x0107) && rgb) return !ownPixels;
        // The series' extremes are put below, in the pixels' representation.
        if (group == 0x0028 && (element == 0x0108 || element == 0x0109)) return true;
        if (tag <= 0x00080018u || PixelDescription(group, element)) return true;
        if (group == 0x0028 &&
            (element == 0x1050 || element == 0x1051 || element == 0x1055 || element == 0x3010))
            return !ownPixels || rgb;
        if (group == 0x0028 && (element == 0x0120 || element == 0x0121)) return !ownPixels;
        // The icon shows the file's pixels: it goes with them only.
        if (group == 0x0088 && element == 0x0200) return !ownPixels;
        // The rescale pair is the one the pixel data are written with (none for values without
        // one); it replaces a modality LUT.
        if (group == 0x0028 && element == 0x3000) return e.Has(0x0028, 0x1052);
        if (group == 0x0028 && (element == 0x1052 || element == 0x1053 || element == 0x1054))
            return !rescaled;
        // The frames written are the source's only where the writer counts them: what points into
        // the source's frames or times them goes with them.
        if (group == 0x0028 && element == 0x0009) return !framed;
        if ((group == 0x0018 && (element == 0x1063 || element == 0x1065)) ||
            (group == 0x0008 && (element == 0x2142 || element == 0x2143)))
            return !framed;
        if (regridded && !form.regridKnown && group == 0x0018 &&
            (element == 0x1164 || element == 0x2010 || element == 0x6011))
            return true;
        // An overlay cannot follow pixels put on another grid: it is left out whole.
        if (regridded && group >= 0x6000 && group <= 0x60FF) return true;
        // Functional groups and dimensions describe the file's frames, not other pixels.
        if (!form.keepsGroups && ((group == 0x5200 && (element == 0x9229 || element == 0x9230)) ||
                                  (group == 0x0020 && (element == 0x9221 || element == 0x9222))))
            return true;
        return false;
    });
    // The smallest and largest values of the series hold for the file's pixels, kept as stored:
    // written in the representation of those pixels as written, where it holds them.
    if (ownPixels && form.pixels != nullptr && !rgb) {
        const auto number = [&carried](uint16_t element, bool signedSource, int64_t& value) {
            for (const quordcmtk::EncodedElement& c : carried)
                if (c.group == 0x0028 && c.element == element && c.bytes.size() == 10) {
                    const uint16_t raw = static_cast<uint16_t>(static_cast<uint8_t>(c.bytes[8]) |
                                                               static_cast<uint8_t>(c.bytes[9]) << 8);
                    value = signedSource || c.bytes.compare(4, 2, "SS") == 0
                                ? int64_t{static_cast<int16_t>(raw)}
                                : int64_t{raw};
                    return true;
                }
            return false;
        };
        int64_t representation = 0;
        const bool signedSource = number(0x0103, false, representation) && representation == 1;
        const bool signedWritten = form.pixels->pixelRepresentation == 1;
        for (const uint16_t element : {uint16_t{0x0108}, uint16_t{0x0109}}) {
            int64_t value = 0;
            if (!number(element, signedSource, value)) continue;
            if (signedWritten ? value >= INT16_MIN && value <= INT16_MAX : value >= 0 && value <= UINT16_MAX)
                e.PutAs(0x0028, element, signedWritten ? DCM_VR_SS : DCM_VR_US, "%d",
                        static_cast<int>(value));
        }
    }
    if (!lossyMethod.empty()) {
        if (e.Value(0x0028, 0x2110) != "01") e.Replace(0x0028, 0x2110, DCM_VR_CS, "01");
        if (e.Value(0x0028, 0x2114).empty()) e.Replace(0x0028, 0x2114, DCM_VR_CS, lossyMethod);
    }
}

// The description of integer pixel data of these extremes in plan.bitsAllocated bits; false, after
// a message, when they do not fit.
bool DescribeRange(const DCM_HEADER& h, int64_t lo, int64_t hi, PixelPlan& plan) {
    const int bits = plan.bitsAllocated;
    const bool fits = lo < 0 ? (lo >= -(int64_t{1} << (bits - 1)) && hi < (int64_t{1} << (bits - 1)))
                             : hi < (int64_t{1} << bits);
    if (!fits) {
        Inform("Pixel values from " + std::to_string(lo) + " to " + std::to_string(hi) + " do not fit in " +
               std::to_string(bits) + " bits: saving aborted.");
        return false;
    }
    // Signed pixels stay signed where their values allow it, though none is negative: their padding
    // value and window were given as signed ones.
    const bool signedFits = lo >= -(int64_t{1} << (bits - 1)) && hi < (int64_t{1} << (bits - 1));
    plan.pixelRepresentation = lo < 0 || (h.pixelRepresentation == 1 && signedFits) ? 1 : 0;
    plan.smallest = lo;
    plan.largest = hi;
    int stored = (h.bitFieldImageRepresentation & 0x20) ? h.bitsStored : bits;
    if (stored < 1 || stored > bits) stored = bits;
    plan.bitsStored =
        std::max(stored, BitsFor(plan.pixelRepresentation == 1 ? std::min<int64_t>(lo, -1) : lo, hi));
    return true;
}

// The rescale pair written with the stored values: the CT and PT blocks' own, a slope that maps
// nothing (zero, negative, not a number) as 1.
void PlanRescale(const DCM_HEADER& h, PixelPlan& plan) {
    if (Section(h, "CT")) {
        if (h.ct.bitField & 0x1000) plan.intercept = h.ct.rescaleIntercept;
        if (h.ct.bitField & 0x2000) plan.slope = h.ct.rescaleSlope;
    } else if (Section(h, "PT")) {
        if (h.pt.bitField & 0x100000) plan.intercept = h.pt.rescaleIntercept;
        if (h.pt.bitField & 0x200000) plan.slope = h.pt.rescaleSlope;
    }
    if (!(plan.slope > 0.0) || !std::isfinite(plan.slope)) plan.slope = 1.0;
}

// Pixel data of Save from the caller's signed 16-bit samples (rows x columns per frame): written
// as they are, so only their extremes are looked at, or less `base` (then copied). The same
// description as the matrix's values would get.
bool PlanSamples(const DCM_HEADER& h, PixelPlan& plan, const int16_t* samples, int32_t base) {
    if (h.bitsAllocated != 16) {
        Inform("Images of " + std::to_string(h.bitsAllocated) +
               " bits allocated cannot be saved from 16-bit samples: saving aborted.");
        return false;
    }
    plan.bitsAllocated = 16;
    plan.frames = h.multiFrame && h.nbOfFrames >= 2 ? h.nbOfFrames : 1;
    plan.monochrome1 = (h.bitFieldImageRepresentation & 0x200) && h.photometricInterpretation == 0;
    PlanRescale(h, plan);
    const size_t n = static_cast<size_t>(plan.rows) * plan.columns * static_cast<size_t>(plan.frames);
    int16_t lo = INT16_MAX, hi = INT16_MIN;
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, samples[i]);
        hi = std::max(hi, samples[i]);
    }
    if (n == 0) lo = hi = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (base == 0) {
        plan.source16 = samples;  // already the file's bytes
        plan.sourceCount = n;
        return DescribeRange(h, lo, hi, plan);
    }
#endif
    plan.bytes.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = samples[i] - base;
        plan.bytes[2 * i] = static_cast<char>(v & 0xFF);
        plan.bytes[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    return DescribeRange(h, int64_t{lo} - base, int64_t{hi} - base, plan);
}

// Pixel data of Save: the matrix's values as they are, in 8 or 16 bits; packed colour matrices as
// 8-bit RGB. The matrix holds stored values (the loader delivers them unscaled and processing keeps
// them so), and the header's rescale pair is written with them unchanged: subtracting the intercept
// again would shift every Hounsfield value of a loaded CT by it. False, after a message, for values that do
// not fit or a depth that cannot be written.
bool PlanPixels(const DCM_HEADER& h, const DCM_DATA& data, PixelPlan& plan, const int16_t* samples,
                int32_t base) {
    plan.rows = data.GetNbOfRows();
    plan.columns = data.GetNbOfCols();
    if (samples != nullptr) return PlanSamples(h, plan, samples, base);
    std::vector<const int32_t*> frames;
    if (h.multiFrame && h.nbOfFrames >= 2) {
        const DCM_FRAME* block = data.GetFrameBlock();
        if (block == nullptr || block->GetNrOfFrames() < static_cast<unsigned int>(h.nbOfFrames) ||
            block->GetRows() != plan.rows || block->GetCols() != plan.columns) {
            Inform("The frames of the image do not match its size: saving aborted.");
            return false;
        }
        for (int f = 0; f < h.nbOfFrames; ++f)
            frames.push_back(block->GetFrames(static_cast<unsigned int>(f)));
    } else {
        frames.push_back(data.GetIDataAddress());
    }
    for (const int32_t* f : frames)
        if (f == nullptr) {
            Inform("The image holds no pixels: saving aborted.");
            return false;
        }
    plan.frames = static_cast<int>(frames.size());
    const size_t n = static_cast<size_t>(plan.rows) * plan.columns;

    if (data.GetRGB()) {
        plan.rgb = true;
        plan.samples = 3;
        plan.bitsAllocated = plan.bitsStored = 8;
        plan.bytes.resize(3 * n * frames.size());
        char* out = plan.bytes.data();
        for (const int32_t* f : frames)
            for (size_t i = 0; i < n; ++i) {
                const uint32_t v = static_cast<uint32_t>(f[i]);
                *out++ = static_cast<char>(v & 0xFF);
                *out++ = static_cast<char>((v >> 8) & 0xFF);
                *out++ = static_cast<char>((v >> 16) & 0xFF);
            }
        return true;
    }

    plan.bitsAllocated = h.bitsAllocated;
    if (plan.bitsAllocated != 8 && plan.bitsAllocated != 16) {
        Inform("Images of " + std::to_string(plan.bitsAllocated) +
               " bits allocated cannot be saved: only 8 and 16 bits are written.");
        return false;
    }
    plan.monochrome1 = (h.bitFieldImageRepresentation & 0x200) && h.photometricInterpretation == 0;
    PlanRescale(h, plan);
    const size_t bytesPerValue = plan.bitsAllocated / 8;
    plan.bytes.resize(bytesPerValue * n * frames.size());
    char* out = plan.bytes.data();
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    // The extremes, then the low bytes of each value in file order: two plain loops the compiler
    // vectorises.
    for (const int32_t* f : frames) {
        int32_t frameLo = INT32_MAX, frameHi = INT32_MIN;
        for (size_t i = 0; i < n; ++i) {
            frameLo = std::min(frameLo, f[i]);
            frameHi = std::max(frameHi, f[i]);
        }
        lo = std::min<int64_t>(lo, frameLo);
        hi = std::max<int64_t>(hi, frameHi);
        if (bytesPerValue == 2) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            for (size_t i = 0; i < n; ++i) {
                const uint16_t v = static_cast<uint16_t>(f[i]);
                std::memcpy(out + 2 * i, &v, 2);
            }
#else
            for (size_t i = 0; i < n; ++i) {
                out[2 * i] = static_cast<char>(f[i] & 0xFF);
                out[2 * i + 1] = static_cast<char>((f[i] >> 8) & 0xFF);
            }
#endif
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(f[i] & 0xFF);
        }
        out += bytesPerValue * n;
    }
    if (n == 0) lo = hi = 0;
    return DescribeRange(h, lo, hi, plan);
}

void AppendPixelData(DCM_WRITE_FILE& file, const std::string& vr, uint32_t length) {
    file.AppendU16(0x7FE0);
    file.AppendU16(0x0010);
    file.Append(vr.data(), 2);
    file.AppendU16(0);
    file.AppendU32(length);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Save

bool DCM_STRUCT::RefusedWithoutPixels(const std::string& action) const {
    if (!noPixelData) return false;
    // Named by the file that holds none (a plain copy's name is no file).
    std::error_code ec;
    const std::string file =
        std::filesystem::is_regular_file(name, ec) || bridgeSource.empty() ? std::string(name) : bridgeSource;
    Inform("\"" + file + "\" holds no pixel data: an image without pixels is not " + action + ".");
    return true;
}

bool DCM_STRUCT::Save(const std::string& path) {
    const size_t cut = path.find_last_of(":/\\");
    if (cut == std::string::npos) return Save(std::string(), path);
    return Save(path.substr(0, cut + 1), path.substr(cut + 1));
}

bool DCM_STRUCT::Save(const std::string& folder, const std::string& fileName) {
    SaveForm form;
    return Save(folder, fileName, form);
}

bool DCM_STRUCT::Save(const std::string& folder, const std::string& fileName, SaveForm& form) {
    form.refused = form.replaced.size();
    std::string target = fileName;
    if (target.empty()) {
        std::string ownFolder;
        GetPathAndName(ownFolder, target);
        const size_t dot = target.find_last_of('.');
        target = dot == std::string::npos ? target + ".dcm" : target.substr(0, dot + 1) + "dcm";
    }
    return SaveTo(folder + target, form);
}

bool DCM_STRUCT::Save(const std::string& path, SaveForm& form) {
    form.refused = form.replaced.size();
    return SaveTo(path, form);
}

bool DCM_STRUCT::SaveTo(const std::string& path, SaveForm& replace) {
    replace.written.clear();
    if (!header || !Data) {
        Inform("The image holds no header or no pixels: saving aborted.");
        return false;
    }
    // The writer's own elements stand before or outside the element set: they are not replaced.
    for (size_t i = 0; i < replace.replaced.size(); ++i) {
        const SaveForm::Element& r = replace.replaced[i];
        const uint32_t tag = static_cast<uint32_t>(r.group) << 16 | r.element;
        if (r.group <= 0x0002 || tag <= 0x00080018u || r.group >= 0x7FE0) {
            replace.refused = i;
            return false;
        }
    }
    InitDataPath();
    DCM_WRITE_FILE file(path);
    if (!file.LoadTable(DataPath)) {
        Inform("The element table \"" + DataPath + "\" cannot be read: saving aborted.");
        return false;
    }
    file.WritePreambule();
    if (!IsBitFieldExists(0x4) && GetModalityNumber() != -1) SetBitField(0x4, true);
    ListForm form;
    // A copy made in memory reads what the file of the image it was copied from holds.
    std::error_code ec;
    const bool ownFile = std::filesystem::is_regular_file(name, ec);
    const std::string sourceFile = ownFile ? std::string(name) : bridgeSource;
    form.source = ReadSourceValues(sourceFile, IsDicom(), parent != nullptr || !ownFile);
    // The file's pixels (the loaded image's, a child copy's, an unchanged plain copy's) keep what
    // describes them; an image computed from them does not.
    const bool ownPixels = replace.samples == nullptr && PixelsOfSourceFile();
    // A matrix the file gave no pixels for is blank, not an image: nothing is made up.
    if (ownPixels && RefusedWithoutPixels("saved")) return false;
    if (!ownPixels) form.source.windowCenter.clear(), form.source.windowWidth.clear();
    form.sopClass =
        storageClassUid.empty() ? StorageClassFor(*header, Colour(*header, Data.get())) : storageClassUid;
    std::string imageType = form.source.imageType;
    file.WriteColumns = static_cast<int32_t>(Data->GetNbOfCols());
    file.WriteRows = static_cast<int32_t>(Data->GetNbOfRows());
    std::string D, T;
    if (!GetDateAndTime(D, T)) {
        Inform("No valid date or time: saving aborted.");
        return false;
    }
    DCM_HEADER h = *header;
    form.modalityMadeUp = OtherModality(h);
    if (fileContext.Preamble_Is_Found()) PositionsToFile(h);
    PixelPlan pixels;
    if (!PlanPixels(h, *Data, pixels, replace.samples, replace.sampleBase)) return false;
    // What the source file holds, carried into the copy; for pixels resampled on a known grid,
    // what it measures in its pixels is carried onto the copy's.
    std::vector<quordcmtk::EncodedElement> carried;
    std::string lossyMethod;
    bool carriedRead = false;
    if (form.source.fromFile) {
        quordcmtk::PixelGrid grid;
        grid.across = sourceSpanAcross, grid.down = sourceSpanDown;
        grid.columns = pixels.columns, grid.rows = pixels.rows;
        form.regridKnown = sourceSpanAcross > 0.0 && sourceSpanDown > 0.0;
        carriedRead = quordcmtk::ReadDataSetForCopy(form.source.path, carried, &lossyMethod,
                                                    form.regridKnown ? &grid : nullptr);
    }
    // A file that describes its frames in functional groups (the enhanced images) keeps its class
    // and its groups with its own frames: no class of ours could hold what they say.
    const bool functionalGroups =
        carriedRead && std::any_of(carried.begin(), carried.end(), [](const quordcmtk::EncodedElement& c) {
            return c.group == 0x5200 && (c.element == 0x9229 || c.element == 0x9230);
        });
    form.keepsGroups = storageClassUid.empty() && functionalGroups && !form.source.sopClass.empty() &&
                       TheirFrames(pixels, form.source);
    double sourceFrames = 1.0;
    if (!form.source.frames.empty() && !Dcm_TextToReal(form.source.frames, sourceFrames)) sourceFrames = 1.0;
    // A copy of one of the file's frames holds that frame's values of its per-frame vectors.
    if (carriedRead && pixels.frames == 1 && sourceFrames > 1.0) KeepFrameValues(carried, sourceFrame);
    form.ownFramePointer =
        pixels.frames >= 2 && sourceFrames == pixels.frames && carriedRead && CapturePointer(carried);
    // Its frames are the file's: a copy of them keeps the Image Type their Frame Types agree with.
    if (form.keepsGroups)
        form.sopClass = form.source.sopClass, imageType = form.source.imageType;
    else if (storageClassUid.empty() && !functionalGroups && KeepsFileClass(pixels, form.source))
        form.sopClass = form.source.sopClass;
    else if (storageClassUid.empty() && pixels.frames >= 2)
        form.sopClass = MultiFrameClass(pixels, form.source);
    // The PET class chosen for the modality must be met from what the image holds; the file's own
    // is kept as the file has it.
    if (form.sopClass == kPetClass && form.sopClass != form.source.sopClass &&
        !PetComplete(h, form.source, pixels))
        form.sopClass = kSecondaryCaptureClass;
    // The loaded image keeps its Image Type, every value; anything else made from images is derived,
    // which changes only the first two. An ophthalmic photograph's copy of its file's own pixels
    // keeps the file's: derived, it would have to name the images it came from and how.
    const bool ophthalmic = form.sopClass == kOphthalmic8Class || form.sopClass == kOphthalmic16Class;
    const bool derivedType = form.source.derived && !(ophthalmic && ownPixels);
    if (derivedType && !imageType.empty() && !form.keepsGroups) {
        const std::vector<std::string> values = SplitValues(imageType);
        imageType = "DERIVED\\SECONDARY";
        for (size_t i = 2; i < values.size(); ++i) imageType += "\\" + values[i];
    }
    // An image without one gets an Image Type only where its class requires it, in its terms.
    if (imageType.empty()) {
        imageType = RequiredImageType(form.sopClass, derivedType);
    }
    // An NM, PET or ophthalmic image is always a primary one (the only second value their classes
    // allow); a file's own value, whatever it holds, is its own.
    const std::string secondary = "DERIVED\\SECONDARY";
    if ((form.sopClass == kNmClass || form.sopClass == kPetClass || ophthalmic) &&
        imageType != form.source.imageType && imageType.rfind(secondary, 0) == 0)
        imageType = "DERIVED\\PRIMARY" + imageType.substr(secondary.size());
    // The element list first, replacements included: its texts decide the character set declared
    // before them.
    ElementSet elements(file);
    form.pixels = &pixels;
    WriteElementList(elements, h, D, T, form);
    // Everything else the source file holds goes with it.
    const bool anonymised = replace.anonymised;
    std::string sourceInstance;
    if (carriedRead) {
        CarrySource(elements, carried, lossyMethod, form, ownPixels,
                    Section(h, "CT") || Section(h, "MR") || Section(h, "PT") || Section(h, "CR"));
        for (const quordcmtk::EncodedElement& c : carried)
            if (c.group == 0x0008 && c.element == 0x0018 && c.bytes.size() > 8) {
                sourceInstance = c.bytes.substr(8);
                while (!sourceInstance.empty() &&
                       (sourceInstance.back() == '\0' || sourceInstance.back() == ' '))
                    sourceInstance.pop_back();
            }
    }
    // A rescale pair the file gave (of a modality whose header holds none) comes with the type its
    // class requires: the file's, else unspecified.
    if (elements.Has(0x0028, 0x1052) && !elements.Has(0x0028, 0x1054) && RescaleTypeRequired(form.sopClass))
        elements.PutAs(0x0028, 0x1054, DCM_VR_LO, "%s", "US");
    if (form.keepsGroups) {
        // The file's own frames under its own class: its data set as it stands, where the header
        // record's words could only add what the class does not allow (a top-level position) or
        // change what it holds; only the instance, the pixel description, a copy's series and
        // its lossy marks are the save's.
        elements.Restrict(carried, [](uint16_t group, uint16_t element) {
            return PixelDescription(group, element) || (group == 0x0020 && element == 0x000E) ||
                   (group == 0x0028 && (element == 0x2110 || element == 0x2114));
        });
        if (!elements.Has(0x0028, 0x0008)) elements.Put(0x0028, 0x0008, "%d", pixels.frames);
    }
    for (size_t i = 0; i < replace.replaced.size(); ++i) {
        const SaveForm::Element& r = replace.replaced[i];
        // An anonymised copy gains no attribute its source lacks: the writer wrote those its class
        // requires.
        if (anonymised && !elements.Has(r.group, r.element)) continue;
        if (!elements.Replace(r.group, r.element, r.vr, r.value)) {
            replace.refused = i;
            return false;
        }
    }
    // The file's own frames under their class are written as the file has them.
    if (!form.keepsGroups) LateralityWhereRequired(elements);
    std::string instance;
    if (anonymised) {
        // The whole data set, the writer's elements and the source's alike, through the profile.
        quordcmtk::Deidentifier own(Dcm_NewUid);
        for (const SaveForm::Element& r : replace.replaced) own.KeepUntouched(r.group, r.element);
        quordcmtk::Deidentifier& profile = replace.deidentifier != nullptr ? *replace.deidentifier : own;
        std::vector<quordcmtk::EncodedElement> list = elements.Elements();
        if (!profile.Apply(list, form.sopClass)) {
            Inform("The copy's data set cannot be de-identified: saving aborted.");
            return false;
        }
        elements.SetElements(list);
        // The copy of an instance stands for it: a file of the run that references it finds it.
        instance = profile.Uid(Dcm_IsValidUid(sourceInstance) ? sourceInstance : Dcm_NewUid());
    }
    if (!WriteUIDs(file, elements.CharacterSet(), imageType, form.sopClass, instance)) return false;
    elements.WriteTo(file.Bytes());
    const size_t beforePixels = file.GetBytes().size();
    const char* data =
        pixels.source16 != nullptr ? reinterpret_cast<const char*>(pixels.source16) : pixels.bytes.data();
    const size_t size = pixels.source16 != nullptr ? 2 * pixels.sourceCount : pixels.bytes.size();
    // An odd length gets its pad byte.
    AppendPixelData(file, pixels.bitsAllocated == 8 ? "OB" : "OW", static_cast<uint32_t>(size + size % 2));
    // The data set is written once, as a stream: what comes before the pixel data, then the pixel
    // data from where they are. Series of hundreds of files are saved in a row: the system flushes
    // them in its own time.
    // A failed write makes Commit fail: the file is answered once, there.
    Std_SafeFile out(path);
    static_cast<void>(out.Write(file.GetBytes().data(), file.GetBytes().size()));
    static_cast<void>(out.Write(data, size));
    if (size % 2 != 0) static_cast<void>(out.Write("", 1));
    if (!out.Commit(false)) {
        Std_MessageDialog(out.Error(), mtError, "Error");
        return false;
    }
    if (replace.keepWritten) replace.written.assign(file.GetBytes(), 0, beforePixels);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Header-only writer and pixel data writer

bool DCM_STRUCT::WriteHeader(FILE* out) {
    return WriteHeader(out, GetNbOfCols(), GetNbOfRows());
}

bool DCM_STRUCT::WriteHeader(FILE* out, int columns, int rows) {
    if (out == nullptr || !header) return false;
    InitDataPath();
    DCM_WRITE_FILE file;
    if (!file.LoadTable(DataPath)) {
        Inform("The element table \"" + DataPath + "\" cannot be read: saving aborted.");
        return false;
    }
    file.WritePreambule();
    DCM_HEADER h = *header;
    const bool modalityMadeUp = OtherModality(h);
    if (fileContext.Preamble_Is_Found()) PositionsToFile(h);
    file.WriteColumns = columns;
    file.WriteRows = rows;
    std::string D, T;
    if (!GetDateAndTime(D, T)) {
        Inform("Pas de date ou de temps valide: sauvegarde interrompue");
        return false;
    }
    ElementSet elements(file);
    ListForm form;
    form.headerOnly = true;
    form.modalityMadeUp = modalityMadeUp;
    form.sopClass =
        storageClassUid.empty() ? StorageClassFor(*header, Colour(*header, Data.get())) : storageClassUid;
    form.columns = columns;
    form.rows = rows;
    WriteElementList(elements, h, D, T, form);
    if (!WriteUIDs(file, elements.CharacterSet(), RequiredImageType(form.sopClass, false), form.sopClass))
        return false;
    elements.WriteTo(file.Bytes());
    uint64_t length = 0;
    const uint64_t n =
        columns > 0 && rows > 0 ? static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) : 0;
    if (h.bitsAllocated == 16) length = 2 * n;
    if (h.bitsAllocated == 8)
        length = (h.photometricInterpretation == 0 || h.photometricInterpretation == 1) ? n : 3 * n;
    if (h.multiFrame) length *= static_cast<uint64_t>(std::max<int>(h.nbOfFrames, 0));
    // An odd length gets the pad byte WriteData ends with.
    length = std::min<uint64_t>(length + length % 2, UINT32_MAX - 1);
    AppendPixelData(file, h.bitsAllocated == 8 ? "OB" : "OW", static_cast<uint32_t>(length));
    return std::fwrite(file.GetBytes().data(), 1, file.GetBytes().size(), out) == file.GetBytes().size();
}

bool DCM_STRUCT::WriteData(FILE* out) const {
    if (out == nullptr || !header) return false;
    const DCM_HEADER h = *header;
    const uint32_t C = h.bitFieldImageRepresentation;
    const int allocated = (C & 0x10) ? h.bitsAllocated : 16;
    const int stored = (C & 0x20) ? h.bitsStored : 12;
    const int highBit = (C & 0x40) ? h.highBit : 11;
    const int samples = (C & 0x4) ? h.samplesPerPixel : 1;
    const int photometric = (C & 0x200) ? h.photometricInterpretation : 0;
    const int planar = (C & 0x8) ? h.planarConfiguration : 0;
    const int rows = (h.bitField & 0x1000) ? static_cast<uint16_t>(h.nbOfRows) : 0;
    const int columns = (h.bitField & 0x2000) ? static_cast<uint16_t>(h.nbOfCols) : 0;
    int frames = (C & 0x2) ? h.nbOfFrames : 1;
    bool multi = frames >= 2;
    if (C & 0x1) {
        multi = h.multiFrame;
        if (!multi) frames = 1;
    }
    if (allocated < stored) return false;
    const int shift = stored - highBit - 1;
    // A negative shift would move the values out of the bits they are declared in.
    if (shift < 0 || allocated < 8 || allocated > 32 || samples < 1 || frames < 1) return false;
    if (photometric != 0 && photometric != 1 && photometric != 3) return true;
    const size_t b = static_cast<size_t>(allocated / 8);
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    if (photometric == 3 && samples < 3) return false;
    std::string buffer;
    uint64_t written = 0;
    for (int f = 0; f < frames; ++f) {
        const int32_t* values = nullptr;
        if (multi) {
            const DCM_FRAME* block = Data ? Data->GetFrameBlock() : nullptr;
            if (block == nullptr || block->GetFrameSize() < n) return false;
            values = block->GetFrames(static_cast<unsigned int>(f));
        } else if (Data && Data->GetSize() >= n) {
            values = Data->GetIDataAddress();
        }
        if (values == nullptr) return false;
        auto put = [&](char* at, uint32_t v) {
            const uint64_t shifted = static_cast<uint64_t>(v) << shift;
            for (size_t k = 0; k < b && k < 8; ++k) at[k] = static_cast<char>((shifted >> (8 * k)) & 0xFF);
        };
        if (photometric == 3 && planar != 0) {
            for (int plane = 0; plane < samples; ++plane) {
                buffer.assign(b * n, '\0');
                if (plane < 3)
                    for (size_t i = 0; i < n; ++i)
                        put(&buffer[i * b], (static_cast<uint32_t>(values[i]) >> (8 * plane)) & 0xFF);
                if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) return false;
                written += buffer.size();
            }
            continue;
        }
        const size_t pixelBytes = b * static_cast<size_t>(samples);
        buffer.assign(pixelBytes * n, '\0');
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = static_cast<uint32_t>(values[i]);
            if (photometric == 3) {
                for (int s = 0; s < 3; ++s) put(&buffer[i * pixelBytes + s * b], (v >> (8 * s)) & 0xFF);
            } else {
                put(&buffer[i * pixelBytes], v);
            }
        }
        if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) return false;
        written += buffer.size();
    }
    // Pixel data of odd length end with a pad byte (WriteHeader counts it).
    return written % 2 == 0 || std::fputc(0, out) != EOF;
}
