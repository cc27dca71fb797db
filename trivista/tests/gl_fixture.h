// A shown OpenGL panel for the engine's tests: its context current for engine calls, its paint
// routine replaceable, its picture read back with glReadPixels and captured from the screen.
#pragma once

#include <Panelwerk/opengl_panel.h>
#include <Trivista/oglrenderer.h>

#include <QImage>
#include <functional>
#include <memory>
#include <string>

namespace trivista_testing {

class GLPanel {
  public:
    // A panel of size x size pixels, shown and exposed, its context current.
    explicit GLPanel(int size = 128);
    ~GLPanel();

    TOpenGLPanel& Panel() { return *m_Panel; }
    void MakeCurrent() { m_Panel->MakeOpenGLPanelCurrent(); }

    // Paints with the routine (context current, viewport the panel, identity matrices, cleared
    // to black) and returns the framebuffer as glReadPixels gives it after the routine, rows top
    // first. The screen is then captured as <name>.png in the screenshots folder.
    QImage Draw(const std::function<void()>& routine, const std::string& name);

  private:
    std::unique_ptr<TOpenGLPanel> m_Panel;
    std::function<void()> m_Routine;
    QImage m_Read;
};

// The renderer, initialised on the current context (once per process).
V3D_OGL_RENDERER* Renderer();

}  // namespace trivista_testing

namespace trivista_testing {
// Sets the renderer's extension string and detects the capabilities again from it, as a renderer
// on other hardware would see them.
struct ExtensionsAs : V3D_OGL_RENDERER {
    static void Set(V3D_OGL_RENDERER* renderer, const std::string& extensions) {
        std::string V3D_OGL_RENDERER::*field = &ExtensionsAs::m_Extensions;
        renderer->*field = extensions;
        renderer->CheckCaps();
    }
};
// The extension string of the context, to put back after ExtensionsAs.
std::string RealExtensions();
}  // namespace trivista_testing
