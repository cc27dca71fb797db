// Small helpers of the workstation's windows: releasing the image lists, string lists and volumes
// they own, opening a document with the desktop, enabling a panel's controls at any depth of
// panels, and the panel class those helpers descend into.
#pragma once

#include <QFrame>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;
class VOL_STRUCT;
class QWidget;

// A list of images that owns them (the study browser's, the session reader's and the windows'
// own lists all have this type).
using TImageList = std::vector<std::unique_ptr<DCM_STRUCT>>;

// The container class the control helpers descend into: a plain framed panel.
class TPanel : public QFrame {
    Q_OBJECT
  public:
    explicit TPanel(QWidget* owner = nullptr);
};

// Deletes the list and every image it holds; the field becomes null. Nothing when already null.
void ClearDicomList(std::unique_ptr<TImageList>& list);
// Deletes the string list; the field becomes null.
void ClearStringList(std::unique_ptr<std::vector<std::string>>& list);
// Deletes the volume; the field becomes null.
void ClearVolume(std::unique_ptr<VOL_STRUCT>& volume);
// Asks the desktop to open a document, folder or web address; the result is not looked at.
void OpenDocument(const QString& target);
// The openings of one chosen file ask this first. For what is no file to read (a named pipe, which
// would wait for a writer for good, a socket, a device, a link to nothing): one message naming it
// with the reason ("\"<path>\" is not opened: it is a named pipe, not a file."), and true. False,
// saying nothing, for a regular file.
bool Kes_RefuseNotRegularFile(const QString& path);
// Every direct child control of parent takes the state; check boxes are also checked or
// unchecked, and TPanel children get the same treatment for their own children. Other containers
// (group boxes, tab pages) are enabled or disabled but not descended into.
void EnableChildControls(QWidget* parent, bool enabled);
