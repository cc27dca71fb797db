// Test entry point of the dialog form packages: one QApplication for every test; without a display
// the tests still list and run on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

int main(int argc, char** argv) {
    // A process that ends abruptly (a sanitizer's exit) still shows how far its tests got.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef KESTRANO_MESA_DRIVER
    // Kept loaded past the display's close, so the leak check can still name its allocations.
    dlopen(KESTRANO_MESA_DRIVER, RTLD_NOW | RTLD_NODELETE);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
