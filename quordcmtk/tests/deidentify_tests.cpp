// The confidentiality profile applied to a data set: each attribute's action at the top level and
// inside sequences, the run's consistent new UIDs, and the marks of what was done.
#include <QuorDcmtk/qd_deidentify.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A data set as the writer hands it over: its top-level elements encoded one by one.
std::vector<quordcmtk::EncodedElement> Encoded(DcmDataset& data) {
    std::vector<quordcmtk::EncodedElement> elements;
    for (unsigned long i = 0; i < data.card(); ++i) {
        DcmElement* e = data.getElement(i);
        const Uint32 n = e->calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength);
        std::string bytes(n, '\0');
        DcmOutputBufferStream stream(bytes.data(), n);
        e->transferInit();
        EXPECT_TRUE(e->write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr).good());
        e->transferEnd();
        void* buffer = nullptr;
        offile_off_t written = 0;
        stream.flushBuffer(buffer, written);
        elements.push_back({e->getTag().getGroup(), e->getTag().getElement(), bytes});
    }
    return elements;
}

void Parse(const std::vector<quordcmtk::EncodedElement>& elements, DcmDataset& data) {
    std::string bytes;
    for (const auto& e : elements) bytes += e.bytes;
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    stream.setEos();
    data.transferInit();
    ASSERT_TRUE(data.read(stream, EXS_LittleEndianExplicit).good());
    data.transferEnd();
}

std::string Value(DcmItem& item, const DcmTagKey& key) {
    OFString text;
    if (item.findAndGetOFStringArray(key, text).bad()) return "<absent>";
    return text.c_str();
}

int counter = 0;
std::string NewUid() {
    return "2.25." + std::to_string(++counter);
}

}  // namespace

TEST(QuorDcmtkDeidentify, EachAttributesAction) {
    quordcmtk::Deidentifier profile(NewUid);
    profile.KeepUntouched(0x0010, 0x0020);
    struct Case {
        uint16_t group, element;
        bool top;
        char action;
    } cases[] = {
        {0x0008, 0x0050, true, 'Z'},   // Accession Number
        {0x0020, 0x0010, true, 'Z'},   // Study ID
        {0x0008, 0x1010, true, 'D'},   // Station Name (X/Z/D: a dummy keeps any class's Type 1)
        {0x0018, 0x1000, false, 'D'},  // Device Serial Number (X/Z/D), nested too
        {0x0040, 0x0555, true, 'Z'},   // Acquisition Context Sequence (X/Z)
        {0x0008, 0x1140, true, 'U'},   // Referenced Image Sequence (X/Z/U*): its UIDs mapped
        {0x0008, 0x002A, true, 'K'},   // Acquisition DateTime, with the retained dates
        {0x0008, 0x103E, true, 'X'},   // Series Description
        {0x0018, 0x0010, true, 'Z'},   // Contrast/Bolus Agent (Z/D)
        {0x0020, 0x000D, true, 'U'},   // Study Instance UID
        {0x0008, 0x1155, false, 'U'},  // Referenced SOP Instance UID
        {0x0070, 0x0001, true, 'D'},   // Graphic Annotation Sequence
        {0x0008, 0x0022, false, 'K'},  // retained dates, sex and institution name, at every depth
        {0x0010, 0x0040, true, 'K'},  {0x0008, 0x0080, true, 'K'},
        {0x0010, 0x0020, true, 'K'},   // untouched at the top level
        {0x0010, 0x0020, false, 'Z'},  // but not inside a sequence
        {0x0009, 0x1001, false, 'X'},  // private
        {0x0009, 0x0010, true, 'X'},   // its creator
        {0x6002, 0x0010, true, 'X'},   // an overlay, whole
        {0x5000, 0x0005, true, 'X'},   // a curve
        {0x0008, 0x0055, true, 'X'},   // a device identifier beyond the table: Station AE Title
        {0x0012, 0x0081, true, 'X'},   // the ethics committee, without its approval number
        {0x0028, 0x0030, true, 'K'},   // what describes the image
        {0x0040, 0x9096, true, 'K'},   // the real-world value mapping
        {0x0012, 0x0062, true, 'K'},   // the marks of a source already de-identified
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile.Action(c.group, c.element, c.top), c.action)
            << std::hex << c.group << "," << c.element << (c.top ? " top" : " nested");
}

TEST(QuorDcmtkDeidentify, TheDataSetAtEveryDepthWithTheRunsUids) {
    quordcmtk::Deidentifier run(NewUid);
    run.KeepUntouched(0x0010, 0x0010);
    std::vector<DcmDataset> sets(2);
    for (size_t i = 0; i < sets.size(); ++i) {
        DcmDataset& d = sets[i];
        d.putAndInsertString(DCM_PatientName, "ANONYMISED_NAME");
        d.putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4");
        d.putAndInsertString(DCM_SeriesInstanceUID, i == 0 ? "1.2.3.5" : "1.2.3.6");
        d.putAndInsertString(DCM_StationName, "CT01");
        d.putAndInsertString(DCM_ProtocolName, "Head^Doe");
        d.putAndInsertString(DCM_StudyDate, "20040119");
        d.putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
        d.putAndInsertString(DcmTagKey(0x0009, 0x0010), "CREATOR");
        DcmItem* item = nullptr;
        // Kept: walked into.
        d.findOrCreateSequenceItem(DCM_RealWorldValueMappingSequence, item, 0);
        item->putAndInsertString(DCM_LUTLabel, "HU");
        item->putAndInsertString(DCM_PatientName, "Doe^John");
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4");
        // References (X/Z/U*): kept, their UIDs mapped, the rest judged as the top level is.
        d.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0);
        item->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4");
        item->putAndInsertString(DCM_PatientName, "Doe^John");
        // Named by the profile (D): emptied whole.
        d.findOrCreateSequenceItem(DCM_GraphicAnnotationSequence, item, 0);
        item->putAndInsertString(DCM_UnformattedTextValue, "Doe^John");
        // Said by the source: kept, the profile's method added.
        d.putAndInsertString(DCM_PatientIdentityRemoved, "YES");
        d.putAndInsertString(DCM_DeidentificationMethod, "Site tool");
    }
    std::vector<DcmDataset> out(2);
    for (size_t i = 0; i < sets.size(); ++i) {
        std::vector<quordcmtk::EncodedElement> elements = Encoded(sets[i]);
        ASSERT_TRUE(run.Apply(elements));
        Parse(elements, out[i]);
    }
    DcmDataset& a = out[0];
    EXPECT_EQ(Value(a, DCM_PatientName), "ANONYMISED_NAME");
    EXPECT_EQ(Value(a, DCM_StationName), "ANONYMOUS");
    EXPECT_EQ(Value(a, DCM_ProtocolName), "ANONYMOUS");
    EXPECT_EQ(Value(a, DcmTagKey(0x0009, 0x0010)), "<absent>");
    EXPECT_EQ(Value(a, DCM_StudyDate), "20040119");
    EXPECT_EQ(Value(a, DCM_PixelSpacing), "0.5\\0.5");
    // One study, two series; a reference to the study's UID (here, as any instance) maps alike.
    const std::string study = Value(a, DCM_StudyInstanceUID);
    EXPECT_NE(study, "1.2.3.4");
    EXPECT_EQ(Value(out[1], DCM_StudyInstanceUID), study);
    EXPECT_NE(Value(out[1], DCM_SeriesInstanceUID), Value(a, DCM_SeriesInstanceUID));
    EXPECT_EQ(run.Uid("1.2.3.4"), study);
    DcmItem* item = nullptr;
    ASSERT_TRUE(a.findAndGetSequenceItem(DCM_RealWorldValueMappingSequence, item, 0).good());
    EXPECT_EQ(Value(*item, DCM_LUTLabel), "HU");
    EXPECT_EQ(Value(*item, DCM_PatientName), "");
    EXPECT_EQ(Value(*item, DCM_ReferencedSOPInstanceUID), study);
    ASSERT_TRUE(a.findAndGetSequenceItem(DCM_ReferencedImageSequence, item, 0).good());
    EXPECT_EQ(Value(*item, DCM_ReferencedSOPClassUID), "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_EQ(Value(*item, DCM_ReferencedSOPInstanceUID), study);
    EXPECT_EQ(Value(*item, DCM_PatientName), "");
    DcmSequenceOfItems* annotations = nullptr;
    ASSERT_TRUE(a.findAndGetSequence(DCM_GraphicAnnotationSequence, annotations).good());
    EXPECT_EQ(annotations->card(), 0u);
    EXPECT_EQ(Value(a, DCM_PatientIdentityRemoved), "YES");
    EXPECT_EQ(Value(a, DCM_DeidentificationMethod),
              "Site tool\\Basic Application Confidentiality Profile\\Retain Longitudinal Temporal "
              "Information Full Dates Option\\Retain Patient Characteristics Option\\Retain Institution "
              "Identity Option");
    DcmSequenceOfItems* codes = nullptr;
    ASSERT_TRUE(a.findAndGetSequence(DCM_DeidentificationMethodCodeSequence, codes).good());
    ASSERT_EQ(codes->card(), 4u);
    EXPECT_EQ(Value(*codes->getItem(0), DCM_CodeValue), "113100");

    // A copy whose identity stays in part says so, unless its source said otherwise.
    quordcmtk::Deidentifier partial(NewUid);
    partial.SetIdentityRemoved(false);
    DcmDataset plain;
    plain.putAndInsertString(DCM_PatientID, "PID-1");
    std::vector<quordcmtk::EncodedElement> elements = Encoded(plain);
    ASSERT_TRUE(partial.Apply(elements));
    DcmDataset read;
    Parse(elements, read);
    EXPECT_EQ(Value(read, DCM_PatientIdentityRemoved), "NO");
    EXPECT_EQ(Value(read, DCM_PatientID), "");

    std::vector<quordcmtk::EncodedElement> damaged = {
        {0x0010, 0x0010, std::string("\x10\x00\x10\x00PN\xff", 7)}};
    const std::vector<quordcmtk::EncodedElement> before = damaged;
    EXPECT_FALSE(partial.Apply(damaged));
    EXPECT_EQ(damaged.size(), before.size());
}
