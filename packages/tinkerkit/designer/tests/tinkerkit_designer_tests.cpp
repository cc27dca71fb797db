// Tinkerkit's Designer plugin, and forms as host programs build them from every package's palette:
// one compiled by uic, the same description loaded at run time through QUiLoader; and plugins that
// cannot find their libraries.
#include <Panelwerk/component_icons.h>
#include <Panelwerk/navigator3d.h>
#include <Panelwerk/sqlitequery.h>
#include <Panelwerk/viewer2d.h>
#include <Tinkerkit/checkedgroupbox.h>
#include <Tinkerkit/numedit.h>
#include <Trivista/v3d_viewer.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <map>
#include <memory>

#include "designer_testing.h"
#include "screen_capture.h"
#include "ui_every_page.h"

namespace {

// Each row repeats what tinkerkit_designer.cpp registers for the class: its name, its page, its
// header and the flag that is true for the group box and false for the edit. A change on one side
// has to be made on the other.
const std::vector<designer_testing::PaletteCase> kPalette = {
    {"TNumEdit", "Toolbox Quorvel", "Tinkerkit/numedit.h", false},
    {"TCheckedGroupBox", "Toolbox Quorvel", "Tinkerkit/checkedgroupbox.h", true},
};

TEST(TinkerkitDesigner, EveryComponentOnItsPage) {
    designer_testing::ExpectPalette("tinkerkit", kPalette);
}

TEST(TinkerkitDesigner, EveryComponentShowsAndPaintsOnAForm) {
    designer_testing::ExpectLiveInstances("tinkerkit", kPalette, kestrano::testing::SaveScreen);
}

// What the form every_page.ui sets, read back through the widgets' properties.
struct Setting {
    const char* object;
    // Case matters: an unknown name makes QObject::property return an invalid QVariant, which ends
    // the check.
    const char* property;
    const char* value;  // the property as text; enums by their number
};

const Setting kSettings[] = {
    {"Viewer2D", "QOR_Mode", "1"},
    {"Viewer2D", "QOR_DisplayImageInfo", "false"},
    {"Viewer2D", "QOR_DisplayImageMenu", "true"},  // left at its default
    {"Viewer2D", "cDepthBits", "16"},
    {"Viewer2D", "Font2D_Enabled", "true"},
    {"TrackB", "Flip", "true"},
    {"TrackB", "TickStyle", "2"},
    {"TrackB", "Max", "500"},
    {"TrackB", "Title", "Niveau"},
    {"SelectionGrid", "QOR_NrOfRows", "5"},
    {"SelectionGrid", "QOR_NrOfCols", "2"},
    {"SelectionGrid", "QOR_SortEnabled", "false"},
    {"OpenDicomFiles", "ReturnType", "1"},
    {"OpenDicomFiles", "MultiSelect", "true"},
    {"Navigator3D", "QOR_ColCount", "2"},
    {"Navigator3D", "QOR_ViewerSize", "200"},
    {"Navigator3D", "Qor_Transparency", "0.25"},
    {"Navigator3D", "Qor_LineColor", "2"},
    {"Navigator3D", "Qor_BorderVisible", "false"},
    {"Navigator3D", "Qor_ReticlesVisible", "true"},
    {"Viewer_vol_struct", "dynamicEnabled", "false"},
    {"V3DViewer", "QOR_Smooth", "false"},
    {"V3DViewer", "QOR_Axis", "true"},
    {"V3DViewer", "QOR_HiddenFace", "true"},
    {"SQLiteGrid", "ResizeCols", "false"},
    {"SQLiteQuery", "DatabaseName", "quorvel.sqlite"},
    {"SQLiteQuery", "Opened", "true"},
    {"CheckedGroupBox", "Checked", "true"},
    {"CheckedGroupBox", "title", "Contours"},
    {"NumEdit", "text", "12.50"},
};

// Qt turns an enum registered with the meta-object system into its key name in toString, while
// kSettings gives numbers, so enums pass through toInt. Other types use QVariant's own text: a
// bool gives "true" or "false", a double 0.25 gives "0.25".
QString AsText(const QVariant& v) {
    if (v.metaType().flags() & QMetaType::IsEnumeration) return QString::number(v.toInt());
    return v.toString();
}

// The form built from every_page.ui holds each setting, the components behind them agree, the
// non-visual ones are hidden and the others shown; a capture of it is saved.
void ExpectEveryPageForm(QWidget& form, const std::string& capture) {
    // A wrong value is reported and the loop goes on, but a missing object or property returns
    // from this helper. That return does not end the calling test, so statements added there after
    // the call would still run.
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(std::string(s.object) + "." + s.property);
        const QObject* object = form.findChild<QObject*>(s.object);
        ASSERT_NE(object, nullptr);
        const QVariant value = object->property(s.property);
        ASSERT_TRUE(value.isValid());
        EXPECT_EQ(AsText(value).toStdString(), s.value);
    }
    auto* viewer = form.findChild<TViewer2D*>("Viewer2D");
    ASSERT_NE(viewer, nullptr);
    // From here the typed getters are asked, since a property could hold its value without the
    // component behind it having taken it over. The comparison of the pixel format flags is exact:
    // one flag too many fails as well as one too few.
    EXPECT_EQ(viewer->GetMode(), multiple);
    EXPECT_EQ(viewer->GetPFDFlags(), TOpenGLPanel::f_PFD_DRAW_TO_WINDOW | TOpenGLPanel::f_PFD_SUPPORT_OPENGL |
                                         TOpenGLPanel::f_PFD_GENERIC_FORMAT |
                                         TOpenGLPanel::f_PFD_DOUBLEBUFFER);
    auto* navigator = form.findChild<TNavigator3D*>("Navigator3D");
    ASSERT_NE(navigator, nullptr);
    EXPECT_EQ(navigator->GetcolorOfLine(), clYellow);
    auto* files = form.findChild<TOpenDicomFilesComponent*>("OpenDicomFiles");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->OpenDicomFiles().ReturnType, TOpenDicomFiles::DcmStructList);
    // The query opened the reference database beside the program and answers.
    auto* query = form.findChild<TSQLiteQueryComponent*>("SQLiteQuery");
    ASSERT_NE(query, nullptr);
    ASSERT_TRUE(query->Query()->GetOpened());
    EXPECT_TRUE(query->Query()->ExecQuery("SELECT 1"));
    auto* group = form.findChild<TCheckedGroupBox*>("CheckedGroupBox");
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->CheckBox()->isChecked());
    auto* edit = form.findChild<TNumEdit*>("NumEdit");
    ASSERT_NE(edit, nullptr);
    // The parent shows that the form's nesting was kept: findChild searches all levels, so it
    // would also find an edit placed directly on the form.
    EXPECT_EQ(edit->parentWidget(), group);

    // The capture comes before the visibility checks. isVisible is false for every child of a
    // window not yet shown, and neither this function nor its callers call show() themselves, so
    // any earlier the two EXPECT_FALSE checks would pass whatever the components do.
    kestrano::testing::SaveScreen(capture, form);
    for (const char* name : {"Viewer2D", "TrackB", "SelectionGrid", "Navigator3D", "Viewer_vol_struct",
                             "V3DViewer", "SQLiteGrid", "CheckedGroupBox", "NumEdit"}) {
        SCOPED_TRACE(name);
        // The result of findChild is used without a null check because each name in this list also
        // has a row in kSettings, where its existence was asserted.
        EXPECT_TRUE(form.findChild<QWidget*>(name)->isVisible());
    }
    EXPECT_FALSE(files->isVisible());
    EXPECT_FALSE(query->isVisible());
}

TEST(DesignerForms, FormCompiledByUicHoldsItsSettings) {
    QWidget form;
    Ui::EveryPage ui;
    ui.setupUi(&form);
    ExpectEveryPageForm(form, "designer_form_uic");
}

TEST(DesignerForms, FormLoadedAtRunTimeHoldsItsSettings) {
    // As with QT_PLUGIN_PATH=<bin>/plugins: the loader looks in its designer folder.
    QCoreApplication::addLibraryPath(KESTRANO_PLUGIN_DIR);
    // QUiLoader gathers its plugin folders from the library paths when it is constructed, so the
    // path has to be added first; added later, the custom classes would be missing.
    QUiLoader loader;
    // The list also holds Qt's own widgets, so the test asks for each of the 21 component names
    // instead of comparing whole lists.
    const QStringList available = loader.availableWidgets();
    for (const char* name : {"TOpenGLPanel",
                             "TViewer2D",
                             "TViewer2DToolbar",
                             "TSerieViewer2D",
                             "TDynamic",
                             "TLut",
                             "THistogram",
                             "TTrackB",
                             "TSelectionGrid",
                             "TNavigator3D",
                             "TNegato",
                             "TPointViewer",
                             "TOpenDicomManager",
                             "TOpenDicomFilesComponent",
                             "TVideoVFWComponent",
                             "TViewer_vol_struct",
                             "TSQLiteGrid",
                             "TSQLiteQueryComponent",
                             "V3D_VIEWER",
                             "TNumEdit",
                             "TCheckedGroupBox"})
        EXPECT_TRUE(available.contains(name)) << name;

    QFile file(KESTRANO_SOURCE_DIR "/packages/tinkerkit/designer/tests/every_page.ui");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // load is given no parent, so the caller owns the form, and the unique_ptr frees it with its
    // children. On a description it cannot read it returns null, and errorString tells why.
    std::unique_ptr<QWidget> form(loader.load(&file));
    ASSERT_NE(form, nullptr) << loader.errorString().toStdString();
    ExpectEveryPageForm(*form, "designer_form_uiloader");
}

// Every package's plugin loaded, as Designer loads the folder.
struct AllPalettes {
    std::vector<std::unique_ptr<QPluginLoader>> loaders;
    std::vector<QDesignerCustomWidgetInterface*> components;

    // A package whose collection comes back null adds nothing, so the users of this struct have to
    // notice the gap: one asserts the count of 21, the other asserts each class it looks up.
    AllPalettes() {
        for (const char* package : {"panelwerk", "trivista", "tinkerkit"}) {
            loaders.push_back(std::make_unique<QPluginLoader>(designer_testing::PluginPath(package)));
            QDesignerCustomWidgetCollectionInterface* collection =
                designer_testing::LoadCollection(*loaders.back());
            if (collection != nullptr)
                for (QDesignerCustomWidgetInterface* c : collection->customWidgets()) components.push_back(c);
        }
    }
    QDesignerCustomWidgetInterface* Find(const QString& className) const {
        for (QDesignerCustomWidgetInterface* c : components)
            if (c->name() == className) return c;
        return nullptr;
    }
};

// No two of the 21 components on the four pages share an icon; the palette as Designer's widget box
// lists it (each page, each class's icon and name) is captured.
TEST(DesignerPalette, EveryComponentHasAnIconOfItsOwn) {
    const AllPalettes palettes;
    ASSERT_EQ(palettes.components.size(), 21u);
    QWidget box;
    box.setWindowTitle("Widget Box");
    auto* pages = new QHBoxLayout(&box);
    std::map<QString, QVBoxLayout*> pageLists;
    // Each icon is compared with those gathered before it, so every pair meets once: 21 components
    // make 21 * 20 / 2 = 210 comparisons.
    std::vector<std::pair<QString, QImage>> icons;
    std::vector<QLabel*> names;
    for (QDesignerCustomWidgetInterface* c : palettes.components) {
        SCOPED_TRACE(c->name().toStdString());
        const QImage icon = designer_testing::IconImage(c->icon());
        // Two null images compare equal, so a component without an icon is stopped here and does
        // not show up as a duplicate.
        ASSERT_FALSE(icon.isNull());
        for (const auto& [other, image] : icons)
            EXPECT_NE(icon, image) << "same icon as " << other.toStdString();
        icons.emplace_back(c->name(), icon);

        // A reference into the map: the first component of a page finds a null entry, and the
        // assignment below stores the new layout there for the components that follow.
        QVBoxLayout*& list = pageLists[c->group()];
        if (list == nullptr) {
            auto* page = new QGroupBox(c->group());
            list = new QVBoxLayout(page);
            list->setAlignment(Qt::AlignTop);
            // The layout belongs to box, so the page, made without a parent, becomes its child
            // here; addLayout below gives the labels of a row to the page in the same way.
            pages->addWidget(page, 0, Qt::AlignTop);
        }
        auto* row = new QHBoxLayout;
        auto* picture = new QLabel;
        picture->setPixmap(QPixmap::fromImage(icon));
        row->addWidget(picture);
        names.push_back(new QLabel(c->name()));
        row->addWidget(names.back(), 1);
        list->addLayout(row);
    }
    EXPECT_EQ(pageLists.size(), 4u);
    // The labels get their widths when the window is laid out, so the capture comes first and the
    // fit is measured after it; before that they have only a default size.
    kestrano::testing::SaveScreen("designer_palette", box);
    // Every name fits its line and every page's name its frame.
    for (const QLabel* name : names)
        EXPECT_GE(name->width(), name->sizeHint().width()) << name->text().toStdString();
    for (const QGroupBox* page : box.findChildren<QGroupBox*>())
        EXPECT_GE(page->width(), page->fontMetrics().horizontalAdvance(page->title()))
            << page->title().toStdString();
}

// Each class that every_page.ui places is declared with the base its component declares (Designer
// warns when the two differ), a class the component's real object derives from.
TEST(DesignerForms, FormDeclaresEachClassWithItsRealBase) {
    const AllPalettes palettes;
    QFile file(KESTRANO_SOURCE_DIR "/packages/tinkerkit/designer/tests/every_page.ui");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument form;
    ASSERT_TRUE(form.setContent(&file));
    QWidget parent;
    int declared = 0;
    // On a missing element firstChildElement gives a null element, whose own lookups are null too,
    // so a form without a customwidgets section runs the loop zero times. The count after the loop
    // catches that.
    for (QDomElement c =
             form.documentElement().firstChildElement("customwidgets").firstChildElement("customwidget");
         !c.isNull(); c = c.nextSiblingElement("customwidget"), ++declared) {
        const QString className = c.firstChildElement("class").text();
        const QString base = c.firstChildElement("extends").text();
        SCOPED_TRACE(className.toStdString());
        QDesignerCustomWidgetInterface* component = palettes.Find(className);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(base.toStdString(), designer_testing::DeclaredBase(component).toStdString());
        EXPECT_EQ(c.firstChildElement("header").text().toStdString(), component->includeFile().toStdString());
        QWidget* widget = component->createWidget(&parent);
        ASSERT_NE(widget, nullptr);
        // inherits compares class names along the whole chain of meta-objects, so an indirect base
        // counts as well as the direct one.
        EXPECT_TRUE(widget->inherits(base.toUtf8().constData()))
            << widget->metaObject()->className() << " is no " << base.toStdString();
    }
    EXPECT_EQ(declared, 11);
}

// A plugin copied away from the libraries it needs does not load: the loader says why, and the
// process that tried goes on.
TEST(DesignerPlugins, MissingLibraryFailsWithTheLoadersMessage) {
    struct Case {
        const char* package;
        const char* library;
    };
    const Case cases[] = {{"panelwerk", "libkestrano_panelwerk.so"},
                          {"trivista", "libkestrano_trivista_ui.so"},
                          {"tinkerkit", "libkestrano_tinkerkit.so"}};
    QTemporaryDir away;
    ASSERT_TRUE(away.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const QString plugin = designer_testing::PluginPath(c.package);
        QProcess probe;
        // The load is tried in a separate program, so a crash would end only the probe and show as
        // an abnormal exit status.
        probe.start(KESTRANO_PLUGIN_PROBE, {plugin});
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        // The plugin in its own place has to load first; only then does the copy's failure point
        // to its new location and not to the plugin itself.
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardOutput().toStdString();

        const QString copy = away.filePath(QFileInfo(plugin).fileName());
        ASSERT_TRUE(QFile::copy(plugin, copy));
        probe.start(KESTRANO_PLUGIN_PROBE, {copy});
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 1);
        const std::string message = probe.readAllStandardOutput().toStdString();
        // The first fragment is Qt's text and the last the system loader's, with the name of the
        // library not found between them; together they tell this failure from other reasons for a
        // refused load.
        EXPECT_NE(message.find("Cannot load library"), std::string::npos) << message;
        EXPECT_NE(message.find(c.library), std::string::npos) << message;
        EXPECT_NE(message.find("cannot open shared object file"), std::string::npos) << message;
    }
}

}  // namespace
