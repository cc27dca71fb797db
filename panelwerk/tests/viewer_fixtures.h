// Helpers of the viewer tests: images made in memory, a shown viewer, pixel reads of what it
// rendered and of the displays it was given.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Panelwerk/viewer2d.h>

#include <QImage>
#include <QStringList>

#include "screen_capture.h"

class QMenu;

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace panelwerk_testing {

using kestrano::testing::SaveScreen;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A columns x rows image of modality text `modality` whose pixel (column c, row r) is value(c, r).
std::unique_ptr<DCM_STRUCT> MakeImage(unsigned int columns, unsigned int rows,
                                      const std::function<int(int, int)>& value,
                                      const std::string& modality = "CT");

// A viewer of size x size pixels, shown on the screen and exposed. With text, the 2D font is built
// when the context is made.
std::unique_ptr<TViewer2D> ShownViewer(int size, bool text = false);

// The picture the viewer renders now (its framebuffer).
QImage Render(TViewer2D& viewer);

// The viewer's part of the real screen, once it has repainted; the screen is saved as <name>.png.
QImage CaptureViewer(const std::string& name, QWidget& viewer);

Rgb PixelAt(const QImage& image, int x, int y);

// Red, green, blue and alpha of image pixel (column, row) in the image's display buffer.
void DisplayTexel(const DCM_STRUCT& image, int column, int row, int rgba[4]);

// The corners of a square in image coordinates, (5, 5) to (15, 15).
inline const std::vector<std::pair<float, float>> kSquare = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};

// The captions of a menu's items in order, a separator as "-".
QStringList Captions(const QMenu* menu);

}  // namespace panelwerk_testing
