// The header readers of a loaded image: generic, overlay and modality (CT, MR, NM, XA, US, PT)
// information, from the values the bridge fetched for the file. A tag counts as present when the
// file holds a value for it: a real "0" is a value, though the bridge answers "0" for a missing tag
// too.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dictionary.h>
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_number.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_datetime.h>
#include <Standard/std_strings.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dcm_struct_load.h"

namespace {

// A value the bridge fetched, and whether the file holds it.
struct Fetched : std::string {
    using std::string::string;
    using std::string::operator=;
    // The inherited string assignment changes the text only. Assigning a plain string to a Fetched
    // therefore keeps the old held flag and tag, while assigning another Fetched replaces all
    // three.
    bool held = false;
    std::string tag;  // "GGGG,EEEE": the element a refusal of the value names
};

bool Present(const Fetched& value) {
    return value.held;
}

// The readers' view of the bridge: its values with their presence.
class Values {
  public:
    // Keeps a reference, not a copy, so the command has to outlive this object. The readers build
    // it as a local over the command their DCM_STRUCT owns.
    explicit Values(const DCM_COMMAND& command) : command_(command) {}
    // Text and presence are asked separately because the text alone cannot tell a held "0" from a
    // missing tag. The tag travels along so that Real can name the element later.
    Fetched GetValue(const char* tag) const {
        Fetched value;
        value.assign(command_.GetValue(tag));
        value.held = command_.HasValue(tag);
        value.tag = tag;
        return value;
    }

  private:
    const DCM_COMMAND& command_;
};

// "Pixel Spacing (0028,0030)" for "0028,0030"; the tag alone where the dictionary has no name.
std::string ElementNamed(const std::string& tag) {
    // Splits the tag into its group and element numbers, which is what the dictionary lookup
    // takes.
    const DicomTagNumbers numbers = Dcm_TagNumbers(tag);
    const std::string name = quordcmtk::DictionaryName(numbers.group, numbers.element);
    return (name.empty() ? std::string() : name + " ") + "(" + tag + ")";
}

// A header real: the strict conversion; a text that is not a number ends the header read, naming
// the element it came from when it is known.
double Real(const std::string& text, const std::string& tag = std::string()) {
    // The local starts at 0.0 but is returned only after a successful conversion. The throw leaves
    // before the caller's assignment, so the field keeps its old value and its bit stays unset.
    double value = 0.0;
    if (!Dcm_TextToReal(text, value))
        throw DcmConversionError((tag.empty() ? std::string() : ElementNamed(tag) + ": ") + "'" +
                                 Std_TextStart(text) + "' is not a valid floating point value");
    return value;
}

// Chosen over the string version for a fetched value, so its tag reaches the message. The call
// inside has two arguments and therefore goes to the other overload, not back to itself.
double Real(const Fetched& value) {
    return Real(value, value.tag);
}

int16_t Short(const std::string& text) {
    // Limits instead of casting straight away: 40000 becomes 32767, where a bare cast would wrap
    // it to -25536.
    const long v = Dcm_TextToLong(text.c_str());
    return static_cast<int16_t>(
        std::clamp<long>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// A size of the picture (rows, columns, frames), which the header holds in 16 bits: a larger one is
// refused by name, never cut down to fit.
int16_t Size(const std::string& text, const char* attribute) {
    // Compared as a long before the cast, so the range test sees the full number. 0 and 32767
    // pass, 32768 and negative sizes throw.
    const long v = Dcm_TextToLong(text.c_str());
    if (v < 0 || v > std::numeric_limits<int16_t>::max())
        throw DcmConversionError(std::string(attribute) + " " + Std_TextStart(text) + " is beyond the " +
                                 std::to_string(std::numeric_limits<int16_t>::max()) + " an image holds");
    return static_cast<int16_t>(v);
}

int16_t RealToShort(double v) {
    // Goes through 32 bits first because converting an out-of-range double straight to a 16-bit
    // integer is undefined. The clamp then holds the result within 16 bits, so 40000.0 gives
    // 32767.
    return static_cast<int16_t>(std::clamp<int32_t>(Dcm_TruncToInt32(v), std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

// Component n (from 1) of a backslash-separated value, with C atof rules; false when the text
// ends before it.
bool Component(const std::string& text, short n, double& value) {
    std::unique_ptr<char[]> part;
    // On false, value is left untouched, so a caller that passes a header field directly keeps
    // what the field held before. For "0.5\0.7", n = 2 gives 0.7 and n = 3 gives false.
    if (Dcm_DecompChar(text.c_str(), n, part) == 0) return false;
    value = Dcm_TextToDouble(part.get());
    return true;
}

// Date normalised to YYYY.MM.DD (points of the old form removed first).
template <size_t N>
void StoreDate(char (&field)[N], const std::string& value) {
    // Both "19980704" and the older "1998.07.04" reach STD_DATE as 19980704 and are stored as
    // 1998.07.04.
    std::string digits;
    Std_SuppressPoint(value, digits);
    Dcm_CopyText(field, STD_DATE(digits).ToCString("."));
}

// Time normalised to HH:MM:SS:FF (the fraction's point and old-style colons removed first).
template <size_t N>
void StoreTime(char (&field)[N], const std::string& value) {
    // The field doubles as working space: the point-free text is copied in, read back without
    // colons, then overwritten by the final form. "10:15:30.25" passes through 10:15:3025 and
    // 10153025 before it is stored as 10:15:30:25.
    std::string text;
    Std_SuppressPoint(value, text);
    Dcm_CopyText(field, text);
    Std_SuppressChar(field, ':', text);
    Dcm_CopyText(field, STD_TIME(text).ToCString(":"));
}

// Orientation letters of value n of Patient Orientation: at most three characters; the row's cut at
// the first character that is not an upper-case letter.
bool StoreOrientation(char (&field)[4], const std::string& value, short n) {
    std::unique_ptr<char[]> part;
    const short length = Dcm_DecompChar(value.c_str(), n, part);
    // No such part: the field keeps its old content, and the caller must not set the bit.
    if (length == 0) return false;
    // The length is taken to count the terminator. At most four bytes are copied and the last one
    // copied is set to zero, so a length of 6 leaves three letters and the terminator.
    const size_t count = std::min<size_t>(static_cast<size_t>(length), 4);
    std::memcpy(field, part.get(), count);
    field[count - 1] = '\0';
    // Only the row is cut; the column keeps its characters as they came. A row that begins with
    // something other than A to Z ends up empty but still returns true, so its bit is set.
    if (n == 1) {
        for (size_t i = 0; i < 4 && field[i] != '\0'; ++i) {
            if (field[i] < 'A' || field[i] > 'Z') {
                field[i] = '\0';
                break;
            }
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Generic and overlay information

void DCM_STRUCT::ReadGenericInformation() {
    if (!header) return;
    // The modality readers return at once when there is no command, so a reader that creates one
    // has to run before them. They also rely on the pixel sizes and orientation letters stored
    // here.
    if (!command) command = std::make_unique<DCM_COMMAND>();
    DCM_HEADER& h = *header;
    const Values c(*command);
    auto get = [&](const char* tag) { return c.GetValue(tag); };
    // Clears two of the three masks this reader writes. bitFieldImageRepresentation is not reset
    // here, so bits set there earlier survive unless a line below clears them.
    h.bitField = 0;
    h.bitFieldDateTime = 0;

    Fetched v;
    // The comma ties the store and its bit into one statement under the if. An absent value
    // therefore leaves both the field and its bit alone, and the bit is what tells a read value
    // from an older one.
    if (Present(v = get("0008,0018")))
        Dcm_CopyText(h.sopInstanceUid, v), Dcm_FieldInit(&h.bitField, 0x2000000);
    // First held tag wins, in the order 0012, 0020, 0021, 0022, 0023. The loop tests before each
    // fetch, so the last tag fetched is tested by the if after the loop.
    v = get("0008,0012");
    for (const char* tag : {"0008,0020", "0008,0021", "0008,0022", "0008,0023"}) {
        if (Present(v)) break;
        v = get(tag);
    }
    if (Present(v)) StoreDate(h.acquisitionDate, v), Dcm_FieldInit(&h.bitField, 0x1);
    if (Present(v = get("0008,0020"))) StoreDate(h.studyDate, v), Dcm_FieldInit(&h.bitFieldDateTime, 0x20);
    if (Present(v = get("0008,0021"))) StoreDate(h.seriesDate, v), Dcm_FieldInit(&h.bitFieldDateTime, 0x40);
    // The same first-held search as for the date, in the order 0032, 0033, 0031, 0030. Date and
    // time are searched independently, so they may come from unrelated elements.
    v = get("0008,0032");
    for (const char* tag : {"0008,0033", "0008,0031", "0008,0030"}) {
        if (Present(v)) break;
        v = get(tag);
    }
    if (Present(v)) StoreTime(h.acquisitionTime, v), Dcm_FieldInit(&h.bitField, 0x2);
    if (Present(v = get("0008,0030"))) StoreTime(h.studyTime, v), Dcm_FieldInit(&h.bitFieldDateTime, 0x2);
    if (Present(v = get("0008,0031"))) StoreTime(h.seriesTime, v), Dcm_FieldInit(&h.bitFieldDateTime, 0x4);
    if (Present(v = get("0008,0033"))) StoreTime(h.contentTime, v), Dcm_FieldInit(&h.bitFieldDateTime, 0x1);

    struct TextRow {
        const char* tag;
        char* field;
        // Carried beside the pointer because a char* no longer knows its array's size. The table
        // takes sizeof on the member array itself, where it still gives the real capacity.
        size_t capacity;
        uint32_t bit;
    };
    const TextRow texts[] = {
        {"0008,0060", h.modality, sizeof h.modality, 0x4},
        {"0008,0070", h.manufacturer, sizeof h.manufacturer, 0x8},
        {"0008,0080", h.institution, sizeof h.institution, 0x10},
        {"0008,1030", h.studyDescription, sizeof h.studyDescription, 0x40000000},
        {"0008,103E", h.seriesDescription, sizeof h.seriesDescription, 0x20000000},
        {"0008,1090", h.manufacturerModelName, sizeof h.manufacturerModelName, 0x20},
        {"0010,0010", h.patientName, sizeof h.patientName, 0x40},
        {"0010,0020", h.patientId, sizeof h.patientId, 0x80},
    };
    for (const TextRow& row : texts) {
        if (Present(v = get(row.tag)))
            Dcm_CopyText(row.field, row.capacity, v.c_str()), Dcm_FieldInit(&h.bitField, row.bit);
    }
    if (Present(v = get("0010,0030"))) StoreDate(h.patientBirthDate, v), Dcm_FieldInit(&h.bitField, 0x100);
    if (Present(v = get("0010,0040"))) Dcm_CopyText(h.patientSex, v), Dcm_FieldInit(&h.bitField, 0x200);
    // The first strict conversion of this reader: a weight that is not a number throws, and
    // everything below this point stays unread.
    if (Present(v = get("0010,1030"))) h.patientWeight = Real(v), Dcm_FieldInit(&h.bitField, 0x8000000);
    if (Present(v = get("0018,1030")))
        Dcm_CopyText(h.protocolName, v), Dcm_FieldInit(&h.bitField, 0x80000000);
    if (Present(v = get("0020,000D")))
        Dcm_CopyText(h.studyInstanceUid, v), Dcm_FieldInit(&h.bitField, 0x10000000);
    // One bit covers both copies of the series UID, so they have to be written together.
    if (Present(v = get("0020,000E"))) {
        Dcm_CopyText(h.seriesInstanceUidCopy, v);
        Dcm_CopyText(h.seriesInstanceUid, v);
        Dcm_FieldInit(&h.bitField, 0x4000000);
    }
    // RT objects hold no image, except the dose grids and RT images, which are read as images.
    const std::string modality = get("0008,0060");
    // An early return leaves the image fields below, the frame count and the transfer syntax
    // untouched. "RTSTRUCT" and "RTPLAN" stop here, while "CT" and an empty modality go on;
    // comparing from position 0 is valid on an empty string.
    if (modality.compare(0, 2, "RT") == 0 && modality != "RTDOSE" && modality != "RTIMAGE") return;

    if (Present(v = get("0020,0020"))) {
        // Row and column have separate bits because the value may hold only one part.
        // PlaneFromLetters needs both bits before it decides anything.
        if (StoreOrientation(h.rowOrientation, v, 1)) Dcm_FieldInit(&h.bitField, 0x400);
        if (StoreOrientation(h.columnOrientation, v, 2)) Dcm_FieldInit(&h.bitField, 0x800);
    }
    if (Present(v = get("0028,0004"))) {
        h.photometricInterpretation = Dcm_DecodPhotometricMode(v.c_str());
        Dcm_FieldInit(&h.bitFieldImageRepresentation, 0x200);
    }
    if (Present(v = get("0028,0010")))
        h.nbOfRows = Size(v, "Rows (0028,0010)"), Dcm_FieldInit(&h.bitField, 0x1000);
    if (Present(v = get("0028,0011")))
        h.nbOfCols = Size(v, "Columns (0028,0011)"), Dcm_FieldInit(&h.bitField, 0x2000);
    if (Present(v = get("0028,0030"))) {
        // The first part is the row size and the second the column size: "0.5\0.7" gives
        // rowPixelSize 0.5 and colPixelSize 0.7. ReadGeometry uses both later for the corner
        // shift.
        const bool row = Component(v, 1, h.rowPixelSize);
        const bool column = Component(v, 2, h.colPixelSize);
        if (row) Dcm_FieldInit(&h.bitField, 0x4000);
        if (column) Dcm_FieldInit(&h.bitField, 0x8000);
        // The sizes stop counting as assumed only when both came from the file. With one part
        // alone, its own bit is set but the assumed flag stays as it was.
        if (row && column) Dcm_FieldUnInit(&h.bitFieldImageRepresentation, kDcmPixelSizeAssumed);
    }
    struct ShortRow {
        const char* tag;
        int16_t* field;
        // A pointer to the mask rather than a fixed one, so the same loop body can serve tables
        // whose bits lie in different header fields.
        uint32_t* mask;
        uint32_t bit;
    };
    // A throw-away mask: pixelRepresentation has no bit of its own, and pointing its row here with
    // bit 0 lets it go through the common loop.
    uint32_t none = 0;
    const ShortRow shorts[] = {
        {"0028,0100", &h.bitsAllocated, &h.bitFieldImageRepresentation, 0x10},
        {"0028,0101", &h.bitsStored, &h.bitFieldImageRepresentation, 0x20},
        {"0028,0102", &h.highBit, &h.bitFieldImageRepresentation, 0x40},
        {"0028,0103", &h.pixelRepresentation, &none, 0},
    };
    for (const ShortRow& row : shorts) {
        if (Present(v = get(row.tag))) *row.field = Short(v), Dcm_FieldInit(row.mask, row.bit);
    }
    if (Present(v = get("0028,0106"))) {
        // The clamp matters where long has 64 bits: a larger number stops at the 32-bit limit
        // instead of being cut to its low bits.
        h.minimum = static_cast<int32_t>(std::clamp<long>(Dcm_TextToLong(v.c_str()), INT32_MIN, INT32_MAX));
        // Two bits in one call: 0x80000 and 0x80.
        Dcm_FieldInit(&h.bitFieldImageRepresentation, 0x80080);
    }
    if (Present(v = get("0028,0107"))) {
        // For PET this is provisional: ReadPTInformation reads the same tag again as a real number
        // and overwrites it.
        h.maximum = static_cast<int32_t>(std::clamp<long>(Dcm_TextToLong(v.c_str()), INT32_MIN, INT32_MAX));
        Dcm_FieldInit(&h.bitFieldImageRepresentation, 0x100);
    }
    if (Present(v = get("0028,0120"))) {
        // Not clamped, unlike the values above: the cast keeps the low 16 bits, so a padding of
        // -2000 is stored as 63536, the same bit pattern as the signed 16-bit value.
        h.paddingValue = static_cast<uint16_t>(Dcm_TextToLong(v.c_str()));
        Dcm_FieldInit(&h.bitFieldImageRepresentation, 0x400);
    }
    // These go through Short, so a series, acquisition or image number above 32767 is stored as
    // 32767.
    const ShortRow numbers[] = {
        {"0020,0011", &h.seriesNumber, &h.bitField, 0x10000},
        {"0020,0012", &h.acquisitionNumber, &h.bitField, 0x20000},
        {"0020,0013", &h.imageNumber, &h.bitField, 0x40000},
    };
    for (const ShortRow& row : numbers) {
        if (Present(v = get(row.tag))) *row.field = Short(v), Dcm_FieldInit(row.mask, row.bit);
    }
    if (Present(v = get("0028,0008"))) {
        // A count that is not a whole number would give the file fewer frames than its data hold:
        // the header is refused, naming the element.
        const size_t first = v.find_first_not_of(' '), last = v.find_last_not_of(' ');
        const std::string digits =
            first == std::string::npos ? std::string() : v.substr(first, last - first + 1);
        // Accepts digits with at most one leading plus: "12", " 12 " and "+12" pass, while "",
        // "+", "-3", "1.5" and "1+2" are refused. The empty test comes first, before the first
        // character is looked at.
        if (digits.empty() || digits == "+" ||
            digits.find_first_not_of("0123456789", digits[0] == '+' ? 1 : 0) != std::string::npos)
            throw DcmConversionError("Number of Frames (0028,0008) \"" + Std_TextStart(v) +
                                     "\" is not a whole number");
        // The presence of the element decides, not the count: a file that states 1 frame is still
        // marked multi-frame.
        h.multiFrame = true;
        // The digits alone do not bound the number; Size still refuses a count above 32767.
        h.nbOfFrames = Size(v, "Number of Frames (0028,0008)");
    } else {
        // Both fields are written on this branch too, so nothing remains from an earlier read of
        // the same object.
        h.multiFrame = false;
        h.nbOfFrames = 0;
    }
    // Set on both branches, as the frame fields are meaningful either way: no element means not
    // multi-frame and a count of 0.
    Dcm_FieldInit(&h.bitFieldImageRepresentation, 0x1 | 0x2);
    if (Present(v = get("0028,0002"))) {
        h.samplesPerPixel = Short(v), Dcm_FieldInit(&h.bitFieldImageRepresentation, 0x4);
    } else {
        // The default is stored without bit 0x4, so the bit still tells whether the file stated
        // the value. The planar configuration below works the same way with bit 0x8.
        h.samplesPerPixel = 1;
    }
    if (Present(v = get("0028,0006"))) {
        // Read as a real and then shortened, so a text written with a decimal point is accepted,
        // but one that is not a number ends the header read.
        h.planarConfiguration = RealToShort(Real(v)), Dcm_FieldInit(&h.bitFieldImageRepresentation, 0x8);
    } else {
        h.planarConfiguration = 1;
    }
    // Asked by file name through a static call, not taken from the values the command holds.
    const std::string syntax = DCM_COMMAND::GetMetaInfo(name, 16);
    if (!syntax.empty()) {
        transferSyntax.uid = syntax;
        transferSyntax.bitField |= 0x1;
    } else {
        transferSyntax.uid.clear();
    }
}

void DCM_STRUCT::ReadOverlayInformation() {
    if (!header) return;
    // Adds its bits to the mask that ReadGenericInformation sets to zero. It has to run after that
    // reader, or its bits are lost while the fields stay filled.
    if (!command) command = std::make_unique<DCM_COMMAND>();
    DCM_HEADER& h = *header;
    struct Row {
        const char* tag;
        int16_t* field;
        uint32_t bit;
    };
    const Row rows[] = {
        {"6000,0010", &h.overlayRows, 0x80000},          {"6000,0011", &h.overlayCols, 0x100000},
        {"6000,0050", &h.overlayOrigin, 0x400000},       {"6000,0100", &h.overlayBitsAllocated, 0x800000},
        {"6000,0102", &h.overlayBitPosition, 0x1000000},
    };
    Fetched v;
    for (const Row& row : rows) {
        // The origin's bit serves as the marker for this place in the loop. The && stops on the
        // other rows, so the type is fetched once. The fetch below then reuses v.
        if (row.bit == 0x400000 && Present(v = Values(*command).GetValue("6000,0040"))) {
            // The type sits between the columns and the origin in the reading order.
            Dcm_CopyText(h.overlayType, v), Dcm_FieldInit(&h.bitField, 0x200000);
        }
        if (Present(v = Values(*command).GetValue(row.tag)))
            *row.field = Short(v), Dcm_FieldInit(&h.bitField, row.bit);
    }
}

// ---------------------------------------------------------------------------------------------------
// Shared geometry

// How a reader takes its orientation and position: the ACR-NEMA tags as fallbacks, whether every
// direction component sets its vector's bit (MR) or only the first, and the bits. A value the file
// lacks is never taken (no made-up position or directions of 0).
struct DCM_STRUCT::GeometryRule {
    // Set by CT, US and PT; MR and NM take only 0020,0037 and 0020,0032.
    bool acrNemaFallback;
    // With false, only components 1 and 4 of the orientation set a bit, the first of each vector.
    bool everyComponentSetsBit;
    // Filled by position in the order row, column, position. All three have the same type, so a
    // swapped pair would compile and mark the wrong vector. The bits belong to the mask the caller
    // passes, usually with different values per modality.
    uint32_t rowBit, columnBit, positionBit;
};

void DCM_STRUCT::ReadGeometry(const GeometryRule& rule, double* position, double* row, double* column,
                              uint32_t* mask, double thickness) {
    // Directions are read before the position because the corner shift is built from them. The
    // thickness is passed by value, so a reader must have stored its slice thickness before it
    // calls this.
    const Values c(*command);
    Fetched v = c.GetValue("0020,0037");
    if (rule.acrNemaFallback && !Present(v)) v = c.GetValue("0020,0035");
    if (Present(v)) {
        for (short k = 0; k < 6; ++k) {
            // Six values, row x, y, z and then column x, y, z: k = 4 is the fifth part and goes to
            // column[1].
            double* target = k < 3 ? &row[k] : &column[k - 3];
            // A missing component sets no bit and leaves its target as it was; the later ones are
            // still tried.
            if (!Component(v, static_cast<short>(k + 1), *target)) continue;
            if (rule.everyComponentSetsBit || k == 0 || k == 3)
                Dcm_FieldInit(mask, k < 3 ? rule.rowBit : rule.columnBit);
        }
    }
    v = c.GetValue("0020,0032");
    if (rule.acrNemaFallback && !Present(v)) v = c.GetValue("0020,0030");
    // Without a position there is nothing to shift: the position keeps its content and its bit
    // stays unset, while directions read above remain valid.
    if (!Present(v)) return;
    // Files with a meta header: the outer corner of the first pixel.
    const bool corner = fileContext.Preamble_Is_Found();
    double shift[3];
    // The pixel sizes come from the common header, so ReadGenericInformation must have run first.
    // The shift is worked out in any case but applied only when a preamble was found.
    GetFileCornerShift(row, column, header->colPixelSize, header->rowPixelSize, thickness, shift);
    for (short k = 0; k < 3; ++k) {
        // Skipping the whole step keeps the shift off a number that did not come from this file. A
        // found component is stored afresh before the shift is added, so reading again does not
        // add it twice.
        if (!Component(v, static_cast<short>(k + 1), position[k])) continue;
        if (k == 0) Dcm_FieldInit(mask, rule.positionBit);
        if (corner) position[k] = position[k] + shift[k];
    }
}

void DCM_STRUCT::GetFileCornerShift(const double* row, const double* column, double colPixelSize,
                                    double rowPixelSize, double thickness, double shift[3]) {
    // The cross product of row and column directions, the axis through the slice. Swapping the two
    // vectors would flip its sign and move the corner to the other face of the slice.
    const double normal[3] = {GetVectorProduct(row[1], column[2], row[2], column[1]),
                              GetVectorProduct(row[2], column[0], row[0], column[2]),
                              GetVectorProduct(row[0], column[1], row[1], column[0])};
    // Half a pixel back along the row and the column, and half a slice forward along the normal.
    // With row (1,0,0), column (0,1,0), column size 0.5, row size 0.7 and thickness 5, the shift
    // is (-0.25, -0.35, 2.5), so a position of (-100, -100, 20) becomes (-100.25, -100.35, 22.5).
    for (short k = 0; k < 3; ++k)
        shift[k] =
            -0.5 * colPixelSize * row[k] - 0.5 * rowPixelSize * column[k] + 0.5 * thickness * normal[k];
}

short DCM_STRUCT::PlaneFromLetters() const {
    // Returns 0 for undecided unless both orientations were read by ReadGenericInformation. Only
    // the first letter of each is used, so a second letter of an oblique slice does not count.
    if (!Dcm_FieldTest(header->bitField, 0x400) || !Dcm_FieldTest(header->bitField, 0x800)) return 0;
    return Dcm_PlaneFromLetters(header->rowOrientation[0], header->columnOrientation[0]);
}

// ---------------------------------------------------------------------------------------------------
// Modality readers

void DCM_STRUCT::ReadCTInformation() {
    if (!header || !command) return;
    DCM_CT_HEADER& b = header->ct;
    const Values c(*command);
    // Resets the bits only, not the fields: after a second read, a value without its bit may be
    // left from the first.
    b.bitField = 0;
    // An undecided plane leaves both plan and its bit alone.
    if (const short plane = PlaneFromLetters(); plane != 0) b.plan = plane, Dcm_FieldInit(&b.bitField, 0x1);
    Fetched v;
    if (Present(v = c.GetValue("0018,0022"))) Dcm_CopyText(b.scanOptions, v), Dcm_FieldInit(&b.bitField, 0x2);
    struct Row {
        const char* tag;
        double* field;
        uint32_t bit;
    };
    const Row reals[] = {
        {"0018,0050", &b.sliceThickness, 0x4}, {"0018,0060", &b.kvp, 0x8},
        {"0018,1120", &b.gantryTilt, 0x10},    {"0018,1130", &b.tableHeight, 0x20},
        {"0018,1131", &b.tableTraverse, 0x40},
    };
    // The slice thickness is among these, which is why the loop stands before ReadGeometry. A
    // value that is not a number throws out of this reader and fails the load.
    for (const Row& row : reals) {
        if (Present(v = c.GetValue(row.tag))) *row.field = Real(v), Dcm_FieldInit(&b.bitField, row.bit);
    }
    // Read as a real because the text may have a decimal point, then held within 16 bits: 40000 is
    // stored as 32767. The tube current is treated alike.
    if (Present(v = c.GetValue("0018,1150")))
        b.exposureTime = RealToShort(Real(v)), Dcm_FieldInit(&b.bitField, 0x80);
    if (Present(v = c.GetValue("0018,1151")))
        b.tubeCurrent = RealToShort(Real(v)), Dcm_FieldInit(&b.bitField, 0x100);
    ReadGeometry({true, false, 0x400, 0x800, 0x200}, b.imagePosition, b.rowDirection, b.columnDirection,
                 &b.bitField, b.sliceThickness);
    // Passes through float, so about seven significant digits survive. The slope below and the PET
    // pair do the same.
    if (Present(v = c.GetValue("0028,1052")))
        b.rescaleIntercept = static_cast<float>(Real(v)), Dcm_FieldInit(&b.bitField, 0x1000);
    if (Present(v = c.GetValue("0028,1053")))
        b.rescaleSlope = static_cast<float>(Real(v)), Dcm_FieldInit(&b.bitField, 0x2000);
}

void DCM_STRUCT::ReadMRInformation() {
    if (!header || !command) return;
    DCM_MR_HEADER& b = header->mr;
    const Values c(*command);
    b.bitField = 0;
    if (const short plane = PlaneFromLetters(); plane != 0) b.plan = plane, Dcm_FieldInit(&b.bitField, 0x1);
    struct TextRow {
        const char* tag;
        char* field;
        size_t capacity;
        uint32_t bit;
    };
    const TextRow texts[] = {
        {"0018,0020", b.scanningSequence, sizeof b.scanningSequence, 0x2},
        {"0018,0021", b.sequenceVariant, sizeof b.sequenceVariant, 0x4},
        {"0018,0022", b.scanOptions, sizeof b.scanOptions, 0x8},
        {"0018,0023", b.mrAcquisitionType, sizeof b.mrAcquisitionType, 0x10},
        {"0018,1030", b.protocolName, sizeof b.protocolName, 0x80000},
    };
    Fetched v;
    for (const TextRow& row : texts) {
        if (Present(v = c.GetValue(row.tag)))
            Dcm_CopyText(row.field, row.capacity, v.c_str()), Dcm_FieldInit(&b.bitField, row.bit);
    }
    // The fallback needs protocolName, so the text loop above has to come first. It sets no bit
    // 0x20, which marks only a name the file gave itself.
    if (Present(v = c.GetValue("0018,0024"))) {
        Dcm_CopyText(b.sequenceName, v), Dcm_FieldInit(&b.bitField, 0x20);
    } else {
        Dcm_CopyText(b.sequenceName, b.protocolName);
    }
    // Only values the file holds: a missing one is not noted as 0.
    struct RealRow {
        const char* tag;
        double* field;
        uint32_t bit;
    };
    const RealRow reals[] = {
        {"0018,0050", &b.sliceThickness, 0x40},
        {"0018,0080", &b.repetitionTime, 0x80},
        {"0018,0081", &b.echoTime, 0x100},
        {"0018,0082", &b.inversionTime, 0x200},
    };
    // Errors from these conversions are not caught in this reader; they go up and fail the load,
    // unlike those of the b-value and the rescale pair at the end.
    for (const RealRow& row : reals) {
        if (Present(v = c.GetValue(row.tag))) *row.field = Real(v), Dcm_FieldInit(&b.bitField, row.bit);
    }
    if (Present(v = c.GetValue("0018,0083")))
        b.numberOfAverages = Short(v), Dcm_FieldInit(&b.bitField, 0x400);
    if (Present(v = c.GetValue("0018,0084"))) b.imagingFrequency = Real(v), Dcm_FieldInit(&b.bitField, 0x800);
    if (Present(v = c.GetValue("0018,0086"))) b.echoNumber = Short(v), Dcm_FieldInit(&b.bitField, 0x1000);
    const RealRow reals2[] = {
        {"0018,0087", &b.magneticFieldStrength, 0x2000},
        {"0018,0088", &b.spacingBetweenSlices, 0x4000},
        {"0018,1060", &b.triggerTime, 0x8000},
        {"0018,1314", &b.flipAngle, 0x4000000},
    };
    for (const RealRow& row : reals2) {
        if (Present(v = c.GetValue(row.tag))) *row.field = Real(v), Dcm_FieldInit(&b.bitField, row.bit);
    }
    if (Present(v = c.GetValue("0020,0100")))
        b.temporalPositionIdentifier = Short(v), Dcm_FieldInit(&b.bitField, 0x100000);
    if (Present(v = c.GetValue("0020,0105")))
        b.numberOfTemporalPositions = Short(v), Dcm_FieldInit(&b.bitField, 0x200000);
    if (Present(v = c.GetValue("0020,0110")))
        b.temporalResolution = Real(v), Dcm_FieldInit(&b.bitField, 0x400000);
    if (!(v = c.GetValue("0020,000E")).empty())
        Dcm_CopyText(b.seriesInstanceUid, v), Dcm_FieldInit(&b.bitField, 0x800000);
    // The MR rule: no older tags as a fallback, and any direction component found sets its
    // vector's bit.
    ReadGeometry({false, true, 0x20000, 0x40000, 0x10000}, b.imagePosition, b.rowDirection, b.columnDirection,
                 &b.bitField, b.sliceThickness);

    // Set before the b-value, so that a reader ended there never leaves a zero slope.
    b.rescaleSlope = 1.0;
    // A b-value of 0 reads as none (the series browser joins the pieces of such a series), and the
    // vendors' private values are asked then.
    auto none = [](const std::string& value) { return value.empty() || value == "0"; };
    // Three places are tried in turn: 0018,9087, then 2001,1003, then 0019,000C. The test is on
    // the text, not on Present, so an empty answer and a "0", held or not, both lead to the next
    // one.
    v = c.GetValue("0018,9087");
    if (none(v)) v = c.GetValue("2001,1003");
    // Each erase moves the rest one place left, so separators at indexes 2, 5 and 8 are met at 2,
    // 4 and 6. "00\00\10\00" becomes "00001000", read in base 10 as 1000. The size test covers
    // values with fewer parts.
    if (v.find('\\') != std::string::npos) {
        // Four two-character parts: the separators at positions 3, 5 and 7 go.
        for (size_t at : {2u, 4u, 6u})
            if (at < v.size()) v.erase(at, 1);
        const long number = std::strtol(v.c_str(), nullptr, 10);
        // Turned back into text so that the one Real call below serves all three sources. The
        // assignment keeps the tag, so a refusal would still name the element.
        v = Dcm_RealToText(static_cast<double>(static_cast<float>(number)));
    }
    if (none(v)) v = c.GetValue("0019,000C");
    try {
        // With no b-value found, neither the field nor its bit is touched.
        if (!none(v)) b.diffusionBValue = Real(v), Dcm_FieldInit(&b.bitField, 0x1000000);
    } catch (const DcmConversionError& e) {
        // The user is told and the load goes on, because nothing is thrown further. The rescale
        // pair is then not read at all: the slope stays 1.0 and its bit unset.
        Std_MessageDialog(e.what(), mtError, "Error");
        return;
    }
    try {
        // Present is not asked. When the bridge answers "0" for a missing pair, the intercept
        // becomes 0 and the bit is set for the moment; the slope test at the end then clears it.
        b.rescaleIntercept = Real(c.GetValue("0028,1052"));
        Dcm_FieldInit(&b.bitField, 0x2000000);
    } catch (const DcmConversionError&) {
        // Gives up without a dialog and leaves a neutral pair: intercept 0.0, slope 1.0 from
        // above, and no bit.
        b.rescaleIntercept = 0.0;
        Dcm_FieldUnInit(&b.bitField, 0x2000000);
        return;
    }
    // Read into a local so that the field keeps its 1.0 until the number has proved usable.
    double slope = 0.0;
    try {
        slope = Real(c.GetValue("0028,1053"));
    } catch (const DcmConversionError& e) {
        Std_MessageDialog(e.what(), mtError, "Error");
        return;
    }
    // One bit stands for intercept and slope together. A slope of 0 or below clears it and the
    // field stays 1.0; the intercept keeps its value but no longer counts as read.
    if (slope > 0) {
        b.rescaleSlope = slope;
    } else {
        Dcm_FieldUnInit(&b.bitField, 0x2000000);
    }
}

void DCM_STRUCT::ReadNMInformation() {
    if (!header || !command) return;
    DCM_NM_HEADER& b = header->nm;
    const Values c(*command);
    b.bitField = 0;
    if (const short plane = PlaneFromLetters(); plane != 0) b.plan = plane, Dcm_FieldInit(&b.bitField, 0x20);
    Fetched v;
    // Not the strict conversion: a malformed text here does not throw DcmConversionError, so it
    // cannot fail the load as it does in the CT and MR readers.
    if (Present(v = c.GetValue("0018,0050")))
        b.sliceThickness = Dcm_TextToDouble(v.c_str()), Dcm_FieldInit(&b.bitField, 0x1);
    if (Present(v = c.GetValue("0018,1130")))
        b.tableHeight = Dcm_TextToDouble(v.c_str()), Dcm_FieldInit(&b.bitField, 0x2);
    // Neither older tags nor the every-component rule. The thickness read just above goes into the
    // corner shift.
    ReadGeometry({false, false, 0x8, 0x10, 0x4}, b.imagePosition, b.rowDirection, b.columnDirection,
                 &b.bitField, b.sliceThickness);
    if (Present(v = c.GetValue("0020,000D")))
        Dcm_CopyText(b.studyInstanceUid, v), Dcm_FieldInit(&b.bitField, 0x40);
    if (Present(v = c.GetValue("0020,000E")))
        Dcm_CopyText(b.seriesInstanceUid, v), Dcm_FieldInit(&b.bitField, 0x80);
}

void DCM_STRUCT::ReadXAInformation() {
    if (!header || !command) return;
    DCM_XA_HEADER& b = header->xa;
    const Values c(*command);
    b.bitField = 0;
    // All eight values are reals without a strict check, so one table serves them, each with its
    // own bit in the XA mask.
    struct Row {
        const char* tag;
        double* field;
        uint32_t bit;
    };
    const Row rows[] = {
        {"0018,0040", &b.cineRate, 0x1},
        {"0018,1110", &b.sourceDetectorDistance, 0x2},
        {"0018,1511", &b.positionerSecondaryAngle, 0x4},
        {"0018,1510", &b.positionerPrimaryAngle, 0x8},
        {"0018,1143", &b.scanArc, 0x10},
        {"0018,1183", &b.xFocusCenter, 0x20},
        {"0018,1184", &b.yFocusCenter, 0x40},
        {"0018,1162", &b.intensifierSize, 0x80},
    };
    Fetched v;
    for (const Row& row : rows) {
        if (Present(v = c.GetValue(row.tag)))
            *row.field = Dcm_TextToDouble(v.c_str()), Dcm_FieldInit(&b.bitField, row.bit);
    }
    if (Present(v = c.GetValue("0050,0004"))) {
        // Three characters and the terminator: "YES" and "NO" fit whole.
        Dcm_CopyText(b.calibrationText, v);
        // Compares the fetched text, not the stored copy, which may be cut: a longer text that
        // merely begins with YES gives 0. With the element absent, calibration is not written and
        // bit 0x200 stays unset.
        b.calibration = v == "YES" ? 1 : 0;
        Dcm_FieldInit(&b.bitField, 0x200);
    }
}

void DCM_STRUCT::ReadUSInformation() {
    if (!header || !command) return;
    DCM_US_HEADER& b = header->us;
    const Values c(*command);
    b.bitField = 0;
    Fetched v;
    if (Present(v = c.GetValue("0018,0050")))
        b.sliceThickness = Dcm_TextToDouble(v.c_str()), Dcm_FieldInit(&b.bitField, 0x10000);
    // The row and column bits differ by one hex digit, 0x1000000 and 0x100000. This reader sets no
    // plane from the letters, unlike CT, MR and NM.
    ReadGeometry({true, false, 0x1000000, 0x100000, 0x10000000}, b.imagePosition, b.rowDirection,
                 b.columnDirection, &b.bitField, b.sliceThickness);
    if (Present(v = c.GetValue("0020,000D")))
        Dcm_CopyText(b.studyInstanceUid, v), Dcm_FieldInit(&b.bitField, 0x1000);
    if (Present(v = c.GetValue("0020,000E")))
        Dcm_CopyText(b.seriesInstanceUid, v), Dcm_FieldInit(&b.bitField, 0x100);
}

// CR pixels are often stored with a rescale pair (log-exposure units); it is kept as for CT and PT.
// The delivered dictionary has no CR lines, so the two values are asked of the file one by one.
void DCM_STRUCT::ReadCRInformation() {
    if (!header || !command) return;
    DCM_CR_HEADER& b = header->cr;
    b.bitField = 0;
    Fetched v;
    // Fills a Fetched by hand, as Values would, so that Present and Real work on it unchanged. An
    // element that is there but empty counts as not held, which keeps Real from refusing it.
    auto one = [this](uint16_t element) {
        Fetched value;
        std::string text;
        value.held = quordcmtk::ReadValue(name, 0x0028, element, text) && !text.empty();
        value.assign(text);
        // Exactly enough room: "0028,1052" is nine characters plus the terminator, and a 16-bit
        // element prints as four hex digits.
        char tag[10];
        std::snprintf(tag, sizeof tag, "0028,%04X", element);
        value.tag = tag;
        return value;
    };
    // Intercept and slope have separate bits here, so one may be marked without the other.
    if (Present(v = one(0x1052))) b.rescaleIntercept = Real(v), Dcm_FieldInit(&b.bitField, 0x100);
    if (Present(v = one(0x1053))) b.rescaleSlope = Real(v), Dcm_FieldInit(&b.bitField, 0x200);
}

void DCM_STRUCT::ReadPTInformation() {
    if (!header || !command) return;
    DCM_PT_HEADER& b = header->pt;
    const Values c(*command);
    b.bitField = 0;
    Fetched v;
    // Replaces the maximum that ReadGenericInformation took as an integer, this time by the strict
    // real conversion, and marks it in the common header, not in the PET mask.
    if (Present(v = c.GetValue("0028,0107"))) {
        header->maximum = Dcm_TruncToInt32(Real(v));
        Dcm_FieldInit(&header->bitFieldImageRepresentation, 0x100);
    }
    struct TextRow {
        const char* tag;
        char* field;
        size_t capacity;
        uint32_t bit;
    };
    // This helper and the next share v by reference, so each call overwrites the value fetched
    // before. Nothing may rely on v across a call.
    auto text = [&](const TextRow& row) {
        if (Present(v = c.GetValue(row.tag)))
            Dcm_CopyText(row.field, row.capacity, v.c_str()), Dcm_FieldInit(&b.bitField, row.bit);
    };
    auto real = [&](const char* tag, double* field, uint32_t bit) {
        if (Present(v = c.GetValue(tag))) *field = Real(v), Dcm_FieldInit(&b.bitField, bit);
    };
    real("0018,0050", &b.sliceThickness, 0x1);
    // A whole number here, held within 16 bits, where the CT reader keeps the tilt as a real.
    if (Present(v = c.GetValue("0018,1120"))) b.gantryTilt = Short(v), Dcm_FieldInit(&b.bitField, 0x10);
    text({"0018,1147", b.fieldOfViewShape, sizeof b.fieldOfViewShape, 0x20});
    text({"0018,1181", b.collimatorType, sizeof b.collimatorType, 0x80});
    text({"0018,5100", b.patientPosition, sizeof b.patientPosition, 0x200});
    text({"0018,0031", b.radiopharmaceutical, sizeof b.radiopharmaceutical, 0x800000});
    if (Present(v = c.GetValue("0018,1072")))
        StoreTime(b.radionuclideStartTime, v), Dcm_FieldInit(&b.bitField, 0x1000000);
    real("0018,1074", &b.radionuclideTotalDose, 0x2000000);
    // Goes to 32 bits, not 16, so a half-life above 32767 keeps its size; a fraction is lost, as
    // 6586.2 gives 6586.
    if (Present(v = c.GetValue("0018,1075")))
        b.radionuclideHalfLife = Dcm_TruncToInt32(Real(v)), Dcm_FieldInit(&b.bitField, 0x8000000);
    real("0018,1076", &b.radionuclidePositronFraction, 0x10000000);
    real("0054,1322", &b.doseCalibrationFactor, 0x20000000);
    // A PET image holds its radiopharmaceutical in the first item of its Radiopharmaceutical
    // Information Sequence; values found at the top level (older files) come first.
    std::vector<std::string> dose;
    // The answers are used by index in the order of the list, so dose[0] to dose[4] must match it.
    // The size test guards those indexes.
    if (quordcmtk::ReadFirstItemValues(
            name, 0x0054, 0x0016,
            {{0x0018, 0x0031}, {0x0018, 0x1072}, {0x0018, 0x1074}, {0x0018, 0x1075}, {0x0018, 0x1076}},
            dose) &&
        dose.size() == 5) {
        // The bits set above decide each value on its own, so a dose from the top level can stand
        // beside a half-life from the sequence. The top-level reads must therefore come before
        // this block.
        if (!(b.bitField & 0x800000) && !dose[0].empty())
            Dcm_CopyText(b.radiopharmaceutical, dose[0]), Dcm_FieldInit(&b.bitField, 0x800000);
        if (!(b.bitField & 0x1000000) && !dose[1].empty())
            StoreTime(b.radionuclideStartTime, dose[1]), Dcm_FieldInit(&b.bitField, 0x1000000);
        // A plain string carries no tag, so if this conversion fails the message shows the text
        // but names no element.
        if (!(b.bitField & 0x2000000) && !dose[2].empty())
            b.radionuclideTotalDose = Real(dose[2]), Dcm_FieldInit(&b.bitField, 0x2000000);
        if (!(b.bitField & 0x8000000) && !dose[3].empty())
            b.radionuclideHalfLife = Dcm_TruncToInt32(Real(dose[3])), Dcm_FieldInit(&b.bitField, 0x8000000);
        if (!(b.bitField & 0x10000000) && !dose[4].empty())
            b.radionuclidePositronFraction = Real(dose[4]), Dcm_FieldInit(&b.bitField, 0x10000000);
    }
    text({"0020,1040", b.positionReferenceIndicator, sizeof b.positionReferenceIndicator, 0x400});
    text({"0054,1000", b.seriesType, sizeof b.seriesType, 0x800});
    text({"0054,1001", b.units, sizeof b.units, 0x1000});
    text({"0054,1002", b.countsSource, sizeof b.countsSource, 0x2000});
    text({"0054,1004", b.reprojectionMethod, sizeof b.reprojectionMethod, 0x4000});
    text({"0054,1100", b.randomsCorrectionMethod, sizeof b.randomsCorrectionMethod, 0x8000});
    text({"0054,1105", b.scatterCorrectionMethod, sizeof b.scatterCorrectionMethod, 0x10000});
    // Has to come before the plane is chosen, as the second way of choosing it uses the direction
    // bits and vectors set here.
    ReadGeometry({true, false, 0x4, 0x8, 0x2}, b.imagePosition, b.rowDirection, b.columnDirection,
                 &b.bitField, b.sliceThickness);

    // The plane is always set: letters first, then the directions, axial when nothing decides.
    short plane = 1;
    // When both letters were read they settle the matter: if they give no plane it becomes 1, and
    // the directions are not consulted.
    if (Dcm_FieldTest(header->bitField, 0x400) && Dcm_FieldTest(header->bitField, 0x800)) {
        plane = PlaneFromLetters();
        if (plane == 0) plane = 1;
    } else if (Dcm_FieldTest(b.bitField, 0x4) && Dcm_FieldTest(b.bitField, 0x8)) {
        // Compares sizes without signs, so a reversed axis counts as the same plane. Each
        // component must lie within 0.5 of 0 or 1: row (0.98, 0.17, 0) with column (0, 0, -1)
        // gives plane 3. A direction at 45 degrees has two components of 0.71, matches nothing and
        // leaves plane 1.
        auto near = [](const double* v, double x, double y, double z) {
            return std::fabs(std::fabs(v[0]) - x) < 0.5 && std::fabs(std::fabs(v[1]) - y) < 0.5 &&
                   std::fabs(std::fabs(v[2]) - z) < 0.5;
        };
        // In patient axes, a row along y and a column along z is a sagittal slice (2); x with y is
        // axial (1), and x with z is coronal (3).
        if (near(b.rowDirection, 0, 1, 0) && near(b.columnDirection, 0, 0, 1)) {
            plane = 2;
        } else if (near(b.rowDirection, 1, 0, 0) && near(b.columnDirection, 0, 1, 0)) {
            plane = 1;
        } else if (near(b.rowDirection, 1, 0, 0) && near(b.columnDirection, 0, 0, 1)) {
            plane = 3;
        }
    }
    b.plan = plane;
    // Set in any case, so for PET this bit does not tell whether the plane was read or assumed.
    Dcm_FieldInit(&b.bitField, 0x20000);

    text({"0008,0008", b.imageType, sizeof b.imageType, 0x4000000});
    // This strict conversion comes last: if it throws, the fields above are already filled, but
    // the error still ends the header read.
    if (Present(v = c.GetValue("0028,1052")))
        b.rescaleIntercept = static_cast<float>(Real(v)), Dcm_FieldInit(&b.bitField, 0x100000);
    if (Present(v = c.GetValue("0028,1053")))
        b.rescaleSlope = static_cast<float>(Real(v)), Dcm_FieldInit(&b.bitField, 0x200000);
}
