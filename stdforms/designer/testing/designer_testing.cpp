/*
 * Loads a package's Designer plugin and checks it in two stages. ExpectPalette compares what the
 * components say about themselves with a table, without creating widgets; ExpectLiveInstances
 * initialises them, creates each class on a form and measures a screen capture. Both go through
 * LoadCollection and Find, and read the components' form descriptions with ReadDom.
 */
#include "designer_testing.h"

#include <gtest/gtest.h>

#include <QDesignerFormEditorInterface>
#include <QDomDocument>
#include <QIcon>
#include <QImage>
#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>
#include <set>

#include "screen_part.h"

namespace designer_testing {

QString PluginPath(const std::string& package) {
    return QString(KESTRANO_DESIGNER_PLUGIN_DIR) + "/libkestrano_" + QString::fromStdString(package) +
           "_designer.so";
}

// The expectations here record a failure but do not stop, and the cast passes a null instance on
// as null. Callers therefore have to test the result before using it.
QDesignerCustomWidgetCollectionInterface* LoadCollection(QPluginLoader& loader) {
    QObject* instance = loader.instance();
    EXPECT_NE(instance, nullptr) << loader.errorString().toStdString();
    auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance);
    EXPECT_NE(collection, nullptr) << loader.fileName().toStdString();
    return collection;
}

QDesignerCustomWidgetInterface* Find(QDesignerCustomWidgetCollectionInterface* collection,
                                     const QString& className) {
    for (QDesignerCustomWidgetInterface* c : collection->customWidgets())
        if (c->name() == className) return c;
    return nullptr;
}

namespace {

// The class, object name and geometry of a form description's widget, and the base it declares.
struct DomWidget {
    QString className;
    QString objectName;
    QRect geometry;
    QString base;
};

// Text that is not well-formed XML gives an empty DomWidget, so the callers' checks on the names
// and the base fail instead of this function.
DomWidget ReadDom(const QString& xml) {
    QDomDocument doc;
    DomWidget w;
    if (!doc.setContent(xml)) return w;
    const QDomElement widget = doc.documentElement().firstChildElement("widget");
    w.className = widget.attribute("class");
    w.objectName = widget.attribute("name");
    for (QDomElement p = widget.firstChildElement("property"); !p.isNull();
         p = p.nextSiblingElement("property")) {
        if (p.attribute("name") != "geometry") continue;
        const QDomElement r = p.firstChildElement("rect");
        // Without a geometry property the rectangle stays a default QRect, which is invalid; the
        // live test then leaves the widget's size alone.
        w.geometry =
            QRect(r.firstChildElement("x").text().toInt(), r.firstChildElement("y").text().toInt(),
                  r.firstChildElement("width").text().toInt(), r.firstChildElement("height").text().toInt());
    }
    // Only a declaration for the widget's own class counts, so one for another class leaves the
    // base empty.
    for (QDomElement c =
             doc.documentElement().firstChildElement("customwidgets").firstChildElement("customwidget");
         !c.isNull(); c = c.nextSiblingElement("customwidget"))
        if (c.firstChildElement("class").text() == w.className)
            w.base = c.firstChildElement("extends").text();
    return w;
}

}  // namespace

QString DeclaredBase(QDesignerCustomWidgetInterface* component) {
    return ReadDom(component->domXml()).base;
}

// A fixed pixel format makes two icons comparable pixel by pixel, whatever format their pixmaps
// came in.
QImage IconImage(const QIcon& icon) {
    return icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
}

void ExpectPalette(const std::string& package, const std::vector<PaletteCase>& cases) {
    QPluginLoader loader(PluginPath(package));
    QDesignerCustomWidgetCollectionInterface* collection = LoadCollection(loader);
    ASSERT_NE(collection, nullptr);
    // Designer reads the interface from the metadata before it loads the library.
    EXPECT_EQ(loader.metaData().value("IID").toString(), QDesignerCustomWidgetCollectionInterface_iid);

    // The loop finds table classes that the plugin lacks; comparing the two name sets at the end
    // also finds classes that the table lacks.
    std::set<QString> expected;
    std::vector<std::pair<QString, QImage>> icons;
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.className);
        expected.insert(c.className);
        QDesignerCustomWidgetInterface* component = Find(collection, c.className);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->group(), QString::fromUtf8(c.page));
        EXPECT_EQ(component->includeFile(), c.includeFile);
        EXPECT_EQ(component->isContainer(), c.container);
        EXPECT_FALSE(component->toolTip().isEmpty());
        // The description places the class under a name uic can declare beside the class.
        const DomWidget dom = ReadDom(component->domXml());
        EXPECT_EQ(dom.className, c.className);
        EXPECT_FALSE(dom.objectName.isEmpty());
        EXPECT_NE(dom.objectName, dom.className);
        EXPECT_FALSE(dom.base.isEmpty());
        // An icon of its own, not Designer's default one that every class without an icon shares.
        const QImage icon = IconImage(component->icon());
        ASSERT_FALSE(icon.isNull());
        // Each icon is compared with all earlier ones, so every pair is covered once.
        for (const auto& [other, image] : icons)
            EXPECT_NE(icon, image) << "same icon as " << other.toStdString();
        icons.emplace_back(c.className, icon);
    }
    std::set<QString> offered;
    for (QDesignerCustomWidgetInterface* c : collection->customWidgets()) offered.insert(c->name());
    EXPECT_EQ(offered, expected);
}

// Compares red, green and blue only, since the mask drops alpha. With 100 differing pixels in a
// 100 x 50 picture the share is 100 / 5000 = 0.02, which does not yet pass the live test's limit.
// A null picture counts as 0 and so fails it too.
double ShareNotOfColour(const QImage& picture, unsigned colour) {
    if (picture.isNull()) return 0;
    long long differ = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xFFFFFFu) != (colour & 0xFFFFFFu)) ++differ;
    return static_cast<double>(differ) / (static_cast<double>(picture.width()) * picture.height());
}

void ExpectLiveInstances(const std::string& package, const std::vector<PaletteCase>& cases,
                         SaveScreenFunction saveScreen) {
    QPluginLoader loader(PluginPath(package));
    QDesignerCustomWidgetCollectionInterface* collection = LoadCollection(loader);
    ASSERT_NE(collection, nullptr);
    // Designer initialises every class with its core before it makes any.
    QDesignerFormEditorInterface core;
    for (QDesignerCustomWidgetInterface* c : collection->customWidgets()) {
        // The core is not null, which is what makes TDesignerComponent create its widgets in
        // designing mode.
        c->initialize(&core);
        EXPECT_TRUE(c->isInitialized());
    }

    // The form is filled with this colour and the capture is measured against it, so a widget that
    // paints nothing gives a share near 0.
    const QColor background(214, 208, 196);
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.className);
        QDesignerCustomWidgetInterface* component = Find(collection, c.className);
        ASSERT_NE(component, nullptr);
        // A fresh form for each class; the created widget is its child and is destroyed with it at
        // the end of the pass.
        QWidget form;
        form.setWindowTitle(QString("Designer: ") + c.className);
        QPalette palette = form.palette();
        palette.setColor(QPalette::Window, background);
        form.setPalette(palette);
        form.setAutoFillBackground(true);
        form.resize(760, 620);
        QWidget* widget = component->createWidget(&form);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), &form);
        EXPECT_TRUE(widget->inherits(c.className));
        // The search below starts at the superclass, so the class itself is never taken as its own
        // base.
        const DomWidget dom = ReadDom(component->domXml());
        // The declared base is the nearest of Qt's own classes in the widget's class chain: Designer
        // knows those whatever plugins it loaded, and writes the declaration into the forms it saves.
        const QMetaObject* base = widget->metaObject()->superClass();
        while (base != nullptr && !QString(base->className()).startsWith('Q')) base = base->superClass();
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(dom.base.toStdString(), base->className());
        widget->setObjectName(dom.objectName);
        widget->move(20, 20);
        if (dom.geometry.isValid()) widget->resize(dom.geometry.size());
        const std::string capture = std::string("designer_") + c.className;
        // The capture function shows the form, so visibility can only be checked after this call:
        // a child is not visible before its window is.
        const QImage part = kestrano::testing::ScreenPart(saveScreen(capture, form), form);
        EXPECT_TRUE(widget->isVisible());
        // The widget's position is relative to the form, and so is the part cut from the screen,
        // so it serves directly as the crop.
        const QImage own = part.copy(QRect(widget->pos(), widget->size()));
        ASSERT_FALSE(own.isNull());
        // Painted: more than a thin frame over the form's background.
        EXPECT_GT(ShareNotOfColour(own, background.rgb()), 0.02)
            << widget->width() << " x " << widget->height();
    }
}

}  // namespace designer_testing
