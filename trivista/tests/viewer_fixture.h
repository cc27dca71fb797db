// The 3D viewer's tests: a viewer shown in its own window and initialised, its picture captured
// from the screen (and saved for looking at), slices written with DCMTK, volumes with small closed
// surfaces, and where a world point lands on the screen, computed by hand from the camera.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_struct.h>

#include <QImage>
#include <QPointF>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace trivista_testing {

// A viewer of width x height pixels in a window of its own, shown and exposed: ProcessInit has run.
std::unique_ptr<V3D_VIEWER> ShowViewer(int width = 256, int height = 256);

// Repaints the viewer and captures the screen: saved as <name>.png (the whole screen) and
// <name>_window.png (the viewer) in the screenshots folder; returns the viewer's part.
QImage CaptureViewer(V3D_VIEWER& viewer, const std::string& name);

// Where the world point lands in the viewer's picture (x to the right, y downwards, in pixels,
// pixel (i, j) covering [i, i + 1) x [j, j + 1)), under the viewer's camera and scene rotation:
// perspective of 45 degrees, near 0.1, far 2000, the look-at of EyePoint on TargetPoint with up
// (0, 1, 0), then (for a point of the models, `turned`) the rotation about RotationCenter.
// Computed here in double, independently of OpenGL.
QPointF ScreenPoint(const V3D_VIEWER& viewer, double x, double y, double z, bool turned = true);

// The pixel of the picture at a screen point (its floor), as red, green, blue.
QRgb PixelAt(const QImage& picture, QPointF point);

// Red plus green plus blue of a pixel.
int Brightness(QRgb c);

// The viewer's model of volume `number`; null when it holds none.
V3D_VOLUME_MODEL* VolumeModel(V3D_VIEWER& viewer, int number);

// Counts the viewer's paints while it lives.
struct PaintCounter {
    int paints = 0;
    explicit PaintCounter(V3D_VIEWER& viewer);
    // The paints so far, once pending events have been handled.
    int Settled();
};

// A temporary folder for the test's files, removed with its content.
using ScratchFolder = kestrano::testing::TempDir;

// A monochrome slice written with DCMTK and read back: columns x rows stored values (row after
// row), no rescale. With a modality of "CT" (the default) the slice lies in the plane z at
// (x0, y0), rows along +y and columns along +x, pixel spacing `spacing`; any other modality
// (with its SOP class) carries no position.
struct SliceSetup {
    unsigned columns = 64;
    unsigned rows = 64;
    std::vector<int64_t> values;
    double x0 = 0, y0 = 0, z = 0;
    double spacing = 1;
    std::string modality = "CT";
    std::string sopClassUid = "1.2.840.10008.5.1.4.1.1.2";
};
std::unique_ptr<DCM_STRUCT> WriteAndLoadSlice(const ScratchFolder& folder, const SliceSetup& setup);

// A slice made in memory (no position): every pixel `fill`, then the listed pixels.
struct PixelValue {
    unsigned column, row;
    int32_t value;
};
std::unique_ptr<DCM_STRUCT> MemorySlice(unsigned columns, unsigned rows, int32_t fill,
                                        const std::vector<PixelValue>& pixels = {});

// Volumes whose surface is closed, wound clockwise seen from outside with inward point normals
// (the viewer reverses both), its limits and gravity point computed. The volume holds no voxels.
std::unique_ptr<VOL_STRUCT> BoxVolume(MTH_3D_DOUBLE lower, MTH_3D_DOUBLE upper, const std::string& name = "");
// A UV sphere of `rings` rings and 2 x `rings` segments.
std::unique_ptr<VOL_STRUCT> SphereVolume(MTH_3D_DOUBLE centre, double radius, int rings = 24);

}  // namespace trivista_testing
