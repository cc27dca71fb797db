/*
 * Holds what a concrete image filter needs: a numbered or caller-supplied kernel, a border mode
 * that decides how the output is pre-filled, and a check that input, output and optional mask
 * agree in size.
 */
#include <Pixelmill/ipg_filter_virtual.h>

#include <algorithm>

// Kernels are duplicated, so each object owns its own; the base part is default-constructed and
// takes nothing from source.
IPG_FILTER_VIRTUAL::IPG_FILTER_VIRTUAL(const IPG_FILTER_VIRTUAL& source)
    : IPG_ONE_INPUT_ONE_OUTPUT(), DefinedFilterNumber(source.DefinedFilterNumber),
      ImageBorderType(source.ImageBorderType) {
    if (source.DefineFilter) DefineFilter = std::make_unique<IPG_FILTER>(source.DefineFilter.get());
    if (source.UserFilter) UserFilter = std::make_unique<IPG_FILTER>(source.UserFilter.get());
}

IPG_FILTER_VIRTUAL::~IPG_FILTER_VIRTUAL() = default;

void IPG_FILTER_VIRTUAL::SetDefinedFilter(int n) {
    DefineFilter = std::make_unique<IPG_FILTER>(n);
    DefinedFilterNumber = n;
}

void IPG_FILTER_VIRTUAL::SetUserFilter(const int* data, int sizeX, int sizeY) {
    UserFilter = std::make_unique<IPG_FILTER>(data, static_cast<short>(sizeX), static_cast<short>(sizeY));
    // A kernel set earlier through SetDefinedFilter stays allocated; only its number is replaced.
    DefinedFilterNumber = -1;
}

void IPG_FILTER_VIRTUAL::PrepareBorder() const {
    int32_t* out = Ipg_Pixels(ImaOut);
    if (out == nullptr) return;
    // Modes other than 0, 1 and 3 leave the output as it was.
    if (ImageBorderType == 0 || ImageBorderType == 1) {
        std::fill(out, out + ImaOut->Data->GetSize(), 0);
    } else if (ImageBorderType == 3) {
        std::fill(out, out + ImaOut->Data->GetSize(), IPG_NO_VALUE);
    }
}

bool IPG_FILTER_VIRTUAL::CheckImages() const {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    if (!Ipg_SameSize(ImaIn, ImaOut) || (Roi != nullptr && !Ipg_SameSize(ImaIn, Roi))) {
        Ipg_Message(IPG_MSG_SIZES_DIFFER);
        return false;
    }
    return true;
}
