// The 2D viewer as the display benchmarks drive it: one paint on demand, outside Qt's paint cycle,
// once the widget has its OpenGL context.
#pragma once

#include <Panelwerk/viewer2d.h>

#include <QApplication>
#include <QElapsedTimer>

#include <GL/gl.h>

namespace kestrano::bench {

// The viewer with its paint routine callable outside Qt's paint cycle.
class BenchViewer : public TViewer2D {
  public:
    void RenderOnce() {
        makeCurrent();
        paintGL();
        glFinish();
    }
};

// Lets the event loop run until the shown viewer has its context (at most five seconds).
inline bool WaitForContext(BenchViewer& viewer) {
    QElapsedTimer timer;
    timer.start();
    while (viewer.context() == nullptr && timer.elapsed() < 5000) QApplication::processEvents();
    return viewer.context() != nullptr;
}

}  // namespace kestrano::bench
