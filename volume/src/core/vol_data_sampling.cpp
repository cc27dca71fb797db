// The voxel store's samplers at real positions: inverse distance over 27 neighbours, the four
// mode samplers over 27 or 7 neighbours, and the eight-neighbour interpolation.
#include <Maths/mth_statistics.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_data.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// Closer than this, a neighbour is taken as the position itself.
constexpr double kCoincident = 0.001;

// The three grid coordinates of one axis, as doubles so that any position, however far out,
// is represented exactly: lower L = floor(p) - 1 raised to 0, centre F = floor(p), upper
// U = ceil(p) lowered to S - 1.
struct AxisCoordinates {
    double lower, centre, upper;
};

AxisCoordinates Coordinates(double p, unsigned int size) {
    AxisCoordinates a;
    a.centre = std::floor(p);
    a.lower = a.centre - 1.0;
    if (a.lower <= 0.0) a.lower = 0.0;
    a.upper = std::ceil(p);
    const double last = static_cast<double>(size) - 1.0;
    if (a.upper >= last) a.upper = last;
    return a;
}

// The 27-point order: z outermost, then x, then y innermost, each running lower, centre, upper
// (0, 1, 2): f (i, j, k) gets the x, y and z choices.
template <typename F>
inline void Visit27(F f) {
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) f(i, j, k);
}

struct Neighbour {
    double x, y, z;
};

constexpr int kMaxNeighbours = 27;
using Neighbourhood = std::array<Neighbour, kMaxNeighbours>;

// The neighbourhood of the mode in visiting order; returns its size (0 for an unknown mode).
int BuildNeighbourhood(double px, double py, double pz, unsigned int sx, unsigned int sy, unsigned int sz,
                       int mode, Neighbourhood& out) {
    const AxisCoordinates ax = Coordinates(px, sx);
    const AxisCoordinates ay = Coordinates(py, sy);
    const AxisCoordinates az = Coordinates(pz, sz);
    if (mode == 1) {
        const double xs[3] = {ax.lower, ax.centre, ax.upper};
        const double ys[3] = {ay.lower, ay.centre, ay.upper};
        const double zs[3] = {az.lower, az.centre, az.upper};
        int n = 0;
        Visit27([&](int i, int j, int k) { out[n++] = {xs[i], ys[j], zs[k]}; });
        return n;
    }
    if (mode == 0) {
        const double fx = ax.centre, fy = ay.centre, fz = az.centre;
        out[0] = {fx, fy, az.lower};
        out[1] = {fx, fy, fz};
        out[2] = {fx, fy, az.upper};
        out[3] = {ax.lower, fy, fz};
        out[4] = {ax.upper, fy, fz};
        out[5] = {fx, ay.lower, fz};
        out[6] = {fx, ay.upper, fz};
        return 7;
    }
    return 0;
}

double Distance(double px, double py, double pz, const Neighbour& n) {
    const double dx = n.x - px;
    const double dy = n.y - py;
    const double dz = n.z - pz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Sample {
    double distance;
    int value;
    bool read;  // false: a stand-in for the last sampled value
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Inverse distance over 27 points

double VOL_DATA::GetValue(float x, float y, float z) const {
    const int16_t* v = voxels.get();
    const double px = x, py = y, pz = z;
    // Outside [0, size) (or NaN) the neighbourhood would leave the buffer.
    if (!v || !(px >= 0.0 && px < xSize) || !(py >= 0.0 && py < ySize) || !(pz >= 0.0 && pz < zSize))
        return 0.0;
    // Per axis, computed once: the buffer offsets of the three grid coordinates and their squared
    // distances to the position (summed x, y, z as a distance between points is).
    const AxisCoordinates c[3] = {Coordinates(px, xSize), Coordinates(py, ySize), Coordinates(pz, zSize)};
    const double p[3] = {px, py, pz};
    const size_t stride[3] = {1, size_t{xSize}, size_t{xSize} * ySize};
    double d2[3][3];
    size_t offset[3][3];
    for (int a = 0; a < 3; ++a) {
        const double g[3] = {c[a].lower, c[a].centre, c[a].upper};
        for (int t = 0; t < 3; ++t) {
            const double d = g[t] - p[a];
            d2[a][t] = d * d;
            // Inside [0, size) every grid coordinate lies in the volume.
            offset[a][t] = static_cast<size_t>(g[t]) * stride[a];
        }
    }
    // Gather the values and distances in visiting order, then form every quotient in one
    // branch-free pass (the compiler pairs them up), then sum in visiting order: the same
    // operations, in the same order, as one neighbour at a time.
    int values[kMaxNeighbours];
    double dist[kMaxNeighbours];
    int n = 0;
    Visit27([&](int i, int j, int k) {
        values[n] = v[offset[0][i] + offset[1][j] + offset[2][k]];
        dist[n] = d2[0][i] + d2[1][j] + d2[2][k];
        ++n;
    });
    double quotient[kMaxNeighbours], weight[kMaxNeighbours];
    for (int m = 0; m < kMaxNeighbours; ++m) {
        dist[m] = std::sqrt(dist[m]);
        // A coincident neighbour is never summed: any divisor serves.
        const double d = dist[m] < kCoincident ? 1.0 : dist[m];
        quotient[m] = values[m] / d;
        weight[m] = 1.0 / d;
    }
    double sum = 0.0;
    double weights = 0.0;
    int counted = 0;
    for (int m = 0; m < kMaxNeighbours; ++m) {
        if (values[m] >= VOL_NO_VALUE) continue;
        if (dist[m] < kCoincident) return values[m];
        sum += quotient[m];
        weights += weight[m];
        ++counted;
    }
    return counted == 0 ? static_cast<double>(VOL_NO_VALUE) : sum / weights;
}

double VOL_DATA::GetValueRealInterpolated(float x, float y, float z) const {
    return GetValue(x, y, z) / static_cast<double>(precision);
}

// ---------------------------------------------------------------------------------------------
// Mode samplers

namespace {

using Samples = std::array<Sample, kMaxNeighbours>;

// Reads the neighbourhood of the mode by the reading rule; returns its size.
int ReadNeighbourhood(const VOL_DATA& data, float x, float y, float z, int mode, Samples& out) {
    const double px = x, py = y, pz = z;
    const unsigned int sx = data.GetXSize(), sy = data.GetYSize(), sz = data.GetZSize();
    Neighbourhood nb;
    const int n = BuildNeighbourhood(px, py, pz, sx, sy, sz, mode, nb);
    int last = 0;
    for (int i = 0; i < n; ++i) {
        const Neighbour& q = nb[i];
        Sample& s = out[i];
        s.distance = Distance(px, py, pz, q);
        s.read = q.x >= 0.0 && q.y >= 0.0 && q.z >= 0.0;
        if (s.read) {
            // Beyond the upper end the guarded read gives 0.
            last = q.x < sx && q.y < sy && q.z < sz
                       ? data.GetValue(static_cast<size_t>(q.x), static_cast<size_t>(q.y),
                                       static_cast<size_t>(q.z))
                       : 0;
        }
        s.value = last;
    }
    return n;
}

}  // namespace

double VOL_DATA::GetValue(float x, float y, float z, int mode) const {
    Samples samples;
    const int count = ReadNeighbourhood(*this, x, y, z, mode, samples);
    if (count == 0) return 0.0;
    double sum = 0.0;
    double weights = 0.0;
    int counted = 0;
    for (int i = 0; i < count; ++i) {
        const Sample& s = samples[i];
        if (s.value >= VOL_NO_VALUE) continue;
        if (s.distance < kCoincident) {
            if (s.read) return s.value;
            continue;  // a stand-in that close contributes nothing
        }
        sum += s.value / s.distance;
        weights += 1.0 / s.distance;
        ++counted;
    }
    return counted == 0 ? static_cast<double>(VOL_NO_VALUE) : sum / weights;
}

double VOL_DATA::GetValueMedian(float x, float y, float z, int mode) const {
    Samples samples;
    const int count = ReadNeighbourhood(*this, x, y, z, mode, samples);
    if (count == 0) return 0.0;
    std::vector<double> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        if (samples[i].value < VOL_NO_VALUE) values.push_back(samples[i].value);
    if (values.empty()) return VOL_NO_VALUE;
    int index = 0;
    return Mth_Median(values, index);
}

double VOL_DATA::GetValueNearest(float x, float y, float z, int mode) const {
    Samples samples;
    const int count = ReadNeighbourhood(*this, x, y, z, mode, samples);
    if (count == 0) return 0.0;
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (samples[i].distance < samples[best].distance) best = i;
    return samples[best].value;
}

double VOL_DATA::GetValueMoy(float x, float y, float z, int mode) const {
    Samples samples;
    const int count = ReadNeighbourhood(*this, x, y, z, mode, samples);
    if (count == 0) return 0.0;
    double sum = 0.0;
    int counted = 0;
    for (int i = 0; i < count; ++i) {
        if (samples[i].value >= VOL_NO_VALUE) continue;
        sum += samples[i].value;
        ++counted;
    }
    return counted == 0 ? static_cast<double>(VOL_NO_VALUE) : sum / counted;
}

// ---------------------------------------------------------------------------------------------
// Eight neighbours

double VOL_DATA::GetValue8Neighbors(float x, float y, float z) const {
    if (!voxels || GetNbOfVoxels() == 0) {
        Std_MessageDialog("Volume non alloué", mtInformation, "Information");
        return 0.0;
    }
    return Value8Neighbors(x, y, z);
}
