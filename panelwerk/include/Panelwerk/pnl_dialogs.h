// The modal file and colour dialogs of the display controls and forms, asked through one
// replaceable function: the program shows Qt's dialogs, tests install a handler that answers
// without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

struct PnlDialogRequest {
    enum Kind { OpenFile, SaveFile, Colour } kind = SaveFile;
    std::string caption;
    std::string filter;    // file dialogs: "Description|*.ext|..." pairs, the first one selected
    std::string fileName;  // file dialogs: the name proposed
    uint32_t colour = 0;   // colour dialog: the colour proposed, 0x00BBGGRR
};

struct PnlDialogAnswer {
    bool accepted = false;  // false: the user cancelled
    std::string fileName;
    uint32_t colour = 0;
};

using PnlDialogHandler = std::function<PnlDialogAnswer(const PnlDialogRequest& request, QWidget* parent)>;

// Installs the handler (an empty one puts Qt's dialogs back) and returns the previous one.
PnlDialogHandler Pnl_SetDialogHandler(PnlDialogHandler handler);
// Asks the current handler.
PnlDialogAnswer Pnl_AskDialog(const PnlDialogRequest& request, QWidget* parent);
