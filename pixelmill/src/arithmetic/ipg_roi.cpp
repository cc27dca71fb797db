/*
 * Extracts a region of the input into the output, shaped as a box, a disk or the non-zero part of
 * a mask. TLCorner and LRCorner bound the region for each shape; Centre and Radius serve the disk
 * alone. Apply leads to MakeRoi, which validates the request, fills the output with the outside
 * value, writes the clipped box and then gives the output a copy of the input's header. With
 * Resize set, the box is moved to the output's origin and the header is adjusted to match.
 */
#include <Pixelmill/ipg_roi.h>

#include <algorithm>
#include <limits>

namespace {

// A null image counts as size 0, so the constructors accept one.
short SizeOf(const DCM_STRUCT* image, bool columns) {
    if (image == nullptr) return 0;
    return static_cast<short>(columns ? image->GetNbOfCols() : image->GetNbOfRows());
}

}  // namespace

IPG_ROI::IPG_ROI(DCM_STRUCT* image) : IPG_ROI(image, nullptr) {}

IPG_ROI::IPG_ROI(DCM_STRUCT* image, DCM_STRUCT* mask) {
    SetImaIn(image);
    SetRoi(mask);
    InCols = SizeOf(image, true);
    InRows = SizeOf(image, false);
    SetDefaultParameters();
}

IPG_ROI::IPG_ROI(DCM_STRUCT* image, DCM_STRUCT* mask, DCM_STRUCT* output) : IPG_ROI(image, mask) {
    SetImaOut(output);
    OutCols = SizeOf(output, true);
    OutRows = SizeOf(output, false);
}

// The corner and centre points are cloned, so each object owns its own and moving one does not
// affect the other. The source's three points must not be null. The base part is
// default-constructed.
IPG_ROI::IPG_ROI(const IPG_ROI& source)
    : IPG_ONE_INPUT_ONE_OUTPUT(),
      OutValueColor(source.OutValueColor),
      InValueColor(source.InValueColor),
      ROIType(source.ROIType),
      Resize(source.Resize),
      TLCorner(std::make_unique<MTH_2D_INTEGER>(*source.TLCorner)),
      LRCorner(std::make_unique<MTH_2D_INTEGER>(*source.LRCorner)),
      Centre(std::make_unique<MTH_2D_INTEGER>(*source.Centre)),
      Radius(source.Radius),
      InCols(source.InCols),
      InRows(source.InRows),
      OutCols(source.OutCols),
      OutRows(source.OutRows) {}

IPG_ROI::~IPG_ROI() = default;

void IPG_ROI::SetDefaultParameters() {
    OutValueColor = DCM_BINARY_VALUE;
    // A negative inside value means that the input's pixels are copied; zero or more paints the
    // region with that value.
    InValueColor = -1;
    ROIType = 0;
    Resize = false;
    Tools = 1000;
}

bool IPG_ROI::Apply() {
    if (Tools == 1000) return MakeRoi();
    Ipg_Message(IPG_MSG_UNKNOWN_TOOL);
    return false;
}

bool IPG_ROI::MakeRoi() {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    if (ROIType == 1) {
        Ipg_Message(IPG_MSG_ROI_NOT_HANDLED);
        return false;
    }
    if (ROIType != 0 && ROIType != 2 && ROIType != 3) {
        Ipg_Message(IPG_MSG_ROI_UNKNOWN_TYPE);
        return false;
    }
    // These refusals all precede the fill, so a rejected request leaves the output's pixels as
    // they were.
    if (ImaIn == nullptr || ImaIn->GetHeaderAddress() == nullptr) return false;
    if (ROIType == 3 && (Roi == nullptr || !Roi->Data)) return false;
    const int x0 = static_cast<short>(TLCorner->x);
    const int y0 = static_cast<short>(TLCorner->y);
    const int x1 = static_cast<short>(LRCorner->x);
    const int y1 = static_cast<short>(LRCorner->y);
    // Both corners belong to the box, so equal corners describe a single pixel.
    if (x1 < x0 || y1 < y0) return false;

    DCM_DATA& out = *ImaOut->Data;
    int32_t* dst = out.GetIDataAddress();
    std::fill(dst, dst + out.GetSize(), OutValueColor);
    out.SetMin(static_cast<int32_t>(OutValueColor));
    // Adding 1 to the largest int would overflow, hence the exception. The range is only
    // provisional; SetMinMax replaces it after the pixels are written.
    out.SetMax(static_cast<int32_t>(OutValueColor == std::numeric_limits<int>::max() ? OutValueColor
                                                                                     : OutValueColor + 1));

    // Only box positions whose target lies in the output matter: clip the box to them.
    const int dx = Resize ? x0 : 0;
    const int dy = Resize ? y0 : 0;
    const int xFirst = std::max(x0, dx);
    const int yFirst = std::max(y0, dy);
    // With Resize, x0 = 10, x1 = 19 and an output 8 wide, the limit is 8 - 1 + 10 = 17, so columns
    // 10 to 17 land on 0 to 7. The sum is done in 64 bits before the smaller value is taken.
    const int xLast = std::min<int64_t>(x1, static_cast<int64_t>(out.GetNbOfCols()) - 1 + dx);
    const int yLast = std::min<int64_t>(y1, static_cast<int64_t>(out.GetNbOfRows()) - 1 + dy);
    const DCM_DATA* in = ImaIn->Data.get();
    const int64_t r2 = static_cast<int64_t>(Radius) * Radius;
    for (int y = yFirst; y <= yLast; ++y) {
        for (int x = xFirst; x <= xLast; ++x) {
            bool inside = true;
            if (ROIType == 2) {
                const int64_t ex = x - Centre->x;
                const int64_t ey = y - Centre->y;
                // Comparing squares avoids a root, and the edge counts as inside: with Radius 5 an
                // offset of (3, 4) gives 25 and is in, (4, 4) gives 32 and is out.
                inside = ex * ex + ey * ey <= r2;
            } else if (ROIType == 3) {
                // With Resize the box may begin at negative coordinates, which must be excluded
                // before the mask is read.
                inside = x >= 0 && y >= 0 && Roi->Data->GetValue(x, y) != 0;
            }
            const unsigned int tx = static_cast<unsigned int>(x - dx);
            const unsigned int ty = static_cast<unsigned int>(y - dy);
            if (!inside) {
                out.SetValue(tx, ty, static_cast<int32_t>(OutValueColor));
                continue;
            }
            int32_t value = InValueColor;
            // Positions left of or above the input, or an input without pixel data, yield 0.
            if (value < 0) value = in != nullptr && x >= 0 && y >= 0 ? in->GetValue(x, y) : 0;
            out.SetValue(tx, ty, static_cast<double>(value));
        }
    }

    // The header is copied before the Resize changes, so the new position and size go into the
    // output's own copy and the input's header stays intact.
    auto header = std::make_unique<DCM_HEADER>(*ImaIn->GetHeaderAddress());
    ImaOut->SetHeader(std::move(header));
    if (Resize) {
        MTH_3D_DOUBLE position;
        if (ImaIn->Get3DCoordEx(x0, y0, &position)) ImaOut->SetImagePosition(&position);
        DCM_HEADER* h = ImaOut->GetHeaderAddress();
        // The corners are inclusive, so columns 10 to 19 give a width of 10. This is the box's
        // size, not that of the clipped part.
        h->nbOfCols = static_cast<int16_t>(x1 - x0 + 1);
        h->nbOfRows = static_cast<int16_t>(y1 - y0 + 1);
    }
    out.SetMinMax();
    // Depends on the minimum and maximum just refreshed by SetMinMax, so the order matters.
    out.SetDynMax(static_cast<unsigned int>(static_cast<int64_t>(out.GetMax()) - out.GetMin() + 1));
    // Records where the box began in the input, with negative corners raised to 0 before the
    // unsigned cast.
    out.SetRoi(static_cast<unsigned int>(std::max(x0, 0)), static_cast<unsigned int>(std::max(y0, 0)));
    return true;
}
