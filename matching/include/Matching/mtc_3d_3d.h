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
    bool Apply() override;
    bool Apply(int stepX, int stepY, int stepZ, int fourth) override;
    // The same for 8-bit volume data (type 2 runs the 16-bit functional method).
    bool Apply_char(int stepX, int stepY, int stepZ, int fourth);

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

    // The methods the dispatch reaches. They answer false until they are built; they are virtual so
    // that a registration can be watched choosing one.
    virtual bool ComputeByICP();
    virtual bool ComputeByICPTPS();
    virtual bool ComputeByIconiqueMethod();
    virtual bool ComputeByIconiqueMethod(int stepX, int stepY, int stepZ, int fourth);
    virtual bool ComputeByIconiqueMethodForFunctional();
    virtual bool ComputeByIconiqueMethodForFunctional(int stepX, int stepY, int stepZ, int fourth);
    virtual bool ComputeByIconiqueMethod_char(int stepX, int stepY, int stepZ, int fourth);
    // The inverse of the rigid motion of Parameters (entries 0 .. 5) into inverse[0 .. 5], same
    // layout; the caller's other entries are left alone. False only for a null array or fewer than
    // 6 parameters.
    bool ComputeInverseParameters(double* inverse) const;

  protected:
    // Types 0 and 2 need both volumes and their voxels.
    bool InputsReady() const;
    // The iconic methods' one body: plain or functional, the sampling-step cost or the plain one,
    // 16-bit or 8-bit values.
    bool RunIconic(bool functional, bool stepped, bool lowByte, int stepX, int stepY, int stepZ, int fourth);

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
};
