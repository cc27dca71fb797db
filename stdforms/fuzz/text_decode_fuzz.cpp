// Feeds arbitrary bytes to the text editor's plain-text decoding (byte-order marks, UTF-8, the
// code page of older files): it must neither crash nor lose a byte of text it cannot read as
// UTF-8.
#include <StdForms/std_rtf.h>

#include <QByteArray>
#include <QString>
#include <QStringConverter>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = Std_DecodePlainText(bytes);
    if (!QStringConverter::encodingForData(bytes)) {
        // Without a byte-order mark: valid UTF-8 comes back byte for byte, anything else is read
        // one character per byte.
        if (text.toUtf8() != bytes && text.size() != bytes.size()) std::abort();
    }
    return 0;
}
