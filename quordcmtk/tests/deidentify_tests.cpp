// The confidentiality profile applied to a data set: each attribute's action at the top level and
// inside sequences, the run's consistent new UIDs, and the marks of what was done.
#include <QuorDcmtk/qd_deidentify.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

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
    // It names no profile it did not apply in full.
    EXPECT_EQ(Value(read, DCM_DeidentificationMethod), "<absent>");
    EXPECT_FALSE(read.tagExists(DCM_DeidentificationMethodCodeSequence));

    std::vector<quordcmtk::EncodedElement> damaged = {
        {0x0010, 0x0010, std::string("\x10\x00\x10\x00PN\xff", 7)}};
    const std::vector<quordcmtk::EncodedElement> before = damaged;
    EXPECT_FALSE(partial.Apply(damaged));
    EXPECT_EQ(damaged.size(), before.size());
}

namespace {

// The image classes a copy is written under, with a modality dciodvfy takes for each.
struct WrittenClass {
    const char* uid;
    const char* modality;
};
const WrittenClass kWrittenClasses[] = {
    {"1.2.840.10008.5.1.4.1.1.1", "CR"},          {"1.2.840.10008.5.1.4.1.1.1.1", "DX"},
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "DX"},      {"1.2.840.10008.5.1.4.1.1.1.2", "MG"},
    {"1.2.840.10008.5.1.4.1.1.1.2.1", "MG"},      {"1.2.840.10008.5.1.4.1.1.2", "CT"},
    {"1.2.840.10008.5.1.4.1.1.2.1", "CT"},        {"1.2.840.10008.5.1.4.1.1.2.2", "CT"},
    {"1.2.840.10008.5.1.4.1.1.3.1", "US"},        {"1.2.840.10008.5.1.4.1.1.4", "MR"},
    {"1.2.840.10008.5.1.4.1.1.4.1", "MR"},        {"1.2.840.10008.5.1.4.1.1.4.4", "MR"},
    {"1.2.840.10008.5.1.4.1.1.6.1", "US"},        {"1.2.840.10008.5.1.4.1.1.7", "OT"},
    {"1.2.840.10008.5.1.4.1.1.7.1", "OT"},        {"1.2.840.10008.5.1.4.1.1.7.2", "OT"},
    {"1.2.840.10008.5.1.4.1.1.7.3", "OT"},        {"1.2.840.10008.5.1.4.1.1.7.4", "OT"},
    {"1.2.840.10008.5.1.4.1.1.12.1", "XA"},       {"1.2.840.10008.5.1.4.1.1.12.1.1", "XA"},
    {"1.2.840.10008.5.1.4.1.1.12.2", "RF"},       {"1.2.840.10008.5.1.4.1.1.20", "NM"},
    {"1.2.840.10008.5.1.4.1.1.128", "PT"},        {"1.2.840.10008.5.1.4.1.1.130", "PT"},
    {"1.2.840.10008.5.1.4.1.1.481.1", "RTIMAGE"},
};

// The attributes of the profile table whose action is a combined one (the options' retained
// dates and institution name, and the sequences of references, aside).
std::vector<DcmTagKey> CombinedActionAttributes() {
    std::vector<DcmTagKey> tags;
    std::ifstream table(KESTRANO_SOURCE_DIR "/quordcmtk/data/confidentiality-basic-profile.tsv");
    for (std::string line; std::getline(table, line);) {
        unsigned group = 0, element = 0;
        if (line.size() < 11 || line[0] != '(' ||
            std::sscanf(line.c_str(), "(%4x,%4x)", &group, &element) != 2 || line[10] != ')')
            continue;
        const std::string action = line.substr(line.find('\t', line.find('\t') + 1) + 1, 8);
        const DcmTagKey key(static_cast<Uint16>(group), static_cast<Uint16>(element));
        const DcmTag tag(key);
        if (action.find('/') == std::string::npos || action.find('U') != std::string::npos ||
            tag.getEVR() == EVR_UNKNOWN || (group == 0x0008 && (element >> 4) <= 0x3) ||
            key == DCM_InstitutionName || key == DCM_AcquisitionDateTime)
            continue;
        tags.push_back(key);
    }
    return tags;
}

}  // namespace

// A combined action gives a dummy only where the class written requires a value, an empty value
// where it requires the attribute, and removes it otherwise: each class's requirements as dciodvfy
// finds them in a data set of that class lacking every such attribute (a patient who is an animal,
// an approved image: the conditions of the Type 2C ones met), and the Contrast/Bolus module (whose
// agent is Type 2) where dciodvfy takes its route as part of the class.
TEST(QuorDcmtkDeidentify, CombinedActionsFollowTheTypesOfTheClassWritten) {
    ASSERT_TRUE(kestrano::testing::HavePython());
    ASSERT_TRUE(kestrano::testing::HaveDciodvfy());
    const std::vector<DcmTagKey> tags = CombinedActionAttributes();
    ASSERT_GE(tags.size(), 30u);
    std::string keywords;
    for (const DcmTagKey& t : tags)
        keywords += std::string(keywords.empty() ? "" : ",") + DcmTag(t).getTagName();
    std::string classes;
    for (const WrittenClass& c : kWrittenClasses)
        classes += std::string("('") + c.uid + "','" + c.modality + "'),";
    kestrano::testing::TempDir dir;
    const std::string script = R"PY(
import os, re, subprocess, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
keywords = set(')PY" + keywords +
                               R"PY('.split(','))
def verdicts(uid, modality, contrast):
    d = Dataset()
    d.file_meta = FileMetaDataset()
    d.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    d.file_meta.MediaStorageSOPClassUID = d.SOPClassUID = uid
    d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID = '2.25.1'
    d.Modality = modality
    d.PatientSpeciesDescription = 'Canine'
    d.ApprovalStatus = 'APPROVED'
    if contrast:
        d.ContrastBolusAgent = ''
        d.ContrastBolusRoute = 'IV'
    d.Rows = d.Columns = 4
    d.BitsAllocated, d.BitsStored, d.HighBit, d.PixelRepresentation, d.SamplesPerPixel = 16, 12, 11, 0, 1
    d.PhotometricInterpretation = 'MONOCHROME2'
    d.PixelData = bytes(32)
    probe = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'probe.dcm')
    d.save_as(probe, write_like_original=False)
    out = subprocess.run([')PY" +
                               std::string(KESTRANO_DCIODVFY) +
                               R"PY(', probe], capture_output=True, text=True)
    return (out.stdout + out.stderr).splitlines()
for uid, modality in [)PY" + classes +
                               R"PY(]:
    for line in verdicts(uid, modality, False):
        m = re.search(r'Missing attribute Type (1|2)C? \w+ Element=<(\w+)>', line)
        if m and m.group(2) in keywords:
            print('%s|%s|%s' % (uid, m.group(2), m.group(1)))
    if not any('Contrast/Bolus Route' in line for line in verdicts(uid, modality, True)):
        print('%s|ContrastBolusAgent|2' % uid)
print('done')
)PY";
    bool ran = false;
    const std::string found = kestrano::testing::RunPythonScript(script, dir.path().string(), &ran);
    ASSERT_TRUE(ran && found.find("done\n") != std::string::npos) << found;
    std::set<std::string> required;
    std::istringstream lines(found);
    for (std::string line; std::getline(lines, line);) required.insert(line);
    // What the table rests on, as dciodvfy sees it.
    for (const char* known :
         {"1.2.840.10008.5.1.4.1.1.2.1|DeviceSerialNumber|1", "1.2.840.10008.5.1.4.1.1.481.1|OperatorsName|2",
          "1.2.840.10008.5.1.4.1.1.481.1|ReviewerName|2",
          "1.2.840.10008.5.1.4.1.1.1.1|AcquisitionContextSequence|2",
          "1.2.840.10008.5.1.4.1.1.2|PatientSexNeutered|2", "1.2.840.10008.5.1.4.1.1.2|ContrastBolusAgent|2"})
        EXPECT_EQ(required.count(known), 1u) << known << "\n" << found;
    EXPECT_EQ(required.count("1.2.840.10008.5.1.4.1.1.7|ContrastBolusAgent|2"), 0u);

    for (const WrittenClass& c : kWrittenClasses) {
        SCOPED_TRACE(c.uid);
        DcmDataset source;
        for (const DcmTagKey& t : tags) {
            const DcmTag tag(t);
            if (tag.getEVR() == EVR_SQ) {
                DcmItem* item = nullptr;
                ASSERT_TRUE(source.findOrCreateSequenceItem(t, item, 0).good());
                item->putAndInsertString(DCM_CodeMeaning, "Site");
            } else {
                ASSERT_TRUE(source
                                .putAndInsertString(t, tag.getEVR() == EVR_DA   ? "20240101"
                                                       : tag.getEVR() == EVR_TM ? "101010"
                                                       : tag.getEVR() == EVR_DT ? "20240101101010"
                                                                                : "SITE")
                                .good());
            }
        }
        source.putAndInsertString(DCM_PatientSpeciesDescription, "Canine");
        source.putAndInsertString(DCM_ApprovalStatus, "APPROVED");
        quordcmtk::Deidentifier profile(NewUid);
        std::vector<quordcmtk::EncodedElement> elements = Encoded(source);
        ASSERT_TRUE(profile.Apply(elements, c.uid));
        DcmDataset copy;
        Parse(elements, copy);
        for (const DcmTagKey& t : tags) {
            const std::string keyword = DcmTag(t).getTagName();
            const std::string prefix = std::string(c.uid) + "|" + keyword + "|";
            const bool type1 = required.count(prefix + "1") != 0, type2 = required.count(prefix + "2") != 0;
            DcmElement* element = nullptr;
            const bool present = copy.findAndGetElement(t, element).good() && element != nullptr;
            EXPECT_EQ(present, type1 || type2) << keyword;
            if (!present) continue;
            // A Type 1 value is a dummy; otherwise nothing of the source's stays.
            const std::string value = element->ident() == EVR_SQ ? std::string() : Value(copy, t);
            EXPECT_EQ(!value.empty(), type1) << keyword << " " << value;
            EXPECT_EQ(value.find("SITE"), std::string::npos) << keyword;
            if (element->ident() == EVR_SQ) {
                EXPECT_EQ(static_cast<DcmSequenceOfItems*>(element)->card(), 0u) << keyword;
            }
        }
    }
}
