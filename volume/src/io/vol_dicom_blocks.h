// Where the geometry of each modality sits in an image header record, with the field-present bits
// of each field: the volume builders read it from there and the DICOM exports write it there.
#pragma once

#include <Dicom/dcm_header.h>
#include <Volume/vol_header.h>

#include <cstdint>
#include <string>

struct VolDicomBlock {
    double* position = nullptr;  // three doubles each
    double* row = nullptr;
    double* column = nullptr;
    double* thickness = nullptr;
    int16_t* plan = nullptr;  // null for US, which has none
    uint32_t* mask = nullptr;
    uint32_t positionBit = 0, rowBit = 0, columnBit = 0, thicknessBit = 0, planBit = 0;
};

// The block of modality code CT 1, MR 2, NM 3, US 4 or PT 7; false for any other code (CR and XA
// carry no geometry).
inline bool Vol_DicomBlock(DCM_HEADER& h, int modality, VolDicomBlock& b) {
    switch (modality) {
        case 1:
            b = {h.ct.imagePosition,
                 h.ct.rowDirection,
                 h.ct.columnDirection,
                 &h.ct.sliceThickness,
                 &h.ct.plan,
                 &h.ct.bitField,
                 0x200,
                 0x400,
                 0x800,
                 0x4,
                 0x1};
            return true;
        case 2:
            b = {h.mr.imagePosition,
                 h.mr.rowDirection,
                 h.mr.columnDirection,
                 &h.mr.sliceThickness,
                 &h.mr.plan,
                 &h.mr.bitField,
                 0x10000,
                 0x20000,
                 0x40000,
                 0x40,
                 0x1};
            return true;
        case 3:
            b = {h.nm.imagePosition,
                 h.nm.rowDirection,
                 h.nm.columnDirection,
                 &h.nm.sliceThickness,
                 &h.nm.plan,
                 &h.nm.bitField,
                 0x4,
                 0x8,
                 0x10,
                 0x1,
                 0x20};
            return true;
        case 4:
            b = {h.us.imagePosition,
                 h.us.rowDirection,
                 h.us.columnDirection,
                 &h.us.sliceThickness,
                 nullptr,
                 &h.us.bitField,
                 0x10000000,
                 0x1000000,
                 0x100000,
                 0x10000,
                 0};
            return true;
        case 7:
            b = {h.pt.imagePosition,
                 h.pt.rowDirection,
                 h.pt.columnDirection,
                 &h.pt.sliceThickness,
                 &h.pt.plan,
                 &h.pt.bitField,
                 0x2,
                 0x4,
                 0x8,
                 0x1,
                 0x20000};
            return true;
        default: return false;
    }
}

class DCM_STRUCT;

// What the export needs of the images a volume is built from (the first image stands for the
// series): study (UID, date, time), frame of reference (read from the image's file), identity
// values, and the slice thickness and rescale pair of its modality block.
VOL_DICOM_SOURCE Vol_DicomSourceOf(const DCM_STRUCT& image, int modality);
// What every volume built from images takes of the first one: the nine identification texts (its
// image date and time, else its study's; modality text, manufacturer, institution, patient name,
// ID, birth date and sex), each cut to its field, and its DICOM source. Without storedValues the
// voxels are not the image's values (masks, memberships) and no rescale pair is kept.
void Vol_HeaderFromImage(VOL_HEADER& h, const DCM_STRUCT& image, int modality, bool storedValues);
class VOL_STRUCT;
// The study and frame of reference UIDs the images of the volume are written under: its source's,
// else new ones made on first use and kept in its header, so that all its images (and copies of
// it) share them and those of other volumes never do.
const VOL_DICOM_SOURCE& Vol_ImageIdentity(const VOL_STRUCT& v);
// The source's rescale pair, when it has one, into the block of modality code CT 1, MR 2, PT 7 or
// CR 0 with its bits (the other blocks hold none).
void Vol_PutRescale(DCM_HEADER& h, int modality, const VOL_DICOM_SOURCE& source);
// The thickness of the volume's slices: its source's, else the slice spacing.
double Vol_SliceThicknessOf(const VOL_HEADER& h);
// The derivation description of a multi-frame export whose voxels were stored `shift` higher (its
// class holds unsigned pixels only), and the shift such a text names: false for any other text.
std::string Vol_ShiftedStorageText(int shift);
bool Vol_ShiftedStorageOf(const std::string& text, int& shift);
