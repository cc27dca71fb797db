// The 2D viewer as the display benchmarks drive it: one paint on demand, outside Qt's paint cycle,
// once the widget has its OpenGL context.
#pragma once

#include <GL/gl.h>
#include <Panelwerk/viewer2d.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <vector>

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

// Lets the event loop run until every shown viewer has its context (at most timeoutMs).
inline bool WaitForContexts(const std::vector<TViewer2D*>& viewers, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    auto ready = [&] {
        for (TViewer2D* viewer : viewers)
            if (viewer->context() == nullptr) return false;
        return true;
    };
    while (!ready() && timer.elapsed() < timeoutMs) QApplication::processEvents();
    return ready();
}

inline bool WaitForContext(BenchViewer& viewer) {
    return WaitForContexts({&viewer});
}

// Sizes and shows the viewer and waits for its context; without one the benchmark is skipped and
// the result is false.
inline bool ShowForBench(BenchViewer& viewer, int width, int height, benchmark::State& state) {
    viewer.resize(width, height);
    viewer.show();
    if (WaitForContext(viewer)) return true;
    state.SkipWithError("no OpenGL context (run under a display)");
    return false;
}

}  // namespace kestrano::bench
