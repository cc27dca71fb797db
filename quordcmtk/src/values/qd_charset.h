// Text values into UTF-8: the one place where the bytes of a DICOM text value are decoded per the
// data set's Specific Character Set. DCMTK's converter (over the C library's iconv) does the work;
// where it names a set iconv lacks (the Japanese sets of ISO 2022: IR 13, IR 87, IR 159), the code
// extensions are followed here and each run is handed to iconv under a name it knows (EUC-JP).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dctk.h>

#include <memory>
#include <string>

namespace quordcmtk::detail {

class Iso2022Converters;

class TextDecoder {
  public:
    // characterSet: the value of (0008,0005) as stored, values joined with '\' (empty: the default
    // repertoire).
    explicit TextDecoder(const std::string& characterSet);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // The UTF-8 text of one value's bytes (vr: "PN", "LO", "ST" ..., which says after which
    // delimiters code extensions return to the initial sets). Bytes that do not decode under the set
    // (or a set no converter knows) are read as Latin-1, so the result is always UTF-8; false then.
    [[nodiscard]] bool Decode(const char* bytes, size_t length, const char* vr, std::string& utf8);

  private:
    std::string characterSet_;
    std::unique_ptr<DcmSpecificCharacterSet> dcmtk_;  // null when DCMTK cannot select the set
    std::unique_ptr<Iso2022Converters> converters_;   // the code extensions followed here, once needed
};

// Decodes every text value (SH, LO, ST, LT, UT, PN, UC) of the item and its sequences into UTF-8,
// an item's own Specific Character Set taking over from its parent's. The (0008,0005) elements keep
// what the file says, unless declareUtf8: then they all say "ISO_IR 192" (the item's own included),
// so that the data set can be written as it now is.
void DecodeTextValues(DcmItem& item, bool declareUtf8 = false);

}  // namespace quordcmtk::detail
