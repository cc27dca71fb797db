// Test entry point: one QApplication for every test (the renderer's tests draw in real windows);
// without a display the tests still list and run on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef KESTRANO_MESA_DRIVER
    // Mesa unloads its driver when the display closes, before the leak check runs, which then can
    // no longer name the driver's own allocations (and so cannot suppress them). Kept loaded.
    dlopen(KESTRANO_MESA_DRIVER, RTLD_NOW | RTLD_NODELETE);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
