// The entry point of the benchmarks that need a Qt application: widgets made without a display run
// on Qt's offscreen platform (GL cases then skip themselves).
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <functional>

namespace kestrano::bench {

// Runs the benchmarks named on the command line inside one QApplication; afterRun (optional) runs
// while the application still exists, for what a benchmark keeps between runs.
inline int RunQtBenchmarks(int argc, char** argv, const std::function<void()>& afterRun = {}) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (afterRun) afterRun();
    return 0;
}

}  // namespace kestrano::bench
