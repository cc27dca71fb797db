// Test entry point of the windowed tests (see std_window_test_main.h).
#include <StdForms/std_window_test_main.h>

int main(int argc, char** argv) {
    return Std_RunWindowTests<QApplication>(argc, argv);
}
