// The frame shared by every operation that cuts a volume into images along one of the three
// orthogonal planes (the image lists and the projections): the working values and their
// refusals, the choice of one geometry block out of seven, the positions each loop visits, the
// header of each new image, the closing patch of patient texts and numbers, and the progress
// window.
//
// Working values are single precision: voxel sizes v, extents L = (N - 1) v, steps and positions.
// A position accumulates its step from 0 or from the extent and is never recomputed from a
// counter, so the positions visited carry single-precision rounding; a voxel index is
// round(position / v) with rounding half away from zero.
#pragma once

#include <Dicom/dcm_struct.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Round half away from zero in single precision, limited to the int range (NaN gives 0).
int Vol_RoundHalfAway(float q);

// The time-of-day number given to images made from a volume: the eight digits of hours,
// minutes, seconds and hundredths read as an integer, its low 16 bits read signed, negated when
// negative (-32768 stays -32768).
int16_t Vol_TimeOfDayNumber();

// What an image cut from the volume keeps of it, over the synthetic header: the patient texts
// (the source's whole values where kept), the volume's date and time, manufacturer and institution,
// its study (UID, date, time) and frame of reference, and, when the pixels are stored voxel values
// (not counts or indices), the source's rescale pair in the image's block. An image of the volume's
// own spacing, directions and thickness is marked as placed like the images the volume was read
// from (the corner of its first pixel), so that it is written at its pixel's centre as they are.
void Vol_CarryVolumeIdentity(const VOL_STRUCT& volume, DCM_STRUCT& image, bool storedValues);

// The geometry block for a requested plane and the volume's plane.
enum class VolResliceBlock {
    Native,
    AxialFromSagittal,
    AxialFromOther,
    CoronalFromAxial,
    CoronalFromOther,
    SagittalFromAxial,
    SagittalFromOther,
    None,  // a requested plane outside 1 .. 3 that is not the volume's
};
VolResliceBlock Vol_ResliceBlock(int plan, int volumePlan);

// One loop of a resampling block over a volume axis (0 x, 1 y, 2 z): `down` runs from the extent
// to 0, otherwise from 0 to the extent; `fromEnd` counts its image index from the extent
// (round((L - p) / s)), otherwise from 0 (round(p / s)).
struct VolResliceLoop {
    int axis;
    bool down;
    bool fromEnd;
};

// A resampling block: the through loop, the row loop (image rows, top to bottom) and the column
// loop (left to right). The in-plane axes are the row and column axes.
struct VolResliceGeometry {
    VolResliceLoop through;
    VolResliceLoop rows;
    VolResliceLoop columns;
};
// Null for Native and None.
const VolResliceGeometry* Vol_ResliceGeometry(VolResliceBlock block);

// A resampling block laid out for one volume: the image side, the steps and every position each
// loop visits, with the image index and voxel index of each.
struct VolResliceLayout {
    const VolResliceGeometry* geometry = nullptr;
    float s = 0.0f;                                        // in-plane step
    float t = 0.0f;                                        // through step
    int n = 0;                                             // image side
    std::vector<float> through, rows, columns;             // positions in visiting order
    std::vector<int> throughVoxel, rowVoxel, columnVoxel;  // voxel index of each position
    std::vector<int> rowPixel, columnPixel;                // image row / column of each position
};

class VOL_RESLICE_FRAME {
  public:
    // Reads the working values. False without header or voxels (no message); with `stepped`
    // (the resampling frame) also after the flat-volume message for a zero, negative or not
    // finite voxel size on any axis; after it for |Lz| < 1e-5 unless `refuseFlat` is false (the
    // binary projection projects one slice like any other).
    [[nodiscard]] bool Open(const VOL_STRUCT& volume, bool stepped, bool refuseFlat = true);

    // Lays a resampling block out; false after the size message when the image side or the
    // number of images exceeds 32767. stepFromZ makes vz the through step.
    [[nodiscard]] bool Layout(VolResliceBlock block, bool stepFromZ, VolResliceLayout* layout) const;

    // A new blank image, or null when it cannot be had (the caller ends its call).
    [[nodiscard]] static std::unique_ptr<DCM_STRUCT> NewImage(unsigned int columns, unsigned int rows);

    // The synthetic header of a new image: the patient point of `volumePoint` (volume
    // coordinates, mm) as position; sizes as given; the requested plane; the first four
    // characters of the volume's modality text; four empty patient texts; series number left.
    void FillHeader(DCM_STRUCT& image, const MTH_3D_DOUBLE& volumePoint,
                    const MTH_3D_VECT_DOUBLE& rowDirection, const MTH_3D_VECT_DOUBLE& columnDirection,
                    double width, double height, double thickness, int plan, int imageNumber) const;
    // Row / column direction of a resampling block's images: the axis of the column / row loop,
    // negated when its index counts from the extent.
    MTH_3D_VECT_DOUBLE Direction(const VolResliceLoop& loop) const;
    // Volume point of pixel (0, 0) of the image at through position p.
    MTH_3D_DOUBLE Origin(const VolResliceGeometry& g, float p) const;

    // The volume's patient texts and the time-of-day number (read anew for each image) into
    // every image of the list, in order, then Vol_CarryVolumeIdentity.
    void FinalPatch(VOL_IMAGE_LIST& images, bool storedValues = true) const;

    // A progress window with the title and an empty action text.
    static std::unique_ptr<TSTD_WAIT_BAR> OpenWaitBar(const std::string& title);

    // Shows the refusal for an image side or count above 32767; always false.
    static bool RefuseSize();

    const VOL_STRUCT* volume = nullptr;
    const VOL_HEADER* header = nullptr;
    const VOL_DATA* data = nullptr;
    const int16_t* voxels = nullptr;
    unsigned int size[3] = {0, 0, 0};  // X, Y, Z
    float voxel[3] = {0.0f, 0.0f, 0.0f};
    float extent[3] = {0.0f, 0.0f, 0.0f};
    ptrdiff_t stride[3] = {1, 0, 0};  // buffer step of one voxel along each axis

    // The modality text begins with "US".
    bool IsUltrasound() const;
};

// Largest image side and image count: the header holds rows and columns in 16 bits.
constexpr unsigned int VOL_RESLICE_MAX_SIDE = 32767;
