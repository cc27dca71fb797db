// Fusion of two or three volumes of one patient space onto the grid of the first.
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

bool PositiveSize(double v) {
    return v > 0.0 && std::isfinite(v);
}

// The value of one voxel from the n sampled values by the operator.
double Combine(int op, const double* s, int n) {
    switch (op) {
        case 0: {
            double m[3], S = 0.0, P = 1.0;
            for (int i = 0; i < n; ++i) {
                m[i] = s[i] * 0.0001;
                S += m[i];
                P *= m[i];
            }
            if (n == 2) {
                if (S <= 1.0) {
                    const double D = 1.0 - S + 2.0 * P;
                    return D > 0.0 ? 10000.0 * P / D : 10000.0 * S * 0.5;
                }
                const double D = 1.0 + S - 2.0 * P;
                return D > 0.0 ? 10000.0 * (S - P) / D : 10000.0 * S * 0.5;
            }
            const double Q = m[0] * m[1] + m[0] * m[2] + m[1] * m[2];
            if (S <= 1.5) {
                const double D = 1.0 - S + Q;
                return D > 0.0 ? 10000.0 * P / D : 10000.0 * S / 3.0;
            }
            const double D = 1.0 + S - Q;
            return D > 0.0 ? 10000.0 * (S - Q + P) / D : 10000.0 * S / 3.0;
        }
        case 1: {
            double r = 1e11;
            for (int i = 0; i < n; ++i)
                if (s[i] < r) r = s[i];
            return r;
        }
        case 2: {
            double r = 0.0;
            for (int i = 0; i < n; ++i)
                if (s[i] > r) r = s[i];
            return r;
        }
        case 3: {
            double r = 0.0;
            for (int i = 0; i < n; ++i) r += s[i];
            return r / n;
        }
        default: return 0.0;
    }
}

// The inverse-distance sample of a fuzzy volume, truncated. A point within 0.001 voxel of a valued
// voxel is that voxel's value, as the sampler gives it, without weighing the 27 neighbours (on the
// reference volume's own grid every point is one).
double Interpolated(const VOL_DATA& d, const float* c) {
    const unsigned int size[3] = {d.GetXSize(), d.GetYSize(), d.GetZSize()};
    double d2 = 0.0;
    unsigned int g[3];
    for (int a = 0; a < 3; ++a) {
        const double p = c[a];
        const double f = std::floor(p);
        const double nearest = p - f < 0.5 ? f : f + 1.0;
        if (nearest > size[a] - 1.0) return std::trunc(d.GetValue(c[0], c[1], c[2]));
        g[a] = static_cast<unsigned int>(nearest);
        d2 += (nearest - p) * (nearest - p);
    }
    if (d2 < 0.001 * 0.001) {
        const int16_t v = d.GetValue(g[0], g[1], g[2]);
        if (!Vol_IsNoValue(v)) return v;
    }
    // Neighbours all 0 (the sampler's lower, centre and upper grid coordinates lie within
    // floor(p) - 1 .. floor(p) + 1, limited to the volume): every quotient is 0, and so is the sample.
    unsigned int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        const double f = std::floor(static_cast<double>(c[a]));
        lo[a] = f >= 1.0 ? static_cast<unsigned int>(f) - 1u : 0u;
        hi[a] = std::min(static_cast<unsigned int>(f) + 1u, size[a] - 1u);
    }
    const int16_t* v = d.GetIDataAddress();
    const size_t sx = size[0], sxy = size_t{size[0]} * size[1];
    bool zero = true;
    for (unsigned int k = lo[2]; k <= hi[2] && zero; ++k)
        for (unsigned int j = lo[1]; j <= hi[1] && zero; ++j) {
            const int16_t* row = v + k * sxy + j * sx;
            for (unsigned int i = lo[0]; i <= hi[0]; ++i) zero &= row[i] == 0;
        }
    if (zero) return 0.0;
    return std::trunc(d.GetValue(c[0], c[1], c[2]));
}

// Voxel coordinates of a volume as an affine function of the new volume's indices (i, j, k):
// f = origin + i di + j dj + k dk, per axis.
struct VoxelMap {
    double origin[3], di[3], dj[3], dk[3];
    const VOL_DATA* data;
};

}  // namespace

VOL_STRUCT::VOL_STRUCT(const std::vector<VOL_STRUCT*>* volumes, int op) {
    if (volumes == nullptr || volumes->empty()) return;
    const size_t n = volumes->size();
    if (n == 1) {
        Inform("nombre de volume insuffisant");
        return;
    }
    if (n > 3) {
        Inform("nombre de volumes trop grand : trois au plus");
        return;
    }
    for (const VOL_STRUCT* v : *volumes) {
        if (v == nullptr || !v->header || !v->data || v->data->GetIDataAddress() == nullptr) {
            Inform("volume absent ou vide : fusion impossible");
            return;
        }
        const MTH_3D_DOUBLE& s = v->header->voxelSize;
        if (!PositiveSize(s.x) || !PositiveSize(s.y) || !PositiveSize(s.z)) {
            Inform("taille de voxel nulle : fusion impossible");
            return;
        }
    }
    const VOL_STRUCT& ref = *(*volumes)[0];
    const VOL_HEADER& rh = *ref.header;

    handle = ++globalhandle;
    header = std::make_unique<VOL_HEADER>();
    // The reference's header whole; its corners are the block's below.
    SetHeader(&rh);
    VOL_HEADER& h = *header;
    modality = ref.modality;
    MultiFrame = false;
    surface = std::make_unique<VOL_DISP>();

    // The block covering every volume, in the reference's volume coordinates.
    const double inf = std::numeric_limits<double>::infinity();
    double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    for (const VOL_STRUCT* v : *volumes) {
        const MTH_3D_DOUBLE& s = v->header->voxelSize;
        const double ex = v->data->GetXSize() * s.x, ey = v->data->GetYSize() * s.y,
                     ez = v->data->GetZSize() * s.z;
        for (int c = 0; c < 8; ++c) {
            const double cx = (c & 1) ? ex : 0.0, cy = (c & 2) ? ey : 0.0, cz = (c & 4) ? ez : 0.0;
            // Plan 3: slices are the faces; plans 1 and 2: rows are; others: every corner bounds.
            bool low = true, high = true;
            if (v->header->plan == 3) {
                low = cz == 0.0;
                high = !low;
            } else if (v->header->plan == 1 || v->header->plan == 2) {
                low = cy == 0.0;
                high = !low;
            }
            MTH_3D_DOUBLE p, q;
            v->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(cx, cy, cz), &p);
            ref.GetCoordinatesFromImageToVolume(p, &q);
            const double w[3] = {q.x, q.y, q.z};
            for (int a = 0; a < 3; ++a) {
                if (low && w[a] <= lo[a]) lo[a] = w[a];
                if (high && w[a] >= hi[a]) hi[a] = w[a];
            }
        }
    }
    ref.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(lo[0], lo[1], lo[2]), &h.upperLeft);
    ref.GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(hi[0], hi[1], hi[2]), &h.lowerRight);
    const double size[3] = {h.voxelSize.x, h.voxelSize.y, h.voxelSize.z};
    unsigned int N[3];
    for (int a = 0; a < 3; ++a) {
        const double c = (hi[a] - lo[a]) / size[a] + 0.5;
        if (!(c < 4294967295.0)) {
            Inform(" Allocation mémoire impossible");
            header.reset();
            surface.reset();
            return;
        }
        N[a] = c >= 1.0 ? static_cast<unsigned int>(c) : 0u;
    }
    if ((op == 0 || op == 3) && !h.fuzzy) {
        Inform("operateur de fusion incorrecte");
        header.reset();
        surface.reset();
        return;
    }
    try {
        data = std::make_unique<VOL_DATA>(N[0], N[1], N[2]);
    } catch (const std::bad_alloc&) {
        Inform(" Allocation mémoire impossible");
        header.reset();
        surface.reset();
        return;
    }

    // Voxel (i, j, k) lies at upperLeft + i vx axes[0] + j vy axes[1] + k vz axes[2]; each volume's
    // voxel coordinates of that point are affine in (i, j, k).
    VoxelMap maps[3];
    for (size_t m = 0; m < n; ++m) {
        const VOL_STRUCT& v = *(*volumes)[m];
        const VOL_HEADER& vh = *v.header;
        const double vs[3] = {vh.voxelSize.x, vh.voxelSize.y, vh.voxelSize.z};
        const double d[3] = {h.upperLeft.x - vh.upperLeft.x, h.upperLeft.y - vh.upperLeft.y,
                             h.upperLeft.z - vh.upperLeft.z};
        for (int a = 0; a < 3; ++a) {
            const MTH_3D_VECT_DOUBLE& e = vh.axes[a];
            auto dot = [&e](const MTH_3D_VECT_DOUBLE& u) { return u.x * e.x + u.y * e.y + u.z * e.z; };
            maps[m].origin[a] = (d[0] * e.x + d[1] * e.y + d[2] * e.z) / vs[a];
            maps[m].di[a] = size[0] * dot(h.axes[0]) / vs[a];
            maps[m].dj[a] = size[1] * dot(h.axes[1]) / vs[a];
            maps[m].dk[a] = size[2] * dot(h.axes[2]) / vs[a];
        }
        maps[m].data = v.data.get();
    }

    TSTD_WAIT_BAR bar;
    bar.SetTitle("calcul du volume ");
    bar.SetNbOfSteps(static_cast<int>(N[2]));
    bar.SetProgressBarVisible(true);
    const bool fuzzy = h.fuzzy;
    const int count = static_cast<int>(n);
    int16_t* out = data->GetIDataAddress();
    for (unsigned int k = 0; k < N[2]; ++k) {
        for (unsigned int j = 0; j < N[1]; ++j)
            for (unsigned int i = 0; i < N[0]; ++i) {
                double s[3];
                for (int m = 0; m < count; ++m) {
                    const VoxelMap& f = maps[m];
                    float c[3];
                    for (int a = 0; a < 3; ++a)
                        c[a] = static_cast<float>(f.origin[a] + i * f.di[a] + j * f.dj[a] + k * f.dk[a]);
                    const VOL_DATA& d = *f.data;
                    if (c[0] >= 0.0f && c[0] < d.GetXSize() && c[1] >= 0.0f && c[1] < d.GetYSize() &&
                        c[2] >= 0.0f && c[2] < d.GetZSize())
                        s[m] = fuzzy ? Interpolated(d, c)
                                     : d.GetValue(static_cast<int>(c[0]), static_cast<int>(c[1]),
                                                  static_cast<int>(c[2]));
                    else
                        s[m] = 0.0;
                }
                *out++ = Vol_ValueToVoxel(Combine(op, s, count));
            }
        bar.Step(" ");
    }
    if (fuzzy) data->SetPrecision(10000.0f);
    data->SetMinMax();
}
