// The walk of a data set's element headers before DCMTK parses it (see qd_byte_walk.h).
#include "prescan/qd_byte_walk.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace quordcmtk::prescan {

std::string TagText(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
    return text;
}

bool Walker::Elements(Syntax syntax, uint64_t end, bool recordItem, int depth, bool meta,
                      MetaInfo* metaInfo) {
    // The item's own counters while its elements are walked; those around it again after. The
    // top-level item's stay from one call to the next (the meta header's group 0002, then the
    // elements its group length covers).
    ItemCost inner = item_ != nullptr ? item_->Within() : ItemCost{};
    const struct Restore {
        ItemCost*& slot;
        ItemCost* outer;
        ~Restore() { slot = outer; }
    } restore{item_, item_};
    item_ = item_ != nullptr ? &inner : &top_;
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

bool Walker::Run(Syntax syntax, uint64_t end, bool recordItem, int depth) {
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
            cost + charged + charge.Weight() + at + 8 + length + (objects + 1) * kElementWeight > parseLimit)
            break;
        if (length >= 8 && U16(e + 8, big) == 0xFFFE && U16(e + 10, big) == 0xE000) break;
        if (depth == 0 && (Allowance::Sizes(group, element) || (group == 0x7FE0 && element == 0x0010))) break;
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

Walker::Got Walker::ReadHeader(Syntax syntax, Header& h) {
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

bool Walker::Value(Syntax syntax, uint16_t group, uint16_t element, const char* vr, uint32_t length,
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
    if (metaInfo && group == 0x0002 && element == 0x0000 && length == 4 && metaInfo->groupLengthEnd == 0) {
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

bool Walker::Items(Syntax syntax, uint64_t end, bool records, bool fragments, int depth, uint32_t owner) {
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

bool Walker::CharacterSet(uint32_t length, int depth) {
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

bool Walker::RecordType(uint32_t length) {
    size_t current = 0;
    uint8_t chunk[4096];
    for (uint32_t done = 0; done < length && !unsafe_;) {
        const uint32_t step = std::min<uint32_t>(length - done, sizeof chunk);
        if (!Read(chunk, step)) return PastEnd();
        for (uint32_t i = 0; i < step; ++i) {
            current = chunk[i] == '\\' ? 0 : current + 1;
            if (current > kCodeStringMax)
                Refuse("a directory record's Directory Record Type (0004,1430) holds a value longer than " +
                       std::to_string(kCodeStringMax) + " characters");
        }
        done += step;
    }
    return true;
}

bool Walker::PastEnd() {
    pastEnd_ = true;
    return false;
}

bool Walker::Cut(bool tagRead) {
    cut_ = true;
    cutInTag_ = !tagRead;
    return false;
}

bool Walker::Refuse(const std::string& why) {
    if (!unsafe_) why_ = why;
    unsafe_ = true;
    return false;
}

std::string Walker::Where(uint32_t tag, bool item, int depth) const {
    std::string where = (item ? "an item of " : "element ") + TagText(tag);
    if (depth > 0 && tag != topLevel_) where += " within " + TagText(topLevel_);
    return where;
}

uint64_t Walker::RestRead() const {
    const uint64_t aside = pixelSpent_ + unread_;
    return Tell() > aside ? Tell() - aside : 0;
}

uint64_t Walker::Cost() const {
    return RestRead() + elements_ * kElementWeight + items_ * kItemWeight + fragments_ * kFragmentWeight +
           passes_ * kPassWeight + (lookups_ + repeatLookups_) * kLookupWeight + copied_ + cached_ +
           carried_ + charsets_.Weight() + leftInFile_ * kValueInFileWeight;
}

void Walker::LeftInFile(uint64_t length) {
    if (allowance_ != nullptr && allowance_->stored() && length > kValueReadAtParse) {
        unread_ += length;
        ++leftInFile_;
    }
}

void Walker::Charge(uint16_t group, uint16_t element, uint32_t length) {
    const uint64_t value = length == kUndefinedLength ? 0 : length;
    const ItemCost::Charge charge = item_->Of(group, element, value);
    Note(charge);
    item_->Add(group, element, value, charge);
}

void Walker::Note(const ItemCost::Charge& charge) {
    passes_ += charge.passes;
    lookups_ += charge.lookups;
    copied_ += charge.copied;
    repeats_ += charge.repeats;
    repeatLookups_ += charge.repeatLookups;
    cached_ += charge.cached;
}

bool Walker::Weighed(uint32_t length, uint32_t tag, bool item, int depth, bool pixels) {
    if (allowance_ == nullptr) return true;
    ++(!item ? elements_ : pixels ? fragments_ : items_);
    const uint64_t declared = length == kUndefinedLength ? 0 : length;
    if (allowance_->stored()) {
        // Its items' contents are weighed as they are walked; a value the parse reads at its bytes,
        // one it leaves in the file at what keeps its place there (its bytes weigh when it is read).
        const uint64_t read = item && !pixels                ? 0
                              : declared > kValueReadAtParse ? kValueInFileWeight
                                                             : declared;
        return Cost() + read <= allowance_->Parse() || ParseRefused(read, tag, item, depth);
    }
    if (pixels) return PixelsAffordable(declared, tag, item, depth);
    // A value that could fit in the allowance does not "declare" more: what came before it did.
    if (declared > allowance_->Rest())
        return Refuse(std::string(kCostlier) + "a value longer than its deflated data set may hold\n" +
                      Where(tag, item, depth) + " of its deflated data set declares " + Grouped(declared) +
                      " bytes, more than " + allowance_->RestText() + ".");
    if (RestRead() + declared > allowance_->Rest())
        return Refuse(std::string(kCostlier) + "its deflated data set inflates to more than it may hold\n" +
                      "Besides its pixel data it would hold " + Grouped(RestRead() + declared) +
                      " bytes, more than " + allowance_->RestText() + ": the limit is passed " +
                      At(declared, tag, item, depth) + ".");
    if (Cost() + declared > allowance_->Parse()) return ParseRefused(declared, tag, item, depth);
    return true;
}

std::string Walker::At(uint64_t declared, uint32_t tag, bool item, int depth) const {
    return "at byte " + Grouped(Tell()) +
           (allowance_->stored() ? " of the file" : " of its inflated data set") + ", " +
           Where(tag, item, depth) + (declared > 0 ? " (of " + Grouped(declared) + " bytes)" : std::string());
}

bool Walker::ParseRefused(uint64_t declared, uint32_t tag, bool item, int depth) {
    overweight_ = true;
    const std::string part = metaHeader_            ? "its meta header"
                             : allowance_->stored() ? "its data set"
                                                    : "its deflated data set";
    const uint64_t bytes = RestRead() + declared;
    // The summary names what weighs most.
    const struct {
        uint64_t weight;
        const char* cause;
    } parts[] = {
        {elements_ * kElementWeight, "too many elements"},
        {items_ * kItemWeight, "too many sequence items"},
        {fragments_ * kFragmentWeight, "too many pixel data fragments"},
        {bytes, "too much data"},
        {passes_ * kPassWeight, "elements far out of tag order"},
        {lookups_ * kLookupWeight, "private elements among too many private creators"},
        {repeatLookups_ * kLookupWeight + cached_, "a private creator cache that grows with each element"},
        {copied_, "long private creator texts copied into many elements"},
        {charsets_.Weight(), "too many distinct character sets"},
        {leftInFile_ * kValueInFileWeight, "too many long values"},
    };
    const auto* most = std::max_element(std::begin(parts), std::end(parts),
                                        [](const auto& a, const auto& b) { return a.weight < b.weight; });
    std::string details = "Its parse would weigh more than " + allowance_->ParseText() +
                          ": the ceiling is passed " + At(declared, tag, item, depth) + ". It counts " +
                          Grouped(elements_) + " elements, " + Grouped(items_) + " items and " +
                          Grouped(fragments_) + " fragments (" + std::to_string(kElementWeight) + ", " +
                          std::to_string(kItemWeight) + " and " + std::to_string(kFragmentWeight) +
                          " bytes each, as their parse holds them), " + Grouped(bytes) + " bytes read";
    if (carried_ > 0) details += ", " + Grouped(carried_) + " for the elements of its meta header";
    if (passes_ > 0)
        details += ", " + Grouped(passes_) + " steps inserting elements out of tag order (" +
                   std::to_string(kPassWeight) + " bytes each)";
    if (lookups_ > 0)
        details += ", " + Grouped(lookups_) + " steps looking private elements up among private creators (" +
                   std::to_string(kLookupWeight) + (kLookupWeight == 1 ? " byte" : " bytes") + " each)";
    if (repeats_ > 0)
        details += ", " + Grouped(repeats_) + " entries added again to the private creator cache (" +
                   Grouped(cached_) + " bytes) and " + Grouped(repeatLookups_) + " lookup steps over them";
    if (copied_ > 0) details += ", " + Grouped(copied_) + " bytes of private creator texts copied";
    if (leftInFile_ > 0)
        details += ", " + Grouped(leftInFile_) + " values left in the file until they are read (" +
                   std::to_string(kValueInFileWeight) + " bytes each)";
    details += charsets_.Text();
    return Refuse(std::string(kCostlier) + most->cause + " in " + part + "\n" + details + ".");
}

bool Walker::PixelsAffordable(uint64_t declared, uint32_t tag, bool fragment, int depth) {
    const uint64_t picture = allowance_->Pixel() > pixelSpent_ ? allowance_->Pixel() - pixelSpent_ : 0;
    const uint64_t spent = std::min(declared, picture), beyond = declared - spent;
    const uint64_t floor = std::min(allowance_->Rest(), kOtherElementBytes);
    if (beyond == 0 || RestRead() + beyond <= floor) {
        if (Cost() + beyond > allowance_->Parse()) return ParseRefused(declared, tag, fragment, depth);
        pixelSpent_ += spent;
        return true;
    }
    const std::string left = Grouped(floor > RestRead() ? floor - RestRead() : 0) +
                             " bytes left of the first 64 MiB its other elements may hold";
    const std::string what = std::string(kCostlier) + "its pixel data are longer than its picture\n" +
                             (fragment ? "A fragment of its pixel data (7FE0,0010) declares "
                                       : "Its pixel data (7FE0,0010) declare ");
    if (allowance_->Pixel() == 0)
        return Refuse(what + Grouped(declared) + " bytes, more than the " + left + ": " +
                      allowance_->PixelText() + ".");
    return Refuse(what + Grouped(declared) + " bytes, more than " +
                  (fragment ? "the " + Grouped(picture) + " bytes left of what " : std::string()) +
                  allowance_->PixelText() + " and the " + left + ".");
}

}  // namespace quordcmtk::prescan
