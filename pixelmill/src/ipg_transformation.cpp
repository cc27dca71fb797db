/*
 * Shifts and rotates an image by backward mapping: each output pixel computes which input pixel it
 * comes from, so the result has no holes. Apply picks the operation from the Tools code and passes
 * it the stored angle and shifts. The three geometric operations check the output, then give
 * MoveImage a small function from output to source position; MoveImage does the pixel loop,
 * masking, bounds and range update for all of them.
 */
#include <Pixelmill/ipg_transformation.h>

#include <cmath>
#include <cstdint>

namespace {

// Truncation toward zero of a position, held in 64 bits so that no image size wraps it; values
// that are not finite or lie far outside any image map to a position outside it.
int64_t TruncPos(double v) {
    // The negated test also catches NaN, for which every comparison is false. Half of INT64_MIN
    // leaves headroom: callers subtract it from a coordinate or add two such results, and neither
    // overflows.
    if (!(std::fabs(v) < 1e15)) return INT64_MIN / 2;
    return static_cast<int64_t>(v);
}

}  // namespace

IPG_TRANSFORMATION::IPG_TRANSFORMATION(DCM_STRUCT* image) {
    SetImaIn(image);
    SetDefaultParameters();
}

IPG_TRANSFORMATION::IPG_TRANSFORMATION(DCM_STRUCT* image, DCM_STRUCT* mask) {
    SetImaIn(image);
    SetRoi(mask);
    SetDefaultParameters();
}

IPG_TRANSFORMATION::IPG_TRANSFORMATION(const IPG_TRANSFORMATION& source) : IPG_ONE_INPUT_ONE_OUTPUT() {
    SetAngle(source.GetAngle());
    SetenX(source.GetenX());
    SetenY(source.GetenY());
    SetWaveletLevel(source.GetWaveletLevel());
    SetWaveletMethod(source.GetWaveletMethod());
}

void IPG_TRANSFORMATION::SetDefaultParameters() {
    // With Tools at 601, an Apply without further settings runs Rotation with this angle.
    Angle = 3.141592653589793;
    enX = 0.0;
    enY = 0.0;
    WaveletLevel = 2;
    WaveletMethod = 0;
    Tools = 601;
}

bool IPG_TRANSFORMATION::Apply() {
    switch (Tools) {
        case 600:
            return Translation(enX, enY);
        case 601:
            return Rotation(Angle);
        case 603:
            return RigideTransformation(Angle, enX, enY);
        case 604:
            return ApplyWavelet();
        case 605:
            return HoughTransformation();
        default:
            return false;
    }
}

// Callers must have checked ImaOut, which is dereferenced here untested. A missing input gives a 0
// x 0 loop that writes no pixel.
template <class Source>
bool IPG_TRANSFORMATION::MoveImage(Source source) {
    DCM_DATA& out = *ImaOut->Data;
    const DCM_DATA* in = ImaIn && ImaIn->Data ? ImaIn->Data.get() : nullptr;
    const int64_t n = in ? in->GetNbOfCols() : 0;
    const int64_t m = in ? in->GetNbOfRows() : 0;
    const bool masked = Roi != nullptr;
    for (int64_t y = 0; y < m; ++y) {
        for (int64_t x = 0; x < n; ++x) {
            const auto ux = static_cast<unsigned int>(x);
            const auto uy = static_cast<unsigned int>(y);
            const int32_t v = in->GetValue(ux, uy);
            // The test looks at the destination pixel only: values above IPG_MAX_VALUE and pixels
            // outside the mask keep their input value.
            const bool moves = v <= IPG_MAX_VALUE && (!masked || Ipg_InMask(Roi, ux, uy));
            if (!moves) {
                out.SetValue(ux, uy, v);
                continue;
            }
            int64_t sx = 0;
            int64_t sy = 0;
            source(x, y, sx, sy);
            if (sx < 0 || sy < 0 || sx >= n || sy >= m) {
                out.SetValue(ux, uy, int32_t{0});
            } else {
                out.SetValue(ux, uy, in->GetValue(static_cast<unsigned int>(sx), static_cast<unsigned int>(sy)));
            }
        }
    }
    // The pixels have changed, so the range is recomputed before the mode is applied.
    out.SetMin();
    out.SetMax();
    return ApplyModeToOutImage();
}

bool IPG_TRANSFORMATION::Translation(double tx, double ty) {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    // Adding 0.5 before truncation rounds a positive shift: 2.6 becomes 3, and output column 5
    // then reads column 2.
    const int64_t ix = TruncPos(tx + 0.5);
    const int64_t iy = TruncPos(ty + 0.5);
    return MoveImage([ix, iy](int64_t x, int64_t y, int64_t& sx, int64_t& sy) {
        sx = x - ix;
        sy = y - iy;
    });
}

bool IPG_TRANSFORMATION::Rotation(double angle) {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT_CAPITAL);
        return false;
    }
    const double a = angle * 180.0 * (1.0 / 3.14);
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double cx = CentreX;
    const double cy = CentreY;
    const double ox = std::trunc(cx + 0.5);
    const double oy = std::trunc(cy + 0.5);
    return MoveImage([=](int64_t x, int64_t y, int64_t& sx, int64_t& sy) {
        const double dx = std::trunc(static_cast<double>(x) - cx);
        const double dy = std::trunc(static_cast<double>(y) - cy);
        // Centre and rotated offset are summed before the single truncation: 10 + -0.5 gives 9.
        sx = TruncPos(ox + (c * dx + s * dy));
        sy = TruncPos(oy + (-s * dx + c * dy));
    });
}

bool IPG_TRANSFORMATION::RigideTransformation(double angle, double tx, double ty) {
    const double a = angle * 180.0 * (1.0 / 3.14);
    const double c = std::cos(a);
    const double s = std::sin(a);
    if (Ipg_Pixels(ImaOut) == nullptr) return false;
    const double cx = CentreX;
    const double cy = CentreY;
    // The shift is folded into the centre: with angle 0, centre 10 and tx 3, column 12 reads 2 + 7
    // = 9.
    const int64_t ox = TruncPos(cx - tx);
    const int64_t oy = TruncPos(cy - ty);
    return MoveImage([=](int64_t x, int64_t y, int64_t& sx, int64_t& sy) {
        const double dx = std::trunc(static_cast<double>(x) - cx);
        const double dy = std::trunc(static_cast<double>(y) - cy);
        // Offset and centre are truncated separately, unlike in Rotation: -0.5 with centre 10
        // gives 10, not 9.
        sx = TruncPos(c * dx + s * dy) + ox;
        sy = TruncPos(-s * dx + c * dy) + oy;
    });
}
