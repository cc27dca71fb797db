// Saved images keep what their source file holds: sources made with pydicom (each valid for
// dciodvfy) are loaded and saved through every path an image leaves the program by (a re-save, a
// child copy, an anonymised copy, a resized copy, a computed result), then compared attribute by
// attribute with pydicom and checked with dciodvfy.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_struct.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace {

using namespace kestrano::testing;

// Writes the sources into the folder given as the first argument.
const char* const kSources = R"PY(import sys, os, copy
import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import generate_uid
from pydicom.data import get_testdata_file
out = os.path.dirname(os.path.abspath(__file__))
def save(d, name):
    d.save_as(os.path.join(out, name), write_like_original=False)
# MR with SE\IR and an inversion time
d = pydicom.dcmread(get_testdata_file('MR_small.dcm'))
d.ScanningSequence = ['SE', 'IR']; d.InversionTime = '850'; d.SequenceVariant = ['SK', 'SP', 'MP']
d.ProtocolName = 'T1 FLAIR axial 5 mm with inversion recovery'
d.EchoTrainLength = '4'; d.ImagedNucleus = '1H'; d.WindowCenter = '600'; d.WindowWidth = '1200'
save(d, 'mr_se_ir.dcm')
# CT with long equipment names, a helical scan and what the writer used to drop
d = pydicom.dcmread(get_testdata_file('CT_small.dcm'))
d.Manufacturer = 'Acme Medical Systems International'
d.InstitutionName = 'Centre Hospitalier Universitaire de Saint-Etienne Nord'
d.ManufacturerModelName = 'Acme Helix Ultra 128 Dual Source'
d.ScanOptions = 'HELICAL MODE'; d.ProtocolName = 'Thorax abdomen pelvis venous'
d.ConvolutionKernel = 'B30f'; d.ReconstructionDiameter = '350'; d.GantryDetectorTilt = '0'
d.SliceLocation = '-77.5'; d.RescaleType = 'HU'; d.KVP = '120'
save(d, 'ct_long.dcm')
# A 61-character Latin-1 description
d = pydicom.dcmread(get_testdata_file('CT_small.dcm'))
d.SpecificCharacterSet = 'ISO_IR 100'
d.StudyDescription = ('Tomodensitom\u00e9trie thoraco-abdominale apr\u00e8s injection iod\u00e9e ' + 'x' * 61)[:61]
save(d, 'ct_latin1.dcm')
# A three-group Japanese name
d = pydicom.dcmread(get_testdata_file('MR_small.dcm'))
d.SpecificCharacterSet = ['', 'ISO 2022 IR 87']
d.PatientName = 'Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046'
save(d, 'mr_japanese.dcm')
# PET with its radiopharmaceutical sequence
d = pydicom.dcmread(get_testdata_file('CT_small.dcm'))
for k in ['KVP', 'DataCollectionDiameter', 'ReconstructionDiameter', 'DistanceSourceToDetector',
          'DistanceSourceToPatient', 'GantryDetectorTilt', 'TableHeight', 'RotationDirection', 'ExposureTime',
          'XRayTubeCurrent', 'Exposure', 'FilterType', 'GeneratorPower', 'FocalSpots', 'ConvolutionKernel',
          'RescaleType', 'ScanOptions', 'SliceLocation', 'ImageType']:
    if k in d: delattr(d, k)
d.file_meta.MediaStorageSOPClassUID = d.SOPClassUID = '1.2.840.10008.5.1.4.1.1.128'
del d.PatientPosition
d.Modality = 'PT'; d.ImageType = ['ORIGINAL', 'PRIMARY']
d.PatientWeight = '72.5'; d.SeriesTime = '103000'; d.AcquisitionTime = '103000'; d.AcquisitionDate = d.StudyDate
d.SeriesDate = d.StudyDate
d.SeriesType = ['STATIC', 'IMAGE']; d.Units = 'BQML'; d.CountsSource = 'EMISSION'; d.NumberOfSlices = 1
d.CorrectedImage = ['ATTN', 'DECY']; d.DecayCorrection = 'START'; d.RandomsCorrectionMethod = 'DLYD'
d.AttenuationCorrectionMethod = 'CT-based'; d.ReconstructionMethod = 'OSEM'
d.CollimatorType = 'NONE'; d.ActualFrameDuration = '180000'; d.FrameReferenceTime = '0'; d.ImageIndex = 1
d.DecayFactor = '1.0'; d.SliceSensitivityFactor = '1.0'; d.DoseCalibrationFactor = '1.0'
d.PixelRepresentation = 0; d.BitsStored = 16; d.HighBit = 15
import numpy as np
a = d.pixel_array.astype(np.int32); a = (a - a.min()).astype(np.uint16); d.PixelData = a.tobytes()
for k in ['SmallestImagePixelValue', 'LargestImagePixelValue']:
    if k in d: delattr(d, k)
d.RescaleIntercept = '0'; d.RescaleSlope = '0.25'
r = Dataset(); r.Radiopharmaceutical = 'Fluorodeoxyglucose'; r.RadiopharmaceuticalStartTime = '093000'
r.RadionuclideTotalDose = '370000000'; r.RadionuclideHalfLife = '6586.2'; r.RadionuclidePositronFraction = '0.97'
r.add_new(0x00110010, 'LO', 'ACME'); r.add_new(0x00111001, 'LO', 'batch of Mr Smith')
n = Dataset(); n.CodeValue = 'C-111A1'; n.CodingSchemeDesignator = 'SRT'; n.CodeMeaning = '^18^Fluorine'
r.RadionuclideCodeSequence = Sequence([n])
d.RadiopharmaceuticalInformationSequence = Sequence([r])
o = Dataset(); o.CodeValue = 'F-10450'; o.CodingSchemeDesignator = 'SRT'; o.CodeMeaning = 'recumbent'
g = Dataset(); g.CodeValue = 'F-10460'; g.CodingSchemeDesignator = 'SRT'; g.CodeMeaning = 'supine'
o.PatientOrientationModifierCodeSequence = Sequence([g])
d.PatientOrientationCodeSequence = Sequence([o])
q = Dataset(); q.CodeValue = 'F-10470'; q.CodingSchemeDesignator = 'SRT'; q.CodeMeaning = 'headfirst'
d.PatientGantryRelationshipCodeSequence = Sequence([q])
save(d, 'pet.dcm')
# CR with its imager pixel spacing
d = pydicom.dcmread(get_testdata_file('6154', ) if False else os.path.join(os.path.dirname(get_testdata_file('CT_small.dcm')), 'dicomdirtests/77654033/CR1/6154'))
for k in ['PixelAspectRatio', 'Laterality']:
    if k in d: delattr(d, k)
save(d, 'cr.dcm')
# US with its regions
d = Dataset()
d.file_meta = pydicom.dataset.FileMetaDataset()
d.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
d.file_meta.MediaStorageSOPClassUID = d.SOPClassUID = '1.2.840.10008.5.1.4.1.1.6.1'
d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID = generate_uid()
d.StudyInstanceUID = generate_uid(); d.SeriesInstanceUID = generate_uid()
d.PatientName = 'Echo^Anna'; d.PatientID = 'US-1'; d.PatientBirthDate = '19800101'; d.PatientSex = 'F'
d.StudyDate = '20200102'; d.StudyTime = '101010'; d.ReferringPhysicianName = ''; d.StudyID = '7'; d.AccessionNumber = ''
d.Modality = 'US'; d.SeriesNumber = '1'; d.InstanceNumber = '1'; d.Manufacturer = 'Acme'; d.PatientOrientation = ''
d.ContentDate = '20200102'; d.ContentTime = '101011'; d.Laterality = ''
d.ImageType = ['ORIGINAL', 'PRIMARY', 'ABDOMINAL', '0001']
d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'; d.Rows = 8; d.Columns = 8
d.BitsAllocated = 8; d.BitsStored = 8; d.HighBit = 7; d.PixelRepresentation = 0
d.PixelData = bytes(range(64)); d.LossyImageCompression = '00'
u = Dataset(); u.RegionSpatialFormat = 1; u.RegionDataType = 1; u.RegionFlags = 0
u.RegionLocationMinX0 = 0; u.RegionLocationMinY0 = 0; u.RegionLocationMaxX1 = 7; u.RegionLocationMaxY1 = 7
u.PhysicalUnitsXDirection = 3; u.PhysicalUnitsYDirection = 3; u.PhysicalDeltaX = 0.01; u.PhysicalDeltaY = 0.01
u.ReferencePixelX0 = 0; u.ReferencePixelY0 = 0
d.SequenceOfUltrasoundRegions = Sequence([u])
d.is_little_endian = True; d.is_implicit_VR = False
save(d, 'us.dcm')
# Lossy sources: the JPEG and JPEG 2000 samples
for name in ['JPEG-lossy.dcm', 'JPEG2000.dcm']:
    d = pydicom.dcmread(get_testdata_file(name))
    d.Laterality = ''
    save(d, name.replace('.dcm', '_src.dcm').lower())
)PY";

// Prints, for each (source, output, attributes set on purpose) line of pairs.txt beside it, every
// attribute of the source whose value the output does not hold, as "output: keyword".
const char* const kCompare = R"PY(
import os, pydicom
for line in open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'pairs.txt')):
    source, output, purpose = line.rstrip('\n').split('|')
    purpose = set(purpose.split(','))
    anonymised = 'ANONYMISED' in purpose
    s = pydicom.dcmread(source)
    o = pydicom.dcmread(output)
    if anonymised:
        s.remove_private_tags()
    for e in s:
        k = e.keyword or str(e.tag)
        if k in purpose or (e.tag.is_private and 'PRIVATE' in purpose):
            continue
        if anonymised and e.tag.group in (0x0010, 0x0012, 0x0032, 0x0038, 0x0040, 0x0088, 0x0400):
            continue
        if e.tag not in o:
            print(output + ': ' + k + ' missing')
        elif o[e.tag].value != e.value:
            print(output + ': ' + k + ' ' + repr(e.value) + ' became ' + repr(o[e.tag].value))
    # Once compressed with loss, an image stays marked so, with its method.
    if os.path.basename(source).startswith('jpeg') and (o.get('LossyImageCompression') != '01' or
            o.get('LossyImageCompressionMethod') not in ('ISO_10918_1', 'ISO_15444_1')):
        print(output + ': not marked lossy')
    if anonymised:
        for e in o.iterall():
            if e.tag.is_private or e.keyword in ('OtherPatientIDs', 'OperatorsName', 'RequestAttributesSequence'):
                print(output + ': ' + (e.keyword or str(e.tag)) + ' left in an anonymised copy')
print('compared')
)PY";

// What every path sets itself: the new instance, the character set of the texts written, the
// pixel data with their sign and extremes, and the padding of the data set.
const std::string kEveryPath =
    "SOPInstanceUID,InstanceCreationDate,InstanceCreationTime,InstanceCreatorUID,SpecificCharacterSet,PixelData,"
    "PixelRepresentation,SmallestImagePixelValue,LargestImagePixelValue,DataSetTrailingPadding";
// A copy is a derived image of a new series, under the class its header allows.
const std::string kDerived = ",ImageType,SeriesInstanceUID,SOPClassUID";
// The anonymisation's replaced values and what it leaves out (with the groups of the patient,
// visit and request, which the comparison skips).
const std::string kAnonymised =
    ",ANONYMISED,PRIVATE,ReferringPhysicianName,PerformingPhysicianName,OperatorsName,InstitutionAddress,"
    "StationName,InstitutionalDepartmentName,DeviceSerialNumber,ProtocolName,ReferencedImageSequence,"
    "ReferencedStudySequence,ReferencedPerformedProcedureStepSequence,SourceImageSequence,ImageComments,"
    "DerivationDescription,StudyID,RequestingPhysician,TimezoneOffsetFromUTC,NameOfPhysiciansReadingStudy";
// A resized copy: a new single-frame matrix, whose pixels (and the centre of the first) are no
// longer the source's.
const std::string kResized = ",Rows,Columns,PixelSpacing,ImagerPixelSpacing,SequenceOfUltrasoundRegions,"
                             "ImagePositionPatient,NumberOfFrames,FrameIncrementPointer,"
                             "SeriesDescription,WindowCenter,WindowWidth,PixelPaddingValue";
// A computed result: new values in a series of its own, without the source's rescale.
const std::string kComputed = ",SeriesDescription,WindowCenter,WindowWidth,RescaleIntercept,RescaleSlope,"
                              "RescaleType,PixelPaddingValue";

}  // namespace

TEST(Save, EveryPathKeepsWhatTheSourceHolds) {
    ASSERT_TRUE(HavePython());
    ASSERT_TRUE(HaveDciodvfy());
    TempDir dir;
    bool ok = false;
    const std::string made = RunPythonScript(kSources, dir.path().string(), &ok);
    ASSERT_TRUE(ok) << made;
    struct Case {
        const char* file;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"mr_se_ir.dcm", "MR SE\\IR with its inversion time"},
        {"ct_long.dcm", "CT with long equipment names and a helical scan"},
        {"ct_latin1.dcm", "61-character Latin-1 description"},
        {"mr_japanese.dcm", "three-group Japanese name"},
        {"pet.dcm", "PET with its radiopharmaceutical"},
        {"cr.dcm", "CR with its imager pixel spacing"},
        {"us.dcm", "US with its regions"},
        {"jpeg-lossy_src.dcm", "JPEG lossy"},
        {"jpeg2000_src.dcm", "JPEG 2000"},
    };
    std::string list;
    std::vector<std::string> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = dir.File(c.file);
        ASSERT_TRUE(std::filesystem::exists(source)) << made;
        const std::string stem = std::filesystem::path(c.file).stem().string();
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(source.c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        auto add = [&](const std::string& output, const std::string& purpose) {
            outputs.push_back(output);
            list += source + "|" + output + "|" + kEveryPath + purpose + "\n";
        };
        // Re-save.
        ASSERT_TRUE(loaded.Save(dir.File(stem + "_saved.dcm")));
        add(dir.File(stem + "_saved.dcm"), "");
        // Child copy.
        {
            DCM_STRUCT child(loaded, true);
            ASSERT_TRUE(child.Save(dir.File(stem + "_child.dcm")));
            add(dir.File(stem + "_child.dcm"), kDerived);
        }
        // Anonymised copy, with every attribute the anonymisation dialog offers.
        {
            DCM_STRUCT::SaveForm form;
            form.anonymised = true;
            form.replaced = {{0x0010, 0x0010, DCM_VR_PN, "ANONYMISED_NAME"}, {0x0010, 0x0030, DCM_VR_DA, ""},
                             {0x0010, 0x1040, DCM_VR_LO, ""},                {0x0010, 0x2154, DCM_VR_SH, ""},
                             {0x0010, 0x1030, DCM_VR_DS, ""},                {0x0010, 0x1010, DCM_VR_AS, ""},
                             {0x0010, 0x0020, DCM_VR_LO, ""},                {0x0008, 0x0090, DCM_VR_PN, ""},
                             {0x0008, 0x1050, DCM_VR_PN, ""}};
            ASSERT_TRUE(loaded.Save(dir.File(stem + "_anon.dcm"), form));
            add(dir.File(stem + "_anon.dcm"), kAnonymised);
        }
        // Resized copy: half the matrix, twice the spacing, a new series.
        {
            const int columns = loaded.GetNbOfCols() / 2, rows = loaded.GetNbOfRows() / 2;
            DCM_STRUCT resized(loaded, false, columns, rows);
            ASSERT_TRUE(resized.IsOk());
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    resized.Data->GetIDataAddress()[y * columns + x] =
                        loaded.Data->GetIDataAddress()[(2 * y) * loaded.GetNbOfCols() + 2 * x];
            resized.Data->SetMin();
            resized.Data->SetMax();
            DCM_HEADER* h = resized.GetHeaderAddress();
            h->rowPixelSize *= 2.0, h->colPixelSize *= 2.0;
            resized.SetSeries(Dcm_NewUid(), "Resized to 50%");
            ASSERT_TRUE(resized.Save(dir.File(stem + "_resized.dcm")));
            add(dir.File(stem + "_resized.dcm"), kDerived + kResized);
        }
        // A computed result: a blank copy holding class levels, without rescale, in its own series.
        {
            DCM_STRUCT result(loaded, false);
            result.Data->Init(0.0);
            result.SetRescale(false, 0.0, 1.0);
            result.SetSeries(Dcm_NewUid(), "Pignistic decision");
            for (size_t i = 0; i < 4 && i < result.Data->GetSize(); ++i) result.Data->GetIDataAddress()[i] = 60 * static_cast<int32_t>(i);
            result.Data->SetMin();
            result.Data->SetMax();
            ASSERT_TRUE(result.Save(dir.File(stem + "_result.dcm")));
            add(dir.File(stem + "_result.dcm"), kDerived + kComputed);
        }
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    }
    std::ofstream(dir.File("pairs.txt")) << list;
    const std::string compared = RunPythonScript(kCompare, dir.path().string());
    EXPECT_EQ(compared, "compared\n");
    for (const std::string& output : outputs) EXPECT_EQ(NewDciodvfyErrors(output), "") << output;

    // The PET image converts to standardized uptake values, loaded from its source or from its copy.
    for (const char* file : {"pet.dcm", "pet_saved.dcm", "pet_anon.dcm"}) {
        SCOPED_TRACE(file);
        DCM_STRUCT pet(dir.File(file).c_str(), false, false);
        ASSERT_TRUE(pet.IsOk());
        EXPECT_EQ(pet.ConvertToStandardizedUptakeValues(), std::string(file) != "pet_anon.dcm");
    }
}

// An attribute the source does not hold is not written with a value made up for it: neither by a
// save of the loaded image nor by the header-only writer.
TEST(Save, NothingInventedForWhatTheSourceLacks) {
    struct Case {
        const char* what;
        DicomFixture fixture;
        std::vector<DcmTagKey> absent;
    };
    DicomFixture nm = NmFixture();
    nm.values.clear();
    const std::vector<Case> cases = {
        {"MR without temporal position or trigger", MrFixture(),
         {DCM_TemporalPositionIdentifier, DCM_NumberOfTemporalPositions, DCM_TemporalResolution, DCM_TriggerTime,
          DCM_InversionTime}},
        {"CT", CtFixture(), {DCM_ScanningSequence}},
        {"US without slice thickness", UsFixture(), {DCM_SliceThickness}},
        {"NM without position or table height", nm, {DCM_ImagePositionPatient, DCM_TableHeight, DCM_SliceThickness}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteDicom(dir.File("source.dcm"), c.fixture);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(dir.File("source.dcm").c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        ASSERT_TRUE(loaded.Save(dir.File("saved.dcm")));
        FILE* out = std::fopen(dir.File("header.dcm").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const bool header = loaded.WriteHeader(out) && loaded.WriteData(out);
        std::fclose(out);
        ASSERT_TRUE(header);
        for (const char* file : {"saved.dcm", "header.dcm"}) {
            DcmFileFormat written;
            ASSERT_TRUE(written.loadFile(dir.File(file).c_str()).good()) << file;
            for (const DcmTagKey& key : c.absent)
                EXPECT_FALSE(written.getDataset()->tagExists(key)) << file << " " << DcmTag(key).getTagName();
        }
    }
}
