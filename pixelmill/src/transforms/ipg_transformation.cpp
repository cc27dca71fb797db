/*
 * Moves an image by a shift, a rotation or both, working backwards from each output pixel to the
 * input pixel that supplies its value. Translation, Rotation and RigideTransformation differ in
 * the small source object they build, Shift or Turn; MoveImage runs the shared loop and asks that
 * object for positions. Values are copied without interpolation, and a position outside the input
 * gives 0. The loop also gathers the value range the output image records at the end.
 */
#include <Pixelmill/ipg_transformation.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace {

// Truncation toward zero of a position, held in 64 bits so that no image size wraps it; values
// that are not finite or lie far outside any image map to a position outside it.
int64_t TruncPos(double v) {
    // The negated test catches NaN as well. Half of INT64_MIN lies far outside, yet leaves room
    // for Shift to subtract it from a coordinate without overflow.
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

// Carries over the angle, the shifts and the wavelet settings. The base is default-built, so the
// images, the mask and the tool number are not taken from the source.
IPG_TRANSFORMATION::IPG_TRANSFORMATION(const IPG_TRANSFORMATION& source) : IPG_ONE_INPUT_ONE_OUTPUT() {
    SetAngle(source.GetAngle());
    SetenX(source.GetenX());
    SetenY(source.GetenY());
    SetWaveletLevel(source.GetWaveletLevel());
    SetWaveletMethod(source.GetWaveletMethod());
}

void IPG_TRANSFORMATION::SetDefaultParameters() {
    Angle = 3.141592653589793;
    enX = 0.0;
    enY = 0.0;
    WaveletLevel = 2;
    WaveletMethod = 0;
    Tools = 601;
}

bool IPG_TRANSFORMATION::Apply() {
    switch (Tools) {
        case 600: return Translation(enX, enY);
        case 601: return Rotation(Angle);
        case 603: return RigideTransformation(Angle, enX, enY);
        case 604: return ApplyWavelet();
        case 605: return HoughTransformation();
        default: return false;
    }
}

// The source object must offer Row(y), called before the pixels of a row, and At(x, ...), which
// gives the input position for a column of that row. The input and output must not share pixels,
// or values already moved would be read again.
template <class Source>
bool IPG_TRANSFORMATION::MoveImage(Source source) {
    DCM_DATA& out = *ImaOut->Data;
    const int32_t* inPixels = Ipg_Pixels(ImaIn);
    int32_t* outPixels = out.GetIDataAddress();
    const int64_t n = inPixels ? ImaIn->Data->GetNbOfCols() : 0;
    const int64_t m = inPixels ? ImaIn->Data->GetNbOfRows() : 0;
    const int64_t outColumns = out.GetNbOfCols();
    const int64_t outRows = out.GetNbOfRows();
    if (inPixels == nullptr) return false;
    const bool masked = Roi != nullptr;
    // The output's range, by the image model's rules (SetMin, SetMax), gathered while writing.
    int32_t low = INT32_MAX;
    int32_t high = INT32_MIN;
    const auto note = [&low, &high](int32_t v) {
        low = v < DCM_BINARY_VALUE && v < low ? v : low;
        high = v > -16777216 && v <= 16777216 && v > high ? v : high;
    };
    // The area common to both images is processed; output pixels beyond it keep their contents.
    const int64_t width = n < outColumns ? n : outColumns;
    const int64_t height = m < outRows ? m : outRows;
    // Square tiles keep the rotated source reads of neighbouring rows in cache.
    constexpr int64_t kTile = 64;
    for (int64_t by = 0; by < height; by += kTile) {
        const int64_t yEnd = by + kTile < height ? by + kTile : height;
        for (int64_t bx = 0; bx < width; bx += kTile) {
            const int64_t xEnd = bx + kTile < width ? bx + kTile : width;
            for (int64_t y = by; y < yEnd; ++y) {
                source.Row(y);
                const int32_t* inRow = inPixels + y * n;
                int32_t* outRow = outPixels + y * outColumns;
                if (!masked) {
                    // The hot path (registration): no mask, branch-free selection.
                    for (int64_t x = bx; x < xEnd; ++x) {
                        const int32_t v = inRow[x];
                        int64_t sx = 0;
                        int64_t sy = 0;
                        source.At(x, sx, sy);
                        // Cast to unsigned, a negative position becomes a huge number, so one
                        // comparison per axis tests both ends.
                        const bool inside = static_cast<uint64_t>(sx) < static_cast<uint64_t>(n) &&
                                            static_cast<uint64_t>(sy) < static_cast<uint64_t>(m);
                        // Index 0 stands in for a position outside, so the read can be made
                        // unconditionally; the next line discards its value.
                        const int32_t moved = inPixels[inside ? sy * n + sx : 0];
                        // Values above IPG_MAX_VALUE stay at their own place and are not replaced
                        // by moved ones.
                        const int32_t w = v > IPG_MAX_VALUE ? v : (inside ? moved : 0);
                        outRow[x] = w;
                        note(w);
                    }
                    continue;
                }
                for (int64_t x = bx; x < xEnd; ++x) {
                    const int32_t v = inRow[x];
                    const bool moves = v <= IPG_MAX_VALUE && Ipg_InMask(Roi, static_cast<unsigned int>(x),
                                                                        static_cast<unsigned int>(y));
                    // Pixels outside the mask, like those above IPG_MAX_VALUE, keep the input
                    // value of their own position.
                    int32_t w = v;
                    if (moves) {
                        int64_t sx = 0;
                        int64_t sy = 0;
                        source.At(x, sx, sy);
                        w = (sx < 0 || sy < 0 || sx >= n || sy >= m) ? 0 : inPixels[sy * n + sx];
                    }
                    outRow[x] = w;
                    note(w);
                }
            }
        }
    }
    // The gathered range holds for the whole output only if the loop covered all of it. With
    // differing sizes the range is computed anew, so that untouched pixels count too.
    if (n == outColumns && m == outRows) {
        out.SetMin(low != INT32_MAX ? low : 0);
        out.SetMax(high != INT32_MIN ? high : 1);
    } else {
        out.SetMinMax();
    }
    return ApplyModeToOutImage();
}

namespace {

struct Shift {
    int64_t ix, iy, sy = 0;
    void Row(int64_t y) { sy = y - iy; }
    void At(int64_t x, int64_t& outX, int64_t& outY) const {
        // The shift is subtracted because the output asks for its source: with ix = 3, output
        // column 10 reads input column 7.
        outX = x - ix;
        outY = sy;
    }
};

// The rotation of the source about the centre; rigid adds its shift after truncating. The
// column terms cos a dx and sin a dx are tabulated once per call (the same products, so the same
// truncations). Parameters that are not finite or lie far beyond any image send every moved pixel
// outside.
struct Turn {
    Turn(double c_, double s_, double cx_, double cy_, double ox_, double oy_, bool rigid_, double tx_,
         double ty_)
        : c(c_), s(s_), cx(cx_), cy(cy_), ox(ox_), oy(oy_), rigid(rigid_), tx(tx_), ty(ty_) {}
    double c, s, cx, cy, ox, oy;
    bool rigid;
    double tx, ty;
    bool outside = false;
    int64_t shiftX = 0, shiftY = 0;
    std::vector<double> cdx, sdx;
    double cdy = 0.0, sdy = 0.0;

    // Must run before the object goes to MoveImage, with the input's column count, because At
    // indexes the tables by column. It returns false when memory runs out.
    bool Prepare(int64_t columns) {
        for (const double v : {c, s, cx, cy, tx, ty})
            if (!(std::fabs(v) < 1e12)) outside = true;
        // The tables stay empty here, and At returns before it would use them.
        if (outside) return true;
        shiftX = TruncPos(cx - tx);
        shiftY = TruncPos(cy - ty);
        try {
            cdx.resize(static_cast<size_t>(columns));
            sdx.resize(static_cast<size_t>(columns));
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int64_t x = 0; x < columns; ++x) {
            // The offset from the centre is cut to whole pixels before the rotation: column 10
            // with a centre of 12.5 gives -2, not -2.5.
            const double dx = std::trunc(static_cast<double>(x) - cx);
            cdx[static_cast<size_t>(x)] = c * dx;
            sdx[static_cast<size_t>(x)] = s * dx;
        }
        return true;
    }
    void Row(int64_t y) {
        const double dy = std::trunc(static_cast<double>(y) - cy);
        cdy = c * dy;
        sdy = s * dy;
    }
    void At(int64_t x, int64_t& outX, int64_t& outY) const {
        if (outside) {
            // -1 fails the bounds test in MoveImage, so the moved pixels become 0.
            outX = outY = -1;
            return;
        }
        // The row and column terms add up to the turned offset: with c = 0, s = 1, dx = 5 and dy =
        // 2, u is 2 and w is -5.
        const double u = cdx[static_cast<size_t>(x)] + sdy;
        const double w = -sdx[static_cast<size_t>(x)] + cdy;
        if (rigid) {
            // Adding the shift after truncation can give another pixel than the other branch: u =
            // -0.4 with a centre of 100 and no shift gives 0 + 100 = 100 here, but 99.6, cut to
            // 99, there.
            outX = static_cast<int64_t>(u) + shiftX;
            outY = static_cast<int64_t>(w) + shiftY;
        } else {
            outX = static_cast<int64_t>(ox + u);
            outY = static_cast<int64_t>(oy + w);
        }
    }
};

}  // namespace

bool IPG_TRANSFORMATION::Translation(double tx, double ty) {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    // Positions are whole pixels, so a positive shift is rounded to the nearest one: 2.6 becomes
    // 3.1 and then 3.
    return MoveImage(Shift{TruncPos(tx + 0.5), TruncPos(ty + 0.5)});
}

bool IPG_TRANSFORMATION::Rotation(double angle) {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT_CAPITAL);
        return false;
    }
    const double a = angle * 180.0 * (1.0 / 3.14);
    Turn turn{
        std::cos(a), std::sin(a), CentreX, CentreY, std::trunc(CentreX + 0.5), std::trunc(CentreY + 0.5),
        false,       0.0,         0.0};
    // A missing input gives 0 columns here; MoveImage then finds no pixels and returns false.
    if (!turn.Prepare(ImaIn && ImaIn->Data ? ImaIn->Data->GetNbOfCols() : 0)) return false;
    // Moving the object hands over its column tables without copying them.
    return MoveImage(std::move(turn));
}

bool IPG_TRANSFORMATION::RigideTransformation(double angle, double tx, double ty) {
    const double a = angle * 180.0 * (1.0 / 3.14);
    const double c = std::cos(a);
    const double s = std::sin(a);
    if (Ipg_Pixels(ImaOut) == nullptr) return false;
    // The centre arguments ox and oy are 0 because the rigid branch does not read them; the centre
    // enters through the shift that Prepare computes.
    Turn turn{c, s, CentreX, CentreY, 0.0, 0.0, true, tx, ty};
    if (!turn.Prepare(ImaIn && ImaIn->Data ? ImaIn->Data->GetNbOfCols() : 0)) return false;
    return MoveImage(std::move(turn));
}
