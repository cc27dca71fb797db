// The Designer plugin tests' common part: a package's plugin loaded as Designer loads it, its
// palette checked against a table, and each class made, shown and captured on the screen.
// Each test program defines KESTRANO_DESIGNER_PLUGIN_DIR (the build's plugins/designer folder) and
// KESTRANO_SCREENSHOT_DIR.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QDesignerCustomWidgetCollectionInterface;
class QDesignerCustomWidgetInterface;
class QImage;
class QPluginLoader;

namespace designer_testing {

// One class as its package's palette must offer it.
struct PaletteCase {
    const char* className;
    const char* page;
    const char* includeFile;
    bool container;
};

// The path of a package's plugin in the build ("panelwerk" -> .../libkestrano_panelwerk_designer.so).
QString PluginPath(const std::string& package);
// The plugin's collection, loaded through the loader; null (and a test failure) when it fails.
QDesignerCustomWidgetCollectionInterface* LoadCollection(QPluginLoader& loader);
QDesignerCustomWidgetInterface* Find(QDesignerCustomWidgetCollectionInterface* collection,
                                     const QString& className);

// The collection holds exactly the table's classes, each on its page with its include file,
// container flag, a tool tip and a form description that places the class.
void ExpectPalette(const std::string& package, const std::vector<PaletteCase>& cases);
// With the package initialised as Designer does, every class is made on a form, shows at the size
// its description gives and paints (not only the form's background): one capture per class.
void ExpectLiveInstances(const std::string& package, const std::vector<PaletteCase>& cases);

// Share of the picture's pixels that differ from the colour.
double ShareNotOfColour(const QImage& picture, unsigned colour);

}  // namespace designer_testing
