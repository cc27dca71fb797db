// The terms of a Specific Character Set (0008,0005) as DCMTK reads them: split at each backslash,
// each trimmed of its spaces. The first term names the sets in force where a value starts; the
// others are only looked up by the escape sequences of a value, so their order and repeats change
// nothing. One key stands for every spelling that reads alike: the text conversion keeps one
// decoder a key, and the walk before the parse weighs what each new key opens.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace quordcmtk::detail {

class CharacterSetTerms {
  public:
    // Takes the value's bytes in pieces of any size.
    void Add(const char* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            if (bytes[i] == '\\')
                EndTerm();
            else
                term_ += bytes[i];
        }
    }

    // The key of the value added: its first term, then, when it has more, a backslash and the others
    // sorted, each once ("ISO 2022 IR 6\ISO 2022 IR 87\ISO 2022 IR 159" whatever their order after
    // the first). converters, when given, receives the converters a selection of the set opens at the
    // most: one a distinct term; terms, the terms read.
    std::string Key(size_t* converters = nullptr, size_t* terms = nullptr) {
        EndTerm();
        std::sort(rest_.begin(), rest_.end());
        rest_.erase(std::unique(rest_.begin(), rest_.end()), rest_.end());
        std::string key = first_;
        for (const std::string& t : rest_) key += '\\' + t;
        if (converters != nullptr)
            *converters = 1 + rest_.size() - (std::binary_search(rest_.begin(), rest_.end(), first_) ? 1 : 0);
        if (terms != nullptr) *terms = terms_;
        first_.clear();
        rest_.clear();
        terms_ = 0;
        return key;
    }

    static std::string KeyOf(const std::string& characterSet, size_t* converters = nullptr) {
        CharacterSetTerms terms;
        terms.Add(characterSet.data(), characterSet.size());
        return terms.Key(converters);
    }

  private:
    void EndTerm() {
        const size_t first = term_.find_first_not_of(' ');
        std::string trimmed = first == std::string::npos
                                  ? std::string()
                                  : term_.substr(first, term_.find_last_not_of(' ') - first + 1);
        if (terms_++ == 0)
            first_ = std::move(trimmed);
        else
            rest_.push_back(std::move(trimmed));
        term_.clear();
    }

    std::string term_;   // the term being read
    size_t terms_ = 0;   // terms ended so far
    std::string first_;  // the first term
    std::vector<std::string> rest_;
};

}  // namespace quordcmtk::detail
