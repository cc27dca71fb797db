// Rich-text (RTF) files of the text editor: a reader and a writer working on a QTextDocument.
// The writer keeps paragraphs, bold, italic, underline, font family and size and text colour;
// the reader takes those back and keeps the text of any word processor's file, in the code pages
// the document and its fonts declare (\ansicpg, \mac, \pc, \pca, \fcharset, \cpg). Files come from
// outside: the reader drops what it cannot understand and never fails on malformed input.
#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

// True when the bytes begin as every RTF document does ("{\rtf").
bool Std_IsRtf(const QByteArray& data);

// Replaces the document's contents with the RTF document in `data`. Returns false, leaving the
// document untouched, when `data` is not RTF; any RTF input, however damaged, is read as far as
// it makes sense.
bool Std_ReadRtf(const QByteArray& data, QTextDocument& document);

// The document as an RTF file (code page 1252, other characters as \u escapes).
QByteArray Std_WriteRtf(const QTextDocument& document);

// Text in the Windows code page 1252, as RTF escapes and older plain-text files hold it.
QString Std_DecodeCp1252(const QByteArray& data);

// A plain-text file's text: a byte-order mark decides (UTF-8, UTF-16, UTF-32; the mark itself is
// dropped); otherwise UTF-8 when the bytes are valid UTF-8, and code page 1252 when they are not.
QString Std_DecodePlainText(const QByteArray& data);
