// Fuzzy memberships of contoured structures: the membership image of one contoured slice (0 well
// outside the contours, 1 well inside, the image's own intensities across the edge in a band
// around them), the 4-connected labelling it relies on, and the refinement of a stack of
// membership slices along the slice axis.
//
// Conventions:
// - Float images are columns x rows values, row after row, column fastest; stacks are slices of
//   such images, slice after slice. Arrays these functions return belong to the caller.
// - Modality codes are the shared ones: CT 1, MR 2, NM 3, US 4, PT 7.
// - Messages are information messages captioned "Information".
#pragma once

#include <memory>
#include <vector>

class DCM_STRUCT;
class OBJ_OBJECT;
class VOL_STRUCT;

// The membership image of `image` for the contour objects (drawn on the uncut image the image was
// cut from; the image's region offsets place it there): the outline band (outlines dilated by the
// 7 x 7 disc) gets the memberships of Vol_ComputeFuzzyContour, oriented so that they rise toward
// the inside, and the regions the band encloses get 1. Null for a null image, one without pixels,
// an empty or null object list, or an image the filters refuse (a colour image, with their
// message). An object without outline adds nothing to the band.
[[nodiscard]] std::unique_ptr<float[]> Vol_ComputeConfidenceImage(DCM_STRUCT* image,
                                                                  const std::vector<OBJ_OBJECT*>* objects);

// Memberships of the band pixels (band 1.0), 0 elsewhere. `directions` holds one gradient code
// (1 .. 8, 0 for none) per pixel. Each band pixel follows an S-curve between the local extremes of
// its gradient profile (blended with the band's global extremes), weakened by a contrast factor
// 1 - exp(-k c), c the contrast of the mean grey levels on both sides over the image's noise
// (k = 0.16 CT, 0.6 MR, 2.4 PT). A noise measure of 0 gives the factor its limit: 1 when the side
// means differ, 0 when they are equal. Any other modality keeps the factor 1 after one message
// "unmanaged modality : ComputeFuzzyContour" per call. Null for a null argument or an image
// without pixels.
[[nodiscard]] std::unique_ptr<float[]> Vol_ComputeFuzzyContour(DCM_STRUCT* image, const float* directions,
                                                               const float* band);

// Labels the 4-connected regions of the pixels holding exactly 1.0, in place: 0 where the value is
// not 1.0; 1 for every region touching a border pixel of value 1.0; 2, 3, ... for the regions
// enclosed away from the border (the smallest provisional label of the raster scan, so labels need
// not be consecutive). Border pixels keep their values. As many labels as the image needs. False
// only for a null image or sizes below 1.
[[nodiscard]] bool Vol_ComputeConnectednessLabeling4(float** image, int columns, int rows);

// Refines a stack of Z membership slices of X x Y into Z x f slices (f below 2 means 1): output
// slice j = k f + i mixes input slice k with its nearer neighbour by Gaussian weights whose width
// and plateau depend on the modality (MR and PT, CT by thickness, NM) and the thickness t (mm),
// attenuates both ends of the stack and caps the result at 1.0. `slices` receives Z x f on every
// call. Null for a refused modality (message "unmanaged modality : ResampleFuzzyVolume"), and
// silently for a null input, X or Y below 1, Z below 2, or t not above 0. Shows "Volume sampling
// ..." with one step per output slice.
[[nodiscard]] std::unique_ptr<float[]> Vol_ResampleFuzzyVolume(const float* memberships, int X, int Y, int Z,
                                                               float t, int f, int modality, int& slices);

// The same on a fuzzy volume (memberships = stored values / precision, t its voxel size along z,
// its modality number) into `output`, which must own a header and a voxel store of the input's X
// and Y and Z x f slices. A no-value input voxel (32761 and above) gives 32761 in its f outputs; a
// no-value neighbour reads as membership 0. The input is never written. The output gets the input's
// plane, axes, corners, voxel sizes (z divided by f), texts and modality, fuzzy flag, precision
// 10000 with range 0 .. 10000, name "Resampled_Volume" and an empty comment. False, nothing
// written, for a null volume, a missing header or store, an input that is not fuzzy, Z below 2, t
// not above 0, an output of other sizes, or a refused modality (with its message).
[[nodiscard]] bool Vol_ResampleFuzzyVolume(const VOL_STRUCT* input, int f, VOL_STRUCT* output);
