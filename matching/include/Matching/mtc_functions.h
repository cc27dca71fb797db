// The exported free functions of Matching: register two volumes in one call and move a volume or an
// ultrasound image by the result; point pairing and the registrations of volumes by points with
// thin-plate splines.
//
// Transform types: 30 rigid (6 parameters, transformation tool 25), 31 affine (9, tool 20),
// 32 general affine (12, tool 26), 33 shearing (3, tool 27); the parameter layout is the one of
// mtc_matching.h. Point arrays and volumes are the caller's and are never changed or kept; everything
// returned is new and belongs to the caller.
//
// Failures: every function answers a failure with null, false, 0 or an empty list and one message
// saying why (the message of the step that failed, or the function's own when that step was
// silent), never with a partial result; no exception leaves these functions (memory that runs out
// shows " Allocation mémoire impossible").
#pragma once

// The 2D registrations (Mtc_Registration2D, Mtc_Apply2DRegistration, Mtc_Registration2DGeometric).
#include <Matching/mtc_2d_2d.h>
#include <Maths/mth_matrix.h>
#include <Maths/mth_point.h>

#include <memory>
#include <string>
#include <vector>

class VOL_STRUCT;
class DCM_STRUCT;
class MTH_MATRIX_CHGREF;

// Registers flot onto ref with an MTC_3D_3D of (registrationType, criterion, resolution),
// IterationMax 5 and Precision 0.01, through Apply(stepX, stepY, stepZ, fourth). initialParameters
// is null or holds as many values as the type asks; parameters receives them on success only.
// False, nothing allocated, for another type or a null parameters array.
[[nodiscard]] bool Mtc_Register(VOL_STRUCT* ref, VOL_STRUCT* flot, short registrationType, short type,
                                short criterion, short resolution, bool interpolateHisto,
                                const double* initialParameters, double* parameters, int stepX, int stepY,
                                int stepZ, int fourth);
// The same through Apply_char (volumes whose values fit in one byte).
[[nodiscard]] bool Mtc_Register_char(VOL_STRUCT* ref, VOL_STRUCT* flot, short registrationType, short type,
                                     short criterion, short resolution, bool interpolateHisto,
                                     const double* initialParameters, double* parameters, int stepX,
                                     int stepY, int stepZ, int fourth);

// A new volume of volume's voxel counts holding volume moved by the parameters of the type (another
// type runs the transformation's defaults: a null translation). Null for a null volume or
// parameters array, a volume without voxels, or a transformation that fails.
[[nodiscard]] std::unique_ptr<VOL_STRUCT> Mtc_ApplyRegistration(VOL_STRUCT* volume, const double* parameters,
                                                                short type);

// An independent copy of an ultrasound image whose position P becomes R P + T and whose row and
// column directions u, v become R u and R v (R, T: the matrix's rotation block and fourth column),
// with their three field bits set. Null for a null image or matrix and for an image whose
// modality is not US (other modalities keep other fields at those places).
[[nodiscard]] std::unique_ptr<DCM_STRUCT> Mtc_ApplyRegistrationToImage(DCM_STRUCT* image,
                                                                       const MTH_MATRIX_CHGREF* matrix);

// Pairs each point of `second` with a point of `first`: second[i] is carried by the difference of
// the two centroids (single precision) onto the first cloud, then compared with first[0] and
// first[i .. firstCount - 1] (that scan order is kept for ordered contours); the nearest (ties: the
// earlier) is result[i], in the first cloud's coordinates. secondCount points; empty when either
// list is null or empty.
[[nodiscard]] std::vector<MTH_3D_FLOAT> Mtc_Appariate(const MTH_3D_FLOAT* first, int firstCount,
                                                      const MTH_3D_FLOAT* second, int secondCount);

// Registers by points with thin-plate splines and resamples `volume` through the spline: the
// spline between the floating points (control points) and the reference points is estimated by
// MTC_3D_3D::ComputeByICPTPS with temperatures 0.1 and 500 (the points rounded to float), then
// every voxel of a copy of `volume` whose corners are moved by the centring translation t takes
// the voxel of `volume` the spline sends it to (0 outside, indices truncated toward zero). The
// result has modality 2. *cost (when given) receives the residual distance of the registered
// points. When translationPath is not empty it receives the one line "x;y;z" of t (ten decimals,
// "."); when both cPath and dPath are given, C_ICP and D_ICP are saved there as text (one line per
// row, each element with 9 significant digits and a tab) so that a reloaded spline is the same.
// `second` is not read. Null for a volume without voxels, null point lists, counts outside
// 1 .. 32767, fewer than 5 floating points (a spline needs them), a spline that cannot be
// estimated, or a file asked for that cannot be written (the files are written last, translation
// first; *cost is set on success only).
[[nodiscard]] std::unique_ptr<VOL_STRUCT> Mtc_ICP_TPS_Registration(
    VOL_STRUCT* volume, VOL_STRUCT* second, const MTH_3D_DOUBLE* ref, const MTH_3D_DOUBLE* flot, int nbRef,
    int nbFlot, double* cost, const std::string& translationPath, const std::string& cPath,
    const std::string& dPath);

// Resamples `volume` through a spline given back by the caller: kernel weights c (nbFlot x 4),
// affine part d (4 x 4), centring translation t, control points `flot`. The result is a copy of
// `volume` with its corners moved by t, every voxel -1 unless the spline sends it inside `volume`
// (voxel coordinates: the spline's point projected onto the axes, truncated to whole millimetres,
// divided by the voxel size and truncated again); modality 2. `second` is not read. Null for a
// volume without voxels, a null argument, counts outside 1 .. 32767 or matrices of other sizes.
[[nodiscard]] std::unique_ptr<VOL_STRUCT> Mtc_ApplyICP_TPS_Registration(
    VOL_STRUCT* volume, VOL_STRUCT* second, const MTH_3D_FLOAT* ref, const MTH_3D_FLOAT* flot, int nbRef,
    int nbFlot, const MTH_MATRIX* c, const MTH_MATRIX* d, const MTH_3D_FLOAT* t);

// Registers `flot` onto `ref` non-rigidly: a rigid ICP (at most 100 iterations) moves the floating
// points onto the reference points and the floating volume by the same motion; a thin-plate spline
// (temperatures 0.1 and 500) is then estimated from the reference points onto the rigidly aligned
// floating points, and every voxel of a copy of `ref` takes the moved floating volume's value where
// the spline sends the voxel's patient position, sampled by `mode` (0 inverse-distance mean, 1
// median, 2 mean, 3 nearest; `neighbourhood` goes to the sampler unchanged), truncated toward zero
// (a value within 1e-6 below a whole number counts as that number).
// The result has the reference's geometry and size and modality 2. Null for a volume without
// voxels, null point lists, counts outside 1 .. 32767, fewer than 5 reference points (the spline's
// control points), a mode outside 0 .. 3, a failed rigid ICP or a spline that cannot be estimated.
[[nodiscard]] std::unique_ptr<VOL_STRUCT> Mtc_ApplyRegistrationToVolume(VOL_STRUCT* flot, VOL_STRUCT* ref,
                                                                        const MTH_3D_DOUBLE* flotPoints,
                                                                        const MTH_3D_DOUBLE* refPoints,
                                                                        int nbFlot, int nbRef, int mode,
                                                                        int neighbourhood);
