// The modal file, colour and video compression dialogs of the display controls, forms and viewers,
// asked through one replaceable function: the program shows Qt's dialogs, tests install a handler
// that answers without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

struct PnlDialogRequest {
    enum Kind { OpenFile, SaveFile, Colour, VideoCompression } kind = SaveFile;
    std::string caption;
    std::string filter;    // file dialogs: "Description|*.ext|..." pairs, the first one selected
    std::string fileName;  // file dialogs: the name proposed
    uint32_t colour = 0;   // colour dialog: the colour proposed, 0x00BBGGRR
    int quality = 75;      // video compression: the Motion JPEG quality proposed, 1-100
};

struct PnlDialogAnswer {
    bool accepted = false;  // false: the user cancelled
    std::string fileName;
    uint32_t colour = 0;
    // Video compression: Motion JPEG frames of that quality (1-100), or full uncompressed frames.
    bool motionJpeg = false;
    int quality = 0;
};

using PnlDialogHandler = std::function<PnlDialogAnswer(const PnlDialogRequest& request, QWidget* parent)>;

// Installs the handler (an empty one puts Qt's dialogs back) and returns the previous one.
PnlDialogHandler Pnl_SetDialogHandler(PnlDialogHandler handler);
// Asks the current handler.
PnlDialogAnswer Pnl_AskDialog(const PnlDialogRequest& request, QWidget* parent);
