/*
 * Sets up a registration of two volumes or two point lists and hands it to the method that
 * computes it. The constructors only store what they are given. Each Apply variant first asks
 * InputsReady, then branches on RegistrationType: 0 and 2 lead to the iconic methods, 1 to the ICP
 * methods, and another value shows a message and returns false.
 */
#include <Matching/mtc_3d_3d.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>

MTC_3D_3D::MTC_3D_3D(VOL_STRUCT* ref, VOL_STRUCT* flot, short nbParameters, short registrationType,
                     short criterion, short resolution, short iterationMax, double precision,
                     const double* initialParameters)
    : MTC_MATCHING(nbParameters, registrationType, criterion, resolution, iterationMax, precision,
                   initialParameters),
      InRef(ref),
      InFlot(flot),
      InterpolateHisto(true) {}

// The fixed base arguments make this six parameters, type 1 and criterion 4, so Apply() ends in
// ComputeByICP.
MTC_3D_3D::MTC_3D_3D(MTH_3D_DOUBLE* ref, MTH_3D_DOUBLE* flot, short nbRef, short nbFlot, short iterationMax,
                     double precision, const double* initialParameters)
    : MTC_MATCHING(6, 1, 4, 41, iterationMax, precision, initialParameters),
      ListeRef_D(ref),
      ListeFlot_D(flot),
      NbRef(nbRef),
      NbFlot(nbFlot),
      InterpolateHisto(true) {}

MTC_3D_3D::MTC_3D_3D(MTH_3D_FLOAT* ref, MTH_3D_FLOAT* flot, short nbRef, short nbFlot, short iterationMax,
                     double precision, const double* initialParameters)
    : MTC_MATCHING(6, 1, 4, 41, iterationMax, precision, initialParameters),
      ListeRef_F(ref),
      ListeFlot_F(flot),
      NbRef(nbRef),
      NbFlot(nbFlot),
      InterpolateHisto(true) {}

MTC_3D_3D::MTC_3D_3D() {
    NbParameters = 6;
    Parameters.assign(6, 0.0);
}

MTC_3D_3D::~MTC_3D_3D() = default;

// Keeps a matrix of its own, built from *m; null drops the one held.
void MTC_3D_3D::SetC_ICP(const MTH_MATRIX* m) {
    C_ICP = m != nullptr ? std::make_unique<MTH_MATRIX>(*m) : nullptr;
}

void MTC_3D_3D::SetD_ICP(const MTH_MATRIX* m) {
    D_ICP = m != nullptr ? std::make_unique<MTH_MATRIX>(*m) : nullptr;
}

// Type 1 passes without volumes, because the point-list constructors set none. The other types
// need both volumes with voxel data, and each pointer is tested before it is followed.
bool MTC_3D_3D::InputsReady() const {
    if (RegistrationType == 1) return true;
    return InRef != nullptr && InFlot != nullptr && InRef->data != nullptr && InFlot->data != nullptr &&
           InRef->data->GetIDataAddress() != nullptr && InFlot->data->GetIDataAddress() != nullptr;
}

namespace {
bool UnknownType() {
    Std_MessageDialog(" Choisir Géométrique ou Iconique !", mtInformation, "Information");
    return false;
}
}  // namespace

bool MTC_3D_3D::Apply() {
    if (!InputsReady()) return false;
    switch (RegistrationType) {
        case 0: return ComputeByIconiqueMethod();
        case 1:
            // Within type 1 the criterion picks the ICP variant; a criterion other than 4 or 5
            // fails without a message.
            if (Criterion == 4) return ComputeByICP();
            if (Criterion == 5) return ComputeByICPTPS();
            return false;
        case 2: return ComputeByIconiqueMethodForFunctional();
        default: return UnknownType();
    }
}

bool MTC_3D_3D::Apply(int stepX, int stepY, int stepZ, int fourth) {
    if (!InputsReady()) return false;
    switch (RegistrationType) {
        case 0: return ComputeByIconiqueMethod(stepX, stepY, stepZ, fourth);
        // The steps and the fourth argument matter to the iconic methods only. Type 1 runs
        // ComputeByICP here whatever the criterion.
        case 1: return ComputeByICP();
        case 2: return ComputeByIconiqueMethodForFunctional(stepX, stepY, stepZ, fourth);
        default: return UnknownType();
    }
}

bool MTC_3D_3D::Apply_char(int stepX, int stepY, int stepZ, int fourth) {
    if (!InputsReady()) return false;
    switch (RegistrationType) {
        case 0: return ComputeByIconiqueMethod_char(stepX, stepY, stepZ, fourth);
        case 1: return ComputeByICP();
        // Only type 0 has a _char method; type 2 takes the same call as in the stepped Apply.
        case 2: return ComputeByIconiqueMethodForFunctional(stepX, stepY, stepZ, fourth);
        default: return UnknownType();
    }
}
