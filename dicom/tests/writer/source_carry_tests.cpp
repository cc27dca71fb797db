// Saved images keep what their source file holds: sources made with pydicom (each valid for
// dciodvfy) are loaded and saved through every path an image leaves the program by (a re-save, a
// child copy, an anonymised copy, a resized copy, a computed result), then compared attribute by
// attribute with pydicom and checked with dciodvfy.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

// Multi-frame sources and ultrasound of an odd size, written into the folder of the script.
const char* const kFrameSources = R"PY(import os, pydicom, numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import generate_uid, ExplicitVRLittleEndian
out = os.path.dirname(os.path.abspath(__file__))
def base(cls, modality):
    d = Dataset()
    d.file_meta = FileMetaDataset()
    d.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    d.file_meta.MediaStorageSOPClassUID = d.SOPClassUID = cls
    d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID = generate_uid()
    d.StudyInstanceUID = generate_uid(); d.SeriesInstanceUID = generate_uid()
    d.PatientName = 'Frames^Fred'; d.PatientID = 'MF-1'; d.PatientBirthDate = '19700101'; d.PatientSex = 'M'
    d.StudyDate = '20210304'; d.StudyTime = '091500'; d.ReferringPhysicianName = 'Ref^Doc'; d.StudyID = '42'
    d.AccessionNumber = 'ACC42'; d.StudyDescription = 'Frames study'
    d.Modality = modality; d.SeriesNumber = '3'; d.InstanceNumber = '1'; d.Manufacturer = 'Acme'
    d.ContentDate = '20210304'; d.ContentTime = '091600'; d.PatientOrientation = ''; d.BodyPartExamined = 'ABDOMEN'
    return d
def save(d, name):
    d.is_little_endian = True; d.is_implicit_VR = False
    d.save_as(os.path.join(out, name), write_like_original=False)
# NM, 8 frames of 2 detectors
d = base('1.2.840.10008.5.1.4.1.1.20', 'NM')
d.ImageType = ['ORIGINAL', 'PRIMARY', 'STATIC', 'EMISSION']
d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'; d.Rows = 8; d.Columns = 8
d.BitsAllocated = 16; d.BitsStored = 16; d.HighBit = 15; d.PixelRepresentation = 0
d.NumberOfFrames = 8; d.FrameIncrementPointer = [0x00540010, 0x00540020]
d.EnergyWindowVector = [1] * 8; d.NumberOfEnergyWindows = 1
d.DetectorVector = [1, 1, 1, 1, 2, 2, 2, 2]; d.NumberOfDetectors = 2
w = Dataset(); r = Dataset(); r.EnergyWindowLowerLimit = '126'; r.EnergyWindowUpperLimit = '154'
w.EnergyWindowRangeSequence = Sequence([r]); w.EnergyWindowName = 'Tc99m'
d.EnergyWindowInformationSequence = Sequence([w])
det = []
for k in range(2):
    x = Dataset(); x.ImagePositionPatient = ['0', '0', str(10 * k)]; x.ImageOrientationPatient = ['1', '0', '0', '0', '1', '0']
    x.CollimatorGridName = 'LEHR'; x.CollimatorType = 'PARA'
    det.append(x)
d.DetectorInformationSequence = Sequence(det)
p = Dataset(); p.Radiopharmaceutical = 'Tc99m MDP'; p.RadionuclideCodeSequence = Sequence([])
d.RadiopharmaceuticalInformationSequence = Sequence([p])
d.PatientOrientationCodeSequence = Sequence([]); d.PatientGantryRelationshipCodeSequence = Sequence([])
d.CountsAccumulated = '1000'; d.ActualFrameDuration = '60000'; d.PixelSpacing = ['2.5', '2.5']
d.PixelData = (np.arange(8 * 64).reshape(8, 8, 8) * 37 % 3000).astype(np.uint16).tobytes()
save(d, 'nm_frames.dcm')
# Ultrasound, 4 frames of 8-bit grey
d = base('1.2.840.10008.5.1.4.1.1.3.1', 'US')
d.ImageType = ['ORIGINAL', 'PRIMARY', 'ABDOMINAL', '0001']
d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'; d.Rows = 8; d.Columns = 8
d.BitsAllocated = 8; d.BitsStored = 8; d.HighBit = 7; d.PixelRepresentation = 0
d.NumberOfFrames = 4; d.FrameIncrementPointer = 0x00181063; d.FrameTime = '33.3'; d.LossyImageCompression = '00'
d.PixelData = bytes((i * 7) % 256 for i in range(4 * 64))
save(d, 'us_frames.dcm')
# Multi-frame Grayscale Word SC: real values from -32768 up
d = base('1.2.840.10008.5.1.4.1.1.7.3', 'OT')
d.ConversionType = 'WSD'; d.ImageType = ['DERIVED', 'SECONDARY']
d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'; d.Rows = 8; d.Columns = 8
d.BitsAllocated = 16; d.BitsStored = 16; d.HighBit = 15; d.PixelRepresentation = 0
d.NumberOfFrames = 3; d.FrameIncrementPointer = 0x00182001; d.PageNumberVector = [1, 2, 3]
d.RescaleIntercept = '-32768'; d.RescaleSlope = '1'; d.RescaleType = 'US'
d.PresentationLUTShape = 'IDENTITY'; d.BurnedInAnnotation = 'NO'
d.PixelData = (np.arange(3 * 64).reshape(3, 8, 8) * 301 % 65536).astype(np.uint16).tobytes()
save(d, 'sc_word_frames.dcm')
# RGB ultrasound of 3 x 3 pixels (27 bytes)
d = base('1.2.840.10008.5.1.4.1.1.6.1', 'US')
d.ImageType = ['ORIGINAL', 'PRIMARY', 'ABDOMINAL', '0001']
d.SamplesPerPixel = 3; d.PhotometricInterpretation = 'RGB'; d.PlanarConfiguration = 0; d.Rows = 3; d.Columns = 3
d.BitsAllocated = 8; d.BitsStored = 8; d.HighBit = 7; d.PixelRepresentation = 0; d.LossyImageCompression = '00'
d.PixelData = bytes(range(10, 37)) + b'\0'
save(d, 'us_rgb_odd.dcm')
# ... and grey (9 bytes)
d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'; del d.PlanarConfiguration
d.PixelData = bytes(range(40, 49)) + b'\0'
save(d, 'us_grey_odd.dcm')
)PY";

// Prints, for each (source, output, attributes set on purpose) line of pairs.txt beside it, every
// attribute of the source whose value the output does not hold, as "output: keyword".
const std::string kCompare = "import sys\nsys.path.insert(0, '" KESTRANO_SOURCE_DIR
                             "/testing/tools')\n"
                             R"PY(
import os, pydicom
import deidentified_check as profile
rows = profile.load_profile(os.path.join(sys.path[0], '..', '..', 'quordcmtk', 'data', 'confidentiality-basic-profile.tsv'))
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
        # What the confidentiality profile changes (deidentified_check.py checks it).
        if anonymised and int(e.tag) not in profile.RETAINED and profile.action(rows, int(e.tag)) != 'K':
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
            # Operators' Name may stay as the profile's dummy, which a class may require.
            if e.keyword == 'OperatorsName' and str(e.value) in ('', 'ANONYMOUS'):
                continue
            if e.tag.is_private or e.keyword in ('OtherPatientIDs', 'OperatorsName', 'RequestAttributesSequence'):
                print(output + ': ' + (e.keyword or str(e.tag)) + ' left in an anonymised copy')
print('compared')
)PY";

// What every path sets itself: the new instance, the character set of the texts written, the
// pixel data with their sign and extremes, and the padding of the data set.
const std::string kEveryPath =
    "SOPInstanceUID,InstanceCreationDate,InstanceCreationTime,InstanceCreatorUID,SpecificCharacterSet,"
    "PixelData,"
    "PixelRepresentation,SmallestImagePixelValue,LargestImagePixelValue,DataSetTrailingPadding";
// A copy is a derived image of a new series, under the class its header allows.
const std::string kDerived = ",ImageType,SeriesInstanceUID,SOPClassUID";
// The anonymisation's replaced values (what the confidentiality profile changes is left to its own
// check).
const std::string kAnonymised =
    ",ANONYMISED,PRIVATE,PatientName,PatientBirthDate,PatientAddress,PatientTelephoneNumbers,"
    "PatientWeight,PatientAge,PatientID,ReferringPhysicianName,PerformingPhysicianName,"
    "PatientIdentityRemoved,DeidentificationMethod,DeidentificationMethodCodeSequence";
// A resized copy: a new single-frame matrix, whose pixels (and the centre of the first) are no
// longer the source's.
const std::string kResized =
    ",Rows,Columns,PixelSpacing,ImagerPixelSpacing,SequenceOfUltrasoundRegions,"
    "ImagePositionPatient,NumberOfFrames,FrameIncrementPointer,"
    "SeriesDescription,WindowCenter,WindowWidth,PixelPaddingValue";
// A computed result: new values in a series of its own, without the source's rescale.
const std::string kComputed =
    ",SeriesDescription,WindowCenter,WindowWidth,RescaleIntercept,RescaleSlope,"
    "RescaleType,PixelPaddingValue";

// The header-only writer's file of the image, its pixel data after it, at path; false when either
// fails.
bool WriteHeaderFile(DCM_STRUCT& image, const std::string& path) {
    // Binary mode keeps a byte of 0x0A in the pixel data from being turned into a line end on
    // platforms that translate text files. Opening also empties a file already at the path, so
    // nothing of an earlier call is left behind a shorter image.
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    // The header goes first and the pixel data follow at the position it leaves, both through the
    // same handle. When the header fails, && skips the pixel data. The result is kept instead of
    // returned here, so that the file is still closed after a failure.
    const bool written = image.WriteHeader(out) && image.WriteData(out);
    // fclose stands first in the condition, so it runs even when written is false. It also flushes
    // what stdio still buffers, and its return value catches a write that fails only then, on a
    // full disk for instance. Callers may open or measure the file once this returns true.
    return std::fclose(out) == 0 && written;
}

}  // namespace

// Nine sources each leave by five roads, which gives 45 outputs. The loop only saves them and
// notes, for each, which attributes may differ. The comparison with the sources comes after it, in
// one Python run over pairs.txt, and then dciodvfy judges each output. The PET files written on
// the way are loaded again at the end, so the names built in the loop matter there too.
TEST(Save, EveryPathKeepsWhatTheSourceHolds) {
    // These are fatal assertions: without Python or dciodvfy the test fails here, rather than
    // passing with nothing compared.
    ASSERT_TRUE(HavePython());
    ASSERT_TRUE(HaveDciodvfy());
    // Sources, outputs and pairs.txt share this one folder. The scripts look for their files
    // beside themselves, through __file__, which is why the same folder is handed to each
    // RunPythonScript call.
    TempDir dir;
    bool ok = false;
    // What the script printed is kept in made, so that a Python error shows in the failure message
    // here and again where a source turns out to be missing.
    const std::string made = RunPythonScript(kSources, dir.path().string(), &ok);
    ASSERT_TRUE(ok) << made;
    struct Case {
        const char* file;
        const char* what;
    };
    // The names must match what kSources saves. Its last loop derives two of them: JPEG-lossy.dcm
    // becomes JPEG-lossy_src.dcm and then, in lower case, jpeg-lossy_src.dcm. The prefix counts as
    // well, because kCompare asks for the lossy marks of sources whose name starts with "jpeg".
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
    // Both grow together in the add lambda below: list becomes the text of pairs.txt for the
    // comparison, and outputs holds the same output paths for dciodvfy.
    std::string list;
    std::vector<std::string> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = dir.File(c.file);
        ASSERT_TRUE(std::filesystem::exists(source)) << made;
        // The stem keeps the outputs of different sources apart in the shared folder: pet.dcm
        // gives pet_saved.dcm, pet_child.dcm, pet_anon.dcm, pet_resized.dcm and pet_result.dcm.
        // Two of these are opened by name after the loop.
        const std::string stem = std::filesystem::path(c.file).stem().string();
        // Declared before the image is loaded, so that a message raised by the load counts as well
        // as one raised by a save. A new handler for each case keeps one source's messages out of
        // the next one's check.
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(source.c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        // Writes one line of pairs.txt, "source|output|exempted keywords". The purposes other than
        // the empty one begin with a comma because they are joined straight onto kEveryPath:
        // "...,DataSetTrailingPadding" and ",ImageType,..." stay two keywords. Without that comma
        // they would fuse into one unknown name, and both exemptions would be lost. kCompare
        // splits each line into exactly three parts, so no path may hold a "|".
        auto add = [&](const std::string& output, const std::string& purpose) {
            outputs.push_back(output);
            list += source + "|" + output + "|" + kEveryPath + purpose + "\n";
        };
        // Re-save.
        ASSERT_TRUE(loaded.Save(dir.File(stem + "_saved.dcm")));
        // The empty purpose makes this the strictest comparison: Image Type, the series UID and
        // the SOP class must come out equal to the source's, as must the window and the rescale.
        add(dir.File(stem + "_saved.dcm"), "");
        // Child copy.
        {
            // This and the roads below start from the same loaded image, after it has been saved.
            // They therefore also rely on a save leaving that image as it was: a value lost from
            // it on one road would be missing from the copies made later.
            DCM_STRUCT child(loaded, true);
            ASSERT_TRUE(child.Save(dir.File(stem + "_child.dcm")));
            add(dir.File(stem + "_child.dcm"), kDerived);
        }
        // Anonymised copy, with every attribute the anonymisation dialog offers.
        {
            // For this output the purpose holds two words that are no keywords but switches of
            // kCompare. PRIVATE exempts private elements. ANONYMISED drops the source's private
            // elements, passes over what the profile changes, and then searches the output,
            // sequence items included, for private elements and a few identifying attributes. The
            // PET source has private elements inside a sequence item, so the nested search has
            // something to find.
            DCM_STRUCT::SaveForm form;
            form.anonymised = true;
            // Nine attributes, of which only the name gets a text and the others are emptied. The
            // fifth, (0010,1030), is Patient's Weight: emptying it is what the uptake check at the
            // end of this test counts on. An attribute added here needs its keyword in
            // kAnonymised, unless the profile already changes it.
            form.replaced = {{0x0010, 0x0010, DCM_VR_PN, "ANONYMISED_NAME"},
                             {0x0010, 0x0030, DCM_VR_DA, ""},
                             {0x0010, 0x1040, DCM_VR_LO, ""},
                             {0x0010, 0x2154, DCM_VR_SH, ""},
                             {0x0010, 0x1030, DCM_VR_DS, ""},
                             {0x0010, 0x1010, DCM_VR_AS, ""},
                             {0x0010, 0x0020, DCM_VR_LO, ""},
                             {0x0008, 0x0090, DCM_VR_PN, ""},
                             {0x0008, 0x1050, DCM_VR_PN, ""}};
            // The form is passed to the save, not applied to the image. The resized copy and the
            // computed result below are built from the same loaded image, and their purposes do
            // not exempt Patient's Name, so a replacement that leaked into the image would be
            // reported for them.
            ASSERT_TRUE(loaded.Save(dir.File(stem + "_anon.dcm"), form));
            add(dir.File(stem + "_anon.dcm"), kAnonymised);
        }
        // Resized copy: half the matrix, twice the spacing, a new series.
        {
            // Integer division drops the last column or row of an odd size. The 8 x 8 ultrasound
            // becomes 4 x 4.
            const int columns = loaded.GetNbOfCols() / 2, rows = loaded.GetNbOfRows() / 2;
            DCM_STRUCT resized(loaded, false, columns, rows);
            ASSERT_TRUE(resized.IsOk());
            // Takes every second pixel of every second row, without averaging. In the 8 x 8
            // ultrasound, target pixel x = 3, y = 3 has index 3 * 4 + 3 = 15 and comes from 6 * 8
            // + 6 = 54. The source column never passes 2 * (columns - 1), which lies inside the
            // row for odd widths too.
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    resized.Data->GetIDataAddress()[y * columns + x] =
                        loaded.Data->GetIDataAddress()[(2 * y) * loaded.GetNbOfCols() + 2 * x];
            // The pixels were written through a bare pointer, which cannot update anything kept
            // beside them, so the extremes are set again once the loop is done and before the
            // save.
            resized.Data->SetMin();
            resized.Data->SetMax();
            DCM_HEADER* h = resized.GetHeaderAddress();
            // Half as many pixels of twice the size cover the same extent: 8 columns of width s
            // are as wide as 4 of width 2s. kResized exempts the spacing attributes for this
            // reason.
            h->rowPixelSize *= 2.0, h->colPixelSize *= 2.0;
            // The new UID and the description are exempted through kDerived and kResized. The
            // study UID is in neither list, so the new series has to stay in the source's study.
            resized.SetSeries(Dcm_NewUid(), "Resized to 50%");
            ASSERT_TRUE(resized.Save(dir.File(stem + "_resized.dcm")));
            add(dir.File(stem + "_resized.dcm"), kDerived + kResized);
        }
        // A computed result: a blank copy holding class levels, without rescale, in its own series.
        {
            // A plain copy starts with the source's pixels and rescale, and the next calls replace
            // both before any level is written.
            DCM_STRUCT result(loaded, false);
            result.Data->Init(0.0);
            // The levels are final values and must not be scaled on reading. With the PET source's
            // slope of 0.25 still in the file, a stored 60 would read as 15.
            result.SetRescale(false, 0.0, 1.0);
            result.SetSeries(Dcm_NewUid(), "Pignistic decision");
            // The first four pixels become 0, 60, 120 and 180, and the rest stay at the 0 set
            // above. The test on GetSize() keeps the writes inside an image of fewer than four
            // pixels.
            for (size_t i = 0; i < 4 && i < result.Data->GetSize(); ++i)
                result.Data->GetIDataAddress()[i] = 60 * static_cast<int32_t>(i);
            result.Data->SetMin();
            result.Data->SetMax();
            ASSERT_TRUE(result.Save(dir.File(stem + "_result.dcm")));
            add(dir.File(stem + "_result.dcm"), kDerived + kComputed);
        }
        // The text after << is evaluated only when the expectation fails, that is when a message
        // exists, so front() is not called on an empty list. The check covers the load and all
        // five saves of this source.
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    }
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // pairs.txt before Python opens it. A named stream still open at the next line could leave the
    // script a short or empty list, and an empty list compares without a complaint.
    std::ofstream(dir.File("pairs.txt")) << list;
    // kCompare prints a line for each difference and "compared" as its last act. Equality with
    // that single word therefore proves two things at once: nothing differed, and the script
    // reached its end instead of stopping on an exception.
    const std::string compared = RunPythonScript(kCompare, dir.path().string());
    EXPECT_EQ(compared, "compared\n");
    // EXPECT goes on after a failure, so one run names every output that dciodvfy objects to.
    for (const std::string& output : outputs) EXPECT_EQ(NewDciodvfyErrors(output), "") << output;

    // The PET image converts to standardized uptake values, loaded from its source or from its copy.
    for (const char* file : {"pet.dcm", "pet_saved.dcm", "pet_anon.dcm"}) {
        SCOPED_TRACE(file);
        // Loaded from disk again, so the conversion rests on what was written and not on what the
        // images above still held in memory.
        DCM_STRUCT pet(dir.File(file).c_str(), false, false);
        ASSERT_TRUE(pet.IsOk());
        // The source has a weight of 72.5 and the re-save must keep it, so both convert. The
        // anonymised copy was saved with an empty weight, and its conversion must return false
        // rather than work with a made-up one. The std::string makes the comparison one of text
        // and not of pointers.
        EXPECT_EQ(pet.ConvertToStandardizedUptakeValues(), std::string(file) != "pet_anon.dcm");
    }
}

// An attribute the source does not hold is not written with a value made up for it: neither by a
// save of the loaded image nor by the header-only writer.
TEST(Save, NothingInventedForWhatTheSourceLacks) {
    struct Case {
        const char* what;
        DicomFixture fixture;
        // Tags that must not exist at all. An element that is present but empty fails the check
        // too, since tagExists looks for the element and not for a value.
        std::vector<DcmTagKey> absent;
    };
    DicomFixture nm = NmFixture();
    // Removes the values the NM fixture brings along, so that the source has no position, table
    // height or slice thickness from them. The MR, CT and US fixtures are used as they come:
    // adding one of the listed attributes to a fixture would make its case fail for a reason
    // unrelated to saving.
    nm.values.clear();
    const std::vector<Case> cases = {
        {"MR without temporal position or trigger",
         MrFixture(),
         {DCM_TemporalPositionIdentifier, DCM_NumberOfTemporalPositions, DCM_TemporalResolution,
          DCM_TriggerTime, DCM_InversionTime}},
        {"CT", CtFixture(), {DCM_ScanningSequence}},
        {"US without slice thickness", UsFixture(), {DCM_SliceThickness}},
        {"NM without position or table height",
         nm,
         {DCM_ImagePositionPatient, DCM_TableHeight, DCM_SliceThickness}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case lets the file names stay fixed, without a file of the previous
        // case being mistaken for this one's output.
        TempDir dir;
        WriteDicom(dir.File("source.dcm"), c.fixture);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(dir.File("source.dcm").c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        ASSERT_TRUE(loaded.Save(dir.File("saved.dcm")));
        // The same image goes through both writers. They are separate roads, and either could turn
        // an unset header field into a written 0, so both files get the same absence checks below.
        ASSERT_TRUE(WriteHeaderFile(loaded, dir.File("header.dcm")));
        for (const char* file : {"saved.dcm", "header.dcm"}) {
            DcmFileFormat written;
            // Fatal on purpose: a file that cannot be read has an empty data set, and every
            // absence check below would then pass.
            ASSERT_TRUE(written.loadFile(dir.File(file).c_str()).good()) << file;
            // tagExists looks at the top level of the data set by default, so an attribute of the
            // same tag inside a sequence item does not count. DcmTag looks the name up in DCMTK's
            // dictionary, which a bare DcmTagKey cannot give, to make the failure message
            // readable.
            for (const DcmTagKey& key : c.absent)
                EXPECT_FALSE(written.getDataset()->tagExists(key)) << file << " " << DcmTag(key).getTagName();
        }
    }
}

// Image Type and the series' Laterality are written where the class requires them, and only as
// it requires them: an ultrasound image without Image Type gets it empty (its class allows that)
// on every road, a CT image the one its class requires; Laterality is left out where the image
// sends its own or the body part is single, and written empty for a paired one (the header-only
// writer, which writes neither the image's laterality nor its body part, writes it empty).
TEST(Save, RequiredValuesOnlyAsTheClassRequiresThem) {
    // An ophthalmic photograph built on the colour fixture. Its values are assigned, not appended,
    // so the fixture's own list is gone and the file gets just Image Type and Image Laterality
    // (0020,0062). The second is what makes the series' Laterality (0020,0060) unwanted.
    DicomFixture ophthalmic = RgbFixture();
    ophthalmic.modality = "OP";
    ophthalmic.sopClassUid = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
    ophthalmic.values = {{"0008,0008", "ORIGINAL\\PRIMARY"}, {"0020,0062", "L"}};
    // The two differ in Body Part Examined alone, so a different Laterality in their outputs can
    // come only from the body part: a knee is one of a pair, a chest is not.
    DicomFixture knee = CtFixture(), chest = CtFixture();
    knee.values.push_back({"0018,0015", "KNEE"});
    chest.values.push_back({"0018,0015", "CHEST"});
    // Stands for a missing element in the table and in the values read back. The empty string
    // cannot serve for that, because here it means an element that is present without a value,
    // which several cases expect.
    const char* const kAbsent = "(absent)";
    struct Case {
        const char* what;
        DicomFixture fixture;
        // The one tag this case looks at, read from all four outputs.
        uint16_t group, element;
        const char* loaded;  // a re-save's and an anonymised copy's value ("(absent)" when left out)
        const char* child;
        const char* header;  // the header-only writer's
    };
    // For the CT image the third value, AXIAL, is the same on each road, while the child copy
    // turns the first two from ORIGINAL\PRIMARY into DERIVED\SECONDARY. The knee and chest rows
    // show the Laterality rule from both sides: present and empty for the one, absent for the
    // other, except from the header-only writer.
    const Case cases[] = {
        {"US without Image Type", UsFixture(), 0x0008, 0x0008, "", "", ""},
        {"CT without Image Type", CtFixture(), 0x0008, 0x0008, "ORIGINAL\\PRIMARY\\AXIAL",
         "DERIVED\\SECONDARY\\AXIAL", "ORIGINAL\\PRIMARY\\AXIAL"},
        {"photograph with Image Laterality", ophthalmic, 0x0020, 0x0060, kAbsent, kAbsent, ""},
        {"CT of a knee", knee, 0x0020, 0x0060, "", "", ""},
        {"CT of the chest", chest, 0x0020, 0x0060, kAbsent, kAbsent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteDicom(dir.File("source.dcm"), c.fixture);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(dir.File("source.dcm").c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        ASSERT_TRUE(loaded.Save(dir.File("resaved.dcm")));
        DCM_STRUCT child(loaded, true);
        ASSERT_TRUE(child.Save(dir.File("child.dcm")));
        // No replacements are listed, so this copy differs from the re-save by the anonymisation
        // alone. Neither Image Type nor Laterality should depend on that, and both outputs are
        // compared with the same column of the table.
        DCM_STRUCT::SaveForm anonymised;
        anonymised.anonymised = true;
        ASSERT_TRUE(loaded.Save(dir.File("anonymised.dcm"), anonymised));
        ASSERT_TRUE(WriteHeaderFile(loaded, dir.File("header.dcm")));
        const std::pair<const char*, const char*> expected[] = {{"resaved.dcm", c.loaded},
                                                                {"anonymised.dcm", c.loaded},
                                                                {"child.dcm", c.child},
                                                                {"header.dcm", c.header}};
        for (const auto& [file, value] : expected) {
            // ReadValues fills one entry per tag asked for. A single tag is asked for here, so
            // index 0 is the one to read in both vectors.
            std::vector<std::string> v;
            std::vector<bool> present;
            ASSERT_TRUE(quordcmtk::ReadValues(dir.File(file), {{c.group, c.element}}, v, &present)) << file;
            // Presence is looked at before the value. For the ultrasound image an empty Image Type
            // gives "" and passes, while a missing one gives "(absent)" and fails, although both
            // could read as an empty text.
            EXPECT_EQ(present[0] ? v[0] : std::string(kAbsent), value) << file;
        }
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    }
}

// Multi-frame files keep a class that holds frames (their own), the frame attributes it needs and
// their rescale: a re-save stays in its series, a child copy and an anonymised copy (whose UIDs are
// new) get their own;
// each compared with its source by pydicom (attributes and real values) and checked by dciodvfy.
TEST(Save, MultiFrameFilesKeepTheirClassFramesAndRescale) {
    // Three sources leave by three roads, and the nine outputs are compared twice. kCompare looks
    // at the attributes but exempts the pixel data, and for a child copy also the class and the
    // series UID. The second script below checks just those: class, number of frames, series and
    // real values.
    ASSERT_TRUE(HavePython());
    ASSERT_TRUE(HaveDciodvfy());
    TempDir dir;
    bool ok = false;
    // kFrameSources also writes two single-frame ultrasound files of an odd size. They are not
    // used here but in the header writer's test below.
    const std::string made = RunPythonScript(kFrameSources, dir.path().string(), &ok);
    ASSERT_TRUE(ok) << made;
    struct Case {
        const char* file;
        const char* what;
    };
    // The last source stores unsigned words whose real values start at -32768: with slope 1, a
    // stored 0 means -32768 and a stored 301 means -32467. Losing the intercept, or reading the
    // words as signed, would shift real values.
    const Case cases[] = {
        {"nm_frames.dcm", "NM, 8 frames with detector and energy window vectors"},
        {"us_frames.dcm", "US multi-frame with its frame time"},
        {"sc_word_frames.dcm", "Multi-frame Grayscale Word SC with intercept -32768"},
    };
    std::string list, checks;
    std::vector<std::string> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = dir.File(c.file);
        const std::string stem = std::filesystem::path(c.file).stem().string();
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(source.c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        // Like the lambda of the single-frame test, with a second line for checks.txt. Its last
        // word tells the script what to expect of the series UID: "source" for the source's own,
        // "own" for a different one.
        auto add = [&](const std::string& output, const std::string& purpose, bool ownSeries) {
            outputs.push_back(output);
            list += source + "|" + output + "|" + kEveryPath + purpose + "\n";
            checks += source + "|" + output + "|" + (ownSeries ? "own" : "source") + "\n";
        };
        ASSERT_TRUE(loaded.Save(dir.File(stem + "_saved.dcm")));
        add(dir.File(stem + "_saved.dcm"), "", false);
        {
            DCM_STRUCT child(loaded, true);
            ASSERT_TRUE(child.Save(dir.File(stem + "_child.dcm")));
            add(dir.File(stem + "_child.dcm"), kDerived, true);
        }
        {
            DCM_STRUCT::SaveForm form;
            form.anonymised = true;
            // Only three attributes are replaced by hand. The sources also hold a birth date,
            // which is left to the anonymisation itself and is exempted by kAnonymised.
            form.replaced = {{0x0010, 0x0010, DCM_VR_PN, "ANONYMISED_NAME"},
                             {0x0010, 0x0020, DCM_VR_LO, ""},
                             {0x0008, 0x0090, DCM_VR_PN, ""}};
            ASSERT_TRUE(loaded.Save(dir.File(stem + "_anon.dcm"), form));
            add(dir.File(stem + "_anon.dcm"), kAnonymised, true);
        }
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    }
    std::ofstream(dir.File("pairs.txt")) << list;
    EXPECT_EQ(RunPythonScript(kCompare, dir.path().string()), "compared\n");
    for (const std::string& output : outputs) {
        // The whole validator report is fetched before the expectation, so that a failure shows
        // the context of the error and not just the line that counts as new.
        std::string report;
        DciodvfyErrors(output, &report);
        EXPECT_EQ(NewDciodvfyErrors(output), "") << output << "\n" << report;
    }
    // The class, the frames, the series and every real value.
    std::ofstream(dir.File("checks.txt")) << checks;
    // Real values are stored * slope + intercept, with 1 and 0 where the file has none. 16-bit
    // integers with these slopes are exact in double precision, so plain equality is right. The
    // series test compares two truths: a re-save with the same UID gives False != False and prints
    // nothing, while a child copy that kept the source's UID gives False != True and is reported.
    const std::string checked = RunPythonScript(R"PY(
import os, pydicom, numpy as np
def real(d):
    return d.pixel_array.astype(float) * float(d.get('RescaleSlope', 1)) + float(d.get('RescaleIntercept', 0))
for line in open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'checks.txt')):
    source, output, series = line.rstrip('\n').split('|')
    s, o = pydicom.dcmread(source), pydicom.dcmread(output)
    name = os.path.basename(output)
    if o.SOPClassUID != s.SOPClassUID: print(name, 'class', o.SOPClassUID)
    if o.get('NumberOfFrames') != s.NumberOfFrames: print(name, 'frames', o.get('NumberOfFrames'))
    if (o.SeriesInstanceUID != s.SeriesInstanceUID) != (series == 'own'): print(name, 'series')
    if real(o).shape != real(s).shape or not np.array_equal(real(o), real(s)): print(name, 'real values')
print('checked')
)PY",
                                                dir.path().string());
    // As with kCompare, any difference puts a line before "checked", and a script that stops early
    // never prints the word.
    EXPECT_EQ(checked, "checked\n");
}

// The header-only writer's pixel data of an odd length get their pad byte (the file reads), and
// colour pixels their Planar Configuration: RGB ultrasound and grey pixels of 3 x 3.
TEST(WriteHeader, OddPixelDataPaddedColourPlanarConfiguration) {
    // Only Python is required, because these files are read back with pydicom and not given to
    // dciodvfy.
    ASSERT_TRUE(HavePython());
    TempDir dir;
    bool ok = false;
    const std::string made = RunPythonScript(kFrameSources, dir.path().string(), &ok);
    ASSERT_TRUE(ok) << made;
    std::string checks;
    // The RGB image has 3 * 3 * 3 = 27 bytes of pixels and the grey one 3 * 3 = 9. Both need one
    // pad byte to reach the even length DICOM asks of a value.
    for (const char* file : {"us_rgb_odd.dcm", "us_grey_odd.dcm"}) {
        SCOPED_TRACE(file);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(dir.File(file).c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        const std::string output = dir.File(std::string("header_") + file);
        // The helper has closed the file when it returns true, so the size taken next includes the
        // last buffered bytes.
        ASSERT_TRUE(WriteHeaderFile(loaded, output));
        // The parity of the whole file shows the pad byte: the other elements have even lengths,
        // so 27 or 9 bytes of pixels without a pad would make the total odd.
        EXPECT_EQ(std::filesystem::file_size(output) % 2, 0u);
        checks += dir.File(file) + "|" + output + "\n";
    }
    std::ofstream(dir.File("checks.txt")) << checks;
    // Planar Configuration is compared only for more than one sample per pixel. The grey source
    // has no such attribute, and reading it there would raise an exception, so the order of the
    // two conditions matters. pixel_array leaves the pad byte out, so the comparison covers the 27
    // or 9 real samples.
    const std::string checked = RunPythonScript(R"PY(
import os, pydicom, numpy as np
for line in open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'checks.txt')):
    source, output = line.rstrip('\n').split('|')
    s, o = pydicom.dcmread(source), pydicom.dcmread(output)
    name = os.path.basename(output)
    if s.SamplesPerPixel > 1 and o.get('PlanarConfiguration') != s.PlanarConfiguration: print(name, 'planar')
    if not np.array_equal(o.pixel_array, s.pixel_array): print(name, 'pixels')
print('checked')
)PY",
                                                dir.path().string());
    EXPECT_EQ(checked, "checked\n");
}
