// What the workstation's dialogs share: the main window's values they are given, their captions
// read from the settings file, the white title panel, the folder browser (replaceable, so tests
// answer it without a window) and the opening of web addresses.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QLabel;
class QPixmap;
class QWidget;

// The main window's state that a dialog's action hands over.
struct KesDialogContext {
    std::string workingDirectory;
    std::string language;      // "En" or "Fr": names the caption section of the settings file
    std::string configFile;    // the settings file "Kestrano.cfg"
    std::string databasePath;  // the reference database
};

// The text of section/key in the settings file, or fallback when the file, the section or the key is
// missing, the text is empty or the file does not parse. Every read has its own default, so a
// missing key never takes another key's text. The one reader of captions and saved settings.
std::string Kes_ReadSetting(const std::string& configFile, const std::string& section, const std::string& key,
                            const std::string& fallback);
QString Kes_ReadSetting(const QString& configFile, const QString& section, const char* key,
                        const QString& fallback);

// Sets the control's caption (label, button, check box, group box) to the key's text in the
// language's section of the settings file. A missing file, section or key, an empty text or a file
// that does not parse leaves the built-in caption.
void Kes_ReadCaption(QWidget* control, const KesDialogContext& context, const std::string& key);
// The key's text, or fallback as above.
std::string Kes_CaptionText(const KesDialogContext& context, const std::string& key,
                            const std::string& fallback);

// A white panel holding the label lbTitle with the heading, for the top of a form.
QWidget* Kes_MakeTitlePanel(QWidget* form, const QString& heading, QLabel** title = nullptr);

// Asks for a folder: caption, the folder it opens at; "" when the user cancels.
using KesFolderBrowser =
    std::function<std::string(QWidget* parent, const std::string& caption, const std::string& start)>;
// Installs the browser (an empty one puts Qt's folder dialog back) and returns the previous one.
KesFolderBrowser Kes_SetFolderBrowser(KesFolderBrowser browser);
std::string Kes_BrowseFolder(QWidget* parent, const std::string& caption, const std::string& start);

// Hands a web address to the desktop (Std_ExecuteProcess). Only "http://" and "https://" addresses
// are opened: any other text (a "file:" address, a program name, a path) opens nothing and gives
// false.
[[nodiscard]] bool Kes_OpenWebAddress(const std::string& address);

// The decimal integer of the whole text (blanks around allowed); false when it is none.
[[nodiscard]] bool Kes_ToInt(const std::string& text, int& value);

// The product's own pictures, drawn at run time (no picture file is delivered): "maker" (the
// product's mark), "news", and the badges "sqlite", "dcmtk", "opengl".
QPixmap Kes_ProductPicture(const std::string& kind, int size);
