// Registration of two 2D images of the same size: a reference image and a floating image that is
// moved onto it.
//
// Rigid registration: three parameters, in this order, translation along x (columns), translation
// along y (rows) and the rotation angle, handed unchanged to IPG_TRANSFORMATION code 603, which
// turns about (columns / 2, rows / 2), both halves truncated; the units are that tool's (pixels, and
// its own angle scale). Criteria: 20 correlation ratio, 21 mutual information, 23 least squares,
// measured by IPG_STATISTIC2 (codes 101, 100, 102); similarities enter the cost negated, so smaller
// is always better.
//
// Registration type 3 registers non-rigidly by a dense optical flow (see RegisterByOpticalFlow).
#pragma once

#include <Matching/mtc_matching.h>
#include <Maths/mth_funct.h>
#include <Maths/mth_point.h>

#include <memory>
#include <vector>

class DCM_STRUCT;

class MTC_2D2D_COST_FUNCT : public MTH_FUNCT {
  public:
    // Images are not owned.
    MTC_2D2D_COST_FUNCT(DCM_STRUCT* ref, DCM_STRUCT* flot, int nbParams, short criterion);
    ~MTC_2D2D_COST_FUNCT() override;

    void SetCriterion(const short c) { Criterion = c; }
    void SetImages(DCM_STRUCT* ref, DCM_STRUCT* flot) {
        InRef = ref;
        InFlot = flot;
    }
    short GetCriterion() const { return Criterion; }

    // Moves a blank image of the floating size by the first three parameters (code 603) and
    // measures it against the reference. Criteria 20 and 21 measure the moved image rescaled onto
    // 8 bits (a linear rescale leaves both similarities as they are but for binning and keeps
    // their histograms small); criterion 23 measures it with its values kept, since least squares
    // against the unscaled reference would otherwise have its minimum away from the alignment.
    // Any other criterion, missing images or a failed move or measure: the defined flag is cleared
    // and the value kept. Nothing is cached between evaluations.
    void Evaluate() override;

  protected:
    DCM_STRUCT* InRef = nullptr;
    DCM_STRUCT* InFlot = nullptr;
    short Criterion = 0;
};

class MTC_2D_2D : public MTC_MATCHING {
  public:
    // Three parameters always; initialParameters (3 values) is copied, a null one leaves none.
    MTC_2D_2D(DCM_STRUCT* ref, DCM_STRUCT* flot, short registrationType, short criterion, short resolution,
              short iterationMax, double precision, const double* initialParameters);
    ~MTC_2D_2D() override;

    void SetInRef(DCM_STRUCT* image) { InRef = image; }
    void SetInFlot(DCM_STRUCT* image) { InFlot = image; }
    // Caller's arrays of columns x rows doubles (row-major), never freed by this object. Setting
    // one releases an array that LoadDeplacementX / Y made.
    void SetDeplacement_X(double* field);
    void SetDeplacement_Y(double* field);
    double* GetDeplacement_X() const { return Deplacement_X; }
    double* GetDeplacement_Y() const { return Deplacement_Y; }

    // False for a missing image or pixels. Type 3: RegisterByOpticalFlow. Otherwise the rigid
    // registration: without initial parameters the message "Paramètres initiaux non initialisés"
    // and false; a criterion other than 20, 21, 23 or a failed first measure: false; then Powell's
    // method from the initial parameters, the optimum copied into Parameters and the optimiser's
    // result returned.
    [[nodiscard]] bool Apply() override;
    // The same; the four integers are ignored.
    [[nodiscard]] bool Apply(int, int, int, int) override { return Apply(); }

    // Dense displacement fields (pixels, x along the columns, y along the rows) that move the
    // floating image onto the reference: passes of intensity-driven updates along the gradient,
    // smoothed, until the correlation ratio stops moving (at most 99 passes). False when an array
    // is missing or the two images differ in size.
    [[nodiscard]] bool RegisterByOpticalFlow();
    // The floating image warped by the two fields: pixel (c, r) reads the floating pixel at
    // (c - sx, r - sy), sx = (int)(x field + 0.5) truncated toward zero (and sy alike), a shift that
    // leaves the image being dropped on that axis. Null without both fields or for images of
    // different sizes.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> ApplyOpticalFlowRegistration() const;
    // A field read from a text file, one image row per line, values separated by white space and
    // written with "." whatever the locale; the array is sized by the reference image and belongs
    // to this object. False, the field unchanged, without a reference image, for a file that cannot
    // be opened, a non-number or fewer values than the reference has pixels.
    [[nodiscard]] bool LoadDeplacementX(const char* path);
    [[nodiscard]] bool LoadDeplacementY(const char* path);

  protected:
    DCM_STRUCT* InRef = nullptr;
    DCM_STRUCT* InFlot = nullptr;
    double* Deplacement_X = nullptr;
    double* Deplacement_Y = nullptr;

  private:
    bool ApplyRigid();
    bool LoadField(const char* path, double*& field, std::vector<double>& owned);

    std::vector<double> OwnedX;  // the arrays that LoadDeplacementX / Y made
    std::vector<double> OwnedY;
};

// Reads a field text file of columns x rows values (row-major) into values. False for a file that
// cannot be opened or is no regular file (a pipe is never opened), one too short to hold the field
// (checked before the field is made), a non-number or fewer values than needed.
[[nodiscard]] bool Mtc_ReadDisplacementField(const char* path, unsigned int columns, unsigned int rows,
                                             std::vector<double>& values);
// The same on text in memory.
[[nodiscard]] bool Mtc_ParseDisplacementField(const char* text, size_t length, unsigned int columns,
                                              unsigned int rows, std::vector<double>& values);

// Rigid registration by mutual information from (0, 0, 0), 100 iterations; params (3 values, out)
// in the units of IPG_TRANSFORMATION code 603. 1 on success, 0 otherwise (params untouched).
[[nodiscard]] int Mtc_Registration2D(DCM_STRUCT* ref, DCM_STRUCT* flot, double* params);
// A copy of the image moved by code 603 with params (3 values); null when that fails.
[[nodiscard]] std::unique_ptr<DCM_STRUCT> Mtc_Apply2DRegistration(DCM_STRUCT* image, const double* params);
// Rigid registration of two point sets given in pixels: each set is scaled by its own image's
// column and row pixel sizes (mm) and placed at z = 1, then registered by ICP (100 iterations,
// precision 0.01). params (out) = translation x and y in mm in that scaled plane and the rotation
// about z in degrees about the grid origin: they are not code 603's parameters. The points, and
// the registered set, are written to "Ref", "Flot" and "registredSet" in the per-user folder
// (silently skipped when it cannot be made). False, params untouched, for null images or arrays,
// pixel sizes that are not positive, a count outside 1 .. 32767, or a failed ICP.
[[nodiscard]] bool Mtc_Registration2DGeometric(DCM_STRUCT* ref, DCM_STRUCT* flot,
                                               const MTH_2D_DOUBLE* refPoints,
                                               const MTH_2D_DOUBLE* flotPoints, int nbRef, int nbFlot,
                                               double* params);
