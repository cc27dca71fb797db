// The Designer plugin tests' common part: a package's plugin loaded as Designer loads it, its
// palette checked against a table, and each class made, shown and captured on the screen.
// The library defines KESTRANO_DESIGNER_PLUGIN_DIR (the build's plugins/designer folder), its parent
// KESTRANO_PLUGIN_DIR and KESTRANO_PLUGIN_PROBE for the programs that link it; captures are saved by
// the program's own capture function, in its screenshots folder.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QDesignerCustomWidgetCollectionInterface;
class QDesignerCustomWidgetInterface;
class QIcon;
class QImage;
class QPluginLoader;
class QWidget;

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

// The base class the component's form description declares (<extends>), which Designer compares
// with a form's declaration of the class.
QString DeclaredBase(QDesignerCustomWidgetInterface* component);
// The icon as the palette shows it, 22 x 22.
QImage IconImage(const QIcon& icon);

// The collection holds exactly the table's classes, each on its page with its include file,
// container flag, a tool tip, an icon of its own and a form description that places the class and
// declares its base.
void ExpectPalette(const std::string& package, const std::vector<PaletteCase>& cases);

// Shows the widget, saves a capture of the whole screen under the name and returns it: the test
// program's kestrano::testing::SaveScreen, which saves in the program's own screenshots folder.
using SaveScreenFunction = QImage (*)(const std::string& name, QWidget& widget);
// With the package initialised as Designer does, every class is made on a form, shows at the size
// its description gives and paints (not only the form's background): one capture per class. The
// class derives from the base its description declares, the nearest of Qt's own classes.
void ExpectLiveInstances(const std::string& package, const std::vector<PaletteCase>& cases,
                         SaveScreenFunction saveScreen);

// Share of the picture's pixels that differ from the colour.
double ShareNotOfColour(const QImage& picture, unsigned colour);

}  // namespace designer_testing
