// The walk of a data set's element headers (values are skipped) made before DCMTK parses it: what
// DCMTK's parse cannot survive, and what a deflated data set's parse would weigh.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>

#include <cstdint>
#include <cstdio>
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

inline std::string TagText(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
    return text;
}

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

    // Walks elements until the data ends, an item delimiter is read or end is reached. meta: only
    // the elements of group 0002 (the walk stops before the first other one). False when the walk
    // cannot go on.
    bool Elements(Syntax syntax, uint64_t end, bool recordItem, int depth, bool meta = false,
                  MetaInfo* metaInfo = nullptr) {
        // The item's own counters while its elements are walked; those around it again after.
        ItemCost cost = item_ != nullptr ? item_->Within() : ItemCost{};
        const struct Restore {
            ItemCost*& slot;
            ItemCost* outer;
            ~Restore() { slot = outer; }
        } restore{item_, item_};
        item_ = &cost;
        while (!unsafe_ && !stopped_ && Tell() < end) {
            uint8_t head[4];
            if (meta && (!source_.Peek(head, 4) || U16(head, syntax.bigEndian) != 0x0002)) return true;
            if (!meta && metaInfo == nullptr && syntax.explicitVr && Run(syntax, end, recordItem, depth))
                continue;
            Header h;
            const Got got = ReadHeader(syntax, h);
            if (got == Got::kEnd) return !meta && end == kNoEnd;  // the data set simply ends
            if (got == Got::kCutTag) return meta ? false : Cut(false);
            const uint16_t group = h.group, element = h.element;
            current_ = static_cast<uint32_t>(group) << 16 | element;
            any_ = true;
            if (got == Got::kCut) return Cut(true);
            if (got == Got::kItem) return element == 0xE00D || element == 0xE0DD;
            const char* vr = h.vr;
            const uint32_t length = h.length;
            if (depth == 0) topLevel_ = current_;
            if (allowance_ != nullptr) Charge(group, element, length);
            // Only the top-level pixel data spend the picture's allowance.
            const bool pixels = depth == 0 && group == 0x7FE0 && element == 0x0010;
            if (!Weighed(length, current_, false, depth, pixels)) return false;
            if (unknown_ && depth == 0 && syntax.explicitVr && vr[0] == 'U' && vr[1] == 'N')
                unknown_->push_back(current_);
            // A header's walk ends where DCMTK's parse of it does, the pixel data weighed.
            if (header_ && !meta && depth == 0 && group == 0x7FE0 && element == 0x0010) {
                stopped_ = true;
                return true;
            }
            if (!Value(syntax, group, element, vr, length, recordItem, depth, metaInfo)) return false;
            if (metaInfo && metaInfo->groupLengthEnd != 0 && metaInfo->dataSetStart == 0 &&
                Tell() >= metaInfo->groupLengthEnd)
                metaInfo->dataSetStart = Tell();
        }
        return true;
    }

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
    bool Run(Syntax syntax, uint64_t end, bool recordItem, int depth) {
        size_t held = 0;
        const uint8_t* p = source_.Held(held);
        if (p == nullptr) return false;
        const bool big = syntax.bigEndian;
        const uint64_t start = Tell();
        held = static_cast<size_t>(std::min<uint64_t>(held, end - start));
        // An element past the allowance is left to the walk that refuses it.
        const uint64_t bytesLimit = allowance_ != nullptr ? allowance_->Rest() : kNoEnd;
        const uint64_t parseLimit = allowance_ != nullptr ? allowance_->Parse() : kNoEnd;
        const uint64_t bytes = allowance_ != nullptr ? RestRead() : 0;
        const uint64_t cost = allowance_ != nullptr ? Cost() : 0;
        const bool stored = allowance_ != nullptr && allowance_->stored();
        size_t at = 0;
        uint64_t objects = 0;
        uint64_t charged = 0;  // what the elements walked weigh besides themselves
        while (held - at >= 8) {
            const uint8_t* e = p + at;
            const uint16_t group = U16(e, big), element = U16(e + 2, big);
            const char vr[2] = {static_cast<char>(e[4]), static_cast<char>(e[5])};
            if (group == 0xFFFE || !ShortLengthVr(vr)) break;
            const size_t length = U16(e + 6, big);
            // A longer value of a stored data set weighs less than its bytes: left to the walk that
            // says so.
            if (stored && length > kValueReadAtParse) break;
            const ItemCost::Charge charge =
                allowance_ != nullptr ? item_->Of(group, element, length) : ItemCost::Charge{};
            if (length > held - at - 8 || bytes + at + 8 + length > bytesLimit ||
                cost + charged + charge.Weight() + at + 8 + length + (objects + 1) * kElementWeight >
                    parseLimit)
                break;
            if (length >= 8 && U16(e + 8, big) == 0xFFFE && U16(e + 10, big) == 0xE000) break;
            if (depth == 0 && (Allowance::Sizes(group, element) || (group == 0x7FE0 && element == 0x0010)))
                break;
            if (recordItem && group == 0x0004 && element == 0x1430) break;
            if (allowance_ != nullptr && IsCharacterSet(group, element)) break;
            if (allowance_ != nullptr) {
                charged += charge.Weight();
                Note(charge);
                item_->Add(group, element, length, charge);
            }
            current_ = static_cast<uint32_t>(group) << 16 | element;
            any_ = true;
            ++objects;
            at += 8 + length;
        }
        if (at == 0) return false;
        if (allowance_ != nullptr) elements_ += objects;
        if (depth == 0) topLevel_ = current_;
        source_.Skip(at);
        return true;
    }

    Got ReadHeader(Syntax syntax, Header& h) {
        const bool big = syntax.bigEndian;
        // Most headers lie whole in the bytes the source holds: read in place, one call each (a
        // data set of millions of empty elements asks for millions of them).
        if (const uint8_t* p = source_.Look(12)) {
            h.group = U16(p, big);
            h.element = U16(p + 2, big);
            size_t size = 8;
            if (h.group == 0xFFFE && (h.element == 0xE000 || h.element == 0xE00D || h.element == 0xE0DD)) {
                h.length = U32(p + 4, big);
                source_.Skip(size);
                return Got::kItem;
            }
            if (!syntax.explicitVr) {
                h.length = U32(p + 4, big);
            } else {
                h.vr[0] = static_cast<char>(p[4]);
                h.vr[1] = static_cast<char>(p[5]);
                if (ShortLengthVr(h.vr)) {
                    h.length = U16(p + 6, big);
                } else {
                    h.length = U32(p + 8, big);
                    size = 12;
                }
            }
            source_.Skip(size);
            return Got::kElement;
        }
        uint8_t head[4];
        if (!Read(head, 4)) return source_.AtEnd() ? Got::kEnd : Got::kCutTag;
        h.group = U16(head, big);
        h.element = U16(head + 2, big);
        // Items and delimiters have a 32-bit length and no VR; any other tag of their group is read
        // as DCMTK reads it, like every other element.
        uint8_t field[4];
        if (h.group == 0xFFFE && (h.element == 0xE000 || h.element == 0xE00D || h.element == 0xE0DD)) {
            if (!Read(field, 4)) return Got::kCut;
            h.length = U32(field, big);
            return Got::kItem;
        }
        if (syntax.explicitVr) {
            if (!Read(h.vr, 2)) return Got::kCut;
            if (ShortLengthVr(h.vr)) {
                if (!Read(field, 2)) return Got::kCut;
                h.length = U16(field, big);
            } else {
                if (!Read(field, 2) || !Read(field, 4)) return Got::kCut;
                h.length = U32(field, big);
            }
        } else {
            if (!Read(field, 4)) return Got::kCut;
            h.length = U32(field, big);
        }
        return Got::kElement;
    }

    bool Read(void* out, size_t size) { return source_.Read(out, size); }
    bool Skip(uint64_t size) { return source_.Skip(size); }

    bool Value(Syntax syntax, uint16_t group, uint16_t element, const char* vr, uint32_t length,
               bool recordItem, int depth, MetaInfo* metaInfo) {
        const bool records = group == 0x0004 && element == 0x1220;
        const bool un = vr[0] == 'U' && vr[1] == 'N';
        const bool sq = vr[0] == 'S' && vr[1] == 'Q';
        // A UN sequence is encoded in implicit VR little endian, whatever the file's syntax.
        const Syntax inner = un ? Syntax{false, false} : syntax;
        if (length == kUndefinedLength) {
            // Pixel Data of undefined length holds fragments, not items of elements.
            const bool fragments = group == 0x7FE0 && element == 0x0010 && !sq && !un;
            return Items(inner, kNoEnd, records, fragments, depth + 1, Tag(group, element));
        }
        if (recordItem && group == 0x0004 && element == 0x1430) return RecordType(length);
        if (allowance_ && !sq && IsCharacterSet(group, element)) {
            // Unless it holds items (a UN value may): those are walked as such below.
            uint8_t first[4];
            if (length < 8 || !source_.Peek(first, 4) || U16(first, inner.bigEndian) != 0xFFFE ||
                U16(first + 2, inner.bigEndian) != 0xE000)
                return CharacterSet(length, depth);
        }
        if (allowance_ && depth == 0 && length <= 16 && Allowance::Sizes(group, element)) {
            uint8_t value[16];
            if (!Read(value, length)) return PastEnd();
            allowance_->Note(element, value, length, syntax.bigEndian);
            return true;
        }
        if (metaInfo && group == 0x0002 && element == 0x0010 && length <= 256) {
            std::string& text = metaInfo->transferSyntax;
            text.resize(length);
            if (!Read(&text[0], length)) return false;
            while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
            return true;
        }
        if (metaInfo && group == 0x0002 && element == 0x0000 && length == 4 &&
            metaInfo->groupLengthEnd == 0) {
            uint8_t value[4];
            if (!Read(value, 4)) return false;
            metaInfo->groupLengthEnd = Tell() + U32(value, syntax.bigEndian);
            return true;
        }
        bool sequence = sq || (!syntax.explicitVr && DcmTag(group, element).getEVR() == EVR_SQ);
        const bool guessed = !sequence;
        if (!sequence && length >= 8) {
            // Any value that begins with an item may be read as a sequence (private and UN ones).
            uint8_t first[4];
            if (!source_.Peek(first, 4)) return PastEnd();
            sequence = U16(first, inner.bigEndian) == 0xFFFE && U16(first + 2, inner.bigEndian) == 0xE000;
        }
        if (!sequence) {
            if (!Skip(length)) return PastEnd();
            LeftInFile(length);
            return true;
        }
        const uint64_t end = Tell() + length;
        const bool wasPastEnd = pastEnd_, wasCut = cut_, wasCutInTag = cutInTag_;
        if (!Items(inner, end, records, false, depth + 1, Tag(group, element))) {
            // A value that only begins like items, and does not hold them whole, is read as a plain
            // value: the parse goes on after it, and so does the walk (what it weighed of the items
            // stays weighed) where it can go back to the value's end.
            auto* file = dynamic_cast<FileSource*>(&source_);
            if (!guessed || unsafe_ || file == nullptr || end > file->Size()) return false;
            pastEnd_ = wasPastEnd;
            cut_ = wasCut;
            cutInTag_ = wasCutInTag;
            file->Seek(end);
            LeftInFile(length);
            return true;
        }
        // An explicit VR UN value of its own length DCMTK reads as a plain value, whatever it holds:
        // its items weighed and checked, a stored data set's walk goes on where the value ends, as the
        // parse does, not where an item running past it ended.
        if (guessed && un && syntax.explicitVr && Tell() > end)
            if (auto* file = dynamic_cast<FileSource*>(&source_)) file->Seek(end);
        // Like DCMTK, go on from where the last item ended, even past the sequence's length.
        return Tell() >= end || Skip(end - Tell());
    }

    // The items of a sequence (or the fragments of pixel data) up to its delimiter or end; depth
    // counts the sequences around them; owner: the element that holds them.
    bool Items(Syntax syntax, uint64_t end, bool records, bool fragments, int depth, uint32_t owner) {
        if (depth > kMaxNesting)
            return Refuse("its sequences nest more than " + std::to_string(kMaxNesting) + " deep");
        while (!unsafe_ && Tell() < end) {
            uint8_t head[8];
            if (!Read(head, 8)) return source_.AtEnd() ? false : Cut(false);
            const uint16_t group = U16(head, syntax.bigEndian), element = U16(head + 2, syntax.bigEndian);
            const uint32_t length = U32(head + 4, syntax.bigEndian);
            if (group == 0xFFFE && element == 0xE0DD) return true;
            if (group != 0xFFFE || element != 0xE000) return false;
            const bool pixels = fragments && depth == 1;
            if (!Weighed(length, owner, true, depth, pixels)) return false;
            if (fragments) {
                if (length == kUndefinedLength) return false;
                if (!Skip(length)) return PastEnd();
                LeftInFile(length);
                continue;
            }
            if (length == kUndefinedLength) {
                if (!Elements(syntax, kNoEnd, records, depth)) return false;
                continue;
            }
            const uint64_t itemEnd = Tell() + length;
            if (!Elements(syntax, itemEnd, records, depth)) return false;
            // An element running past the item's length ends the item where it ends, as in DCMTK.
            if (Tell() < itemEnd && !Skip(itemEnd - Tell())) return false;
        }
        return true;
    }

    // The record type's text: a value longer than the 16 characters of a code string, counted as
    // stored (blanks and zero bytes included), is what DCMTK's correcting check cannot take.
    bool RecordType(uint32_t length) {
        size_t current = 0;
        uint8_t chunk[4096];
        for (uint32_t done = 0; done < length && !unsafe_;) {
            const uint32_t step = std::min<uint32_t>(length - done, sizeof chunk);
            if (!Read(chunk, step)) return PastEnd();
            for (uint32_t i = 0; i < step; ++i) {
                current = chunk[i] == '\\' ? 0 : current + 1;
                if (current > kCodeStringMax)
                    Refuse(
                        "a directory record's Directory Record Type (0004,1430) holds a value longer than " +
                        std::to_string(kCodeStringMax) + " characters");
            }
            done += step;
        }
        return true;
    }

    static bool IsCharacterSet(uint16_t group, uint16_t element) {
        return group == 0x0008 && element == 0x0005;
    }
    // A Specific Character Set: the text conversion keeps a decoder for each distinct one, which opens
    // converters; it reads the value whole, even where the parse leaves it in the file.
    bool CharacterSet(uint32_t length, int depth) {
        const uint32_t tag = current_;
        if (allowance_->stored() && length > kValueReadAtParse &&
            Cost() + (length - kValueReadAtParse) > allowance_->Parse())
            return ParseRefused(length, tag, false, depth);
        uint8_t chunk[4096];
        for (uint32_t done = 0; done < length;) {
            const uint32_t step = std::min<uint32_t>(length - done, sizeof chunk);
            if (!Read(chunk, step)) return PastEnd();
            charsets_.Add(chunk, step);
            done += step;
        }
        charsets_.End();
        return Cost() <= allowance_->Parse() || ParseRefused(0, tag, false, depth);
    }

    // The walk stops where the data ends.
    bool PastEnd() {
        pastEnd_ = true;
        return false;
    }
    // tagRead: the tag of the element cut short was read (it is current_).
    bool Cut(bool tagRead) {
        cut_ = true;
        cutInTag_ = !tagRead;
        return false;
    }
    // The walk stops, refusing the file for why (the first reason found stays).
    bool Refuse(const std::string& why) {
        if (!unsafe_) why_ = why;
        unsafe_ = true;
        return false;
    }
    // Where the walk is, for a refusal: an element (tag) or an item of the element tag, depth
    // sequences down.
    std::string Where(uint32_t tag, bool item, int depth) const {
        std::string where = (item ? "an item of " : "element ") + TagText(tag);
        if (depth > 0 && tag != topLevel_) where += " within " + TagText(topLevel_);
        return where;
    }
    // The bytes read besides what the top-level pixel data took of the picture's allowance.
    // (For a stored data set: the bytes its parse reads.)
    uint64_t RestRead() const {
        const uint64_t aside = pixelSpent_ + unread_;
        return Tell() > aside ? Tell() - aside : 0;
    }
    // What the parse of the data set read so far costs besides its picture: its bytes, each
    // element, item and fragment at its weight, and what how its elements stand adds (see ItemCost).
    uint64_t Cost() const {
        return RestRead() + elements_ * kElementWeight + items_ * kItemWeight + fragments_ * kFragmentWeight +
               passes_ * kPassWeight + lookups_ * kLookupWeight + copied_ + charsets_.Weight();
    }
    // A value of length bytes was skipped: a stored data set's parse leaves all but its first
    // kValueReadAtParse bytes in the file.
    void LeftInFile(uint64_t length) {
        if (allowance_ != nullptr && allowance_->stored() && length > kValueReadAtParse)
            unread_ += length - kValueReadAtParse;
    }
    // One more element of the current item, weighed by how it stands there.
    void Charge(uint16_t group, uint16_t element, uint32_t length) {
        const uint64_t value = length == kUndefinedLength ? 0 : length;
        const ItemCost::Charge charge = item_->Of(group, element, value);
        Note(charge);
        item_->Add(group, element, value, charge);
    }
    void Note(const ItemCost::Charge& charge) {
        passes_ += charge.passes;
        lookups_ += charge.lookups;
        copied_ += charge.copied;
    }

    // One more element, item or fragment (tag, item, depth as for Where), of length, weighed against
    // the allowance; false, refusing the file, when the allowance cannot hold it: a value beyond it
    // is never inflated. pixels: the top-level pixel data or one of its fragments.
    bool Weighed(uint32_t length, uint32_t tag, bool item, int depth, bool pixels) {
        if (allowance_ == nullptr) return true;
        ++(!item ? elements_ : pixels ? fragments_ : items_);
        const uint64_t declared = length == kUndefinedLength ? 0 : length;
        if (allowance_->stored()) {
            // Its items' contents are weighed as they are walked; its values as far as the parse reads
            // them.
            const uint64_t read = item && !pixels ? 0 : std::min(declared, kValueReadAtParse);
            return Cost() + read <= allowance_->Parse() || ParseRefused(read, tag, item, depth);
        }
        if (pixels) return PixelsAffordable(declared, tag, item, depth);
        // A value that could fit in the allowance does not "declare" more: what came before it did.
        if (declared > allowance_->Rest())
            return Refuse(Where(tag, item, depth) + " of its deflated data set declares " +
                          std::to_string(declared) + " bytes, more than " + allowance_->RestText());
        if (RestRead() + declared > allowance_->Rest())
            return Refuse("its deflated data set holds more than it may besides its pixel data: " +
                          std::to_string(RestRead() + declared) + " bytes pass " + allowance_->RestText() +
                          " at " + At(declared, tag, item, depth));
        if (Cost() + declared > allowance_->Parse()) return ParseRefused(declared, tag, item, depth);
        return true;
    }
    // Where the walk stopped, for a refusal: the element or item, of declared bytes, and the byte.
    std::string At(uint64_t declared, uint32_t tag, bool item, int depth) const {
        return Where(tag, item, depth) +
               (declared > 0 ? ", of " + std::to_string(declared) + " bytes," : std::string(",")) +
               " at byte " + std::to_string(Tell()) +
               (allowance_->stored() ? " of its data set" : " of its inflated data");
    }
    // The refusal of a data set whose parse would weigh more than the allowance, at the element,
    // item or fragment of declared bytes that passed it.
    bool ParseRefused(uint64_t declared, uint32_t tag, bool item, int depth) {
        overweight_ = true;
        // What how its elements stand adds, where it does.
        std::string how;
        if (passes_ > 0)
            how += ", the " + std::to_string(passes_) +
                   " elements its elements out of tag order are inserted past (" +
                   std::to_string(kPassWeight) + " bytes each)";
        if (lookups_ > 0)
            how += ", the " + std::to_string(lookups_) +
                   " private creators its private elements are looked up among (" +
                   std::to_string(kLookupWeight) + (kLookupWeight == 1 ? " byte" : " bytes") + " each)";
        if (copied_ > 0)
            how += ", the " + std::to_string(copied_) +
                   " bytes of private creator texts its private elements and creators hold";
        how += charsets_.Text();
        return Refuse(std::string(allowance_->stored() ? "its data set" : "its deflated data set") +
                      " weighs more than its parse may: its " + std::to_string(elements_) + " elements, " +
                      std::to_string(items_) + " items and " + std::to_string(fragments_) +
                      " fragments (at " + std::to_string(kElementWeight) + ", " +
                      std::to_string(kItemWeight) + " and " + std::to_string(kFragmentWeight) +
                      " bytes each, as their parse holds)" + how + " and " +
                      std::to_string(RestRead() + declared) + " bytes pass " + allowance_->ParseText() +
                      " at " + At(declared, tag, item, depth));
    }
    // The top-level pixel data (or one of their fragments) of declared bytes: they may hold the
    // picture the header declares, and beyond it what is left of the first kOtherElementBytes of the
    // rest (never what the deflate data add: a deflated picture holds at most 1 GiB). Each fragment
    // weighs in the parse as an item does.
    bool PixelsAffordable(uint64_t declared, uint32_t tag, bool fragment, int depth) {
        const uint64_t picture = allowance_->Pixel() > pixelSpent_ ? allowance_->Pixel() - pixelSpent_ : 0;
        const uint64_t spent = std::min(declared, picture), beyond = declared - spent;
        const uint64_t floor = std::min(allowance_->Rest(), kOtherElementBytes);
        if (beyond == 0 || RestRead() + beyond <= floor) {
            if (Cost() + beyond > allowance_->Parse()) return ParseRefused(declared, tag, fragment, depth);
            pixelSpent_ += spent;
            return true;
        }
        const std::string left = std::to_string(floor > RestRead() ? floor - RestRead() : 0) +
                                 " bytes left of the first 64 MiB its other elements may hold";
        const std::string what = fragment ? "a fragment of its pixel data (7FE0,0010) declares "
                                          : "its pixel data (7FE0,0010) declare ";
        if (allowance_->Pixel() == 0)
            return Refuse(what + std::to_string(declared) + " bytes, more than the " + left + ": " +
                          allowance_->PixelText());
        return Refuse(what + std::to_string(declared) + " bytes, more than " +
                      (fragment ? "the " + std::to_string(picture) + " bytes left of what " : std::string()) +
                      allowance_->PixelText() + " and the " + left);
    }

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
