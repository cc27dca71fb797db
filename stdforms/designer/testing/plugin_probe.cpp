// Loads one Designer plugin the way Designer does, in a process of its own that has none of the
// packages' libraries loaded: exit 0 when it loads, 1 with the loader's message on standard output
// when it does not.
#include <QCoreApplication>
#include <QPluginLoader>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: designer_plugin_probe <plugin>\n");
        return 2;
    }
    QPluginLoader loader(QString::fromLocal8Bit(argv[1]));
    if (!loader.load()) {
        std::printf("%s\n", loader.errorString().toLocal8Bit().constData());
        return 1;
    }
    loader.unload();
    return 0;
}
