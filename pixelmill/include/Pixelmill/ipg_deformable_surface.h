// The deformable contour (snake) of Pixelmill: a closed drawn contour of an image moved point by point
// towards the strong edges of the image while it keeps short and smooth, by a greedy search along each
// point's normal (DeformContour) or by a semi-implicit matrix scheme driven by the gradient forces or
// the gradient vector flow (DeformContourByPDE). It also carries the 2D statistical shape model (mean
// shape, standard deviations and modes) that IPG_DEFORMABLE_SURFACE_COST_FCT fits.
//
// Conventions:
// - Points are the contour's OBJ_ELEMENTs, x = column and y = row in pixels of ImaIn; the contour is
//   closed (the point after the last is the first). Every walk starts at the first point and moves
//   the contour's iteration cursor.
// - The contour found on an image (SetImage, FindContour) or given by SetContour is borrowed: its
//   points move in place and the object never deletes it. A contour the object builds itself (shape
//   model, copies) is owned; the caller takes it over with ReleaseContour.
// - Everything else the object holds (gradient images, force and flow matrices, the model) is its
//   own: copies are deep, and a setter takes ownership of what it is given.
// - Per-pixel matrices are float MTH_MATRIX of one row per image row: element (y, x) is pixel (x, y).
// - Nothing shows a message; results say what failed.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Maths/mth_matrix.h>
#include <Maths/mth_point.h>
#include <Pixelmill/ipg_processing.h>

#include <memory>
#include <string>
#include <vector>

// The parameters of a deformation, filled by the caller and copied by SetParameters.
struct IPG_SNAKE_PARAMETERS {
    double ImageWeight = 0.0;      // image term of GetEnergy; external force weight of the PDE scheme
    double CurvatureWeight = 0.0;  // curvature term; rigidity (fourth differences) of the PDE scheme
    double LengthWeight = 0.0;     // length term; diagonal (step) coefficient of the PDE scheme
    double Elasticity = 0.0;       // tension (second differences) of the PDE scheme
    double MinDistance = 0.0;      // shortest allowed segment, pixels (ResampleContour)
    double MaxDistance = 0.0;      // longest allowed segment, pixels (ResampleContour)
    double Convergence = 0.0;      // energy change that ends DeformContour; relative change for the PDE
    double MaxIterations = 0.0;    // largest number of passes of DeformContour
    short SearchRange = 0;         // half-width of the search along the normal, whole pixels
    double GvfMu = 0.0;            // regularisation weight of GradientVectorFlow
    int GvfIterations = 0;         // GradientVectorFlow sets it to 4 and runs that many iterations
};

// A 2D shape model as its three text files hold it (see Ipg_ReadShapeModel).
struct IPG_SHAPE_MODEL {
    std::vector<MTH_2D_DOUBLE> meanShape;  // points in mm, contour order
    std::vector<double> eigenValues;       // as read (the contour keeps sqrt|v|)
    MTH_MATRIX eigenVectors;               // 2 nbPts rows x nbVP columns of doubles, mm
};

// Reads a shape model: the mean-shape file (an unused integer, the point count nbPts, then nbPts
// pairs x y), the eigenvalue file (the mode count nbVP, 1 .. 32767, then nbVP values) and the
// eigenvector file (2 nbPts rows of nbVP values: row 2i the x and row 2i+1 the y component of point
// i, column j mode j). Numbers are single-precision, separated by any white space; "," is read as
// the decimal point. False, out untouched, for a file that cannot be read, a count below 1 or larger
// than what the file holds, a number that does not read whole or is not finite; nothing is
// allocated from a count before the file is known to hold it.
[[nodiscard]] bool Ipg_ReadShapeModel(const std::string& shapeFile, const std::string& eigenValueFile,
                                      const std::string& eigenVectorFile, IPG_SHAPE_MODEL& out);

class IPG_DEFORMABLE_SURFACE : public IPG_ONE_INPUT_NO_OUTPUT {
  public:
    // No image, contour, model, gradients or matrices; parameters all 0 until SetParameters.
    IPG_DEFORMABLE_SURFACE();
    // On the image (the name is not used: SetImage or SetContour gives the contour): Fx, Fy, U, V
    // and the six work matrices of GradientVectorFlow at the image's size; no gradient images yet.
    IPG_DEFORMABLE_SURFACE(DCM_STRUCT* image, const std::string& name);
    // On the image, with its Deriche gradients and a shape model read from the three files
    // (Ipg_ReadShapeModel): an owned contour holding the mean shape (element colour (255, 255, 0),
    // line colour (255, 255, 255)), mm converted to pixels (x by the column size, y by the row size)
    // when both pixel sizes exceed MinPixelSize; EigenValues sqrt|v|; CenterX, CenterY at the mean
    // shape's gravity centre; the default parameters 5.8, 1.2, 3.7, 13.0, 3.0, 7.0, 1e-5, 50.0, 2.
    // A model that does not read leaves the object without contour and model (HasModel false).
    IPG_DEFORMABLE_SURFACE(const std::string& shapeFile, const std::string& eigenValueFile,
                           const std::string& eigenVectorFile, DCM_STRUCT* image);
    // A copy on another image: an owned contour with the source contour's style and copies of its
    // nbPts points (from the source's iteration position), line colour white and element colour
    // yellow; the parameter record; the Deriche gradients of the image; nbPts, nbVP, the centre and
    // copies of the model, Fx, Fy, U and V. No GVF image, no work matrices, GVF false.
    IPG_DEFORMABLE_SURFACE(const IPG_DEFORMABLE_SURFACE* source, DCM_STRUCT* image);
    // Unless the source is this object: an owned copy of the source's contour on the source's image,
    // its image, the Deriche gradient magnitude of that image, the parameters, the model, nbPts,
    // nbVP and the centre. GradientX, GradientY, GradientGVF, the matrices and GVF stay as they were.
    IPG_DEFORMABLE_SURFACE& operator=(const IPG_DEFORMABLE_SURFACE& source);
    IPG_DEFORMABLE_SURFACE(const IPG_DEFORMABLE_SURFACE&) = delete;
    ~IPG_DEFORMABLE_SURFACE();

    // Works on a new image: forgets the contour, the model and the gradient images, GVF false,
    // makes Fx and Fy (and U, V and the work matrices when the object has them and their size
    // differs) at the image's size, finds the contour (FindContour) and builds the gradients
    // (InitGradient). True when a contour was found; false for a null image.
    [[nodiscard]] bool SetImage(DCM_STRUCT* image, bool byName, const std::string& name);
    // Contour = the first object of the image (byName false) or the first named exactly so; nbPts =
    // its point count. False, no contour, for no such object.
    [[nodiscard]] bool FindContour(DCM_STRUCT* image, bool byName, const std::string& name);
    // Gradient = Deriche gradient magnitude of ImaIn (code 503), GradientX and GradientY its
    // derivative images (range recomputed), GradientGVF a copy of ImaIn; then ComputeGradient. When
    // the filter fails no gradient image is kept and the forces are not computed.
    void InitGradient();
    // Fx, Fy = central differences of Gradient x 0.5 (one-sided rules on the border: the border
    // columns carry only Fy, the border rows only Fx, the corners 0), each divided by its largest
    // entry; a component whose largest entry is not above 0 stays 0. Nothing without Gradient or
    // without Fx, Fy of its size.
    void ComputeGradient();
    // U, V = the normalised gradient vector flow of Fx, Fy (GvfIterations set to 4); GradientX,
    // GradientY, GradientGVF = U, V and the flow magnitude / sqrt 2, times 1000, truncated.
    // Nothing without Gradient or without Fx, Fy, U, V and the work matrices of its size.
    void GradientVectorFlow();
    // Two passes: a segment longer than MaxDistance is halved (repeatedly; never for a MaxDistance
    // that is not positive), the first point of one shorter than MinDistance is deleted; nbPts = the
    // point count.
    void ResampleContour();
    // |CurvatureWeight C + LengthWeight L - ImageWeight G|, G the sum of Gradient's integer bilinear
    // samples at the points (0 outside the image). The absolute value is kept as the workstation has
    // always had it: away from any edge it rewards a longer contour. 0 without contour or Gradient.
    double GetEnergy();
    // Perimeter of the closed contour, pixels.
    double GetLength();
    // Sum over the points of the squared sine of the turning angle; points with a coinciding
    // neighbour add nothing.
    double GetCurvature();
    // Tries the point at k = -SearchRange .. SearchRange pixels along its normal (from its two
    // neighbours) and keeps the position of strictly highest energy, the lowest k on ties. 1 moved,
    // 0 not moved (also: no normal because the neighbours coincide, index outside, no Gradient), -1
    // when its work arrays cannot be allocated.
    short MovePoint(int index);
    // Passes of MovePoint over every point (nextAfterMove false: a point is moved again until it
    // stays, at most columns + rows times in one pass) until the energy changes by at most Convergence or
    // MaxIterations passes were made; a pass that lowered the energy is undone. resample: ResampleContour
    // before and after. False without contour or Gradient, with fewer than 3 points, or when MovePoint fails.
    [[nodiscard]] bool DeformContour(bool resample, bool nextAfterMove);
    // Semi-implicit steps X' = A^-1 (LengthWeight X + ImageWeight F) with A the circulant
    // pentadiagonal matrix of Elasticity and CurvatureWeight, F the forces (U, V with GVF, else Fx,
    // Fy) at the rounded point positions. nbIterations steps (at least one); 0: until the relative
    // energy change falls below Convergence, at most 5000 steps. Returns the steps made; 0 when the
    // forces are missing or A is singular (nothing moves).
    int DeformContourByPDE(int nbIterations);
    // The point coordinates in contour order from the first.
    std::vector<MTH_2D_DOUBLE> SaveConfiguration();
    // Gives the i-th point the i-th saved coordinates, for as many points as both hold.
    void RestoreConfiguration(const std::vector<MTH_2D_DOUBLE>& snapshot);
    // Copies every field of p (null: nothing).
    void SetParameters(const IPG_SNAKE_PARAMETERS* p);

    OBJ_OBJECT* GetContour() const { return Contour; }
    // A borrowed contour; nbPts unchanged. An owned contour held before is deleted.
    void SetContour(OBJ_OBJECT* contour);
    // Hands an owned contour to the caller (null when the contour is borrowed or missing); the object
    // keeps pointing at it until it gets another one.
    [[nodiscard]] std::unique_ptr<OBJ_OBJECT> ReleaseContour() { return std::move(OwnedContour); }
    int GetnbPts() const { return nbPts; }
    short GetnbVP() const { return nbVP; }
    // A shape model is held: nbVP modes over nbPts points.
    bool HasModel() const { return EigenVectors != nullptr && nbVP > 0; }
    const std::vector<double>& GetEigenValues() const { return EigenValues; }
    const MTH_MATRIX* GetEigenVectors() const { return EigenVectors.get(); }
    IPG_SNAKE_PARAMETERS* GetParameters() { return &Parameters; }
    double GetMinPixelSize() const { return MinPixelSize; }
    // The position (pixels) on which a fitted shape is centred.
    double GetCenterX() const { return CenterX; }
    double GetCenterY() const { return CenterY; }
    void SetCenter(const double x, const double y) {
        CenterX = x;
        CenterY = y;
    }

    // Images and matrices: getters borrow; setters take ownership (what the object held is deleted
    // unless it is the very object given again).
    DCM_STRUCT* GetGradient() const { return Gradient.get(); }
    void SetGradient(std::unique_ptr<DCM_STRUCT> image) { Adopt(Gradient, std::move(image)); }
    DCM_STRUCT* GetXGradient() const { return GradientX.get(); }
    void SetGradientX(std::unique_ptr<DCM_STRUCT> image) { Adopt(GradientX, std::move(image)); }
    DCM_STRUCT* GetYGradient() const { return GradientY.get(); }
    void SetGradientY(std::unique_ptr<DCM_STRUCT> image) { Adopt(GradientY, std::move(image)); }
    DCM_STRUCT* GetGVF() const { return GradientGVF.get(); }
    DCM_STRUCT* GetGVFGradient() const { return GradientGVF.get(); }
    void SetGradientGVF(std::unique_ptr<DCM_STRUCT> image) { Adopt(GradientGVF, std::move(image)); }
    MTH_MATRIX* GetFx() const { return Fx.get(); }
    void SetFx(std::unique_ptr<MTH_MATRIX> m) { Adopt(Fx, std::move(m)); }
    MTH_MATRIX* GetFy() const { return Fy.get(); }
    void SetFy(std::unique_ptr<MTH_MATRIX> m) { Adopt(Fy, std::move(m)); }
    MTH_MATRIX* GetU() const { return U.get(); }
    void SetU(std::unique_ptr<MTH_MATRIX> m) { Adopt(U, std::move(m)); }
    MTH_MATRIX* GetV() const { return V.get(); }
    void SetV(std::unique_ptr<MTH_MATRIX> m) { Adopt(V, std::move(m)); }
    void SetGVF(const bool on) { GVF = on; }
    bool GetGVFFlag() const { return GVF; }

  private:
    template <typename T>
    static void Adopt(std::unique_ptr<T>& held, std::unique_ptr<T> given) {
        if (given.get() == held.get()) {
            given.release();  // already ours: keep it, free nothing
            return;
        }
        held = std::move(given);
    }
    // Forgets the contour, deleting it when owned.
    void DropContour();
    // Replaces the contour by an owned copy of source's style and of count points of it from its
    // iteration position, on the image; white line, yellow control points. Null source: no contour.
    void CopyContourFrom(OBJ_OBJECT* source, int count, DCM_STRUCT* image);
    // Number of points the walks visit: nbPts, or 0 without contour or points.
    int Walked() const;
    // The flow's matrices and the work matrices at the image's size.
    void MakeFlowMatrices(int rows, int cols);
    // Remakes the flow and work matrices the object has when their size is not the image's.
    void ResizeFlowMatrices(int rows, int cols);

    OBJ_OBJECT* Contour = nullptr;
    std::unique_ptr<OBJ_OBJECT> OwnedContour;  // Contour when the object built it
    std::unique_ptr<MTH_MATRIX> EigenVectors;
    double MinPixelSize = 0.01;
    int nbPts = 0;
    short nbVP = 0;
    std::vector<double> EigenValues;
    IPG_SNAKE_PARAMETERS Parameters;
    std::unique_ptr<DCM_STRUCT> Gradient;
    std::unique_ptr<DCM_STRUCT> GradientX;
    std::unique_ptr<DCM_STRUCT> GradientY;
    std::unique_ptr<DCM_STRUCT> GradientGVF;
    std::unique_ptr<MTH_MATRIX> Fx;
    std::unique_ptr<MTH_MATRIX> Fy;
    std::unique_ptr<MTH_MATRIX> U;
    std::unique_ptr<MTH_MATRIX> V;
    bool GVF = false;
    std::unique_ptr<MTH_MATRIX> GvfNorm2;
    std::unique_ptr<MTH_MATRIX> GvfC1;
    std::unique_ptr<MTH_MATRIX> GvfC2;
    std::unique_ptr<MTH_MATRIX> GvfMagnitude;
    std::unique_ptr<MTH_MATRIX> LaplacianU;
    std::unique_ptr<MTH_MATRIX> LaplacianV;
    double CenterX = 0.0;
    double CenterY = 0.0;
};
