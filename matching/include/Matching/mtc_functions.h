// The library's entry points for volume registration: register two volumes in one call, then move
// a volume or an ultrasound image by the result.
//
// Transform types: 30 rigid (6 parameters, transformation tool 25), 31 affine (9, tool 20),
// 32 general affine (12, tool 26), 33 shearing (3, tool 27); the parameter layout is the one of
// mtc_matching.h. Everything returned belongs to the caller; the inputs are never changed.
#pragma once

#include <memory>

class VOL_STRUCT;
class DCM_STRUCT;
class MTH_MATRIX_CHGREF;

// Registers flot onto ref with an MTC_3D_3D of (registrationType, criterion, resolution),
// IterationMax 5 and Precision 0.01, through Apply(stepX, stepY, stepZ, fourth). initialParameters
// is null or holds as many values as the type asks; parameters receives them on success only.
// False, nothing allocated, for another type or a null parameters array.
bool Mtc_Register(VOL_STRUCT* ref, VOL_STRUCT* flot, short registrationType, short type, short criterion,
                  short resolution, bool interpolateHisto, const double* initialParameters,
                  double* parameters, int stepX, int stepY, int stepZ, int fourth);
// The same through Apply_char (volumes whose values fit in one byte).
bool Mtc_Register_char(VOL_STRUCT* ref, VOL_STRUCT* flot, short registrationType, short type, short criterion,
                       short resolution, bool interpolateHisto, const double* initialParameters,
                       double* parameters, int stepX, int stepY, int stepZ, int fourth);

// A new volume of volume's voxel counts holding volume moved by the parameters of the type (another
// type runs the transformation's defaults: a null translation). Null for a null volume or
// parameters array, a volume without voxels, or a transformation that fails.
std::unique_ptr<VOL_STRUCT> Mtc_ApplyRegistration(VOL_STRUCT* volume, const double* parameters, short type);

// An independent copy of an ultrasound image whose position P becomes R P + T and whose row and
// column directions u, v become R u and R v (R, T: the matrix's rotation block and fourth column),
// with their three field bits set. Null for a null image or matrix and for an image whose
// modality is not US (other modalities keep other fields at those places).
std::unique_ptr<DCM_STRUCT> Mtc_ApplyRegistrationToImage(DCM_STRUCT* image, const MTH_MATRIX_CHGREF* matrix);
