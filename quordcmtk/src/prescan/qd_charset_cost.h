// What the text conversion of a data set opens for its character sets, weighed as the walk meets
// their Specific Character Set (0008,0005) elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "prescan/qd_allowance.h"
#include "values/qd_charset_terms.h"

namespace quordcmtk::prescan {

// What DCMTK's selection of a character set holds and spends for each converter it opens (one a
// distinct term, each over the C library's iconv; measured at some 33 KB and 25 microseconds each).
constexpr uint64_t kConverterWeight = 34'000;
// What the key of a set costs for each term it reads (a text of its own, sorted among the others),
// for the walk and the conversion alike.
constexpr uint64_t kTermWeight = 64;

// The distinct character sets of a data set (by their terms as DCMTK reads them: the text conversion
// keeps one decoder for each) and the converters their decoders open.
class CharsetCost {
  public:
    // One Specific Character Set value, in pieces of any size.
    void Add(const uint8_t* bytes, size_t length) {
        terms_.Add(reinterpret_cast<const char*>(bytes), length);
    }
    // The end of that value: a set met before opens nothing more.
    void End() {
        size_t converters = 0, terms = 0;
        std::string key = terms_.Key(&converters, &terms);
        termsRead_ += terms;
        if (seen_.insert(std::move(key)).second) {
            ++sets_;
            converters_ += converters;
        }
    }
    uint64_t Weight() const { return converters_ * kConverterWeight + termsRead_ * kTermWeight; }
    // For a refusal: what the weight stands for; empty when nothing.
    std::string Text() const {
        if (converters_ == 0) return std::string();
        return ", " + Grouped(converters_) + " converters its " + Grouped(sets_) +
               " distinct character sets open (" + Grouped(kConverterWeight) + " bytes each) and " +
               Grouped(termsRead_) + " terms of its character sets (" + std::to_string(kTermWeight) +
               " bytes each)";
    }

  private:
    detail::CharacterSetTerms terms_;
    std::unordered_set<std::string> seen_;
    uint64_t sets_ = 0, converters_ = 0, termsRead_ = 0;
};

}  // namespace quordcmtk::prescan
