// The workstation program.
#include <Kestrano/kesapplication.h>
#include <Kestrano/kesviewer.h>

int main(int argc, char** argv) {
    TKestranoApplication application(argc, argv);
    std::unique_ptr<TfrmViewer> window = Kestrano_Start();
    const int result = application.exec();
    // Destroys the window while the application object, which Qt widgets need, still exists.
    window.reset();
    return result;
}
