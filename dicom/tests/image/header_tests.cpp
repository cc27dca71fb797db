/*
 * Pins down the header record that a DCM_STRUCT holds: its start values, the bit masks that mark
 * fields as present, bounded text copies, and the helpers that translate modality and photometric
 * texts, split multi-valued text and swap bytes. Most tests are tables of inputs and expected
 * results run through one call. Outputs are preset with a recognisable value where a failing call
 * has to leave them alone, so success and failure can be checked by the same comparison.
 */
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_struct.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

TEST(HeaderRecord, InitialStateAndBits) {
    DCM_STRUCT image(4, 3, nullptr);
    ASSERT_TRUE(image.IsOk());
    const DCM_HEADER h = image.GetHeader();
    EXPECT_EQ(h.bitField, 0u);
    EXPECT_EQ(h.bitFieldDateTime, 0u);
    EXPECT_EQ(h.bitFieldImageRepresentation, 0u);
    EXPECT_EQ(h.ct.bitField, 0u);
    EXPECT_EQ(h.bitsAllocated, 16);
    EXPECT_EQ(h.nbOfFrames, 1);
    EXPECT_EQ(h.samplesPerPixel, 1);
    EXPECT_EQ(h.nbOfCols, 4);
    EXPECT_EQ(h.nbOfRows, 3);
    EXPECT_FALSE(h.multiFrame);
    EXPECT_STREQ(h.patientName, "");
    EXPECT_STREQ(h.modality, "");
    // All codes are tried, plus one beyond each end and the unused 5; with empty masks even a
    // request for all bits must answer false.
    for (int code = -1; code <= 9; ++code) EXPECT_FALSE(image.IsBitFieldExists(0xFFFFFFFFu, code)) << code;
    EXPECT_FALSE(image.IsBitFieldExists(0xFFFFFFFFu));

    // One modality mask for every block: a bit set under CT is seen under MR.
    image.SetBitField(0x4, true, 1);
    EXPECT_TRUE(image.IsBitFieldExists(0x4, 2));
    EXPECT_TRUE(image.IsBitFieldExists(0x4, 7));
    EXPECT_FALSE(image.IsBitFieldExists(0x4, 8));
    EXPECT_FALSE(image.IsBitFieldExists(0x4, 5));
    image.SetBitField(0x4, false, 8);  // RT and unknown codes change nothing
    image.SetBitField(0x4, false, 5);
    EXPECT_TRUE(image.IsBitFieldExists(0x4, 0));
    // Code 6 clears the bit that was set under code 1, as both reach the same mask.
    image.SetBitField(0x4, false, 6);
    EXPECT_FALSE(image.IsBitFieldExists(0x4, 0));

    // The minimum's pair of bits: either one marks it.
    image.SetBitFieldImageRepresentation(0x80080, true);
    image.SetBitFieldImageRepresentation(0x80, false);
    EXPECT_TRUE(image.IsBitFieldImageRepresentationExists(0x80080));
    EXPECT_FALSE(image.IsBitFieldImageRepresentationExists(0x80));

    image.SetBitField(0x2, true);
    // One matching bit is enough: 0x3 asks for 0x1 or 0x2, and just 0x2 was set.
    EXPECT_TRUE(image.IsBitFieldExists(0x3));
    image.SetBitField(0x80000000u, true);  // protocolName: the top bit
    EXPECT_TRUE(image.IsBitFieldExists(0x80000000u));

    // A copy of the record is independent of the image.
    DCM_HEADER copy = image.GetHeader();
    copy.nbOfCols = 99;
    EXPECT_EQ(image.GetHeaderAddress()->nbOfCols, 4);
    EXPECT_EQ(copy.nbOfCols, 99);

    uint32_t mask = 0x30;
    // Clearing a bit that isn't set must be harmless; flipping it would turn 0x30 into 0x34.
    Dcm_FieldUnInit(&mask, 0x4);
    EXPECT_EQ(mask, 0x30u);
    // The test returns the matching bits themselves, not 0 or 1.
    EXPECT_EQ(Dcm_FieldTest(mask, 0x10), 0x10u);
    Dcm_FieldInit(&mask, 0x1);
    EXPECT_EQ(mask, 0x31u);
}

TEST(HeaderRecord, InitialisersAndUpdates) {
    auto h = std::make_unique<DCM_HEADER>();
    // A non-zero pattern in every byte exposes fields that the initialiser forgets to write.
    std::memset(h.get(), 0x5A, sizeof *h);
    DCM_STRUCT::InitHeader(h.get());
    // Nothing of the record's previous image stays: no mask claims a field, no content time.
    EXPECT_EQ(h->bitField, 0u);
    EXPECT_EQ(h->bitFieldDateTime, 0u);
    EXPECT_EQ(h->bitFieldImageRepresentation, 0u);
    EXPECT_EQ(h->ct.bitField, 0u);
    EXPECT_EQ(h->contentTime[0], 0);
    EXPECT_EQ(h->acquisitionDate[0], 0);
    EXPECT_EQ(h->patientWeight, 0.0);
    EXPECT_EQ(h->bitsAllocated, 16);
    EXPECT_EQ(h->ct.sliceThickness, 0.0);
    EXPECT_EQ(h->pt.doseCalibrationFactor, 0.0);
    // Looks far into the text, since a terminator in the first byte alone would leave old
    // characters behind it.
    EXPECT_EQ(h->mr.seriesInstanceUid[79], 0);
    DCM_STRUCT::InitHeader(nullptr);
    DCM_STRUCT::InitRTHeader(nullptr);
    std::memset(&h->rt, 0x5A, sizeof h->rt);
    DCM_STRUCT::InitRTHeader(h.get());
    // InitRTHeader clears the RT values but keeps the RT mask, so a caller reusing a record has to
    // reset that mask separately.
    EXPECT_EQ(h->rt.bitField, 0x5A5A5A5Au);
    EXPECT_EQ(h->rt.nbOfRois, 0);
    EXPECT_EQ(h->rt.referencedSeriesInstanceUid[74], 0);

    DCM_STRUCT image(2, 2, nullptr);
    // The single number 7 goes to both the series and the acquisition number.
    image.UpdateImageHeader("Doe^Jane", "ID42", "F", "19700101", 7);
    const DCM_HEADER& r = *image.GetHeaderAddress();
    EXPECT_STREQ(r.patientName, "Doe^Jane");
    EXPECT_STREQ(r.patientId, "ID42");
    EXPECT_STREQ(r.patientSex, "F");
    EXPECT_STREQ(r.patientBirthDate, "19700101");
    EXPECT_EQ(r.seriesNumber, 7);
    EXPECT_EQ(r.acquisitionNumber, 7);
    // The mask began at 0, so the call set exactly two bits, 0x10000 and 0x20000, and none for the
    // four texts.
    EXPECT_EQ(r.bitField, 0x30000u);  // the texts' bits keep their state

    // Both results equal the third argument plus 1 minus the second: 11 + 1 - 12 = 0 and 15 + 1 -
    // 12 = 4.
    EXPECT_EQ(DCM_STRUCT::GetNbShiftLeft(16, 12, 11), 0u);
    EXPECT_EQ(DCM_STRUCT::GetNbShiftLeft(16, 12, 15), 4u);
}

TEST(HeaderRecord, TextsAreCopiedBounded) {
    auto h = std::make_unique<DCM_HEADER>();
    struct Case {
        const char* text;
        const char* stored;  // in patientSex, 6 bytes
    };
    // Texts are UTF-8 and cut at a character boundary, so the result can be shorter than the 5
    // bytes available: "ABéé" takes 6 bytes, a cut at 5 would split the last é, and 4 are kept.
    const Case cases[] = {
        {"M", "M"},
        {"OTHERS", "OTHER"},                   // 5 bytes and the terminator
        {"AB\xC3\xA9\xC3\xA9", "AB\xC3\xA9"},  // "ABéé": the second é would be cut in half
        {"ABCD\xE2\x82\xAC", "ABCD"},          // "ABCD€": a three-byte character that does not fit
        {"", ""},
    };
    for (const Case& c : cases) {
        Dcm_CopyText(h->patientSex, c.text);
        EXPECT_STREQ(h->patientSex, c.stored) << c.text;
        // Whatever the length, the last byte of the field must be a terminator.
        EXPECT_EQ(h->patientSex[5], 0) << c.text;
    }
    // The PT units and counts source keep their whole codes.
    Dcm_CopyText(h->pt.units, "BQML");
    Dcm_CopyText(h->pt.countsSource, "EMISSION");
    EXPECT_STREQ(h->pt.units, "BQML");
    EXPECT_STREQ(h->pt.countsSource, "EMISSION");

    DCM_STRUCT image(1, 1, nullptr);
    // The name has 2010 characters and is cut to 1023, so the file name at its end is lost.
    image.SetName(std::string(2000, 'a') + "/image.dcm");
    EXPECT_EQ(std::strlen(image.GetName()), 1023u);
}

TEST(ModalityCodes, TextsAndCodes) {
    struct Case {
        const char* text;
        short number;  // Dcm_GetModalityNumber
        int exact;     // Dcm_ModalityStringToNumber, -2: fails
    };
    // Dcm_GetModalityNumber goes by the leading two letters, case-sensitive, so "CTA" and "CT "
    // count as CT. Dcm_ModalityStringToNumber wants the whole text; besides the two-letter codes
    // it takes "RTS", but not "RTSTRUCT".
    const Case cases[] = {
        {"CR", 0, 0},  {"CT", 1, 1}, {"MR", 2, 2},   {"NM", 3, 3},        {"US", 4, 4},   {"XA", 6, 6},
        {"PT", 7, 7},  {"RT", 8, 8}, {"RTS", 8, 8},  {"RTSTRUCT", 8, -2}, {"CTA", 1, -2}, {"ct", -1, -2},
        {"C", -1, -2}, {"", -1, -2}, {"DX", -1, -2}, {"CT ", 1, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dcm_GetModalityNumber(c.text), c.number) << c.text;
        // Preset to the table's failure mark, so the last comparison also proves that a failed
        // call leaves the code untouched.
        int code = -2;
        EXPECT_EQ(Dcm_ModalityStringToNumber(c.text, code), c.exact != -2) << c.text;
        EXPECT_EQ(code, c.exact) << c.text;
    }
    EXPECT_EQ(Dcm_GetModalityNumber(nullptr), -1);

    // Indexed by code; the null at 5 is a gap in the numbering, and the conversion must fail there
    // and leave the text unchanged.
    const char* texts[] = {"CR", "CT", "MR", "NM", "US", nullptr, "XA", "PT", "RT"};
    for (int code = -1; code <= 9; ++code) {
        std::string text = "unchanged";
        const bool known = code >= 0 && code <= 8 && texts[code] != nullptr;
        EXPECT_EQ(Dcm_ModalityNumberToString(code, text), known) << code;
        EXPECT_EQ(text, known ? texts[code] : "unchanged") << code;
    }

    DCM_STRUCT image(1, 1, nullptr);
    Dcm_CopyText(image.GetHeaderAddress()->modality, "PT");
    EXPECT_EQ(image.GetModalityNumber(), 7);
    EXPECT_EQ(DCM_STRUCT().GetModalityNumber(), -1);
}

TEST(ModalityCodes, Photometric) {
    struct Case {
        const char* text;
        short code;
    };
    // The match is exact: a trailing space or lower case gives -1, so padded values have to be
    // trimmed before the call.
    const Case cases[] = {
        {"MONOCHROME1", 0},
        {"MONOCHROME2", 1},
        {"PALETTE COLOR", 2},
        {"RGB", 3},
        {"HSV", 4},
        {"ARGB", 5},
        {"CMYK", 6},
        {"YBR_FULL", 7},
        {"YBR_FULL_422", 8},
        {"YBR_PARTIAL_422", 9},
        {"MONOCHROME2 ", -1},
        {"rgb", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Dcm_DecodPhotometricMode(c.text), c.code) << c.text;
    EXPECT_EQ(Dcm_DecodPhotometricMode(nullptr), -1);
    EXPECT_STREQ(Dcm_PhotometricName(3), "PHOTOMETRIC_RGB");
    // 10 is one past the last real code and still has a name, while -1 gives an empty string and
    // not null.
    EXPECT_STREQ(Dcm_PhotometricName(10), "PHOTOMETRIC_NUMBER");
    EXPECT_STREQ(Dcm_PhotometricName(-1), "");
}

TEST(ValueHelpers, DecompCharAndByteOrder) {
    struct Case {
        const char* text;
        short n;
        short result;
        const char* value;  // bytes of the copy before its terminator (null: nothing allocated)
        size_t length;
    };
    // Values are separated by a backslash and counted from 1, with 0 treated as 1. A value that
    // isn't the last keeps its separator; the last one also copies the source's terminator. The
    // result is the copied length plus one further terminator: "2.5" is 4 bytes with its zero,
    // hence 5.
    const Case cases[] = {
        {"1.5\\2.5", 1, 5, "1.5\\", 4}, {"1.5\\2.5", 2, 5, "2.5", 4}, {"1.5\\2.5", 3, 0, nullptr, 0},
        {"1.5\\2.5", 0, 5, "1.5\\", 4}, {"1.5\\", 2, 2, "", 1},       {"", 1, 2, "", 1},
        {"a\\\\c", 3, 3, "c", 2},       {"a\\\\c", 2, 2, "\\", 1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> value;
        EXPECT_EQ(Dcm_DecompChar(c.text, c.n, value), c.result) << c.text << " " << c.n;
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(value, nullptr);
        // Compared as bytes because the length of a last value includes a zero, where a string
        // comparison would stop.
        EXPECT_EQ(std::memcmp(value.get(), c.value, c.length), 0) << c.text << " " << c.n;
        EXPECT_EQ(value[c.length], 0);
    }
    // With null text the caller's buffer must survive, neither freed nor replaced.
    std::unique_ptr<char[]> untouched(new char[1]{'x'});
    EXPECT_EQ(Dcm_DecompChar(nullptr, 1, untouched), 0);
    EXPECT_EQ(untouched[0], 'x');

    int16_t s = 0x1234;
    Dcm_ConvertEndianShort(&s);
    EXPECT_EQ(s, 0x3412);
    Dcm_ConvertEndianShort(&s);
    EXPECT_EQ(s, 0x1234);
    int32_t l = 0x12345678;
    Dcm_ConvertEndianLong(&l);
    EXPECT_EQ(l, 0x78563412);
    Dcm_ConvertEndianLong(&l);
    EXPECT_EQ(l, 0x12345678);
    // A negative number catches sign bits smeared in by right shifts: -2 is 0xFFFFFFFE, and its
    // bytes reversed are 0xFEFFFFFF.
    int32_t negative = -2;
    Dcm_ConvertEndianLong(&negative);
    EXPECT_EQ(static_cast<uint32_t>(negative), 0xFEFFFFFFu);
}
