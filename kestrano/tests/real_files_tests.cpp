// Real files nobody here made (pydicom's test and character-set files, nibabel's vendor MR files,
// dicom3tools' example), each saved through every road an image leaves the program by: a re-save,
// a child copy, a plain copy, the anonymisation and the resizing; every DICOM file among them
// (directories and files without pixels too) through the tag editor's write. One pydicom run
// compares every output with its source, attribute by attribute (nested and private ones included,
// a DICOMDIR's offsets by the record they name); dciodvfy finds no error the source lacks.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesanonymization.h>
#include <Kestrano/kesimageresizing.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace {

namespace kt = kestrano::testing;
namespace fs = std::filesystem;

// The cases the table must hold: each file must be found and load; what each road does with it is
// judged like every other file's.
struct Case {
    const char* file;
    const char* what;
};
const Case kNamedCases[] = {
    {"siemens_dwi_1000.dcm.gz", "Siemens diffusion mosaic: Image Type ends ND\\MOSAIC"},
    {"6154", "CR calibrated by Imager Pixel Spacing only (resized: the spacing doubles)"},
    {"chrKoreanMulti.dcm", "CR whose Rescale Intercept is 0.0, without Pixel Data"},
    {"philips_mprage.dcm.gz", "Enhanced MR, 176 frames, geometry and rescale in functional groups"},
    {"csa_slice_norm.dcm", "Siemens MR without Pixel Data"},
    {"chrJapMulti.dcm", "CR without Pixel Data, Imager Pixel Spacing, Japanese names"},
    {"slicethickness_empty_string.dcm", "MR with a 384 x 384 overlay"},
    {"MR_small.dcm", "MR with its window (plain copy)"},
    {"GDCMJ2K_TextGBR.dcm", "secondary capture without Modality"},
    {"SC_jpeg_no_color_transform.dcm", "colour secondary capture without Modality"},
    {"0051.dcm", "dicom3tools' example MR"},
    {"SC_rgb_rle_2frame.dcm", "multi-frame colour secondary capture"},
    {"CT_small.dcm", "CT"},
};

// Refusals that say why and are right: the save (or the resizing) cannot hold what the file holds.
struct Refusal {
    const char* message;  // a part of the message shown
    const char* why;
};
const Refusal kRightRefusals[] = {
    {"only 8 and 16 bits are written",
     "1-bit segmentations and 32-bit dose grids have no form the writer knows"},
    {"Photometric Interpretation non g", "the resampling works on grey values only"},
    {"not an image",
     "the anonymisation copies images, RT Images among them, not the other RT objects (doses)"},
};

// The roads, by name.
const char* const kResave = "resave";
const char* const kChild = "child";
const char* const kPlain = "plain";
const char* const kAnon = "anon";
const char* const kResized = "resized";
const char* const kTagEdit = "tagedit";

// What every road sets itself, and why.
const std::string kEveryRoad =
    // a new instance of the writer's; the Type 1 UIDs a file must have, where the source lacks them
    "SOPInstanceUID,InstanceCreationDate,InstanceCreationTime,InstanceCreatorUID,ADDED_UIDS,"
    // the extremes the values written really have
    "SmallestImagePixelValue,LargestImagePixelValue,"
    // colour written as decoded, interleaved RGB (the pixels are compared as RGB)
    "PhotometricInterpretation,PlanarConfiguration,"
    // texts written in UTF-8 (declared when one needs it)
    "SpecificCharacterSet,"
    // compared as decoded values, not bytes (the copy is Explicit VR Little Endian)
    "PixelData,DataSetTrailingPadding,"
    // a copy of a file compressed with loss is marked so
    "LossyImageCompression,LossyImageCompressionMethod";
// A copy is a derived image (the first two values of Image Type) of a series of its own.
const std::string kDerived = ",ImageType,SeriesInstanceUID";
// The resizing: a new matrix of one frame whose pixels each span 2 x 2 of the source's.
const std::string kResizedRoad =
    // the matrix (spacings and regions checked scaled below, the position of the first pixel's
    // centre moves with the pixel)
    ",Rows,Columns,PixelSpacing,ImagerPixelSpacing,NominalScannedPixelSpacing,SequenceOfUltrasoundRegions,"
    "ImagePositionPatient,"
    // one frame: what describes the source's frames goes (checked gone below), and the class with
    // them when it holds frames only
    "NumberOfFrames,FrameIncrementPointer,FrameTime,FrameTimeVector,StartTrim,StopTrim,"
    "SharedFunctionalGroupsSequence,PerFrameFunctionalGroupsSequence,"
    "DimensionOrganizationSequence,DimensionIndexSequence,SOPClassUID,OVERLAYS,"
    // the copies' series description ("Resized to 50%"); a copy written as a secondary capture
    // says how it was made
    "SeriesDescription,ConversionType,"
    // block means: a new range, padding mixed with tissue, the source's window for other values
    "SmallestImagePixelValue,LargestImagePixelValue,PixelPaddingValue,WindowCenter,WindowWidth,"
    "WindowCenterWidthExplanation,BitsStored,HighBit,"
    // the icon shows the source's pixels, not the copy's
    "IconImageSequence,"
    // each per-frame vector holds the value of the frame kept (checked below)
    "PageNumberVector,FrameLabelVector,FramePrimaryAngleVector,FrameSecondaryAngleVector,"
    "SliceLocationVector,DisplayWindowLabelVector,PositionerPrimaryAngleIncrement,"
    "PositionerSecondaryAngleIncrement,TableVerticalIncrement,TableLateralIncrement,"
    "TableLongitudinalIncrement,EnergyWindowVector,DetectorVector,PhaseVector,RotationVector,"
    "RRIntervalVector,TimeSlotVector,SliceVector,AngularViewVector,TimeSliceVector,"
    // the NM items they number: the copy's, one each
    "NumberOfEnergyWindows,NumberOfDetectors,NumberOfPhases,NumberOfRotations,NumberOfRRIntervals,"
    "NumberOfSlices,NumberOfTimeSlices,EnergyWindowInformationSequence,DetectorInformationSequence,"
    "PhaseInformationSequence,RotationInformationSequence,GatedInformationSequence,"
    // the series' extremes hold for the source's values, not for block means
    "SmallestPixelValueInSeries,LargestPixelValueInSeries";
// The tag edit: one value written into the file, every other left as it was.
const std::string kEdited = "StudyDescription";
// The anonymisation's attribute comparison: only what the de-identification keeps (class,
// matrix, geometry, rescale); its pixels and dciodvfy are checked like the other roads'.
const std::string kKeptByAnonymisation =
    "SOPClassUID,Modality,Rows,Columns,NumberOfFrames,SamplesPerPixel,"
    "BitsAllocated,PixelSpacing,ImagerPixelSpacing,SliceThickness,ImagePositionPatient,"
    "ImageOrientationPatient,RescaleIntercept,RescaleSlope";

// A deviation that a road may show: "*" matches any file or road; the attribute is as the
// checker prints it ("DCIODVFY" for a new dciodvfy error, "REFUSED" for a refused
// save, "PIXELS" for pixels that differ, "SHOWN" for a message the anonymisation showed).
struct Deviation {
    const char* file;
    const char* road;
    const char* attribute;
    const char* fault;
    const char* detail = "";  // a part of the finding's detail, when only that one is meant
};
// Deviations that are right for one file, and why.
const std::vector<Deviation> kRightForTheFile = {
    {"decimal_rescale.dcm", "*", "DCIODVFY",
     "the file names no SOP class, so dciodvfy checks none of it: its copies (MR) show its own empty "
     "reference item"},
    {"SC_rgb_rle_2frame.dcm", "*", "SOPClassUID",
     "frames in a single-frame class: written under one that holds frames"},
    {"SC_rgb_rle_2frame.dcm", "*", "FrameIncrementPointer", "required by the class that holds its frames"},
    {"SC_rgb_rle_2frame.dcm", "*", "PageNumberVector", "required by the class that holds its frames"},
    {"SC_rgb_rle_2frame.dcm", "*", "DCIODVFY",
     "the class that holds its frames requires Burned In Annotation, which the source does not say and no "
     "save makes up",
     "<BurnedInAnnotation>"},
    // Images without Modality are written as OT ("other"), as secondary captures saying how they
    // were made.
    {"GDCMJ2K_TextGBR.dcm", "*", "Modality", "written as OT"},
    {"SC_jpeg_no_color_transform.dcm", "*", "Modality", "written as OT"},
    {"SC_jpeg_no_color_transform_2.dcm", "*", "Modality", "written as OT"},
    {"SC_rgb_jpeg_app14_dcmd.dcm", "*", "Modality", "written as OT"},
    {"GDCMJ2K_TextGBR.dcm", "*", "ConversionType", "Type 1 in a secondary capture: workstation"},
    // Made files of other makers.
    {"ct_without_image_type.dcm", "*", "ImageType", "required by the class: written in its terms"},
    {"mr_without_image_type.dcm", "*", "ImageType", "required by the class: written in its terms"},
    {"nm_without_image_type.dcm", "*", "ImageType", "required by the class: written in its terms"},
    {"dx_without_modality.dcm", "*", "Modality", "required: the one its class admits"},
    {"vl_photographic_without_modality.dcm", "*", "Modality", "required: the one its class admits"},
    {"nm_recon_tomo_10_signed_frames.dcm", "resized", "RescaleType",
     "one of its frames is a secondary capture, which requires it beside the rescale pair"},
    // Values of odd length, which no DICOM file may hold: written, they are padded to an even
    // length by a zero byte, as values of unknown VR are.
    {"nested_priv_SQ.dcm", "*", "(0001,0001)>(0001,0002)", "odd length (9 bytes): padded by a zero byte"},
    {"meta_missing_tsyntax.dcm", "*", "(0001,0001)>(0001,0002)",
     "odd length (9 bytes): padded by a zero byte"},
};

// One line of the checker's report: "file|road|attribute|detail".
struct Finding {
    std::string file, road, attribute, detail;
};

bool Matches(const Deviation& d, const Finding& f) {
    return (std::string(d.file) == "*" || d.file == f.file) &&
           (std::string(d.road) == "*" || d.road == f.road) && d.attribute == f.attribute &&
           f.detail.find(d.detail) != std::string::npos;
}

// Compares each output of pairs.txt ("road|source|output|purpose") with its source and prints one
// "file|road|attribute|detail" line per difference (each attribute once per output), then "done".
const char* const kChecker = R"PY(
import os, sys, warnings
warnings.filterwarnings('ignore')
import numpy as np, pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut
here = os.path.dirname(os.path.abspath(__file__))
FG = (0x52009229, 0x52009230)
VECTORS = ('PageNumberVector', 'FrameLabelVector', 'FramePrimaryAngleVector', 'FrameSecondaryAngleVector',
           'SliceLocationVector', 'DisplayWindowLabelVector', 'PositionerPrimaryAngleIncrement',
           'PositionerSecondaryAngleIncrement', 'TableVerticalIncrement', 'TableLateralIncrement',
           'TableLongitudinalIncrement', 'EnergyWindowVector', 'DetectorVector', 'PhaseVector', 'RotationVector',
           'RRIntervalVector', 'TimeSlotVector', 'SliceVector', 'AngularViewVector', 'TimeSliceVector')
NUMBERED = {'EnergyWindowVector': ('NumberOfEnergyWindows', 'EnergyWindowInformationSequence'),
            'DetectorVector': ('NumberOfDetectors', 'DetectorInformationSequence'),
            'PhaseVector': ('NumberOfPhases', 'PhaseInformationSequence'),
            'RotationVector': ('NumberOfRotations', 'RotationInformationSequence'),
            'RRIntervalVector': ('NumberOfRRIntervals', 'GatedInformationSequence'),
            'SliceVector': ('NumberOfSlices', None), 'TimeSliceVector': ('NumberOfTimeSlices', None)}
def name(e):
    return e.keyword or '(%04X,%04X)' % (e.tag.group, e.tag.element)
def short(v):
    t = repr(v)
    return t if len(t) < 60 else t[:57] + '...'
def empty(v):
    return v is None or v == '' or v == b'' or (isinstance(v, (list, pydicom.multival.MultiValue)) and len(v) == 0)
def same(a, b):
    x, y = a.value, b.value
    if a.VR == 'UN' or b.VR == 'UN':
        return (x if isinstance(x, bytes) else b'') == (y if isinstance(y, bytes) else b'') or str(x) == str(y)
    if x == y:
        return True
    # A text value padded differently (each value of several) is the same value.
    def bare(v):
        if isinstance(v, (list, pydicom.multival.MultiValue)):
            return [str(e).strip(' \0') for e in v]
        return str(v).strip(' \0')
    return bare(x) == bare(y)
def diff(s, o, prefix, skip, say, seen):
    for e in s:
        # Group lengths are retired: a writer computes none.
        if e.tag.group in (0x0002, 0x7FE0) or e.tag == 0xFFFCFFFC or e.tag.element == 0:
            continue
        k = name(e)
        if not prefix and (k in skip or ('OVERLAYS' in skip and 0x6000 <= e.tag.group <= 0x60FF)):
            continue
        where = prefix + k
        if e.tag not in o:
            if where not in seen: seen.add(where); say(where, 'missing')
            continue
        oe = o[e.tag]
        if e.VR == 'SQ' and oe.VR == 'SQ':
            if len(e.value) != len(oe.value):
                if where not in seen: seen.add(where); say(where, '%d items became %d' % (len(e.value), len(oe.value)))
                continue
            for a, b in zip(e.value, oe.value):
                diff(a, b, where + '>', skip, say, seen)
        elif not same(e, oe) and where not in seen:
            seen.add(where); say(where, short(e.value) + ' became ' + short(oe.value))
def groups(d):
    found = {}
    for seq in FG:
        if seq in d and len(d[seq].value):
            for g in d[seq].value[0]:
                if g.VR == 'SQ' and len(g.value):
                    for e in g.value[0]:
                        found.setdefault(e.tag, e.value)
    return found
def floats(v):
    return [float(x) for x in (v if isinstance(v, (list, pydicom.multival.MultiValue)) else [v])]
def close(a, b):
    return len(a) == len(b) and all(abs(x - y) <= 1e-6 * max(1.0, abs(y)) for x, y in zip(a, b))
# A DICOMDIR's offsets are byte positions in its file, which a rewrite moves: they are compared by
# the record they name.
def relinked(d):
    if 0x00041220 not in d:
        return d
    records = d.DirectoryRecordSequence
    at = {r.seq_item_tell: i for i, r in enumerate(records)}
    def point(item, tags):
        for t in tags:
            if t in item and isinstance(item[t].value, int) and item[t].value:
                v = item[t].value
                item[t].value = 'record %d' % at[v] if v in at else 'byte %d, where no record begins' % v
    point(d, (0x00041200, 0x00041202))
    for r in records:
        point(r, (0x00041400, 0x00041420, 0x00041504))
    return d
def pixels(d):
    # JPEG 2000 pixels are compared elsewhere: a handler pydicom finds installed would decode them (and
    # change the data set's Pixel Representation to its codestream's as it does).
    if str(getattr(d, 'file_meta', {}).get('TransferSyntaxUID', '')).startswith('1.2.840.10008.1.2.4.9'):
        return None, None
    try:
        a = d.pixel_array
        return a, apply_modality_lut(a, d)
    except Exception:
        return None, None
# Compressed sources decoded by DCMTK's own tools (pydicom here has no decoder for them); JPEG 2000
# has none: its pixels are compared elsewhere.
import shutil, subprocess
def decoded(source, s):
    syntax = str(getattr(s, 'file_meta', {}).get('TransferSyntaxUID', ''))
    tool = ('dcmdjpeg' if syntax[:-1] in ('1.2.840.10008.1.2.4.5', '1.2.840.10008.1.2.4.7') else
            'dcmdjpls' if syntax in ('1.2.840.10008.1.2.4.80', '1.2.840.10008.1.2.4.81') else None)
    if tool is None:
        return s
    target = os.path.join(here, 'decoded_' + str(len(os.listdir(here))) + '.dcm')
    subprocess.run([shutil.which(tool) or tool, source, target], check=True, capture_output=True)
    return pydicom.dcmread(target)
TEXTS = ('AE', 'AS', 'CS', 'DA', 'DS', 'DT', 'IS', 'LO', 'LT', 'PN', 'SH', 'ST', 'TM', 'UC', 'UI', 'UR', 'UT')
def has_inner_nul(r):
    return r.VR in TEXTS and isinstance(r.value, bytes) and b'\0' in r.value.rstrip(b'\0')
references = {}
cache = {}
inner_nuls = {}
for line in open(os.path.join(here, 'pairs.txt')):
    road, source, output, purpose = line.rstrip('\n').split('|')
    file = os.path.basename(source).replace('.decompressed', '')
    def say(attribute, detail):
        print('%s|%s|%s|%s' % (file, road, attribute, detail))
    skip = set(purpose.split(','))
    s = cache.get(source)
    if s is None:
        s = cache[source] = relinked(pydicom.dcmread(source, force=True))
    # A tag edit keeps a file without meta information so.
    try:
        o = relinked(pydicom.dcmread(output, force=road == 'tagedit'))
    except Exception as e:
        say('UNREADABLE', str(e))
        continue
    # A source's padding NUL kept inside a value written again (then padded once more) is a
    # character no text VR allows; the source's own bytes, carried whole, are its own.
    if source not in inner_nuls:
        raw = pydicom.dcmread(source, force=True)
        inner_nuls[source] = {t for t in raw.keys() if has_inner_nul(raw.get_item(t))}
    for t in o.keys():
        if t not in inner_nuls[source] and has_inner_nul(o.get_item(t)):
            say(name(o[t]), 'a NUL inside the value')
    if road == 'anon':
        for k in skip:
            if k in s and k not in o: say(k, 'missing')
            elif k in s and not same(s[k], o[k]): say(k, short(s[k].value) + ' became ' + short(o[k].value))
    else:
        diff(s, o, '', skip, say, set())
        moved = groups(s) if road == 'resized' else {}
        for e in o:
            k = name(e)
            if e.tag.group == 0x7FE0 or e.tag in s or k in skip or empty(e.value):
                continue
            if 'ADDED_UIDS' in skip and k in ('StudyInstanceUID', 'SeriesInstanceUID', 'SOPClassUID', 'FrameOfReferenceUID'):
                continue
            # Geometry and rescale the source keeps in its functional groups, at the top level of
            # a copy of one frame.
            if e.tag in moved and (k in ('ImagePositionPatient', 'PixelSpacing') or same(e, pydicom.DataElement(e.tag, e.VR, moved[e.tag]))):
                continue
            say(k, 'added ' + short(e.value))
    if road == 'resized':
        if (o.Rows, o.Columns) != (s.Rows // 2, s.Columns // 2): say('Rows', 'not half')
        for k in ('PixelSpacing', 'ImagerPixelSpacing', 'NominalScannedPixelSpacing'):
            if k in s and (k not in o or not close(floats(o[k].value), [2 * x for x in floats(s[k].value)])):
                say(k, 'not twice the source\'s')
        for k in ('SharedFunctionalGroupsSequence', 'PerFrameFunctionalGroupsSequence', 'DimensionIndexSequence'):
            if k in o: say(k, 'left describing the source\'s frames')
        if any(0x6000 <= e.tag.group <= 0x60FF for e in o): say('OVERLAYS', 'left on another grid')
        if int(o.get('NumberOfFrames', 1) or 1) != 1: say('NumberOfFrames', str(o.NumberOfFrames))
        if 'SequenceOfUltrasoundRegions' in s:
            for a, b in zip(s.SequenceOfUltrasoundRegions, o.get('SequenceOfUltrasoundRegions', [])):
                if not close([b.PhysicalDeltaX, b.PhysicalDeltaY], [2 * a.PhysicalDeltaX, 2 * a.PhysicalDeltaY]):
                    say('SequenceOfUltrasoundRegions', 'deltas not twice the source\'s')
        # One frame kept: each per-frame vector holds that frame's value (the first's); an NM vector
        # numbering the image's items numbers the copy's: one of each, the frame's item.
        if int(s.get('NumberOfFrames', 1) or 1) > 1:
            def listed(e):
                v = e.value if isinstance(e, pydicom.DataElement) else e
                return [str(x).strip() for x in (v if isinstance(v, (list, pydicom.multival.MultiValue)) else [v])]
            for k in VECTORS:
                if k not in s:
                    continue
                first = listed(s[k])[0]
                if k in NUMBERED:
                    count, sequence = NUMBERED[k]
                    if listed(o.get(k)) != ['1']: say(k, 'not renumbered: ' + short(listed(o.get(k))))
                    if count in s and listed(o.get(count)) != ['1']: say(count, 'not 1')
                    if sequence and sequence in s and (len(o.get(sequence, [])) != 1 or o[sequence].value[0] != s[sequence].value[int(first) - 1]):
                        say(sequence, 'not the frame\'s item alone')
                elif listed(o.get(k)) != [first]: say(k, 'not the kept frame\'s value: ' + short(listed(o.get(k))))
        # The real values of the frame kept: a rescale where the source has one.
        slope = s.get('RescaleSlope', groups(s).get(0x00281053))
        if slope is not None and not close(floats(o.get('RescaleSlope', 1)), floats(slope)): say('RescaleSlope', 'lost')
    else:
        if any(t in s for t in FG) and o.SOPClassUID != s.SOPClassUID: say('SOPClassUID', 'class of the functional groups lost')
        if source not in references:
            references[source] = pixels(decoded(source, s))
        a, ra = references[source]
        # A tag edit keeps the source's encoding: decoded as it is.
        b, rb = pixels(decoded(output, o) if road == 'tagedit' else o)
        # Colour written as RGB: an uncompressed YBR source compared converted, within rounding.
        if a is not None and b is not None and str(s.PhotometricInterpretation).startswith('YBR') and o.PhotometricInterpretation == 'RGB' and not s.file_meta.TransferSyntaxUID.is_compressed:
            from pydicom.pixel_data_handlers.util import convert_color_space
            if a.shape != b.shape or np.abs(convert_color_space(a, str(s.PhotometricInterpretation), 'RGB').astype(int) - b.astype(int)).max() > 2:
                say('PIXELS', 'colour values differ')
        elif a is not None:
            if b is None or a.shape != b.shape or not np.array_equal(a, b): say('PIXELS', 'stored values differ')
            elif not np.allclose(ra, rb): say('PIXELS', 'modality LUT values differ')
print('done')
)PY";

// Findings printed by the checker, parsed.
std::vector<Finding> Parse(const std::string& text) {
    std::vector<Finding> findings;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> parts(1);
        for (const char c : line) {
            if (c == '|' && parts.size() < 4)
                parts.emplace_back();
            else
                parts.back().push_back(c);
        }
        if (parts.size() == 4) findings.push_back({parts[0], parts[1], parts[2], parts[3]});
    }
    return findings;
}

// The sample files, gzip-compressed ones decompressed into the folder given (by Python, which the
// checker needs anyway). Files of other kinds are tried too: the loader tells what is an image.
std::vector<std::string> SampleFiles(const kt::TempDir& dir) {
    std::vector<std::string> files, compressed;
    for (const fs::path& folder : kt::RealSampleFolders())
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string path = entry.path().string();
            (entry.path().extension() == ".gz" ? compressed : files).push_back(path);
        }
    std::string script = "import gzip, shutil\n";
    for (const std::string& path : compressed) {
        const std::string target = dir.File(fs::path(path).filename().string() + ".decompressed");
        script += "with gzip.open('" + path + "') as a, open('" + target +
                  "', 'wb') as b: shutil.copyfileobj(a, b)\n";
        files.push_back(target);
    }
    bool ok = false;
    const std::string out = kt::RunPythonScript(script, dir.path().string(), &ok);
    EXPECT_TRUE(ok) << out;
    std::sort(files.begin(), files.end());
    return files;
}

// dciodvfy's errors with the UIDs they quote masked: an anonymised copy has new UIDs in the places
// of its source's, so the same fault names another value.
std::set<std::string> Errors(const std::string& path) {
    static const std::regex uid("<[0-9]+(\\.[0-9]+)+>");
    std::set<std::string> errors;
    for (const std::string& e : kt::DciodvfyErrors(path)) errors.insert(std::regex_replace(e, uid, "<UID>"));
    return errors;
}

std::string Shown(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    const std::string suffix = ".decompressed";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    return name;
}

// Sends each file through every road and compares what comes out with it: the findings that no
// deviation right for the file explains, one "file|road|attribute|detail" line each. The roads of
// images take the files that load as images, which are put in loadedFiles; the tag editor's write
// takes every DICOM file (directories, structure sets and files without pixels too).
std::string UnexpectedFindings(const std::vector<std::string>& files, const kt::TempDir& dir,
                               std::set<std::string>& loadedFiles) {
    const fs::path outputs = dir.path() / "out";
    fs::create_directories(outputs);
    std::string pairs;
    std::vector<Finding> findings;
    std::map<std::string, std::set<std::string>> sourceErrors;
    struct Written {
        std::string output, source, road;
    };
    std::vector<Written> written;
    int n = 0;
    for (const std::string& path : files) {
        const std::string file = Shown(path);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(path.c_str(), false, false);
        const bool image = loaded.IsOk() && loaded.isData() && !loaded.isDicomRT();
        if (!image && !quordcmtk::IsDicomFile(path)) continue;
        const std::string stem = (outputs / std::to_string(++n)).string();
        // A file without pixel data may be refused, with its reason.
        DcmFileFormat format;
        const bool pixelData = format.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 256).good() &&
                               format.getDataset()->tagExists(DCM_PixelData);
        // A refusal's message: the one the road reports (the anonymisation lists its refusals), else
        // the last one shown.
        auto add = [&](const char* road, bool ok, const std::string& output, const std::string& purpose,
                       std::string message = std::string()) {
            if (!ok) {
                if (message.empty() && !dialogs.messages.empty()) message = dialogs.messages.back().text;
                bool right = !message.empty() && !pixelData;
                for (const Refusal& r : kRightRefusals)
                    right = right || message.find(r.message) != std::string::npos;
                if (!right)
                    findings.push_back(
                        {file, road, message.empty() ? "REFUSED_SILENTLY" : "REFUSED", message});
                return;
            }
            pairs += std::string(road) + "|" + path + "|" + output + "|" + purpose + "\n";
            written.push_back({output, path, road});
        };
        {
            // The tag editor's write: a copy of the file with one value set through the wrapper. It
            // refuses only what the deviations name.
            const std::string edited = stem + "_tagedit.dcm";
            std::error_code ec;
            fs::copy_file(path, edited, fs::copy_options::overwrite_existing, ec);
            std::string why;
            if (!ec && quordcmtk::WriteElements(edited, {{0x0008, 0x1030, "Edited"}}, nullptr, &why) == 1) {
                pairs += std::string(kTagEdit) + "|" + path + "|" + edited + "|" + kEdited + "\n";
                written.push_back({edited, path, kTagEdit});
            } else {
                findings.push_back({file, kTagEdit, why.empty() ? "REFUSED_SILENTLY" : "REFUSED", why});
            }
        }
        if (!image) continue;
        loadedFiles.insert(file);
        add(kResave, loaded.Save(stem + "_resave.dcm"), stem + "_resave.dcm", kEveryRoad);
        {
            DCM_STRUCT child(loaded, true);
            add(kChild, child.Save(stem + "_child.dcm"), stem + "_child.dcm", kEveryRoad + kDerived);
        }
        {
            DCM_STRUCT plain(loaded, false);
            add(kPlain, plain.Save(stem + "_plain.dcm"), stem + "_plain.dcm", kEveryRoad + kDerived);
        }
        {
            const fs::path folder = stem + "_anon";
            fs::create_directories(folder);
            std::array<bool, 9> ticked;
            ticked.fill(true);
            const size_t shown = dialogs.messages.size();
            const KesAnonymisationReport report = Kes_AnonymiseFiles({path}, folder.string(), ticked);
            const bool ok = report.copies.size() == 1;
            // Refused files are listed with their reason, never shown one by one.
            for (size_t i = shown; i < dialogs.messages.size(); ++i)
                findings.push_back({file, kAnon, "SHOWN", dialogs.messages[i].text});
            const std::vector<std::string>& listed = report.refused.empty() ? report.skipped : report.refused;
            add(kAnon, ok, ok ? report.copies.front() : std::string(), kKeptByAnonymisation,
                listed.empty() ? "" : listed.front().substr(listed.front().find(": ") + 2));
        }
        {
            const std::unique_ptr<TImageList> copies = Kes_ResizeImages({&loaded}, 2);
            const bool ok = copies && copies->size() == 1 && copies->front()->Save(stem + "_resized.dcm");
            add(kResized, ok, stem + "_resized.dcm", kEveryRoad + kDerived + kResizedRoad);
        }
    }
    std::ofstream(dir.File("pairs.txt")) << pairs;
    const std::string report = kt::RunPythonScript(kChecker, dir.path().string());
    if (report.find("done\n") == std::string::npos) return "the checker did not finish:\n" + report;
    for (const Finding& f : Parse(report)) findings.push_back(f);
    for (const Written& w : written) {
        auto known = sourceErrors.find(w.source);
        if (known == sourceErrors.end()) known = sourceErrors.emplace(w.source, Errors(w.source)).first;
        for (const std::string& e : Errors(w.output))
            if (known->second.count(e) == 0) findings.push_back({Shown(w.source), w.road, "DCIODVFY", e});
    }

    std::string unexpected;
    for (const Finding& f : findings) {
        const bool expected = std::any_of(kRightForTheFile.begin(), kRightForTheFile.end(),
                                          [&](const Deviation& d) { return Matches(d, f); });
        if (!expected) unexpected += f.file + "|" + f.road + "|" + f.attribute + "|" + f.detail + "\n";
    }
    return unexpected;
}

}  // namespace

TEST(RealFiles, EveryRoadKeepsWhatTheSourceHolds) {
    ASSERT_TRUE(kt::HavePython());
    ASSERT_TRUE(kt::HaveDciodvfy());
    ASSERT_EQ(kt::RealSampleFolders().size(), 4u) << "a package of sample files is missing";
    kt::TempDir dir;
    std::set<std::string> loadedFiles;
    const std::string unexpected = UnexpectedFindings(SampleFiles(dir), dir, loadedFiles);
    for (const Case& c : kNamedCases) EXPECT_TRUE(loadedFiles.count(c.file) != 0) << c.file << ": " << c.what;
    EXPECT_EQ(unexpected, "");
}

namespace {

// The start of an MR data set that the made files below fill in, as pydicom writes it (their
// values' encodings are what they show).
const std::string kMrPrelude = R"PY(
import struct
import pydicom
from pydicom.dataelem import RawDataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.tag import Tag
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
ds = Dataset()
ds.file_meta = FileMetaDataset()
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.4'
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = generate_uid()
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.StudyDate, ds.StudyTime, ds.AccessionNumber, ds.Modality = '20240312', '101010', 'ACC-1', 'MR'
ds.Manufacturer, ds.ReferringPhysicianName = 'Acme', 'Ref^Ruth'
ds.PatientName, ds.PatientID, ds.PatientBirthDate, ds.PatientSex = 'Doe^Jane', 'PID-7', '19700101', 'F'
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.StudyID, ds.SeriesNumber, ds.InstanceNumber = '4', 2, 1
)PY";

}  // namespace

// Files of classes that none of the public samples holds, made here as other makers write them: a
// classic MR of 16 frames advancing by Frame Time, an X-ray angiography cine of 96 JPEG frames, a
// secondary capture of a CT image (Modality CT), an RT Image, classes the writer has no row of its
// own for (VL and ophthalmic photographs, a multi-frame true colour capture and an NM image of one
// signed frame), NM images whose frames advance by one or two vectors, multi-frame captures
// advancing by frame labels or slice locations, whole numbers beyond 16 bits with the series'
// extremes, CT, MR and ultrasound images without Image Type, a radiograph and a photograph without
// Modality, an NM image whose Image Type its class does not allow, an implicit-VR file holding a
// private sequence of undefined length, signed "US or SS" values stored as UN, digital X-ray images
// for presentation with and without their window, an ophthalmic photograph with its own Image
// Laterality, and values padded with a NUL. Every road keeps their class (the resizing, of one
// frame, that of a class holding one), their Frame Increment Pointer and what they hold (the
// anonymisation included: the RT Image is an image), and adds no dciodvfy error.
TEST(MadeFiles, OtherMakersClassesKeptOnEveryRoad) {
    ASSERT_TRUE(kt::HavePython());
    ASSERT_TRUE(kt::HaveDciodvfy());
    kt::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> common = {
        {"0008,0020", "20240312"}, {"0008,0030", "101010"},     {"0008,0070", "Acme"},
        {"0010,0010", "Doe^Jane"}, {"0010,0020", "PID-7"},      {"0010,0030", "19700101"},
        {"0010,0040", "F"},        {"0020,0010", "4"},          {"0020,0011", "2"},
        {"0020,0013", "1"},        {"0008,0090", "Ref^Ruth"},   {"0008,0050", "ACC-1"},
        {"0008,1010", "STATION9"}, {"0018,1030", "Protocol 3"}, {"0018,1000", "SN-42"}};
    struct Made {
        const char* name;
        kt::DicomFixture fixture;
    };
    std::vector<Made> made;
    {
        kt::DicomFixture f = kt::MrFixture();
        f.rows = f.columns = 16;
        f.frames = 16;
        f.values.insert(f.values.end(), {{"0018,0020", "SE"},
                                         {"0018,0021", "NONE"},
                                         {"0018,0022", ""},
                                         {"0018,0023", "2D"},
                                         {"0018,1063", "40"},
                                         {"0028,0009", "(0018,1063)"},
                                         {"0028,0030", "1\\1"},
                                         {"0018,0050", "5"},
                                         {"0008,0008", "ORIGINAL\\PRIMARY\\OTHER"}});
        made.push_back({"classic_mr_16_frames.dcm", f});
    }
    {
        kt::DicomFixture f = kt::XaFixture();
        f.rows = f.columns = 16;
        f.bitsAllocated = f.bitsStored = 8;
        f.frames = 96;
        f.syntax = kt::Syntax::kJpegBaseline;
        f.values.insert(f.values.end(), {{"0018,1063", "33.3"},
                                         {"0028,0009", "(0018,1063)"},
                                         {"0008,0008", "ORIGINAL\\PRIMARY\\SINGLE PLANE"},
                                         {"0028,1040", "LIN"},
                                         {"0018,1155", "GR"},
                                         {"0018,0060", "80"}});
        made.push_back({"xa_cine_96_jpeg_frames.dcm", f});
    }
    {
        kt::DicomFixture f = kt::CtFixture();
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.7";
        // An Exposure Time that is an integer string (the fixture's own is not).
        f.values.insert(f.values.end(), {{"0008,0064", "WSD"}, {"0028,1054", "HU"}, {"0018,1150", "12"}});
        made.push_back({"secondary_capture_of_ct.dcm", f});
    }
    {
        kt::DicomFixture f = kt::RtImageFixture();
        f.values.push_back({"3002,000E", "6"});
        made.push_back({"rt_image.dcm", f});
    }
    // Classes the writer has no row for: 8-bit RGB photographs and a true colour capture of one
    // frame, and NM of one signed frame (a picture made into NM).
    {
        kt::DicomFixture f = kt::RgbFixture();
        f.modality = "XC";
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.77.1.4";
        f.values = {{"0008,0008", "ORIGINAL\\PRIMARY"},
                    {"0008,0023", "20240312"},
                    {"0008,0033", "101010"},
                    {"0028,2110", "00"}};
        made.push_back({"vl_photographic.dcm", f});
    }
    // Ophthalmic photographs: one with a series Laterality, one as DCMTK's img2dcm makes them, with
    // its Image Laterality alone.
    for (const bool series : {true, false}) {
        kt::DicomFixture f = kt::RgbFixture();
        f.modality = "OP";
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
        f.values = {{"0008,0008", "ORIGINAL\\PRIMARY"},
                    {"0008,0023", "20240312"},
                    {"0008,0033", "101010"},
                    {"0008,002A", "20240312101010"},
                    {"0020,0062", "R"},
                    {"0022,0005", "NO"},
                    {"0022,000C", "45"},
                    {"0028,0301", "NO"},
                    {"0028,2110", "00"}};
        if (series) f.values.push_back({"0020,0060", "R"});
        made.push_back(
            {series ? "ophthalmic_photography_8bit.dcm" : "ophthalmic_photography_image_laterality.dcm", f});
    }
    {
        kt::DicomFixture f = kt::RgbFixture();
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.7.4";
        f.frames = 1;
        f.values = {{"0008,0064", "WSD"}, {"0028,0301", "NO"}};
        made.push_back({"true_colour_capture_of_one_frame.dcm", f});
    }
    {
        kt::DicomFixture f = kt::NmFixture();
        f.isSigned = true;
        f.frames = 1;
        f.values.insert(f.values.end(), {{"0008,0008", "ORIGINAL\\PRIMARY\\STATIC\\EMISSION"},
                                         {"0028,0009", "(0054,0010)\\(0054,0020)"},
                                         {"0054,0010", "1"},
                                         {"0054,0011", "1"},
                                         {"0054,0020", "1"},
                                         {"0054,0021", "1"},
                                         {"0028,0030", "2\\2"},
                                         {"0028,1052", "0"},
                                         {"0028,1053", "1"}});
        made.push_back({"nm_one_signed_frame.dcm", f});
    }
    {
        // A value the class does not allow (NM images are primary) is the file's own: kept.
        kt::DicomFixture f = kt::NmFixture();
        f.frames = 1;
        f.values.insert(f.values.end(), {{"0008,0008", "DERIVED\\SECONDARY\\STATIC\\EMISSION"},
                                         {"0028,0009", "(0054,0010)\\(0054,0020)"},
                                         {"0054,0010", "1"},
                                         {"0054,0011", "1"},
                                         {"0054,0020", "1"},
                                         {"0054,0021", "1"},
                                         {"0028,0030", "2\\2"}});
        made.push_back({"nm_secondary.dcm", f});
    }
    // NM frames advancing by one vector (slices) and by two (energy windows and detectors), of
    // the same signed pixels with a rescale pair, and unsigned.
    {
        kt::DicomFixture f = kt::NmFixture();
        f.isSigned = true;
        f.frames = 10;
        f.values.insert(f.values.end(), {{"0008,0008", "ORIGINAL\\PRIMARY\\RECON TOMO\\EMISSION"},
                                         {"0028,0009", "(0054,0080)"},
                                         {"0054,0080", "1\\2\\3\\4\\5\\6\\7\\8\\9\\10"},
                                         {"0054,0081", "10"},
                                         {"0028,0030", "2\\2"},
                                         {"0028,1052", "0"},
                                         {"0028,1053", "1.5"},
                                         {"0028,0108", "-1000"},
                                         {"0028,0109", "3000"}});
        made.push_back({"nm_recon_tomo_10_signed_frames.dcm", f});
    }
    {
        kt::DicomFixture f = kt::NmFixture();
        f.frames = 4;
        f.values.insert(f.values.end(), {{"0008,0008", "ORIGINAL\\PRIMARY\\STATIC\\EMISSION"},
                                         {"0028,0009", "(0054,0010)\\(0054,0020)"},
                                         {"0054,0010", "1\\2\\1\\2"},
                                         {"0054,0011", "2"},
                                         {"0054,0020", "1\\1\\2\\2"},
                                         {"0054,0021", "2"},
                                         {"0028,0030", "2\\2"}});
        made.push_back({"nm_two_frame_pointers.dcm", f});
    }
    // Multi-frame captures whose frames advance by their labels and by slice locations.
    {
        kt::DicomFixture f = kt::MultiFrameFixture(3);
        f.modality = "OT";
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.7.2";
        f.values = {{"0008,0064", "WSD"},
                    {"0028,0301", "NO"},
                    {"2050,0020", "IDENTITY"},
                    {"0028,0009", "(0018,2002)"},
                    {"0018,2002", "first\\second\\third"}};
        made.push_back({"byte_capture_by_frame_labels.dcm", f});
    }
    {
        kt::DicomFixture f = kt::MultiFrameFixture(3);
        f.modality = "OT";
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.7.3";
        f.bitsAllocated = 16;
        f.bitsStored = 12;
        f.values = {{"0008,0064", "WSD"},         {"0028,0301", "NO"},       {"2050,0020", "IDENTITY"},
                    {"0028,1052", "0"},           {"0028,1053", "1"},        {"0028,1054", "US"},
                    {"0028,0009", "(0018,2005)"}, {"0018,2005", "0\\2.5\\5"}};
        made.push_back({"word_capture_by_slice_locations.dcm", f});
    }
    // Whole numbers beyond what the header keeps (16 bits), and the series' extremes.
    {
        kt::DicomFixture f = kt::MrFixture();
        f.values.insert(f.values.end(), {{"0018,0020", "SE"},
                                         {"0018,0021", "NONE"},
                                         {"0018,0022", ""},
                                         {"0018,0023", "2D"},
                                         {"0028,0030", "1\\1"},
                                         {"0018,0050", "5"},
                                         {"0008,0008", "ORIGINAL\\PRIMARY\\OTHER"},
                                         {"0020,0011", "201000"},
                                         {"0020,0012", "40000"},
                                         {"0020,0013", "100000"},
                                         {"0018,0086", "65535"},
                                         {"0028,0108", "0"},
                                         {"0028,0109", "4000"}});
        made.push_back({"mr_series_201000.dcm", f});
    }
    // No Image Type, as some makers write them: each class gets its own terms.
    {
        kt::DicomFixture f = kt::CtFixture();
        f.values.insert(f.values.end(), {{"0018,1150", "100000"}, {"0018,1151", "40000"}});
        made.push_back({"ct_without_image_type.dcm", f});
    }
    {
        kt::DicomFixture f = kt::MrFixture();
        f.values.insert(
            f.values.end(),
            {{"0018,0020", "GR"}, {"0018,0021", "SP"}, {"0018,0023", "3D"}, {"0028,0030", "1\\1"}});
        made.push_back({"mr_without_image_type.dcm", f});
    }
    made.push_back({"us_without_image_type.dcm", kt::UsFixture()});
    // Digital X-ray images for presentation, whose class requires a window with the pixels: one
    // that has it, and one without (a copy of either, of other values, gets one).
    for (const bool window : {true, false}) {
        kt::DicomFixture f = kt::CrFixture();
        f.modality = "DX";
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.1.1";
        f.photometric = "MONOCHROME2";
        f.values = {{"0008,0008", "ORIGINAL\\PRIMARY"},
                    {"0008,0068", "FOR PRESENTATION"},
                    {"0020,0020", "A\\F"},
                    {"0020,0062", "R"},
                    {"0028,1040", "LIN"},
                    {"0028,1041", "1"},
                    {"0028,1052", "0"},
                    {"0028,1053", "1"},
                    {"0028,1054", "US"},
                    {"2050,0020", "IDENTITY"},
                    {"0028,2110", "00"},
                    {"0028,0301", "NO"},
                    {"0018,1164", "0.15\\0.15"},
                    {"0018,7004", "DIRECT"}};
        if (window) f.values.insert(f.values.end(), {{"0028,1050", "2000"}, {"0028,1051", "3000"}});
        made.push_back(
            {window ? "dx_for_presentation_with_window.dcm" : "dx_for_presentation_without_window.dcm", f});
    }
    // No Modality, as some makers write them: each class gets the one it admits, and nothing
    // left empty where the class requires a value (a radiograph's Patient Orientation).
    {
        kt::DicomFixture f = kt::CrFixture();
        f.modality.clear();
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.1.1";
        f.photometric = "MONOCHROME2";
        f.values = {{"0008,0008", "ORIGINAL\\PRIMARY"}, {"0008,0068", "FOR PRESENTATION"}};
        made.push_back({"dx_without_modality.dcm", f});
    }
    {
        kt::DicomFixture f = kt::RgbFixture();
        f.modality.clear();
        f.sopClassUid = "1.2.840.10008.5.1.4.1.1.77.1.4";
        f.values = {{"0008,0008", "ORIGINAL\\PRIMARY"}, {"0028,2110", "00"}};
        made.push_back({"vl_photographic_without_modality.dcm", f});
    }
    {
        // An NM image's kind told by its vectors: reconstructed slices.
        kt::DicomFixture f = kt::NmFixture();
        f.frames = 3;
        f.values.insert(f.values.end(), {{"0028,0009", "(0054,0080)"},
                                         {"0054,0080", "1\\2\\3"},
                                         {"0054,0081", "3"},
                                         {"0028,0030", "2\\2"}});
        made.push_back({"nm_without_image_type.dcm", f});
    }
    std::vector<std::string> files;
    for (Made& m : made) {
        m.fixture.values.insert(m.fixture.values.begin(), common.begin(), common.end());
        files.push_back(dir.File(m.name));
        kt::WriteDicom(files.back(), m.fixture);
    }
    // An implicit-VR file holding a private sequence of undefined length (which DCMTK's writer
    // would give a length), as pydicom writes it.
    files.push_back(dir.File("implicit_private_sequence.dcm"));
    bool written = false;
    const std::string out = kt::RunPythonScript(R"PY(
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ImplicitVRLittleEndian, generate_uid
ds = Dataset()
ds.file_meta = FileMetaDataset()
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = generate_uid()
ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
ds.is_little_endian, ds.is_implicit_VR = True, True
ds.StudyDate, ds.StudyTime, ds.AccessionNumber, ds.Modality = '20240312', '101010', 'ACC-1', 'OT'
ds.ConversionType, ds.Manufacturer, ds.ReferringPhysicianName = 'WSD', 'Acme', 'Ref^Ruth'
ds.PatientName, ds.PatientID, ds.PatientBirthDate, ds.PatientSex = 'Doe^Jane', 'PID-7', '19700101', 'F'
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.StudyID, ds.SeriesNumber, ds.InstanceNumber, ds.PatientOrientation = '4', 2, 1, ''
ds.add_new(0x00290010, 'LO', 'ACME 1.0')
item = Dataset()
item.add_new(0x00291001, 'LO', 'inner')
item.add_new(0x00291002, 'US', 7)
ds.add_new(0x00291010, 'SQ', Sequence([item, item]))
ds[0x00291010].is_undefined_length = True
ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 4, 4, 1, 'MONOCHROME2'
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
ds.PixelData = bytes(range(16))
ds.save_as(')PY" + files.back() + R"PY(', write_like_original=False)
print('made')
)PY",
                                                dir.path().string(), &written);
    ASSERT_TRUE(written) << out;
    // Signed values of "US or SS" stored as UN, as converters that lost their VR write them: read
    // (and written again) as the signed pixels make them, not as unsigned words.
    files.push_back(dir.File("signed_values_stored_as_un.dcm"));
    const std::string unknown = kt::RunPythonScript(kMrPrelude + R"PY(
ds.ImageType = ['ORIGINAL', 'PRIMARY', 'OTHER']
ds.ScanningSequence, ds.SequenceVariant, ds.ScanOptions, ds.MRAcquisitionType = 'SE', 'NONE', '', '2D'
ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 4, 4, 1, 'MONOCHROME2'
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
for tag, value in ((0x00280106, -998), (0x00280107, 1999), (0x00280108, -999), (0x00280109, 2000),
                   (0x00280120, -2000)):
    ds[tag] = RawDataElement(Tag(tag), 'UN', 2, struct.pack('<h', value), 0, False, True)
ds.PixelData = struct.pack('<16h', -2000, -998, *range(0, 1300, 100), 1999)
# Written as they are, not given the VR the dictionary and the pixels say.
pydicom.config.replace_un_with_known_vr = False
ds.save_as(')PY" + files.back() + R"PY(', write_like_original=False)
print('made')
)PY",
                                                    dir.path().string(), &written);
    ASSERT_TRUE(written) << unknown;
    // Values of odd length padded with a NUL, as GDCM and octave-dicom write them (in a character
    // set of their own, whose texts are read converted): Image Type, Station Name and Body Part
    // Examined, which the copies write again.
    files.push_back(dir.File("nul_padded_values.dcm"));
    const std::string padded = kt::RunPythonScript(kMrPrelude + R"PY(
ds.SpecificCharacterSet = 'ISO_IR 100'
for tag, vr, value in ((0x00080008, 'CS', b'ORIGINAL\\PRIMARY\\M\\ND\0'), (0x00081010, 'SH', b'SCANNER1A\0'),
                       (0x00180015, 'CS', b'SKULL\0')):
    ds[tag] = RawDataElement(Tag(tag), vr, len(value), value, 0, False, True)
ds.ScanningSequence, ds.SequenceVariant, ds.ScanOptions, ds.MRAcquisitionType = 'SE', 'NONE', '', '2D'
ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 4, 4, 1, 'MONOCHROME2'
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
ds.PixelData = struct.pack('<16H', *range(0, 1600, 100))
ds.save_as(')PY" + files.back() + R"PY(', write_like_original=False)
print('made')
)PY",
                                                   dir.path().string(), &written);
    ASSERT_TRUE(written) << padded;
    std::set<std::string> loadedFiles;
    EXPECT_EQ(UnexpectedFindings(files, dir, loadedFiles), "");
    EXPECT_EQ(loadedFiles.size(), files.size());
}

// A parametric map holds floating-point pixels (Float or Double Float Pixel Data), which the image
// model does not: every road that reads its pixels refuses it once, saying so, and the tag editor,
// which does not, writes its value and keeps the rest.
TEST(MadeFiles, FloatPixelsAreRefusedForWhatTheyAre) {
    ASSERT_TRUE(kt::HavePython());
    kt::TempDir dir;
    bool made = false;
    const std::string out = kt::RunPythonScript(R"PY(
import os
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
for name, keyword, kind, bits in (('float', 'FloatPixelData', np.float32, 32), ('double', 'DoubleFloatPixelData', np.float64, 64)):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.30'
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.Modality, ds.PatientName, ds.PatientID = 'MR', 'Doe^Jane', 'PID-7'
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Rows, ds.Columns, ds.NumberOfFrames, ds.SamplesPerPixel = 4, 4, 1, 1
    ds.PhotometricInterpretation, ds.BitsAllocated = 'MONOCHROME2', bits
    setattr(ds, keyword, np.linspace(0, 1, 16, dtype=kind).tobytes())
    ds.save_as(os.path.join(')PY" + dir.path().string() +
                                                    R"PY(', 'parametric_map_' + name + '.dcm'),
               write_like_original=False)
print('made')
)PY",
                                                dir.path().string(), &made);
    ASSERT_TRUE(made) << out;
    struct Case {
        const char* file;
        const char* element;
    };
    const Case cases[] = {{"parametric_map_float.dcm", "Float Pixel Data (7FE0,0008)"},
                          {"parametric_map_double.dcm", "Double Float Pixel Data (7FE0,0009)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.File(c.file);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(path.c_str(), false, false);
        EXPECT_FALSE(loaded.IsOk() && loaded.isData());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages.front().text, "The pixels of \"" + path +
                                                     "\" are floating-point values (" + c.element +
                                                     "), which the image model does not hold.");
        // The anonymisation lists the file with that reason, and shows nothing itself.
        const fs::path folder = dir.path() / (std::string(c.file) + "_anon");
        fs::create_directories(folder);
        std::array<bool, 9> ticked;
        ticked.fill(true);
        const KesAnonymisationReport report = Kes_AnonymiseFiles({path}, folder.string(), ticked);
        EXPECT_TRUE(report.copies.empty());
        ASSERT_EQ(report.refused.size() + report.skipped.size(), 1u);
        const std::string& listed = report.refused.empty() ? report.skipped.front() : report.refused.front();
        EXPECT_NE(listed.find("floating-point values (" + std::string(c.element) + ")"), std::string::npos)
            << listed;
        EXPECT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(fs::directory_iterator(folder), fs::directory_iterator());
    }
}

// A copy of one frame of several (the resizing of the frame shown) holds that frame's values of
// the per-frame vectors: an NM image's energy window and detector, numbered as the copy's first
// and described by their own items alone, and a capture's frame label as it was.
TEST(MadeFiles, OneFrameCopyHoldsItsFramesValues) {
    ASSERT_TRUE(kt::HavePython());
    ASSERT_TRUE(kt::HaveDciodvfy());
    kt::TempDir dir;
    bool made = false;
    const std::string out = kt::RunPythonScript(R"PY(
import os
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.tag import Tag
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
def base(cls, modality, frames, name):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = cls
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.Modality, ds.PatientName, ds.PatientID, ds.StudyDate, ds.StudyTime = modality, 'Doe^Jane', 'PID-7', '20240312', '101010'
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.SeriesNumber, ds.InstanceNumber = generate_uid(), generate_uid(), 2, 1
    ds.Rows = ds.Columns = 8
    ds.NumberOfFrames, ds.SamplesPerPixel, ds.PhotometricInterpretation = frames, 1, 'MONOCHROME2'
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit, ds.PixelRepresentation = 7, 0
    ds.PixelData = (np.arange(frames * 64) % 200).astype(np.uint8).tobytes()
    return ds
def save(ds, name):
    ds.save_as(os.path.join(')PY" + dir.path().string() +
                                                    R"PY(', name), write_like_original=False)
ds = base('1.2.840.10008.5.1.4.1.1.20', 'NM', 4, 'nm')
ds.ImageType = ['ORIGINAL', 'PRIMARY', 'STATIC', 'EMISSION']
ds.FrameIncrementPointer = [Tag(0x00540010), Tag(0x00540020)]
ds.EnergyWindowVector, ds.NumberOfEnergyWindows = [1, 2, 1, 2], 2
ds.DetectorVector, ds.NumberOfDetectors = [1, 1, 2, 2], 2
windows = []
for name, low, high in (('PEAK', 126, 154), ('SCATTER', 100, 120)):
    w = Dataset(); w.EnergyWindowName = name
    r = Dataset(); r.EnergyWindowLowerLimit, r.EnergyWindowUpperLimit = low, high
    w.EnergyWindowRangeSequence = Sequence([r]); windows.append(w)
ds.EnergyWindowInformationSequence = Sequence(windows)
detectors = []
for angle in (0, 180):
    d = Dataset(); d.StartAngle = angle; d.ImagePositionPatient = [0, 0, angle]; d.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    detectors.append(d)
ds.DetectorInformationSequence = Sequence(detectors)
save(ds, 'nm.dcm')
ds = base('1.2.840.10008.5.1.4.1.1.7.2', 'OT', 3, 'capture')
ds.ConversionType, ds.BurnedInAnnotation, ds.PresentationLUTShape = 'WSD', 'NO', 'IDENTITY'
ds.FrameIncrementPointer, ds.FrameLabelVector = Tag(0x00182002), ['first', 'second', 'third']
save(ds, 'capture.dcm')
print('made')
)PY",
                                                dir.path().string(), &made);
    ASSERT_TRUE(made) << out;
    for (const char* file : {"nm.dcm", "capture.dcm"}) {
        SCOPED_TRACE(file);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(dir.File(file).c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk() && loaded.isData());
        // The third frame is the one shown.
        loaded.Data->SetFrames(2);
        const std::unique_ptr<TImageList> copies = Kes_ResizeImages({&loaded}, 2);
        ASSERT_TRUE(copies && copies->size() == 1);
        ASSERT_TRUE(copies->front()->Save(dir.File(std::string("one_frame_of_") + file)));
        EXPECT_EQ(kt::NewDciodvfyErrors(dir.File(std::string("one_frame_of_") + file), dir.File(file)), "");
    }
    bool checked = false;
    const std::string report = kt::RunPythonScript(R"PY(
import os, pydicom
here = ')PY" + dir.path().string() + R"PY('
s, o = (pydicom.dcmread(os.path.join(here, n)) for n in ('nm.dcm', 'one_frame_of_nm.dcm'))
print('nm', o.EnergyWindowVector, o.NumberOfEnergyWindows, o.DetectorVector, o.NumberOfDetectors,
      o.EnergyWindowInformationSequence == pydicom.Sequence([s.EnergyWindowInformationSequence[0]]),
      o.DetectorInformationSequence == pydicom.Sequence([s.DetectorInformationSequence[1]]))
o = pydicom.dcmread(os.path.join(here, 'one_frame_of_capture.dcm'))
print('capture', o.FrameLabelVector, 'FrameIncrementPointer' in o)
)PY",
                                                   dir.path().string(), &checked);
    ASSERT_TRUE(checked) << report;
    EXPECT_EQ(report, "nm 1 1 1 1 True True\ncapture third False\n");
}
