// The rules of the storage classes a save writes under.
#include "writer/dcm_class_rules.h"

#include <Dicom/dcm_number.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "writer/dcm_writer_text.h"

namespace dcm_writer {

namespace {

// The field is a fixed array that may fill its whole capacity with no terminator, so strnlen
// bounds the read. Empty or all-space text counts as not filled: "SE  " passes, "    " does not.
bool Filled(const char* field, size_t capacity) {
    const std::string text(field, strnlen(field, capacity));
    return text.find_first_not_of(' ') != std::string::npos;
}

// A PET value held in 16 bits (Number of Slices, Image Index).
bool Whole16(const std::string& text) {
    // strtol leaves end at the first character it did not use, and trailing padding is stepped
    // over next. So "12 " reads as 12, while "12a" stops at the a and fails the end-of-text test.
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    while (end != nullptr && *end == ' ') ++end;
    // A number too large for long comes back from strtol as its largest value, so the upper bound
    // refuses it just as it refuses 70000. Negative numbers fall to the lower bound.
    return !text.empty() && end != text.c_str() && *end == '\0' && value >= 0 && value <= 65535;
}

// Body Part Examined terms of structures that are not paired.
bool UnpairedBodyPart(const std::string& part) {
    // Built once, on the first call. The match is exact and case-sensitive, so an empty,
    // lower-case or unlisted term counts as possibly paired, which makes SeriesLateralityRequired
    // ask for a side.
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

}  // namespace

// True for the root class and for any UID below it. The added dot matters: under a root ending in
// .7, a UID ending in .7.2 matches, but one continuing with .77.1.1 does not.
bool SecondaryCapture(const std::string& sopClass) {
    const std::string root = kSecondaryCaptureClass;
    return sopClass == root || sopClass.rfind(root + ".", 0) == 0;
}

// Picks the class from the header's modality, then falls back to secondary capture wherever the
// header cannot meet the specific class, either because the pixels are in colour or because values
// that class needs are absent.
std::string StorageClassFor(const DCM_HEADER& h, bool colour) {
    // The modality text counts only when its bit is set. Without the bit the string stays empty,
    // matches no branch and no table entry, and ends as secondary capture.
    const std::string modality = (h.bitField & 0x4) ? Text(h.modality) : std::string();
    if (modality == "CT") return colour ? kSecondaryCaptureClass : kCtClass;
    if (modality == "MR") {
        const uint32_t M = h.mr.bitField;
        // Each value needs both its bit and some non-blank text, since a set bit alone may stand
        // over an empty field. MR needs both Scanning Sequence and Sequence Variant.
        const bool sequence = (M & 0x2) && Filled(h.mr.scanningSequence, sizeof h.mr.scanningSequence) &&
                              (M & 0x4) && Filled(h.mr.sequenceVariant, sizeof h.mr.sequenceVariant);
        // The condition groups as (colour || !sequence), so either one alone gives secondary
        // capture.
        return colour || !sequence ? kSecondaryCaptureClass : kMrClass;
    }
    if (modality == "PT") {
        const uint32_t M = h.pt.bitField;
        // Series type, units and counts source must all be set and non-blank before a grey image
        // can go out as PET.
        const bool series = (M & 0x800) && Filled(h.pt.seriesType, sizeof h.pt.seriesType) && (M & 0x1000) &&
                            Filled(h.pt.units, sizeof h.pt.units) && (M & 0x2000) &&
                            Filled(h.pt.countsSource, sizeof h.pt.countsSource);
        return colour || !series ? kSecondaryCaptureClass : kPetClass;
    }
    if (modality == "CR") return colour ? kSecondaryCaptureClass : kCrClass;
    // Grey ultrasound images are 8-bit.
    if (modality == "US" && !colour && !((h.bitFieldImageRepresentation & 0x10) && h.bitsAllocated == 8))
        return kSecondaryCaptureClass;
    // Only modalities not settled above get here. Ultrasound arrives either in colour, whatever
    // its bit depth, or grey with 8 bits allocated. The other entries are chosen without regard to
    // colour.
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

// Either source is enough: the pixel data's own flag, or the header's photometric interpretation
// when its bit is set. With null data the header alone decides.
bool Colour(const DCM_HEADER& h, const DCM_DATA* data) {
    return (data != nullptr && data->GetRGB()) ||
           ((h.bitFieldImageRepresentation & 0x200) && h.photometricInterpretation == 3);
}

// Every condition must hold, so one missing value is enough to make the image unfit. It takes an
// underived grey 16-bit image with a zero intercept, together with the header bits and source
// texts tested below.
bool PetComplete(const DCM_HEADER& h, const SourceValues& s, const PixelPlan& p) {
    const uint32_t M = h.pt.bitField;
    // Corrected Image is a list separated by backslashes. Wrapping it in two more makes the search
    // match whole values only: "DECY\ATTN" becomes "\DECY\ATTN\" and matches, while "XDECY" does
    // not. A decay correction of "NONE" overrides the list. Only a decay-corrected image must also
    // bring a decay factor.
    const bool decayCorrected =
        ("\\" + s.correctedImage + "\\").find("\\DECY\\") != std::string::npos && s.decayCorrection != "NONE";
    return !s.derived && !p.rgb && p.bitsAllocated == 16 && p.intercept == 0.0 && (h.bitField & 0x1) &&
           (h.bitField & 0x2) && (M & 0x2) && (M & 0x4) && (M & 0x8) && (h.bitField & 0x4000) &&
           (h.bitField & 0x8000) && Whole16(s.numberOfSlices) && Whole16(s.imageIndex) &&
           !s.decayCorrection.empty() && !s.frameReferenceTime.empty() &&
           (!decayCorrected || !s.decayFactor.empty());
}

// Tells whether the planned pixels have the same shape, depth and colour as those the source file
// describes.
bool TheirFrames(const PixelPlan& p, const SourceValues& s) {
    // Text that does not parse becomes -1, which no real count equals, so a missing or malformed
    // value makes the comparison fail.
    const auto number = [](const std::string& text) {
        double v = 0.0;
        return Dcm_TextToReal(text, v) ? v : -1.0;
    };
    return s.fromFile && number(s.frames) == p.frames && number(s.rows) == p.rows &&
           number(s.columns) == p.columns && number(s.bitsAllocated) == p.bitsAllocated &&
           p.rgb == (s.photometric.rfind("MONOCHROME", 0) != 0);
}

// Keeps the file's multi-frame class when the frames are still the file's and the planned pixels
// suit that class. Otherwise the class follows from the pixels alone.
std::string MultiFrameClass(const PixelPlan& p, const SourceValues& s) {
    const bool grey8 = !p.rgb && p.bitsAllocated == 8;
    const bool grey16 = !p.rgb && p.bitsAllocated == 16;
    const auto number = [](const std::string& text) {
        double v = 0.0;
        return Dcm_TextToReal(text, v) ? v : -1.0;
    };
    // Bit depth and colour are left out here, unlike in TheirFrames, because the next step tests
    // the planned pixels against what the class accepts.
    const bool theirFrames = s.fromFile && number(s.frames) == p.frames && number(s.rows) == p.rows &&
                             number(s.columns) == p.columns;
    if (theirFrames) {
        // At most one arm applies, by class. NM takes unsigned grey of 8 or 16 bits, and
        // multi-frame ultrasound takes 8-bit grey or colour. The last arm is false for any class
        // not named, so a class outside this list is not kept.
        const bool fits = s.sopClass == kNmClass             ? (grey8 || grey16) && p.pixelRepresentation == 0
                          : s.sopClass == kUsMultiFrameClass ? grey8 || p.rgb
                          : s.sopClass == kMultiFrameByteCapture ? grey8
                          : s.sopClass == kMultiFrameWordCapture
                              ? grey16
                              : s.sopClass == kMultiFrameColourCapture && p.rgb;
        if (fits) return s.sopClass;
    }
    // Grey pixels that are not 8-bit all go to the word class.
    return p.rgb ? kMultiFrameColourCapture : grey8 ? kMultiFrameByteCapture : kMultiFrameWordCapture;
}

// The single-frame secondary capture class is taken out again because SecondaryCapture also
// accepts the root itself. Only the classes below it hold frames.
bool FramesRequired(const std::string& sopClass) {
    return sopClass == kNmClass || sopClass == kUsMultiFrameClass ||
           (SecondaryCapture(sopClass) && sopClass != kSecondaryCaptureClass);
}

// Decides whether a copy may stay in the class of its source file. A source that is not a file, or
// whose class is not a valid UID, cannot be kept.
bool KeepsFileClass(const PixelPlan& p, const SourceValues& s) {
    if (!s.fromFile || !Dcm_IsValidUid(s.sopClass)) return false;
    // An absent value takes the caller's default, while an unreadable one becomes -1. An absent
    // number of frames thus counts as 1, but absent rows or bits match nothing.
    const auto number = [](const std::string& text, double none) {
        double v = 0.0;
        return text.empty() ? none : Dcm_TextToReal(text, v) ? v : -1.0;
    };
    // An empty photometric text counts as grey here, whereas TheirFrames counts it as not
    // monochrome.
    const bool rgb = !s.photometric.empty() && s.photometric.rfind("MONOCHROME", 0) != 0;
    if (number(s.bitsAllocated, -1.0) != p.bitsAllocated || rgb != p.rgb) return false;
    // Several frames must match the file's in number and size, and cannot go under the
    // single-frame secondary capture class. A single frame skips the size comparison.
    if (p.frames >= 2)
        return s.sopClass != kSecondaryCaptureClass && number(s.frames, 1.0) == p.frames &&
               number(s.rows, -1.0) == p.rows && number(s.columns, -1.0) == p.columns;
    // A file of a class that holds frames, holding one itself: the copy's frame is that one.
    return !FramesRequired(s.sopClass) || number(s.frames, 1.0) == 1.0;
}

// Gives the default Image Type for a class that demands one, or an empty string for a class that
// does not. A derived CT gets "DERIVED\SECONDARY\AXIAL", an original PET "ORIGINAL\PRIMARY".
std::string RequiredImageType(const std::string& sopClass, bool derived) {
    static const std::set<std::string> twoValues = {
        kPetClass,
        kNmClass,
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
    // CT and MR need a third value and are tested before the set, which is why they are not in it.
    // A class in the set leaves this empty and gets two values.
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

// The match is exact, with no prefix test as in SecondaryCapture, so a multi-frame secondary
// capture class counts only if it is listed itself.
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

// Fills in "OT" only when no modality is set, and returns true only if it changed the header. The
// bit must be set with the text, because StorageClassFor ignores a modality without it.
bool OtherModality(DCM_HEADER& h) {
    if (h.bitField & 0x4) return false;
    Dcm_CopyText(h.modality, "OT");
    h.bitField |= 0x4;
    return true;
}

// Not the reverse of StorageClassFor: that one reads the header's own terms, such as "RTI", while
// this gives the term written for the class, "RTIMAGE". An unlisted class gives "OT".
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

// An unknown or empty body part counts as paired. "KNEE" without an image laterality gives true,
// "HEAD" gives false, and a laterality sent with the image makes it false for any part.
bool SeriesLateralityRequired(const std::string& bodyPart, bool imageLateralitySent) {
    return !imageLateralitySent && !UnpairedBodyPart(bodyPart);
}

// Outside the six classes below the answer is false. Within them, a processing class stating "FOR
// PRESENTATION" needs a window, and a presentation class stating "FOR PROCESSING" does not.
bool WindowRequired(const std::string& sopClass, const std::string& presentationIntent) {
    static const std::set<std::string> forPresentation = {
        "1.2.840.10008.5.1.4.1.1.1.1", "1.2.840.10008.5.1.4.1.1.1.2", "1.2.840.10008.5.1.4.1.1.1.3"};
    static const std::set<std::string> forProcessing = {
        "1.2.840.10008.5.1.4.1.1.1.1.1", "1.2.840.10008.5.1.4.1.1.1.2.1", "1.2.840.10008.5.1.4.1.1.1.3.1"};
    // The intent the file states decides; a file of a class for presentation that states none is
    // one for presentation.
    return (forPresentation.count(sopClass) != 0 || forProcessing.count(sopClass) != 0) &&
           (presentationIntent == "FOR PRESENTATION" ||
            (presentationIntent.empty() && forPresentation.count(sopClass) != 0));
}

// RequiredImageType has no default for the two ultrasound classes, so their Image Type can still
// be empty after ImageTypeOfCopy.
bool ImageTypePresentEmpty(const std::string& sopClass) {
    return sopClass == "1.2.840.10008.5.1.4.1.1.6.1" || sopClass == kUsMultiFrameClass;
}

// Works in three steps whose order matters: rewrite the source's value if derived, fill in a
// default if there is none, then correct the second value. The last step must follow the others
// because both can produce "DERIVED\SECONDARY".
std::string ImageTypeOfCopy(const std::string& sourceType, const std::string& sopClass, bool derived,
                            bool ownPixels, bool keepsGroups) {
    std::string imageType = sourceType;
    // The loaded image keeps its Image Type, every value; anything else made from images is derived,
    // which changes only the first two. An ophthalmic photograph's copy of its file's own pixels
    // keeps the file's: derived, it would have to name the images it came from and how.
    const bool ophthalmic = sopClass == kOphthalmic8Class || sopClass == kOphthalmic16Class;
    // Used in place of derived from here on, so an ophthalmic copy of its own pixels that lacks an
    // Image Type is given "ORIGINAL\PRIMARY".
    const bool derivedType = derived && !(ophthalmic && ownPixels);
    if (derivedType && !imageType.empty() && !keepsGroups) {
        // Values from the third on are carried over: "ORIGINAL\PRIMARY\AXIAL" becomes
        // "DERIVED\SECONDARY\AXIAL". A source with one value still ends with two, as the loop then
        // has nothing to add.
        const std::vector<std::string> values = SplitValues(imageType);
        imageType = "DERIVED\\SECONDARY";
        for (size_t i = 2; i < values.size(); ++i) imageType += "\\" + values[i];
    }
    // An image without one gets an Image Type only where its class requires a value, in its terms.
    if (imageType.empty()) {
        // keepsGroups guards only the rewrite above, so an empty Image Type is filled in here even
        // when it is set.
        imageType = RequiredImageType(sopClass, derivedType);
    }
    // An NM, PET or ophthalmic image is always a primary one (the only second value their classes
    // allow); a file's own value, whatever it holds, is its own.
    const std::string secondary = "DERIVED\\SECONDARY";
    // Comparing with sourceType leaves a file's own "DERIVED\SECONDARY" alone. Otherwise only the
    // first two values are replaced and the rest kept: a PET "ORIGINAL\PRIMARY\X", rewritten above
    // to "DERIVED\SECONDARY\X", ends as "DERIVED\PRIMARY\X".
    if ((sopClass == kNmClass || sopClass == kPetClass || ophthalmic) && imageType != sourceType &&
        imageType.rfind(secondary, 0) == 0)
        imageType = "DERIVED\\PRIMARY" + imageType.substr(secondary.size());
    // May still be empty, when the source had no Image Type and the class requires none.
    return imageType;
}

}  // namespace dcm_writer
