/*
 * Reads RTF bytes into a QTextDocument, writes a document back as RTF, and decodes plain text of
 * unknown encoding. Reading is one pass: a stack of group states says where text goes and how it
 * looks, raw bytes wait until they can be decoded together, and the resulting characters wait in a
 * run of equal formatting before the cursor inserts them. Both buffers must be flushed before the
 * state they depend on changes. Writing walks the document first to collect fonts and colours,
 * then emits the tables, and the body last.
 */
#include <StdForms/std_rtf.h>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextFragment>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

// Code page 1252 from 0x80 to 0x9F; the five unassigned bytes map to the C1 controls of the same
// value, as Windows does, so that no byte is lost and each writes back as itself.
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QChar FromCp1252(unsigned char byte) {
    // Only 0x80 to 0x9F need the table: 0x80 becomes U+20AC, while 0xE9 is already U+00E9.
    if (byte >= 0x80 && byte < 0xA0) return QChar(kCp1252High[byte - 0x80]);
    return QChar(byte);
}

// The cp1252 byte of a character, or -1 when the code page has none.
int ToCp1252(char16_t c) {
    // U+0080 to U+009F are left out on purpose: of these only the five values present in the table
    // have a byte, and the others end in -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c) return 0x80 + i;
    return -1;
}

// The code page a font's character set stands for; 0 for the sets that take the document's own
// code page (ANSI, default, symbol).
int CodePageOfCharset(int charset) {
    // CurrentCodePage tests for the 0 result to fall back on the document's code page; character
    // set 204, for instance, gives 1251.
    switch (charset) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 254: return 437;
        case 255: return 850;
        default: return 0;
    }
}

// Code pages whose characters may take two bytes, and the bytes that open such a pair.
bool IsLeadByte(int codePage, unsigned char byte) {
    switch (codePage) {
        // The gap from 0xA0 to 0xDF holds single-byte characters, the half-width katakana, which
        // must not swallow the byte after them.
        case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        case 936:
        case 949:
        case 950:
        case 1361: return byte >= 0x81 && byte <= 0xFE;
        default: return false;
    }
}

// Decoders of the code pages met in a document, by number.
class CodePageDecoders {
  public:
    QString Decode(int codePage, const QByteArray& bytes) {
        if (codePage == 1252) return Std_DecodeCp1252(bytes);
        QStringDecoder* decoder = DecoderFor(codePage);
        if (!decoder) return Std_DecodeCp1252(bytes);  // a code page no decoder knows
        // The same decoder serves many separate pieces of text, so nothing of an earlier piece may
        // carry over into this one.
        decoder->resetState();
        const QString text = decoder->decode(bytes);
        // Bytes the code page does not hold come out as replacement characters, never as nothing.
        return text.isEmpty() && !bytes.isEmpty() ? QString(QChar(QChar::ReplacementCharacter)) : text;
    }

  private:
    // Returns a decoder owned by the map, or null when none of the code page's names is known.
    // Names are tried in order and the first valid one wins.
    QStringDecoder* DecoderFor(int codePage) {
        auto it = decoders_.find(codePage);
        if (it != decoders_.end()) return it->second.get();
        std::unique_ptr<QStringDecoder> decoder;
        for (const QByteArray& name : NamesOf(codePage)) {
            decoder = std::make_unique<QStringDecoder>(name.constData(), QStringDecoder::Flag::Stateless);
            if (decoder->isValid()) break;
            decoder.reset();
        }
        // A failure is stored too, as a null pointer, so an unknown code page is looked up by name
        // only once per document.
        return (decoders_[codePage] = std::move(decoder)).get();
    }

    static QList<QByteArray> NamesOf(int codePage) {
        const QByteArray n = QByteArray::number(codePage);
        switch (codePage) {
            case 10000: return {"macintosh", "x-mac-roman"};
            case 437:
            case 850: return {"ibm-" + n, "cp" + n};
            case 932: return {"windows-31j", "shift_jis"};
            case 936: return {"windows-936", "gbk"};
            case 949: return {"windows-949", "euc-kr"};
            case 950: return {"windows-950", "big5"};
            // Code page 1251 is tried as windows-1251, then cp1251, then ibm-1251.
            default: return {"windows-" + n, "cp" + n, "ibm-" + n};
        }
    }

    std::map<int, std::unique_ptr<QStringDecoder>> decoders_;
};

constexpr int kDefaultHalfPoints = 24;  // RTF's default size: 12 points
constexpr int kMaxHalfPoints = 3276;    // the largest size word processors accept
constexpr size_t kMaxDepth = 512;       // deeper groups are folded into the deepest kept one
constexpr int kMaxUnicodeSkip = 16;
constexpr size_t kMaxTableEntries = 65536;  // font and colour tables: plenty, and bounded

// The look of a piece of text. Put compares two of these to decide where a run ends, so a field
// added here must also enter operator==, or text of different looks would be merged into one run.
struct CharState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int font = -1;  // -1: the document's default font
    int halfPoints = kDefaultHalfPoints;
    int color = 0;  // 0: automatic colour

    bool operator==(const CharState& o) const {
        return bold == o.bold && italic == o.italic && underline == o.underline && font == o.font &&
               halfPoints == o.halfPoints && color == o.color;
    }
    bool operator!=(const CharState& o) const { return !(*this == o); }
};

// Where the characters of a group go: into the document, into the font or colour table being
// built, or nowhere.
enum class Destination { Text, FontTable, ColorTable, Skip };

// What braces scope. An opening brace copies the enclosing state and a closing one drops the copy,
// so formatting set inside a group ends with it and a group nested in a skipped one is skipped as
// well.
struct GroupState {
    CharState chars;
    Destination destination = Destination::Text;
    int unicodeSkip = 1;
};

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups whose contents are not part of the body text.
bool IsSkippedDestination(const QByteArray& word) {
    // A field's instruction is listed here but its result is not, so the text a field displays
    // stays in the document.
    static const char* const kSkipped[] = {"stylesheet",
                                           "info",
                                           "pict",
                                           "object",
                                           "objdata",
                                           "header",
                                           "headerl",
                                           "headerr",
                                           "headerf",
                                           "footer",
                                           "footerl",
                                           "footerr",
                                           "footerf",
                                           "footnote",
                                           "listtable",
                                           "listoverridetable",
                                           "revtbl",
                                           "rsidtbl",
                                           "filetbl",
                                           "themedata",
                                           "colorschememapping",
                                           "datastore",
                                           "latentstyles",
                                           "xmlnstbl",
                                           "generator",
                                           "nonshppict",
                                           "fldinst",
                                           "annotation",
                                           "atnid",
                                           "atnauthor",
                                           "bkmkstart",
                                           "bkmkend",
                                           "xe",
                                           "tc",
                                           "txe",
                                           "pgdsctbl",
                                           "mmathPr",
                                           "author",
                                           "operator",
                                           "title",
                                           "subject",
                                           "keywords",
                                           "comment",
                                           "doccomm",
                                           "company"};
    for (const char* name : kSkipped)
        if (word == name) return true;
    return false;
}

// Characters that RTF names by a control word.
char16_t NamedCharacter(const QByteArray& word) {
    static const std::pair<const char*, char16_t> kNamed[] = {
        {"emdash", 0x2014},  {"endash", 0x2013},    {"bullet", 0x2022},    {"lquote", 0x2018},
        {"rquote", 0x2019},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003},
        {"enspace", 0x2002}, {"qmspace", 0x2005},   {"zwj", 0x200D},       {"zwnj", 0x200C},
        {"ltrmark", 0x200E}, {"rtlmark", 0x200F}};
    for (const auto& [name, c] : kNamed)
        if (word == name) return c;
    // Zero stands for no such word, which TextWord uses as a false condition.
    return 0;
}

class RtfReader {
  public:
    explicit RtfReader(const QByteArray& data) : data_(data) {}

    // Meant for one call per reader, since the position, tables and buffers are not reset here.
    // The edit block makes the whole import a single change to the document.
    void Read(QTextDocument& document) {
        document.clear();
        cursor_ = QTextCursor(&document);
        cursor_.beginEditBlock();
        Parse();
        // Groups remain open only when the input was cut short. After a complete document the last
        // closing brace has already flushed the bytes, and Put could not run without a group.
        if (!groups_.empty()) FlushBytes();
        FlushRun();
        cursor_.endEditBlock();
    }

  private:
    GroupState& Top() { return groups_.back(); }

    void Parse() {
        const size_t n = size_t(data_.size());
        while (pos_ < n) {
            const char c = data_[int(pos_)];
            // Waiting bytes belong to the group they were read in, and Put looks at the top of the
            // stack, so they must go out before a brace changes it.
            if (c == '{' || c == '}') FlushBytes();
            if (c == '{') {
                ++pos_;
                pendingSkip_ = 0;
                if (groups_.empty()) {
                    groups_.push_back(GroupState{});
                } else if (groups_.size() < kMaxDepth) {
                    groups_.push_back(Top());
                } else {
                    ++foldedGroups_;
                }
            } else if (c == '}') {
                ++pos_;
                pendingSkip_ = 0;
                if (foldedGroups_ > 0) {
                    // With 514 groups open, 512 are on the stack and 2 are folded. The first two
                    // closing braces only undo the folding, so the stack is popped at the right
                    // depth.
                    --foldedGroups_;
                } else if (!groups_.empty()) {
                    // Takes a last font name that lacks its semicolon. If the name was already
                    // stored, the buffer is empty and this changes nothing.
                    if (Top().destination == Destination::FontTable) CommitFont();
                    groups_.pop_back();
                    if (groups_.empty()) return;  // the document's group is closed: the rest is not RTF
                }
            } else if (groups_.empty()) {
                ++pos_;  // nothing counts before the document's group opens
            } else if (c == '\\') {
                ++pos_;
                ParseControl();
            } else if (c == '\r' || c == '\n') {
                // A bare line break in the file is only layout; paragraphs come from control words
                // or an escaped line break.
                ++pos_;
            } else {
                ++pos_;
                if (pendingSkip_ > 0) {
                    --pendingSkip_;
                } else if (c == '\t') {
                    Emit(u'\t');
                } else if (static_cast<unsigned char>(c) >= 0x80 || expectTrail_) {
                    // The second byte of a pair may be plain ASCII. It has to join the byte buffer
                    // here, as Emit would flush the first byte on its own and break the character.
                    EmitByte(static_cast<unsigned char>(c));
                } else if (static_cast<unsigned char>(c) >= 0x20) {
                    Emit(QChar(c));
                }
            }
        }
    }

    void ParseControl() {
        const size_t n = size_t(data_.size());
        if (pos_ >= n) return;  // a lone backslash at the end
        const char c = data_[int(pos_)];
        if (IsLetter(c)) {
            QByteArray word;
            while (pos_ < n && IsLetter(data_[int(pos_)])) {
                // Only the first 32 letters are kept, but the whole word is consumed, so the rest
                // does not turn up as text.
                if (word.size() < 32) word.append(data_[int(pos_)]);
                ++pos_;
            }
            bool hasParam = false;
            bool negative = false;
            int64_t value = 0;
            // A minus sign belongs to the word only when a digit follows; in \par-x the dash is
            // text.
            if (pos_ + 1 < n && data_[int(pos_)] == '-' && IsDigit(data_[int(pos_ + 1)])) {
                negative = true;
                ++pos_;
            }
            while (pos_ < n && IsDigit(data_[int(pos_)])) {
                hasParam = true;
                // The cap at 2 to the power 40 leaves room for another multiplication by ten, so a
                // very long number cannot overflow 64 bits.
                value = std::min<int64_t>(value * 10 + (data_[int(pos_)] - '0'), int64_t(1) << 40);
                ++pos_;
            }
            if (pos_ < n && data_[int(pos_)] == ' ') ++pos_;  // the delimiter belongs to the word
            if (negative) value = -value;
            // A parameter of 99999999999 becomes 2147483647 here.
            const int param = int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
            if (word == "bin") {
                // Binary data follows: never read it as RTF, whatever it holds.
                const size_t count = hasParam && param > 0 ? size_t(param) : 0;
                pos_ += std::min(count, n - pos_);
                if (pendingSkip_ > 0) --pendingSkip_;
                return;
            }
            if (pendingSkip_ > 0) {
                // A control word counts as one item of the fallback text and is dropped without
                // taking effect.
                --pendingSkip_;
                return;
            }
            ControlWord(word, hasParam, param);
            return;
        }
        ++pos_;
        if (c == '\'') {
            if (pos_ + 1 < n && HexValue(data_[int(pos_)]) >= 0 && HexValue(data_[int(pos_ + 1)]) >= 0) {
                // For \'e9 this is 14 * 16 + 9 = 233. A zero byte is consumed but adds nothing to
                // the text.
                const int byte = HexValue(data_[int(pos_)]) * 16 + HexValue(data_[int(pos_ + 1)]);
                pos_ += 2;
                if (pendingSkip_ > 0) {
                    --pendingSkip_;
                } else if (byte != 0) {
                    EmitByte(static_cast<unsigned char>(byte));
                }
            }
            return;  // a malformed escape: what follows is read as text
        }
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        switch (c) {
            case '\\':
            case '{':
            case '}': Emit(QChar(c)); break;
            case '~': Emit(QChar(0x00A0)); break;
            case '-': Emit(QChar(0x00AD)); break;
            case '_': Emit(QChar(0x2011)); break;
            // The whole group is dropped whatever word comes next: ControlWord returns early for
            // this destination, and Put discards the characters.
            case '*': Top().destination = Destination::Skip; break;
            case '\r':
            case '\n': Paragraph(); break;
            default: break;
        }
    }

    void ControlWord(const QByteArray& word, bool hasParam, int param) {
        FlushBytes();  // what came before was in the code page of before
        GroupState& group = Top();
        if (group.destination == Destination::Skip) return;
        if (word == "fonttbl") {
            group.destination = Destination::FontTable;
            return;
        }
        if (word == "colortbl") {
            group.destination = Destination::ColorTable;
            // The table usually opens with a bare semicolon. With the flag down, that first entry
            // is stored as an invalid colour, the automatic one at index 0.
            colorStarted_ = false;
            return;
        }
        if (IsSkippedDestination(word)) {
            group.destination = Destination::Skip;
            return;
        }
        if (word == "uc") {
            // The count is part of the group state, so the closing brace brings back the one in
            // force outside.
            group.unicodeSkip = std::clamp(param, 0, kMaxUnicodeSkip);
            return;
        }
        if (word == "u") {
            if (!hasParam) return;
            const int code = param < 0 ? param + 65536 : param;
            if (code > 0 && code <= 0xFFFF)
                Emit(QChar(char16_t(code)));
            else if (code != 0)
                Emit(QChar(QChar::ReplacementCharacter));
            pendingSkip_ = group.unicodeSkip;
            return;
        }
        // Inside the tables the same words mean something else: \f there starts a font entry and
        // must not change the font of the text.
        switch (group.destination) {
            case Destination::FontTable: FontTableWord(word, param); return;
            case Destination::ColorTable: ColorTableWord(word, param); return;
            default: break;
        }
        TextWord(word, hasParam, param);
    }

    void FontTableWord(const QByteArray& word, int param) {
        if (word == "f") {
            fontNumber_ = param;
            // Each entry starts without a code page of its own, so nothing is inherited from the
            // font before it.
            fontCodePage_ = 0;
            explicitFontCodePage_ = false;
        } else if (word == "fcharset") {
            // An explicit \cpg outranks the character set, whichever of the two comes first in the
            // entry.
            if (fontCodePage_ == 0 || !explicitFontCodePage_) fontCodePage_ = CodePageOfCharset(param);
        } else if (word == "cpg" && param > 0) {
            fontCodePage_ = param;
            explicitFontCodePage_ = true;
        }
    }

    void ColorTableWord(const QByteArray& word, int param) {
        const int component = std::clamp(param, 0, 255);
        if (word == "red")
            color_.setRed(component);
        else if (word == "green")
            color_.setGreen(component);
        else if (word == "blue")
            color_.setBlue(component);
        else
            return;
        // One component is enough to make the entry a real colour; without any, Put stores the
        // automatic one.
        colorStarted_ = true;
    }

    void TextWord(const QByteArray& word, bool hasParam, int param) {
        CharState& chars = Top().chars;
        // A switch without a parameter turns on and zero turns off: \b starts bold and \b0 ends
        // it.
        const bool on = !hasParam || param != 0;
        if (word == "par" || word == "row" || word == "page" || word == "sect" || word == "nestrow") {
            Paragraph();
        } else if (word == "line") {
            Emit(QChar(QChar::LineSeparator));
        } else if (word == "tab" || word == "cell" || word == "nestcell") {
            Emit(u'\t');
        } else if (word == "b") {
            chars.bold = on;
        } else if (word == "i") {
            chars.italic = on;
        } else if (word == "ul") {
            chars.underline = on;
        } else if (word == "ulnone") {
            chars.underline = false;
        } else if (word.startsWith("ul") && word != "ulc") {
            chars.underline = on;  // dotted, double, word... underlines all show as one
        } else if (word == "plain") {
            chars = CharState{};
        } else if (word == "f") {
            chars.font = param;
        } else if (word == "fs") {
            // Sizes are in half points, so \fs22 is 11 points; a zero, negative or absent value
            // gives the default of 24.
            chars.halfPoints = param > 0 ? std::min(param, kMaxHalfPoints) : kDefaultHalfPoints;
        } else if (word == "cf") {
            chars.color = std::max(param, 0);
        } else if (word == "deff") {
            // Text that names no font keeps -1 and is matched with this number only when it is
            // decoded or inserted, so \deff may come before the font table.
            defaultFont_ = param;
        } else if (word == "ansi") {
            // An \ansi that follows \ansicpg1251 must not undo the more exact choice.
            if (!explicitCodePage_) documentCodePage_ = 1252;
        } else if (word == "ansicpg") {
            if (param > 0) documentCodePage_ = param;
            explicitCodePage_ = param > 0;
        } else if (word == "mac") {
            documentCodePage_ = 10000;
        } else if (word == "pc") {
            documentCodePage_ = 437;
        } else if (word == "pca") {
            documentCodePage_ = 850;
        } else if (char16_t named = NamedCharacter(word)) {
            Emit(QChar(named));
        }
    }

    // The code page of the text now: the current font's own, else the document's.
    int CurrentCodePage() const {
        const GroupState& group = groups_.back();
        // A font's name is written in the code page of the entry being read, which is not yet in
        // fontCodePages_.
        if (group.destination == Destination::FontTable)
            return fontCodePage_ ? fontCodePage_ : documentCodePage_;
        const auto it = fontCodePages_.find(group.chars.font < 0 ? defaultFont_ : group.chars.font);
        return it != fontCodePages_.end() && it->second ? it->second : documentCodePage_;
    }

    // Bytes of the text are gathered and decoded together, so that two-byte characters of the
    // Asian code pages come out whole.
    void EmitByte(unsigned char byte) {
        const int codePage = CurrentCodePage();
        // One buffer holds bytes of a single code page, since it is decoded in one call.
        if (!pendingBytes_.isEmpty() && codePage != pendingCodePage_) FlushBytes();
        pendingCodePage_ = codePage;
        pendingBytes_.append(char(byte));
        // A byte that completes a pair is not tested as a lead byte itself. In code page 932, 0x82
        // raises the flag and the 0xA0 after it clears it.
        expectTrail_ = !expectTrail_ && IsLeadByte(codePage, byte);
        // The buffer is cut only between characters, so the size limit does not split a pair.
        if (!expectTrail_ && pendingBytes_.size() >= 4096) FlushBytes();
    }

    void FlushBytes() {
        expectTrail_ = false;
        if (pendingBytes_.isEmpty()) return;
        const QByteArray bytes = pendingBytes_;
        pendingBytes_.clear();
        // Decoding uses the code page noted when the bytes arrived, not the current one, which may
        // have changed since.
        for (QChar c : decoders_.Decode(pendingCodePage_, bytes)) Put(c);
    }

    void Emit(QChar c) {
        // Bytes still waiting come earlier in the text than this character, so they have to be put
        // first.
        FlushBytes();
        Put(c);
    }

    // Sends a decoded character where the current group wants it. In the two tables a semicolon
    // closes an entry; in the colour table other characters are ignored.
    void Put(QChar c) {
        GroupState& group = Top();
        if (group.destination == Destination::FontTable) {
            if (c == u';')
                CommitFont();
            else if (fontName_.size() < 256)
                fontName_.append(c);
            return;
        }
        if (group.destination == Destination::ColorTable) {
            if (c == u';') {
                if (colors_.size() < kMaxTableEntries) colors_.push_back(colorStarted_ ? color_ : QColor());
                // Back to black, so components an entry leaves out count as 0: \red255 alone gives
                // pure red.
                color_ = QColor(0, 0, 0);
                colorStarted_ = false;
            }
            return;
        }
        if (group.destination != Destination::Text) return;
        if (group.chars != runState_) {
            // The old run must be inserted before runState_ changes, because FlushRun takes its
            // format from there.
            FlushRun();
            runState_ = group.chars;
        }
        run_.append(c);
    }

    void Paragraph() {
        FlushBytes();
        if (Top().destination != Destination::Text) return;
        // The gathered text belongs to the paragraph that ends here, so it goes in before the new
        // block is opened.
        FlushRun();
        cursor_.insertBlock();
    }

    void CommitFont() {
        const QString name = fontName_.trimmed();
        // A full table still accepts a new name for a number it already holds. An empty name
        // stores nothing, which makes a repeated call for the same entry harmless.
        if (!name.isEmpty() && (fonts_.size() < kMaxTableEntries || fonts_.count(fontNumber_))) {
            fonts_[fontNumber_] = name;
            fontCodePages_[fontNumber_] = fontCodePage_;
        }
        fontName_.clear();
    }

    void FlushRun() {
        if (run_.isEmpty()) return;
        // A \u escape may leave half a surrogate pair: never hand Qt a broken one.
        for (int i = 0; i < run_.size(); ++i) {
            // A correct pair is stepped over as a whole; a half without its partner becomes
            // U+FFFD. Halves separated by a change of formatting land in different runs and are
            // both replaced.
            if (run_[i].isHighSurrogate() && i + 1 < run_.size() && run_[i + 1].isLowSurrogate()) {
                ++i;
            } else if (run_[i].isSurrogate()) {
                run_[i] = QChar(QChar::ReplacementCharacter);
            }
        }
        cursor_.insertText(run_, FormatOf(runState_));
        run_.clear();
    }

    QTextCharFormat FormatOf(const CharState& chars) const {
        QTextCharFormat format;
        format.setFontWeight(chars.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(chars.italic);
        format.setFontUnderline(chars.underline);
        format.setFontPointSize(chars.halfPoints / 2.0);
        auto font = fonts_.find(chars.font < 0 ? defaultFont_ : chars.font);
        if (font != fonts_.end()) format.setFontFamilies(QStringList{font->second});
        // Index 0, an index beyond the table and an automatic entry all leave the foreground
        // unset, so the text takes the default colour.
        if (chars.color > 0 && size_t(chars.color) < colors_.size() && colors_[chars.color].isValid())
            format.setForeground(colors_[chars.color]);
        return format;
    }

    // Only a reference is held, so the bytes must outlive the reader.
    const QByteArray& data_;
    size_t pos_ = 0;
    // Empty before the document's first brace and after its last one; Top may be called only in
    // between.
    std::vector<GroupState> groups_;
    size_t foldedGroups_ = 0;
    int pendingSkip_ = 0;  // characters still to drop after a \u escape
    QTextCursor cursor_;
    QString run_;
    // Formatting of the characters waiting in run_, which may differ from that of the current
    // group.
    CharState runState_;
    int defaultFont_ = 0;
    std::map<int, QString> fonts_;
    std::map<int, int> fontCodePages_;  // 0: the document's code page
    int fontNumber_ = 0;
    int fontCodePage_ = 0;
    bool explicitFontCodePage_ = false;
    int documentCodePage_ = 1252;
    bool explicitCodePage_ = false;
    QByteArray pendingBytes_;  // text bytes not yet decoded
    int pendingCodePage_ = 1252;
    bool expectTrail_ = false;  // the last byte opened a two-byte character
    CodePageDecoders decoders_;
    QString fontName_;
    std::vector<QColor> colors_;  // the colour table; invalid entries are "automatic"
    QColor color_{0, 0, 0};
    bool colorStarted_ = false;
};

// ---------------------------------------------------------------------------------------------
// Writer

void AppendEscaped(QByteArray& out, const QString& text) {
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out.append('\\').append(char(c));
        } else if (c == u'\t') {
            // The trailing space ends the control word and is consumed by the reader, so it does
            // not show up as text; \line below works the same way.
            out.append("\\tab ");
        } else if (c == QChar::LineSeparator) {
            out.append("\\line ");
        } else if (c == QChar::ObjectReplacementCharacter) {
            continue;  // embedded objects (pasted images) are not kept
        } else if (c >= 0x20 && c < 0x7F) {
            out.append(char(c));
        } else if (int byte = ToCp1252(c); byte >= 0x80) {
            // The euro sign U+20AC is written as \'80, in line with the code page that the header
            // declares.
            out.append("\\'").append(QByteArray::number(byte, 16).rightJustified(2, '0'));
        } else {
            out.append("\\u").append(QByteArray::number(int(int16_t(c)))).append('?');
        }
    }
}

// Effective point size of a font, whether it was given in points or pixels (96 per inch).
double PointSize(const QFont& font) {
    if (font.pointSizeF() > 0) return font.pointSizeF();
    // A font of 16 pixels gives 16 * 72 / 96 = 12 points.
    if (font.pixelSize() > 0) return font.pixelSize() * 72.0 / 96.0;
    return kDefaultHalfPoints / 2.0;
}

// Text together with the complete control words for its look; comparing that string is how the
// writer tells whether two fragments look the same.
struct Run {
    QByteArray controls;
    QString text;
};

}  // namespace

QString Std_DecodeCp1252(const QByteArray& data) {
    QString text;
    text.reserve(data.size());
    for (char c : data) text.append(FromCp1252(static_cast<unsigned char>(c)));
    return text;
}

QString Std_DecodePlainText(const QByteArray& data) {
    // Stateless: a sequence cut short at the end is an error to see, not state kept for more
    // bytes that never come (which would silently drop the file's last characters).
    if (auto encoding = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*encoding, QStringDecoder::Flag::Stateless);  // skips the mark itself
        return decoder.decode(data);
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    // Text that is not valid UTF-8 is decoded again from the start as code page 1252, which has a
    // character for each byte value. A lone 0xE9 thus becomes U+00E9.
    if (!utf8.hasError()) return text;
    return Std_DecodeCp1252(data);
}

bool Std_IsRtf(const QByteArray& data) {
    return data.startsWith("{\\rtf");
}

bool Std_ReadRtf(const QByteArray& data, QTextDocument& document) {
    // The test comes before anything is cleared, so a document is left as it was when the data is
    // not RTF.
    if (!Std_IsRtf(data)) return false;
    RtfReader(data).Read(document);
    return true;
}

// Paragraphs are built before any output, since that walk also fills the font and colour lists,
// and the tables made from them stand ahead of the text in the file.
QByteArray Std_WriteRtf(const QTextDocument& document) {
    std::vector<QString> fonts;
    std::vector<QRgb> colors;
    auto fontIndex = [&](const QString& family) {
        auto it = std::find(fonts.begin(), fonts.end(), family);
        if (it != fonts.end()) return int(it - fonts.begin());
        fonts.push_back(family);
        return int(fonts.size() - 1);
    };
    auto colorIndex = [&](QRgb rgb) {
        auto it = std::find(colors.begin(), colors.end(), rgb);
        // Numbers start at 1 because entry 0 of the written table is the automatic colour.
        if (it != colors.end()) return int(it - colors.begin()) + 1;
        colors.push_back(rgb);
        return int(colors.size());
    };

    // Paragraphs as runs of equal formatting; fragments that look the same are merged so that
    // a file read back writes out byte for byte the same.
    std::vector<std::vector<Run>> paragraphs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        std::vector<Run> runs;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            // Properties the fragment does not set are taken from the document's default font, so
            // the written run does not depend on defaults of whoever reads it.
            const QFont font = format.font().resolve(document.defaultFont());
            // Starting from \plain makes each run complete in itself; nothing has to be switched
            // off from the run before.
            QByteArray controls = "\\plain\\f" + QByteArray::number(fontIndex(font.family()));
            // A size of 11.25 points doubles to 22.5 and is rounded to 23 half points, which reads
            // back as 11.5.
            const int halfPoints = std::clamp(int(std::lround(PointSize(font) * 2)), 1, kMaxHalfPoints);
            controls += "\\fs" + QByteArray::number(halfPoints);
            // RTF knows only bold or not, so semi-bold and heavier weights are all written as
            // bold.
            if (font.weight() >= QFont::DemiBold) controls += "\\b";
            if (font.italic()) controls += "\\i";
            if (font.underline()) controls += "\\ul";
            const QBrush foreground = format.foreground();
            if (foreground.style() != Qt::NoBrush)
                controls += "\\cf" + QByteArray::number(colorIndex(foreground.color().rgb() | 0xFF000000u));
            if (!runs.empty() && runs.back().controls == controls) {
                runs.back().text += fragment.text();
            } else {
                runs.push_back({controls, fragment.text()});
            }
        }
        // A paragraph without text is kept as an empty list, so blank lines survive.
        paragraphs.push_back(std::move(runs));
    }
    // The header names font 0 as the default, so the table needs that entry even when the document
    // has no text.
    if (fonts.empty()) fonts.push_back(document.defaultFont().family());

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (size_t i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + QByteArray::number(int(i)) + "\\fnil\\fcharset0 ";
        QString name = fonts[i];
        name.remove(u';');  // the entry's terminator cannot be escaped
        AppendEscaped(out, name);
        out += ";}";
    }
    out += "}\n";
    if (!colors.empty()) {
        // The bare semicolon is the automatic entry, which moves the first real colour to index 1,
        // as colorIndex counts them.
        out += "{\\colortbl ;";
        for (QRgb rgb : colors)
            out += "\\red" + QByteArray::number(qRed(rgb)) + "\\green" + QByteArray::number(qGreen(rgb)) +
                   "\\blue" + QByteArray::number(qBlue(rgb)) + ";";
        out += "}\n";
    }
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        // The mark goes between paragraphs and not after the last: a new document already has one
        // block and the reader adds another for each \par, so three paragraphs need two marks.
        if (p > 0) out += "\\par\n";
        out += "\\pard";
        for (const Run& run : paragraphs[p]) {
            // The space closes the last control word. Without it, text starting with a digit or
            // letter would be read as part of that word.
            out += run.controls + ' ';
            AppendEscaped(out, run.text);
        }
    }
    out += "}\n";
    return out;
}
