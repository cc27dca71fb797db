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
#include <Standard/std_log.h>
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

#include "writer/dcm_class_rules.h"
#include "writer/dcm_pixel_plan.h"
#include "writer/dcm_source_elements.h"
#include "writer/dcm_writer_text.h"

using namespace dcm_writer;

std::string DCM_STRUCT::DataPath;

namespace {

// Those values as the writer takes them: one "%s" each.
std::vector<DCM_WRITE_VALUE> WriteValues(const std::string& text, std::string& format) {
    std::vector<DCM_WRITE_VALUE> values;
    format.clear();
    for (const std::string& v : SplitValues(text)) values.push_back(DCM_WRITE_VALUE::From(v)), format += "%s";
    return values;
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
        const uint32_t tag = static_cast<uint32_t>(group) << 16 | element;
        Untake(tag);
        elements[tag] = one.GetBytes();
        return true;
    }
    void Uid(uint16_t group, uint16_t element, const std::string& uid) {
        if (Dcm_IsValidUid(uid)) Put(group, element, "%s", uid);
    }
    bool Has(uint16_t group, uint16_t element) const {
        return Held(static_cast<uint32_t>(group) << 16 | element) != nullptr;
    }
    // The value text of a short-form element held, or "" when there is none.
    std::string Value(uint16_t group, uint16_t element) const {
        const std::string* held = Held(static_cast<uint32_t>(group) << 16 | element);
        return held == nullptr ? std::string() : ValueText(*held);
    }
    // The elements of the source file the image was read from (ReadDataSetForCopy's, in tag order),
    // none of them in the set yet: Carry and Restrict take them in. The set holds them from now on,
    // each once: no element of the source is copied.
    void Adopt(std::vector<quordcmtk::EncodedElement>&& elements) {
        source = std::move(elements);
        taken.assign(source.size(), 0);
    }
    // The source's element of the tag, whether the set holds it or not; null when the source holds
    // none.
    const std::string* Source(uint16_t group, uint16_t element) const {
        const size_t at = SourceIndex(static_cast<uint32_t>(group) << 16 | element);
        return at == kNone ? nullptr : &source[at].bytes;
    }
    // The elements of the source, where the set holds none, an empty one, or one that only says the
    // same in the header record's words; those the save sets on purpose (setHere) stay the writer's.
    template <typename SetHere>
    void Carry(SetHere setHere) {
        for (size_t i = 0; i < source.size(); ++i) {
            const quordcmtk::EncodedElement& e = source[i];
            if (taken[i] || setHere(e.group, e.element)) continue;
            const auto it = elements.find(static_cast<uint32_t>(e.group) << 16 | e.element);
            if (it == elements.end()) {
                taken[i] = 1;
            } else if ((!Usable(it->second) && Usable(e.bytes)) || SameAsSource(it->second, e.bytes)) {
                elements.erase(it);
                taken[i] = 1;
            }
        }
    }
    // Only the elements the source holds, with its values, but for those the save sets on purpose
    // (setHere), which stay the writer's.
    template <typename SetHere>
    void Restrict(SetHere setHere) {
        for (auto it = elements.begin(); it != elements.end();) {
            if (setHere(static_cast<uint16_t>(it->first >> 16), static_cast<uint16_t>(it->first & 0xFFFF))) {
                ++it;
                continue;
            }
            const size_t at = SourceIndex(it->first);
            if (at != kNone) taken[at] = 1;
            it = elements.erase(it);
        }
    }
    // Hands every element held to write, in tag order; false as soon as write does.
    template <typename Write>
    bool WriteTo(Write write) const {
        bool written = true;
        Merged([&](const std::string& encoded) { written = written && write(encoded); });
        return written;
    }
    // Every element held, in tag order, taken out of the set; and the set made of such a list (a
    // de-identified one). Nothing is copied.
    std::vector<quordcmtk::EncodedElement> TakeElements() {
        std::vector<quordcmtk::EncodedElement> list;
        size_t count = elements.size();
        for (const char t : taken) count += t != 0;
        list.reserve(count);
        const auto move = [&list](std::pair<const uint32_t, std::string>& own) {
            list.push_back({static_cast<uint16_t>(own.first >> 16), static_cast<uint16_t>(own.first & 0xFFFF),
                            std::move(own.second)});
        };
        auto own = elements.begin();
        for (size_t i = 0; i < source.size(); ++i) {
            for (; own != elements.end() && own->first < Key(source[i]); ++own) move(*own);
            if (taken[i]) list.push_back(std::move(source[i]));
        }
        for (; own != elements.end(); ++own) move(*own);
        elements.clear();
        source.clear();
        taken.clear();
        return list;
    }
    void SetElements(std::vector<quordcmtk::EncodedElement>&& list) {
        elements.clear();
        source = std::move(list);
        taken.assign(source.size(), 1);
    }
    // The Specific Character Set of the texts held: UTF-8 (as the model keeps texts) when one goes
    // beyond ASCII, none otherwise.
    std::string CharacterSet() const {
        bool beyond = false;
        Merged([&](const std::string& encoded) { beyond = beyond || TextBeyondAscii(encoded); });
        return beyond ? "ISO_IR 192" : std::string();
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
        const std::string* held = Held(tag);
        if (held == nullptr) {
            elements.emplace(tag, encoded);
        } else if (!Usable(*held) && Usable(encoded)) {
            Untake(tag);
            elements[tag] = encoded;
        }
    }

    static constexpr size_t kNone = static_cast<size_t>(-1);
    static uint32_t Key(const quordcmtk::EncodedElement& e) {
        return static_cast<uint32_t>(e.group) << 16 | e.element;
    }
    // The place of the source's element of the tag, or kNone.
    size_t SourceIndex(uint32_t tag) const {
        const auto at =
            std::lower_bound(source.begin(), source.end(), tag,
                             [](const quordcmtk::EncodedElement& e, uint32_t t) { return Key(e) < t; });
        return at != source.end() && Key(*at) == tag ? static_cast<size_t>(at - source.begin()) : kNone;
    }
    // The element of the tag the set holds (the writer's or the source's), or null.
    const std::string* Held(uint32_t tag) const {
        const auto it = elements.find(tag);
        if (it != elements.end()) return &it->second;
        const size_t at = SourceIndex(tag);
        return at != kNone && taken[at] ? &source[at].bytes : nullptr;
    }
    // The source's element of the tag leaves the set (the writer's takes its place).
    void Untake(uint32_t tag) {
        const size_t at = SourceIndex(tag);
        if (at != kNone) taken[at] = 0;
    }
    // Calls use on every element held, in tag order.
    template <typename Use>
    void Merged(Use use) const {
        auto own = elements.begin();
        for (size_t i = 0; i < source.size(); ++i) {
            for (; own != elements.end() && own->first < Key(source[i]); ++own) use(own->second);
            if (taken[i]) use(source[i].bytes);
        }
        for (; own != elements.end(); ++own) use(own->second);
    }

    std::shared_ptr<const DCM_ELEMENT_TABLE> table;
    // The writer's own elements, by tag; and the source's, in tag order, with which of them the set
    // holds (never a tag of both at once).
    std::map<uint32_t, std::string> elements;
    std::vector<quordcmtk::EncodedElement> source;
    std::vector<char> taken;
};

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

namespace {

// The file meta information, then the data set's first elements: the Specific Character Set (none
// when empty), the Image Type (none when empty, but where emptyImageType says the class requires it
// present), the class and the instance.
bool WriteInstanceStart(DCM_WRITE_FILE& file, const std::string& characterSet, const std::string& imageType,
                        bool emptyImageType, const std::string& sopClass, const std::string& instance) {
    if (!file.GetTable()) file.SetTable(Dcm_GetLoadedElementTable());
    file.ExplicitVR = true;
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
    if (!imageType.empty() || emptyImageType) {
        std::string format;
        const std::vector<DCM_WRITE_VALUE> values = WriteValues(imageType, format);
        ok = ok && file.WriteElement(0x0008, 0x0008, format.c_str(), values.data(), values.size());
    }
    // A file without its SOP class or instance is no DICOM object: the save must fail, not succeed.
    ok = ok && Dcm_WriteElement(file, 0x0008, 0x0016, "%s", sopClass);
    return ok && Dcm_WriteElement(file, 0x0008, 0x0018, "%s", instance);
}

}  // namespace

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
    const std::string sopClass = !storageClass.empty() ? storageClass
                                 : storageClassUid.empty()
                                     ? StorageClassFor(*header, Colour(*header, Data.get()))
                                     : storageClassUid;
    return WriteInstanceStart(file, characterSet, imageType, false, sopClass,
                              instanceUid.empty() ? Dcm_NewUid() : instanceUid);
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

// The series' Laterality, empty, where its class requires it and the set holds none (see
// SeriesLateralityRequired). Frame Laterality lives in functional groups, which a save writes only
// with the file's own frames, as the file has them (nothing is added there).
void LateralityWhereRequired(ElementSet& e) {
    if (!e.Has(0x0020, 0x0060) && SeriesLateralityRequired(e.Value(0x0018, 0x0015), e.Has(0x0020, 0x0062)))
        e.PutAs(0x0020, 0x0060, DCM_VR_CS, "%s", std::string());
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

// An image read from a file with a meta header keeps the corner of its first pixel: its file gets the pixel's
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

// The source's elements into the set (ElementSet::Carry), except what this save sets on purpose:
// the instance (its class, UID, creation, image type, character set: WriteInstanceStart writes them), the
// pixel description, and for pixels that are no longer the source's (an image computed from it) or
// are colour, the display window and padding that described those. A source compressed with loss
// marks its copy lossy.
void CarrySource(ElementSet& e, const std::string& lossyMethod, const ListForm& form, bool ownPixels,
                 bool pairHeld) {
    const bool rgb = form.pixels != nullptr && form.pixels->rgb;
    // Where the header holds no rescale pair (a modality without one), the stored values are still
    // the source's and so is their pair.
    const bool rescaled = e.Has(0x0028, 0x1052) || !pairHeld;
    const bool framed = e.Has(0x0028, 0x0008);
    // A matrix of another size than the source's (a resized copy) makes what is measured in the
    // source's pixels wrong: the imager's pixel spacing, the ultrasound regions, the overlays.
    auto sourceSize = [&e](uint16_t element) {
        const std::string* c = e.Source(0x0028, element);
        return c != nullptr && c->size() >= 10
                   ? static_cast<unsigned>(static_cast<uint8_t>((*c)[8]) | static_cast<uint8_t>((*c)[9]) << 8)
                   : 0u;
    };
    const bool regridded = form.pixels != nullptr && (sourceSize(0x0010) != form.pixels->rows ||
                                                      sourceSize(0x0011) != form.pixels->columns);
    e.Carry([&](uint16_t group, uint16_t element) {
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
        const auto number = [&e](uint16_t element, bool signedSource, int64_t& value) {
            const std::string* c = e.Source(0x0028, element);
            if (c == nullptr || c->size() != 10) return false;
            const uint16_t raw =
                static_cast<uint16_t>(static_cast<uint8_t>((*c)[8]) | static_cast<uint8_t>((*c)[9]) << 8);
            value = signedSource || c->compare(4, 2, "SS") == 0 ? int64_t{static_cast<int16_t>(raw)}
                                                                : int64_t{raw};
            return true;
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

// The display window of a copy whose pixels are not the source's, where its class requires one
// (WindowRequired) and the set holds neither a window nor a VOI LUT: the source's (its window with
// its explanation, or its VOI LUT) where the copy's values keep the source's stored range under the
// same rescale, so that it still means what it meant; else one that spans the copy's values.
void WindowWhereRequired(ElementSet& e, const PixelPlan& p, const SourceValues& s,
                         const std::string& sopClass) {
    if (!WindowRequired(sopClass, e.Value(0x0008, 0x0068)) || e.Has(0x0028, 0x1050) || e.Has(0x0028, 0x3010))
        return;
    const auto number = [](const std::string& text, double none) {
        double v = 0.0;
        return !text.empty() && Dcm_TextToReal(text, v) && std::isfinite(v) ? v : none;
    };
    const auto same = [](double a, double b) {
        return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
    };
    const double intercept = number(e.Value(0x0028, 0x1052), 0.0);
    const double slope = number(e.Value(0x0028, 0x1053), 1.0);
    const double bitsStored = number(s.bitsStored, 0.0);
    const bool sameRescale =
        same(intercept, number(s.rescaleIntercept, 0.0)) && same(slope, number(s.rescaleSlope, 1.0));
    if (sameRescale && bitsStored >= 1.0 && bitsStored <= 32.0 &&
        WithinStoredRange(p, static_cast<int>(bitsStored), number(s.pixelRepresentation, 0.0) == 1.0 ? 1 : 0))
        e.Carry([](uint16_t group, uint16_t element) {
            return group != 0x0028 ||
                   (element != 0x1050 && element != 0x1051 && element != 0x1055 && element != 0x3010);
        });
    if (e.Has(0x0028, 0x1050) || e.Has(0x0028, 0x3010)) return;
    // The linear window whose first and last steps are the copy's smallest and largest values.
    const double a = intercept + slope * static_cast<double>(p.smallest);
    const double b = intercept + slope * static_cast<double>(p.largest);
    const double low = std::min(a, b), high = std::max(a, b);
    e.PutAs(0x0028, 0x1050, DCM_VR_DS, "%lf", (low + high + 1.0) / 2.0);
    e.PutAs(0x0028, 0x1051, DCM_VR_DS, "%lf", high - low + 1.0);
}

// Says once why the image is not saved: the copy cannot carry all its file holds (why: the read's
// reason, its first line what a user can act on, figures on the next). Nothing is written. False.
bool RefusedCopy(const std::string& image, const std::string& why) {
    Std_MessageLinesDialog(
        {Std_RefusalMessage(image + " is not saved: the copy cannot carry all its file holds, since ", why)},
        mtError, "Error");
    return false;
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
    std::string unread;
    form.source = ReadSourceValues(sourceFile, IsDicom(), parent != nullptr || !ownFile, &unread);
    if (!unread.empty()) return RefusedCopy(GetMessageName(), unread);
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
        // A source whose elements cannot all be carried gives no copy: never one written short.
        if (!quordcmtk::ReadDataSetForCopy(form.source.path, carried, &lossyMethod,
                                           form.regridKnown ? &grid : nullptr)) {
            std::string why = quordcmtk::ValueReadRefusal();
            if (why.empty()) why = quordcmtk::DicomRefusal(form.source.path);
            return RefusedCopy(GetMessageName(),
                               why.empty() ? std::string("its elements cannot be read") : why);
        }
        carriedRead = true;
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
    // The loaded image keeps its Image Type, every value; anything else made from images is derived.
    imageType = ImageTypeOfCopy(form.source.imageType, form.sopClass, form.source.derived, ownPixels,
                                form.keepsGroups);
    // The element list first, replacements included: its texts decide the character set declared
    // before them.
    ElementSet elements(file);
    form.pixels = &pixels;
    WriteElementList(elements, h, D, T, form);
    // Everything else the source file holds goes with it.
    const bool anonymised = replace.anonymised;
    std::string sourceInstance;
    if (carriedRead) {
        // The set holds the source's elements from here on (each once: none is copied).
        elements.Adopt(std::move(carried));
        CarrySource(elements, lossyMethod, form, ownPixels,
                    Section(h, "CT") || Section(h, "MR") || Section(h, "PT") || Section(h, "CR"));
        if (const std::string* c = elements.Source(0x0008, 0x0018); c != nullptr && c->size() > 8) {
            sourceInstance = c->substr(8);
            while (!sourceInstance.empty() && (sourceInstance.back() == '\0' || sourceInstance.back() == ' '))
                sourceInstance.pop_back();
        }
    }
    // A rescale pair the file gave (of a modality whose header holds none) comes with the type its
    // class requires: the file's, else unspecified.
    if (elements.Has(0x0028, 0x1052) && !elements.Has(0x0028, 0x1054) && RescaleTypeRequired(form.sopClass))
        elements.PutAs(0x0028, 0x1054, DCM_VR_LO, "%s", "US");
    if (!ownPixels && !form.keepsGroups) WindowWhereRequired(elements, pixels, form.source, form.sopClass);
    if (form.keepsGroups) {
        // The file's own frames under its own class: its data set as it stands, where the header
        // record's words could only add what the class does not allow (a top-level position) or
        // change what it holds; only the instance, the pixel description, a copy's series and
        // its lossy marks are the save's.
        elements.Restrict([](uint16_t group, uint16_t element) {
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
        // Worked on in place: the list holds the set's elements, not copies of them.
        std::vector<quordcmtk::EncodedElement> list = elements.TakeElements();
        if (!profile.Apply(list, form.sopClass)) {
            Inform("The copy's data set cannot be de-identified: saving aborted.");
            return false;
        }
        elements.SetElements(std::move(list));
        // The copy of an instance stands for it: a file of the run that references it finds it.
        instance = profile.Uid(Dcm_IsValidUid(sourceInstance) ? sourceInstance : Dcm_NewUid());
    }
    if (!WriteInstanceStart(file, elements.CharacterSet(), imageType, ImageTypePresentEmpty(form.sopClass),
                            form.sopClass, instance.empty() ? Dcm_NewUid() : instance))
        return false;
    const char* data =
        pixels.source16 != nullptr ? reinterpret_cast<const char*>(pixels.source16) : pixels.bytes.data();
    const size_t size = pixels.source16 != nullptr ? 2 * pixels.sourceCount : pixels.bytes.size();
    // An odd length gets its pad byte.
    DCM_WRITE_FILE pixelHeader;
    AppendPixelData(pixelHeader, pixels.bitsAllocated == 8 ? "OB" : "OW",
                    static_cast<uint32_t>(size + size % 2));
    // The data set is written once, as a stream: the file's start, each element from where the set
    // holds it, then the pixel data from where they are. Series of hundreds of files are saved in a
    // row: the system flushes them in its own time.
    // A failed write makes Commit fail: the file is answered once, there.
    Std_SafeFile out(path);
    static_cast<void>(out.Write(file.GetBytes().data(), file.GetBytes().size()));
    static_cast<void>(
        elements.WriteTo([&out](const std::string& b) { return out.Write(b.data(), b.size()); }));
    static_cast<void>(out.Write(pixelHeader.GetBytes().data(), pixelHeader.GetBytes().size()));
    static_cast<void>(out.Write(data, size));
    if (size % 2 != 0) static_cast<void>(out.Write("", 1));
    if (!out.Commit(false)) {
        Std_MessageDialog(out.Error(), mtError, "Error");
        return false;
    }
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
    if (!WriteInstanceStart(file, elements.CharacterSet(), RequiredImageType(form.sopClass, false),
                            ImageTypePresentEmpty(form.sopClass), form.sopClass, Dcm_NewUid()))
        return false;
    static_cast<void>(elements.WriteTo([&file](const std::string& b) {
        file.Bytes() += b;
        return true;
    }));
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
