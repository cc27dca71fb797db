// Hough transform for straight lines of IPG_TRANSFORMATION (code 605).
#include <Pixelmill/ipg_transformation.h>
#include <StdForms/std_wait_bar.h>

#include <cmath>
#include <new>
#include <vector>

// Finds straight lines by letting pairs of nonzero pixels in ImaIn vote for the line through them.
// A vote lands in an accumulator of ImaOut's size: the column stands for the angle of the line's
// normal over a full turn, the row for its distance from the image centre. The counts, scaled to
// 0..255, become ImaOut's pixels, and cells above three quarters of the maximum are drawn back
// into ImaIn as lines. The input is therefore modified, but after voting has ended. The cost grows
// with the square of the nonzero pixel count.
bool IPG_TRANSFORMATION::HoughTransformation() {
    const int32_t* inPixels = Ipg_Pixels(ImaIn);
    if (Ipg_Pixels(ImaOut) == nullptr || inPixels == nullptr) return false;
    DCM_DATA& in = *ImaIn->Data;
    DCM_DATA& out = *ImaOut->Data;
    const long long n = in.GetNbOfCols();
    const long long m = in.GetNbOfRows();
    const long long p = out.GetNbOfCols();
    const long long q = out.GetNbOfRows();
    const double pi = 3.141592653589793;
    // Half the image diagonal maps onto the q rows: a 300 x 400 image gives 250, so with q = 500 a
    // row spans half a pixel.
    const double radius = std::sqrt((n * 0.5) * (n * 0.5) + (m * 0.5) * (m * 0.5));

    std::vector<int> accumulator;
    std::vector<size_t> points;
    try {
        accumulator.assign(static_cast<size_t>(p * q), 0);
        for (size_t i = 0; i < in.GetSize(); ++i)
            if (inPixels[i] != 0) points.push_back(i);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t k = points.size();
    const long long halfN = n / 2;
    const long long halfM = m / 2;

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Détection en cours..");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(k));
    int best = 0;
    // Written as i + 1 < k because k is unsigned: k - 1 would wrap to a huge value when no pixel
    // is set.
    for (size_t i = 0; i + 1 < k; ++i) {
        // The remainder is unsigned, so it is cast before halfN is subtracted; columns left of the
        // centre then come out negative.
        const double x1 = static_cast<double>(static_cast<long long>(points[i] % n) - halfN);
        const double y1 = static_cast<double>(static_cast<long long>(points[i] / n) - halfM);
        for (size_t j = i + 1; j < k; ++j) {
            const double x2 = static_cast<double>(static_cast<long long>(points[j] % n) - halfN);
            const double y2 = static_cast<double>(static_cast<long long>(points[j] / n) - halfM);
            const double dx = x2 - x1;
            const double dy = y2 - y1;
            // Cross product over length gives the distance to the centre: (-5, 10) and (5, 10)
            // give 100 / 10 = 10.
            const double rho = std::fabs(x1 * y2 - x2 * y1) / std::sqrt(dy * dy + dx * dx);
            // atan of an infinite quotient when both points share a row.
            double theta = dy != 0.0 ? -std::atan(dx / dy) : (dx > 0.0 ? -pi / 2 : pi / 2);
            // The arctangent covers half a turn only. These tests add pi when the line lies on the
            // other side of the centre: x = 10 keeps theta 0, while x = -10 gets pi, folded to -pi
            // below.
            if (theta >= pi / 4 && y1 < std::tan(theta - pi / 2) * x1) theta += pi;
            if (theta <= -pi / 4 && y1 > std::tan(theta + pi / 2) * x1) theta += pi;
            if (theta > -pi / 4 && theta < pi / 4 && x1 < -y1 * std::tan(theta)) theta += pi;
            if (theta >= pi) theta -= 2 * pi;
            const double cf = (theta / (2 * pi) + 0.5) * static_cast<double>(p);
            const double rf = rho / radius * static_cast<double>(q);
            // Truncation toward zero: (-1, 0) still falls in bin 0.
            if (!(cf > -1.0 && cf < static_cast<double>(p) && rf > -1.0 && rf < static_cast<double>(q)))
                continue;
            int& cell =
                accumulator[static_cast<size_t>(static_cast<long long>(rf) * p + static_cast<long long>(cf))];
            ++cell;
            if (cell > best) best = cell;
        }
        bar.Step(" ");
    }

    // No vote (fewer than two points, or every line outside the accumulator): an empty output and
    // nothing drawn.
    if (best == 0) {
        out.Init(0.0);
        out.SetMinMax();
        return false;
    }
    for (long long r = 0; r < q; ++r)
        for (long long c = 0; c < p; ++c) {
            // Widened before the multiplication so that a large count times 255 cannot overflow an
            // int.
            const long long v =
                static_cast<long long>(accumulator[static_cast<size_t>(r * p + c)]) * 255 / best;
            out.SetValue(static_cast<unsigned int>(c), static_cast<unsigned int>(r), static_cast<int32_t>(v));
        }
    out.SetMinMax();
    // With a maximum of 255 the threshold is 191: if the best cell has 40 votes, 30 votes scale to
    // 191 and are skipped, 31 scale to 197 and are drawn.
    const int32_t threshold = static_cast<int32_t>(3LL * out.GetMax() / 4);
    const double diagonal = std::sqrt(static_cast<double>(halfN * halfN + halfM * halfM));
    const int32_t* outPixels = out.GetIDataAddress();
    for (long long i = 0; i < p * q; ++i) {
        if (outPixels[i] <= threshold) continue;
        const long long c = i % p;
        const long long r = i / p;
        const double rhoLine = diagonal * static_cast<double>(r) / static_cast<double>(q);
        // Inverse of the column mapping used for voting: with p = 360, column 270 gives pi / 2.
        const double theta =
            (static_cast<double>(c) - static_cast<double>(p) * 0.5) * 2 * pi / static_cast<double>(p);
        // Flat lines are solved for one row per column, steep ones for one column per row. This
        // leaves no gaps along the line and keeps the divisor, sine or cosine, away from zero.
        if ((theta >= pi / 4 && theta <= 3 * pi / 4) || (theta >= -3 * pi / 4 && theta <= -pi / 4)) {
            const double s = std::sin(theta);
            const double cot = std::cos(theta) / s;
            for (long long u = 0; u < n; ++u) {
                const double vf = -cot * static_cast<double>(u - halfN) + rhoLine / s;
                // Converting a huge double to an integer is undefined; the negated test also
                // rejects NaN.
                if (!(std::fabs(vf) < 1e15)) continue;
                const long long v = static_cast<long long>(vf) + halfM;
                if (v >= 0 && v < m)
                    in.SetValue(static_cast<unsigned int>(u), static_cast<unsigned int>(v), DCM_BINARY_VALUE);
            }
        } else {
            const double t = std::tan(theta);
            const double co = std::cos(theta);
            for (long long v = 0; v < m; ++v) {
                const double uf = -t * static_cast<double>(v - halfM) + rhoLine / co;
                if (!(std::fabs(uf) < 1e15)) continue;
                const long long u = static_cast<long long>(uf) + halfN;
                if (u >= 0 && u < n)
                    in.SetValue(static_cast<unsigned int>(u), static_cast<unsigned int>(v), DCM_BINARY_VALUE);
            }
        }
    }
    return true;
}
