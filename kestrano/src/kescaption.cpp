/*
 * Looks up one caption through the shared XML settings reader and falls back on the designed text.
 */
#include <Kestrano/kescaption.h>

#include <Standard/std_xmlconfig.h>

QString Kes_ReadCaption(const QString& configFile, const QString& language, const char* key,
                        const QString& designed) {
    std::string value;
    // An empty file name or language skips the read altogether.
    if (configFile.isEmpty() || language.isEmpty() ||
        !Std_ReadXmlConfiguration(configFile.toStdString(), language.toStdString(), key, value))
        return designed;
    return QString::fromStdString(value);
}
