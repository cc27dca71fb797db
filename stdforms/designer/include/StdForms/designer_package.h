// What a component package offers a form designer: each unit's Register function adds its class to
// the package's collection, which Qt Designer (and QUiLoader) read from the package's plugin.
//
// Conventions:
// - The page a class is registered on is the widget's group(): Designer shows it as a page of its
//   widget box.
// - The include file is written as the deliverable's public header, "Panelwerk/viewer2d.h".
// - Classes are created with the form as parent; `designing` is true when Designer itself made the
//   instance (it called initialize with its core), false in a form loaded at run time.
#pragma once

#include <QIcon>
#include <QObject>
#include <QSize>
#include <QString>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

// One class as the palette offers it.
struct TDesignerEntry {
    QString className;
    // The nearest of Qt's own widget classes it derives from, as forms declare it (<extends>).
    // Designer compares a form's declaration with this one and warns when they differ.
    QString base;
    QString includeFile;
    QString toolTip;         // the class's one-line purpose
    bool container = false;  // other widgets may be dropped inside
    QSize size;              // the size it gets when dropped on a form
    std::function<QWidget*(QWidget* parent, bool designing)> create;
    // Its icon on the palette, made when Designer first asks (pixmaps need the application).
    std::function<QIcon()> icon;
};

// A palette icon drawn on a 32 x 32 transparent canvas, antialiased.
QIcon DrawnDesignerIcon(const std::function<void(QPainter&)>& draw);

class TDesignerComponent : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)
  public:
    TDesignerComponent(QString page, TDesignerEntry entry, QObject* parent);

    QString name() const override { return entry.className; }
    QString group() const override { return page; }
    QString toolTip() const override { return entry.toolTip; }
    QString whatsThis() const override { return entry.toolTip; }
    QString includeFile() const override { return entry.includeFile; }
    QIcon icon() const override;
    bool isContainer() const override { return entry.container; }
    QWidget* createWidget(QWidget* parent) override;
    bool isInitialized() const override { return initialized; }
    void initialize(QDesignerFormEditorInterface* core) override;
    // The name and size the class gets on a form: the class name without its leading "T", its
    // first letter in lower case ("viewer2D", "v3D_VIEWER"); and the base class it declares.
    QString domXml() const override;

  private:
    QString page;
    TDesignerEntry entry;
    mutable QIcon madeIcon;
    bool initialized = false;
    bool designing = false;
};

class TDesignerPackage : public QObject, public QDesignerCustomWidgetCollectionInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)
  public:
    explicit TDesignerPackage(QObject* parent = nullptr);

    // Adds the class on the palette page; a class registered twice keeps its first entry.
    void Register(const QString& page, TDesignerEntry entry);
    QList<QDesignerCustomWidgetInterface*> customWidgets() const override;

  private:
    QList<QDesignerCustomWidgetInterface*> components;
};
