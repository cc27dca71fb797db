// Test entry point of the windowed tests (see std_window_test_main.h).
#include <Kestrano/kesapplication.h>
#include <StdForms/std_window_test_main.h>

int main(int argc, char** argv) {
    return Std_RunWindowTests<TKestranoApplication>(argc, argv);
}
