// Timed real run of the workstation: the program started as main starts it, until the main window
// is on screen and painted; then "Open File" answered in the real file dialog with CT_small.dcm,
// from the answer to the first frame of the viewer showing the image. Targets: start to main
// window under 1.5 s; "Open File" to the first frame under 0.3 s.
// Run under a display: xvfb-run -a bin/kestrano_startup [runs]
// Each run starts a fresh process (the program itself re-run with --once) so that start-up is
// measured cold in the process, as a person starting the program meets it.
#include <Kestrano/kesapplication.h>
#include <Kestrano/kesviewer.h>
#include <Panelwerk/viewer2d.h>
#include <unistd.h>

#include <QAction>
#include <QFileDialog>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Milliseconds since the process was started (its exec), from /proc.
double SinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    const double startTicks = std::stod(fields.at(19));  // field 22: start time in clock ticks
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    return (up - startTicks / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

int RunOnce(int argc, char** argv) {
    const Clock::time_point entry = Clock::now();
    TKestranoApplication application(argc, argv);
    std::unique_ptr<TfrmViewer> window = Kestrano_Start();
    Clock::time_point shown{}, answered{}, imageFrame{};
    double sinceExec = 0;
    const std::string ct = std::string(KESTRANO_PYDICOM_FILES) + "/CT_small.dcm";
    // The window counts as there at the viewer's first frame; then "Open File" is asked.
    QObject::connect(window->Viewer2D1, &QOpenGLWidget::frameSwapped, [&] {
        if (shown == Clock::time_point{}) {
            shown = Clock::now();
            sinceExec = SinceProcessStart();
            QTimer::singleShot(0, [&] { window->Action("OpenFile")->trigger(); });
        } else if (answered != Clock::time_point{} && imageFrame == Clock::time_point{} &&
                   window->Viewer2D1->CurrentImage) {
            imageFrame = Clock::now();
            QTimer::singleShot(0, [&] { application.quit(); });
        }
    });
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        answer.stop();
        dialog->selectFile(QString::fromStdString(ct));
        answered = Clock::now();
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start();
    QTimer::singleShot(20000, [&] { application.quit(); });
    application.exec();
    if (imageFrame == Clock::time_point{}) {
        std::fprintf(stderr, "no frame with the image\n");
        return 1;
    }
    std::printf("%.1f %.1f %.1f\n", Ms(entry, shown), sinceExec, Ms(answered, imageFrame));
    window.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--once") return RunOnce(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> toWindow, fromExec, toImage;
    const std::string self = "/proc/self/exe";
    for (int i = 0; i < runs; ++i) {
        char buffer[256];
        const std::string command = "'" + std::string(realpath(self.c_str(), nullptr)) + "' --once";
        FILE* child = popen(command.c_str(), "r");
        double a = 0, b = 0, c = 0;
        const bool read = child && std::fgets(buffer, sizeof buffer, child) &&
                          std::sscanf(buffer, "%lf %lf %lf", &a, &b, &c) == 3;
        if (child) pclose(child);
        if (!read) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        toWindow.push_back(a);
        fromExec.push_back(b);
        toImage.push_back(c);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("runs: %d (medians)\n", runs);
    std::printf("start (main) to main window painted: %.0f ms (target < 1500)\n", median(toWindow));
    std::printf("start (exec) to main window painted: %.0f ms (target < 1500)\n", median(fromExec));
    std::printf("\"Open File\" of CT_small.dcm answered to its first frame: %.0f ms (target < 300)\n",
                median(toImage));
    return 0;
}
