/*
 * Measures the distortion of an image from a picture of a regular grid of bullets and resamples
 * images to undo it. Detection finds spot centres; sorting then gives each bullet in BulletsImage
 * a node of an ideal grid, so SetBulletsImage has to supply that list before FillCorrectionMatrix
 * runs. The node pairs are interpolated over triangles into two lookup tables, the direct one from
 * image to ideal positions and the inverse one back. CorrectImageDistorsion needs both tables and
 * works on the image held in ImaOut.
 */
#include <Pixelmill/ipg_arithmetic2.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_gridcorrection.h>
#include <Pixelmill/ipg_morpho_processing.h>
#include <Pixelmill/ipg_statistic1.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Marks a grid node or table cell without a value. Both coordinates of a pair are set to it
// together, which is why testing x alone is enough elsewhere.
constexpr double kEmpty = -1000.0;
constexpr double kPi = 3.141592653589793;

bool Empty(double x) {
    // The negated comparison makes NaN count as empty too; a plain x <= -500 would let it through
    // as a position.
    return !(x > -500.0);
}

bool ValidTriangle(const double tri[3][2]) {
    return !Empty(tri[0][0]) && !Empty(tri[1][0]) && !Empty(tri[2][0]);
}

// A cell range bound, clamped into [-1, size] so that wild triangle coordinates never make a
// long loop.
long ClampCell(double v, long size) {
    // std::clamp would hand NaN back unchanged, and converting NaN to long is undefined.
    if (std::isnan(v)) return -1;
    return static_cast<long>(std::clamp(v, -1.0, static_cast<double>(size)));
}

}  // namespace

IPG_GRIDCORRECTION::IPG_GRIDCORRECTION(DCM_STRUCT* image) {
    SetImaIn(image);
    SetDefaultParameters();
}

IPG_GRIDCORRECTION::IPG_GRIDCORRECTION(DCM_STRUCT* image, DCM_STRUCT* out) {
    SetImaIn(image);
    SetImaOut(out);
    SetDefaultParameters();
}

void IPG_GRIDCORRECTION::SetDefaultParameters() {
    BulletSpaceX = BulletSpaceY = 15.0;
    NrOfBulletsMax = 5000;
    NrOfBulletsUsed = 40;
    TableSize = 64;
    NbOfExtrapolations = 4;
}

bool IPG_GRIDCORRECTION::Apply() {
    switch (Tools) {
        case 1300: return DetectBulletsInImage();
        case 1301: return FillCorrectionMatrix();
        case 1305: return CorrectImageDistorsion();
        default: return false;
    }
}

// NbOfBulletsImage must already hold the number of x, y pairs behind the pointer, since the copy
// length comes from it. The new list replaces the old one after the copy has succeeded, so a
// refused call keeps the previous bullets. With NrOfBulletsUsed = 40 the limit is 1600 bullets,
// stored in 3200 doubles.
bool IPG_GRIDCORRECTION::SetBulletsImage(const double* bullets) {
    const long long capacity = static_cast<long long>(NrOfBulletsUsed) * NrOfBulletsUsed;
    if (bullets == nullptr || NbOfBulletsImage < 0 || NrOfBulletsUsed <= 0 || NbOfBulletsImage > capacity)
        return false;
    try {
        std::vector<double> list(static_cast<size_t>(2 * capacity), 0.0);
        std::copy(bullets, bullets + 2 * static_cast<size_t>(NbOfBulletsImage), list.begin());
        BulletsImage = std::move(list);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// --- detection ---

double IPG_GRIDCORRECTION::DetectionPixelSize() const {
    const DCM_HEADER* h = ImaIn ? ImaIn->GetHeaderAddress() : nullptr;
    if (h == nullptr) return 0.2;
    double p = h->colPixelSize;
    const bool xa = h->modality[0] == 'X' && h->modality[1] == 'A';
    // A pixel size of about 1 is taken as a header value that was not filled in; for XA images the
    // size is then derived from the intensifier size spread over the columns.
    const auto unset = [](double s) { return s > 0.99 && s < 1.01; };
    if (xa && unset(h->colPixelSize) && unset(h->rowPixelSize)) {
        const int columns = ImaIn->GetNbOfCols();
        p = columns > 0 ? h->xa.intensifierSize / columns : 0.0;
    }
    // KernelSize divides by this result, so zero is replaced by the fallback of 0.2.
    return p == 0.0 ? 0.2 : p;
}

int IPG_GRIDCORRECTION::KernelSize(double p) const {
    const int side = ImaIn ? std::max(ImaIn->GetNbOfCols(), ImaIn->GetNbOfRows()) : 0;
    // Setting the low bit makes the side odd and adding 2 keeps it odd, so a kernel cut to this
    // limit still has a centre pixel.
    const double largest = static_cast<double>(side | 1) + 2.0;
    const double c = std::ceil(1.5 / p);
    long n = 5;
    // Clearing the low bit gives an even number and the 3 added below makes it odd. A pixel size
    // of 0.2 gives ceil(7.5) = 8, then 11; a size of 1.5 gives 1, then 0, then 3, which the last
    // line raises to 5.
    if (c > 0.0) n = static_cast<long>(std::min(c, largest)) & ~1L;
    n += 3;
    if (n > largest) n = static_cast<long>(largest);
    return static_cast<int>(std::max(n, 5L));
}

// Runs closing, subtraction, statistics and thresholding in turn, each stage reading the image the
// previous one produced, then hands the binary image to ScanBullets. The closing result is the
// first operand of the subtraction and the input is the second, so what the closing raised comes
// out positive. A stage that fails ends the detection with BulletsFound already zeroed.
bool IPG_GRIDCORRECTION::DetectBulletsInImage() {
    if (Ipg_Pixels(ImaIn) == nullptr || NrOfBulletsMax < 0) return false;
    try {
        BulletsFound.assign(2 * static_cast<size_t>(NrOfBulletsMax), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int n = KernelSize(DetectionPixelSize());
    std::unique_ptr<DCM_STRUCT> binary;
    try {
        const std::vector<int> kernel(static_cast<size_t>(n) * n, 1);
        auto closed = std::make_unique<DCM_STRUCT>(*ImaIn, true);
        IPG_MORPHO_PROCESSING closing(ImaIn);
        closing.SetImaOut(closed.get());
        closing.SetUserFilter(kernel.data(), n, n);
        closing.SetTools(1107);
        if (!closing.Apply()) return false;

        auto difference = std::make_unique<DCM_STRUCT>(*ImaIn, true);
        IPG_ARITHMETIC2 subtract(closed.get(), ImaIn);
        subtract.SetImaOut(difference.get());
        subtract.SetTools(303);
        if (!subtract.Apply()) return false;

        IPG_STATISTIC1 statistics(difference.get());
        statistics.SetTools(6);
        // No ordinary pixel in the difference gives no threshold to find bullets with.
        if (!statistics.Apply()) return false;
        // The threshold follows the contrast of the difference image: a mean of 10.5 and a
        // deviation of 20 give 36.5, truncated to 36.
        const double threshold = std::trunc(statistics.GetMean() + 1.3 * statistics.GetStdDev());

        binary = std::make_unique<DCM_STRUCT>(*difference, true);
        IPG_GENERIC_PROCESSING binarise(difference.get());
        binarise.SetImaOut(binary.get());
        binarise.SetTools(400);
        binarise.SetBinaryType(1);
        // Converting a double outside the int range is undefined, so the threshold is clamped to
        // that range first.
        binarise.SetSeuilMin(static_cast<int>(std::clamp(threshold, -2147483648.0, 2147483647.0)));
        if (!binarise.Apply()) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return ScanBullets(binary.get());
}

// Visits the pixels row by row and flood fills each spot at the first of its pixels it meets,
// which yields the pixel count and coordinate sums in one go. The binary image is altered on the
// way. NbOfBulletsImage is set after a complete scan, so a failed one leaves the earlier count.
bool IPG_GRIDCORRECTION::ScanBullets(DCM_STRUCT* binary) {
    if (Ipg_Pixels(binary) == nullptr || NrOfBulletsMax < 0) return false;
    if (BulletsFound.size() != 2 * static_cast<size_t>(NrOfBulletsMax)) {
        try {
            BulletsFound.assign(2 * static_cast<size_t>(NrOfBulletsMax), 0.0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    DCM_DATA& data = *binary->Data;
    const int columns = static_cast<int>(data.GetNbOfCols());
    const int rows = static_cast<int>(data.GetNbOfRows());
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Détection des billes");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(columns + rows);
    long found = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const int32_t v = data.GetValue(x, y);
            if (v == 0) continue;
            long long sumX = 0;
            long long sumY = 0;
            // Filled pixels become 1. When the scan reaches one again, 1 is both the wanted value
            // and the fill value, which matches nothing, so the count is 0 and the spot is not
            // recorded twice.
            const int c = FillImage(binary, x, y, v, 1, 0, 0, &sumX, &sumY);
            if (c < 0) {
                Ipg_Message("Erreur détection billes");
                return false;
            }
            // Single pixels and spots of 500 pixels or more are dropped without an error.
            if (c > 1 && c < 500) {
                // A spot beyond the capacity fails the whole scan instead of being left out,
                // because a partial list would give a grid with holes.
                if (found >= NrOfBulletsMax) {
                    Ipg_Message("Erreur détection billes");
                    return false;
                }
                // The bullet position is the centroid, with a fraction: four pixels at columns 10,
                // 11, 10 and 11 sum to 42 and give 10.5.
                BulletsFound[2 * found] = static_cast<double>(sumX) / c;
                BulletsFound[2 * found + 1] = static_cast<double>(sumY) / c;
                ++found;
            }
        }
        bar.Step("  ");
    }
    NbOfBulletsImage = static_cast<int>(found);
    return true;
}

// Returns the number of pixels filled, 0 when the start pixel does not match, or -1 when the image
// has no pixels. Mode 0 matches equal values, 1 matches values of at least the given one, and
// other modes match values of at most it.
int IPG_GRIDCORRECTION::FillImage(DCM_STRUCT* image, int x, int y, int value, int fill, short mode,
                                  short connectivity, long long* sumX, long long* sumY) {
    if (Ipg_Pixels(image) == nullptr) return -1;
    long count = 0;
    long depth = 0;
    const int32_t v = image->Data->GetValue(static_cast<unsigned>(x), static_cast<unsigned>(y));
    const bool matches = (mode == 0 ? v == value : mode == 1 ? v >= value : v <= value) && v != fill;
    if (x >= 0 && y >= 0 && matches)
        RecursiveFill(image, x, y, value, fill, mode, connectivity, sumX, sumY, &depth, &count);
    return static_cast<int>(std::min<long>(count, 2147483647L));
}

void IPG_GRIDCORRECTION::RecursiveFill(DCM_STRUCT* image, int x, int y, int value, int fill, short mode,
                                       short connectivity, long long* sumX, long long* sumY, long* depth,
                                       long* count) {
    int32_t* pixels = Ipg_Pixels(image);
    if (pixels == nullptr) return;
    const long columns = image->Data->GetNbOfCols();
    const long rows = image->Data->GetNbOfRows();
    if (x < 0 || y < 0 || x >= columns || y >= rows) return;
    const auto matches = [&](int32_t v) {
        // Excluding the fill value makes the fill end: in mode 1 with value 5 and fill 9, a filled
        // pixel would otherwise still satisfy v >= 5 and be taken again and again.
        return (mode == 0 ? v == value : mode == 1 ? v >= value : v <= value) && v != fill;
    };
    // Each pixel is filled when it is pushed, so it enters the work list once.
    std::vector<std::pair<long, long>> work;
    const auto take = [&](long px, long py) {
        int32_t& p = pixels[py * columns + px];
        if (!matches(p)) return;
        p = fill;
        ++*count;
        // The sums and the count are added to, not reset, so the caller has to start them at zero.
        if (sumX) *sumX += px;
        if (sumY) *sumY += py;
        // Pending pixels wait in a heap-allocated list, so a large region does not deepen the call
        // stack.
        work.emplace_back(px, py);
    };
    take(x, y);
    while (!work.empty()) {
        const auto [px, py] = work.back();
        work.pop_back();
        for (long dy = -1; dy <= 1; ++dy)
            for (long dx = -1; dx <= 1; ++dx) {
                // Connectivity 0 spreads to all eight neighbours; another value skips the
                // diagonals and leaves four.
                if ((dx == 0 && dy == 0) || (connectivity != 0 && dx != 0 && dy != 0)) continue;
                const long nx = px + dx;
                const long ny = py + dy;
                if (nx >= 0 && ny >= 0 && nx < columns && ny < rows) take(nx, ny);
            }
    }
    if (depth) *depth = 0;
}

// --- sorting ---

std::vector<short> IPG_GRIDCORRECTION::BulletSort(const double* bullets, long nb, long centre, int gx, int gy,
                                                  double scaleX, double scaleY) {
    std::vector<short> grid;
    // Nodes name their bullets by 16-bit indices.
    if (NrOfBulletsUsed <= 0 || nb > 32767) return grid;
    try {
        // -2 marks a free node. The sorting writes bullet indices from 0 up, so readers can tell
        // an unfilled node by its negative value.
        grid.assign(static_cast<size_t>(NrOfBulletsUsed) * NrOfBulletsUsed, -2);
    } catch (const std::bad_alloc&) {
        return {};
    }
    // The negative distance asks the sorting to measure the spacing around the centre bullet
    // itself.
    RecursiveBulletSorting(bullets, nb, centre, gx, gy, grid, -1.0, -1.0, scaleX, scaleY);
    return grid;
}

// Walks the bullets depth first from the starting one, with an explicit stack in place of real
// recursion. Each frame looks for one neighbour in each of the four grid directions, and a
// neighbour that is found claims the adjacent node and gets a frame of its own. The length of the
// step just made becomes the expected spacing there, so the search can follow a grid whose spacing
// changes gradually across the image.
void IPG_GRIDCORRECTION::RecursiveBulletSorting(const double* bullets, long nb, long current, int gx, int gy,
                                                std::vector<short>& grid, double distance, double angle,
                                                double scaleX, double scaleY) {
    const long n = NrOfBulletsUsed;
    if (bullets == nullptr || current < 0 || current >= nb || grid.size() != static_cast<size_t>(n * n))
        return;
    const auto inside = [n](long a, long b) { return a >= 0 && b >= 0 && a < n && b < n; };
    struct Frame {
        long current;
        long gx, gy;
        double distance, angle;
        int k;
    };
    std::vector<Frame> stack;
    const auto enter = [&](long bullet, long x, long y, double d, double a) {
        if (inside(x, y)) grid[static_cast<size_t>(y * n + x)] = static_cast<short>(bullet);
        Frame f{bullet, x, y, d, a, 0};
        if (d < 0.0) {
            // The first bullet: the mean distance to its four nearest neighbours, and the smallest
            // angle of the directions to them.
            const double px = bullets[2 * bullet] * scaleX;
            const double py = bullets[2 * bullet + 1] * scaleY;
            double nearest[4] = {100000.0, 100000.0, 100000.0, 100000.0};
            double angles[4] = {10000.0, 10000.0, 10000.0, 10000.0};
            for (long i = 0; i < nb; ++i) {
                const double dx = bullets[2 * i] * scaleX - px;
                const double dy = bullets[2 * i + 1] * scaleY - py;
                const double dist = std::sqrt(dx * dx + dy * dy);
                // Skips the bullet itself, and also a duplicate at the same place, which would
                // pull the mean spacing down.
                if (dist == 0.0) continue;
                // Keeps the four smallest distances in ascending order, moving the angles along
                // with them. If 20, 21, 22 and 23 are held, a new 20.5 goes to slot 1 and 23 falls
                // out.
                for (int s = 0; s < 4; ++s) {
                    if (dist < nearest[s]) {
                        for (int t = 3; t > s; --t) {
                            nearest[t] = nearest[t - 1];
                            angles[t] = angles[t - 1];
                        }
                        nearest[s] = dist;
                        angles[s] = std::fabs(std::atan2(dy, dx));
                        break;
                    }
                }
            }
            f.distance = (nearest[0] + nearest[1] + nearest[2] + nearest[3]) / 4.0;
            f.angle = std::min({10000.0, angles[0], angles[1], angles[2], angles[3]});
        }
        stack.push_back(f);
    };
    enter(current, gx, gy, distance, angle);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.k >= 4) {
            stack.pop_back();
            continue;
        }
        // The direction is advanced before the search, because entering a neighbour may move the
        // stack. When the walk returns to this frame it goes on with the next direction.
        const int k = f.k++;
        const double px = bullets[2 * f.current] * scaleX;
        const double py = bullets[2 * f.current + 1] * scaleY;
        long best = -1;
        double bestD = 10000.0;
        double bestA = 0.0;
        for (long i = 0; i < nb; ++i) {
            // An entry whose x is not above zero is not taken as a neighbour, so a zero-filled
            // entry cannot join the grid.
            if (i == f.current || !(bullets[2 * i] > 0.0)) continue;
            const double dx = bullets[2 * i] * scaleX - px;
            const double dy = bullets[2 * i + 1] * scaleY - py;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d == 0.0) continue;
            double a = std::atan2(dy, dx) - k * kPi / 2 - f.angle;
            // Brings the deviation back to -pi..pi. For k = 3 and no tilt, a neighbour at -90
            // degrees gives -90 - 270 = -360, which becomes 0 and is accepted.
            if (a > kPi)
                a -= 2 * kPi;
            else if (a < -kPi)
                a += 2 * kPi;
            // A neighbour must lie within 10 degrees of the wanted direction and within 30 percent
            // of the expected spacing; the nearest such bullet wins. For a spacing of 20 that
            // means between 14 and 26.
            if (std::fabs(a) < kPi / 18 && d > 0.7 * f.distance && d < 1.3 * f.distance && d < bestD) {
                best = i;
                bestD = d;
                bestA = a;
            }
        }
        // The order must agree with the k * 90 degrees used above: k = 1 looks towards growing y
        // and so moves to the next row.
        static const int kStep[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        const long nx = f.gx + kStep[k][0];
        const long ny = f.gy + kStep[k][1];
        // The first bullet to claim a node keeps it. As each further frame needs a free node, the
        // walk is bounded by the size of the grid.
        if (best >= 0 && inside(nx, ny) && grid[static_cast<size_t>(ny * n + nx)] == -2)
            enter(best, nx, ny, bestD, bestA);  // f may dangle from here on
    }
}

// --- tables ---

bool IPG_GRIDCORRECTION::FillCorrectionMatrix() {
    if (BulletsImage.empty()) {
        Ipg_Message("Erreur détection");
        return false;
    }
    const long nb = std::min<long>(NbOfBulletsImage, static_cast<long>(BulletsImage.size() / 2));
    // The first sorting step needs the four neighbours of the centre bullet.
    if (nb < 5 || Ipg_Pixels(ImaIn) == nullptr) {
        Ipg_Message("Erreur tri des billes");
        return false;
    }
    const double cx = ImaIn->GetNbOfCols() / 2;
    const double cy = ImaIn->GetNbOfRows() / 2;
    long centre = 0;
    // A negative distance stands for no candidate yet, so the first bullet is accepted whatever
    // its distance.
    double bestD = -1.0;
    for (long i = 0; i < nb; ++i) {
        const double d = std::hypot(BulletsImage[2 * i] - cx, BulletsImage[2 * i + 1] - cy);
        if (bestD < 0.0 || d < bestD) {
            bestD = d;
            centre = i;
        }
    }
    const long n = NrOfBulletsUsed;
    const double scale = ImaIn->GetColPixelSize();
    // The centre bullet goes to the middle node, which leaves about equal room on each side. With
    // 40 nodes per side it is node (20, 20).
    const std::vector<short> grid = BulletSort(BulletsImage.data(), nb, centre, static_cast<int>(n / 2),
                                               static_cast<int>(n / 2), scale, scale);
    if (grid.empty()) {
        Ipg_Message("Erreur tri des billes");
        return false;
    }
    std::vector<double> pairs;
    try {
        pairs.assign(static_cast<size_t>(n * n * 4), kEmpty);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (long gx = 0; gx < n; ++gx)
        for (long gy = 0; gy < n; ++gy) {
            const short b = grid[static_cast<size_t>(gy * n + gx)];
            if (b < 0) continue;
            // The grid is stored by rows, the pairs by columns, and SearchTriplet relies on the
            // latter. With n = 40, node (3, 5) is grid entry 5 * 40 + 3 = 203 but starts at pairs
            // entry (3 * 40 + 5) * 4 = 500.
            double* r = &pairs[static_cast<size_t>((gx * n + gy) * 4)];
            r[0] = static_cast<double>(gx);
            r[1] = static_cast<double>(gy);
            r[2] = BulletsImage[2 * static_cast<size_t>(b)];
            r[3] = BulletsImage[2 * static_cast<size_t>(b) + 1];
        }
    const int filled = CreateCorrectionMatrice(pairs.data());
    ImageCenterX = ImaIn->GetNbOfCols() * 0.5;
    ImageCenterY = ImaIn->GetNbOfRows() * 0.5;
    const double centrePoint[2] = {ImageCenterX, ImageCenterY};
    double corrected[2] = {0.0, 0.0};
    // When the centre falls where the direct table has no usable triangle, the corrected centre
    // members keep their former values.
    if (CorrectPixelDistorsion(centrePoint, 1111, corrected) == 0) {
        CorrectedCenterX = corrected[0];
        CorrectedCenterY = corrected[1];
    }
    const DCM_HEADER* h = ImaIn->GetHeaderAddress();
    SourceDetectorDistance = 0.0;
    if (h != nullptr && h->modality[0] == 'X' && h->modality[1] == 'A')
        SourceDetectorDistance = h->xa.sourceDetectorDistance;
    if (h != nullptr && h->modality[0] == 'C' && h->modality[1] == 'R')
        SourceDetectorDistance = h->cr.sourceDetectorDistance;
    // Both tables are needed by the corrections: a missing one is a failure.
    return filled >= 0 && !DirectTable.empty() && !InverseTable.empty();
}

// Scales the node indices in place by the bullet spacing, so the same pairs must not be passed
// twice. It returns the filled percentage of both tables together, or -2 on failure. The direct
// table has to be completed first, because the extent of the inverse one is taken from its values.
int IPG_GRIDCORRECTION::CreateCorrectionMatrice(double* pairs) {
    const long n = NrOfBulletsUsed;
    DirectTable.clear();
    InverseTable.clear();
    if (pairs == nullptr || n <= 0 || TableSize < 2 || Ipg_Pixels(ImaIn) == nullptr) return -2;
    for (long i = 0; i < n * n; ++i) {
        double* r = &pairs[i * 4];
        r[0] *= BulletSpaceX;
        r[1] *= BulletSpaceY;
        // Scaling also changes the empty mark, and with a spacing of 0.1 the -1000 would become
        // -100, which Empty takes for a real position. Putting the mark back keeps unfilled nodes
        // recognisable.
        if (r[0] < -1.0) r[0] = r[1] = kEmpty;
    }
    const long size = TableSize;
    try {
        DirectTable.assign(static_cast<size_t>(size * size * 2), kEmpty);
    } catch (const std::bad_alloc&) {
        DirectTable.clear();
        return -2;
    }
    DirectSize = TableSize;
    DirectOriginX = DirectOriginY = 0.0;
    // Dividing by size - 1 puts the last table node on the far image edge: 1024 columns and 64
    // nodes give a step of 1024 / 63, about 16.25 pixels.
    DirectStepX = static_cast<double>(ImaIn->GetNbOfCols()) / (size - 1);
    DirectStepY = static_cast<double>(ImaIn->GetNbOfRows()) / (size - 1);
    // Pass 0 fills the cells that lie inside a triangle, and later passes extrapolate further out
    // into cells that are still empty. Running them in this order lets the best estimate win.
    for (short pass = 0; pass <= NbOfExtrapolations; ++pass) InitCorrectionMatriceByListe(pairs, n, 0, pass);

    double minX = 10000.0, minY = 10000.0, maxX = 0.0, maxY = 0.0;
    long filled = 0;
    for (long c = 0; c < size * size; ++c) {
        const double x = DirectTable[2 * c];
        const double y = DirectTable[2 * c + 1];
        if (Empty(x)) continue;
        ++filled;
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
        minX = std::min(minX, x);
        minY = std::min(minY, y);
    }
    try {
        InverseTable.assign(static_cast<size_t>(size * size * 2), kEmpty);
    } catch (const std::bad_alloc&) {
        InverseTable.clear();
        return -2;
    }
    InverseSize = TableSize;
    // One unit of margin on each side keeps the outermost ideal positions off the border of the
    // inverse table.
    InverseOriginX = minX - 1.0;
    InverseOriginY = minY - 1.0;
    InverseStepX = ((maxX + 1.0) - (minX - 1.0)) / (size - 1);
    InverseStepY = ((maxY + 1.0) - (minY - 1.0)) / (size - 1);
    for (short pass = 0; pass <= NbOfExtrapolations; ++pass) InitCorrectionMatriceByListe(pairs, n, 1, pass);
    for (long c = 0; c < size * size; ++c)
        if (!Empty(InverseTable[2 * c])) ++filled;
    // The count covers both tables, hence the factor 2: with size 64, 6144 filled cells out of
    // 8192 give 75.
    return static_cast<int>(100 * filled / (2 * size * size));
}

// Performs one pass over one table. For each grid node it forms up to four triangles with
// neighbouring nodes, finds the table cells around each triangle and interpolates those that are
// empty and whose rank the pass admits.
void IPG_GRIDCORRECTION::InitCorrectionMatriceByListe(const double* pairs, long n, short direction,
                                                      short pass) {
    std::vector<double>& table = direction == 0 ? DirectTable : InverseTable;
    const long size = direction == 0 ? DirectSize : InverseSize;
    if (pairs == nullptr || table.size() != static_cast<size_t>(size * size * 2)) return;
    const double originX = direction == 0 ? DirectOriginX : InverseOriginX;
    const double originY = direction == 0 ? DirectOriginY : InverseOriginY;
    const double stepX = direction == 0 ? DirectStepX : InverseStepX;
    const double stepY = direction == 0 ? DirectStepY : InverseStepY;
    // Cells added around a triangle's bounding box in each pass. Without this margin an
    // extrapolating pass could not reach cells beyond the box.
    static const long kWiden[5] = {0, 1, 2, 3, 8};
    const long widen = pass >= 0 && pass < 5 ? kWiden[pass] : 0;
    double source[3][2];
    double destination[3][2];
    for (long gy = 0; gy < n; ++gy)
        for (long gx = 0; gx < n; ++gx)
            for (short t = 0; t < 4; ++t) {
                if (SearchTriplet(pairs, n, gx, gy, t, direction, source, destination) != 0) continue;
                const double xmin = std::min({source[0][0], source[1][0], source[2][0]});
                // The smallest x is below the limit as soon as one vertex is empty, so this single
                // test rejects an incomplete triangle.
                if (Empty(xmin)) continue;
                const double xmax = std::max({source[0][0], source[1][0], source[2][0]});
                const double ymin = std::min({source[0][1], source[1][1], source[2][1]});
                const double ymax = std::max({source[0][1], source[1][1], source[2][1]});
                const long i0 = std::max(0L, ClampCell(std::floor((xmin - originX) / stepX), size) - widen);
                const long i1 =
                    std::min(size - 1, ClampCell(std::ceil((xmax - originX) / stepX), size) + widen);
                const long j0 = std::max(0L, ClampCell(std::floor((ymin - originY) / stepY), size) - widen);
                const long j1 =
                    std::min(size - 1, ClampCell(std::ceil((ymax - originY) / stepY), size) + widen);
                for (long i = i0; i <= i1; ++i)
                    for (long j = j0; j <= j1; ++j) {
                        double* cell = &table[static_cast<size_t>((size * j + i) * 2)];
                        // A value written by an earlier pass or triangle is kept.
                        if (!Empty(cell[0])) continue;
                        const double p[2] = {i * stepX + originX, j * stepY + originY};
                        const short rank = PointInterpolationRank(source, p);
                        // The rank, 0 for a point inside up to 3 for one far off, must not exceed
                        // the pass number. Pass 2 thus admits ranks 0 to 2, and from pass 3 on the
                        // distance no longer excludes a cell.
                        if (rank < 0 || rank > pass) continue;
                        double uv[2];
                        double out[2];
                        if (PointInterpolationParameters(source, p, uv) != 0) continue;
                        if (PointInterpolationCorrect(destination, out, uv) != 0) continue;
                        cell[0] = out[0];
                        cell[1] = out[1];
                    }
            }
}

// Gives the triangle made of node (a, b) and two neighbours at right angles to each other, chosen
// by t: t = 0 takes (a - 1, b) and (a, b + 1). Direction 0 maps measured to ideal positions and 1
// the reverse. It returns -1 when a node lies off the grid, and does not check for empty nodes.
int IPG_GRIDCORRECTION::SearchTriplet(const double* pairs, long n, long a, long b, short t, short direction,
                                      double source[3][2], double destination[3][2]) {
    static const int kNeighbours[4][2][2] = {
        {{-1, 0}, {0, 1}}, {{0, 1}, {1, 0}}, {{1, 0}, {0, -1}}, {{0, -1}, {-1, 0}}};
    if (pairs == nullptr || t < 0 || t > 3) return -1;
    long nodes[3][2] = {{a, b},
                        {a + kNeighbours[t][0][0], b + kNeighbours[t][0][1]},
                        {a + kNeighbours[t][1][0], b + kNeighbours[t][1][1]}};
    for (auto& node : nodes)
        if (node[0] < 0 || node[1] < 0 || node[0] >= n || node[1] >= n) return -1;
    for (int k = 0; k < 3; ++k) {
        const double* r = &pairs[(nodes[k][0] * n + nodes[k][1]) * 4];
        const double* ideal = r;
        const double* measured = r + 2;
        const double* s = direction == 0 ? measured : ideal;
        const double* d = direction == 0 ? ideal : measured;
        source[k][0] = s[0];
        source[k][1] = s[1];
        destination[k][0] = d[0];
        destination[k][1] = d[1];
    }
    return 0;
}

// Solves point = p0 + v (p1 - p0) + u (p2 - p0), so uv[0] belongs to the third vertex and uv[1] to
// the second. For (0,0), (10,0), (0,10) and the point (2,5), d = -100 gives v = 0.2 and then u =
// 0.5.
int IPG_GRIDCORRECTION::PointInterpolationParameters(const double tri[3][2], const double* point,
                                                     double* uv) {
    if (!ValidTriangle(tri)) return -1;
    const double x0 = tri[0][0], y0 = tri[0][1];
    const double x1 = tri[1][0], y1 = tri[1][1];
    const double x2 = tri[2][0], y2 = tri[2][1];
    const double d = (y1 - y0) * (x2 - x0) - (y2 - y0) * (x1 - x0);
    // Zero means that the three vertices lie on one line, where u and v have no unique solution.
    if (d == 0.0) return -1;
    const double v = ((point[1] - y0) * (x2 - x0) - (point[0] - x0) * (y2 - y0)) / d;
    double u = 0.0;
    // u comes from the x equation unless the edge to the third vertex is vertical, when that would
    // divide by zero and the y equation serves instead.
    if (x2 == x0) {
        if (y2 == y0) return -1;
        u = ((point[1] - y0) - (y1 - y0) * v) / (y2 - y0);
    } else {
        u = ((point[0] - x0) - (x1 - x0) * v) / (x2 - x0);
    }
    uv[0] = u;
    uv[1] = v;
    return 0;
}

// Applies u and v, found in the source triangle, to the matching destination triangle; the
// vertices must be in the same order in both. With u = 0.5 and v = 0.2, the triangle (0,0),
// (15,0), (0,15) gives (3, 7.5).
int IPG_GRIDCORRECTION::PointInterpolationCorrect(const double tri[3][2], double* out, const double* uv) {
    if (!ValidTriangle(tri)) return -1;
    const double u = uv[0], v = uv[1];
    out[0] = tri[0][0] + v * (tri[1][0] - tri[0][0]) + u * (tri[2][0] - tri[0][0]);
    out[1] = tri[0][1] + v * (tri[1][1] - tri[0][1]) + u * (tri[2][1] - tri[0][1]);
    return 0;
}

// Rates how far a point lies from a triangle: 0 inside, 1 or 2 nearby, 3 further out, -1 for an
// unusable triangle. One vertex is not enough to tell, as u and v in 0..1 describe a
// parallelogram. For (0,0), (10,0), (0,10), the point (8,8) gives 0.8 and 0.8 from the first
// vertex, but u = -0.6 from the second, so its rank is 1.
short IPG_GRIDCORRECTION::PointInterpolationRank(const double tri[3][2], const double* point) {
    if (!ValidTriangle(tri)) return -1;
    short best = 3;
    bool allInside = true;
    for (int r = 0; r < 3; ++r) {
        const double rotated[3][2] = {{tri[r][0], tri[r][1]},
                                      {tri[(r + 1) % 3][0], tri[(r + 1) % 3][1]},
                                      {tri[(r + 2) % 3][0], tri[(r + 2) % 3][1]}};
        double uv[2];
        if (PointInterpolationParameters(rotated, point, uv) != 0) return -1;
        const double u = uv[0], v = uv[1];
        short rank = 3;
        if (u >= 0 && u <= 1 && v >= 0 && v <= 1)
            rank = 1;
        else if (u >= -1 && u <= 1 && v >= -1 && v <= 1)
            rank = 2;
        if (rank != 1) allInside = false;
        best = std::min(best, rank);
    }
    return allInside ? 0 : best;
}

// Maps one point through the direct table (mode 1111) or the inverse one (1112). It returns 0 on
// success and -1 otherwise, in which case out is left unwritten.
int IPG_GRIDCORRECTION::CorrectPixelDistorsion(const double* in, short mode, double* out) const {
    if (in == nullptr || out == nullptr || (mode != 1111 && mode != 1112)) return -1;
    const std::vector<double>& table = mode == 1111 ? DirectTable : InverseTable;
    const long size = mode == 1111 ? DirectSize : InverseSize;
    if (size < 2 || table.size() != static_cast<size_t>(size * size * 2)) return -1;
    const double originX = mode == 1111 ? DirectOriginX : InverseOriginX;
    const double originY = mode == 1111 ? DirectOriginY : InverseOriginY;
    const double stepX = mode == 1111 ? DirectStepX : InverseStepX;
    const double stepY = mode == 1111 ? DirectStepY : InverseStepY;
    const double fi = std::trunc((in[0] - originX) / stepX);
    const double fj = std::trunc((in[1] - originY) / stepY);
    // A cell needs a node on its far side too, hence the + 1. The negated test also refuses NaN
    // before the conversion to an index.
    if (!(fi >= 0.0 && fj >= 0.0 && fi + 1 < size && fj + 1 < size)) return -1;
    const long i = static_cast<long>(fi);
    const long j = static_cast<long>(fj);
    const auto corner = [&](long ci, long cj, double pos[2], double value[2]) {
        pos[0] = ci * stepX + originX;
        pos[1] = cj * stepY + originY;
        value[0] = table[static_cast<size_t>((size * cj + ci) * 2)];
        value[1] = table[static_cast<size_t>((size * cj + ci) * 2 + 1)];
    };
    // The cell is cut in two along the diagonal from (i, j) to (i + 1, j + 1), so that one empty
    // corner off that diagonal still leaves a usable half.
    const long triangles[2][3][2] = {{{i, j}, {i + 1, j}, {i + 1, j + 1}},
                                     {{i + 1, j + 1}, {i, j + 1}, {i, j}}};
    for (const auto& tri : triangles) {
        double source[3][2];
        double destination[3][2];
        for (int k = 0; k < 3; ++k) corner(tri[k][0], tri[k][1], source[k], destination[k]);
        if (!ValidTriangle(destination)) continue;
        double uv[2];
        if (PointInterpolationParameters(source, in, uv) != 0) continue;
        // The range from -1 lets the first triangle serve the whole cell: at (0.2, 0.8) within the
        // cell it gives u = 0.8 and v = -0.6. The second is therefore used mainly where the first
        // has an empty corner.
        if (uv[0] < -1 || uv[0] > 1 || uv[1] < -1 || uv[1] > 1) continue;
        return PointInterpolationCorrect(destination, out, uv);
    }
    return -1;
}

// Works backwards: each output pixel is given an ideal position, the inverse table tells where
// that lies in the distorted image, and the nearest pixel there is copied. The distorted image is
// read from ImaOut itself, which must hold it on entry.
bool IPG_GRIDCORRECTION::CorrectImageDistorsion() {
    if (DirectTable.empty() || InverseTable.empty() || Ipg_Pixels(ImaOut) == nullptr) return false;
    double minX = 10000.0, minY = 10000.0, maxX = -1000.0, maxY = -1000.0;
    for (size_t c = 0; c + 1 < DirectTable.size(); c += 2) {
        if (Empty(DirectTable[c])) continue;
        minX = std::min(minX, DirectTable[c]);
        maxX = std::max(maxX, DirectTable[c]);
        minY = std::min(minY, DirectTable[c + 1]);
        maxY = std::max(maxY, DirectTable[c + 1]);
    }
    const double width = maxX - minX;
    const double height = maxY - minY;
    if (!(width > 0.0) || !(height > 0.0)) return false;
    DCM_DATA& out = *ImaOut->Data;
    const long columns = out.GetNbOfCols();
    const long rows = out.GetNbOfRows();
    std::vector<int32_t> corrected;
    try {
        // The result is gathered in a separate buffer because ImaOut is still being read. Pixels
        // that find no source stay 0.
        corrected.assign(out.GetSize(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (long y = 0; y < rows; ++y)
        for (long x = 0; x < columns; ++x) {
            // Spreads the output pixels over the range of ideal positions found in the direct
            // table. With a width of 300, 1000 columns and minX = 10, column 500 maps to 160.
            const double p[2] = {x * width / columns + minX, y * height / rows + minY};
            double q[2];
            if (CorrectPixelDistorsion(p, 1112, q) != 0) continue;
            // The bounds are tight enough for the rounding below: with 1024 columns, 1022.9 passes
            // and rounds to 1023, the last column, while 1023.0 is refused.
            if (!(q[0] > 0.0) || !(std::trunc(q[0]) < columns - 1) || !(q[1] > 0.0) ||
                !(std::trunc(q[1]) < rows - 1))
                continue;
            // Stored values are taken as they are (a 16-bit reading would wrap values above 32767).
            corrected[static_cast<size_t>(y * columns + x)] = out.GetValue(
                static_cast<unsigned>(std::round(q[0])), static_cast<unsigned>(std::round(q[1])));
        }
    std::memcpy(out.GetIDataAddress(), corrected.data(), corrected.size() * sizeof(int32_t));
    if (DCM_HEADER* h = ImaOut->GetHeaderAddress()) {
        // The output now spans the ideal range, so its pixel size is that width per column, in the
        // unit of the bullet spacing.
        h->colPixelSize = width / columns;
        h->rowPixelSize = height / rows;
    }
    return true;
}
