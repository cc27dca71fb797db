/*
 * Keeps the kernels of a filter operation and readies its images. A kernel is either built from a
 * number or from caller data, and a copy gets its own kernels but not the source's images.
 * CheckImages reports unusable images through a message, and PrepareBorder fills the margin that a
 * centred kernel cannot reach.
 */
#include <Pixelmill/ipg_filter_virtual.h>

#include <algorithm>

IPG_FILTER_VIRTUAL::IPG_FILTER_VIRTUAL(const IPG_FILTER_VIRTUAL& source)
    : IPG_ONE_INPUT_ONE_OUTPUT(),
      DefinedFilterNumber(source.DefinedFilterNumber),
      ImageBorderType(source.ImageBorderType) {
    if (source.DefineFilter) DefineFilter = std::make_unique<IPG_FILTER>(source.DefineFilter.get());
    if (source.UserFilter) UserFilter = std::make_unique<IPG_FILTER>(source.UserFilter.get());
}

IPG_FILTER_VIRTUAL::~IPG_FILTER_VIRTUAL() = default;

// The number changes only after the kernel is built, so an exception in construction leaves both
// former values.
void IPG_FILTER_VIRTUAL::SetDefinedFilter(int n) {
    DefineFilter = std::make_unique<IPG_FILTER>(n);
    DefinedFilterNumber = n;
}

void IPG_FILTER_VIRTUAL::SetUserFilter(const int* data, int sizeX, int sizeY) {
    UserFilter = std::make_unique<IPG_FILTER>(data, static_cast<short>(sizeX), static_cast<short>(sizeY));
    DefinedFilterNumber = -1;
}

void IPG_FILTER_VIRTUAL::PrepareBorder(short kernelX, short kernelY) const {
    int32_t* out = Ipg_Pixels(ImaOut);
    if (out == nullptr) return;
    int32_t value = 0;
    if (ImageBorderType == 3) {
        value = IPG_NO_VALUE;
    } else if (ImageBorderType != 0 && ImageBorderType != 1) {
        return;
    }
    const size_t cols = ImaOut->Data->GetNbOfCols();
    const size_t rows = ImaOut->Data->GetNbOfRows();
    // Half sizes round down: a 5 x 3 kernel on a 10 x 8 image gives hx = 2 and hy = 1, so rows 0
    // and 7 are filled, then columns 0, 1, 8 and 9 of rows 1 to 6.
    const size_t hx = static_cast<size_t>(std::max<short>(kernelX, 1) / 2);
    const size_t hy = static_cast<size_t>(std::max<short>(kernelY, 1) / 2);
    if (cols < 2 * hx + 1 || rows < 2 * hy + 1) {
        std::fill(out, out + ImaOut->Data->GetSize(), value);
        return;
    }
    // The operation writes every pixel inside the band: only the band needs the value.
    std::fill(out, out + hy * cols, value);
    std::fill(out + (rows - hy) * cols, out + rows * cols, value);
    for (size_t y = hy; y < rows - hy; ++y) {
        std::fill(out + y * cols, out + y * cols + hx, value);
        std::fill(out + y * cols + cols - hx, out + (y + 1) * cols, value);
    }
}

bool IPG_FILTER_VIRTUAL::CheckImages() const {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    // An input without pixels also ends here, since Ipg_SameSize is false for it.
    if (!Ipg_SameSize(ImaIn, ImaOut) || (Roi != nullptr && !Ipg_SameSize(ImaIn, Roi))) {
        Ipg_Message(IPG_MSG_SIZES_DIFFER);
        return false;
    }
    return true;
}
