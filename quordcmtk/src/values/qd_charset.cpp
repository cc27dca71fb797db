// Text values into UTF-8 (see qd_charset.h) and the entry that hands the decoding to callers
// reading data sets with a parser of their own.
#include "values/qd_charset.h"

#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "prescan/qd_allowance.h"
#include "prescan/qd_charset_cost.h"
#include "values/qd_charset_terms.h"

namespace quordcmtk::detail {

namespace {

constexpr unsigned char kEsc = 0x1B;

bool IsUtf8(const char* bytes, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length;) {
        const unsigned char c = p[i];
        size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= length) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are no UTF-8.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The first term of a Specific Character Set as stored: the set a text starts in.
std::string FirstTerm(const std::string& characterSet) {
    std::string first = characterSet.substr(0, characterSet.find('\\'));
    first.erase(0, first.find_first_not_of(' '));
    first.erase(first.find_last_not_of(' ') + 1);
    return first;
}

bool Plain(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80 || c == kEsc) return false;
    }
    return true;
}

void Latin1ToUtf8(const char* bytes, size_t length, std::string& out) {
    out.clear();
    out.reserve(length + length / 2);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace

// The iconv converters of one decoder, one per encoding, each opened at its first use and kept: a
// value may switch sets between millions of runs.
class Iso2022Converters {
  public:
    Iso2022Converters() = default;
    Iso2022Converters(const Iso2022Converters&) = delete;
    Iso2022Converters& operator=(const Iso2022Converters&) = delete;
    ~Iso2022Converters() {
        for (const Open& o : open_)
            if (o.cd != kNone) ::iconv_close(o.cd);
    }

    // Appends the UTF-8 form of bytes in the iconv encoding `from`; false when iconv refuses them.
    bool Append(const char* from, const std::string& bytes, std::string& out) {
        if (bytes.empty()) return true;
        iconv_t cd = Converter(from);
        if (cd == kNone) return false;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        in_.assign(bytes.begin(), bytes.end());
        char* inPtr = in_.data();
        size_t inLeft = in_.size();
        buffer_.resize(4 * in_.size() + 16);
        char* outPtr = buffer_.data();
        size_t outLeft = buffer_.size();
        const size_t done = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const bool ok = done != static_cast<size_t>(-1) && inLeft == 0 &&
                        ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
        if (ok) out.append(buffer_.data(), static_cast<size_t>(outPtr - buffer_.data()));
        return ok;
    }

  private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    struct Open {
        std::string name;
        iconv_t cd;
    };

    // The converter from the encoding (kNone when iconv has none), opened once.
    iconv_t Converter(const char* from) {
        for (const Open& o : open_)
            if (o.name == from) return o.cd;
        open_.push_back({from, ::iconv_open("UTF-8", from)});
        return open_.back().cd;
    }

    std::vector<Open> open_;
    std::vector<char> in_, buffer_;
};

namespace {

// ---------------------------------------------------------------------------------------------------
// ISO 2022 code extensions for the sets DCMTK cannot hand to the C library's iconv

// What a graphic set designated to G0 or G1 is.
enum class Graphic {
    kNone,
    kAscii,     // G0: ISO 646 (IR 6)
    kRoman,     // G0: JIS X 0201 Roman (IR 14), read as ASCII
    kJis0208,   // G0: JIS X 0208 (IR 87), two bytes
    kJis0212,   // G0: JIS X 0212 (IR 159), two bytes
    kKatakana,  // G1: JIS X 0201 Katakana (IR 13), one byte from A1 to DF
    kSingle96,  // G1: a 96-character set, one byte (its iconv name alongside)
    kDouble94,  // G1: a two-byte set in GR (KS X 1001, GB 2312; its iconv name alongside)
};

struct Designation {
    Graphic g0 = Graphic::kAscii;
    Graphic g1 = Graphic::kNone;
    const char* g1Name = nullptr;  // iconv name of a kSingle96 or kDouble94 set
};

struct G1Set {
    const char* term;    // defined term of the set with code extensions
    const char* escape;  // bytes after ESC that designate it to G1
    Graphic kind;
    const char* iconvName;
};

const G1Set kG1Sets[] = {
    {"ISO 2022 IR 100", "-A", Graphic::kSingle96, "ISO-8859-1"},
    {"ISO 2022 IR 101", "-B", Graphic::kSingle96, "ISO-8859-2"},
    {"ISO 2022 IR 109", "-C", Graphic::kSingle96, "ISO-8859-3"},
    {"ISO 2022 IR 110", "-D", Graphic::kSingle96, "ISO-8859-4"},
    {"ISO 2022 IR 144", "-L", Graphic::kSingle96, "ISO-8859-5"},
    {"ISO 2022 IR 127", "-G", Graphic::kSingle96, "ISO-8859-6"},
    {"ISO 2022 IR 126", "-F", Graphic::kSingle96, "ISO-8859-7"},
    {"ISO 2022 IR 138", "-H", Graphic::kSingle96, "ISO-8859-8"},
    {"ISO 2022 IR 148", "-M", Graphic::kSingle96, "ISO-8859-9"},
    {"ISO 2022 IR 203", "-b", Graphic::kSingle96, "ISO-8859-15"},
    {"ISO 2022 IR 166", "-T", Graphic::kSingle96, "TIS-620"},
    {"ISO 2022 IR 149", "$)C", Graphic::kDouble94, "EUC-KR"},
    {"ISO 2022 IR 58", "$)A", Graphic::kDouble94, "GB2312"},
};

// The sets in force at the start of a value and after each delimiter: those of the first term.
// False for a first term these rules do not cover (a set without code extensions other than the
// Japanese one).
bool InitialDesignation(const std::string& first, Designation& d) {
    d = Designation();
    if (first.empty() || first == "ISO 2022 IR 6") return true;
    if (first == "ISO 2022 IR 13" || first == "ISO_IR 13") {
        d.g0 = Graphic::kRoman;
        d.g1 = Graphic::kKatakana;
        return true;
    }
    for (const G1Set& s : kG1Sets)
        if (first == s.term) {
            d.g1 = s.kind;
            d.g1Name = s.iconvName;
            return true;
        }
    return false;
}

// Follows one escape sequence at bytes[at] (ESC); returns the bytes it takes, 0 when unknown.
size_t Designate(const unsigned char* bytes, size_t length, size_t at, Designation& d) {
    auto is = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return at + 1 + n <= length && std::memcmp(bytes + at + 1, tail, n) == 0 ? n + 1 : 0;
    };
    size_t n = 0;
    if ((n = is("(B")))
        d.g0 = Graphic::kAscii;
    else if ((n = is("(J")))
        d.g0 = Graphic::kRoman;
    else if ((n = is("$B")) || (n = is("$@")))
        d.g0 = Graphic::kJis0208;
    else if ((n = is("$(D")))
        d.g0 = Graphic::kJis0212;
    else if ((n = is(")I")))
        d.g1 = Graphic::kKatakana, d.g1Name = nullptr;
    else
        for (const G1Set& s : kG1Sets)
            if ((n = is(s.escape))) {
                d.g1 = s.kind;
                d.g1Name = s.iconvName;
                break;
            }
    return n;
}

// Decodes a value under ISO 2022 code extensions (first: the set's first term): bytes of each set are
// gathered in an encoding iconv knows (the Japanese sets as EUC-JP) and converted run by run. False for an
// escape sequence or a byte the sets in force do not cover.
bool DecodeIso2022(const std::string& first, const char* text, size_t length, const char* delimiters,
                   Iso2022Converters& converters, std::string& out) {
    Designation initial;
    if (!InitialDesignation(first, initial)) return false;
    out.clear();
    Designation d = initial;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::string run;                // bytes waiting for iconv
    const char* runName = nullptr;  // their encoding
    auto flush = [&]() {
        const bool ok = runName == nullptr || converters.Append(runName, run, out);
        run.clear();
        runName = nullptr;
        return ok;
    };
    auto take = [&](const char* name, std::initializer_list<unsigned char> b) {
        if (runName != nullptr && std::strcmp(runName, name) != 0 && !flush()) return false;
        runName = name;
        for (const unsigned char c : b) run += static_cast<char>(c);
        return true;
    };
    for (size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        if (c == kEsc) {
            const size_t n = Designate(bytes, length, i, d);
            if (n == 0) return false;
            i += n;
            continue;
        }
        const bool twoByte = d.g0 == Graphic::kJis0208 || d.g0 == Graphic::kJis0212;
        if (c < 0x80) {
            if (twoByte && c >= 0x21 && c <= 0x7E && i + 1 < length && bytes[i + 1] >= 0x21 &&
                bytes[i + 1] <= 0x7E) {
                const unsigned char a = c | 0x80, b = bytes[i + 1] | 0x80;
                if (!(d.g0 == Graphic::kJis0212 ? take("EUC-JP", {0x8F, a, b}) : take("EUC-JP", {a, b})))
                    return false;
                i += 2;
                continue;
            }
            if (!flush()) return false;
            out += static_cast<char>(c);
            // After a delimiter the sets of the first term are in force again.
            if (c == '\r' || c == '\n' || c == '\t' || c == '\f' ||
                (c != 0 && std::strchr(delimiters, c) != nullptr))
                d = initial;
            ++i;
            continue;
        }
        switch (d.g1) {
            case Graphic::kKatakana:
                if (c < 0xA1 || c > 0xDF || !take("EUC-JP", {0x8E, c})) return false;
                ++i;
                break;
            case Graphic::kSingle96:
                if (!take(d.g1Name, {c})) return false;
                ++i;
                break;
            case Graphic::kDouble94:
                if (i + 1 >= length || bytes[i + 1] < 0xA1 || !take(d.g1Name, {c, bytes[i + 1]}))
                    return false;
                i += 2;
                break;
            default: return false;
        }
    }
    return flush();
}

const char* DelimitersOf(const char* vr) {
    if (vr != nullptr && std::strcmp(vr, "PN") == 0) return "\\^=";
    if (vr != nullptr &&
        (std::strcmp(vr, "ST") == 0 || std::strcmp(vr, "LT") == 0 || std::strcmp(vr, "UT") == 0))
        return "";
    return "\\";
}

}  // namespace

TextDecoder::TextDecoder(const std::string& characterSet, Iso2022Converters* converters)
    : converters_(converters) {
    // The terms are split here once: a set may hold thousands of them, and a data set millions of
    // values.
    single_ = characterSet.find('\\') == std::string::npos;
    first_ = FirstTerm(characterSet);
    // UTF-8 and the default repertoire need no converter: valid UTF-8 is kept, anything else is
    // taken as Latin-1 (what old files without a declared set mostly hold).
    if (single_ && (first_.empty() || first_ == "ISO_IR 192")) return;
    auto converter = std::make_unique<DcmSpecificCharacterSet>();
    if (converter->selectCharacterSet(characterSet.c_str()).good()) dcmtk_ = std::move(converter);
}

TextDecoder::~TextDecoder() = default;

bool TextDecoder::Decode(const char* bytes, size_t length, const char* vr, std::string& utf8) {
    if (Plain(bytes, length)) {
        utf8.assign(bytes, length);
        return true;
    }
    const char* delimiters = DelimitersOf(vr);
    if (dcmtk_) {
        OFString converted;
        if (dcmtk_->convertString(bytes, length, converted, delimiters).good() &&
            IsUtf8(converted.c_str(), converted.length())) {
            utf8 = std::move(converted);  // the text is not held twice
            return true;
        }
    }
    if (converters_ == nullptr) {
        own_ = std::make_unique<Iso2022Converters>();
        converters_ = own_.get();
    }
    if (DecodeIso2022(first_, bytes, length, delimiters, *converters_, utf8)) return true;
    const bool utf8Declared = single_ && (first_.empty() || first_ == "ISO_IR 192");
    if (utf8Declared && IsUtf8(bytes, length)) {
        utf8.assign(bytes, length);
        return !first_.empty();
    }
    Latin1ToUtf8(bytes, length, utf8);
    return false;
}

namespace {
constexpr size_t kTextsKept = 64;
}  // namespace

TextDecoders::TextDecoders(size_t most, uint64_t heaviest)
    : most_(std::max<size_t>(most, 1)),
      heaviest_(heaviest),
      converters_(std::make_unique<Iso2022Converters>()) {}

TextDecoders::~TextDecoders() = default;

void TextDecoders::DropLeastRecent() {
    const Place last = std::prev(used_.end());
    for (auto text = byText_.begin(); text != byText_.end();)
        text = text->second == last ? byText_.erase(text) : std::next(text);
    weight_ -= last->weight;
    byKey_.erase(last->key);
    used_.pop_back();
}

TextDecoder& TextDecoders::Of(const std::string& characterSet) {
    const auto met = byText_.find(characterSet);
    if (met != byText_.end()) {
        Used(met->second);
        return *met->second->decoder;
    }
    // The texts met are kept for their next use only while few: a data set may spell one set in
    // each of its items.
    if (byText_.size() >= kTextsKept) byText_.clear();
    size_t converters = 0;
    std::string key = CharacterSetTerms::KeyOf(characterSet, &converters);
    auto found = byKey_.find(key);
    if (found != byKey_.end()) {
        Used(found->second);
    } else {
        // The decoders used least recently make room: those of the sets in use stay open.
        const uint64_t weight = prescan::Times(converters, prescan::kConverterWeight);
        while (!used_.empty() && (byKey_.size() >= most_ || weight_ + weight > heaviest_)) DropLeastRecent();
        used_.push_front(Kept{key, std::make_unique<TextDecoder>(characterSet, converters_.get()), weight});
        weight_ += weight;
        found = byKey_.emplace(std::move(key), used_.begin()).first;
    }
    byText_.emplace(characterSet, found->second);
    return *found->second->decoder;
}

namespace {

bool IsText(DcmEVR vr) {
    return vr == EVR_SH || vr == EVR_LO || vr == EVR_ST || vr == EVR_LT || vr == EVR_UT || vr == EVR_PN ||
           vr == EVR_UC;
}

class ItemDecoder {
  public:
    explicit ItemDecoder(bool declareUtf8) : declareUtf8_(declareUtf8) {}

    // The character set in force in an item, its decoder looked up once for all the items it holds
    // (a set's text may be long, and the items many).
    struct Scope {
        std::string characterSet;
        TextDecoder* decoder = nullptr;
    };

    // apart: a top-level sequence whose items are decoded apart (left as they are here).
    void Item(DcmItem& item, Scope& inherited, bool top, const DcmTagKey* apart = nullptr) {
        Scope own;
        const bool hasOwn = ItemText(item, DCM_SpecificCharacterSet, own.characterSet);
        Scope& scope = hasOwn ? own : inherited;
        if (declareUtf8_ && (top || hasOwn)) item.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        for (DcmObject* o = item.nextInContainer(nullptr); o; o = item.nextInContainer(o)) {
            const DcmEVR vr = o->ident();
            if (vr == EVR_SQ && top && apart != nullptr && o->getTag() == *apart) continue;
            if (vr == EVR_SQ) {
                for (DcmItem* nested : ItemsOf(*static_cast<DcmSequenceOfItems*>(o)))
                    Item(*nested, scope, false);
            } else if (IsText(vr)) {
                Value(*static_cast<DcmByteString*>(o), scope);
            }
        }
    }

  private:
    void Value(DcmByteString& element, Scope& scope) {
        // A reader leaves a value the parse left in the file where it is: who shows it reads it then.
        // (Its length asked of DCMTK would load it: the field as read is asked.)
        const bool inFile = !element.valueLoaded();
        if (element.getLengthField() == 0 || (!declareUtf8_ && inFile)) return;
        char* bytes = nullptr;
        Uint32 length = 0;
        // Loaded into the parse (and charged there) when it was left in the file.
        if (element.getString(bytes, length).bad()) {
            if (!ValueRefusal().empty()) throw ValueRefused(ValueRefusal());
            return;
        }
        if (bytes == nullptr || Plain(bytes, length)) return;
        // Its UTF-8 taken beside it, once the bytes are known, when it came from the file, with the
        // element's own copy of it that replaces its bytes. A writer's conversion of a value the parse
        // read grows the parse by what its UTF-8 adds: taken before it is made (a reader's is charged
        // to the parse before its conversion begins).
        const uint64_t bound = Utf8Bound(scope.characterSet, bytes, length);
        const uint64_t taken = inFile ? 2 * bound : declareUtf8_ ? bound - length : 0;
        std::optional<Road> own;
        Road& road = Road::Current(own);
        if (taken > 0 && !road.Take(element, ValueForm::kText, taken)) throw ValueRefused(ValueRefusal());
        if (scope.decoder == nullptr) scope.decoder = &decoders_.Of(scope.characterSet);
        std::string utf8;
        // Bytes that do not decode are read as Latin-1: the text is UTF-8 either way.
        static_cast<void>(scope.decoder->Decode(bytes, length, DcmVR(element.ident()).getVRName(), utf8));
        // What stays taken of a writer's growth: what the UTF-8 really adds.
        if (!inFile && declareUtf8_) road.Give(bound - std::max<uint64_t>(utf8.size(), length));
        if (utf8.size() != length || std::memcmp(utf8.data(), bytes, length) != 0)
            element.putString(utf8.c_str(), static_cast<Uint32>(utf8.size()));
    }

    bool declareUtf8_ = false;
    TextDecoders decoders_;
};

}  // namespace

void DecodeTextValues(DcmItem& item, bool declareUtf8, const DcmTagKey* apart) {
    ItemDecoder::Scope none;
    ItemDecoder(declareUtf8).Item(item, none, true, apart);
}

struct ItemsApart::State {
    ItemDecoder decoder{true};
};

ItemsApart::ItemsApart() : state_(std::make_unique<State>()) {}

ItemsApart::~ItemsApart() = default;

void ItemsApart::Decode(DcmItem& item, const std::string& inherited) {
    ItemDecoder::Scope scope;
    scope.characterSet = inherited;
    state_->decoder.Item(item, scope, false);
}

namespace {

// The single-byte sets whose every character lies below U+0800 (Latin-1 to 5, Arabic): each byte
// past ASCII becomes two bytes of UTF-8, whatever the bytes around it.
bool SingleByteNarrow(const std::string& first) {
    static const char* const kSets[] = {"ISO_IR 100", "ISO 2022 IR 100", "ISO_IR 101", "ISO 2022 IR 101",
                                        "ISO_IR 109", "ISO 2022 IR 109", "ISO_IR 110", "ISO 2022 IR 110",
                                        "ISO_IR 148", "ISO 2022 IR 148", "ISO_IR 127", "ISO 2022 IR 127"};
    for (const char* set : kSets)
        if (first == set) return true;
    return false;
}

// The most bytes of UTF-8 a byte past ASCII becomes under the set a text starts in, its first term
// (see Utf8Bound); 0: any byte may become three (the katakana sets, whose Romaji half turns '~' into
// U+203E).
uint64_t HighByteWidth(const std::string& characterSet) {
    const std::string first = FirstTerm(characterSet);
    if (first == "ISO_IR 13" || first == "ISO 2022 IR 13") return 0;
    // Any set but these (Greek, Hebrew and Cyrillic hold characters past U+0800, Latin-9 the euro
    // sign, Thai all of its letters, GBK and GB18030 the euro sign in one byte and characters of four
    // bytes in two) three; the default repertoire's strays read as Latin-1.
    if (SingleByteNarrow(first)) return 2;
    for (const char* narrow : {"", "ISO_IR 6", "ISO 2022 IR 6", "ISO_IR 192"})
        if (first == narrow) return 2;
    return 3;
}

}  // namespace

uint64_t Utf8Bound(const std::string& characterSet, const char* bytes, size_t length) {
    uint64_t high = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == kEsc) return prescan::Times(length, 3);
        high += c >> 7;
    }
    // A plain text is kept as it stands, under any set.
    if (high == 0) return length;
    const uint64_t width = HighByteWidth(characterSet);
    return width == 0 ? prescan::Times(length, 3) : length + high * (width - 1);
}

bool TextLeftInFile(DcmElement& element) {
    return IsText(element.ident()) && !element.valueLoaded();
}

namespace {

// Reads the value the parse left in the file a piece at a time (the caller weighed what it holds of
// them), handing each to take until it answers false; false when a piece cannot be read.
template <class Take>
bool ForEachPiece(DcmElement& element, Take&& take) {
    constexpr uint64_t kPiece = uint64_t{1} << 20;
    const uint64_t length = element.getLengthField();
    std::string piece;
    DcmFileCache cache;
    const WeighedRead weighed;
    for (uint64_t at = 0; at < length; at += kPiece) {
        const auto count = static_cast<Uint32>(std::min(kPiece, length - at));
        piece.resize(count);
        if (element.getPartialValue(piece.data(), static_cast<Uint32>(at), count, &cache).bad()) return false;
        if (!take(piece)) break;
    }
    return true;
}

}  // namespace

bool Utf8InPieces(DcmElement& element, uint64_t& length) {
    length = 0;
    if (!TextLeftInFile(element)) return false;
    const bool narrow = SingleByteNarrow(FirstTerm(CharacterSetAt(element)));
    uint64_t high = 0;
    bool escape = false;
    // Read no further once the text is known to need a whole read.
    if (!ForEachPiece(element, [&](const std::string& piece) {
            for (const char c : piece) {
                high += static_cast<unsigned char>(c) >> 7;
                escape = escape || c == kEsc;
            }
            return !escape && (narrow || high == 0);
        }))
        return false;
    if (escape || (high > 0 && !narrow)) return false;
    length = element.getLengthField() + high;
    return true;
}

bool AppendUtf8InPieces(DcmElement& element, std::string& out) {
    const size_t start = out.size();
    TextDecoder& decoder = ThreadDecoder(CharacterSetAt(element));
    const char* vr = DcmVR(element.ident()).getVRName();
    std::string utf8;
    bool decoded = true;
    if (!ForEachPiece(element, [&](const std::string& piece) {
            decoded = decoder.Decode(piece.data(), piece.size(), vr, utf8);
            out += utf8;
            return decoded;
        }))
        return false;
    if (decoded) return true;
    // A byte the set does not hold: the whole text reads as Latin-1, as a whole read reads it.
    out.resize(start);
    return ForEachPiece(element, [&](const std::string& piece) {
        Latin1ToUtf8(piece.data(), piece.size(), utf8);
        out += utf8;
        return true;
    });
}

bool DecodedVr(DcmEVR vr) {
    return IsText(vr);
}

TextDecoder& ThreadDecoder(const std::string& characterSet) {
    // The sets of a few files read in turn.
    constexpr size_t kSetsKept = 8;
    thread_local TextDecoders decoders(kSetsKept);
    return decoders.Of(characterSet);
}

std::string CharacterSetAt(DcmElement& element) {
    std::string characterSet;
    for (DcmObject* at = element.getParent(); at != nullptr; at = at->getParent()) {
        const DcmEVR vr = at->ident();
        if ((vr == EVR_item || vr == EVR_dirRecord || vr == EVR_dataset) &&
            ItemText(*static_cast<DcmItem*>(at), DCM_SpecificCharacterSet, characterSet))
            break;
    }
    return characterSet;
}

void DecodeStoredText(DcmElement& element, std::string& text) {
    if (Plain(text.data(), text.size())) return;
    std::string utf8;
    // Bytes that do not decode are read as Latin-1: the text is UTF-8 either way.
    static_cast<void>(ThreadDecoder(CharacterSetAt(element))
                          .Decode(text.data(), text.size(), DcmVR(element.ident()).getVRName(), utf8));
    text = std::move(utf8);
}

void ReadTextLeftInFile(DcmElement& element, std::string& utf8, uint64_t bytes) {
    utf8.clear();
    std::optional<Road> own;
    Road& road = Road::Current(own);
    const uint64_t length = std::min<uint64_t>(bytes, element.getLengthField());
    const auto refuse = [&] {
        throw ValueRefused(!ValueRefusal().empty() ? ValueRefusal()
                                                   : "it cannot be read: the value of " +
                                                         ElementName(element) + " cannot be read from it");
    };
    // Weighed before it is read: its bytes, its UTF-8 beside them and the copy its reader keeps, at
    // least as long.
    if (!road.Take(element, ValueForm::kKeptText, length)) refuse();
    const uint64_t foreseen = FormWeight(ValueForm::kKeptText, length);
    // Read into our own buffer: the element keeps none of it, so the next reader reads it again
    // rather than a copy staying with the parse.
    std::string raw(static_cast<size_t>(length), '\0');
    {
        const WeighedRead weighed;
        if (length > 0 && element.getPartialValue(raw.data(), 0, static_cast<Uint32>(length)).bad()) {
            road.Give(foreseen);
            refuse();
        }
    }
    // Once its bytes go, what stays: the text and its reader's copy.
    const auto keep = [&](uint64_t text) {
        road.Give(foreseen);
        if (!road.Take(element, ValueForm::kText, 2 * text)) refuse();
    };
    if (!IsText(element.ident())) {
        utf8 = std::move(raw);  // held as the text
        keep(utf8.size());
        return;
    }
    // Its UTF-8 may be longer than foreseen (each byte past ASCII three at most): weighed beside its
    // bytes before it is made.
    const std::string characterSet = CharacterSetAt(element);
    const uint64_t bound = Utf8Bound(characterSet, raw.data(), raw.size());
    if (bound > 2 * length) {
        if (!road.Take(element, ValueForm::kText, bound - 2 * length)) {
            road.Give(foreseen);
            refuse();
        }
        road.Give(bound - 2 * length);
    }
    TextDecoder& decoder = ThreadDecoder(characterSet);
    const char* vr = DcmVR(element.ident()).getVRName();
    // Its first bytes alone may end inside a character: the few bytes of one are let go until the
    // rest decodes.
    bool decoded = decoder.Decode(raw.data(), raw.size(), vr, utf8);
    for (size_t drop = 1; !decoded && length < element.getLengthField() && drop <= 3 && drop < raw.size();
         ++drop)
        decoded = decoder.Decode(raw.data(), raw.size() - drop, vr, utf8);
    if (!decoded)
        static_cast<void>(decoder.Decode(raw.data(), raw.size(), vr, utf8));  // Latin-1, as a whole read
    raw = std::string();
    keep(utf8.size());
}

namespace {

bool HoldsTextLeftInFile(DcmElement& element) {
    if (element.ident() != EVR_SQ) return TextLeftInFile(element);
    for (DcmItem* item : ItemsOf(static_cast<DcmSequenceOfItems&>(element)))
        for (DcmElement* nested : ElementsOf(*item))
            if (HoldsTextLeftInFile(*nested)) return true;
    return false;
}

// Puts into copy (a clone of original) the texts of original's values left in the file.
void ReadTextsInto(DcmElement& original, DcmElement& copy) {
    if (original.ident() != EVR_SQ) {
        std::string utf8;
        if (!TextLeftInFile(original)) return;
        ReadTextLeftInFile(original, utf8);
        static_cast<DcmByteString&>(copy).putString(utf8.c_str(), static_cast<Uint32>(utf8.size()));
        return;
    }
    const std::vector<DcmItem*> items = ItemsOf(static_cast<DcmSequenceOfItems&>(original)),
                                copies = ItemsOf(static_cast<DcmSequenceOfItems&>(copy));
    for (size_t i = 0; i < items.size() && i < copies.size(); ++i) {
        const std::vector<DcmElement*> elements = ElementsOf(*items[i]), copied = ElementsOf(*copies[i]);
        for (size_t k = 0; k < elements.size() && k < copied.size(); ++k)
            if (HoldsTextLeftInFile(*elements[k])) ReadTextsInto(*elements[k], *copied[k]);
    }
}

}  // namespace

std::unique_ptr<DcmElement> WithTextsLeftInFileRead(DcmElement& element) {
    if (!HoldsTextLeftInFile(element)) return nullptr;
    std::unique_ptr<DcmElement> copy(static_cast<DcmElement*>(element.clone()));
    ReadTextsInto(element, *copy);
    return copy;
}

}  // namespace quordcmtk::detail

namespace quordcmtk {

bool DecodeText(const std::string& characterSet, const std::string& bytes, const std::string& vr,
                std::string& utf8) {
    try {
        detail::EnsureInitialised();
        return detail::ThreadDecoder(characterSet).Decode(bytes.data(), bytes.size(), vr.c_str(), utf8);
    } catch (...) {
        utf8.clear();
        return false;
    }
}

struct DataSetDecoders::State {
    // As many as one file may hold, by what their converters weigh.
    detail::TextDecoders decoders{std::numeric_limits<size_t>::max(), kReadCeiling};
};

DataSetDecoders::DataSetDecoders() : state_(std::make_unique<State>()) {}

DataSetDecoders::~DataSetDecoders() = default;

bool DecodeText(DataSetDecoders& decoders, const std::string& characterSet, const std::string& bytes,
                const std::string& vr, std::string& utf8) {
    try {
        detail::EnsureInitialised();
        return decoders.state_->decoders.Of(characterSet)
            .Decode(bytes.data(), bytes.size(), vr.c_str(), utf8);
    } catch (...) {
        utf8.clear();
        return false;
    }
}

}  // namespace quordcmtk
