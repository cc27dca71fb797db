// Free-hand ultrasound frames as volumes: the frames' mean axes and origin, the functions that
// rebuild a delineated structure from contoured frames (VOL_STRUCT::ReconstructFromFreeHandUltrasound
// drives them): pixel-nearest-neighbour scattering and hole filling, voxel-nearest-neighbour
// filling, and the marker image of a set of contours; and for grey-level volumes (the free-hand
// ultrasound constructor of VOL_STRUCT) the sphere sampler and the per-voxel rules of the SM, DW1,
// DW2 and GWM methods.
//
// Conventions:
// - Frames are positioned images (US, or any modality with a geometry); P(f, c, r) is the patient
//   point of pixel (column c, row r) of frame f (DCM_STRUCT::Get3DCoord).
// - Empty voxel: -1 (no sample yet). Classic mode marks the structure with 32761 and the rest
//   with 0; fuzzy mode stores memberships m as m x 10000 rounded half away from zero.
// - Membership images are floats of the frame's (crop image's) columns x rows, row after row.
// - No function here shows a message or owns its arguments.
#pragma once

#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;
class MTH_MATRIX;
class OBJ_OBJECT;
class VOL_STRUCT;

// The mean row direction and mean column direction of the frames' geometry (each component summed
// and divided by the number of frames; not normalised). Nothing for a null or empty list or null
// outputs; null frames are skipped.
void Vol_VolumeAxis(const std::vector<DCM_STRUCT*>* frames, MTH_3D_VECT_DOUBLE* rowAxis,
                    MTH_3D_VECT_DOUBLE* columnAxis);

// Index of the component of largest magnitude: when |x| > |y|, 0 if |x| > |z| else 2; otherwise
// 1 if |y| > |z| else 2 (ties go to the later component).
int Vol_GetOrientation(MTH_3D_VECT_DOUBLE v);

// P(frame, column, row) of the frame whose image position has the smallest z (the first of equal
// ones). Nothing for a null or empty list or a null output.
void Vol_VolumeOrigin(int column, int row, const std::vector<DCM_STRUCT*>* frames, MTH_3D_DOUBLE* out);

// A new image of the image's size: 32761 on the pixels inside (or on) any of the objects, 0
// elsewhere. An object without a filled mask adds nothing. Null for a null image or one without
// pixels.
[[nodiscard]] std::unique_ptr<DCM_STRUCT> Vol_CreateBinaryImageFromObjects(
    DCM_STRUCT* image, const std::vector<OBJ_OBJECT*>* objects);

// Scatters one frame into the volume: each pixel (row by row) goes to the nearest corner of its
// voxel cell (the first of equally near ones in the fixed corner order), among the empty corners in
// classic mode (value: the mask of the objects named objectName, 32761 or 0; a frame without
// objects adds nothing) and among all eight in fuzzy mode (value: confidence[r x columns + c];
// an occupied voxel takes the integer mean of its value and the new one). Corners outside the grid
// are skipped. Nothing without a volume, its header and voxels, or (fuzzy) a membership image.
void Vol_UltrasoundInterpolationPNNBinFilling(VOL_STRUCT* volume, DCM_STRUCT* frame,
                                              const std::string& objectName, bool fuzzy,
                                              const float* confidence);

// Over the 3 x 3 x 3 window around voxel (x, y, z) (two positions along an axis at the first and
// the last index; positions beyond the grid read 0): classic mode, the number of positions holding
// 32761; fuzzy mode, the sum of stored / 10000 (integer division) over the non-empty positions
// divided by the number of positions. 0 without a volume or voxels.
float GetNeighboors(const VOL_STRUCT* volume, int x, int y, int z, bool fuzzy);

// One pass over the empty voxels (z, y, x order, in place): classic mode 32761 when more than 6
// positions of the window are marked, else 0; fuzzy mode the window measure x 10000 rounded.
void Vol_UltrasoundInterpolationPNNHoleFilling(VOL_STRUCT* volume, bool fuzzy);

// Fills each voxel from the frame whose plane is nearest (Dcm_GetNearstImage) at the pixel under
// its orthogonal projection (truncated toward zero). Classic mode: the mask of all the frame's
// objects, whatever their names (32761 or 0); a frame without objects leaves the voxel empty.
// Fuzzy mode: the frame's membership image (confidences, parallel to frames, each `columns` wide).
// A projection outside the frame, or no frame within 5000 mm, gives 0. Shows "Interpolation VNN du
// Volume en cours..." with one step per slice.
void Vol_UltrasoundInterpolationVNN(VOL_STRUCT* volume, const std::vector<DCM_STRUCT*>* frames,
                                    const std::vector<const float*>* confidences, int columns, bool fuzzy);

// ---- grey-level reconstruction ----

// The sphere sampler. For each frame in list order: the centre's orthogonal projection on the
// frame's plane falls on pixel (c0, r0) (truncated toward zero); outside the frame the call returns
// 0 at once (rows written so far stay). Otherwise the frame adds a row (projection x, y, z, pixel
// (c0, r0)) and then, column outer and row inner, its window pixels (P, value): columns from
// max(c0 - a - 1, 0) to min(c0 + a + 1, C - 1) excluded, rows likewise with b, where
// a = trunc(radius / column spacing) + 1 and b = trunc(radius / row spacing) + 1 (first frame's
// spacings). Each frame's rows follow the previous frame's last window row. Returns the index of
// the last row written, so the samples are rows 0 to that index; rows beyond the matrix are
// dropped. 0 also for a null or empty list or a frame without plane.
int Get3DCoordinatesAndIntensitiesSphere(MTH_3D_DOUBLE centre, const std::vector<DCM_STRUCT*>* frames,
                                         double radius, MTH_MATRIX* samples);

// Per-voxel rules of the voxel-driven methods, fed the samples kept around one voxel: their
// intensities and, at the same positions, their distances to the voxel in mm (gathering order).
// Each returns the voxel value (truncated toward zero, then Vol_ValueToVoxel), -1 without sample.
// SM: the median (mean of the two middle values for an even count).
int16_t Vol_UltrasoundVoxelSM(const std::vector<double>& intensities);
// DW1: m the median; walking the intensities in ascending order from the first, while the
// current one lies more than 0.5 from m, the next position's distance becomes 100.0 (distance
// entries 1 .. k, in gathering order); w = 0.75 dmin + 0.25 dmax; m when w is 0, else m w^2.
int16_t Vol_UltrasoundVoxelDW1(const std::vector<double>& intensities, std::vector<double> distances);
// DW2: the same walk with 0.6, starting from the first gathered intensity; m when dmin is 0, else
// m (radius^2 - dmin^2).
int16_t Vol_UltrasoundVoxelDW2(const std::vector<double>& intensities, std::vector<double> distances,
                               double radius);
// GWM: one sample gives its intensity; else m the median (the lower middle value for an even
// count) at its first position q: m when the distance at q is 0, else m w when
// w = exp(-0.5 dmin^2 / 0.0001) > 0.4. A median whose position is not found shows "ERREUR QUI
// TUE!!" (caption "Error") and gives -1.
int16_t Vol_UltrasoundVoxelGWM(const std::vector<double>& intensities, const std::vector<double>& distances);

// The radial basis of the RBF reconstruction: (a^3 / (4 pi)) (e / (a r) - 1 / sqrt(pi)), e the
// single-precision error function of a r / 2; 0 at r = 0 (its limit).
double Vol_RBFPhi(double a, double r);
// The RBF interpolant with a constant term at P from the first n rows (x, y, z, value) of
// neighbours, every row's basis taken at its distance from P, smoothing b on the diagonal: its
// exact value sum (1 - phi_j) f_j / (sum (1 - phi_j) - b). 0 without neighbours.
double CalculVoxelIntensityByRBF(double a, double b, MTH_3D_DOUBLE P, const MTH_MATRIX* neighbours, int n);
// The voxel an RBF estimate becomes: -1 below 0 or above 255, else truncated toward zero.
int Vol_RBFStoredValue(double v);

// ---- binary volume of contour objects ----

// The objects named `name` (exact, case-sensitive) on the images as a fuzzy binary volume on the
// series' grid (the series constructor with `modality`, factor 1, no wait bar of its own): image k
// fills slice k, voxels inside an object 10000 (1.0 at precision 10000), every other 0; minimum 0
// and maximum 10000. Objects of one name on an image add up as a union; an object without a mask
// is skipped. Shows "Binarization of image lists ..." with one step per image. Null for a null
// list or a volume the series constructor could not build (it shows its own message).
[[nodiscard]] std::unique_ptr<VOL_STRUCT> Vol_GetBinaryVolume(const std::vector<DCM_STRUCT*>* images,
                                                              const std::string& name, int modality);
