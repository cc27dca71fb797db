/*
 * Moves, turns, scales, shears or zooms a voxel volume into an output volume that the caller has
 * already set up. Apply picks one transformation from the Tools code, and that method reads the
 * parameter members, so these must be filled in before Apply is called. Some methods resample:
 * they walk the output voxels, compute the input index each one comes from and copy that voxel
 * without interpolating. The rigid and extended affine ones keep the voxel grid and mostly move
 * the header's frame (corners, axes, voxel size). Translation, shear and zoom work from a copy of
 * the voxels when input and output are the same volume.
 */
#include <Maths/mth_matrix.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_transformation.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rounds half away from zero.
inline double Rnd(double v) {
    // A NaN fails the test and comes out as NaN, so callers that turn the result into an integer
    // must screen it first.
    return v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
}

// Row-major matrix applied to column vectors: r[row][column].
struct Rotation3 {
    double r[3][3];
    MTH_3D_DOUBLE Apply(const MTH_3D_DOUBLE& p) const {
        return MTH_3D_DOUBLE(r[0][0] * p.x + r[0][1] * p.y + r[0][2] * p.z,
                             r[1][0] * p.x + r[1][1] * p.y + r[1][2] * p.z,
                             r[2][0] * p.x + r[2][1] * p.y + r[2][2] * p.z);
    }
    // The norm is set, not computed: a rotation keeps lengths, so this holds only for a unit
    // vector v and an orthonormal r.
    MTH_3D_VECT_DOUBLE ApplyUnitNorm(const MTH_3D_VECT_DOUBLE& v) const {
        const MTH_3D_DOUBLE q = Apply(MTH_3D_DOUBLE(v.x, v.y, v.z));
        MTH_3D_VECT_DOUBLE out;
        out.x = q.x;
        out.y = q.y;
        out.z = q.z;
        out.norm = 1.0;
        return out;
    }
};

// R = Rz . Ry . Rx from angles in degrees.
Rotation3 MakeRotation(double ax, double ay, double az) {
    // Degrees to radians. The angle given to Rotation does not pass through here.
    const double k = 3.141592653589793 * (1.0 / 180.0);
    const double cX = std::cos(ax * k), sX = std::sin(ax * k);
    const double cY = std::cos(ay * k), sY = std::sin(ay * k);
    const double cZ = std::cos(az * k), sZ = std::sin(az * k);
    // The turn about x is applied first and the one about z last. With az = 90 alone the rows are
    // (0, -1, 0), (1, 0, 0), (0, 0, 1), so the point (1, 0, 0) goes to (0, 1, 0).
    return Rotation3{{{cZ * cY, cZ * sY * sX - sZ * cX, cZ * sY * cX + sZ * sX},
                      {sZ * cY, sZ * sY * sX + cZ * cX, sZ * sY * cX - cZ * sX},
                      {-sY, cY * sX, cY * cX}}};
}

// The output takes the input's header and modality.
void CopyHeader(VOL_STRUCT* in, VOL_STRUCT* out) {
    // When both volumes are the same object, later edits of the output header also change the
    // input's. Callers that need the original frame therefore take a copy of the header by value
    // before calling this.
    out->SetHeader(in->GetHeaderAddress());
    out->SetModality(in->GetModality());
}

MTH_3D_DOUBLE Add(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b) {
    return MTH_3D_DOUBLE(a.x + b.x, a.y + b.y, a.z + b.z);
}

// Rows 0 .. 2 of the inverse of a 4 x 4 affine matrix given by its rows 0 .. 2; false when it
// does not invert.
bool InvertAffine(const double m[3][4], double inv[3][4]) {
    MTH_MATRIX M(4, 4, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) M.Set(r, c, m[r][c]);
    // The last row 0 0 0 1 makes the matrix homogeneous. Its inverse ends with the same row, which
    // is why the caller gets only three rows back.
    for (int c = 0; c < 4; ++c) M.Set(3, c, c == 3 ? 1.0 : 0.0);
    const MTH_MATRIX I = M.Inverse();
    if (!I.IsAllocated() || I.GetNbRows() != 4 || I.GetNbCols() != 4) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            inv[r][c] = I.Get(r, c);
            // inv may be partly filled at this point, so its content is usable only after a true
            // result.
            if (!std::isfinite(inv[r][c])) return false;
        }
    return true;
}

}  // namespace

// The output volume is not set here and has to be supplied before Apply.
VPG_TRANSFORMATION::VPG_TRANSFORMATION(VOL_STRUCT* vol) {
    SetVolIn(vol);
    DataChange = true;
    SetDefaultParameters();
}

VPG_TRANSFORMATION::VPG_TRANSFORMATION(VOL_STRUCT* vol, VOL_STRUCT* voi) {
    SetVolIn(vol);
    SetVoi(voi);
    DataChange = true;
    SetDefaultParameters();
}

// Resets to an identity: code 8 with a zero shift, unit scales, no angles and no shears.
// RotationAngle and RotationCentre are not touched, so codes 106 to 108 need them set separately.
void VPG_TRANSFORMATION::SetDefaultParameters() {
    Tools = 8;
    AngleX = AngleY = AngleZ = 0;
    enX = enY = enZ = 0;
    ScalX = ScalY = ScalZ = 1;
    Skew1 = Skew2 = Skew3 = 0;
}

// Reads twelve values and copies as many as AffineExParameters holds, so p must be at least that
// long. A null p leaves the current parameters in place. Tools is not changed: the caller still
// chooses which transformation uses the values.
void VPG_TRANSFORMATION::SetAffineExParameters(const double* p) {
    if (p == nullptr) return;
    std::memcpy(AffineExParameters, p, sizeof AffineExParameters);
    // The registration's parameter layout: tx, ty, rz, rx, ry, tz, scales x y z, shears 1 2 3.
    enX = p[0];
    enY = p[1];
    AngleZ = p[2];
    AngleX = p[3];
    AngleY = p[4];
    enZ = p[5];
    ScalX = p[6];
    ScalY = p[7];
    ScalZ = p[8];
    Skew1 = p[9];
    Skew2 = p[10];
    Skew3 = p[11];
}

// False means either an unknown code or a transformation that refused its input; the caller cannot
// tell the two apart from the result.
bool VPG_TRANSFORMATION::Apply() {
    switch (Tools) {
        case 8: return Translation(enX, enY, enZ);
        case 20: return AffineTransformation();
        case 25: return RigideTransformation();
        case 26: return AffineExTransformation();
        case 27: return Shearing();
        case 36: return Aff_Trans_ZoomTransformation();
        case 106: return Rotation(RotationAngle, 1);
        case 107: return Rotation(RotationAngle, 2);
        case 108: return Rotation(RotationAngle, 3);
        default: return false;
    }
}

// Shifts the content by whole voxels: output x is read from x - sx, and likewise for y and z.
// Positions whose source lies outside become 0. The shifts count voxels, not header units, and the
// header is left as it is.
bool VPG_TRANSFORMATION::Translation(double tx, double ty, double tz) {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return false;
    }
    // A NaN would pass through the clamp below and have no valid conversion to long. Infinities
    // need no such test, since they clamp to the size of the axis.
    if (std::isnan(tx) || std::isnan(ty) || std::isnan(tz)) return false;
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    // A shift of the whole size or more empties the axis: clamp before converting.
    auto shift = [](double t, long size) {
        return static_cast<long>(std::clamp(Rnd(t), -double(size), double(size)));
    };
    const long sx = shift(tx, X), sy = shift(ty, Y), sz = shift(tz, Z);
    std::vector<int16_t> copy;
    const int16_t* in = VolIn->data->GetIDataAddress();
    // In place, a positive shift would read rows that have already been overwritten, and memcpy
    // does not allow overlapping ranges.
    if (VolIn == VolOut) {
        copy.assign(in, in + VolIn->data->GetNbOfVoxels());
        in = copy.data();
    }
    int16_t* out = VolOut->data->GetIDataAddress();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Translation");
    bar.SetNbOfSteps(static_cast<int>(Z));
    // Columns whose source lies inside: x - sx in 0 .. X - 1.
    const long x0 = std::clamp(sx, 0L, X), x1 = std::clamp(X + sx, 0L, X);
    for (long z = 0; z < Z; ++z) {
        bar.Step("  ");
        const long zs = z - sz;
        for (long y = 0; y < Y; ++y) {
            int16_t* row = out + (z * Y + y) * X;
            const long ys = y - sy;
            // x0 reaches x1 when the shift is the full width: sx = X gives X and X, sx = -X gives
            // 0 and 0.
            if (zs < 0 || zs >= Z || ys < 0 || ys >= Y || x0 >= x1) {
                std::fill(row, row + X, int16_t{0});
                continue;
            }
            const int16_t* src = in + (zs * Y + ys) * X;
            // With X = 10 and sx = 3, x0 is 3 and x1 is 10: three zeros, then seven voxels from
            // src[0]. With sx = -3, x0 is 0 and x1 is 7: seven voxels from src[3], then three
            // zeros.
            std::fill(row, row + x0, int16_t{0});
            std::memcpy(row + x0, src + (x0 - sx), size_t(x1 - x0) * sizeof(int16_t));
            std::fill(row + x1, row + X, int16_t{0});
        }
    }
    return true;
}

// Produces a mask rather than grey levels: a nonzero source voxel writes VPG_OBJECT and a source
// outside the input writes 0. A source of 0 writes nothing, so that output voxel keeps the value
// it held.
bool VPG_TRANSFORMATION::Rotation(double angle, int axis) {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    const double cx = RotationCentre[0], cy = RotationCentre[1], cz = RotationCentre[2];
    // Indices are converted to integers below: refuse what cannot be one.
    for (double v : {cx, cy, cz, angle})
        if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
    // The angle goes straight to cos and sin, so it is in radians, unlike AngleX, AngleY and
    // AngleZ.
    const double c = std::cos(angle), s = std::sin(angle);
    // Turns an offset from the centre about x (1), y (2) or z (any other value) and rounds each
    // component. It is fed output offsets and yields source offsets.
    auto rotate = [&](double i, double j, double k, double& u, double& v, double& w) {
        switch (axis) {
            case 1: u = Rnd(i), v = Rnd(c * j - s * k), w = Rnd(s * j + c * k); break;
            case 2: u = Rnd(c * i + s * k), v = Rnd(j), w = Rnd(-s * i + c * k); break;
            default: u = Rnd(c * i - s * j), v = Rnd(s * i + c * j), w = Rnd(k); break;
        }
    };
    double qx, qy, qz;
    rotate(-cx, -cy, -cz, qx, qy, qz);
    const double m = std::max({std::fabs(Rnd(qx + cx)), std::fabs(Rnd(qy + cy)), std::fabs(Rnd(qz + cz))});
    VOL_DATA& in = *VolIn->data;
    VOL_DATA& out = *VolOut->data;
    const long X = in.GetXSize(), Y = in.GetYSize(), Z = in.GetZSize();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Rotation");
    bar.SetNbOfSteps(static_cast<int>(Z));
    for (unsigned z = 0; z < out.GetZSize(); ++z) {
        bar.Step("  ");
        for (unsigned y = 0; y < out.GetYSize(); ++y)
            for (unsigned x = 0; x < out.GetXSize(); ++x) {
                double u, v, w;
                rotate(std::trunc(x - cx), std::trunc(y - cy), std::trunc(z - cz), u, v, w);
                const double sxd = std::trunc(u + cx) - m, syd = std::trunc(v + cy) - m,
                             szd = std::trunc(w + cz) - m;
                // Tested on doubles before the conversion to size_t, so a negative coordinate
                // cannot turn into a huge index. Source index 0 counts as outside on each axis.
                const bool inside =
                    sxd >= 1 && sxd <= X - 1 && syd >= 1 && syd <= Y - 1 && szd >= 1 && szd <= Z - 1;
                if (!inside)
                    out.SetValue(x, y, z, 0);
                else if (in.GetValue(size_t(sxd), size_t(syd), size_t(szd)) != 0)
                    out.SetValue(x, y, z, VPG_OBJECT);
            }
    }
    return true;
}

// Moves the volume in space without resampling: the voxel grid stays the same and only the
// header's corners and axes turn. Equal sizes are required because the voxels are copied as one
// block.
bool VPG_TRANSFORMATION::RigideTransformation() {
    if (!Vpg_SameSizes(VolIn, VolOut)) return false;
    const Rotation3 R = MakeRotation(AngleX, AngleY, AngleZ);
    const VOL_HEADER src = VolIn->GetHeader();
    CopyHeader(VolIn, VolOut);
    // With DataChange off, only the header is updated and the output keeps the voxels it already
    // has.
    if (DataChange && VolIn != VolOut) {
        std::memcpy(VolOut->data->GetIDataAddress(), VolIn->data->GetIDataAddress(),
                    VolIn->data->GetNbOfVoxels() * sizeof(int16_t));
        VolOut->data->SetMin(VolIn->data->GetMin());
        VolOut->data->SetMax(VolIn->data->GetMax());
    }
    if (VOL_HEADER* h = VolOut->GetHeaderAddress()) {
        const MTH_3D_DOUBLE t(enX, enY, enZ);
        for (int a = 0; a < 3; ++a) h->axes[a] = R.ApplyUnitNorm(src.axes[a]);
        // Corners turn about the origin of the header's coordinates, not the volume's centre, and
        // the translation is added afterwards, so it is not rotated.
        h->upperLeft = Add(R.Apply(src.upperLeft), t);
        h->lowerRight = Add(R.Apply(src.lowerRight), t);
    }
    return true;
}

// Resamples through the frames: an output index becomes a position in the output frame, the
// inverse matrix takes it back to the input's space, and the input frame turns it into an input
// index.
bool VPG_TRANSFORMATION::AffineTransformation() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    const Rotation3 R = MakeRotation(AngleX, AngleY, AngleZ);
    // Each scale multiplies just the diagonal entry of its row; the last column is the
    // translation.
    const double M[3][4] = {{ScalX * R.r[0][0], R.r[0][1], R.r[0][2], enX},
                            {R.r[1][0], ScalY * R.r[1][1], R.r[1][2], enY},
                            {R.r[2][0], R.r[2][1], ScalZ * R.r[2][2], enZ}};
    double Mi[3][4];
    // Tested before the output is touched, so a matrix without an inverse leaves the output volume
    // unchanged.
    if (!InvertAffine(M, Mi)) return false;
    const VOL_HEADER src = VolIn->GetHeader();
    CopyHeader(VolIn, VolOut);
    VOL_HEADER* h = VolOut->GetHeaderAddress();
    // Without an output header the input's frame is the starting point, so the index mapping below
    // can still be built.
    VOL_HEADER dst = h != nullptr ? *h : src;
    const MTH_3D_DOUBLE& ul = src.upperLeft;
    dst.upperLeft = MTH_3D_DOUBLE(M[0][0] * ul.x + M[0][1] * ul.y + M[0][2] * ul.z + M[0][3],
                                  M[1][0] * ul.x + M[1][1] * ul.y + M[1][2] * ul.z + M[1][3],
                                  M[2][0] * ul.x + M[2][1] * ul.y + M[2][2] * ul.z + M[2][3]);
    for (int a = 0; a < 3; ++a) dst.axes[a] = R.ApplyUnitNorm(src.axes[a]);
    dst.voxelSize = MTH_3D_DOUBLE(src.voxelSize.x * ScalX, src.voxelSize.y * ScalY, src.voxelSize.z * ScalZ);
    VOL_DATA& out = *VolOut->data;
    const long OX = out.GetXSize(), OY = out.GetYSize(), OZ = out.GetZSize();
    const MTH_3D_DOUBLE vs = dst.voxelSize;
    if (h != nullptr) {
        *h = dst;
        VolOut->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(OX * vs.x, OY * vs.y, OZ * vs.z),
                                                &h->lowerRight);
    }
    out.Init(0);

    // Output index -> input index is affine: idx = C + x colX + y colY + z colZ, composed from the
    // output frame, the inverse matrix and the input frame.
    auto mapPoint = [&](const MTH_3D_DOUBLE& p, bool withTranslation) {
        MTH_3D_DOUBLE q(Mi[0][0] * p.x + Mi[0][1] * p.y + Mi[0][2] * p.z,
                        Mi[1][0] * p.x + Mi[1][1] * p.y + Mi[1][2] * p.z,
                        Mi[2][0] * p.x + Mi[2][1] * p.y + Mi[2][2] * p.z);
        // Only points take the translation and the origin offset. The steps along the axes are
        // directions, and adding an offset to them would count it again for each voxel.
        if (withTranslation)
            q = MTH_3D_DOUBLE(q.x + Mi[0][3] - src.upperLeft.x, q.y + Mi[1][3] - src.upperLeft.y,
                              q.z + Mi[2][3] - src.upperLeft.z);
        double idx[3];
        const double svs[3] = {src.voxelSize.x, src.voxelSize.y, src.voxelSize.z};
        // Projects onto the input axes, which must be unit length and mutually perpendicular for
        // this to give an index. A position 6 along an axis with voxel size 2 gives index 3.
        for (int a = 0; a < 3; ++a)
            idx[a] = (q.x * src.axes[a].x + q.y * src.axes[a].y + q.z * src.axes[a].z) / svs[a];
        return MTH_3D_DOUBLE(idx[0], idx[1], idx[2]);
    };
    auto scaled = [](const MTH_3D_VECT_DOUBLE& a, double k) {
        return MTH_3D_DOUBLE(a.x * k, a.y * k, a.z * k);
    };
    // C is the input index of output voxel 0, and each col is the index change for one output
    // step. With no angles, axes along the coordinates and ScalX = 2, the output voxel size
    // doubles while the inverse halves it, so colX.x is 1: the voxels keep their indices and the
    // scale shows in the frame.
    const MTH_3D_DOUBLE C = mapPoint(dst.upperLeft, true);
    const MTH_3D_DOUBLE colX = mapPoint(scaled(dst.axes[0], vs.x), false);
    const MTH_3D_DOUBLE colY = mapPoint(scaled(dst.axes[1], vs.y), false);
    const MTH_3D_DOUBLE colZ = mapPoint(scaled(dst.axes[2], vs.z), false);

    const VOL_DATA& in = *VolIn->data;
    const double IX = in.GetXSize(), IY = in.GetYSize(), IZ = in.GetZSize();
    const int16_t* ip = in.GetIDataAddress();
    std::vector<int16_t> copy;
    if (VolIn == VolOut) {
        copy.assign(ip, ip + in.GetNbOfVoxels());
        ip = copy.data();
    }
    int16_t* op = out.GetIDataAddress();
    const size_t inX = in.GetXSize(), inXY = size_t{in.GetXSize()} * in.GetYSize();
    for (long z = 0; z < OZ; ++z)
        for (long y = 0; y < OY; ++y) {
            // Each row start is computed from y and z directly instead of being accumulated, so
            // rounding errors do not build up across the volume.
            const double bx = C.x + y * colY.x + z * colZ.x, by = C.y + y * colY.y + z * colZ.y,
                         bz = C.z + y * colY.z + z * colZ.z;
            int16_t* row = op + (z * OY + y) * OX;
            for (long x = 0; x < OX; ++x) {
                // Truncation goes toward zero, so a source at -0.4 becomes index 0 and passes the
                // test below, while -1.2 becomes -1 and leaves the voxel at 0. A NaN fails every
                // comparison and is skipped too.
                const double i = std::trunc(bx + x * colX.x), j = std::trunc(by + x * colX.y),
                             k = std::trunc(bz + x * colX.z);
                if (i >= 0 && i < IX && j >= 0 && j < IY && k >= 0 && k < IZ)
                    row[x] = ip[size_t(i) + inX * size_t(j) + inXY * size_t(k)];
            }
        }
    out.SetMin(in.GetMin());
    out.SetMax(in.GetMax());
    return true;
}

// Like the rigid transformation it moves the frame rather than resampling, but it also scales the
// voxel size and, when any shear is set, shears the voxels themselves.
bool VPG_TRANSFORMATION::AffineExTransformation() {
    if (!Vpg_SameSizes(VolIn, VolOut)) return false;
    const Rotation3 R = MakeRotation(AngleX, AngleY, AngleZ);
    const VOL_HEADER src = VolIn->GetHeader();
    CopyHeader(VolIn, VolOut);
    if (Skew1 != 0 || Skew2 != 0 || Skew3 != 0) {
        // The frame motion is followed by the shear of the voxels (code 27's rule).
        ShearVoxels(VolIn, VolOut);
    } else {
        if (VolIn != VolOut)
            std::memcpy(VolOut->data->GetIDataAddress(), VolIn->data->GetIDataAddress(),
                        VolIn->data->GetNbOfVoxels() * sizeof(int16_t));
        VolOut->data->SetMin(VolIn->data->GetMin());
        VolOut->data->SetMax(VolIn->data->GetMax());
    }
    if (VOL_HEADER* h = VolOut->GetHeaderAddress()) {
        const VOL_DATA& d = *VolIn->data;
        h->upperLeft = R.Apply(src.upperLeft);
        for (int a = 0; a < 3; ++a) h->axes[a] = R.ApplyUnitNorm(src.axes[a]);
        h->voxelSize =
            MTH_3D_DOUBLE(src.voxelSize.x * ScalX, src.voxelSize.y * ScalY, src.voxelSize.z * ScalZ);
        // The far corner is rebuilt from the rotated near corner, not taken from the input: 100
        // voxels of size 0.5 scaled by 2 span 100. The translation comes last and is added to both
        // corners, so it is neither rotated nor scaled.
        h->lowerRight =
            Add(h->upperLeft, MTH_3D_DOUBLE(d.GetXSize() * h->voxelSize.x, d.GetYSize() * h->voxelSize.y,
                                            d.GetZSize() * h->voxelSize.z));
        const MTH_3D_DOUBLE t(enX, enY, enZ);
        h->upperLeft = Add(h->upperLeft, t);
        h->lowerRight = Add(h->lowerRight, t);
    }
    return true;
}

// The output keeps the input's frame, so the shear shows only in the voxels. The size check
// matters because ShearVoxels makes none of its own.
bool VPG_TRANSFORMATION::Shearing() {
    if (!Vpg_SameSizes(VolIn, VolOut)) return false;
    CopyHeader(VolIn, VolOut);
    ShearVoxels(VolIn, VolOut);
    return true;
}

// The parameters hide the members of the same names. Voxels move within their slice only: z shifts
// the sources of x and y but is never resampled itself.
void VPG_TRANSFORMATION::ShearVoxels(const VOL_STRUCT* VolIn, VOL_STRUCT* VolOut) const {
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    std::vector<int16_t> copy;
    const int16_t* in = VolIn->data->GetIDataAddress();
    if (VolIn == VolOut) {
        copy.assign(in, in + VolIn->data->GetNbOfVoxels());
        in = copy.data();
    }
    int16_t* out = VolOut->data->GetIDataAddress();
    // Starting from a full copy decides what happens past the far edge: a voxel whose source is
    // beyond it keeps the input voxel at its own position instead of becoming 0.
    std::memcpy(out, in, VolIn->data->GetNbOfVoxels() * sizeof(int16_t));
    // Clamped into 0 .. size (a NaN reads as 0), then rounded.
    auto source = [](double s, long size) {
        // Sources below 0 repeat the first row or column, while those rounding to size are skipped
        // by the callers' tests. With Skew1 = 0.5, y = 3 and X = 5, x = 2 reads from 3.5, rounded
        // to 4; x = 4 gives 5.5, clamped to 5, and is skipped.
        if (!(s >= 0)) s = 0;
        if (s >= size) s = double(size);
        return static_cast<long>(Rnd(s));
    };
    for (long z = 0; z < Z; ++z)
        for (long y = 0; y < Y; ++y) {
            const long sy = source(y + Skew3 * z, Y);
            if (sy >= Y) continue;
            for (long x = 0; x < X; ++x) {
                const long sx = source(x + Skew1 * y + Skew2 * z, X);
                if (sx < X) out[(z * Y + y) * X + x] = in[(z * Y + sy) * X + sx];
            }
        }
    // Recomputed because the shear repeats some voxels and drops others, possibly the extreme
    // ones.
    VolOut->data->SetMinMax();
}

// Zooms about the centre of the output grid, with the translation counted in voxels when sources
// are looked up. With ScalX = 2, enX = 0 and OX = 100, output x = 70 lies 20 from the centre,
// comes from 10 and reads input index 60.
bool VPG_TRANSFORMATION::Aff_Trans_ZoomTransformation() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    const double Zm[3][4] = {{ScalX, 0, 0, enX}, {0, ScalY, 0, enY}, {0, 0, ScalZ, enZ}};
    double Zi[3][4];
    // A scale of 0 has no inverse, so it ends here with the output untouched.
    if (!InvertAffine(Zm, Zi)) return false;
    const VOL_HEADER src = VolIn->GetHeader();
    std::vector<int16_t> copy;
    const VOL_DATA& in = *VolIn->data;
    const int16_t* ip = in.GetIDataAddress();
    if (VolIn == VolOut) {
        copy.assign(ip, ip + in.GetNbOfVoxels());
        ip = copy.data();
    }
    // Voxels, minimum and maximum are all taken before the output is cleared, since both may be
    // the same volume.
    const int inMin = in.GetMin(), inMax = in.GetMax();
    const double IX = in.GetXSize(), IY = in.GetYSize(), IZ = in.GetZSize();
    const size_t inX = in.GetXSize(), inXY = size_t{in.GetXSize()} * in.GetYSize();
    CopyHeader(VolIn, VolOut);
    VOL_DATA& out = *VolOut->data;
    out.Init(0);
    const long OX = out.GetXSize(), OY = out.GetYSize(), OZ = out.GetZSize();
    const double cx = 0.5 * OX, cy = 0.5 * OY, cz = 0.5 * OZ;
    int16_t* op = out.GetIDataAddress();
    for (long z = 0; z < OZ; ++z)
        for (long y = 0; y < OY; ++y)
            for (long x = 0; x < OX; ++x) {
                const double d[3] = {x - cx, y - cy, z - cz};
                double r[3];
                for (int a = 0; a < 3; ++a)
                    r[a] = Zi[a][0] * d[0] + Zi[a][1] * d[1] + Zi[a][2] * d[2] + Zi[a][3];
                // The offset is truncated before the centre is added, so both sides of the centre
                // are treated alike. With scale 2 and OX = 100, x = 71 gives 10.5, cut to 10,
                // index 60; x = 29 gives -10.5, cut to -10, index 40.
                const double i = std::trunc(std::trunc(r[0]) + cx), j = std::trunc(std::trunc(r[1]) + cy),
                             k = std::trunc(std::trunc(r[2]) + cz);
                if (i >= 0 && i < IX && j >= 0 && j < IY && k >= 0 && k < IZ)
                    op[(z * OY + y) * OX + x] = ip[size_t(i) + inX * size_t(j) + inXY * size_t(k)];
            }
    out.SetMin(inMin);
    out.SetMax(inMax);
    if (VOL_HEADER* h = VolOut->GetHeaderAddress()) {
        const MTH_3D_DOUBLE t(enX, enY, enZ);
        h->upperLeft = Add(h->upperLeft, t);
        h->lowerRight = Add(h->lowerRight, t);
        // The axes stay those of the input, and the voxel size is not scaled: the zoom is carried
        // by the voxels.
        for (int a = 0; a < 3; ++a) {
            h->axes[a] = src.axes[a];
            h->axes[a].norm = 1.0;
        }
    }
    return true;
}
