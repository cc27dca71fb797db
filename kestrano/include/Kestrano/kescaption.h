// Captions of the workstation's dialogs, read from the settings file's section named by the
// language code.
#pragma once

#include <QString>

#include <memory>
#include <vector>

class DCM_STRUCT;

// A list of images that owns them.
using TImageList = std::vector<std::unique_ptr<DCM_STRUCT>>;

// The text of <language>/<key> in the settings file; the designed text when the file, the section
// or the key is missing or empty, so a missing key never takes another key's text.
QString Kes_ReadCaption(const QString& configFile, const QString& language, const char* key,
                        const QString& designed);
