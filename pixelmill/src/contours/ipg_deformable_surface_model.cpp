// The 2D shape model of the deformable contour: its three text files, the constructor that reads
// them onto an image, and the cost function that fits the model by simulated annealing.
#include <Maths/mth_random.h>
#include <Pixelmill/ipg_deformable_surface.h>
#include <Pixelmill/ipg_deformable_surface_cost_fct.h>
#include <Standard/std_regular_file.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

// Type code of the double-precision matrix that holds the eigenvectors and is filled through
// GetEDataAddress.
constexpr int kDoubleMatrix = 0;
// Pixel sizes (mm) must exceed this before model coordinates are converted to pixels.
constexpr double kMinPixelSize = 0.01;

// Model coordinates (mm) are converted to pixels of the image only when both its pixel sizes exceed
// the smallest pixel size.
bool ConvertsMillimetres(const DCM_STRUCT* image) {
    // Both sizes must pass, so the two axes are either converted together or not at all, and the
    // divisions by pixel size never meet a zero.
    return image != nullptr && image->GetColPixelSize() > kMinPixelSize &&
           image->GetRowPixelSize() > kMinPixelSize;
}

// The white-space separated words of a text file; false when it cannot be read.
bool ReadWords(const std::string& path, std::vector<std::string>& words) {
    if (!Std_IsRegularFile(path)) return false;  // a named pipe would wait for a writer for good
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal; only a real read error counts as failure. The
    // caller's list is cleared after this test, so it is kept on failure.
    if (in.bad()) return false;
    words.clear();
    size_t i = 0;
    auto space = [](char c) {
        // The characters are spelled out so that the split does not depend on the locale.
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        // Blanks at the end of the file leave an empty word, which is dropped here.
        if (i > start) words.emplace_back(text, start, i - start);
    }
    return true;
}

// A whole word as an integer (an optional sign).
bool ParseInt(const std::string& word, long long& out) {
    const char* first = word.data();
    const char* last = first + word.size();
    // std::from_chars does not accept a leading plus sign, so it is stepped over by hand.
    if (first != last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, out);
    // The whole word must be used up: "12abc" and "3.0" are refused, and so is a number too large
    // for the type.
    return r.ec == std::errc() && r.ptr == last;
}

// A whole word as a finite single-precision number ("," read as ".").
bool ParseFloat(std::string word, double& out) {
    std::replace(word.begin(), word.end(), ',', '.');
    const char* first = word.data();
    const char* last = first + word.size();
    if (first != last && *first == '+') ++first;
    // Parsed in single precision and then widened, so the doubles in the model carry float
    // accuracy only.
    float value = 0.0f;
    const auto r = std::from_chars(first, last, value);
    // std::from_chars also accepts words such as "inf" and "nan", which the finite test turns
    // away.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

// Reads the three files in an order where each count fixes the size of what follows: the points
// set the rows of the eigenvectors and the modes set their columns. Everything goes into locals
// first, so a false result leaves out unchanged.
bool Ipg_ReadShapeModel(const std::string& shapeFile, const std::string& eigenValueFile,
                        const std::string& eigenVectorFile, IPG_SHAPE_MODEL& out) {
    std::vector<std::string> words;
    // Mean shape: an unused integer, nbPts, then nbPts pairs.
    long long unused = 0;
    long long points = 0;
    if (!ReadWords(shapeFile, words) || words.size() < 2 || !ParseInt(words[0], unused) ||
        !ParseInt(words[1], points))
        return false;
    // The available words are divided rather than the count multiplied, so a huge count cannot
    // overflow. For 64 points 130 words are needed, as (130 - 2) / 2 = 64.
    if (points < 1 || static_cast<unsigned long long>(points) > (words.size() - 2) / 2) return false;
    const size_t nbPts = static_cast<size_t>(points);
    std::vector<MTH_2D_DOUBLE> mean(nbPts);
    for (size_t i = 0; i < nbPts; ++i)
        if (!ParseFloat(words[2 + 2 * i], mean[i].x) || !ParseFloat(words[3 + 2 * i], mean[i].y))
            return false;

    // Eigenvalues: nbVP (a short count), then nbVP values.
    long long modes = 0;
    if (!ReadWords(eigenValueFile, words) || words.empty() || !ParseInt(words[0], modes)) return false;
    // The limit is that of short because nbVP is stored as one. The list is known to be non-empty
    // here, so subtracting 1 cannot wrap round.
    if (modes < 1 || modes > std::numeric_limits<short>::max() ||
        static_cast<unsigned long long>(modes) > words.size() - 1)
        return false;
    const size_t nbVP = static_cast<size_t>(modes);
    std::vector<double> values(nbVP);
    for (size_t k = 0; k < nbVP; ++k)
        if (!ParseFloat(words[1 + k], values[k])) return false;

    // Eigenvectors: 2 nbPts rows of nbVP values.
    if (!ReadWords(eigenVectorFile, words)) return false;
    const size_t rows = 2 * nbPts;
    // Again a division instead of a product: 64 points and 10 modes need 128 rows, and 1280 / 10
    // is just enough. Words beyond that are ignored. The matrix takes int sizes, hence the second
    // test.
    if (words.size() / nbVP < rows || rows > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    MTH_MATRIX vectors(static_cast<int>(rows), static_cast<int>(nbVP), kDoubleMatrix);
    if (!vectors.IsAllocated()) return false;
    double* e = vectors.GetEDataAddress();
    // The file goes into the matrix row by row. Row 2i holds the x part of point i and row 2i + 1
    // its y part, which is how CreateNewSolution reads them.
    for (size_t i = 0; i < rows * nbVP; ++i)
        if (!ParseFloat(words[i], e[i])) return false;

    out.meanShape = std::move(mean);
    out.eigenValues = std::move(values);
    out.eigenVectors = std::move(vectors);
    return true;
}

// Sets the weights used for the fit, computes the gradients and lays the mean shape on the image
// as the starting contour. If the model cannot be read, the gradients stay but there is no contour
// and no modes.
IPG_DEFORMABLE_SURFACE::IPG_DEFORMABLE_SURFACE(const std::string& shapeFile,
                                               const std::string& eigenValueFile,
                                               const std::string& eigenVectorFile, DCM_STRUCT* image) {
    ImaIn = image;
    MinPixelSize = kMinPixelSize;
    Parameters.ImageWeight = 5.8;
    Parameters.CurvatureWeight = 1.2;
    Parameters.LengthWeight = 3.7;
    Parameters.Elasticity = 13.0;
    Parameters.MinDistance = 3.0;
    Parameters.MaxDistance = 7.0;
    Parameters.Convergence = 1e-5;
    Parameters.MaxIterations = 50.0;
    Parameters.SearchRange = 2;
    // Needs ImaIn, which is set above. Fx and Fy are still null here, so the force computation
    // inside returns without doing anything.
    InitGradient();
    // The constructor keeps only the gradients the fit samples: no GVF image, no forces.
    GradientGVF.reset();

    IPG_SHAPE_MODEL model;
    if (!Ipg_ReadShapeModel(shapeFile, eigenValueFile, eigenVectorFile, model)) return;
    auto contour = std::make_unique<OBJ_OBJECT>(image);
    contour->SetElementColor(255, 255, 0);
    contour->SetLineColor(255, 255, 255);
    const bool convert = ConvertsMillimetres(image);
    for (const MTH_2D_DOUBLE& p : model.meanShape) {
        double x = p.x;
        double y = p.y;
        if (convert) {
            // At 0.5 mm per pixel a coordinate of 50 mm becomes column 100.
            x /= image->GetColPixelSize();
            y /= image->GetRowPixelSize();
        }
        contour->Add(new OBJ_ELEMENT(static_cast<float>(x), static_cast<float>(y)));
    }
    nbPts = contour->GetCount();
    nbVP = static_cast<short>(model.eigenValues.size());
    // EigenValues keeps the square roots, not the values from the file: 25 is stored as 5, the
    // standard deviation of that mode. The absolute value keeps a slightly negative entry from
    // becoming NaN.
    EigenValues.resize(model.eigenValues.size());
    for (size_t k = 0; k < EigenValues.size(); ++k)
        EigenValues[k] = std::sqrt(std::fabs(model.eigenValues[k]));
    EigenVectors = std::make_unique<MTH_MATRIX>(std::move(model.eigenVectors));
    // The centre is taken from the undeformed mean shape, and CreateNewSolution later moves
    // contours back to it.
    contour->GetObjectGravityCenter(&CenterX, &CenterY);
    OwnedContour = std::move(contour);
    Contour = OwnedContour.get();
}

// ---------------------------------------------------------------------------------------------
// IPG_DEFORMABLE_SURFACE_COST_FCT

IPG_DEFORMABLE_SURFACE_COST_FCT::IPG_DEFORMABLE_SURFACE_COST_FCT(const IPG_DEFORMABLE_SURFACE* snake, int n)
    : MTH_FUNCT(std::max(n, 0)) {
    // The fit works on a copy of the snake with a contour of its own, so the caller's contour is
    // not moved and the result has to be fetched from the copy.
    Snake = std::make_unique<IPG_DEFORMABLE_SURFACE>();
    if (snake != nullptr) *Snake = *snake;
    Image = Snake->GetImaIn();
    PatternContour = Snake->GetContour() != nullptr ? std::make_unique<OBJ_OBJECT>(Image, Snake->GetContour())
                                                    : std::make_unique<OBJ_OBJECT>(Image);
}

IPG_DEFORMABLE_SURFACE_COST_FCT::~IPG_DEFORMABLE_SURFACE_COST_FCT() = default;

// Tells whether the parameters, the modes and both contours fit together, so the loops can index
// without further tests. There must be one parameter per mode, two matrix rows per point and
// exactly n points in the pattern; the snake's contour may hold more.
bool IPG_DEFORMABLE_SURFACE_COST_FCT::Consistent() const {
    const MTH_MATRIX* modes = Snake->GetEigenVectors();
    const int n = Snake->GetnbPts();
    return Snake->HasModel() && nbParams == Snake->GetnbVP() && nbParams > 0 &&
           Snake->GetEigenValues().size() == static_cast<size_t>(nbParams) && modes->IsAllocated() &&
           modes->GetNbRows() == 2 * n && modes->GetNbCols() == nbParams && Snake->GetContour() != nullptr &&
           Snake->GetContour()->GetCount() >= n && PatternContour->GetCount() == n && n > 0;
}

void IPG_DEFORMABLE_SURFACE_COST_FCT::GenerateVectorDeplacement(short n, const double* sigma, double factor,
                                                                double* out) {
    for (short i = 0; i < n; ++i) {
        // Two random draws per mode, first for the sign and then for the size; changing their
        // order changes the sequence a given generator state leads to.
        const double s = Mth_Random3(0) == 1 ? -1.0 : 1.0;
        const double r = Mth_Random1(1);
        // The draw replaces the old weight instead of adding to it. With sign -1, factor 2, r =
        // 0.5 and sigma 5 the weight is -5, so modes with a large spread get larger weights.
        out[i] = s * factor * r * sigma[i];
    }
}

// Places each point at its pattern position plus the weighted sum of the modes. Starting from
// PatternContour each time means that displacements do not pile up over thousands of transitions.
bool IPG_DEFORMABLE_SURFACE_COST_FCT::CreateNewSolution(const double* weights) {
    if (weights == nullptr || !Consistent()) return false;
    const int n = Snake->GetnbPts();
    const MTH_MATRIX& modes = *Snake->GetEigenVectors();
    const bool convert = ConvertsMillimetres(Image);
    OBJ_OBJECT* contour = Snake->GetContour();
    PatternContour->First();
    contour->First();
    for (int i = 0; i < n; ++i) {
        // The displacement of point i, mm, accumulated in mode order.
        double dx = 0.0;
        double dy = 0.0;
        for (int j = 0; j < nbParams; ++j) {
            // Mode entries 0.2 and -0.1 with weights 10 and 5 give 2 - 0.5 = 1.5 mm, which is 3
            // pixels at 0.5 mm per pixel.
            dx += modes.Get(2 * i, j) * weights[j];
            dy += modes.Get(2 * i + 1, j) * weights[j];
        }
        if (convert) {
            dx /= Image->GetColPixelSize();
            dy /= Image->GetRowPixelSize();
        }
        const OBJ_ELEMENT* p = PatternContour->GetCurrent();
        OBJ_ELEMENT* q = contour->GetCurrent();
        q->x = static_cast<float>(p->x + dx);
        q->y = static_cast<float>(p->y + dy);
        PatternContour->Next();
        contour->Next();
    }
    // Shifts the whole contour so that its centre of gravity falls on the model's again; the
    // weights then change the shape but not the place.
    if (Centering) {
        double gx = 0.0;
        double gy = 0.0;
        contour->GetObjectGravityCenter(&gx, &gy);
        const double sx = Snake->GetCenterX() - gx;
        const double sy = Snake->GetCenterY() - gy;
        contour->First();
        for (int i = 0; i < n; ++i) {
            OBJ_ELEMENT* q = contour->GetCurrent();
            q->x = static_cast<float>(q->x + sx);
            q->y = static_cast<float>(q->y + sy);
            contour->Next();
        }
    }
    return true;
}

bool IPG_DEFORMABLE_SURFACE_COST_FCT::SimAnnComputeTransition() {
    if (!Consistent()) return false;
    // Saved before the draw overwrites the parameters, so that the inverse transition can undo it.
    // Only the latest transition can be undone.
    SavedParameters.assign(parameters.begin(), parameters.end());
    GenerateVectorDeplacement(static_cast<short>(nbParams), Snake->GetEigenValues().data(),
                              DisplacementFactor, parameters.data());
    return CreateNewSolution(parameters.data());
}

bool IPG_DEFORMABLE_SURFACE_COST_FCT::SimAnnComputeInverseTransition() {
    // The sizes differ when no matching set has been saved, for instance after Apply has cleared
    // it; nothing is changed then.
    if (SavedParameters.size() != parameters.size()) return false;
    std::copy(SavedParameters.begin(), SavedParameters.end(), parameters.begin());
    // Restoring the weights is not enough: the contour must be rebuilt too, because Evaluate reads
    // the energy from it.
    return CreateNewSolution(parameters.data());
}

void IPG_DEFORMABLE_SURFACE_COST_FCT::Evaluate() {
    // The sign is turned so that a lower cost means a higher energy, the same direction MovePoint
    // prefers.
    value = -Snake->GetEnergy();
    defined = true;
}

void IPG_DEFORMABLE_SURFACE_COST_FCT::InitialiseSimAnn() {
    // Relies on InitialValue, which Apply sets before it starts the annealing.
    InitialTemperatureFromMoves(InitialValue);
}

bool IPG_DEFORMABLE_SURFACE_COST_FCT::Apply() {
    if (!Consistent()) return false;
    SIMULATED_ANNEALING_PARAM record;
    record.temperatureFactor = 0.9;
    record.maxTransitionsPerStage = 500;
    record.maxStagesWithoutGain = 500;
    record.maxSuccessiveRejections = 50;
    record.maxStages = 5000;
    record.initialTemperature = 2000.0;
    record.finalTemperature = -2000.0;
    record.scale = 2.0;
    record.scaleFactor = 1.5;
    // The search starts with each weight at one standard deviation of its mode. SavedParameters
    // gets the same values, so an inverse transition has a full set to return to from the start.
    const std::vector<double> start = Snake->GetEigenValues();
    SavedParameters = start;
    SetDefined(true);
    // Cost of the contour as it stands, before any weights have been applied to it.
    InitialValue = -Snake->GetEnergy();
    int64_t iterations = 0;
    ComputeOptimumSimmulatedAnnealing(&record, start.data(), 100, 0.0001, &iterations);
    // The contour still shows the last shape built during the run, so it is rebuilt from the
    // parameters the annealing ended with. The result tells whether this worked.
    const bool built = CreateNewSolution(parameters.data());
    SavedParameters.clear();
    return built;
}
