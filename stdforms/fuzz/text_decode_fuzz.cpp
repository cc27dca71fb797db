// Feeds arbitrary bytes to the text editor's plain-text decoding (byte-order marks, UTF-8, the
// code page of older files): it must neither crash nor lose a byte of text it cannot read as
// UTF-8. The same bytes, read as UTF-16 text, are then written in every encoding with a byte-order
// mark and must decode back to that text, so that each marked encoding is reached whatever the
// input's first bytes.
#include <StdForms/std_rtf.h>

#include <QByteArray>
#include <QString>
#include <QStringConverter>
#include <QStringEncoder>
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

    const QString written =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    if (!written.isValidUtf16()) return 0;  // a lone surrogate has no form in the other encodings
    static const QStringConverter::Encoding kMarked[] = {QStringConverter::Utf8, QStringConverter::Utf16LE,
                                                         QStringConverter::Utf16BE, QStringConverter::Utf32LE,
                                                         QStringConverter::Utf32BE};
    for (QStringConverter::Encoding encoding : kMarked) {
        QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
        const QByteArray file = encoder.encode(written);
        // "FF FE 00 00" is the UTF-32 mark: UTF-16LE text that starts with a null is read as UTF-32.
        if (encoding == QStringConverter::Utf16LE && written.startsWith(QChar(0))) continue;
        if (Std_DecodePlainText(file) != written) std::abort();
    }
    return 0;
}
