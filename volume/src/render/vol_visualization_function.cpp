// The renderer object, its dispatch and the set-up of one render: occupied box, eye, plane,
// output image, lights, matrices, the turned header and the screen rectangle.
#include <StdForms/std_dialogs.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_visualization_function.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "reslice/vol_reslice_frame.h"
#include "vol_visualization_internal.h"

void NormaliseVector(MTH_3D_VECT_DOUBLE* v) {
    const double length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    if (length > 1e-6) {
        v->x /= length;
        v->y /= length;
        v->z /= length;
    }
}

VOL_VISUALIZATION_FUNCTION::VOL_VISUALIZATION_FUNCTION(VOL_STRUCT* volume) : MainVolume(volume) {}

VOL_VISUALIZATION_FUNCTION::~VOL_VISUALIZATION_FUNCTION() {
    CentreToImage.reset();
    EyeToImage.reset();
    Recentre.reset();
    Motion.reset();
    CentredMotion.reset();
    VolumeToImage.reset();
    ImageToEye.reset();
}

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::Render(VOL_VISUALIZATION_FUNCTION* renderer) {
    if (renderer == nullptr) return nullptr;
    renderer->SetMainVolume(this);
    return renderer->Render();
}

std::unique_ptr<DCM_STRUCT> VOL_VISUALIZATION_FUNCTION::Render() {
    switch (RenderType) {
        case 1: return GetVolumeRenderingByRayCasting();
        case 2: return GetVolumeRenderingBySplatting();
        default:
            Std_MessageDialog("A Faire!!! (VOL_VISUALIZATION_FUNCTION::Render)", mtInformation,
                              "Information");
            return nullptr;
    }
}

void VOL_VISUALIZATION_FUNCTION::InitRenderingForRoughVizualisation() {
    RenderType = 2;
    MatrixSize = 256;
    RayCastingLargeStep = 3.0f;
    RayCastingStep = 1.0f;
    Interpol = false;
    SplattingRadius = 1.0;
    SplattingAlpha = -0.8;
}

namespace {

bool PositiveFinite(double v) {
    return v > 0.0 && std::isfinite(v);
}

// Runs of zero voxels are skipped a block at a time, large blocks then small ones (loops the
// compiler vectorises), so the box pass reads the voxels about as fast as a plain min / max pass.
template <size_t K>
bool AllZero(const int16_t* p) {
    uint64_t words[K / 4];
    std::memcpy(words, p, sizeof words);
    uint64_t any = 0;
    for (size_t t = 0; t < K / 4; ++t) any |= words[t];
    return any == 0;
}
// Four voxels as one 64-bit word (voxel i + t in bits 16 t .. 16 t + 15, little-endian).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word searches read voxels little-endian");
uint64_t Word(const int16_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
// Index of the first non-zero voxel of row[from, n), n when none.
size_t FirstNonZero(const int16_t* row, size_t from, size_t n) {
    while (from + 128 <= n && AllZero<128>(row + from)) from += 128;
    while (from + 16 <= n && AllZero<16>(row + from)) from += 16;
    for (; from + 4 <= n; from += 4)
        if (const uint64_t w = Word(row + from)) return from + size_t(__builtin_ctzll(w)) / 16;
    while (from < n && row[from] == 0) ++from;
    return from;
}
// One past the last non-zero voxel of row[from, end); row[from] is non-zero.
size_t EndOfNonZero(const int16_t* row, size_t from, size_t end) {
    while (end >= from + 128 && AllZero<128>(row + end - 128)) end -= 128;
    while (end >= from + 16 && AllZero<16>(row + end - 16)) end -= 16;
    for (; end >= from + 4; end -= 4)
        if (const uint64_t w = Word(row + end - 4)) return end - size_t(__builtin_clzll(w)) / 16;
    while (row[end - 1] == 0) --end;
    return end;
}

// The largest extent or face diagonal of the whole volume: the side of the image in mm.
double ViewExtent(const VOL_HEADER& h, const VOL_DATA& d) {
    const double X = double(d.GetXSize()) * h.voxelSize.x, Y = double(d.GetYSize()) * h.voxelSize.y,
                 Z = double(d.GetZSize()) * h.voxelSize.z;
    return std::max({X, Y, Z, std::sqrt(X * X + Y * Y), std::sqrt(Y * Y + Z * Z), std::sqrt(X * X + Z * Z)});
}

}  // namespace

bool VOL_VISUALIZATION_FUNCTION::CanRender(bool withSteps) const {
    if (MainVolume == nullptr) return false;
    const VOL_HEADER* h = MainVolume->GetHeaderAddress();
    const VOL_DATA* d = MainVolume->data.get();
    if (h == nullptr || d == nullptr || d->GetIDataAddress() == nullptr) return false;
    if (d->GetXSize() == 0 || d->GetYSize() == 0 || d->GetZSize() == 0) return false;
    if (MatrixSize < 1 || MatrixSize > 32767) return false;
    const double vs[3] = {h->voxelSize.x, h->voxelSize.y, h->voxelSize.z};
    for (double v : vs)
        if (!PositiveFinite(v)) return false;
    // The view extent (and half of it) must be a number.
    if (!PositiveFinite(ViewExtent(*h, *d) * 2.0)) return false;
    if (withSteps) {
        if (!PositiveFinite(RayCastingStep) || !PositiveFinite(RayCastingLargeStep)) return false;
        if (!PositiveFinite(double(RayCastingStep) * h->voxelSize.z) ||
            !PositiveFinite(double(RayCastingLargeStep) * h->voxelSize.z))
            return false;
    }
    return true;
}

MTH_3D_DOUBLE VOL_VISUALIZATION_FUNCTION::PixelPosition(double c, double r, double p) const {
    return MTH_3D_DOUBLE(PlaneCorner.x + c * p * AxisX.x + r * p * AxisY.x,
                         PlaneCorner.y + c * p * AxisX.y + r * p * AxisY.y,
                         PlaneCorner.z + c * p * AxisX.z + r * p * AxisY.z);
}

std::unique_ptr<DCM_STRUCT> VOL_VISUALIZATION_FUNCTION::InitRendering() {
    if (!CanRender(false)) return nullptr;
    VOL_HEADER* h = MainVolume->GetHeaderAddress();
    const VOL_DATA& data = *MainVolume->data;
    const int N = MatrixSize;

    // The view spans the largest extent or face diagonal of the whole volume.
    const size_t nx = data.GetXSize(), ny = data.GetYSize(), nz = data.GetZSize();
    const double vx = h->voxelSize.x, vy = h->voxelSize.y, vz = h->voxelSize.z;
    const double E = ViewExtent(*h, data);
    const double p = E / N;

    // Occupied box of the non-zero voxels, whatever the thresholds. Per row only the first and the
    // last non-zero voxel can move the box along x.
    size_t mins[3] = {nx, ny, nz}, maxs[3] = {0, 0, 0};
    const int16_t* voxels = data.GetIDataAddress();
    for (size_t k = 0; k < nz; ++k)
        for (size_t j = 0; j < ny; ++j) {
            const int16_t* row = voxels + (k * ny + j) * nx;
            const size_t first = FirstNonZero(row, 0, nx);
            if (first == nx) continue;
            const size_t last = EndOfNonZero(row, first, nx) - 1;
            mins[0] = std::min(mins[0], first);
            maxs[0] = std::max(maxs[0], last);
            mins[1] = std::min(mins[1], j);
            maxs[1] = std::max(maxs[1], j);
            mins[2] = std::min(mins[2], k);
            maxs[2] = std::max(maxs[2], k);
        }
    const double boxMin[3] = {double(mins[0]) * vx, double(mins[1]) * vy, double(mins[2]) * vz};
    const double boxMax[3] = {double(maxs[0]) * vx, double(maxs[1]) * vy, double(maxs[2]) * vz};
    const MTH_3D_DOUBLE C((boxMin[0] + boxMax[0]) / 2, (boxMin[1] + boxMax[1]) / 2,
                          (boxMin[2] + boxMax[2]) / 2);

    // Eye and plane, from the header as it stands at the start of the call.
    MTH_3D_DOUBLE centre, eye, corner;
    MainVolume->GetCoordinatesFromVolumeToImage(C, &centre);
    MainVolume->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(C.x, C.y, C.z - EyeDepth), &eye);
    MainVolume->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(C.x - E / 2, C.y - E / 2, C.z + PlanDepth),
                                                &corner);
    const MTH_3D_DOUBLE axes[3] = {MTH_3D_DOUBLE(h->axes[0].x, h->axes[0].y, h->axes[0].z),
                                   MTH_3D_DOUBLE(h->axes[1].x, h->axes[1].y, h->axes[1].z),
                                   MTH_3D_DOUBLE(h->axes[2].x, h->axes[2].y, h->axes[2].z)};

    // The output image; nothing derived changes when it cannot be had.
    std::unique_ptr<DCM_STRUCT> image = VOL_RESLICE_FRAME::NewImage(unsigned(N), unsigned(N));
    if (!image) return nullptr;
    EyePosition = eye;
    PlaneCorner = corner;
    AxisX = axes[0];
    AxisY = axes[1];
    AxisZ = axes[2];
    pixelSize = p;
    char modality[5] = {};
    std::memcpy(modality, h->modalityText, ::strnlen(h->modalityText, 4));
    // A modality without geometry keeps the generic part: the picture is still an image of the volume.
    static_cast<void>(image->StandardFillingImageHeader(
        PlaneCorner, MTH_3D_VECT_DOUBLE(AxisX.x, AxisX.y, AxisX.z),
        MTH_3D_VECT_DOUBLE(AxisY.x, AxisY.y, AxisY.z), p, p, p, h->plan, modality, 0, "", "", "", "", -1));
    if (RenderType == 3 || RenderType == 4) {
        image->Data->Init(0.0);
    } else {
        image->Data->Init(double(BackGroundColor[0] | BackGroundColor[1] << 8 | BackGroundColor[2] << 16));
        image->Data->SetRGB(true);
    }
    // Patient texts, and the time of day as series and acquisition numbers (both marked present).
    image->UpdateImageHeader(Vol_HeaderText(h->patientName), Vol_HeaderText(h->patientId),
                             Vol_HeaderText(h->patientSex), Vol_HeaderText(h->patientBirthDate),
                             Vol_TimeOfDayNumber());

    // Lights: the eye, then the corners of an E-wide square around it in the eye's plane.
    const double lx[5] = {0, -E / 2, E / 2, E / 2, -E / 2};
    const double ly[5] = {0, -E / 2, -E / 2, E / 2, E / 2};
    for (int i = 0; i < 5; ++i)
        MainVolume->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(C.x + lx[i], C.y + ly[i], C.z - EyeDepth),
                                                    &SpotPosition[i]);

    // Matrices.
    const MTH_3D_VECT_DOUBLE ax(AxisX.x, AxisX.y, AxisX.z), ay(AxisY.x, AxisY.y, AxisY.z),
        az(AxisZ.x, AxisZ.y, AxisZ.z);
    CentreToImage.reset();
    CentreToImage = std::make_unique<MTH_MATRIX_CHGREF>(ax, ay, az, centre);
    EyeToImage.reset();
    EyeToImage = std::make_unique<MTH_MATRIX_CHGREF>(ax, ay, az, EyePosition);
    Recentre.reset();
    Recentre =
        std::make_unique<MTH_MATRIX_CHGREF>(MTH_3D_VECT_DOUBLE(1, 0, 0), MTH_3D_VECT_DOUBLE(0, 1, 0),
                                            MTH_3D_VECT_DOUBLE(0, 0, 1), MTH_3D_DOUBLE(-C.x, -C.y, -C.z));
    Motion.reset();
    const double rotation[3] = {RotationX, RotationY, RotationZ};
    const double translation[3] = {TranslationX, TranslationY, TranslationZ};
    Motion = std::make_unique<MTH_MATRIX_CHGREF>(rotation, translation);
    Motion->ComputeFromRotTrans();
    CentredMotion.reset();
    CentredMotion = std::make_unique<MTH_MATRIX_CHGREF>((*Motion) * (*Recentre));
    CentredMotion->SetComputed(true);
    VolumeToImage.reset();
    VolumeToImage = std::make_unique<MTH_MATRIX_CHGREF>((*CentreToImage) * (*CentredMotion));
    VolumeToImage->SetComputed(true);

    // The volume turns: corner and axes from VolumeToImage; norms and lower-right corner stay.
    h->upperLeft =
        MTH_3D_DOUBLE(VolumeToImage->Get(0, 3), VolumeToImage->Get(1, 3), VolumeToImage->Get(2, 3));
    for (int a = 0; a < 3; ++a) {
        h->axes[a].x = VolumeToImage->Get(0, a);
        h->axes[a].y = VolumeToImage->Get(1, a);
        h->axes[a].z = VolumeToImage->Get(2, a);
    }

    // Patient -> eye; a singular frame (degenerate axes) maps everything to 0 and so to no depth.
    ImageToEye.reset();
    ImageToEye = std::make_unique<MTH_MATRIX_CHGREF>();
    const MTH_MATRIX inverse = EyeToImage->Inverse();
    if (inverse.GetStatusError() == MTH_STATUS_OK && inverse.GetNbRows() == 4 && inverse.GetNbCols() == 4)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) ImageToEye->Set(r, c, inverse.Get(r, c));
    ImageToEye->SetComputed(true);

    // Centre pixel in the eye frame, then the box corners projected onto the plane.
    const MTH_3D_DOUBLE mid = Vol_RenderApply(*ImageToEye, PixelPosition(N / 2, N / 2, p));
    int cmin = std::numeric_limits<int>::max(), rmin = cmin, cmax = std::numeric_limits<int>::min(),
        rmax = cmax;
    bool behind = false;
    for (int n = 0; n < 8; ++n) {
        const MTH_3D_DOUBLE v((n & 1) ? boxMax[0] : boxMin[0], (n & 2) ? boxMax[1] : boxMin[1],
                              (n & 4) ? boxMax[2] : boxMin[2]);
        MTH_3D_DOUBLE patient;
        MainVolume->GetCoordinatesFromVolumeToImage(v, &patient);
        const MTH_3D_DOUBLE q = Vol_RenderApply(*ImageToEye, patient);
        if (!(q.z > 0.0)) behind = true;
        const int col = Vol_RenderNint((q.x * mid.z / q.z + mid.x) / p) + N / 2;
        const int row = Vol_RenderNint((q.y * mid.z / q.z + mid.y) / p) + N / 2;
        cmin = std::min(cmin, col);
        cmax = std::max(cmax, col);
        rmin = std::min(rmin, row);
        rmax = std::max(rmax, row);
    }
    if (behind) {
        // The eye sits inside or behind the turned box: no projection bounds it.
        cmin = rmin = 0;
        cmax = rmax = N - 1;
    }
    ScreenXMin = std::max(cmin, 0);
    ScreenYMin = std::max(rmin, 0);
    ScreenXMax = std::min(cmax, N - 1);
    ScreenYMax = std::min(rmax, N - 1);

    for (int i = 0; i < 5; ++i) SpotOn[i] = ((LightsMask >> i) & 1) != 0;
    return image;
}

bool VOL_VISUALIZATION_FUNCTION::ComputeRGBComponent(const MTH_3D_DOUBLE* point, MTH_3D_VECT_DOUBLE* normal,
                                                     float& r, float& g, float& b) const {
    MTH_3D_VECT_DOUBLE V(*point, EyePosition);
    V.Normalise();
    normal->Normalise();
    const MTH_3D_VECT_DOUBLE& N = *normal;
    const double O[3] = {ObjectColor[0] / 255.0, ObjectColor[1] / 255.0, ObjectColor[2] / 255.0};
    double A[3];
    for (int c = 0; c < 3; ++c) A[c] = PhongIa * PhongKa * O[c];
    for (int i = 0; i < 5; ++i) {
        if (!SpotOn[i]) continue;
        const double dx = point->x - SpotPosition[i].x, dy = point->y - SpotPosition[i].y,
                     dz = point->z - SpotPosition[i].z;
        const double d2 = LightAttenuation * (dx * dx + dy * dy + dz * dz);
        const double f = d2 <= 0.001 ? 1.0 : 1.0 / d2;
        MTH_3D_VECT_DOUBLE L(*point, SpotPosition[i]);
        L.Normalise();
        const double NL = N * L;
        MTH_3D_VECT_DOUBLE R = N * (2.0 * NL) - L;
        R.Normalise();
        const double RV = R * V;
        const double S[3] = {SpotColorR[i] / 255.0, SpotColorG[i] / 255.0, SpotColorB[i] / 255.0};
        const double highlight = RV > 0.0 ? std::pow(RV, PhongAlpha) * PhongKs : 0.0;
        for (int c = 0; c < 3; ++c) {
            const double D = NL > 0.0 ? NL * PhongKd * O[c] : 0.0;
            const double P = highlight * S[c];
            A[c] += f * PhongIp[i] * (D + P);
        }
    }
    r = static_cast<float>(A[0]);
    g = static_cast<float>(A[1]);
    b = static_cast<float>(A[2]);
    return true;
}
