// The base of the operations that work with kernels (the filter operation and the morphology): it
// owns one predefined kernel chosen by catalogue number and one user kernel given as an array, and
// records how the operation treats the image border.
#pragma once

#include <Pixelmill/ipg_filter.h>
#include <Pixelmill/ipg_processing.h>

#include <memory>

// The value of an output pixel without value (the border band under border type 3, an erosion
// that found no usable neighbour): above the marker, skipped by range scans.
constexpr int32_t IPG_NO_VALUE = 17000000;

class IPG_FILTER_VIRTUAL : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    // No kernels, number -1, border type 0.
    IPG_FILTER_VIRTUAL() = default;
    // A fresh base (operation fields not copied) with deep copies of the source's kernels, its
    // number and its border type.
    IPG_FILTER_VIRTUAL(const IPG_FILTER_VIRTUAL& source);
    IPG_FILTER_VIRTUAL& operator=(const IPG_FILTER_VIRTUAL&) = delete;
    ~IPG_FILTER_VIRTUAL();

    // Replaces the predefined kernel by catalogue kernel n and records n, also a number the
    // catalogue does not hold (the kernel is then kernel 0).
    void SetDefinedFilter(int n);
    // Replaces the user kernel by a copy of data (sizes narrowed to short) and sets the number to
    // -1; the predefined kernel stays.
    void SetUserFilter(const int* data, int sizeX, int sizeY);
    IPG_FILTER* GetDefineFilter() const { return DefineFilter.get(); }
    IPG_FILTER* GetUserFilter() const { return UserFilter.get(); }
    int GetDefinedFilterNumber() const { return DefinedFilterNumber; }
    int GetImageBorderType() const { return ImageBorderType; }
    void SetImageBorderType(const int type) { ImageBorderType = type; }
    // RotateFilter on that kernel; false when it does not exist.
    [[nodiscard]] bool RotateDefinedFilter(const bool direction) const {
        return DefineFilter && DefineFilter->RotateFilter(direction);
    }
    [[nodiscard]] bool RotateUserFilter(const bool direction) const {
        return UserFilter && UserFilter->RotateFilter(direction);
    }

  protected:
    // Prepares ImaOut (of ImaIn's size) by the border type for a kernel of that size: 0 or 1 every
    // pixel 0, 3 every pixel IPG_NO_VALUE, any other type leaves it as it is. The operation then
    // writes every pixel inside the band of half the kernel, so only that band is filled.
    void PrepareBorder(short kernelX, short kernelY) const;
    // ImaOut exists ("image de sortie non allouée" otherwise) and ImaOut and the mask, when there is
    // one, have ImaIn's size (the size message otherwise).
    bool CheckImages() const;

    std::unique_ptr<IPG_FILTER> DefineFilter;
    std::unique_ptr<IPG_FILTER> UserFilter;
    int DefinedFilterNumber = -1;
    int ImageBorderType = 0;
};
