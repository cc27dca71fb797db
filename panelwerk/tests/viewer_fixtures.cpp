/*
 * Makes images in memory, shows a viewer and reads back pixels from its framebuffer, the screen or
 * an image's display buffer. A test typically gives the image to the shown viewer, renders it and
 * samples the picture. No state is kept between calls, and the caller owns the returned image and
 * viewer.
 */
#include "viewer_fixtures.h"

#include <Dicom/dcm_data.h>
#include <Dicom/dcm_header.h>
#include <Dicom/ima_disp.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QTest>
#include <cstring>

namespace panelwerk_testing {

std::unique_ptr<DCM_STRUCT> MakeImage(unsigned int columns, unsigned int rows,
                                      const std::function<int(int, int)>& value,
                                      const std::string& modality) {
    auto image = std::make_unique<DCM_STRUCT>(columns, rows, nullptr);
    int32_t* pixels = image->Data->GetIDataAddress();
    // Pixels are stored row by row from the top: with 20 columns, (3, 2) goes to index 43.
    for (unsigned int r = 0; r < rows; ++r)
        for (unsigned int c = 0; c < columns; ++c)
            pixels[r * columns + c] = value(static_cast<int>(c), static_cast<int>(r));
    DCM_HEADER* header = image->GetHeaderAddress();
    std::memset(header->modality, 0, sizeof header->modality);
    // Stops one byte short of the field, so a longer text is cut and the zeroed last byte still
    // ends it.
    std::memcpy(header->modality, modality.data(), std::min(modality.size(), sizeof header->modality - 1));
    return image;
}

std::unique_ptr<TViewer2D> ShownViewer(int size, bool text) {
    auto viewer = std::make_unique<TViewer2D>();
    // Must precede show(), which brings up the context that reads it.
    viewer->setProperty("Font2D_Enabled", text);
    viewer->resize(size, size);
    viewer->move(40, 40);
    viewer->show();
    // A timeout fails the test, but the viewer is still returned.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    return viewer;
}

QImage Render(TViewer2D& viewer) {
    return viewer.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

QImage CaptureViewer(const std::string& name, QWidget& viewer) {
    return SaveScreen(name, viewer).copy(QRect(viewer.mapToGlobal(QPoint(0, 0)), viewer.size()));
}

Rgb PixelAt(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

void DisplayTexel(const DCM_STRUCT& image, int column, int row, int rgba[4]) {
    const IMA_DISP& display = *image.Disp;
    // Buffer rows run bottom-up.
    const size_t bufferRow = display.GetHeightOri() - 1 - static_cast<size_t>(row);
    // Four bytes per pixel; with 20 rows, image row 0 reads buffer row 19.
    const unsigned char* p =
        display.GetValues() + (bufferRow * display.GetWidth() + static_cast<size_t>(column)) * 4;
    for (int i = 0; i < 4; ++i) rgba[i] = p[i];
}

QStringList Captions(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}
}  // namespace panelwerk_testing
