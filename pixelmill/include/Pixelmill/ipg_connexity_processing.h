// Connected components: the 8-connected regions of the pixels of one object value, kept as records
// of pixel positions; keeping the largest or the N largest of them in an output image, and moments
// and two shape features per component.
//
// The labelling (code 800) builds the component list that every other code reads:
// - provisional labels are given in a first raster scan (rows top to bottom, columns left to
//   right); a pixel of the object value takes the first label among its labelled neighbours up,
//   up-left, up-right and left (a new label when it has none), and the other labels it sees are
//   noted as equivalent to that one;
// - before each pixel, whatever it holds, the labelling fails with "Nombre d'étiquettes max
//   dépassés" once NbCompMax labels exist; a label created at the very last pixel does not fail;
// - the equivalences are resolved pair by pair in ascending (lower, higher) order, a merged set
//   taking the representative of the higher label's set; the records follow the ascending order of
//   the representatives (not always a set's largest label) and positions (x = column, y = row, as
//   doubles) are in raster order.
// Codes 801 to 806 without a component list give false without a message.
#pragma once

#include <Maths/mth_point.h>
#include <Pixelmill/ipg_processing.h>

#include <memory>
#include <vector>

// One component: its pixel positions (owned) and its label.
class IPG_CONNECTED_COMPONENT {
  public:
    // No positions, count 0, label 0.
    IPG_CONNECTED_COMPONENT() = default;
    // n positions, each (0, 0); a negative n gives none.
    IPG_CONNECTED_COMPONENT(int n, int label);
    // Label and count copied; the positions copied when the source has them.
    IPG_CONNECTED_COMPONENT(const IPG_CONNECTED_COMPONENT& source);
    IPG_CONNECTED_COMPONENT& operator=(const IPG_CONNECTED_COMPONENT& source);
    IPG_CONNECTED_COMPONENT(IPG_CONNECTED_COMPONENT&&) noexcept = default;
    IPG_CONNECTED_COMPONENT& operator=(IPG_CONNECTED_COMPONENT&&) noexcept = default;
    ~IPG_CONNECTED_COMPONENT() = default;

    MTH_2D_DOUBLE* GetResidents() const { return Residents.get(); }
    int GetNbResidents() const { return NbResidents; }
    int GetLabel() const { return Label; }
    // Sets the count only: the array is not resized, so the count must not exceed it.
    void SetNbResidents(const int n) { NbResidents = n; }
    // Takes the array as its own; the previous one is released.
    void SetResidents(std::unique_ptr<MTH_2D_DOUBLE[]> array) { Residents = std::move(array); }
    // Position i, when an array exists (i is not checked against the count).
    void SetResidents(const MTH_2D_DOUBLE point, int i) {
        if (Residents) Residents[i] = point;
    }
    void SetResidents(double x, double y, int i) { SetResidents(MTH_2D_DOUBLE(x, y), i); }

  private:
    std::unique_ptr<MTH_2D_DOUBLE[]> Residents;
    int NbResidents = 0;
    int Label = 0;
};

// The provisional label of a pixel not labelled yet (0xFFFF in the old 16-bit labels).
constexpr int32_t IPG_NO_LABEL = -1;

// Writes into distinct the different labels among the first n entries, IPG_NO_LABEL skipped, in
// order of first appearance, and their number into count (0 when none).
void Ipg_LabelsNumberCalculation(const int32_t* labels, int n, int32_t* distinct, int* count);
// a's count minus b's: sorting by it orders by ascending size.
int Ipg_CompareNrOfResidents(const IPG_CONNECTED_COMPONENT* a, const IPG_CONNECTED_COMPONENT* b);

class IPG_CONNEXITY_PROCESSING : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    using ComponentList = std::vector<IPG_CONNECTED_COMPONENT>;

    // Input set, object value, code 800, NbCompMax 2000, N 1, no list; P, Q and the minimal size 0.
    IPG_CONNEXITY_PROCESSING(DCM_STRUCT* image, int value);
    // The same with a mask, which no operation uses.
    IPG_CONNEXITY_PROCESSING(DCM_STRUCT* image, DCM_STRUCT* roi, int value);
    // A fresh base (no images, code 0, mode 301) with a copy of the source's records (when it has a
    // list), its NbCompMax, value and N; no features, no moments.
    IPG_CONNEXITY_PROCESSING(const IPG_CONNEXITY_PROCESSING& source);
    IPG_CONNEXITY_PROCESSING& operator=(const IPG_CONNEXITY_PROCESSING&) = delete;
    ~IPG_CONNEXITY_PROCESSING();

    // Code 800; no features and no moments.
    void SetDefaultParameters();
    // 800 labelling, 801 keep the largest, 802 keep the N largest, 804 geometric moments, 805
    // central moments, 806 shape features; 803 and any other code false.
    [[nodiscard]] bool Apply();

    // Labels the 8-connected regions of the object value of ImaIn (see the top of this file). An
    // image without such pixel gives an empty list and true. False without input (silently), with
    // "Allocation mémoire impossible" when the working data cannot be had (also for a negative
    // NbCompMax), with "Nombre d'étiquettes max dépassés" past NbCompMax labels (no list then).
    [[nodiscard]] bool Labelling_8Neighbors();
    // ImaOut receives ImaIn's pixels, then every component but the largest (the first of equal
    // largest in list order) is erased: set to 0 for the object value 0x1000001, to 0x1000001 for
    // the object value 0 (holes filled); other values leave the copy as it is. Range recomputed, no
    // output mode. False without input, output or list (silently) and with "Taille de l'image de
    // sortie invalide" for an output of another size (output untouched).
    [[nodiscard]] bool KeepLargestConnectedComponent();
    // As code 801, keeping the N largest: the list is sorted by ascending size, stable for equal
    // sizes (it stays so), and walked from its end; N <= 0 erases every component.
    [[nodiscard]] bool KeepNLargestConnectedComponent();
    // Per record, the sum over its positions (truncated to integers) of x^P y^Q, the sum truncated
    // toward zero after every addition (in a double: exact to 2^53, never overflowing).
    [[nodiscard]] bool ComputeGeometricMomentOfComponents();
    // Per record, the sum of dx^P dy^Q about its centroid, dx or dy exactly 0 counted as 1e-9.
    // MomentGeo is left holding m00; P and Q are kept.
    [[nodiscard]] bool ComputeCentralMomentOfComponents();
    // Per record from its central moments: angle 0.5 atan2(2 mu11, mu20 - mu02) and elongation
    // ((mu20 - mu02)^2 + 4 mu11^2) / (mu20 + mu02)^2 (0 when mu20 + mu02 is 0). Leaves P = Q = 1,
    // MomentCent holding mu11 and MomentGeo m00.
    [[nodiscard]] bool ShapesFeaturesOfComponents();

    // The component list (null before a labelling and after one that failed); the operation keeps it.
    ComponentList* GetComponents() const { return Components.get(); }
    int GetNbComponents() const { return Components ? static_cast<int>(Components->size()) : 0; }
    int GetNrOfComponentsToKeep() const { return NrOfComponentsToKeep; }
    // One value per record in list order; null until computed.
    double* GetMomentGeo() const { return MomentGeo.get(); }
    double* GetMomentCent() const { return MomentCent.get(); }
    // Never filled: always null.
    std::vector<std::vector<double>>* GetStatFeat() const { return StatFeat.get(); }
    // Element 0 the angles, element 1 the elongations; null until code 806 ran.
    std::vector<std::vector<double>>* GetShapeFeat() const { return ShapeFeat.get(); }
    void SetNbCompMax(const int n) { NbCompMax = n; }
    int GetNbCompMax() const { return NbCompMax; }
    void SetNrOfComponentsToKeep(const int n) { NrOfComponentsToKeep = n; }
    void SetValue(const int value) { Value = value; }
    int GetValue() const { return Value; }
    void SetP(const int p) { P = p; }
    void SetQ(const int q) { Q = q; }
    int GetP() const { return P; }
    int GetQ() const { return Q; }
    void SetMinimalSizeOfComponent(const int n) { MinimalSizeOfComponent = n; }

  private:
    // The checks shared by codes 801 and 802; false when the output is not to be written.
    bool CanWriteOutput() const;
    // Copies the input into the output, erases every record whose keep flag is false, recomputes
    // the output's range.
    void WriteKept(const std::vector<bool>& keep);
    // Code 804's sums for (p, q), one per record.
    std::unique_ptr<double[]> GeometricMoments(int p, int q) const;
    // Code 805's sums for (P, Q), one per record; MomentGeo set to m00.
    std::unique_ptr<double[]> CentralMoments();

    std::unique_ptr<ComponentList> Components;
    int NbCompMax = 2000;
    int Value = 0;
    int NrOfComponentsToKeep = 1;
    std::unique_ptr<std::vector<std::vector<double>>> StatFeat;
    std::unique_ptr<std::vector<std::vector<double>>> ShapeFeat;
    int P = 0;
    int Q = 0;
    std::unique_ptr<double[]> MomentGeo;
    std::unique_ptr<double[]> MomentCent;
    int MinimalSizeOfComponent = 0;
};
