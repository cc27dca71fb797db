// What DCMTK's parse pays for how the elements of an item stand, beyond each element's own weight:
// the insertion of elements out of tag order, the lookup of private elements' creators, the
// creator texts copied into them and the growth of the item's creator cache. Counted as the walk before the
// parse meets the elements.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcobject.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quordcmtk::prescan {

// What DCMTK's parse pays besides each object, by how the objects stand in their item, in bytes of
// the parse ceiling (whose 300 MB stand for 3 s: 10 ns a byte). Measured on DCMTK 3.6.7, Release,
// one core:
// - it inserts each element into its item's list walking from the end, past every element of a
//   higher tag: elements out of tag order cost the square of their number, 7 ns a step over a list
//   that stays in the cache, 20 to 25 over a million elements. Weighed by counters, not the list
//   the parse keeps (see ItemCost::Passes): elements in tag order pass none.
constexpr uint64_t kPassWeight = 4;
// - it looks each private element's creator up in a list of every creator read in the item, from the
//   first, 4 to 6 ns a creator passed: each private element weighs the creators read so far (in its
//   item and those around it);
// - that list (its creator cache) takes, before each element is read, the element the item's list
//   stands at when that is a creator: the creator just read, and again the item's highest element
//   for each element inserted below it (or the creator a duplicate of it stopped at). Each entry
//   added again holds its creator's text, and every later lookup passes it: 30,000 elements below a
//   short creator, then 30,000 private elements without one, make 1.35 billion steps, 4.5 s;
constexpr uint64_t kLookupWeight = 1;
// - and copies the creator's text into each element of its block (a block of 60,000 bytes, of 256
//   elements, holds 15 MB): each private element weighs the longest creator text read so far and
//   the allocation of its copy; each creator the entry keeping it in that list besides.
constexpr uint64_t kCreatorCopyWeight = 32;
constexpr uint64_t kCreatorEntryWeight = 64;
// What DCMTK reads of a value when it parses a file it can read again: longer values stay in the file
// until asked for, and weigh what reading them later holds when they are read (see qd_value_reads.h).
constexpr uint64_t kValueReadAtParse = DCM_MaxReadLength;
// What the parse pays for each value it leaves in the file, beside its element: the stream factory
// that reads it later, with its copy of the file's name, and the file stream's buffer read again
// after the value is skipped (measured: some 150 bytes and 5 to 6 microseconds a value).
constexpr uint64_t kValueInFileWeight = 1024;

inline uint32_t Tag(uint16_t group, uint16_t element) {
    return static_cast<uint32_t>(group) << 16 | element;
}

// How the elements of an item stand, as far as DCMTK's parse pays for it beyond each element (see
// kPassWeight and after): counters, so that the walk stays linear.
class ItemCost {
  public:
    // What one more element weighs besides itself: the elements its insertion passes, the creators
    // its lookup passes and the creator text copied into it; and of the creator cache, the entry
    // added again before it is read (repeats, its bytes in cached) and the lookup's steps over the
    // entries added again.
    struct Charge {
        uint64_t passes = 0, lookups = 0, copied = 0;
        uint64_t repeats = 0, repeatLookups = 0, cached = 0;
        uint64_t Weight() const {
            return passes * kPassWeight + (lookups + repeatLookups) * kLookupWeight + copied + cached;
        }
    };

    // An item within this one: the creators read so far stay looked up among.
    ItemCost Within() const {
        ItemCost inner;
        inner.creators_ = creators_;
        inner.longestCreator_ = longestCreator_;
        return inner;
    }

    Charge Of(uint16_t group, uint16_t element, uint64_t length) const {
        Charge charge;
        charge.passes = Passes(group, Tag(group, element));
        // The creator the list stands at is cached again, its text with it (measured: 2,746 bytes
        // each for elements below a creator of 2,746 characters, nothing for elements above it).
        if (standing_ > 0 && !standingFresh_) {
            charge.repeats = 1;
            charge.cached = standing_ - 1 + kCreatorEntryWeight;
        }
        if (Private(group)) {
            // Only the elements of a creator's blocks are looked up, among every entry cached.
            if (element >= 0x1000) {
                charge.lookups = creators_;
                charge.repeatLookups = repeats_ + charge.repeats;
            }
            if (creators_ > 0) charge.copied += longestCreator_ + kCreatorCopyWeight;
            if (Creator(group, element)) charge.copied += length + kCreatorEntryWeight;
        }
        return charge;
    }
    // The element Of weighed (charge) is read.
    void Add(uint16_t group, uint16_t element, uint64_t length, const Charge& charge) {
        const uint32_t tag = Tag(group, element);
        if (elements_ == 0 || group != last_ >> 16) {
            runFresh_ = !Seen(group);
            runAbove_ = charge.passes;
            run_ = 0;
            runHighest_ = tag;
        }
        runHighest_ = std::max(runHighest_, tag);
        above_ = charge.passes;
        repeats_ += charge.repeats;
        // A creator with a text is what the cache takes (its length + 1 kept; 0: none).
        const uint64_t creator = Creator(group, element) && length > 0 ? length + 1 : 0;
        if (creator > 0) {
            longestCreator_ = std::max(longestCreator_, length);
            ownLongestCreator_ = std::max(ownLongestCreator_, length);
        }
        // Appended, the list stands at the new element; inserted below the highest, at the highest
        // again; a duplicate (which the walk does not tell from an insertion) at the element of its
        // tag: for a creator's tag, the creator the item kept, whose text is at most the item's
        // longest, whatever the copy holds (DCMTK drops the copy, an empty one too, and caches the
        // kept creator again).
        if (elements_ == 0 || tag > highest_) {
            standing_ = creator;
            standingFresh_ = true;
            highestCreator_ = creator;
        } else {
            const bool keptCreator = Creator(group, element) && ownLongestCreator_ > 0;
            standing_ = std::max(highestCreator_, keptCreator ? ownLongestCreator_ + 1 : 0);
            standingFresh_ = false;
        }
        if (elements_ == 0 || group > highest_ >> 16)
            topGroup_ = 1;
        else if (group == highest_ >> 16)
            ++topGroup_;
        highest_ = std::max(highest_, tag);
        last_ = tag;
        ++run_;
        ++elements_;
        if (creator > 0) ++creators_;
    }

  private:
    // As DCMTK's creator cache takes them: any odd group.
    static bool Private(uint16_t group) { return (group & 1) != 0; }
    static bool Creator(uint16_t group, uint16_t element) {
        return Private(group) && element >= 0x0010 && element <= 0x00FF;
    }
    // At least the elements of the item above tag (of group).
    uint64_t Passes(uint16_t group, uint32_t tag) const {
        if (elements_ == 0 || tag > highest_) return 0;
        const uint64_t most = tag >= last_ ? above_ : group == highest_ >> 16 ? topGroup_ : elements_;
        // Within a run of its group that no element of the group came before: those above the run's
        // first one (of higher groups), and the run's own when it is not above them all.
        if (group == last_ >> 16 && runFresh_)
            return std::min(most, runAbove_ + (tag > runHighest_ ? 0 : run_));
        return most;
    }
    // Whether an element of group was read in the item (and notes it was).
    bool Seen(uint16_t group) {
        if (seen_.empty()) {
            // While the runs' groups ascend, they are kept in order; at the first that goes back, a bit
            // a group.
            if (groups_.empty() || group > groups_.back()) {
                groups_.push_back(group);
                return false;
            }
            if (std::binary_search(groups_.begin(), groups_.end(), group)) return true;
            seen_.assign(1024, 0);
            for (uint16_t g : groups_) seen_[g >> 6] |= uint64_t{1} << (g & 63);
            groups_ = std::vector<uint16_t>();
        }
        uint64_t& word = seen_[group >> 6];
        const uint64_t bit = uint64_t{1} << (group & 63);
        const bool was = (word & bit) != 0;
        word |= bit;
        return was;
    }

    uint32_t highest_ = 0;   // the highest tag read in the item
    uint32_t last_ = 0;      // the tag read last
    uint64_t above_ = 0;     // at least the elements of the item above the last one
    uint64_t elements_ = 0;  // the elements read in the item
    uint64_t topGroup_ = 0;  // the elements of the highest tag's group
    // The run of elements of the last one's group read in a row: at least the elements above its
    // first one, its elements, and whether no element of its group came before it.
    uint64_t runAbove_ = 0, run_ = 0;
    uint32_t runHighest_ = 0;
    bool runFresh_ = false;
    std::vector<uint16_t> groups_;  // the groups of the item's runs, while they ascend
    std::vector<uint64_t> seen_;    // after: a bit a group read
    uint64_t creators_ = 0;         // private creators read in the item and in those around it
    uint64_t longestCreator_ = 0;
    uint64_t ownLongestCreator_ = 0;  // the longest creator text read in the item itself
    uint64_t repeats_ = 0;            // entries the item's creator cache took again
    // What the cache takes before the next element is read: the creator the list stands at (its
    // text's length + 1; 0: no creator), unless it is the one just read (fresh: its entry was weighed
    // with it); and the item's highest element, when a creator.
    uint64_t standing_ = 0;
    bool standingFresh_ = false;
    uint64_t highestCreator_ = 0;
};

}  // namespace quordcmtk::prescan
