// The similarity measures of VPG_STATISTIC2: least squares, mutual information and correlation
// ratio, with the placement of one volume's voxels in the other.
#include <Voxelmill/vpg_statistic2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Above this many cells (4 GiB of counts) a joint histogram is refused rather than attempted.
constexpr uint64_t kMaxJointCells = uint64_t{1} << 30;

// Far-away positions sample the border either way; keeping them within float range keeps the
// conversion defined.
float SampleCoordinate(double u) {
    constexpr double kFar = 1.0e6;
    if (u > kFar) return static_cast<float>(kFar);
    if (u < -kFar) return static_cast<float>(-kFar);
    return static_cast<float>(u);
}

// (int)(u + 0.5) when that index lies in [0, size); false otherwise (NaN included). Truncation
// toward zero makes u in (-1.5, 0.5) read index 0.
inline bool NearestIndex(double u, int size, int& index) {
    const double a = u + 0.5;
    if (!(a > -1.0 && a < static_cast<double>(size))) return false;
    index = static_cast<int>(a);
    return true;
}

// The value GetValue8Neighbors gives at (u, v, w), rounded half away from zero to 16 bits: a bare
// (int)(g + 0.5) would lift every negative value (CT's) by one, so an exact voxel would not read
// back as itself.
inline int16_t SampleRounded(const VOL_DATA& d, double u, double v, double w) {
    const float x = SampleCoordinate(u), y = SampleCoordinate(v), z = SampleCoordinate(w);
    // An empty volume keeps the checked form's answer.
    const double g = d.GetNbOfVoxels() != 0 ? d.Value8Neighbors(x, y, z) : d.GetValue8Neighbors(x, y, z);
    if (!std::isfinite(g)) return VOL_NO_VALUE;
    return static_cast<int16_t>(static_cast<int>(g >= 0.0 ? g + 0.5 : g - 0.5));
}

// Entropy term -p ln p of a count c among n.
inline double EntropyTerm(double c, double n) {
    const double p = c / n;
    return -p * std::log(p);
}

// c ln c; the small counts that fill most cells of a joint histogram come from a table made once.
inline double CountLogCount(unsigned int c) {
    static const std::array<double, 1024> table = [] {
        std::array<double, 1024> t{};
        for (size_t i = 1; i < t.size(); ++i)
            t[i] = static_cast<double>(i) * std::log(static_cast<double>(i));
        return t;
    }();
    return c < table.size() ? table[c] : static_cast<double>(c) * std::log(static_cast<double>(c));
}

template <typename T>
std::unique_ptr<T[]> TryAllocate(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

// The cached ranges of the two volumes and the histogram they call for.
struct VPG_STATISTIC2::Bins {
    int64_t min1 = 0, min2 = 0;
    uint64_t k1 = 0, k2 = 0;
    // The bin of v in a range of k bins from min; false when v lies outside.
    static bool Of(int v, int64_t min, uint64_t k, uint64_t& b) {
        b = static_cast<uint64_t>(int64_t{v} - min);
        return b < k;
    }
};

// The voxels of V placed in W: V's corner and index steps in patient space, W's corner, axes and
// voxel sizes, all copied into locals once per call.
struct VPG_STATISTIC2::Placement {
    int nx = 0, ny = 0, nz = 0;  // V's recorded sizes
    double corner[3] = {};       // V's voxel (0, 0, 0)
    double step[3][3] = {};      // step[a] = voxel size a x axis a of V
    double cornerW[3] = {};      // W's voxel (0, 0, 0)
    double axisW[3][3] = {};     // W's axes
    double sizeW[3] = {};        // W's voxel sizes

    Placement(const VOL_HEADER& v, int x, int y, int z, const VOL_HEADER& w) : nx(x), ny(y), nz(z) {
        const double sv[3] = {v.voxelSize.x, v.voxelSize.y, v.voxelSize.z};
        corner[0] = v.upperLeft.x, corner[1] = v.upperLeft.y, corner[2] = v.upperLeft.z;
        cornerW[0] = w.upperLeft.x, cornerW[1] = w.upperLeft.y, cornerW[2] = w.upperLeft.z;
        sizeW[0] = w.voxelSize.x, sizeW[1] = w.voxelSize.y, sizeW[2] = w.voxelSize.z;
        for (int a = 0; a < 3; ++a) {
            step[a][0] = sv[a] * v.axes[a].x;
            step[a][1] = sv[a] * v.axes[a].y;
            step[a][2] = sv[a] * v.axes[a].z;
            axisW[a][0] = w.axes[a].x;
            axisW[a][1] = w.axes[a].y;
            axisW[a][2] = w.axes[a].z;
        }
    }

    // visit(index in V, u, v, w) for every voxel of V, z then y then x; the position is carried
    // from slice to slice, row to row and voxel to voxel by adding the steps.
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        const double a0 = axisW[0][0], a1 = axisW[0][1], a2 = axisW[0][2];
        const double b0 = axisW[1][0], b1 = axisW[1][1], b2 = axisW[1][2];
        const double c0 = axisW[2][0], c1 = axisW[2][1], c2 = axisW[2][2];
        const double su = sizeW[0], sv = sizeW[1], sw = sizeW[2];
        double slice[3] = {corner[0], corner[1], corner[2]};
        size_t index = 0;
        for (int k = 0; k < nz; ++k) {
            double row[3] = {slice[0], slice[1], slice[2]};
            for (int j = 0; j < ny; ++j) {
                double px = row[0], py = row[1], pz = row[2];
                for (int i = 0; i < nx; ++i, ++index) {
                    const double dx = px - cornerW[0], dy = py - cornerW[1], dz = pz - cornerW[2];
                    const double u = (a0 * dx + a1 * dy + a2 * dz) / su;
                    const double v = (b0 * dx + b1 * dy + b2 * dz) / sv;
                    const double w = (c0 * dx + c1 * dy + c2 * dz) / sw;
                    visit(index, u, v, w);
                    px += step[0][0], py += step[0][1], pz += step[0][2];
                }
                row[0] += step[1][0], row[1] += step[1][1], row[2] += step[1][2];
            }
            slice[0] += step[2][0], slice[1] += step[2][1], slice[2] += step[2][2];
        }
    }
};

bool VPG_STATISTIC2::InputsFit(bool placed) const {
    // Positions are divided by the voxel sizes: a blank header's zeros would make them infinite.
    auto placeable = [](const VOL_HEADER* h) {
        if (h == nullptr) return false;
        auto size = [](double s) { return std::isfinite(s) && s > 0.0; };
        auto point = [](const auto& p) {
            return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        };
        return size(h->voxelSize.x) && size(h->voxelSize.y) && size(h->voxelSize.z) && point(h->upperLeft) &&
               point(h->axes[0]) && point(h->axes[1]) && point(h->axes[2]);
    };
    auto fits = [&](const VOL_STRUCT* v, int x, int y, int z) {
        return Vpg_HasVoxels(v) && (!placed || placeable(v->GetHeaderAddress())) &&
               static_cast<int64_t>(v->data->GetXSize()) == x &&
               static_cast<int64_t>(v->data->GetYSize()) == y &&
               static_cast<int64_t>(v->data->GetZSize()) == z;
    };
    return fits(VolIn, SizeX1, SizeY1, SizeZ1) && fits(InSecond, SizeX2, SizeY2, SizeZ2);
}

// ---- least squares ----

bool VPG_STATISTIC2::ComputeLeastSquared() {
    if (!InputsFit(true)) return false;
    const Placement place(*VolIn->GetHeaderAddress(), SizeX1, SizeY1, SizeZ1, *InSecond->GetHeaderAddress());
    const int16_t* first = VolIn->data->GetIDataAddress();
    const VOL_DATA& second = *InSecond->data;
    double sum = 0.0;
    if (Interpolated) {
        place.ForEach([&](size_t n, double u, double v, double w) {
            const double d = static_cast<double>(first[n]) - SampleRounded(second, u, v, w);
            sum += d * d;
        });
    } else {
        const int16_t* values = second.GetIDataAddress();
        const int x2 = SizeX2, y2 = SizeY2, z2 = SizeZ2;
        place.ForEach([&](size_t n, double u, double v, double w) {
            int i, j, k;
            if (!NearestIndex(u, x2, i) || !NearestIndex(v, y2, j) || !NearestIndex(w, z2, k)) return;
            const double d = static_cast<double>(first[n]) - values[i + size_t(x2) * (j + size_t(y2) * k)];
            sum += d * d;
        });
    }
    SetResult(std::sqrt(sum));
    return true;
}

// ---- the joint histogram ----

bool VPG_STATISTIC2::PrepareJointHisto(Bins& bins) {
    const VOL_DATA& d1 = *VolIn->data;
    const VOL_DATA& d2 = *InSecond->data;
    bins.min1 = d1.GetMin();
    bins.min2 = d2.GetMin();
    const int64_t span1 = int64_t{d1.GetMax()} - bins.min1 + 1;
    const int64_t span2 = int64_t{d2.GetMax()} - bins.min2 + 1;
    if (span1 < 1 || span2 < 1 || static_cast<uint64_t>(span1) > kMaxJointCells ||
        static_cast<uint64_t>(span1) * static_cast<uint64_t>(span2) > kMaxJointCells) {
        SetResult(-1.0);
        return false;
    }
    bins.k1 = static_cast<uint64_t>(span1);
    bins.k2 = static_cast<uint64_t>(span2);
    const size_t cells = static_cast<size_t>(bins.k1 * bins.k2);
    if (!JointHisto || JointHistoCells != cells) {
        // The ranges changed since the buffer was made: a buffer of the old size would be read
        // and written with the new layout.
        JointHisto.reset();
        JointHistoCells = 0;
        JointHisto = TryAllocate<unsigned int>(cells);
        if (!JointHisto) {
            SetResult(-1.0);
            return false;
        }
        JointHistoCells = cells;
    }
    std::memset(JointHisto.get(), 0, cells * sizeof(unsigned int));
    return true;
}

size_t VPG_STATISTIC2::FillPlacedJointHisto(const Bins& bins) {
    // The loop runs over the second volume and samples the first at its voxels' positions.
    const Placement place(*InSecond->GetHeaderAddress(), SizeX2, SizeY2, SizeZ2, *VolIn->GetHeaderAddress());
    const int16_t* second = InSecond->data->GetIDataAddress();
    const VOL_DATA& first = *VolIn->data;
    unsigned int* histo = JointHisto.get();
    const int64_t min1 = bins.min1, min2 = bins.min2;
    const uint64_t k1 = bins.k1, k2 = bins.k2;
    size_t counted = 0;
    if (Interpolated) {
        place.ForEach([&](size_t n, double u, double v, double w) {
            uint64_t b1, b2;
            if (!Bins::Of(second[n], min2, k2, b2) || !Bins::Of(SampleRounded(first, u, v, w), min1, k1, b1))
                return;
            ++histo[b1 + b2 * k1];
            ++counted;
        });
    } else {
        const int16_t* values = first.GetIDataAddress();
        const int x1 = SizeX1, y1 = SizeY1, z1 = SizeZ1;
        place.ForEach([&](size_t n, double u, double v, double w) {
            uint64_t b1 = 0, b2;
            if (!Bins::Of(second[n], min2, k2, b2)) return;
            int i, j, k;
            // A position outside the first volume counts in the bin of its minimum.
            if (NearestIndex(u, x1, i) && NearestIndex(v, y1, j) && NearestIndex(w, z1, k) &&
                !Bins::Of(values[i + size_t(x1) * (j + size_t(y1) * k)], min1, k1, b1))
                return;
            ++histo[b1 + b2 * k1];
            ++counted;
        });
    }
    return counted;
}

// ---- mutual information ----

bool VPG_STATISTIC2::ComputeMutualInformation() {
    if (!InputsFit(true)) return false;
    Bins bins;
    if (!PrepareJointHisto(bins)) return false;
    const size_t counted = FillPlacedJointHisto(bins);
    const size_t k1 = static_cast<size_t>(bins.k1), k2 = static_cast<size_t>(bins.k2);
    if (!Histo1 || Histo1Bins != k1) {
        Histo1 = TryAllocate<double>(k1);
        Histo1Bins = Histo1 ? k1 : 0;
    }
    if (!Histo2 || Histo2Bins != k2) {
        Histo2 = TryAllocate<double>(k2);
        Histo2Bins = Histo2 ? k2 : 0;
    }
    if (!InfoMut) InfoMut.reset(new (std::nothrow) VPG_MUTUAL_INFO);
    if (!Histo1 || !Histo2 || !InfoMut) {
        SetResult(-1.0);
        return false;
    }
    *InfoMut = VPG_MUTUAL_INFO{};
    double* h1 = Histo1.get();
    double* h2 = Histo2.get();
    std::fill(h1, h1 + k1, 0.0);
    std::fill(h2, h2 + k2, 0.0);
    const double n = static_cast<double>(counted);
    // -sum (c / N) ln (c / N) = ln N - (sum c ln c) / N: one table look-up per occupied cell
    // instead of a logarithm.
    double countLogCount = 0.0;
    size_t occupied = 0;
    const unsigned int* cell = JointHisto.get();
    for (size_t b2 = 0; b2 < k2; ++b2, cell += k1) {
        double sum = 0.0;
        for (size_t b1 = 0; b1 < k1; ++b1) {
            const unsigned int c = cell[b1];
            if (c == 0) continue;
            h1[b1] += c;
            sum += c;
            countLogCount += CountLogCount(c);
            ++occupied;
        }
        h2[b2] = sum;
    }
    // A single occupied cell has no entropy; the two terms above would only cancel to rounding.
    const double joint = occupied > 1 ? std::log(n) - countLogCount / n : 0.0;
    double e1 = 0.0, e2 = 0.0;
    for (size_t b = 0; b < k1; ++b)
        if (h1[b] != 0.0) e1 += EntropyTerm(h1[b], n);
    for (size_t b = 0; b < k2; ++b)
        if (h2[b] != 0.0) e2 += EntropyTerm(h2[b], n);
    InfoMut->Entropy1 = e1;
    InfoMut->Entropy2 = e2;
    InfoMut->JointEntropy = joint;
    InfoMut->MutualInformation = e1 + e2 - joint;
    // One occupied cell at most: no information shared, and 1 + MI / H12 with MI 0.
    InfoMut->NormalisedMutualInformation = joint > 0.0 ? (e1 + e2) / joint : 1.0;
    SetResult(Normalised ? InfoMut->NormalisedMutualInformation : InfoMut->MutualInformation);
    return true;
}

// ---- correlation ratio ----

bool VPG_STATISTIC2::CorrelationRatioFromJointHisto(const Bins& bins, size_t counted) {
    const size_t k1 = static_cast<size_t>(bins.k1), k2 = static_cast<size_t>(bins.k2);
    // Marginal counts and, per first-volume bin, the sums over b2 of b2 h / N and b2^2 h / N. One
    // pass in storage order adds each bin's terms in increasing b2, as a walk down its column would.
    std::unique_ptr<double[]> c1 = TryAllocate<double>(k1);
    std::unique_ptr<double[]> c2 = TryAllocate<double>(k2);
    std::unique_ptr<double[]> s1 = TryAllocate<double>(k1);
    std::unique_ptr<double[]> s2 = TryAllocate<double>(k1);
    if (!c1 || !c2 || !s1 || !s2) {
        SetResult(-1.0);
        return false;
    }
    std::fill(c1.get(), c1.get() + k1, 0.0);
    std::fill(s1.get(), s1.get() + k1, 0.0);
    std::fill(s2.get(), s2.get() + k1, 0.0);
    const double n = static_cast<double>(counted);
    const unsigned int* cell = JointHisto.get();
    for (size_t b2 = 0; b2 < k2; ++b2, cell += k1) {
        const double y = static_cast<double>(b2);
        double sum = 0.0;
        for (size_t b1 = 0; b1 < k1; ++b1) {
            const unsigned int h = cell[b1];
            if (h == 0) continue;
            c1[b1] += h;
            sum += h;
            s1[b1] += y * h / n;
            s2[b1] += y * y * h / n;
        }
        c2[b2] = sum;
    }
    double mean = 0.0, square = 0.0;
    for (size_t b2 = 0; b2 < k2; ++b2) {
        if (c2[b2] == 0.0) continue;
        const double y = static_cast<double>(b2);
        mean += y * c2[b2] / n;
        square += y * y * c2[b2] / n;
    }
    const double variance = square - mean * mean;
    if (!(variance > 0.0)) {
        // A constant second volume (or nothing counted): its values tell nothing.
        SetResult(0.0);
        return true;
    }
    double expected = 0.0;
    for (size_t b1 = 0; b1 < k1; ++b1) {
        if (c1[b1] == 0.0) continue;
        const double r = n / c1[b1];
        const double conditional = r * s2[b1] - r * r * s1[b1] * s1[b1];
        expected += conditional * (c1[b1] / n);
    }
    SetResult(1.0 - expected / variance);
    return true;
}

bool VPG_STATISTIC2::ComputeCorrelationRatio() {
    if (!InputsFit(true)) return false;
    Bins bins;
    if (!PrepareJointHisto(bins)) return false;
    const size_t counted = FillPlacedJointHisto(bins);
    return CorrelationRatioFromJointHisto(bins, counted);
}

bool VPG_STATISTIC2::ComputeCorrelationRatioWithoutSpatialInformations() {
    if (!InputsFit(false)) return false;
    Bins bins;
    if (!PrepareJointHisto(bins)) return false;
    if (SizeX1 != SizeX2 || SizeY1 != SizeY2 || SizeZ1 != SizeZ2) {
        SetResult(-1.0);
        return false;
    }
    const int16_t* first = VolIn->data->GetIDataAddress();
    const int16_t* second = InSecond->data->GetIDataAddress();
    const size_t voxels = InSecond->data->GetNbOfVoxels();
    unsigned int* histo = JointHisto.get();
    size_t counted = 0;
    for (size_t n = 0; n < voxels; ++n) {
        uint64_t b1, b2;
        if (!Bins::Of(first[n], bins.min1, bins.k1, b1) || !Bins::Of(second[n], bins.min2, bins.k2, b2))
            continue;
        ++histo[b1 + b2 * bins.k1];
        ++counted;
    }
    return CorrelationRatioFromJointHisto(bins, counted);
}
