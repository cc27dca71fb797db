// Sequences that keep their length through a write (see qd_save.h).
#include "writing/qd_save.h"

#include <dcmtk/dcmdata/dcostrmb.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"

namespace quordcmtk::detail {

namespace {

class KeptLengthSequence;

// A sequence's length as a write worked it out, for the encoding it was asked in.
struct KeptLength {
    const KeptLengthSequence* sequence = nullptr;
    Uint32 length = 0;
    E_TransferSyntax xfer = EXS_Unknown;
    E_EncodingType enctype = EET_ExplicitLength;
    bool known = false;
};

// The lengths of the write under way on this thread, by sequence (sorted by address); none outside
// a write. Held beside the sequences rather than in them: a sequence the size of DCMTK's takes the
// block of the one it replaces, where a larger one would leave each block free and take another
// (a report of 75,000 items held 44 MB more to be written than loaded).
thread_local std::vector<KeptLength> keptLengths;
thread_local bool writing = false;

class WriteUnderWay {
  public:
    explicit WriteUnderWay(std::vector<KeptLength>&& lengths) {
        keptLengths = std::move(lengths);
        std::sort(keptLengths.begin(), keptLengths.end(),
                  [](const KeptLength& a, const KeptLength& b) { return a.sequence < b.sequence; });
        writing = true;
    }
    ~WriteUnderWay() {
        writing = false;
        std::vector<KeptLength>().swap(keptLengths);
    }
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;
};

// A sequence whose length, once worked out for a write, is given again for the rest of it. DCMTK
// asks it for its length when it writes it, when it writes the sequence and item above it (each of
// which adds up what it holds), and where it recalculates group lengths; a write changes no length
// once it has worked out the lengths below it (group lengths are recalculated from the deepest item
// up, and hold 4 bytes whatever their value). It holds nothing DCMTK's own does not.
class KeptLengthSequence : public DcmSequenceOfItems {
  public:
    explicit KeptLengthSequence(const DcmTag& tag) : DcmSequenceOfItems(tag) {}

    Uint32 getLength(const E_TransferSyntax xfer, const E_EncodingType enctype) override {
        KeptLength* kept = writing ? Find() : nullptr;
        if (kept == nullptr) return DcmSequenceOfItems::getLength(xfer, enctype);
        if (!kept->known || xfer != kept->xfer || enctype != kept->enctype) {
            kept->length = DcmSequenceOfItems::getLength(xfer, enctype);
            kept->xfer = xfer;
            kept->enctype = enctype;
            kept->known = true;
        }
        return kept->length;
    }

  private:
    KeptLength* Find() const {
        const auto at = std::lower_bound(
            keptLengths.begin(), keptLengths.end(), this,
            [](const KeptLength& entry, const KeptLengthSequence* key) { return entry.sequence < key; });
        return at != keptLengths.end() && at->sequence == this ? &*at : nullptr;
    }
};

// A sequence of items as DCMTK's parse makes it (not a pixel sequence, nor one already kept).
bool PlainSequence(DcmElement& element) {
    return element.ident() == EVR_SQ && dynamic_cast<KeptLengthSequence*>(&element) == nullptr;
}

// Makes every sequence of the item, at any depth, a KeptLengthSequence holding its items, each
// listed in lengths; false when an element or item cannot be put back (the item then misses it). Its
// elements and items are walked in place: an item of a million elements is not listed for it.
bool KeepLengths(DcmItem& item, std::vector<KeptLength>& lengths) {
    bool any = false;
    for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr && !any; o = item.nextInContainer(o))
        any = PlainSequence(*static_cast<DcmElement*>(o));
    if (any) {
        // The item's elements are taken off its front and put back in their order, each in one step:
        // a sequence replaced where it stands would be inserted past every element above it.
        for (std::unique_ptr<DcmElement>& element : TakeElements(item)) {
            if (PlainSequence(*element)) {
                auto* parsed = static_cast<DcmSequenceOfItems*>(element.get());
                auto kept = std::make_unique<KeptLengthSequence>(parsed->getTag());
                while (parsed->card() > 0) {
                    std::unique_ptr<DcmItem> moved(parsed->remove(0UL));
                    if (!moved || kept->append(moved.get()).bad()) return false;
                    static_cast<void>(moved.release());
                }
                element = std::move(kept);
            }
            if (item.insert(element.get()).bad()) return false;
            static_cast<void>(element.release());
        }
    }
    for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr; o = item.nextInContainer(o)) {
        if (o->ident() != EVR_SQ) continue;
        auto& sequence = *static_cast<DcmSequenceOfItems*>(o);
        if (const auto* kept = dynamic_cast<const KeptLengthSequence*>(&sequence)) {
            lengths.emplace_back();
            lengths.back().sequence = kept;
        }
        for (DcmObject* inner = sequence.nextInContainer(nullptr); inner != nullptr;
             inner = sequence.nextInContainer(inner))
            if (!KeepLengths(*static_cast<DcmItem*>(inner), lengths)) return false;
    }
    return true;
}

void AppendLe16(std::string& bytes, Uint16 value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

void PutLe32(std::string& bytes, size_t at, Uint32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The length of what follows the header that ends at headerEnd, written into its last four bytes;
// false when it does not fit them (DCMTK's largest explicit length).
bool CloseLength(std::string& bytes, size_t headerEnd) {
    const size_t length = bytes.size() - headerEnd;
    if (length >= DCM_UndefinedLength) return false;
    PutLe32(bytes, headerEnd - 4, static_cast<Uint32>(length));
    return true;
}

// Appends the element as EncodeElement encodes it. A sequence's and its items' headers are written
// here as DCMTK writes them in Explicit VR Little Endian, each length filled in once what it covers
// is written; every other element is DCMTK's own encoding. giveUp: each item and element the
// element holds is taken out of it and deleted once appended.
bool AppendEncoded(DcmElement& element, std::string& bytes, bool giveUp = false) {
    constexpr E_TransferSyntax kSyntax = EXS_LittleEndianExplicit;
    if (element.ident() == EVR_SQ) {
        AppendLe16(bytes, element.getGTag());
        AppendLe16(bytes, element.getETag());
        const DcmVR vr(element.getVR());
        bytes.append(vr.getValidVRName(), 2);
        if (DcmVR(vr.getValidEVR()).usesExtendedLengthEncoding()) AppendLe16(bytes, 0);
        bytes.append(4, '\0');
        const size_t sequenceStart = bytes.size();
        auto& sequence = static_cast<DcmSequenceOfItems&>(element);
        // The next item or element after the one just appended (the first, once that one is given up).
        const auto next = [giveUp](DcmObject& container, DcmObject* appended) {
            return container.nextInContainer(giveUp ? nullptr : appended);
        };
        for (DcmObject* item = sequence.nextInContainer(nullptr); item != nullptr;
             item = next(sequence, item)) {
            AppendLe16(bytes, item->getGTag());
            AppendLe16(bytes, item->getETag());
            bytes.append(4, '\0');
            const size_t itemStart = bytes.size();
            auto& holder = *static_cast<DcmItem*>(item);
            for (DcmObject* inner = holder.nextInContainer(nullptr); inner != nullptr;
                 inner = next(holder, inner)) {
                if (!AppendEncoded(*static_cast<DcmElement*>(inner), bytes, giveUp)) return false;
                if (giveUp) delete holder.remove(inner);
            }
            if (!CloseLength(bytes, itemStart)) return false;
            if (giveUp) delete sequence.remove(&holder);
        }
        return CloseLength(bytes, sequenceStart);
    }
    // DCMTK writes a value the parse left in the file from the file, unheld; but one whose length is
    // no whole number of its values (an FD of 4,098 bytes) it reads past its end and writes empty,
    // and one of an odd length it pads only once loaded: those are loaded first.
    const size_t width = std::max<size_t>(DcmVR(element.getVR()).getValueWidth(), 2);
    if (!element.valueLoaded() && element.getLengthField() % width != 0 &&
        element.loadAllDataIntoMemory().bad())
        return false;
    const Uint32 length = element.calcElementLength(kSyntax, EET_ExplicitLength);
    if (length == DCM_UndefinedLength) return false;
    const size_t start = bytes.size();
    bytes.resize(start + length);
    DcmOutputBufferStream stream(&bytes[start], length);
    element.transferInit();
    const OFCondition status = element.write(stream, kSyntax, EET_ExplicitLength, nullptr);
    element.transferEnd();
    if (status.bad()) return false;
    void* buffer = nullptr;
    offile_off_t written = 0;
    stream.flushBuffer(buffer, written);
    return static_cast<Uint32>(written) == length;
}

}  // namespace

namespace {

// The values of odd length the parse left in the file: each is written a byte longer than DCMTK
// counts it (padded once loaded).
uint64_t OddValuesLeftInFile(DcmElement& element) {
    if (element.ident() != EVR_SQ) return !element.valueLoaded() && element.getLengthField() % 2 != 0 ? 1 : 0;
    uint64_t odd = 0;
    auto& sequence = static_cast<DcmSequenceOfItems&>(element);
    for (DcmObject* item = sequence.nextInContainer(nullptr); item != nullptr;
         item = sequence.nextInContainer(item))
        for (DcmObject* inner = item->nextInContainer(nullptr); inner != nullptr;
             inner = item->nextInContainer(inner))
            odd += OddValuesLeftInFile(*static_cast<DcmElement*>(inner));
    return odd;
}

// Room for the element's whole encoding at once: a string grown by doubling holds its old block and
// its new one together, half again of a long sequence's encoding beside what is left of its parse.
void ReserveEncoding(DcmElement& element, std::string& bytes) {
    const Uint32 length = element.calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength);
    if (length != DCM_UndefinedLength) bytes.reserve(length + OddValuesLeftInFile(element));
}

bool Encode(DcmElement& element, std::string& bytes, bool giveUp) {
    bytes.clear();
    ReserveEncoding(element, bytes);
    if (!AppendEncoded(element, bytes, giveUp)) {
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace

bool EncodeElement(DcmElement& element, std::string& bytes) {
    return Encode(element, bytes, false);
}

bool EncodeGivingUp(DcmElement& element, std::string& bytes) {
    return Encode(element, bytes, true);
}

OFCondition SaveFile(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                     E_EncodingType lengths, E_GrpLenEncoding groupLengths, E_FileWriteMode mode) {
    DcmDataset* data = file.getDataset();
    if (data == nullptr) return EC_IllegalCall;
    std::vector<KeptLength> kept;
    if (!KeepLengths(*data, kept))
        return makeOFCondition(OFM_dcmdata, 990, OF_error, "an element cannot be put back in its item");
    WriteUnderWay write(std::move(kept));
    return file.saveFile(path.c_str(), xfer, lengths, groupLengths, EPD_noChange, 0, 0, mode);
}

}  // namespace quordcmtk::detail
