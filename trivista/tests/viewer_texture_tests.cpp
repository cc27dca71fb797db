// A texture chosen from the viewer's popup that OpenGL cannot take (wider than its largest
// texture): the refusal names the limit, the "Texture" item stays unchecked and the volume is
// drawn as before (screen captured).
#include <GL/gl.h>
#include <Panelwerk/pnl_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "viewer_fixture.h"
#include "viewer_menus_helpers.h"

using namespace trivista_testing;
using namespace trivista_menus_testing;

TEST(ViewerTexture, ATextureWiderThanOpenGLTakesIsRefusedByItsLimitAndLeftUnchecked) {
    ScratchFolder folder;
    auto viewer = ShowViewer(128, 128);
    auto box = BoxVolume(MTH_3D_DOUBLE(-20, -20, -20), MTH_3D_DOUBLE(20, 20, 20));
    viewer->AddVolume(box.get());
    viewer->makeCurrent();
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    viewer->doneCurrent();
    ASSERT_GT(largest, 0);

    // A valid bitmap one pixel wider than that.
    QImage wide(largest + 1, 1, QImage::Format_RGB32);
    wide.fill(Qt::red);
    const std::string file = folder.File("wide.bmp");
    ASSERT_TRUE(wide.save(QString::fromStdString(file), "BMP"));

    QAction* texture = At(viewer->ExpertVolumesItem, {0, 5});
    StdRecordingDialogHandler messages;
    const PnlDialogHandler previous = Pnl_SetDialogHandler([&](const PnlDialogRequest&, QWidget*) {
        return PnlDialogAnswer{true, file, 0};
    });
    Click(At(texture, {0}));
    Pnl_SetDialogHandler(previous);

    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].caption, "Information");
    EXPECT_EQ(messages.messages[0].text,
              "Erreur dans le chargement de " + file + "\n\nTexture de " + std::to_string(largest + 1) +
                  " x 1 pixels trop grande : OpenGL n'accepte pas plus de " + std::to_string(largest) +
                  " pixels de côté (GL_MAX_TEXTURE_SIZE)");
    EXPECT_FALSE(texture->isChecked());
    // The box is still drawn, untextured (white under the light, no red).
    const QImage picture = CaptureViewer(*viewer, "viewer_texture_too_wide");
    const QColor centre = picture.pixelColor(64, 64);
    EXPECT_NE(centre, QColor(Qt::black));
    EXPECT_EQ(centre.red(), centre.blue());
}
