/*
 * Registers two images in the plane, by a search over three values (a shift in x, a shift in y and
 * an angle) or by a displacement field when the registration type is 3. In the search, a cost
 * evaluation moves the floating image into a scratch image, measures it against the reference with
 * IPG_STATISTIC2 and signs the result so that lower is better. The exported functions run this
 * search, apply three known values to an image, or skip the pixels altogether and register two
 * point lists with MTC_3D_3D.
 */
#include <Dicom/dcm_struct.h>
#include <Matching/mtc_2d_2d.h>
#include <Matching/mtc_3d_3d.h>
#include <Pixelmill/ipg_statistic2.h>
#include <Pixelmill/ipg_transformation.h>
#include <Standard/std_program.h>
#include <StdForms/std_dialogs.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <locale>
#include <string>
#include <vector>

#include "mtc_exported.h"

namespace {

// The IPG_STATISTIC2 code of a criterion, 0 for an unknown one.
int StatisticTool(short criterion) {
    // Zero doubles as a refusal, which Evaluate and ApplyRigid test before they measure anything.
    // Criterion 24, listed with the iconic ones in the base class, falls into it too, so the rigid
    // run returns false for it.
    switch (criterion) {
        case 20: return 101;
        case 21: return 100;
        case 23: return 102;
        default: return 0;
    }
}

// Moves source into out by code 603 about the truncated centre.
bool MoveRigid(DCM_STRUCT* source, DCM_STRUCT* out, const double* p, short mode) {
    // The cost and Mtc_Apply2DRegistration both move images through here, so the values found by a
    // search mean the same move when they are applied later. Changing the centre or the code for
    // one of them alone would break that match.
    IPG_TRANSFORMATION t(source);
    t.SetImaOut(out);
    t.SetTools(603);
    t.SetMode(mode);
    // An image 255 columns wide turns about column 127.
    t.SetCentre(static_cast<int>(source->Data->GetNbOfCols() / 2),
                static_cast<int>(source->Data->GetNbOfRows() / 2));
    // Three values mean two shifts and an angle here, not the three shears that the table of the
    // base class gives for a count of three.
    t.SetenX(p[0]);
    t.SetenY(p[1]);
    t.SetAngle(p[2]);
    return t.Apply();
}

}  // namespace

// A negative count becomes 0, which Evaluate then refuses because it reads three parameters.
MTC_2D2D_COST_FUNCT::MTC_2D2D_COST_FUNCT(DCM_STRUCT* ref, DCM_STRUCT* flot, int nbParams, short criterion)
    : MTH_FUNCT(nbParams < 0 ? 0 : nbParams), InRef(ref), InFlot(flot), Criterion(criterion) {}

MTC_2D2D_COST_FUNCT::~MTC_2D2D_COST_FUNCT() = default;

void MTC_2D2D_COST_FUNCT::Evaluate() {
    const int tool = StatisticTool(Criterion);
    if (tool == 0 || GetNbParams() < 3 || !Dcm_HasPixels(InRef) || !Dcm_HasPixels(InFlot)) {
        SetDefined(false);
        return;
    }
    // The scratch image is made anew for each evaluation, so nothing of one trial's move can leak
    // into the next. It takes the size of the floating image, not that of the reference.
    DCM_STRUCT moved(InFlot->Data->GetNbOfCols(), InFlot->Data->GetNbOfRows(), nullptr);
    DCM_HEADER* h = moved.GetHeaderAddress();
    if (!Dcm_HasPixels(&moved) || h == nullptr) {
        SetDefined(false);
        return;
    }
    h->bitsAllocated = 8;
    h->bitsStored = 8;
    h->photometricInterpretation = 0;
    // Similarities are measured on the 8-bit rescaled move; least squares on the values as moved.
    const short mode = Criterion == 23 ? short{302} : IPG_MODE_RESCALE;
    if (!MoveRigid(InFlot, &moved, GetParameters(), mode)) {
        SetDefined(false);
        return;
    }
    IPG_STATISTIC2 statistic(InRef, &moved);
    statistic.SetTools(tool);
    if (statistic.Apply() == 0) {
        SetDefined(false);
        return;
    }
    // A better match gives a larger similarity but a smaller least squares result, so only the
    // similarities are negated: 0.8 becomes -0.8, which ranks below the -0.5 of a poorer match.
    SetValue(Criterion == 23 ? statistic.GetResult() : -statistic.GetResult());
    SetDefined(true);
}

MTC_2D_2D::MTC_2D_2D(DCM_STRUCT* ref, DCM_STRUCT* flot, short registrationType, short criterion,
                     short resolution, short iterationMax, double precision, const double* initialParameters)
    : MTC_MATCHING(3, registrationType, criterion, resolution, iterationMax, precision, initialParameters),
      InRef(ref),
      InFlot(flot) {
    // The base fills zeros for a null start; the rigid run must know that none was given.
    if (initialParameters == nullptr) InitialParameters.clear();
}

MTC_2D_2D::~MTC_2D_2D() = default;

void MTC_2D_2D::SetDeplacement_X(double* field) {
    Deplacement_X = field;
    // Swapping with a temporary really frees a loaded field, which clear() would not do. The test
    // spares the buffer when a caller hands back the loaded field itself; freeing it then would
    // leave Deplacement_X dangling.
    if (field != OwnedX.data()) std::vector<double>().swap(OwnedX);
}

void MTC_2D_2D::SetDeplacement_Y(double* field) {
    // The array is used in place: the optical-flow run needs both axes, zeroes them and writes its
    // result into them. Each must therefore hold one double per pixel of the floating image and
    // outlive the runs.
    Deplacement_Y = field;
    if (field != OwnedY.data()) std::vector<double>().swap(OwnedY);
}

bool MTC_2D_2D::Apply() {
    if (!Dcm_HasPixels(InRef) || !Dcm_HasPixels(InFlot)) return false;
    // Every registration copies and measures the images through their headers.
    for (const DCM_STRUCT* image : {InRef, InFlot})
        if (image->GetHeaderAddress() == nullptr) {
            Std_MessageDialog(std::string(image == InRef ? "The reference" : "The floating") +
                                  " image has no header: it cannot be registered.",
                              mtError, "Error");
            return false;
        }
    // Types 0, 1 and 2 all end in the rigid search; only 3 selects the displacement field.
    if (RegistrationType == 3) return RegisterByOpticalFlow();
    return ApplyRigid();
}

bool MTC_2D_2D::ApplyRigid() {
    if (InitialParameters.size() < 3) {
        Std_MessageDialog("Paramètres initiaux non initialisés", mtInformation, "Information");
        return false;
    }
    const double start[3] = {InitialParameters[0], InitialParameters[1], InitialParameters[2]};
    const int tool = StatisticTool(Criterion);
    if (tool == 0) return false;
    IPG_STATISTIC2 first(InRef, InFlot);
    first.SetTools(tool);
    if (first.Apply() == 0) return false;

    MTC_2D2D_COST_FUNCT cost(InRef, InFlot, 3, Criterion);
    // The same sign as every later evaluation, so the optimiser compares like with like.
    cost.SetValue(Criterion == 23 ? first.GetResult() : -first.GetResult());
    cost.SetDefined(true);
    const bool result = cost.ComputeOptimumPowell(start, IterationMax, Precision, &NbIterations, true);
    const double* p = cost.GetParameters();
    // The values are copied even when the search reports failure, so GetParameters then shows
    // where it stopped, not an accepted result.
    Parameters.assign(p, p + 3);
    return result;
}

int Mtc_Registration2D(DCM_STRUCT* ref, DCM_STRUCT* flot, double* params) {
    return mtc_exported::Run<int>("The registration failed.", [&](mtc_exported::Call& call) {
        if (params == nullptr) {
            call.Fail("No array receives the registration parameters.");
            return 0;
        }
        const double start[3] = {0.0, 0.0, 0.0};
        MTC_2D_2D registration(ref, flot, 0, 21, 1, 100, 1e9, start);
        if (!registration.Apply()) return 0;
        const double* p = registration.GetParameters();
        // The array is written only after a successful run; on a return of 0 from the checks above
        // it keeps its former values.
        for (int i = 0; i < 3; ++i) params[i] = p[i];
        return 1;
    });
}

std::unique_ptr<DCM_STRUCT> Mtc_Apply2DRegistration(DCM_STRUCT* image, const double* params) {
    using Result = std::unique_ptr<DCM_STRUCT>;
    return mtc_exported::Run<Result>(
        "The image could not be moved.", [&](mtc_exported::Call& call) -> Result {
            if (!Dcm_HasPixels(image) || params == nullptr) {
                // Only bad arguments get this message; a copy without pixels or a failed move just
                // returns null.
                call.Fail("An image with pixels and its three registration parameters are needed.");
                return nullptr;
            }
            auto copy = std::make_unique<DCM_STRUCT>(*image, false);
            if (!Dcm_HasPixels(copy.get())) return nullptr;
            if (!MoveRigid(image, copy.get(), params, IPG_MODE_RESCALE)) return nullptr;
            return copy;
        });
}

namespace {

// One "x<TAB>y<TAB>z" line per point, three decimals, "." whatever the locale; silent when the
// file cannot be written (the files are diagnostics only).
void WritePoints(const std::string& path, const std::vector<MTH_3D_DOUBLE>& points) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) return;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(3);
    for (const MTH_3D_DOUBLE& p : points) out << p.x << '\t' << p.y << '\t' << p.z << '\n';
}

}  // namespace

bool Mtc_Registration2DGeometric(DCM_STRUCT* ref, DCM_STRUCT* flot, const MTH_2D_DOUBLE* refPoints,
                                 const MTH_2D_DOUBLE* flotPoints, int nbRef, int nbFlot, double* params) {
    return mtc_exported::Run<bool>("The registration of the points failed.", [&](mtc_exported::Call& call) {
        constexpr int kMaxPoints = 32767;  // the point registration counts its points in a short
        if (ref == nullptr || flot == nullptr || ref->GetHeaderAddress() == nullptr ||
            flot->GetHeaderAddress() == nullptr || refPoints == nullptr || flotPoints == nullptr ||
            params == nullptr || nbRef < 1 || nbRef > kMaxPoints || nbFlot < 1 || nbFlot > kMaxPoints) {
            call.Fail(
                "Two images, their point lists (1 to 32767 points each) and an array for the parameters are "
                "needed.");
            return false;
        }
        // Without pixel sizes every point would collapse onto one: nothing to register.
        for (const DCM_STRUCT* im : {ref, flot})
            if (!(im->GetColPixelSize() > 0.0 && im->GetRowPixelSize() > 0.0) ||
                !std::isfinite(im->GetColPixelSize()) || !std::isfinite(im->GetRowPixelSize())) {
                // The test is a negated comparison, so a NaN pixel size ends here as well as a
                // zero or negative one; the finite checks catch infinity.
                call.Fail("The images have no pixel sizes to place their points with.");
                return false;
            }
        // Pixel positions become distances: with pixel sizes 0.5 and 0.7, the point (100, 50)
        // becomes (50, 35, 1). The constant third coordinate puts both sets in one plane for the
        // 3D point registration.
        auto scale = [](const MTH_2D_DOUBLE* points, int count, const DCM_STRUCT* image) {
            std::vector<MTH_3D_DOUBLE> out(static_cast<size_t>(count));
            const double sx = image->GetColPixelSize(), sy = image->GetRowPixelSize();
            for (int i = 0; i < count; ++i) out[i] = MTH_3D_DOUBLE(points[i].x * sx, points[i].y * sy, 1.0);
            return out;
        };
        std::vector<MTH_3D_DOUBLE> refSet = scale(refPoints, nbRef, ref);
        std::vector<MTH_3D_DOUBLE> flotSet = scale(flotPoints, nbFlot, flot);
        const std::string folder = Std_GetUserFolder();
        WritePoints(folder + "Ref", refSet);
        WritePoints(folder + "Flot", flotSet);

        MTC_3D_3D icp(refSet.data(), flotSet.data(), static_cast<short>(nbRef), static_cast<short>(nbFlot),
                      100, 0.01, nullptr);
        const bool done = icp.Apply();
        // Written before the result is tested, so a failed registration leaves its point file too.
        static_cast<void>(icp.WriteRegistredSet(folder + "registredSet"));  // a diagnostic only
        if (!done) return false;
        // In the base class's order for six or more values, the first three are translation x,
        // translation y and the rotation about z, which is all that a move in the plane needs.
        const double* p = icp.GetParameters();
        for (int i = 0; i < 3; ++i) params[i] = p[i];
        return true;
    });
}
