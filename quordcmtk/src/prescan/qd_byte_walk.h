// The walk of a data set's element headers (values are skipped) made before DCMTK parses it: what
// DCMTK's parse cannot survive, and what a deflated data set's parse would weigh.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "prescan/qd_allowance.h"
#include "prescan/qd_charset_cost.h"
#include "prescan/qd_item_cost.h"
#include "prescan/qd_prescan_bytes.h"

namespace quordcmtk::prescan {

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
constexpr size_t kCodeStringMax = 16;
// Sequences nested deeper than this are refused: far deeper than any real file, and DCMTK's
// recursive parse runs out of stack some thousands of levels down.
constexpr int kMaxNesting = 128;

// What the meta header says about the data set that follows it.
struct MetaInfo {
    std::string transferSyntax;
    uint64_t groupLengthEnd = 0;  // where (0002,0000) says the meta header ends; 0 without it
    // Where DCMTK starts the data set: after the element that reaches or crosses groupLengthEnd
    // (DCMTK reads an element begun inside the group length whole); 0 while none has.
    uint64_t dataSetStart = 0;
};

// A tag as "(gggg,eeee)".
std::string TagText(uint32_t tag);

class Walker {
  public:
    // allowance, when given, weighs the data set against what it can soundly hold; header: the walk
    // stops at the top-level pixel data.
    explicit Walker(Source& source, std::vector<uint32_t>* unknown = nullptr, Allowance* allowance = nullptr,
                    bool header = false)
        : source_(source), unknown_(unknown), allowance_(allowance), header_(header) {}

    // A structure DCMTK's parse cannot survive (why says which), or more than the allowance.
    bool unsafe() const { return unsafe_; }
    const std::string& why() const { return why_; }
    // A value, fragment or record type declared longer than the bytes left in the data set.
    bool pastEnd() const { return pastEnd_; }
    // The data end inside an element's or item's header; inside its tag (current() is then the
    // element before).
    bool cut() const { return cut_; }
    bool cutInTag() const { return cutInTag_; }
    // The element read last (group << 16 | element), at whatever depth, when one was.
    bool any() const { return any_; }
    uint32_t current() const { return current_; }
    uint64_t Tell() const { return source_.Tell(); }
    // Refused for what its parse would weigh (and nothing else).
    bool overweight() const { return overweight_; }
    // What the walk weighed the parse of what it read at (0 without an allowance): its picture too.
    uint64_t Weight() const { return allowance_ != nullptr ? Cost() + pixelSpent_ : 0; }
    // The part of it the picture takes (the top-level pixel data within the picture declared).
    uint64_t PictureWeight() const { return allowance_ != nullptr ? pixelSpent_ : 0; }
    // The part of it its elements weigh besides their bytes.
    uint64_t ObjectWeight() const { return Weight() - std::min(Weight(), RestRead() + pixelSpent_); }
    // What the parse weighed before the data walked (its meta header's elements), counted in.
    void Carry(uint64_t weight) { carried_ = weight; }
    // The walk weighs a meta header (its refusal says so).
    void WeighMetaHeader() { metaHeader_ = true; }

    // Walks elements until the data ends, an item delimiter is read or end is reached. meta: only
    // the elements of group 0002 (the walk stops before the first other one). False when the walk
    // cannot go on.
    bool Elements(Syntax syntax, uint64_t end, bool recordItem, int depth, bool meta = false,
                  MetaInfo* metaInfo = nullptr);

  private:
    // An element's header as stored.
    struct Header {
        uint16_t group = 0, element = 0;
        char vr[3] = {0, 0, 0};  // explicit VR only
        uint32_t length = 0;
    };
    enum class Got {
        kElement,
        kItem,    // an item or a delimiter (group, element and length read)
        kEnd,     // no byte left
        kCutTag,  // the data end inside the tag
        kCut,     // the data end inside the rest of the header (group and element read)
    };

    // Walks a run of elements whose short values lie whole in the bytes the source holds, where
    // they lie, without a call for each (a data set may hold millions of empty elements); false when
    // it walked none. Anything else is left to the walk element by element: items and delimiters,
    // 32-bit lengths (sequences, UN), values that begin with an item, the elements the walk reads
    // (pixel sizes, record types) or stops at, and a value the allowance cannot hold.
    bool Run(Syntax syntax, uint64_t end, bool recordItem, int depth);

    Got ReadHeader(Syntax syntax, Header& h);

    bool Read(void* out, size_t size) { return source_.Read(out, size); }
    bool Skip(uint64_t size) { return source_.Skip(size); }

    bool Value(Syntax syntax, uint16_t group, uint16_t element, const char* vr, uint32_t length,
               bool recordItem, int depth, MetaInfo* metaInfo);

    // The items of a sequence (or the fragments of pixel data) up to its delimiter or end; depth
    // counts the sequences around them; owner: the element that holds them.
    bool Items(Syntax syntax, uint64_t end, bool records, bool fragments, int depth, uint32_t owner);

    // The record type's text: a value longer than the 16 characters of a code string, counted as
    // stored (blanks and zero bytes included), is what DCMTK's correcting check cannot take.
    bool RecordType(uint32_t length);

    static bool IsCharacterSet(uint16_t group, uint16_t element) {
        return group == 0x0008 && element == 0x0005;
    }
    // A Specific Character Set: the text conversion keeps a decoder for each distinct one, which opens
    // converters; it reads the value whole, even where the parse leaves it in the file.
    bool CharacterSet(uint32_t length, int depth);

    // The walk stops where the data ends.
    bool PastEnd();
    // tagRead: the tag of the element cut short was read (it is current_).
    bool Cut(bool tagRead);
    // The walk stops, refusing the file for why (the first reason found stays).
    bool Refuse(const std::string& why);
    // Where the walk is, for a refusal: an element (tag) or an item of the element tag, depth
    // sequences down.
    std::string Where(uint32_t tag, bool item, int depth) const;
    // The bytes read besides what the top-level pixel data took of the picture's allowance.
    // (For a stored data set: the bytes its parse reads.)
    uint64_t RestRead() const;
    // What the parse of the data set read so far costs besides its picture: its bytes, each
    // element, item and fragment at its weight, and what how its elements stand adds (see ItemCost).
    uint64_t Cost() const;
    // A value of length bytes was skipped: a stored data set's parse leaves one longer than
    // kValueReadAtParse bytes in the file, none of its bytes read.
    void LeftInFile(uint64_t length);
    // One more element of the current item, weighed by how it stands there.
    void Charge(uint16_t group, uint16_t element, uint32_t length);
    void Note(const ItemCost::Charge& charge);

    // One more element, item or fragment (tag, item, depth as for Where), of length, weighed against
    // the allowance; false, refusing the file, when the allowance cannot hold it: a value beyond it
    // is never inflated. pixels: the top-level pixel data or one of its fragments.
    bool Weighed(uint32_t length, uint32_t tag, bool item, int depth, bool pixels);
    // Where the walk stopped, for a refusal: the element or item, of declared bytes, and the byte.
    std::string At(uint64_t declared, uint32_t tag, bool item, int depth) const;
    // The refusal of a data set whose parse would weigh more than the allowance, at the element,
    // item or fragment of declared bytes that passed it.
    bool ParseRefused(uint64_t declared, uint32_t tag, bool item, int depth);
    // The top-level pixel data (or one of their fragments) of declared bytes: they may hold the
    // picture the header declares, and beyond it what is left of the first kOtherElementBytes of the
    // rest (never what the deflate data add: a deflated picture holds at most 1 GiB). Each fragment
    // weighs in the parse as an item does.
    bool PixelsAffordable(uint64_t declared, uint32_t tag, bool fragment, int depth);

    Source& source_;
    std::vector<uint32_t>* unknown_;
    Allowance* allowance_;
    bool header_;
    bool unsafe_ = false;
    std::string why_;
    bool pastEnd_ = false;
    bool cut_ = false;
    bool cutInTag_ = false;
    bool stopped_ = false;  // at the pixel data of a header's walk
    bool any_ = false;
    uint32_t current_ = 0;
    uint32_t topLevel_ = 0;    // the top-level element read last
    uint64_t pixelSpent_ = 0;  // the bytes of the picture's allowance the pixel data took
    // The elements, items and pixel data fragments read.
    uint64_t elements_ = 0, items_ = 0, fragments_ = 0;
    // What how they stand adds (see ItemCost): elements passed, creators looked up among, creator
    // text bytes held; the bytes of a stored data set's values its parse leaves in the file.
    uint64_t passes_ = 0, lookups_ = 0, copied_ = 0, unread_ = 0;
    uint64_t leftInFile_ = 0;  // the values a stored data set's parse leaves in the file
    // The creator cache's entries added again, the lookups' steps over them and their bytes.
    uint64_t repeats_ = 0, repeatLookups_ = 0, cached_ = 0;
    uint64_t carried_ = 0;      // what the parse weighed before this walk's bytes (see Carry)
    bool metaHeader_ = false;   // the walk weighs a meta header
    ItemCost top_;              // the top-level item's counters
    ItemCost* item_ = nullptr;  // the item whose elements are walked
    CharsetCost charsets_;      // the character sets met
    bool overweight_ = false;   // refused for its parse's weight
};

// Why a walk of a data set held in memory refuses it: in memory, DCMTK allocates each value whole
// before it reads it.
std::string InMemoryRefusal(const Walker& walker);

// Why a walk of a deflated data set refuses it; empty when it does not. sure: the walk started where
// DCMTK starts the data set (a walk from a place it may not start at meets bytes that are no deflate
// data, or data that end anywhere).
std::string DeflatedRefusal(const Walker& walker, const DeflatedSource& inflated, bool sure);

}  // namespace quordcmtk::prescan
