// Feeds arbitrary bytes to the RTF reader: it must neither crash nor hang on any input.
#include <StdForms/std_rtf.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "rtf_fuzz";
    static char* argv[] = {name, nullptr};
    // Fonts need a GUI application; no display is needed for that.
    static bool env = setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;
    static QGuiApplication app(argc, argv);
    (void)env;
    QTextDocument document;
    Std_ReadRtf(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), document);
    return 0;
}
