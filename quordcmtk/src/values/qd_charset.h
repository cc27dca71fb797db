// Text values into UTF-8: the one place where the bytes of a DICOM text value are decoded per the
// data set's Specific Character Set. DCMTK's converter (over the C library's iconv) does the work;
// where it names a set iconv lacks (the Japanese sets of ISO 2022: IR 13, IR 87, IR 159), the code
// extensions are followed here and each run is handed to iconv under a name it knows (EUC-JP).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dctk.h>

#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace quordcmtk::detail {

class Iso2022Converters;

class TextDecoder {
  public:
    // characterSet: the value of (0008,0005) as stored, values joined with '\' (empty: the default
    // repertoire); split into its terms here, once. converters: the iconv converters the code
    // extensions followed here are read with, shared by the decoders of a data set (null: its own,
    // opened when needed).
    explicit TextDecoder(const std::string& characterSet, Iso2022Converters* converters = nullptr);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // The UTF-8 text of one value's bytes (vr: "PN", "LO", "ST" ..., which says after which
    // delimiters code extensions return to the initial sets). Bytes that do not decode under the set
    // (or a set no converter knows) are read as Latin-1, so the result is always UTF-8; false then.
    [[nodiscard]] bool Decode(const char* bytes, size_t length, const char* vr, std::string& utf8);

  private:
    std::string first_;   // the first term, which names the sets in force where a value starts
    bool single_ = true;  // the set has one term (no code extensions)
    std::unique_ptr<DcmSpecificCharacterSet> dcmtk_;  // null when DCMTK cannot select the set
    std::unique_ptr<Iso2022Converters> own_;          // when no shared converters were given
    Iso2022Converters* converters_;
};

// The decoders of the texts of one data set (or of a run of them), one for each character set as
// DCMTK reads its terms (see qd_charset_terms.h): items that declare the same sets in another order
// or spelling share one. Each is made at the first value it decodes and kept; the walk before the
// parse weighs each distinct set of a data set for what its decoder opens, so a data set holds no
// more than its weight allows. most: a caller reading many data sets in a row keeps at most this
// many, the one used least recently dropped when one more is needed (the sets in use stay open);
// heaviest: what the converters of the decoders kept may weigh (kConverterWeight each) for a caller
// reading data sets that were not walked, the one used least recently dropped past it.
class TextDecoders {
  public:
    explicit TextDecoders(size_t most = std::numeric_limits<size_t>::max(),
                          uint64_t heaviest = std::numeric_limits<uint64_t>::max());
    ~TextDecoders();
    TextDecoders(const TextDecoders&) = delete;
    TextDecoders& operator=(const TextDecoders&) = delete;

    // The decoder of a Specific Character Set value (as TextDecoder takes it); valid until a decoder
    // is dropped to make room for another set's.
    TextDecoder& Of(const std::string& characterSet);
    // The decoders held.
    size_t Count() const { return byKey_.size(); }

  private:
    struct Kept {
        std::string key;
        std::unique_ptr<TextDecoder> decoder;
        uint64_t weight = 0;  // of the converters its set opens at the most
    };
    using Place = std::list<Kept>::iterator;
    // Makes the decoder the one used last.
    void Used(Place place) { used_.splice(used_.begin(), used_, place); }
    // Drops the decoder used least recently.
    void DropLeastRecent();

    size_t most_;
    uint64_t heaviest_;
    uint64_t weight_ = 0;  // of the decoders kept
    std::unique_ptr<Iso2022Converters> converters_;
    std::list<Kept> used_;                           // the decoders, the one used last first
    std::unordered_map<std::string, Place> byKey_;   // by their sets' keys
    std::unordered_map<std::string, Place> byText_;  // the texts met, each split once
};

// The decoder of a Specific Character Set value among this thread's decoders of the last sets met
// (DecodeText's): a reader decodes a file's values in a row, each under one of its few sets. Valid
// until the thread asks for another set's.
TextDecoder& ThreadDecoder(const std::string& characterSet);

// Decodes every text value (SH, LO, ST, LT, UT, PN, UC) of the item and its sequences into UTF-8,
// an item's own Specific Character Set taking over from its parent's, with one decoder for each
// character set the data set declares. The (0008,0005) elements keep what the file says, unless
// declareUtf8: then they all say "ISO_IR 192" (the item's own included), so that the data set can be
// written as it now is. A value the parse left in the file (longer than it reads) stays there,
// undecoded, unless declareUtf8: a writer needs it whole, so it is loaded (charged to its parse) and
// its UTF-8 charged to the current road; throws ValueRefused when they cannot take it.
// apart: a top-level sequence whose items are left as they are, for a caller that decodes each apart
// (ItemsApart) as it takes it out.
void DecodeTextValues(DcmItem& item, bool declareUtf8 = false, const DcmTagKey* apart = nullptr);

// The items of a sequence decoded apart, one at a time, as DecodeTextValues(item, true) decodes them:
// with one decoder for each character set met, kept for them all.
class ItemsApart {
  public:
    ItemsApart();
    ~ItemsApart();
    ItemsApart(const ItemsApart&) = delete;
    ItemsApart& operator=(const ItemsApart&) = delete;

    // An item taken out of the data set it stood in (a DICOMDIR's record read one at a time), under the
    // character set it inherits (as stored; empty: the default repertoire) unless it declares its own.
    void Decode(DcmItem& item, const std::string& inherited);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The bytes the UTF-8 text of length bytes may take under the Specific Character Set characterSet (as
// stored, values joined with '\'): each byte past ASCII becomes two at most when the text starts in a
// set whose characters all lie below U+0800 (the default repertoire, whose strays read as Latin-1,
// Latin-1 to 5, Arabic and UTF-8), three under any other; a text holding an escape (ISO
// 2022 code extensions) or starting in the katakana set three times its bytes.
uint64_t Utf8Bound(const std::string& characterSet, const char* bytes, size_t length);

// Whether the element is a text value the text conversion decodes (SH, LO, ST, LT, UT, PN, UC) that
// the parse left in the file.
bool TextLeftInFile(DcmElement& element);

// Whether the UTF-8 of a text the parse left in the file can be made a piece at a time from the file,
// its bytes never held whole: ASCII (under any set), or of a single-byte set whose characters all lie
// below U+0800, without code extensions. length: the bytes its UTF-8 takes. Reads it through once.
bool Utf8InPieces(DcmElement& element, uint64_t& length);
// Appends to out the UTF-8 of such a text, as ReadTextLeftInFile reads it, a piece at a time; false
// when it cannot be read.
[[nodiscard]] bool AppendUtf8InPieces(DcmElement& element, std::string& out);

// Whether values of the VR are texts the text conversion decodes (SH, LO, ST, LT, UT, PN, UC).
bool DecodedVr(DcmEVR vr);

// The Specific Character Set in force where the element stands (its item's own, else the nearest
// around it, as the file stores it, values joined with '\'); empty: the default repertoire.
std::string CharacterSetAt(DcmElement& element);

// text (the bytes of a text value of the element as the file stores them) decoded into UTF-8 in
// place, under the character set in force where the element stands, by the thread's decoders of
// the last sets met (DecodeText's).
void DecodeStoredText(DcmElement& element, std::string& text);

// The first bytes (all of them by default) of a value of a text VR the parse left in the file, read
// into utf8 (the element keeps none of it), a text value decoded under the character set in force
// where it stands. Charged to the current road (see Road): its bytes while it is read, its text for
// good. Throws ValueRefused, reading nothing, when the road cannot take it, and when it cannot be
// read (the file changed since its parse, or was cut short).
void ReadTextLeftInFile(DcmElement& element, std::string& utf8,
                        uint64_t bytes = std::numeric_limits<uint64_t>::max());

// A copy of the element whose text values that the parse left in the file (its own, or those of its
// items at any depth) hold their UTF-8 text, each read as ReadTextLeftInFile reads it under the
// character set in force where it stands in the element given; null when it holds none, so the
// element itself is as a reader's conversion left it. For a writer carrying the element elsewhere.
std::unique_ptr<DcmElement> WithTextsLeftInFileRead(DcmElement& element);

}  // namespace quordcmtk::detail
