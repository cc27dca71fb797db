// The entry point of the windowed test programs: one application object for every test, line-buffered
// output, and an exit that leaves the leak check a quiet process. Without a display the tests still
// list and run on Qt's offscreen platform. Include it in the test program's main.cpp only.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define STD_WINDOW_TESTS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define STD_WINDOW_TESTS_LEAK_CHECK 1
#endif
#endif

namespace std_window_tests {

// Threads of this process still listed by the kernel (the calling one included).
inline int LiveThreads() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// Qt stops its worker threads (file dialogs' gatherers, the X event reader...) when the application
// object goes, but each finishes exiting on its own; the leak checker stops the world at exit and
// crashes on a thread that is half gone. Waits until the calling thread is alone, one second at most.
inline void WaitForOtherThreadsToEnd() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (LiveThreads() > 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace std_window_tests

// The leak checker's record of dynamically allocated thread-local blocks goes stale in these
// programs (Qt and the GL driver load and unload libraries that use them), and reading a stale record
// crashes the check at exit. Without the record those blocks are not scanned for pointers: that can
// only report more leaks, never hide one.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

namespace std_window_tests {

// CTest hands each windowed test a screen of its own ("id:<display number>,slots:1") when the test
// script starts one virtual X server per core; the screen "inherited" (the build's default) means the
// display the test was started with. Anything else leaves DISPLAY as it is.
inline void UseScreenGivenByCTest() {
    const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_SCREENS");
    if (!given || std::strncmp(given, "id:", 3) != 0) return;
    const char* id = given + 3;
    const char* end = id;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == id || (*end != ',' && *end != '\0')) return;
    setenv("DISPLAY", (":" + std::string(id, end)).c_str(), 1);
}

}  // namespace std_window_tests

// Runs every test under an application object of type App (QApplication or the program's own).
template <class App = QApplication>
int Std_RunWindowTests(int argc, char** argv) {
    // A process that ends abruptly (a sanitizer's exit) still shows how far its tests got.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std_window_tests::UseScreenGivenByCTest();
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef KESTRANO_MESA_DRIVER
    // Mesa unloads its driver when the display closes, before the leak check runs, which then can
    // no longer name the driver's own allocations (and so cannot suppress them). Kept loaded.
    dlopen(KESTRANO_MESA_DRIVER, RTLD_NOW | RTLD_NODELETE);
#endif
    int result = 0;
    {
        App app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std_window_tests::WaitForOtherThreadsToEnd();
#ifdef STD_WINDOW_TESTS_LEAK_CHECK
    // Qt's D-Bus thread (started by the accessibility bridge as a window shows) lives until the
    // library's statics go at exit, and is then stopped half way through the leak check's own exit
    // run: its thread data, held only by the going thread, showed as a leak now and then. Checked
    // here, while every remaining thread is whole; the exit's check then does not run again.
    __lsan_do_leak_check();
#endif
    return result;
}
