// The writing side of the RT Structure Set: the drawn objects of a list of images become the ROIs
// and contours of one file. The whole file is built in memory and written only when complete, so a
// failure never leaves a partial file and the sequences may be encoded in any order of calls.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint16_t kRt = 0x3006;
// The largest even length a short explicit-VR length field can describe.
constexpr size_t kShortValueLimit = 65534;

void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}
void ShowError(const std::string& text) {
    Std_MessageDialog(text, mtError, "Error");
}

std::string Text(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}

void Delimiter(DCM_WRITE_FILE& file, uint16_t element, uint32_t length) {
    file.AppendU16(0xFFFE);
    file.AppendU16(element);
    file.AppendU32(length);
}

// The text cut to at most maximum characters.
std::string Cut(std::string text, size_t maximum) {
    Dcm_CutCharacters(text, maximum);
    return text;
}

// Characters of a UTF-8 text (continuation bytes not counted).
size_t CharacterCount(const std::string& text) {
    size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The Latin-1 bytes of a UTF-8 text; false when a character lies outside Latin-1 or the text is not
// valid UTF-8.
bool ToLatin1(const std::string& text, std::string& latin1) {
    latin1.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            latin1.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            latin1.push_back(
                static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

// A UID of the reference file; empty when the file does not provide it.
std::string ReferenceUid(DCM_STRUCT& reference, uint16_t group, uint16_t element) {
    const std::unique_ptr<char[]> value =
        reference.ReadFieldinFile(static_cast<short>(group), static_cast<short>(element), nullptr);
    std::string text = value ? std::string(value.get()) : std::string();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

bool CarriesObjects(const DCM_STRUCT* image) {
    return image != nullptr && image->Objects && image->Objects->GetCount() > 0;
}

// The value of a top-level element of an Explicit VR Little Endian file after its preamble, padding
// dropped; empty when it is not found before the first sequence of undefined length.
std::string TopLevelValue(const std::string& bytes, uint16_t group, uint16_t element) {
    auto u16 = [&bytes](size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    size_t at = 132;
    while (at + 8 <= bytes.size()) {
        const uint16_t g = u16(at), e = u16(at + 2);
        const std::string vr = bytes.substr(at + 4, 2);
        size_t head = 8;
        uint32_t length = u16(at + 6);
        if (vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT") {
            if (at + 12 > bytes.size()) break;
            head = 12;
            length = static_cast<uint32_t>(u16(at + 8)) | static_cast<uint32_t>(u16(at + 10)) << 16;
        }
        if (length == 0xFFFFFFFFu || at + head + length > bytes.size()) break;
        if (g == group && e == element) {
            std::string value = bytes.substr(at + head, length);
            while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
            return value;
        }
        at += head + length;
    }
    return std::string();
}

// The loader stores the position of an image read from a DICOM file as the outer corner of
// its first pixel: half a pixel back in the plane and half a slice forward along the normal. The
// in-plane half pixel makes Get3DCoordEx place pixel centres right; the half slice takes points off
// the file's own plane. This is the shift that brings them back (zero for other images).
MTH_3D_DOUBLE FilePlaneShift(const DCM_STRUCT& image) {
    MTH_3D_DOUBLE shift(0.0, 0.0, 0.0);
    const DCM_HEADER* h = image.GetHeaderAddress();
    if (h == nullptr || !image.GetFileContext().Preamble_Is_Found()) return shift;
    const std::string letters = Text(h->modality, 2);
    const double* row = nullptr;
    const double* column = nullptr;
    double thickness = 0.0;
    if (letters == "CT") {
        row = h->ct.rowDirection, column = h->ct.columnDirection, thickness = h->ct.sliceThickness;
    } else if (letters == "MR") {
        row = h->mr.rowDirection, column = h->mr.columnDirection, thickness = h->mr.sliceThickness;
    } else if (letters == "NM") {
        row = h->nm.rowDirection, column = h->nm.columnDirection, thickness = h->nm.sliceThickness;
    } else if (letters == "PT") {
        row = h->pt.rowDirection, column = h->pt.columnDirection, thickness = h->pt.sliceThickness;
    } else if (letters == "US") {
        row = h->us.rowDirection, column = h->us.columnDirection, thickness = h->us.sliceThickness;
    } else {
        return shift;
    }
    // The loader's shift without its in-plane part, taken off.
    double corner[3];
    DCM_STRUCT::GetFileCornerShift(row, column, 0.0, 0.0, thickness, corner);
    shift.x = -corner[0];
    shift.y = -corner[1];
    shift.z = -corner[2];
    return shift;
}

// One coordinate ('.' whatever the locale): rounded to the decimals (halves away from zero), or to
// 10 significant digits when that is coarser, and written with exactly that many decimals; exponent
// form beyond 10 integer digits. False for a value that is not a number.
bool AppendCoordinate(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) return false;
    const double a = std::fabs(v);
    if (a >= 1e10) {
        char buffer[64];
        char* end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, 9).ptr;
        out.append(buffer, end);
        return true;
    }
    static const double kPowers[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    static const uint64_t kIntegerPowers[] = {1, 10, 100, 1000, 10000, 100000};
    int integerDigits = 0;
    while (integerDigits < 10 && a >= kPowers[integerDigits]) ++integerDigits;
    const int used = std::min(std::min(decimals, 5), std::max(0, 10 - integerDigits));
    // Below 1e10 scaled by at most 10^(10 - integer digits): an exact integer of a double.
    const uint64_t scaled = static_cast<uint64_t>(std::llround(a * kPowers[used]));
    const uint64_t whole = scaled / kIntegerPowers[used];
    const uint64_t fraction = scaled % kIntegerPowers[used];
    char buffer[32];
    char* p = buffer + sizeof buffer;
    for (int k = 0; k < used; ++k) {
        *--p = static_cast<char>('0' + static_cast<int>((fraction / kIntegerPowers[k]) % 10));
    }
    if (decimals > 0) *--p = '.';
    uint64_t w = whole;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(w % 10));
        w /= 10;
    } while (w != 0);
    // A value that rounds to zero is written without a sign.
    if (v < 0 && scaled != 0) *--p = '-';
    out.append(p, buffer + sizeof buffer);
    if (used < decimals) out.append(static_cast<size_t>(decimals - used), '0');
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Construction and the whole file

DCM_RTSTRUCT::DCM_RTSTRUCT()
    : structureSetLabel("Explicit RT"),
      structureSetName("Explicit RT Structures"),
      onDelete(true),
      ownImage(std::make_unique<DCM_STRUCT>()) {}

bool DCM_RTSTRUCT::SaveFileRT(const std::string& folder, const std::string& fileName,
                              const std::vector<DCM_STRUCT*>& images) {
    if (!Std_IsDirectoryExist(folder)) {
        ShowError("The folder " + folder + " does not exist !");
        return false;
    }
    if (images.empty() || images.front() == nullptr || images.front()->GetHeaderAddress() == nullptr)
        return false;
    DCM_STRUCT& first = *images.front();
    const std::string modality =
        Text(first.GetHeaderAddress()->modality, sizeof first.GetHeaderAddress()->modality);
    if (modality != "CT" && modality != "MR" && modality != "PT") return false;
    modalityNumber = Dcm_GetModalityNumber(modality.c_str());

    // The reference: the first image's header and file name, without its pixels or objects; its
    // modality text is changed for the file meta information, the caller's image never is.
    DCM_STRUCT reference;
    reference.SetHeader(std::make_unique<DCM_HEADER>(*first.GetHeaderAddress()));
    reference.SetName(first.GetName());

    // ROI names are LO values: a longer name is refused rather than written invalid or cut.
    std::vector<std::string> names;
    {
        std::unordered_set<std::string> seen;
        for (const DCM_STRUCT* image : images)
            if (CarriesObjects(image))
                for (int32_t o = 0; o < image->Objects->GetCount(); ++o)
                    if (const OBJ_OBJECT* object = image->Objects->GetAt(o);
                        object && seen.insert(object->GetName()).second)
                        names.push_back(object->GetName());
    }
    for (const std::string& name : names)
        if (CharacterCount(name) > 64) {
            ShowError("The name of the ROI \"" + name +
                      "\" is longer than 64 characters: the RT structure set is not saved.");
            return false;
        }
    // The character set declared is the one the bytes are in: Latin-1 when every text fits it,
    // UTF-8 (ISO_IR 192) otherwise.
    std::vector<std::string> texts = names;
    texts.insert(texts.end(), {structureSetLabel, structureSetName, structureSetDescription});
    for (const short element : {0x0010, 0x0020})
        if (const std::unique_ptr<char[]> value = reference.ReadFieldinFile(0x0010, element, nullptr))
            texts.emplace_back(value.get());
    bool ascii = true, latin1 = true;
    for (const std::string& text : texts) {
        std::string bytes;
        ascii = ascii && std::all_of(text.begin(), text.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        latin1 = latin1 && ToLatin1(text, bytes);
    }
    latin1Texts = !ascii && latin1;
    characterSet = ascii || latin1 ? "ISO_IR 100" : "ISO_IR 192";

    DCM_STRUCT::InitDataPath();
    DCM_WRITE_FILE file;
    if (!file.LoadTable(DCM_STRUCT::DataPath)) return false;
    // Room for the whole file at once: contours of millions of points must not be copied over and
    // over as the file grows.
    size_t expected = 1 << 16;
    for (const DCM_STRUCT* image : images)
        if (CarriesObjects(image))
            for (int32_t o = 0; o < image->Objects->GetCount(); ++o)
                if (const OBJ_OBJECT* object = image->Objects->GetAt(o))
                    expected += 512 + 36 * static_cast<size_t>(object->GetCount());
    file.Bytes().reserve(expected);
    file.WritePreambule();
    if (!WriteRTInformation(file, &reference) || !WriteReferencedFrameOfRferenceSequence(file, images) ||
        !WriteStructureSetROISequence(file, images) || !WriteROIContourSequence(file, images) ||
        !WriteROIObservationSequence(file))
        return false;

    std::string path = folder + fileName;
    if (fileName.empty()) {
        path = folder + "RTSTRUCT" + TopLevelValue(file.GetBytes(), 0x0008, 0x0018) + ".dcm";
    } else if (Std_FileExtension(fileName) != ".dcm") {
        path += ".dcm";
    }
    std::string error;
    if (!Std_SaveFileSafely(path, file.GetBytes(), error)) {
        ShowError(error);
        return false;
    }
    ownImage.reset();
    return true;
}

bool DCM_RTSTRUCT::WriteRTInformation(DCM_WRITE_FILE& file, DCM_STRUCT* reference) {
    if (reference == nullptr || reference->GetHeaderAddress() == nullptr) return false;
    DCM_HEADER& h = *reference->GetHeaderAddress();
    std::memset(h.modality, 0, sizeof h.modality);
    std::memcpy(h.modality, "RTS", 3);
    reference->SetBitField(0x4, true);
    // A date or time that is not one leaves the structure set date and time empty (both Type 2).
    std::string date, time;
    if (!reference->GetDateAndTime(date, time)) date.clear(), time.clear();
    // Not an image: no Image Type.
    if (!reference->WriteUIDs(file, characterSet, std::string())) return false;
    const std::string frameOfReference = ReferenceUid(*reference, 0x0020, 0x0052);

    struct Row {
        uint16_t group, element;
        const char* vr;
        bool copy;  // from the reference image's file (empty when it lacks the element)
        std::string value;
    };
    std::vector<Row> rows = {
        {0x0008, 0x0020, "DA", true, ""},
        {0x0008, 0x0030, "TM", true, ""},
        {0x0008, 0x0050, "SH", false, ""},
        {0x0008, 0x0060, "CS", false, "RTSTRUCT"},
        {0x0008, 0x0070, "LO", false, "KORV DENE"},
        {0x0008, 0x0090, "PN", false, ""},
        {0x0008, 0x103E, "LO", false, "QUORVEL RTSS"},
        {0x0008, 0x1070, "PN", false, ""},
        {0x0008, 0x1090, "LO", false, "QUORVEL"},
        {0x0010, 0x0010, "PN", true, ""},
        {0x0010, 0x0020, "LO", true, ""},
        {0x0010, 0x0030, "DA", true, ""},
        {0x0010, 0x0040, "CS", true, ""},
        {0x0018, 0x1020, "LO", false, ""},
        {0x0020, 0x000D, "UI", true, ""},
        // A new UID for every file: two files must never share a series.
        {0x0020, 0x000E, "UI", false, Dcm_NewUid()},
        {0x0020, 0x0010, "SH", false, ""},
        {0x0020, 0x0011, "IS", false, ""},
    };
    // The Frame of Reference module, when the images have one.
    if (!frameOfReference.empty()) {
        rows.push_back({0x0020, 0x0052, "UI", false, frameOfReference});
        rows.push_back({0x0020, 0x1040, "LO", true, ""});
    }
    rows.insert(rows.end(), {
                                {kRt, 0x0002, "SH", false, Cut(structureSetLabel, 16)},
                                {kRt, 0x0004, "LO", false, Cut(structureSetName, 64)},
                                {kRt, 0x0006, "ST", false, Cut(structureSetDescription, 1024)},
                                {kRt, 0x0008, "DA", false, date},
                                {kRt, 0x0009, "TM", false, time},
                            });
    for (const Row& row : rows) {
        std::string value = row.value;
        if (row.copy) {
            const std::unique_ptr<char[]> copied = reference->ReadFieldinFile(
                static_cast<short>(row.group), static_cast<short>(row.element), nullptr);
            if (copied)
                value = copied.get();
            else if (row.group != 0x0020 || row.element != 0x1040)
                Inform("Champ important manquant!");
        }
        if (!WriteElt(TDicomTag(static_cast<short>(row.group), static_cast<short>(row.element), 0), row.vr,
                      TextBytes(value), file))
            return false;
    }
    return true;
}

std::string DCM_RTSTRUCT::TextBytes(const std::string& text) const {
    std::string bytes;
    return latin1Texts && ToLatin1(text, bytes) ? bytes : text;
}

// ---------------------------------------------------------------------------------------------------
// Element writers

bool DCM_RTSTRUCT::WriteSQ(const TDicomTag& tag, const char* vr, DCM_WRITE_FILE& file) {
    file.AppendU16(static_cast<uint16_t>(tag.group));
    file.AppendU16(static_cast<uint16_t>(tag.element));
    file.Append(vr, 2);
    file.AppendU16(0);
    file.AppendU32(static_cast<uint32_t>(tag.length));
    Delimiter(file, 0xE000, static_cast<uint32_t>(tag.length));
    return true;
}

bool DCM_RTSTRUCT::WriteElt(const TDicomTag& tag, const char* vr, const std::string& value,
                            DCM_WRITE_FILE& file) {
    const bool longForm = std::strncmp(vr, "OB", 2) == 0 || std::strncmp(vr, "OW", 2) == 0;
    const size_t length = value.size() + value.size() % 2;
    if (!longForm && length > kShortValueLimit) return false;
    if (length > 0xFFFFFFFEu) return false;
    file.AppendU16(static_cast<uint16_t>(tag.group));
    file.AppendU16(static_cast<uint16_t>(tag.element));
    file.Append(vr, 2);
    if (longForm) {
        file.AppendU16(0);
        file.AppendU32(static_cast<uint32_t>(length));
    } else {
        file.AppendU16(static_cast<uint16_t>(length));
    }
    file.Append(value.data(), value.size());
    if (length != value.size()) file.Append(std::strncmp(vr, "UI", 2) == 0 || longForm ? "\0" : " ", 1);
    return true;
}

bool DCM_RTSTRUCT::WriteEndOfGroup(DCM_WRITE_FILE& file) {
    Delimiter(file, 0xE00D, 0);
    Delimiter(file, 0xE000, 0xFFFFFFFFu);
    return true;
}

bool DCM_RTSTRUCT::WriteEndOfSQ(DCM_WRITE_FILE& file) {
    Delimiter(file, 0xE00D, 0);
    Delimiter(file, 0xE0DD, 0);
    return true;
}

bool DCM_RTSTRUCT::WriteValue(DCM_WRITE_FILE& file, uint16_t group, uint16_t element,
                              const std::string& value) {
    const DCM_ELEMENT_TABLE* table = file.GetTable();
    const int index = table != nullptr ? table->Find(group, element) : -1;
    if (index < 0) return false;
    const char* vr = Dcm_VRString((*table)[static_cast<size_t>(index)].vr);
    if (*vr == '\0' || std::strcmp(vr, "SQ") == 0) return false;
    const std::string bytes = TextBytes(value);
    return WriteElt(
        TDicomTag(static_cast<short>(group), static_cast<short>(element), static_cast<long>(bytes.size())),
        vr, bytes, file);
}

bool DCM_RTSTRUCT::OpenSequence(DCM_WRITE_FILE& file, uint16_t group, uint16_t element) {
    const DCM_ELEMENT_TABLE* table = file.GetTable();
    const int index = table != nullptr ? table->Find(group, element) : -1;
    if (index < 0 || (*table)[static_cast<size_t>(index)].vr != DCM_VR_SQ) return false;
    return WriteSQ(TDicomTag(static_cast<short>(group), static_cast<short>(element), -1), "SQ", file);
}

bool DCM_RTSTRUCT::WriteEmptySequence(DCM_WRITE_FILE& file, uint16_t group, uint16_t element) {
    const DCM_ELEMENT_TABLE* table = file.GetTable();
    const int index = table != nullptr ? table->Find(group, element) : -1;
    if (index < 0 || (*table)[static_cast<size_t>(index)].vr != DCM_VR_SQ) return false;
    file.AppendU16(group);
    file.AppendU16(element);
    file.Append("SQ", 2);
    file.AppendU16(0);
    file.AppendU32(0xFFFFFFFFu);
    Delimiter(file, 0xE0DD, 0);
    return true;
}

bool DCM_RTSTRUCT::ReferencedSopClass(std::string& uid) const {
    switch (modalityNumber) {
        case -1: return false;
        case 1: uid = "1.2.840.10008.5.1.4.1.1.2"; break;
        case 2: uid = "1.2.840.10008.5.1.4.1.1.4"; break;
        case 7: uid = "1.2.840.10008.5.1.4.1.1.128"; break;
        default: uid.clear(); break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// References and ROIs

namespace {

bool MultiFrame(const DCM_STRUCT* image) {
    const DCM_HEADER* h = image != nullptr ? image->GetHeaderAddress() : nullptr;
    return h != nullptr && h->multiFrame && h->nbOfFrames > 1;
}

std::string SopInstanceOf(const DCM_STRUCT& image) {
    const DCM_HEADER* h = image.GetHeaderAddress();
    return h != nullptr ? Text(h->sopInstanceUid, sizeof h->sopInstanceUid) : std::string();
}

}  // namespace

bool DCM_RTSTRUCT::WriteReferencedFrameOfRferenceSequence(DCM_WRITE_FILE& file,
                                                          const std::vector<DCM_STRUCT*>& images) {
    std::string sopClass;
    if (!ReferencedSopClass(sopClass) || images.empty() || images.front() == nullptr) return false;
    DCM_STRUCT& reference = *images.front();
    std::vector<const DCM_STRUCT*> carrying;
    for (const DCM_STRUCT* image : images)
        if (CarriesObjects(image)) carrying.push_back(image);

    if (!OpenSequence(file, kRt, 0x0010) ||
        !WriteValue(file, 0x0020, 0x0052, ReferenceUid(reference, 0x0020, 0x0052)) ||
        !OpenSequence(file, kRt, 0x0012) ||
        // Study Component Management, as the referenced study's SOP class.
        !WriteValue(file, 0x0008, 0x1150, "1.2.840.10008.3.1.2.3.2") ||
        !WriteValue(file, 0x0008, 0x1155, ReferenceUid(reference, 0x0020, 0x000D)) ||
        !OpenSequence(file, kRt, 0x0014) ||
        !WriteValue(file, 0x0020, 0x000E, ReferenceUid(reference, 0x0020, 0x000E)))
        return false;
    if (carrying.empty()) {
        if (!WriteEmptySequence(file, kRt, 0x0016)) return false;
    } else {
        if (!OpenSequence(file, kRt, 0x0016)) return false;
        for (size_t i = 0; i < carrying.size(); ++i) {
            if (!WriteValue(file, 0x0008, 0x1150, sopClass) ||
                !WriteValue(file, 0x0008, 0x1155, SopInstanceOf(*carrying[i])))
                return false;
            if (i + 1 < carrying.size()) WriteEndOfGroup(file);
        }
        WriteEndOfSQ(file);
    }
    // The RT Referenced Series, RT Referenced Study and Referenced Frame of Reference items and
    // sequences.
    for (int k = 0; k < 3; ++k) WriteEndOfSQ(file);
    return true;
}

bool DCM_RTSTRUCT::WriteStructureSetROISequence(DCM_WRITE_FILE& file,
                                                const std::vector<DCM_STRUCT*>& images) {
    roiNames.clear();
    std::unordered_set<std::string> seen;
    for (DCM_STRUCT* image : images) {
        if (!CarriesObjects(image)) continue;
        for (int32_t o = 0; o < image->Objects->GetCount(); ++o) {
            const OBJ_OBJECT* object = image->Objects->GetAt(o);
            if (object != nullptr && seen.insert(object->GetName()).second)
                roiNames.push_back(object->GetName());
        }
    }
    if (roiNames.empty()) return WriteEmptySequence(file, kRt, 0x0020);
    if (images.empty() || images.front() == nullptr) return false;
    const std::string frameOfReference = ReferenceUid(*images.front(), 0x0020, 0x0052);
    if (!OpenSequence(file, kRt, 0x0020)) return false;
    for (size_t k = 0; k < roiNames.size(); ++k) {
        if (!WriteValue(file, kRt, 0x0022, std::to_string(k)) ||
            !WriteValue(file, kRt, 0x0024, frameOfReference) || !WriteValue(file, kRt, 0x0026, roiNames[k]) ||
            !WriteValue(file, kRt, 0x0036, "MANUAL"))
            return false;
        if (k + 1 < roiNames.size()) WriteEndOfGroup(file);
    }
    return WriteEndOfSQ(file);
}

bool DCM_RTSTRUCT::WriteROIObservationSequence(DCM_WRITE_FILE& file) {
    if (roiNames.empty()) return WriteEmptySequence(file, kRt, 0x0080);
    if (!OpenSequence(file, kRt, 0x0080)) return false;
    for (size_t k = 0; k < roiNames.size(); ++k) {
        const std::string number = std::to_string(k);
        // The label is an SH (16 characters); the interpreted type is a defined term that a free
        // name cannot be, so it stays empty (Type 2).
        if (!WriteValue(file, kRt, 0x0082, number) || !WriteValue(file, kRt, 0x0084, number) ||
            !WriteValue(file, kRt, 0x0085, Cut(roiNames[k], 16)) || !WriteValue(file, kRt, 0x00A4, "") ||
            !WriteValue(file, kRt, 0x00A6, " "))
            return false;
        if (k + 1 < roiNames.size()) WriteEndOfGroup(file);
    }
    return WriteEndOfSQ(file);
}

// ---------------------------------------------------------------------------------------------------
// Contours

std::vector<DCM_STRUCT*> DCM_RTSTRUCT::ListImagesByTypeROI(const std::vector<DCM_STRUCT*>& images,
                                                           const std::string& name,
                                                           std::vector<OBJ_OBJECT*>& objects) {
    std::vector<DCM_STRUCT*> result;
    for (DCM_STRUCT* image : images) {
        if (!CarriesObjects(image)) continue;
        for (int32_t o = 0; o < image->Objects->GetCount(); ++o) {
            OBJ_OBJECT* object = image->Objects->GetAt(o);
            if (object == nullptr || object->GetName() != name) continue;
            result.push_back(image);
            objects.push_back(object);
        }
    }
    return result;
}

bool DCM_RTSTRUCT::ContourData(OBJ_OBJECT& object, DCM_STRUCT* image, int decimals, std::string& text) const {
    const MTH_3D_DOUBLE shift = image != nullptr ? FilePlaneShift(*image) : MTH_3D_DOUBLE(0.0, 0.0, 0.0);
    text.clear();
    text.reserve(static_cast<size_t>(object.GetCount()) * 3 * static_cast<size_t>(decimals + 6));
    for (int32_t p = 0; p < object.GetCount(); ++p) {
        const OBJ_ELEMENT* point = object.GetAt(p);
        if (point == nullptr) continue;
        MTH_3D_DOUBLE position(0.0, 0.0, 0.0);
        if (point->is3D) {
            position = point->pt3D;
        } else if (image != nullptr && image->Get3DCoordEx(point->x, point->y, &position)) {
            position.x += shift.x;
            position.y += shift.y;
            position.z += shift.z;
        }
        if (p > 0) text.push_back('\\');
        if (!AppendCoordinate(text, position.x, decimals)) return false;
        text.push_back('\\');
        if (!AppendCoordinate(text, position.y, decimals)) return false;
        text.push_back('\\');
        if (!AppendCoordinate(text, position.z, decimals)) return false;
    }
    return true;
}

bool DCM_RTSTRUCT::WriteROIContourSequence(DCM_WRITE_FILE& file, const std::vector<DCM_STRUCT*>& images) {
    std::string sopClass;
    if (!ReferencedSopClass(sopClass)) return false;
    if (roiNames.empty()) return WriteEmptySequence(file, kRt, 0x0039);
    if (!OpenSequence(file, kRt, 0x0039)) return false;
    std::string data;  // one buffer for every contour's text
    for (size_t k = 0; k < roiNames.size(); ++k) {
        std::vector<OBJ_OBJECT*> objects;
        const std::vector<DCM_STRUCT*> contourImages = ListImagesByTypeROI(images, roiNames[k], objects);
        if (objects.empty()) return false;
        const int32_t colour = objects.front()->GetLineColor();
        const std::string display = std::to_string(colour & 0xFF) + "\\" +
                                    std::to_string((colour >> 8) & 0xFF) + "\\" +
                                    std::to_string((colour >> 16) & 0xFF);
        if (!WriteValue(file, kRt, 0x002A, display) || !OpenSequence(file, kRt, 0x0040)) return false;
        for (size_t c = 0; c < objects.size(); ++c) {
            DCM_STRUCT* image = contourImages[c];
            // Five decimals, fewer when the points would not fit in one value.
            bool fits = false, number = true;
            for (int decimals = 5; decimals >= 0 && !fits && number; --decimals) {
                number = ContourData(*objects[c], image, decimals, data);
                fits = number && data.size() + data.size() % 2 <= kShortValueLimit;
            }
            if (!number) {
                ShowError("A point of a contour of the ROI \"" + roiNames[k] +
                          "\" has no valid position: the RT structure set is not saved.");
                return false;
            }
            if (!fits) {
                ShowError("A contour of the ROI \"" + roiNames[k] + "\" has too many points (" +
                          std::to_string(objects[c]->GetCount()) +
                          ") to be written in one value: the RT structure set is not saved.");
                return false;
            }
            if (!OpenSequence(file, kRt, 0x0016) || !WriteValue(file, 0x0008, 0x1150, sopClass) ||
                !WriteValue(file, 0x0008, 0x1155, image != nullptr ? SopInstanceOf(*image) : std::string()) ||
                // A frame number only where the image has frames.
                (MultiFrame(image) && !WriteValue(file, 0x0008, 0x1160, "1")) || !WriteEndOfSQ(file) ||
                !WriteValue(file, kRt, 0x0042, "CLOSED_PLANAR") ||
                !WriteValue(file, kRt, 0x0046, std::to_string(objects[c]->GetCount())) ||
                !WriteValue(file, kRt, 0x0050, data))
                return false;
            if (c + 1 < objects.size()) WriteEndOfGroup(file);
        }
        WriteEndOfSQ(file);
        if (!WriteValue(file, kRt, 0x0084, std::to_string(k))) return false;
        if (k + 1 < roiNames.size()) WriteEndOfGroup(file);
    }
    return WriteEndOfSQ(file);
}
