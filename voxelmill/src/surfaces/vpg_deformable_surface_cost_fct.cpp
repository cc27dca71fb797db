// Fitting of the 3D shape model by simulated annealing or greedy random search, and the hyperbolic
// Hausdorff distance.
#include <Maths/mth_random.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_deformable_surface_cost_fct.h>

#include <algorithm>
#include <cmath>

#include "vpg_deformable_surface_internal.h"

// Works on its own copy of the model, so the caller's surface is not moved by the fitting. The
// points at construction time are kept in PatternContour as the reference shape from which later
// shapes are built.
VPG_DEFORMABLE_SURFACE_COST_FCT::VPG_DEFORMABLE_SURFACE_COST_FCT(const VPG_DEFORMABLE_SURFACE* model,
                                                                 int nbParams, double step)
    : MTH_FUNCT(std::max(nbParams, 0)), Surface(std::make_unique<VPG_DEFORMABLE_SURFACE>()), Step(step) {
    if (model != nullptr) *Surface = *model;
    ModelVolume = Surface->GetVolIn();
    const size_t modes = static_cast<size_t>(std::max<short>(Surface->GetnbVP(), 0));
    Modes.assign(modes, 0.0);
    SavedModes.assign(modes, 0.0);
    std::vector<MTH_3D_DOUBLE*>* flat = Surface->GetContour();
    if (flat != nullptr) {
        Displacement.assign(3 * flat->size(), 0.0);
        for (const MTH_3D_DOUBLE* p : *flat) PatternContour.push_back(*p);
    }
    if (ModelVolume != nullptr && ModelVolume->header != nullptr) {
        VoxelSizeX = ModelVolume->GetXVoxelSize();
        VoxelSizeY = ModelVolume->GetYVoxelSize();
    }
}

VPG_DEFORMABLE_SURFACE_COST_FCT::~VPG_DEFORMABLE_SURFACE_COST_FCT() = default;

// Guards the other operations: once it holds, the parameters match the modes and the matrix has
// three rows per point, which lets them index without further checks.
bool VPG_DEFORMABLE_SURFACE_COST_FCT::IsUsable() const {
    const MTH_MATRIX* ev = Surface->GetEigenVectors();
    const short nbVP = Surface->GetnbVP();
    return nbVP > 0 && nbParams == nbVP && ev != nullptr && ev->GetNbCols() == nbVP &&
           static_cast<size_t>(ev->GetNbRows()) == 3 * PatternContour.size() && !PatternContour.empty() &&
           Surface->GetContour() != nullptr && Surface->GetContour()->size() == PatternContour.size();
}

void VPG_DEFORMABLE_SURFACE_COST_FCT::GenerateVectorDeplacement() {
    if (!IsUsable()) return;
    const double* sigma = Surface->GetEigenValue();
    for (int k = 0; k < nbParams; ++k) {
        const double sign = Mth_Random3(0) == 1 ? -1.0 : 1.0;
        const double r = Mth_Random1(1);
        parameters[static_cast<size_t>(k)] = sign * Step * r * sigma[k];
    }
}

// Turns the parameters into points: eigenvectors times modes gives the displacement, which is
// added to the reference shape. As the current points are not an input, repeated calls do not
// accumulate, and restoring old parameters restores the old shape.
void VPG_DEFORMABLE_SURFACE_COST_FCT::CreateNewSolution() {
    if (!IsUsable()) return;
    const MTH_MATRIX& ev = *Surface->GetEigenVectors();
    const size_t modes = Modes.size();
    std::copy_n(parameters.begin(), modes, Modes.begin());
    const size_t rows = Displacement.size();
    for (size_t r = 0; r < rows; ++r) {
        double s = 0.0;
        for (size_t k = 0; k < modes; ++k) s += ev.Get(static_cast<int>(r), static_cast<int>(k)) * Modes[k];
        Displacement[r] = s;
    }
    const size_t n = PatternContour.size();
    // The reference points are in voxel units while the modes are in the units of the model files,
    // so x and y are converted here under the same 0.01 threshold as at loading. z is added
    // unscaled.
    if (VoxelSizeX > 0.01 && VoxelSizeY > 0.01)
        for (size_t i = 0; i < n; ++i) {
            Displacement[3 * i] /= VoxelSizeX;
            Displacement[3 * i + 1] /= VoxelSizeY;
        }
    std::vector<MTH_3D_DOUBLE*>& flat = *Surface->GetContour();
    for (size_t i = 0; i < n; ++i)
        flat[i]->Set3DCoord(PatternContour[i].x + Displacement[3 * i],
                            PatternContour[i].y + Displacement[3 * i + 1],
                            PatternContour[i].z + Displacement[3 * i + 2]);
    const size_t per = static_cast<size_t>(std::max(Surface->GetnbPts(), 0));
    if (!Recentre || per == 0) return;
    // Shifts each slice as a whole so that its mean point lands on CenterX, CenterY: a mean x of
    // 47 with CenterX = 50 adds 3 to its points. The slice shape is unchanged.
    for (size_t s = 0; s + per <= n; s += per) {
        double cx = 0.0, cy = 0.0;
        for (size_t i = s; i < s + per; ++i) {
            cx += flat[i]->x;
            cy += flat[i]->y;
        }
        const double dx = Surface->CenterX - cx / static_cast<double>(per);
        const double dy = Surface->CenterY - cy / static_cast<double>(per);
        for (size_t i = s; i < s + per; ++i) {
            flat[i]->x += dx;
            flat[i]->y += dy;
        }
    }
}

void VPG_DEFORMABLE_SURFACE_COST_FCT::Evaluate() {
    // Negated, so a lower cost means a higher ContourEnergy, the same preference as in
    // DeformSurface.
    value = -Surface->ContourEnergy();
    defined = true;
}

bool VPG_DEFORMABLE_SURFACE_COST_FCT::SimAnnComputeTransition() {
    if (!IsUsable()) return true;
    // The current parameters must be saved before the draw overwrites them;
    // SimAnnComputeInverseTransition relies on this copy.
    std::copy_n(parameters.begin(), SavedModes.size(), SavedModes.begin());
    GenerateVectorDeplacement();
    CreateNewSolution();
    return true;
}

// Undoes the last transition by restoring the saved parameters and rebuilding the points. One
// level is kept, so two transitions in a row cannot both be undone.
bool VPG_DEFORMABLE_SURFACE_COST_FCT::SimAnnComputeInverseTransition() {
    if (!IsUsable()) return true;
    std::copy(SavedModes.begin(), SavedModes.end(), parameters.begin());
    CreateNewSolution();
    return true;
}

void VPG_DEFORMABLE_SURFACE_COST_FCT::InitialiseSimAnn() {
    // InitialCost has to be set beforehand; Apply does so just before it starts the optimiser.
    InitialTemperatureFromMoves(InitialCost);
}

bool VPG_DEFORMABLE_SURFACE_COST_FCT::Apply() {
    if (!IsUsable()) return false;
    SIMULATED_ANNEALING_PARAM record;
    record.temperatureFactor = 0.9;
    record.maxTransitionsPerStage = 250;
    record.maxStagesWithoutGain = 250;
    record.maxSuccessiveRejections = 50;
    record.maxStages = 2000;
    record.initialTemperature = 2000.0;
    record.finalTemperature = -2000.0;
    record.scale = 2.0;
    record.scaleFactor = 1.5;
    const double* sigma = Surface->GetEigenValue();
    // The search starts from one EigenValue entry per mode, held in a separate vector during the
    // run.
    const std::vector<double> start(sigma, sigma + nbParams);
    SavedModes = start;
    SetDefined(true);
    InitialCost = -Surface->ContourEnergy();
    int64_t iterations = 0;
    ComputeOptimumSimmulatedAnnealing(&record, start.data(), 100, 1e-4, &iterations);
    // The points still show the last shape that was built, so they are rebuilt from the parameters
    // the optimiser left.
    CreateNewSolution();
    std::fill(SavedModes.begin(), SavedModes.end(), 0.0);
    return true;
}

// Greedy search: one random move per step, undone if it lowers the energy. Unlike Apply it accepts
// no worse shape on the way.
void VPG_DEFORMABLE_SURFACE_COST_FCT::DeformSurface() {
    if (!IsUsable()) return;
    const double count = Surface->GetParameters()->nbIterations;
    // A count of 7.9 runs 7 steps; a count below 1, too large for an int, or NaN runs one.
    const int steps = count >= 1.0 && count < 2147483647.0 ? static_cast<int>(count) : 1;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Optimisation...");
    bar.SetNbOfSteps(steps);
    int done = 0;
    do {
        const double E0 = Surface->ContourEnergy();
        std::copy_n(parameters.begin(), SavedModes.size(), SavedModes.begin());
        GenerateVectorDeplacement();
        CreateNewSolution();
        const double E1 = Surface->ContourEnergy();
        // Equal energy keeps the move. With E0 = 40, a move to 35 is undone and one to 45 stays.
        if (E1 < E0) {
            std::copy(SavedModes.begin(), SavedModes.end(), parameters.begin());
            CreateNewSolution();
        }
        bar.Step("  ");
        ++done;
    } while (done < steps);
}

namespace {

// Stored radius at the truncated position; 0 outside the volume.
double RadiusAt(const VOL_STRUCT* radius, const MTH_3D_DOUBLE& p) {
    int x = 0, y = 0, z = 0;
    if (radius->data == nullptr || !Vpg_TruncIndex(p.x, x) || !Vpg_TruncIndex(p.y, y) ||
        !Vpg_TruncIndex(p.z, z))
        return 0.0;
    return radius->data->GetValue(x, y, z);
}

// For each point of a, finds the nearest point of b in the Distance_hyp measure, then returns the
// largest of these minima: 1, 4 and 2 give 4. Needs nb of at least 1, as b[0] starts the search.
// The cost grows with na * nb.
double Directed(const MTH_3D_DOUBLE* a, const MTH_3D_DOUBLE* b, int na, int nb, const VOL_STRUCT* radius) {
    double h = 0.0;
    for (int i = 0; i < na; ++i) {
        const double ra = RadiusAt(radius, a[i]);
        double d = a[i].Distance_hyp(b[0], RadiusAt(radius, b[0]), ra);
        for (int j = 1; j < nb; ++j) {
            const double e = a[i].Distance_hyp(b[j], RadiusAt(radius, b[j]), ra);
            if (e < d) d = e;
        }
        // The first point sets h directly, so the initial 0 does not act as a lower bound.
        if (i == 0 || d > h) h = d;
    }
    return h;
}

}  // namespace

// The directed distance depends on which set comes first, so both directions are computed and the
// larger one is returned: 3 and 5 give 5. A null pointer or an empty set gives -1.
double VPG_Hausdorff_hyp_Distance(const MTH_3D_DOUBLE* a, const MTH_3D_DOUBLE* b, int na, int nb,
                                  const VOL_STRUCT* radius) {
    if (a == nullptr || b == nullptr || na < 1 || nb < 1 || radius == nullptr) return -1.0;
    const double d1 = Directed(a, b, na, nb, radius);
    const double d2 = Directed(b, a, nb, na, radius);
    return d1 <= d2 ? d2 : d1;
}
