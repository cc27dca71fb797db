// The open buttons panel: three square buttons that open DICOM images from files, from a series
// chosen in the study browser, or from the files of one folder, and tell the host after each click.
#pragma once

#include <Panelwerk/opendicomfiles.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QToolButton;

class TOpenDicomManager : public QWidget {
    Q_OBJECT
  public:
    explicit TOpenDicomManager(QWidget* owner = nullptr);
    ~TOpenDicomManager() override;

    // Called after every click, also when the dialog was cancelled: the host looks at the list.
    std::function<void(TOpenDicomManager* sender)> OnDicomSelected;

    // The images of the last successful open, lent (null before the first one).
    const TDicomImageList* getListImages() const { return images.get(); }
    // Hands the list over: a host that keeps the images after the panel is gone takes them.
    std::unique_ptr<TDicomImageList> TakeListImages() { return std::move(images); }

    // The glyph of a button (0 files, 1 series, 2 folder), drawn here: two 32 x 32 glyphs side by
    // side, the normal one then the disabled one.
    static QPixmap ButtonGlyph(int tag);

    void btnOpenFilesClick();
    void btnOpenSerieClick();
    void btnOpenFolderClick();

  private:
    void loadImageButtons();
    void setButtonsHelp(const std::vector<std::string>& hints);
    // Loads the paths behind a "Loading ..." window and keeps the displayable DICOM images; the
    // refused ones are named with the reason (of a folder, only those that begin as DICOM files).
    // notRead: lines naming what a folder holds that is no file to read, said with the refusals.
    void LoadFiles(const std::vector<std::string>& paths, bool inFolder,
                   const std::vector<std::string>& notRead = {});
    void Notify();

    QToolButton* btnOpenFiles = nullptr;
    QToolButton* btnOpenSerie = nullptr;
    QToolButton* btnOpenFolder = nullptr;
    std::unique_ptr<TDicomImageList> images;
};
