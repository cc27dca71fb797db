// The kernel of the 2D filters and the structuring element of the morphology: a small rectangular
// array of integer or real coefficients, and the numbered catalogue of predefined kernels.
//
// Coefficients are row-major (index = row x SizeX + column). When a real array exists every reader
// uses it and ignores the integer one. The centre of a kernel of odd sizes is column SizeX / 2,
// row SizeY / 2. Catalogue numbers are an interface: callers pick 0, 6-9, 14, 50, 102 (filters)
// and 201, 204, 207 (structuring elements), and turn 14 through the compass with RotateFilter.
#pragma once

#include <memory>

class IPG_FILTER {
  public:
    // An integer kernel holding sizeX x sizeY copies of data (coefficients left 0 for null data).
    // Sizes below 1 are taken as 1.
    IPG_FILTER(const int* data, short sizeX, short sizeY);
    // A real kernel holding sizeX x sizeY copies of data (0 for null data). Sizes below 1 are 1.
    IPG_FILTER(const double* data, short sizeX, short sizeY);
    // A deep copy: each array the source has is copied.
    explicit IPG_FILTER(const IPG_FILTER* source);
    // Catalogue kernel n, integer coefficients; a number the catalogue does not hold gives kernel 0
    // (3x3 ones).
    explicit IPG_FILTER(int n);
    IPG_FILTER(const IPG_FILTER&) = delete;
    IPG_FILTER& operator=(const IPG_FILTER&) = delete;
    ~IPG_FILTER();

    int* GetDataFilter() const { return DataFilter.get(); }
    double* GetDatadFilter() const { return DatadFilter.get(); }
    short GetSizeX() const { return SizeX; }
    short GetSizeY() const { return SizeY; }

    // Coefficient i (row-major), the real one when a real array exists; 0 without arrays or for
    // i >= SizeX x SizeY (and for a negative i).
    double GetIndex(short i) const;
    // Coefficient at column x, row y; a real one truncated toward zero; 0 outside the kernel or
    // without arrays.
    int GetFilterValue(short x, short y) const;
    // Copy SizeX x SizeY values into the integer (real) array; nothing for null data or when the
    // kernel has no array of that kind.
    void SetDataFilter(const int* data);
    void SetDatadFilter(const double* data);
    // New width (height); below 1 becomes 1. Both arrays are replaced by new zeroed ones.
    void SetSizeX(short sizeX);
    void SetSizeY(short sizeY);
    // Turns the eight outer coefficients of a 3x3 kernel by one place: true counter-clockwise (the
    // new top-left is the old top), false clockwise. False without arrays; false with "la rotation
    // des filtres non 3x3 n'est pas gérée : RotateFilter" for any other size (kernel unchanged).
    [[nodiscard]] bool RotateFilter(bool direction);
    // Sum of the coefficients accumulated in single precision; 1 without arrays.
    float GetFactor() const;

    // The catalogue numbers, ascending.
    static const int* CatalogueNumbers(int& count);

  private:
    void Allocate();

    std::unique_ptr<int[]> DataFilter;
    std::unique_ptr<double[]> DatadFilter;
    short SizeX = 1;
    short SizeY = 1;
};
