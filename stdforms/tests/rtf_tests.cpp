/*
 * Checks the RTF writer and reader against QTextDocument, and the decoders for code-page bytes and
 * plain text files. Documents are built with a cursor, written, read back and compared by raw text
 * and by the format found at a known word. Hand-written RTF then covers what other programs
 * produce, damaged input and code pages. The helpers at the top reduce a document to comparable
 * text, or to the character format at a given string. The tests share no state, so they can run in
 * any order.
 */
#include <StdForms/std_rtf.h>
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <string>
#include <vector>

namespace {

QString Paragraphs(const QTextDocument& document) {
    // The raw text keeps no-break spaces and line separators, which toPlainText turns into plain
    // spaces and newlines. Only the paragraph separator is replaced, so a \line and a \par remain
    // distinguishable in the expected strings.
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// The format of the character at `index` of the document's raw text.
QTextCharFormat FormatAt(QTextDocument& document, const QString& needle) {
    // Finds the first occurrence only, so a needle must not appear earlier in the text with
    // another format. Raw text indexes match cursor positions because a paragraph separator takes
    // one position, like a character. A missing needle records a failure and carries on with
    // position 0.
    const int index = int(document.toRawText().indexOf(needle));
    EXPECT_GE(index, 0) << needle.toStdString();
    QTextCursor cursor(&document);
    cursor.setPosition(index + 1);  // the format of the character before the cursor
    return cursor.charFormat();
}

QString FamilyOf(const QTextCharFormat& format) {
    // The first family is the one compared; a format without families gives an empty string
    // instead of failing on an index.
    return format.fontFamilies().toStringList().value(0);
}

QTextCharFormat Format(const QString& family, double points, bool bold = false, bool italic = false,
                       bool underline = false, QColor color = QColor()) {
    QTextCharFormat format;
    format.setFontFamilies({family});
    format.setFontPointSize(points);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(italic);
    format.setFontUnderline(underline);
    // Without a valid colour the foreground stays unset, which reads back as Qt::NoBrush and not
    // as black. The reload test relies on that difference.
    if (color.isValid()) format.setForeground(color);
    return format;
}

}  // namespace

TEST(Rtf, FormattedDocumentReloadsIdentically) {
    QTextDocument original;
    QTextCursor cursor(&original);
    cursor.insertText("Patient ", Format("DejaVu Sans", 10));
    cursor.insertText("Dupont", Format("DejaVu Sans", 10, true));
    cursor.insertText(" {\\} ", Format("DejaVu Sans", 10));
    cursor.insertText("italique", Format("DejaVu Serif", 14, false, true));
    cursor.insertBlock();
    // RTF counts font sizes in half points, so 8.5 has an exact form, 17, and must come back
    // unrounded.
    cursor.insertText("souligné\trouge", Format("DejaVu Serif", 8.5, false, false, true, QColor(200, 0, 0)));
    // The emoji lies above U+FFFF and takes two UTF-16 units, so it checks that a surrogate pair
    // survives the trip. The line separator must come back as a break inside the paragraph, not as
    // a new one.
    cursor.insertText(
        QString("é€ α ≥ ") + QChar(QChar::LineSeparator) + QString::fromUtf8("\xF0\x9F\x98\x80 fin"),
        Format("DejaVu Sans", 10, true, true, false, QColor(0, 0, 255)));
    cursor.insertBlock();  // an empty paragraph
    cursor.insertBlock();
    cursor.insertText("dernier", Format("DejaVu Sans", 10));

    const QByteArray rtf = Std_WriteRtf(original);
    ASSERT_TRUE(Std_IsRtf(rtf));
    QTextDocument reloaded;
    ASSERT_TRUE(Std_ReadRtf(rtf, reloaded));

    EXPECT_EQ(reloaded.toRawText(), original.toRawText());
    // Four blocks: the patient line, the line starting with "souligné", the empty one and
    // "dernier". The line separator starts no block.
    EXPECT_EQ(reloaded.blockCount(), 4);
    for (const char* needle : {"Dupont", "{\\}", "italique", "souligné", "rouge", "€", "fin", "dernier"}) {
        const QTextCharFormat before = FormatAt(original, needle);
        const QTextCharFormat after = FormatAt(reloaded, needle);
        SCOPED_TRACE(needle);
        EXPECT_EQ(FamilyOf(after), FamilyOf(before));
        EXPECT_EQ(after.fontPointSize(), before.fontPointSize());
        EXPECT_EQ(after.fontWeight(), before.fontWeight());
        EXPECT_EQ(after.fontItalic(), before.fontItalic());
        EXPECT_EQ(after.fontUnderline(), before.fontUnderline());
        // The styles are compared as well as the colours because an unset brush also reports
        // black, so the colour alone would not tell "no colour" from explicit black.
        EXPECT_EQ(after.foreground().style() == Qt::NoBrush, before.foreground().style() == Qt::NoBrush);
        EXPECT_EQ(after.foreground().color(), before.foreground().color());
    }
    // What the writer produced writes out again byte for byte.
    EXPECT_EQ(Std_WriteRtf(reloaded), rtf);
}

TEST(Rtf, DefaultFontOfTheDocumentIsWritten) {
    // Text without its own font takes the editor's font, given in pixels.
    QTextDocument document;
    QFont font("DejaVu Sans");
    // A font sized in pixels reports a point size of -1, so the size written to the file has to be
    // converted from the pixels.
    font.setPixelSize(16);
    document.setDefaultFont(font);
    document.setPlainText("texte");
    QTextDocument reloaded;
    ASSERT_TRUE(Std_ReadRtf(Std_WriteRtf(document), reloaded));
    EXPECT_EQ(FamilyOf(FormatAt(reloaded, "texte")), "DejaVu Sans");
    EXPECT_EQ(FormatAt(reloaded, "texte").fontPointSize(), 12.0);  // 16 pixels at 96 dots per inch
}

TEST(Rtf, ReadsAWordProcessorFile) {
    // As a word processor writes it: font and colour tables, a style sheet, document information,
    // ignorable destinations, a field, \u escapes with their fallbacks, code-page bytes, binary data.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1036"
        "{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}{\\f1\\fswiss\\fprq2\\fcharset0{\\*\\panose "
        "020b0604020202020204}"
        "Arial;}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green77\\blue187;}\r\n"
        "{\\stylesheet{\\s0 Normal;}{\\s1\\b heading 1;}}"
        "{\\info{\\title Compte rendu}{\\author Dr X}}"
        "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
        "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang12 Patient : \\b Dupont\\b0 , \\i \\'e2ge\\i0  42 "
        "ans\\par\r\n"
        "\\cf1\\f1\\fs28 Dose \\u8805\\'3f\\~2 Gy {\\pict\\wmetafile8 0a0b{}0c}\\cf0\\par\r\n"
        "{\\field{\\*\\fldinst{HYPERLINK \"http://example\"}}{\\fldrslt{\\ul\\cf2 lien}}}\\f0\\fs22\\par\r\n"
        "\\uc2 \\u945 ab\\u946\\'3f\\'3fz\\bin4 {}\\}\\line fin\\par\r\n"
        "}\r\n";
    QTextDocument document;
    ASSERT_TRUE(Std_ReadRtf(rtf, document));
    EXPECT_EQ(Paragraphs(document), QString("Patient : Dupont, âge 42 ans\n"
                                            "Dose ≥\u00A02 Gy \n"
                                            "lien\n"
                                            "αβz") +
                                        QChar(QChar::LineSeparator) + "fin\n");

    const QTextCharFormat dupont = FormatAt(document, "Dupont");
    EXPECT_EQ(dupont.fontWeight(), QFont::Bold);
    EXPECT_EQ(FamilyOf(dupont), "Calibri");
    // \fs22 is in half points, hence 11; likewise \fs28 gives 14 below.
    EXPECT_EQ(dupont.fontPointSize(), 11.0);
    EXPECT_TRUE(FormatAt(document, "âge").fontItalic());
    EXPECT_EQ(FormatAt(document, "Patient").fontWeight(), QFont::Normal);

    const QTextCharFormat dose = FormatAt(document, "Dose");
    EXPECT_EQ(FamilyOf(dose), "Arial");
    EXPECT_EQ(dose.fontPointSize(), 14.0);
    // The colour table opens with an empty entry, which is index 0, so \cf1 is the red one and
    // \cf2 the blue one.
    EXPECT_EQ(dose.foreground().color(), QColor(255, 0, 0));

    const QTextCharFormat link = FormatAt(document, "lien");
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(link.foreground().color(), QColor(0, 77, 187));
    EXPECT_FALSE(FormatAt(document, "fin").fontUnderline());  // the field's group ended
    // Closing the group also brings back \cf0, the empty entry, which must leave the foreground
    // unset and not paint it black.
    EXPECT_EQ(FormatAt(document, "fin").foreground().style(), Qt::NoBrush);
}

TEST(Rtf, RejectsWhatIsNotRtfAndLeavesTheDocument) {
    QTextDocument document;
    document.setPlainText("kept");
    // The signature has to stand at the very first byte: one leading space is enough for a
    // refusal, as is a signature cut short. The same document goes through each case, so a change
    // made by one of them shows in the check after the loop.
    for (const char* data : {"", "plain text", " {\\rtf1 x}", "{\\rt"}) {
        EXPECT_FALSE(Std_IsRtf(data)) << data;
        EXPECT_FALSE(Std_ReadRtf(data, document)) << data;
    }
    EXPECT_EQ(document.toPlainText(), "kept");
}

TEST(Rtf, MalformedInputIsReadAsFarAsItGoes) {
    const std::pair<std::string, QString> cases[] = {
        {"{\\rtf1 abc}}}}def", "abc"},                   // stray closing braces; text after the end
        {"{\\rtf1 {{{ abc", " abc"},                     // groups never closed
        {"{\\rtf1 a\\'4", "a4"},                         // truncated code-page byte
        {"{\\rtf1 a\\'zz b}", "azz b"},                  // not hexadecimal
        {"{\\rtf1 a\\", "a"},                            // lone backslash at the end
        {"{\\rtf1 a\\u", "a"},                           // \u without a number
        {"{\\rtf1\\fs99999999999999999999999 x}", "x"},  // numbers beyond any integer
        {"{\\rtf1\\fs-5\\cf99999\\f-3 y}", "y"},         // out-of-range references
        {"{\\rtf1 \\u99999999999 zy}", "\uFFFDy"},       // no such character (z is its fallback)
        {"{\\rtf1 \\u-10179?\\u-8704?}", QString::fromUtf8("\xF0\x9F\x98\x80")},  // surrogate pair
        {"{\\rtf1 \\u-10179? lone}", "\uFFFD lone"},                              // half a pair
        {"{\\rtf1 \\uc99999999 \\u65 xyz}", "A"},  // skip count beyond the group
        {"{\\rtf1 a\\bin999999999999 bcd}", "a"},  // binary data longer than the file
        {"{\\rtf1 \\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz1 ok}", "ok"},  // overlong word
        {std::string("{\\rtf1 a\0b}", 11), "ab"},                                       // NUL byte
        {"{\\rtf1{\\fonttbl{\\f0 A", ""},                 // truncated inside the font table
        {"{\\rtf1{\\colortbl;\\red999;;}\\cf1 c}", "c"},  // colour components out of range
    };
    for (const auto& [input, expected] : cases) {
        QTextDocument document;
        // Once the signature is there, damage is not a failure: the reader returns true and keeps
        // the text it could make out.
        ASSERT_TRUE(Std_ReadRtf(QByteArray::fromStdString(input), document)) << input;
        EXPECT_EQ(document.toPlainText(), expected) << input;
    }

    // Very deep nesting neither recurses nor keeps a state per level.
    QTextDocument deep;
    // A reader that called itself for each group would run out of stack at a million levels. The
    // group that holds \rtf1 is left open here, which the reader must accept too.
    ASSERT_TRUE(
        Std_ReadRtf("{\\rtf1 " + QByteArray(1000000, '{') + "\\b deep" + QByteArray(1000000, '}'), deep));
    EXPECT_EQ(deep.toPlainText(), "deep");
}

TEST(Rtf, DamagedFilesNeverBreakTheReader) {
    // Mutations of a realistic file: truncations, flipped bytes, stray braces and backslashes.
    // Run under the sanitizers, any out-of-bounds read or overflow fails the test.
    QTextDocument source;
    QTextCursor cursor(&source);
    cursor.insertText("Nom {x} \\ é€ α\t", Format("DejaVu Sans", 10, true, false, false, QColor(1, 2, 3)));
    cursor.insertBlock();
    cursor.insertText("ligne 2", Format("DejaVu Serif", 12, false, true, true));
    const QByteArray clean = Std_WriteRtf(source) + "{\\*\\x{\\bin3 abc}}{\\fonttbl{\\f9 Z;}}\\u8805?";
    // Mostly characters that carry meaning in RTF: braces, backslash and quote for the structure,
    // digit, minus and space for numbers and their end. NUL and a byte above 127 test the handling
    // of raw bytes.
    const char noise[] = {'{', '}', '\\', '\'', '9', '-', ' ', 'u', '\0', char(0xE9)};
    // The fixed seed repeats the same mutations on each run, so a failure can be reproduced.
    QRandomGenerator random(20240607);
    for (int round = 0; round < 3000; ++round) {
        QByteArray data = clean;
        // One to four edits, since bounded(4) gives 0 to 3.
        const int edits = 1 + int(random.bounded(4));
        for (int e = 0; e < edits; ++e) {
            const int at = int(random.bounded(data.size()));
            switch (random.bounded(3)) {
                // Cutting at 0 empties the data.
                case 0: data.truncate(at); break;
                case 1: data[at] = noise[random.bounded(int(sizeof noise))]; break;
                default: data.insert(at, noise[random.bounded(int(sizeof noise))]); break;
            }
            // The next edit needs a position below the size, and an empty array has none. The
            // empty input still goes to the reader.
            if (data.isEmpty()) break;
        }
        QTextDocument document;
        // The result is ignored because an edit may destroy the signature, which makes refusal a
        // valid outcome. Whatever the document then holds, even nothing, must still be writable.
        Std_ReadRtf(data, document);
        (void)Std_WriteRtf(document);
    }
}

TEST(Rtf, CodePage1252) {
    // Code page 1252 differs from Latin-1 between 0x80 and 0x9F: 0x80 is the euro sign and 0x9C is
    // œ. 0x81 has no character there and passes through as U+0081 instead of being dropped.
    EXPECT_EQ(Std_DecodeCp1252("caf\xe9 \x80 \x9c \x81"), QString("café € œ ") + QChar(0x81));
}

TEST(Rtf, BytesDecodeInTheCodePageOfTheDocumentAndFont) {
    struct Case {
        const char* name;
        const char* rtf;
        const char* expected;  // UTF-8
    };
    // A font's charset or code page overrides the document's, but only while that font is active:
    // \'e9 after the \f1 group is é again, where page 1251 would give й. In the Shift_JIS case the
    // lead byte \'83 must wait for its trail byte even when that is a literal @ (0x40), and the
    // two make ァ. In the last case \'c6 is itself Ж in page 1251, so a fallback that was not
    // skipped would show as "ЖЖx".
    const Case cases[] = {
        {"cp1250", "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0 Arial;}}\\f0 \\'8a\\'e8\\'ed\\'f8}", "Ščíř"},
        {"cp1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\'ec\\'e8\\'f0}",
         "Привет мир"},
        {"cp1253", "{\\rtf1\\ansi\\ansicpg1253 \\'c1\\'e8\\'DE\\'ed\\'e1}", "Αθήνα"},
        {"Mac Roman", "{\\rtf1\\mac \\'8e\\'87\\'a5\\'d2}", "éá•“"},
        {"DOS", "{\\rtf1\\pc \\'82\\'b0}", "é░"},
        {"raw bytes", "{\\rtf1\\ansi\\ansicpg1251 \xcf\xf0\xe8}", "При"},
        {"\\fcharset204 in a cp1252 document",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}"
         "\\f0 caf\\'e9 {\\f1 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2} \\'e9}",
         "café Привет é"},
        {"\\cpg of a font", "{\\rtf1\\ansi{\\fonttbl{\\f3\\cpg1253 Greek;}}\\f3 \\'e1\\'e2}", "αβ"},
        {"Shift_JIS pairs, one trail byte written as it is",
         "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 "
         "\\'93\\'fa\\'96\\'7b\\'82\\'a0\\'83@}",
         "日本あァ"},
        {"\\u with its fallback byte", "{\\rtf1\\ansi\\ansicpg1251\\uc1 \\u1046\\'c6x}", "Жx"},
    };
    for (const Case& c : cases) {
        QTextDocument document;
        ASSERT_TRUE(Std_ReadRtf(c.rtf, document)) << c.name;
        // Compared as UTF-8 bytes, the form in which the table holds the expected text.
        EXPECT_EQ(document.toPlainText().toStdString(), c.expected) << c.name;
    }
}

TEST(Rtf, PlainTextFilesDecode) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // The marks stand in literals of their own because a hexadecimal escape takes as many hex
    // digits as follow, and the c, a and f of "café" are such digits. The UTF-16 cases give their
    // length because the data holds NUL bytes. In the cut-short case 0xE1 announces three bytes
    // and only two are there, so the file is not valid UTF-8 and page 1252 yields á and ™. The
    // odd-length case decodes "A", and its lone last byte becomes a replacement character.
    const Case cases[] = {
        {"UTF-8", "caf\xc3\xa9", "café"},
        {"UTF-8 with its mark",
         "\xef\xbb\xbf"
         "caf\xc3\xa9",
         "café"},
        {"UTF-16LE with its mark",
         QByteArray("\xff\xfe"
                    "c\0a\0f\0\xe9\0",
                    10),
         "café"},
        {"code page 1252", "caf\xe9 \x80", "café €"},
        {"empty", "", ""},
        // A last character cut short is not lost: the bytes are read as the older code page.
        {"UTF-8 cut short", "caf\xe1\x99", QString("caf") + QChar(0xE1) + QChar(0x2122)},
        {"UTF-16LE of an odd length",
         QByteArray("\xff\xfe"
                    "A\0B",
                    5),
         QString("A") + QChar(QChar::ReplacementCharacter)},
    };
    for (const Case& c : cases) EXPECT_EQ(Std_DecodePlainText(c.bytes), c.expected) << c.name;
}
