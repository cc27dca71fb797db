// The deformable surface: a closed 3D surface held as a stack of slice contours (nbImages slices of
// nbPts points), with the image forces a volume exerts on it. It is either a statistical shape
// model read from three text files (mean shape, eigenvalues, eigenvectors) and placed on the
// slices of a volume, or an active contour built from drawn slice contours and moved by a
// semi-implicit scheme under internal forces and the Deriche gradient or its gradient vector flow.
//
// Conventions:
// - Points are MTH_3D_DOUBLE in voxel units of the input volume: x column, y row, z slice.
// - Each slice contour (GetContours) owns its points, slices in increasing z. A model surface also
//   has the flat list (GetContour): pointers to the same points, slice after slice, point j of slice
//   s at s x nbPts + j, so a change made through either is seen by the measures. Active contours
//   built by AddContour2D have no flat list.
// - Model files: "%d\t%d" then nbImages x nbPts lines "x y ignored" (mm); the mode count (1 ..
//   32767) then one eigenvalue a line; 3 x nbImages x nbPts lines of nbVP values (x and y in mm,
//   z in slices). Values are separated by any white space, read in single precision, "," taken as
//   the decimal point. A file that cannot be read, holds a count that is not positive, a number
//   that does not read whole or is not finite, or not exactly the values announced gives a message
//   naming it and an empty surface (no points, nbVP 0); nothing is allocated from a count before
//   the file is known to hold it.
// - The volumes the surface builds (gradients, derivatives, GVF) are its own; VolIn is borrowed.
#pragma once

#include <Maths/mth_matrix.h>
#include <Maths/mth_point.h>
#include <Maths/mth_statistics.h>
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_processing.h>

#include <cstddef>
#include <memory>
#include <vector>

class OBJ_OBJECT;

// The parameters of the measures and of the deformation, copied into the surface by SetParameters.
struct VPG_SNAKE_PARAMETERS {
    double Kappa = 11.5;         // image term of ContourEnergy; external force of DeformContourByPDE
    double Beta = 1.2;           // curvature term; rigidity of the PDE matrix
    double Gamma = 1.2;          // length term; step weight of the PDE
    double Alpha = 2.0;          // elasticity of the PDE matrix
    double Spare1 = 7.0;         // read by no operation
    double Spare2 = 15.0;        // read by no operation
    double Tolerance = 1e-5;     // relative energy change that ends the PDE when nbIterations is 0
    double nbIterations = 50.0;  // iterations of the PDE (0: the energy test) and of the searches
    short SpareCount = 2;        // read by no operation
};

// One slice contour: its points in contour order.
using VPG_SLICE_CONTOUR = std::vector<MTH_3D_DOUBLE>;

class VPG_DEFORMABLE_SURFACE : public VPG_ONE_INPUT_NO_OUTPUT {
  public:
    // The shape model from the three files, placed on the volume: x and y from millimetres to voxels
    // when both voxel sizes exceed MinVoxelSize (0.01 mm); slice k at z = 0.1 + k x (lastSlice -
    // firstSlice) / nbImages, z summed in single precision; eigenvalues stored as the square roots
    // of their absolute values; then ComputeGradient. A volume without header (or none) stops after
    // the mean shape (points in mm, z 0, no model, no gradients).
    VPG_DEFORMABLE_SURFACE(const char* meanShapeFile, const char* eigenValueFile, const char* eigenVectorFile,
                           VOL_STRUCT* volume, int firstSlice, int lastSlice);
    // An empty surface: no contours, volumes or model; default parameters.
    VPG_DEFORMABLE_SURFACE();
    // An independent copy of the source's points (slice and flat lists), input volume (shared), model,
    // nbPts, nbVP, nbImages, FirstZ, centre, parameters, and of its gradient and GVF volumes. The
    // filter, the derivative volumes, Modality, UseGVF, the Laplacians and MinVoxelSize are not
    // copied. Self-assignment does nothing.
    VPG_DEFORMABLE_SURFACE& operator=(const VPG_DEFORMABLE_SURFACE& source);
    VPG_DEFORMABLE_SURFACE(const VPG_DEFORMABLE_SURFACE&) = delete;
    ~VPG_DEFORMABLE_SURFACE();

    // ---- accessors (the surface keeps what they return) ----
    int GetnbImages() const { return nbImages; }
    int GetnbPts() const { return nbPts; }
    int GetFirstZ() const { return FirstZ; }
    short GetnbVP() const { return nbVP; }
    // Points in the whole surface as the model or the first contour announced them.
    size_t GetnbTotalPts() const { return nbTotalPts; }
    double* GetEigenValue() { return EigenValue.empty() ? nullptr : EigenValue.data(); }
    const MTH_MATRIX* GetEigenVectors() const { return EigenVectors.get(); }
    // The flat list; null for a surface without one.
    std::vector<MTH_3D_DOUBLE*>* GetContour() { return HasLists && !Contour.empty() ? &Contour : nullptr; }
    // The slice contours; null for a surface without contours.
    std::vector<VPG_SLICE_CONTOUR>* GetContours() { return HasLists ? &Contours : nullptr; }
    VOL_STRUCT* GetGradient() const { return Gradient.get(); }
    VOL_STRUCT* GetGradientX() const { return GradientX.get(); }
    VOL_STRUCT* GetGradientY() const { return GradientY.get(); }
    VOL_STRUCT* GetGradientZ() const { return GradientZ.get(); }
    VOL_STRUCT* GetGradientGVF() const { return GradientGVF.get(); }
    VOL_STRUCT* GetGradientGVFX() const { return GradientGVFX.get(); }
    VOL_STRUCT* GetGradientGVFY() const { return GradientGVFY.get(); }
    VOL_STRUCT* GetGradientGVFZ() const { return GradientGVFZ.get(); }
    VOL_STRUCT* GetGradientFx() const { return GradientFx.get(); }
    VOL_STRUCT* GetGradientFy() const { return GradientFy.get(); }
    VOL_STRUCT* GetGradientFz() const { return GradientFz.get(); }
    VPG_SNAKE_PARAMETERS* GetParameters() { return &Parameters; }
    float* GetLu() { return Lu.empty() ? nullptr : Lu.data(); }
    float* GetLv() { return Lv.empty() ? nullptr : Lv.data(); }
    float* GetLw() { return Lw.empty() ? nullptr : Lw.data(); }
    double GetMinVoxelSize() const { return MinVoxelSize; }
    bool GetGVF() const { return UseGVF; }
    int GetModality() const { return Modality; }

    // ---- setters ----
    void SetGVF(const bool on) { UseGVF = on; }
    // The defaults of VPG_SNAKE_PARAMETERS.
    void SetParameters() { Parameters = VPG_SNAKE_PARAMETERS(); }
    // A copy of p (null: nothing).
    void SetParameters(const VPG_SNAKE_PARAMETERS* p) {
        if (p != nullptr) Parameters = *p;
    }
    // VolIn and its modality.
    void SetVolume(VOL_STRUCT* volume);

    // ---- gradients ----
    // Rebuilds GradientX, GradientY, GradientZ (Deriche derivatives of VolIn, code 31), Gradient
    // (gx^2 + gy^2 + gz^2 of their stored values, saturated to the voxel range, precision 1) and
    // GradientFx, GradientFy, GradientFz (central differences of Gradient x 0.5 inside, 0 on the
    // border, precision 100). Nothing without input voxels.
    void ComputeGradient();

    // ---- measures ----
    // Perimeter of the closed list (x, y and z); 0 for an empty list or null.
    double LengthOneList(const VPG_SLICE_CONTOUR* slice) const;
    // The slices as one line: each slice open from its first to its last point, then on to the
    // first point of the next slice.
    double Length() const;
    // Sum over point triples of (c / (|a| |b|))^2, c the sum of the components of a x b: the squared
    // sine of the turning angle within a slice; the triples that join a slice to the next take z
    // components 1.
    double Curvature() const;
    // |Gamma Length + Beta Curvature - Kappa S|, S the sum of Gradient's stored values at (trunc(x +
    // 0.5), trunc(y + 0.5), trunc(z + 0.4)) over the points (0 outside the volume or without
    // Gradient).
    double ContourEnergy() const;

    // ---- active contour ----
    // The drawn contour's control points (x, y, z) as the slice of index z. The first call sets
    // nbPts, nbImages 1 and FirstZ; later ones add exactly nbPts points walking the contour's ring
    // from its first point (a shorter contour gives points again, a longer one loses its last) and
    // keep the slices in increasing z, an equal z after the slices already there. Nothing for a
    // null contour or one without points.
    void AddContour2D(OBJ_OBJECT* contour, int z);
    // ComputeGradient, then 100 passes of the gradient vector flow (weight 0.1 on the Laplacian of
    // each component) from the derivative volumes into GradientGVFX, GradientGVFY, GradientGVFZ
    // (precision 100, hundredths truncated at every pass); GradientGVF holds a copy of Gradient
    // (Gradient's precision becomes 100); Lu, Lv, Lw the Laplacians of the last pass. Wait bar
    // "Calcul du GVF en cours..". Nothing without input voxels.
    void GradientVectorFlow3D();
    // Unit flow vectors and GradientGVF = their magnitude / sqrt 3 where the flow is not zero,
    // GradientGVF 0 elsewhere; ranges recomputed. Nothing without the flow volumes.
    void NormaliseGVF();
    // Moves the slice contours together, as one closed chain slice after slice, by the semi-implicit
    // scheme X' = A^-1 (Gamma X + Kappa F): A the cyclic pentadiagonal matrix of Alpha and Beta with
    // Gamma on its diagonal, solved in O(n) a step; F the flow (UseGVF) or the Deriche derivatives at
    // the rounded positions (none outside the volume or the slices FirstZ .. FirstZ + nbImages - 1).
    // z never changes. Runs nbIterations steps (at least one), or, for 0, until the relative energy
    // change falls below Tolerance (or cannot be formed) or 50 steps. Computes the flow first when it
    // is missing. Returns the steps made; 0, nothing moved, without contours or input voxels, or
    // when A does not invert. Wait bar "Déformation du snake en cours..".
    [[nodiscard]] int DeformContourByPDE();
    // Every slice to n points (ResampleContourOneList), then nbPts = n; nothing when n is nbPts or
    // below 1.
    void ResampleContour(int n);
    // The closed slice to n points: segments longer than 1.2 x perimeter / n split evenly, points
    // ending a segment shorter than 0.8 x perimeter / n removed (two passes), then the shortest
    // segments merged into their midpoint or the longest split at their midpoint until n points
    // remain. Lengths in x and y. Nothing for n < 1, a null or empty slice or a perimeter of 0.
    void ResampleContourOneList(VPG_SLICE_CONTOUR* slice, int n);

    // Appends the flat list's points to the text file, "%3.3f\t%3.3f\t%3.3f\n" each. False when the
    // surface has no flat list or the file cannot be written.
    [[nodiscard]] bool Save(const char* path) const;

    // The centre (voxels) on which the caller and the cost function place every slice of the model.
    double CenterX = 0.0;
    double CenterY = 0.0;

  private:
    // Drops every point and the model: the empty surface a bad model file leaves.
    void Clear();
    // Flat list = pointers to the slice points, slice after slice.
    void RebuildFlat();
    // Copy of a volume the surface owns, or null.
    static std::unique_ptr<VOL_STRUCT> CopyOf(const VOL_STRUCT* v);

    bool HasLists = false;
    size_t nbTotalPts = 0;
    std::vector<VPG_SLICE_CONTOUR> Contours;
    std::vector<MTH_3D_DOUBLE*> Contour;
    VPG_SNAKE_PARAMETERS Parameters;
    std::unique_ptr<VPG_FILTER_PROCESSING> GradientFilter;
    std::unique_ptr<MTH_MATRIX> EigenVectors;
    std::unique_ptr<VOL_STRUCT> Gradient;
    std::unique_ptr<VOL_STRUCT> GradientX;
    std::unique_ptr<VOL_STRUCT> GradientY;
    std::unique_ptr<VOL_STRUCT> GradientZ;
    std::unique_ptr<VOL_STRUCT> GradientGVF;
    std::unique_ptr<VOL_STRUCT> GradientGVFX;
    std::unique_ptr<VOL_STRUCT> GradientGVFY;
    std::unique_ptr<VOL_STRUCT> GradientGVFZ;
    std::unique_ptr<VOL_STRUCT> GradientFx;
    std::unique_ptr<VOL_STRUCT> GradientFy;
    std::unique_ptr<VOL_STRUCT> GradientFz;
    double MinVoxelSize = 0.01;
    int nbImages = 0;
    int nbPts = 0;
    int FirstZ = 0;
    short nbVP = 0;
    std::vector<double> EigenValue;
    int Modality = 0;
    // No external force from the flow until SetGVF asks for it.
    bool UseGVF = false;
    std::vector<float> FxData;
    std::vector<float> FyData;
    std::vector<float> FzData;
    std::vector<float> Lu;
    std::vector<float> Lv;
    std::vector<float> Lw;
};
