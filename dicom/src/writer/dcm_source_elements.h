// What a save takes from the file an image was read from: the values it reuses in its own
// elements, and the elements carried whole (the source's pixel description left to the save, the
// per-frame vectors of a copy of one frame with the one-item sequences they number, the frame
// pointer of a multi-frame capture).
#pragma once

#include <QuorDcmtk/quordcmtk.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dcm_writer {

// What the file behind an image holds beyond its header record (empty texts when there is no file
// or the file lacks the element; no value keeps its trailing padding), and whether the image is derived (made
// in memory, or a copy of a loaded image) rather than the loaded image itself.
struct SourceValues {
    bool fromFile = false;
    bool derived = true;
    std::string path;
    std::string frameOfReference, positionReference, windowCenter, windowWidth, patientPosition, imageType;
    std::string inversionTime, triggerTime, fieldStrength, laterality, conversionType, patientOrientation;
    std::string bodyPart, viewPosition, rescaleType, seriesUid;
    // The study the file's image belongs to, and the dates and times it records.
    std::string studyId, accession, referringPhysician;
    std::string studyDate, seriesDate, acquisitionDate, contentDate;
    std::string studyTime, seriesTime, acquisitionTime, contentTime;
    // The equipment beyond what the header keeps.
    std::string institutionAddress, stationName, department, deviceSerial, softwareVersions;
    // What a PET file holds beyond the header.
    std::string numberOfSlices, decayCorrection, frameReferenceTime, imageIndex, correctedImage, decayFactor;
    std::string frameDuration, rescaleIntercept, rescaleSlope;
    // The file's storage class, frame layout and stored values.
    std::string sopClass, frames, rows, columns, bitsAllocated, photometric, bitsStored, pixelRepresentation;
};

// The values of the file at path (a DICOM file, per dicom) that a save reuses; derived tells
// whether the image saved is not the loaded image itself. A file that is no longer there or no
// longer DICOM is no source (fromFile false); one that is, but whose values cannot be read (longer
// than a read may cost, or changed since it was parsed), is none either, and unread then says why
// (a copy of it would miss what it holds); unread is emptied otherwise.
SourceValues ReadSourceValues(const std::string& path, bool dicom, bool derived,
                              std::string* unread = nullptr);

// The pixel description of the source (the save writes its own), its frame layout, and the palette
// and LUT data that describe stored values the save may not keep as they were.
bool PixelDescription(uint16_t group, uint16_t element);

// Whether the file's Frame Increment Pointer names only what a multi-frame secondary capture may
// advance by (its vectors, the frame time or its vector).
bool CapturePointer(const std::vector<quordcmtk::EncodedElement>& carried);

// A copy of one frame of the file's: each per-frame vector keeps that frame's value alone (a
// vector without one is left out). The NM vectors that number the image's energy windows,
// detectors, slices... number the copy's: its one frame is the first of each, the count is 1 and
// the sequence describing them keeps the frame's item.
void KeepFrameValues(std::vector<quordcmtk::EncodedElement>& carried, size_t frame);

}  // namespace dcm_writer
