// The non-visual components as a form holds them: a small icon that a form designer shows where
// the component was dropped, carrying the component's published properties. At run time the icon
// is hidden and takes no room; the form's code reaches the component behind it.
#pragma once

#include <Panelwerk/opendicomfiles.h>

#include <QString>
#include <QWidget>

class TSQLiteQuery;
class TVideoVFW;

class TComponentIcon : public QWidget {
    Q_OBJECT
  public:
    // label: the few letters drawn in the icon.
    TComponentIcon(const QString& label, QWidget* owner);
    // On: shown as the icon, as a form designer shows its instances; off (the default): hidden.
    void SetDesigning(bool on);
    bool IsDesigning() const { return designing; }
    QSize sizeHint() const override { return {32, 32}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString label;
    bool designing = false;
};

class TSQLiteQueryComponent : public TComponentIcon {
    Q_OBJECT
    Q_PROPERTY(QString DatabaseName READ databaseName WRITE setDatabaseName)
    Q_PROPERTY(bool Opened READ opened WRITE setOpened)
    Q_PROPERTY(int RecordCount READ recordCount)
    Q_PROPERTY(int FieldCount READ fieldCount)
  public:
    explicit TSQLiteQueryComponent(QWidget* owner = nullptr);
    TSQLiteQuery* Query() const { return query; }

    // A form may set Opened before DatabaseName (uic sets texts last): an open asked for before
    // the name is known is made when the name arrives.
    QString databaseName() const;
    void setDatabaseName(const QString& name);
    bool opened() const;
    void setOpened(bool open);
    int recordCount() const;
    int fieldCount() const;

  private:
    TSQLiteQuery* query;  // a child: deleted with the icon
    bool openWanted = false;
};

class TOpenDicomFilesComponent : public TComponentIcon {
    Q_OBJECT
  public:
    enum Type { StringList = TOpenDicomFiles::StringList, DcmStructList = TOpenDicomFiles::DcmStructList };
    Q_ENUM(Type)
    Q_PROPERTY(Type ReturnType READ returnType WRITE setReturnType)
    Q_PROPERTY(bool MultiSelect READ multiSelect WRITE setMultiSelect)

    explicit TOpenDicomFilesComponent(QWidget* owner = nullptr);
    TOpenDicomFiles& OpenDicomFiles() { return openDicomFiles; }

    Type returnType() const { return static_cast<Type>(openDicomFiles.ReturnType); }
    void setReturnType(Type type) { openDicomFiles.SetReturnType(static_cast<TOpenDicomFiles::Type>(type)); }
    bool multiSelect() const { return openDicomFiles.GetMultipleSelect(); }
    void setMultiSelect(bool multi) { openDicomFiles.SetMultipleSelect(multi); }

  private:
    TOpenDicomFiles openDicomFiles;
};

class TVideoVFWComponent : public TComponentIcon {
    Q_OBJECT
  public:
    explicit TVideoVFWComponent(QWidget* owner = nullptr);
    TVideoVFW* VideoVFW() const { return video; }

  private:
    TVideoVFW* video;  // a child: deleted with the icon
};
