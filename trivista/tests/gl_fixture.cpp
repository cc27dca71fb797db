/*
 * Shows a square OpenGL panel, paints it with a routine supplied by the test and checks that the
 * screen shows what glReadPixels returned. The constructor installs a paint handler that resets
 * the view state, runs the stored routine and keeps the framebuffer. Draw stores the routine,
 * requests a repaint and captures the screen; the handler must have run by then, because its image
 * is compared next. The remaining functions prepare the shared renderer and read the context's
 * extension string.
 */
#include "gl_fixture.h"

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <vector>

#include "screen_capture.h"

namespace trivista_testing {

GLPanel::GLPanel(int size) : m_Panel(std::make_unique<TOpenGLPanel>()) {
    m_Panel->OnGLPaint = [this](QObject*) {
        glViewport(0, 0, m_Panel->width(), m_Panel->height());
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Paints outside Draw, such as the first exposure, just clear to black and leave m_Read
        // alone.
        if (!m_Routine) return;
        m_Routine();
        const int w = m_Panel->width(), h = m_Panel->height();
        std::vector<unsigned char> rgba(size_t(w) * size_t(h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        QImage image(w, h, QImage::Format_RGBA8888);
        for (int y = 0; y < h; ++y)  // OpenGL's rows are bottom first
            memcpy(image.scanLine(h - 1 - y), rgba.data() + size_t(y) * size_t(w) * 4, size_t(w) * 4);
        m_Read = image.convertToFormat(QImage::Format_RGB32);
    };
    m_Panel->resize(size, size);
    m_Panel->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_Panel.get()));
    m_Panel->MakeOpenGLPanelCurrent();
}

GLPanel::~GLPanel() {
    m_Panel->MakeOpenGLPanelCurrent();
}

QImage GLPanel::Draw(const std::function<void()>& routine, const std::string& name) {
    m_Routine = routine;
    m_Read = QImage();
    m_Panel->update();
    const QImage screen = kestrano::testing::SaveScreen(name, *m_Panel);
    // The routine may capture locals of the calling test, so later repaints must not run it.
    m_Routine = nullptr;
    m_Panel->MakeOpenGLPanelCurrent();
    // What reached the screen is what was read back: the checks on the one hold for the other.
    const QImage shown = screen.copy(QRect(m_Panel->mapToGlobal(QPoint(0, 0)), m_Panel->size()));
    EXPECT_EQ(shown.size(), m_Read.size()) << name;
    int differing = 0;
    for (int y = 0; y < std::min(shown.height(), m_Read.height()); ++y)
        for (int x = 0; x < std::min(shown.width(), m_Read.width()); ++x)
            differing += (shown.pixel(x, y) & 0xFFFFFF) != (m_Read.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differing, 0) << name << ": the screen differs from the framebuffer read back";
    return m_Read;
}

V3D_OGL_RENDERER* Renderer() {
    V3D_OGL_RENDERER* renderer = V3D_OGL_RENDERER::Instance();
    try {
        // The answer is ignored: the call is a probe that asserts while the renderer is
        // uninitialised.
        renderer->HasCapability(CAPABILITY_NPOT_TEXTURES);
    } catch (const V3D_ASSERT_EXCEPTION&) {
        renderer->Initialize(0, 0);  // a fresh renderer (one test destroys it)
    }
    return renderer;
}

}  // namespace trivista_testing

namespace trivista_testing {
std::string RealExtensions() {
    // glGetString can return null, from which a std::string must not be built.
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return text != nullptr ? text : "";
}
}  // namespace trivista_testing
