// The rules of the storage classes a save writes under: which class a copy keeps or takes, and
// the Image Type, Modality, Rescale Type and Laterality a class requires.
#pragma once

#include <Dicom/dcm_struct.h>

#include <string>

#include "writer/dcm_pixel_plan.h"
#include "writer/dcm_source_elements.h"

namespace dcm_writer {

const char* const kSecondaryCaptureClass = "1.2.840.10008.5.1.4.1.1.7";
const char* const kCtClass = "1.2.840.10008.5.1.4.1.1.2";
const char* const kMrClass = "1.2.840.10008.5.1.4.1.1.4";
const char* const kPetClass = "1.2.840.10008.5.1.4.1.1.128";
const char* const kCrClass = "1.2.840.10008.5.1.4.1.1.1";
const char* const kNmClass = "1.2.840.10008.5.1.4.1.1.20";
const char* const kOphthalmic8Class = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
const char* const kOphthalmic16Class = "1.2.840.10008.5.1.4.1.1.77.1.5.2";
const char* const kUsMultiFrameClass = "1.2.840.10008.5.1.4.1.1.3.1";
const char* const kMultiFrameByteCapture = "1.2.840.10008.5.1.4.1.1.7.2";
const char* const kMultiFrameWordCapture = "1.2.840.10008.5.1.4.1.1.7.3";
const char* const kMultiFrameColourCapture = "1.2.840.10008.5.1.4.1.1.7.4";

// The secondary capture classes: the single-frame one and the multi-frame ones below it (a class
// such as VL Photographic, 1.2.840.10008.5.1.4.1.1.77.1.4, only begins with the same digits).
bool SecondaryCapture(const std::string& sopClass);

// The storage class of an image that has none of its file's (KeepsFileClass): its modality's own
// when the file can meet that IOD
// with what the header holds (the values the IOD requires, a pixel layout it allows), else a
// secondary capture that keeps the modality. NM images (whose IOD needs frame vectors and sequences
// the header has no room for) and XA images (radiation setting, pixel intensity relationship) are
// always secondary captures, and no retired class is written (validators no longer know them).
std::string StorageClassFor(const DCM_HEADER& h, bool colour);

// Colour pixels: a packed RGB matrix, or a header that says RGB.
bool Colour(const DCM_HEADER& h, const DCM_DATA* data = nullptr);

// Whether the series of an image requires Laterality (Type 2C, empty when unknown): its body part
// examined is a paired structure (any the list of single ones does not name, an unknown one too),
// and the image sends no laterality of its own (Image Laterality, or Frame Laterality in its frames'
// anatomy).
bool SeriesLateralityRequired(const std::string& bodyPart, bool imageLateralitySent);

// Whether the class requires a display window beside the pixels: a digital X-ray image (DX, MG,
// IO) for presentation, whose Window Center and Width are Type 1C where no VOI LUT Sequence is
// sent.
bool WindowRequired(const std::string& sopClass, const std::string& presentationIntent);

// Whether a PT image of no file's PET class (KeepsFileClass) can be written under the PET class:
// the header holds its place (position,
// directions, pixel spacing, series date and time), the file it was read from the Type 1 values
// the header does not (none is made up), and its pixels are what the class allows (16-bit grey,
// no intercept), as read (a derived image's Image Type is not the PET image's). Otherwise it is
// written as a secondary capture that keeps Modality PT.
bool PetComplete(const DCM_HEADER& h, const SourceValues& s, const PixelPlan& p);

// Whether the frames written are the file's own: as many, of its size, with its depth and colour.
bool TheirFrames(const PixelPlan& p, const SourceValues& s);

// The storage class of an image of several frames, which no single-frame class holds: its file's
// own when that class holds frames and the frames written are the file's (as many, of its size)
// in a layout the class allows, so that the frame attributes the file holds go with them; else
// the multi-frame secondary capture of the pixels' depth.
std::string MultiFrameClass(const PixelPlan& p, const SourceValues& s);

// The classes whose pixel data must hold frames (their multi-frame module is mandatory): a copy of
// one frame of several cannot keep them (what describes the file's frames would not describe it).
bool FramesRequired(const std::string& sopClass);

// Whether the copy keeps its file's own class: the written pixels have the file's form (its depth,
// grey or colour, and its frames, or one frame of a class that may hold one), so they fit the class
// as well as the file's did. A single-frame secondary capture holding several frames does not fit:
// it becomes the multi-frame one of its depth. Every class is judged so, known to the writer or not.
bool KeepsFileClass(const PixelPlan& p, const SourceValues& s);

// The Image Type an image without one gets where its class requires a value (Type 1; empty where
// it does not, see ImageTypePresentEmpty): original or derived, primary or secondary, and a third value only
// where the class requires one that says nothing the file does not: a CT slice is AXIAL, an MR image's data
// OTHER. An NM image's kind of acquisition (its third value) is not made up: each kind requires modules of
// its own.
std::string RequiredImageType(const std::string& sopClass, bool derived);

// Whether the class requires Image Type present but allows it empty (Type 2, as the ultrasound
// images do): an image without one gets it empty, no value that claims a provenance.
bool ImageTypePresentEmpty(const std::string& sopClass);

// The classes whose modules require a Rescale Type beside a rescale pair: those of the Modality
// LUT (CR, RT Image, the secondary capture), the digital X-ray ones and the grey multi-frame
// secondary captures.
bool RescaleTypeRequired(const std::string& sopClass);

// An image without modality is handled as one of the "other" modality (OT): none of the modality
// blocks of its header holds anything. Answers whether it had none.
bool OtherModality(DCM_HEADER& h);

// The modality a class admits alone, written for an image whose file names none: "OT" (other)
// where the class admits any, as a secondary capture does.
std::string ModalityOfClass(const std::string& sopClass);

// The Image Type a save writes for an image of sourceType (its file's, empty for none) under
// sopClass: the loaded image's own, a derived image's with its first two values changed, else
// what the class requires.
std::string ImageTypeOfCopy(const std::string& sourceType, const std::string& sopClass, bool derived,
                            bool ownPixels, bool keepsGroups);

}  // namespace dcm_writer
