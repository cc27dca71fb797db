// The software volume renderer: draws the voxels of one volume (its main volume) into a new square
// RGB image seen by a perspective eye, by ray casting or by splatting, with Phong shading under up
// to five lights.
//
// Conventions:
// - Frames: patient coordinates (mm) are those of the volume header; volume coordinates are mm
//   along the volume's axes from its upper-left corner; the eye frame has its origin at the eye and
//   the volume's axes (as they were before the motion of the render), depth along the third.
// - Output pixel (c, r) stands at PlaneCorner + c p AxisX + r p AxisY, p the pixel size; the image
//   always spans E x E mm, E the largest face diagonal (or extent) of the whole volume.
// - A voxel is drawn when LowerThreshold < value <= UpperThreshold. Colours are intensities in
//   [0, 1] (bytes / 255), clamped before they become bytes; integers come from rounding halves
//   away from zero.
// - During a render the main volume's header describes the turned volume; every render puts the
//   saved axes and corners back before it returns, on every path. A direct InitRendering call
//   leaves the header turned (rotations accumulate over direct calls).
// - Refusals: the renderers and InitRendering return null, changing nothing, without a main volume
//   with header and voxels, for MatrixSize outside 1 .. 32767, for voxel sizes (or extents) not
//   positive and finite, and, for ray casting, for steps not positive and finite.
// - Every returned image belongs to the caller. The renderer owns only its seven matrices.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Maths/mth_matrix_chgref.h>
#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>

#include <cstdint>
#include <memory>
#include <vector>

class VOL_STRUCT;

// Divides x, y and z by the length when it exceeds 1e-6; the cached norm is left as it is.
void NormaliseVector(MTH_3D_VECT_DOUBLE* v);

class VOL_VISUALIZATION_FUNCTION {
  public:
    int LowerThreshold = 0;
    int UpperThreshold = 32761;
    int32_t KeepInsideRange = 1;     // kept for SetKeepInsiderange; no step reads it
    int32_t AllowTransparency = 0;   // kept for SetAllowTransparency; no step reads it
    float TransparencyAlpha = 0.0f;  // kept for SetTransparencyAlpha; no step reads it
    int MatrixSize = 256;
    float RotationX = 0.0f, RotationY = 0.0f, RotationZ = 0.0f;           // degrees
    float TranslationX = 0.0f, TranslationY = 0.0f, TranslationZ = 0.0f;  // mm
    float ZoomFactor = 5.0f;
    bool Interpol = true;
    double EyeDepth = 500.0;
    double PlanDepth = 100.0;
    int32_t LightsMask = 1;
    double LightAttenuation = 5e-6;
    double PhongIa = 1.0;
    double PhongIp[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
    double PhongKd = 0.45;
    double PhongKa = 0.3;
    double PhongKs = 0.25;
    double PhongAlpha = 5.0;
    unsigned char ObjectColor[3] = {240, 120, 120};
    unsigned char SpotColorR[5] = {255, 255, 255, 255, 255};
    unsigned char SpotColorG[5] = {255, 255, 255, 255, 255};
    unsigned char SpotColorB[5] = {255, 255, 255, 255, 255};
    bool SpotOn[5] = {false, false, false, false, false};
    unsigned char BackGroundColor[3] = {20, 20, 20};
    double SplattingRadius = 2.0;
    double SplattingAlpha = -0.8;
    float RayCastingStep = 0.5f;
    float RayCastingLargeStep = 2.0f;
    int RenderType = 1;  // 1 ray casting, 2 splatting; 3 and 4 only give the set-up's grey image
    MTH_3D_DOUBLE SpotPosition[5];
    VOL_STRUCT* MainVolume = nullptr;  // not owned
    std::unique_ptr<MTH_MATRIX_CHGREF> CentreToImage;
    std::unique_ptr<MTH_MATRIX_CHGREF> EyeToImage;
    std::unique_ptr<MTH_MATRIX_CHGREF> Recentre;
    std::unique_ptr<MTH_MATRIX_CHGREF> Motion;
    std::unique_ptr<MTH_MATRIX_CHGREF> CentredMotion;
    std::unique_ptr<MTH_MATRIX_CHGREF> VolumeToImage;
    std::unique_ptr<MTH_MATRIX_CHGREF> ImageToEye;
    int ScreenXMin = 0, ScreenYMin = 0, ScreenXMax = 0, ScreenYMax = 0;
    MTH_3D_DOUBLE EyePosition;
    MTH_3D_DOUBLE PlaneCorner;
    MTH_3D_DOUBLE AxisX, AxisY, AxisZ;

    explicit VOL_VISUALIZATION_FUNCTION(VOL_STRUCT* volume);
    // Deletes the seven matrices; neither the main volume nor any rendered image.
    ~VOL_VISUALIZATION_FUNCTION();
    VOL_VISUALIZATION_FUNCTION(const VOL_VISUALIZATION_FUNCTION&) = delete;
    VOL_VISUALIZATION_FUNCTION& operator=(const VOL_VISUALIZATION_FUNCTION&) = delete;

    // RenderType 1: ray casting, 2: splatting; any other value shows "A Faire!!!
    // (VOL_VISUALIZATION_FUNCTION::Render)" (information, "Information") and gives null without
    // set-up. Null also for the refusals above.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> Render();

    // Fast preview: splatting, 256 pixels, steps 3.0 / 1.0, no interpolation, splat radius 1.0 and
    // alpha -0.8; nothing else changes.
    void InitRenderingForRoughVizualisation();

    // The set-up of one render: occupied box, eye, plane, lights, matrices, screen rectangle and
    // light switches; the new image (background, or zeros for RenderType 3 and 4) with its header.
    // Turns the main volume's header. Null for the refusals (steps aside), or when the image cannot
    // be had (the header is then left as it was).
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> InitRendering();

    // Phong colour of one sample: the normal is normalised in place; nothing is clamped. The point,
    // EyePosition and SpotPosition are taken in one frame. Always true.
    bool ComputeRGBComponent(const MTH_3D_DOUBLE* point, MTH_3D_VECT_DOUBLE* normal, float& r, float& g,
                             float& b) const;

    // First surface of the window along each ray of the screen rectangle, shaded. The coarse march
    // samples nearest voxels with the large step; the fine search starts one large step back and
    // ends one large step past the coarse sample, whose position is the hit when nothing in between
    // lies inside the window.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetVolumeRenderingByRayCasting();
    // One ray of the last set-up, through output pixel (c, r): true with the hit (patient
    // coordinates) when the ray meets the window before the plane. False for the refusals.
    bool CastRay(int c, int r, MTH_3D_DOUBLE* hit) const;
    // Normals of the N x N hit positions (patient coordinates) on the stride grid, then smoothed;
    // the mask (0 none, 1 hit, 2 ready) is updated in place. N = MatrixSize.
    std::vector<MTH_3D_VECT_DOUBLE> ComputeNormalsForRayCasting(const MTH_3D_DOUBLE* positions,
                                                                char* mask) const;

    // Every voxel of the window projected from the eye into a depth buffer (voxels at or behind the
    // eye skipped), shaded in patient coordinates, then spread by Gaussian splats.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetVolumeRenderingBySplatting();
    // Splatting's depth buffer for the last set-up: every voxel of the window in z, y, x order,
    // taken into the eye frame and projected from the eye; a pixel keeps the nearest point, the
    // first of equal depths; voxels at or behind the eye are skipped. The N x N buffer starts
    // empty (3.4028234663852886e+38). Nothing for the refusals or before a set-up.
    void ProjectVoxels(MTH_3D_DOUBLE* depth) const;
    // Normals of the N x N depth buffer (eye frame); pixels without any neighbour are emptied.
    std::vector<MTH_3D_VECT_DOUBLE> ComputeNormalsForSplatting(MTH_3D_DOUBLE* depth) const;

    // ---- accessors ----
    void SetThresholdLimits(const int lower, const int upper) {
        LowerThreshold = lower;
        UpperThreshold = upper;
    }
    void SetKeepInsiderange(const bool on) { KeepInsideRange = on ? 1 : 0; }
    void SetAllowTransparency(const bool on) { AllowTransparency = on ? 1 : 0; }
    void SetTransparencyAlpha(const float a) { TransparencyAlpha = a; }
    void SetMatrixSize(const int n) { MatrixSize = n; }
    void SetRotationParameters(const float x, const float y, const float z) {
        RotationX = x;
        RotationY = y;
        RotationZ = z;
    }
    void SetTranslationParameters(const float x, const float y, const float z) {
        TranslationX = x;
        TranslationY = y;
        TranslationZ = z;
    }
    void MoveRotationParameters(float dx, float dy, float dz) {
        RotationX += dx;
        RotationY += dy;
        RotationZ += dz;
    }
    void MoveTranslationParameters(float dx, float dy, float dz) {
        TranslationX += dx;
        TranslationY += dy;
        TranslationZ += dz;
    }
    void SetZoomFactor(const float f) { ZoomFactor = f; }
    void ZoomIn() { EyeDepth -= ZoomFactor * RayCastingStep; }
    void ZoomOut() { EyeDepth += ZoomFactor * RayCastingStep; }
    void SetInterpol(const bool on) { Interpol = on; }
    void SetEyeDepth(const double d) { EyeDepth = d; }
    void SetPlanDepth(const double d) { PlanDepth = d; }
    void SwitchLightOn(long mask) { LightsMask = static_cast<int32_t>(LightsMask | mask); }
    void SwitchLightOff(long mask) { LightsMask = static_cast<int32_t>(LightsMask & ~mask); }
    void SetLightAttenuation(const double a) { LightAttenuation = a; }
    void SetPhongIa(const double v) { PhongIa = v; }
    void SetPhongIp(int light, double value) {
        if (light >= 0 && light < 5) PhongIp[light] = value;
    }
    void SetPhongKd(const double v) { PhongKd = v; }
    void SetPhongKa(const double v) { PhongKa = v; }
    void SetPhongKs(const double v) { PhongKs = v; }
    void SetPhongAplha(const double v) { PhongAlpha = v; }
    void SetObjectColor(unsigned char r, unsigned char g, unsigned char b) {
        ObjectColor[0] = r;
        ObjectColor[1] = g;
        ObjectColor[2] = b;
    }
    void SetSpotColor(int light, unsigned char r, unsigned char g, unsigned char b) {
        if (light < 0 || light >= 5) return;
        SpotColorR[light] = r;
        SpotColorG[light] = g;
        SpotColorB[light] = b;
    }
    void SetBackGroundColor(unsigned char r, unsigned char g, unsigned char b) {
        BackGroundColor[0] = r;
        BackGroundColor[1] = g;
        BackGroundColor[2] = b;
    }
    void SetSplattingRadius(const double r) { SplattingRadius = r; }
    void SetSplattingAlpha(const double a) { SplattingAlpha = a; }
    void SetRayCastingStep(const float s) { RayCastingStep = s; }
    void SetRayCastingLargeStep(const float s) { RayCastingLargeStep = s; }
    void SetRenderType(const int t) { RenderType = t; }
    void SetMainVolume(VOL_STRUCT* volume) { MainVolume = volume; }
    int GetMatrixSize() const { return MatrixSize; }
    float GetRotationX() const { return RotationX; }
    float GetRotationY() const { return RotationY; }
    float GetRotationZ() const { return RotationZ; }
    float GetTranslationX() const { return TranslationX; }
    float GetTranslationY() const { return TranslationY; }
    float GetTranslationZ() const { return TranslationZ; }
    int GetRenderType() const { return RenderType; }

    // The geometry a render rewrites in the main volume's header: saved before, written back after.
    struct SavedGeometry {
        MTH_3D_VECT_DOUBLE axes[3];
        MTH_3D_DOUBLE upperLeft, lowerRight;
    };

  private:
    // The refusals shared by both renderers and the set-up.
    bool CanRender(bool withSteps) const;
    // Patient position of output pixel (c, r): what the output header states.
    MTH_3D_DOUBLE PixelPosition(double c, double r, double p) const;
    // Pixel size of the last set-up.
    double pixelSize = 0.0;
};
