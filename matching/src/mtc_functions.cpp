/*
 * Runs a volume registration, resamples a volume with its parameters, and moves an ultrasound
 * image by a change of frame. The two registration entry points share one helper and differ only
 * in the voxel path chosen. The parameters they write are counted by transform type, and the
 * resampling expects the same count for the same type. Each exported body runs inside
 * mtc_exported::Run, so a refusal, a silent failure or an exception comes back as false or null.
 * No state is kept between calls.
 */
#include <Dicom/dcm_struct.h>
#include <Matching/mtc_3d_3d.h>
#include <Matching/mtc_functions.h>
#include <Maths/mth_matrix_chgref.h>
#include <Volume/vol_struct.h>
#include <Voxelmill/vpg_transformation.h>

#include <algorithm>
#include <cstring>

#include "mtc_exported.h"
#include "mtc_parameters.h"

namespace {

constexpr const char* kRegistrationFailed = "The registration failed.";

// Zero stands for an unknown type; Register relies on it to refuse the call before anything is
// built.
int ParameterCount(short type) {
    switch (type) {
        case 30: return 6;
        case 31: return 9;
        case 32: return 12;
        case 33: return 3;
        default: return 0;
    }
}

// The caller's array must have room for as many doubles as the type has parameters, for example 12
// for type 32. It is written only after a successful run, so a failure leaves its old contents.
bool Register(VOL_STRUCT* ref, VOL_STRUCT* flot, short registrationType, short type, short criterion,
              short resolution, bool interpolateHisto, const double* initialParameters, double* parameters,
              int stepX, int stepY, int stepZ, int fourth, bool lowByte) {
    return mtc_exported::Run<bool>(kRegistrationFailed, [&](mtc_exported::Call& call) {
        const int n = ParameterCount(type);
        if (n == 0) {
            call.Fail(
                "The transform type is not 30 (rigid), 31 (affine), 32 (general affine) or 33 (shearing).");
            return false;
        }
        if (parameters == nullptr) {
            call.Fail("No array receives the registration parameters.");
            return false;
        }
        // The transform type reaches the engine only as its parameter count n, while
        // registrationType is passed on unchanged.
        MTC_3D_3D registration(ref, flot, static_cast<short>(n), registrationType, criterion, resolution, 5,
                               0.01, initialParameters);
        registration.SetInterpolateHisto(interpolateHisto);
        const bool ok = lowByte ? registration.Apply_char(stepX, stepY, stepZ, fourth)
                                : registration.Apply(stepX, stepY, stepZ, fourth);
        // No message is needed here: Run adds kRegistrationFailed if no dialog was shown during
        // the call.
        if (!ok) return false;
        const double* result = registration.GetParameters();
        // Copied while registration is still alive, since it is destroyed when the body returns.
        std::copy(result, result + n, parameters);
        return true;
    });
}

}  // namespace

bool Mtc_Register(VOL_STRUCT* ref, VOL_STRUCT* flot, short registrationType, short type, short criterion,
                  short resolution, bool interpolateHisto, const double* initialParameters,
                  double* parameters, int stepX, int stepY, int stepZ, int fourth) {
    return Register(ref, flot, registrationType, type, criterion, resolution, interpolateHisto,
                    initialParameters, parameters, stepX, stepY, stepZ, fourth, false);
}

bool Mtc_Register_char(VOL_STRUCT* ref, VOL_STRUCT* flot, short registrationType, short type, short criterion,
                       short resolution, bool interpolateHisto, const double* initialParameters,
                       double* parameters, int stepX, int stepY, int stepZ, int fourth) {
    return Register(ref, flot, registrationType, type, criterion, resolution, interpolateHisto,
                    initialParameters, parameters, stepX, stepY, stepZ, fourth, true);
}

std::unique_ptr<VOL_STRUCT> Mtc_ApplyRegistration(VOL_STRUCT* volume, const double* parameters, short type) {
    using Result = std::unique_ptr<VOL_STRUCT>;
    return mtc_exported::Run<Result>(
        "The transformation of the volume failed.", [&](mtc_exported::Call& call) -> Result {
            // The order matters: each pointer is tested before the next test goes through it.
            if (volume == nullptr || volume->data == nullptr || volume->data->GetIDataAddress() == nullptr ||
                volume->GetHeaderAddress() == nullptr) {
                call.Fail("The volume to transform holds no voxels.");
                return nullptr;
            }
            if (parameters == nullptr) {
                call.Fail("No registration parameters to apply.");
                return nullptr;
            }
            VPG_TRANSFORMATION t(volume);
            auto out = std::make_unique<VOL_STRUCT>(volume->data->GetXSize(), volume->data->GetYSize(),
                                                    volume->data->GetZSize());
            // A volume without voxels has said so.
            if (out->data == nullptr || out->data->GetIDataAddress() == nullptr) return nullptr;
            // The transformation gets a bare pointer; out remains the owner, so the early return
            // below frees the unfinished volume.
            t.SetVolOut(out.get());
            // The count formula gives 6 + 3 * 2 = 12 for type 32, but would give 15 for type 33,
            // which is why shearing has its own branch.
            const double* p = parameters;
            // Types 30-33 hold 6, 9, 12 and 3 parameters; another type keeps the defaults.
            if (type >= 30 && type <= 33)
                t.SetTools(Mtc_SetTransformationParameters(t, p, type == 33 ? 3 : 6 + 3 * (type - 30)));
            if (!t.Apply()) return nullptr;
            return out;
        });
}

std::unique_ptr<DCM_STRUCT> Mtc_ApplyRegistrationToImage(DCM_STRUCT* image, const MTH_MATRIX_CHGREF* matrix) {
    using Result = std::unique_ptr<DCM_STRUCT>;
    return mtc_exported::Run<Result>(
        "The image could not be moved.", [&](mtc_exported::Call& call) -> Result {
            // Rows 0 to 2 and columns 0 to 3 are read below, hence the minimum size; a larger
            // matrix passes and its extra cells are ignored.
            if (image == nullptr || matrix == nullptr || image->GetHeaderAddress() == nullptr ||
                matrix->GetNbRows() < 3 || matrix->GetNbCols() < 4) {
                call.Fail("An ultrasound image with its header and a 3 x 4 change of frame are needed.");
                return nullptr;
            }
            const char* modality = image->GetHeaderAddress()->modality;
            // Only the first two characters are compared, so whatever follows "US" in the field
            // does not matter.
            if (std::strncmp(modality, "US", 2) != 0) {
                call.Fail(
                    "Only an ultrasound image is moved: other modalities keep other fields in its place.");
                return nullptr;
            }
            // All later writes go through this copy's header, not through the caller's image.
            auto copy = std::make_unique<DCM_STRUCT>(*image, false);
            DCM_HEADER* h = copy->GetHeaderAddress();
            if (h == nullptr) return nullptr;
            DCM_US_HEADER& us = h->us;
            double r[3][3], t[3];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) r[i][j] = matrix->Get(i, j);
                t[i] = matrix->Get(i, 3);
            }
            // Each vector is rotated from its old components before any of them is written.
            auto rotate = [&r](double* v, const double* add) {
                // With rows (0,-1,0), (1,0,0), (0,0,1) and add (10,0,0), the vector (1,2,3)
                // becomes (8,1,3). Writing straight into v would compute the second component from
                // 8 instead of 1.
                double out[3];
                for (int i = 0; i < 3; ++i)
                    out[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2] + (add ? add[i] : 0.0);
                std::copy(out, out + 3, v);
            };
            // The position is a point and takes the translation; the two directions below are only
            // rotated. Nothing rescales them afterwards, so they keep their length only if the 3 x
            // 3 part is a pure rotation.
            rotate(us.imagePosition, t);
            Dcm_FieldInit(&us.bitField, 0x10000000);
            rotate(us.rowDirection, nullptr);
            Dcm_FieldInit(&us.bitField, 0x1000000);
            rotate(us.columnDirection, nullptr);
            Dcm_FieldInit(&us.bitField, 0x100000);
            return copy;
        });
}
