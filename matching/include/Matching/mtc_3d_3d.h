// The 3D/3D registration: two volumes (iconic methods, driven by a similarity cost) or two point
// clouds (geometric methods: ICP, ICP with thin-plate splines), with the dispatch of Apply and
// the results each method leaves behind.
//
// Ownership: the volumes and the four point lists are the caller's and must outlive the
// registration; every result (matrices, point arrays, flags) belongs to the registration, is
// lent out as a raw pointer and stays valid until it is replaced by a later run or the
// registration is deleted.
#pragma once

#include <Matching/mtc_matching.h>
#include <Maths/mth_matrix.h>
#include <Maths/mth_matrix_chgref.h>
#include <Maths/mth_point.h>

#include <memory>
#include <string>
#include <vector>

class VOL_STRUCT;

class MTC_3D_3D : public MTC_MATCHING {
  public:
    // Iconic: the seven settings as given.
    MTC_3D_3D(VOL_STRUCT* ref, VOL_STRUCT* flot, short nbParameters, short registrationType, short criterion,
              short resolution, short iterationMax, double precision, const double* initialParameters);
    // Points, double or single precision: 6 parameters, type 1, criterion 4 (ICP), resolution 41.
    MTC_3D_3D(MTH_3D_DOUBLE* ref, MTH_3D_DOUBLE* flot, short nbRef, short nbFlot, short iterationMax,
              double precision, const double* initialParameters);
    MTC_3D_3D(MTH_3D_FLOAT* ref, MTH_3D_FLOAT* flot, short nbRef, short nbFlot, short iterationMax,
              double precision, const double* initialParameters);
    // Every setting 0 but NbParameters 6, Parameters six zeros, no initial vector.
    MTC_3D_3D();
    ~MTC_3D_3D() override;

    // Dispatch by RegistrationType (types 0 and 2 first need both volumes with voxels: false,
    // silent, otherwise): 0 the iconic method, 1 ICP (Apply () with criterion 5: ICP with splines;
    // other criteria than 4 and 5: false), 2 the functional method; any other type shows
    // " Choisir Géométrique ou Iconique !" ("Information") and answers false.
    [[nodiscard]] bool Apply() override;
    [[nodiscard]] bool Apply(int stepX, int stepY, int stepZ, int fourth) override;
    // The same for 8-bit volume data (type 2 runs the 16-bit functional method).
    [[nodiscard]] bool Apply_char(int stepX, int stepY, int stepZ, int fourth);

    MTH_MATRIX* GetC_ICP() const { return C_ICP.get(); }
    MTH_MATRIX* GetD_ICP() const { return D_ICP.get(); }
    MTH_3D_FLOAT* GetGravityTranslation() const { return GravityTranslation.get(); }
    MTH_3D_FLOAT* GetListeRecale() const { return ListeRecale.get(); }
    double GetGeomtriqueRegistrationCost() const { return GeomtriqueRegistrationCost; }
    MTH_MATRIX_CHGREF* GetChangeRefMatrix() const { return ChangeRefMatrix.get(); }
    MTH_3D_DOUBLE* GetICPListOfReferenceAlignedPoints() const {
        return ICPListOfReferenceAlignedPoints.get();
    }
    MTH_3D_DOUBLE* GetICPListOfFloatingAlignedPoints() const { return ICPListOfFloatingAlignedPoints.get(); }
    VOL_STRUCT* GetInRef() const { return InRef; }
    VOL_STRUCT* GetInFlot() const { return InFlot; }
    short GetNbRef() const { return NbRef; }
    short GetNbFlot() const { return NbFlot; }
    bool GetCenter() const { return Center; }
    bool GetInterpolateHisto() const { return InterpolateHisto; }
    double GetStartTemperature() const { return StartTemperature; }
    double GetTemperatureRatio() const { return TemperatureRatio; }

    // None checks its argument.
    void SetInFlot(VOL_STRUCT* v) { InFlot = v; }
    void SetInterpolateHisto(const bool b) { InterpolateHisto = b; }
    void SetRegistrationType(const short t) { RegistrationType = t; }
    void SetCriterion(const short c) { Criterion = c; }
    void SetListeRef_F(MTH_3D_FLOAT* list, short n) {
        ListeRef_F = list;
        NbRef = n;
    }
    void SetListeFlot_F(MTH_3D_FLOAT* list, short n) {
        ListeFlot_F = list;
        NbFlot = n;
    }
    void SetListeRef_D(MTH_3D_DOUBLE* list, short n) {
        ListeRef_D = list;
        NbRef = n;
    }
    void SetListeFlot_D(MTH_3D_DOUBLE* list, short n) {
        ListeFlot_D = list;
        NbFlot = n;
    }
    void SetPrecision(const double p) { Precision = p; }
    void SetIterationMax(const short n) { IterationMax = n; }
    // A copy of *m replaces the matrix held (null: none held); the argument stays the caller's.
    void SetC_ICP(const MTH_MATRIX* m);
    void SetD_ICP(const MTH_MATRIX* m);
    void SetTemperature(double first, double second) {
        StartTemperature = first;
        TemperatureRatio = second;
    }
    // Inverts Center: two calls restore it.
    void SetCenter() { Center = !Center; }

    // The methods the dispatch reaches (virtual so that a registration can be watched choosing one).
    // The iconic ones minimise the similarity cost of the criterion over the parameters (see
    // RunIconic); the plain ones refuse criterion 21 with interpolated histograms (false, silent).
    //
    // ICP: moves the floating points (ListeFlot_D) rigidly onto the reference points (ListeRef_D)
    // by IterationMax iterations (at least one, no convergence test) of a one-to-one greedy pairing
    // (ClosestPoint's result, found through a k-d tree of the reference points) and a quaternion
    // fit. With Center the fit starts from the floating cloud carried onto the
    // reference centroid (a private copy: the caller's list is never written). Writes
    // ChangeRefMatrix, RegistredSet, both aligned lists, GeomtriqueRegistrationCost (mean pair
    // distance) and Parameters (tx, ty, rz, rx, ry, tz; degrees, angles through
    // Mtc_AnglesFromRotation). A missing list or a count of 0 or below: "Les listes de points sont
    // vides " ("Information"), false; a failed fit: false, silent; Parameters, RegistredSet and the
    // cost then keep their previous values.
    [[nodiscard]] virtual bool ComputeByICP();
    // ICP with thin-plate splines on the single-precision lists: the centroid shift, a one-time
    // nearest-point pairing and a deterministic annealing of the regularised spline fit, from
    // StartTemperature down to StartTemperature / TemperatureRatio by the factor 0.93 (at least one
    // iteration). Replaces GravityTranslation, C_ICP (NbFlot x 4), D_ICP (4 x 4) and
    // InterpolationMatrix. A missing list or a count of 0 or below: "Les listes de points sont
    // vides" ("Information"), false, nothing changed. Four floating points or fewer leave no room
    // for the kernel part, or memory that runs out for the n x n working matrices: false, with the
    // centroid-shift spline (zero C_ICP, identity D_ICP) and the control matrix built.
    [[nodiscard]] virtual bool ComputeByICPTPS();
    [[nodiscard]] virtual bool ComputeByIconiqueMethod();
    [[nodiscard]] virtual bool ComputeByIconiqueMethod(int stepX, int stepY, int stepZ, int fourth);
    [[nodiscard]] virtual bool ComputeByIconiqueMethodForFunctional();
    [[nodiscard]] virtual bool ComputeByIconiqueMethodForFunctional(int stepX, int stepY, int stepZ,
                                                                    int fourth);
    [[nodiscard]] virtual bool ComputeByIconiqueMethod_char(int stepX, int stepY, int stepZ, int fourth);
    // The inverse of the rigid motion of Parameters (entries 0 .. 5) into inverse[0 .. 5], same
    // layout; the caller's other entries are left alone. False only for a null array or fewer than
    // 6 parameters.
    [[nodiscard]] bool ComputeInverseParameters(double* inverse) const;

    // ---- point searches and results of ICP ----
    // Greedy one-to-one pairing against ListeRef_D within an ICP iteration: *out = the nearest
    // reference point whose AffectedRef flag is clear (ties: the lower index), which is then
    // flagged. When every reference point is already taken (more floating than reference points)
    // the nearest of all is given and nothing is flagged. Without reference points out is untouched.
    void ClosestPoint(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out);
    // Nearest point of ListeRef_F (NbRef points), distances in single precision, ties to the
    // highest index; *out = that point, the result its index; -1 (out untouched) without points.
    int ClosestPointNOTAffectedPoint(MTH_3D_FLOAT p, MTH_3D_FLOAT* out) const;
    // The same over list[0 .. NbFlot - 1], ties to the lowest index.
    int ClosestPointNOTAffectedPoint1(MTH_3D_FLOAT p, const MTH_3D_FLOAT* list, MTH_3D_FLOAT* out) const;
    // RegistredSet as text, one "%.3f,%.3f,%.3f" line per point ("." whatever the locale); false
    // when the file cannot be written or no ICP run has succeeded.
    [[nodiscard]] bool WriteRegistredSet(const std::string& path) const;
    // A copy of RegistredSet (empty before a successful ICP run).
    std::vector<MTH_3D_DOUBLE> ListeApp() const;

    // ---- thin-plate spline ----
    // f(p) = columns 1..3 of h(p) D_ICP + sum_j -|h(p) - L_j| C_j with h(p) = (1, p - g),
    // g = GravityTranslation, L_j the rows of the control matrix (float matrices throughout; each
    // squared difference of the kernel rounded to float). With D_ICP the identity and C_ICP zero,
    // f(p) = p - g.
    //
    // GravityShift = GravityTranslation; InterpolationMatrix rebuilt from ListeFlot_F (row j =
    // (1, f_j - g)). Without GravityTranslation or ListeFlot_F nothing changes.
    void PrepareForInterpolation();
    // GravityTranslation = t (created once, then overwritten), then PrepareForInterpolation.
    void SetGravityTranslation(MTH_3D_FLOAT t);
    // out[i] = f(points[i]) for i < count, with InterpolationMatrix as control points. Nothing is
    // written when the coefficients, the shift, the control matrix or the input are missing, or
    // when the control rows differ from C_ICP's.
    void InterpolyTPS(const MTH_3D_FLOAT* points, int count, MTH_3D_FLOAT* out);
    // The same numbers with a given control matrix (float, 4 columns, as many rows as C_ICP).
    // Without ListeFlot_F or input: "Les listes de points sont vides " ("Information").
    void InterpolyTPS2(const MTH_3D_FLOAT* points, int count, MTH_3D_FLOAT* out, const MTH_MATRIX* control);
    // GeomtriqueRegistrationCost = mean distance of ListeRecale to its nearest ListeRef_F point;
    // unchanged without ListeRecale, reference points or floating points.
    void ComputeCost();
    // *out = Rz(rz) Ry(ry) Rx(rx) p + t for params = (tx, ty, rz, rx, ry, tz), degrees.
    void ChangePoint(MTH_3D_DOUBLE p, const double* params, MTH_3D_DOUBLE* out) const;
    // ListeRecale = the spline applied to the floating points, one diagnostic line each (x;y;z, ten
    // decimals) appended to the diagnostic file, then ComputeCost. A missing list: "Les listes de
    // points sont vides" ("Information"), false; missing spline coefficients: false.
    [[nodiscard]] bool ApplyTPS_ICP_Registration();
    // Folder of the diagnostic file of ApplyTPS_ICP_Registration (default: the per-user folder).
    // After a failed write no more lines are tried in that run, so the failure shows once.
    void SetDiagnosticFolder(const std::string& folder) { DiagnosticFolder = folder; }
    const std::string& GetDiagnosticFolder() const { return DiagnosticFolder; }
    const MTH_MATRIX* GetInterpolationMatrix() const { return InterpolationMatrix.get(); }
    const float* GetGravityShift() const { return GravityShift; }

  protected:
    // Types 0 and 2 need both volumes and their voxels.
    [[nodiscard]] bool InputsReady() const;
    // The iconic methods' one body: plain or functional, the sampling-step cost or the plain one,
    // 16-bit or 8-bit values.
    [[nodiscard]] bool RunIconic(bool functional, bool stepped, bool lowByte, int stepX, int stepY, int stepZ,
                                 int fourth);

    VOL_STRUCT* InRef = nullptr;
    VOL_STRUCT* InFlot = nullptr;
    MTH_3D_DOUBLE* ListeRef_D = nullptr;
    MTH_3D_DOUBLE* ListeFlot_D = nullptr;
    std::unique_ptr<MTH_3D_DOUBLE[]> RegistredSet;  // NbFlot points
    MTH_3D_FLOAT* ListeRef_F = nullptr;
    MTH_3D_FLOAT* ListeFlot_F = nullptr;
    std::unique_ptr<MTH_MATRIX> C_ICP;
    std::unique_ptr<MTH_MATRIX> D_ICP;
    std::unique_ptr<MTH_3D_FLOAT> GravityTranslation;
    double StartTemperature = 0.0;
    double TemperatureRatio = 0.0;
    std::unique_ptr<MTH_3D_FLOAT[]> ListeRecale;
    short NbRef = 0;
    short NbFlot = 0;
    float GravityShift[3] = {0.0f, 0.0f, 0.0f};
    float StartTemperatureF = 0.0f;
    float TemperatureRatioF = 0.0f;
    double GeomtriqueRegistrationCost = 0.0;
    std::unique_ptr<MTH_MATRIX_CHGREF> ChangeRefMatrix;
    bool Center = true;
    std::unique_ptr<char[]> AffectedRef;  // NbRef flags
    bool InterpolateHisto = false;
    std::unique_ptr<MTH_MATRIX> InterpolationMatrix;
    std::unique_ptr<MTH_3D_DOUBLE[]> ICPListOfReferenceAlignedPoints;
    std::unique_ptr<MTH_3D_DOUBLE[]> ICPListOfFloatingAlignedPoints;
    std::string DiagnosticFolder;  // empty: the per-user folder
};
