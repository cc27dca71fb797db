#include "pixels/qd_encapsulated.h"

#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/qd_dcmtk_lists.h"
#include "pixels/qd_codec_streams.h"
#include "pixels/qd_native_frames.h"
#include "pixels/qd_pixel_description.h"

namespace quordcmtk::pixels {
using detail::DecoderComplaint;
using detail::ResetDecoderComplaint;

const detail::PixelFacts& WeighedFacts(DcmFileFormat& file) {
    thread_local detail::PixelFacts unkept;
    detail::PixelFacts* kept = detail::KeptPixelFacts(file);
    if (kept != nullptr && kept->weighed) return *kept;
    detail::PixelFacts& facts = kept != nullptr ? *kept : unkept;
    E_TransferSyntax xfer = EXS_Unknown;
    DcmElement* element = TopPixelData(file, xfer);
    facts = detail::PixelFacts();
    facts.weighed = true;
    if (element && DcmXfer(xfer).isEncapsulated() && element->getLengthField() == DCM_UndefinedLength)
        facts = Weigh(*file.getDataset(), element, xfer);
    return facts;
}

namespace {

// A pixel sequence whose items DCMTK's decoders reach in one step. They ask for each fragment by its
// position, which a plain sequence finds by walking from its first item: a data set's decode cost
// the square of its fragments (32,000 frames of a fragment each took seconds). The index is kept as
// items are appended, and dropped by any other change, which leaves the sequence's own walk.
class IndexedPixelSequence : public DcmPixelSequence {
  public:
    IndexedPixelSequence() : DcmPixelSequence(DCM_PixelSequenceTag) {}

    OFCondition insert(DcmPixelItem* item, unsigned long where = DCM_EndOfListIndex) override {
        const bool appended = where >= card() && index_.size() == card();
        const OFCondition status = DcmPixelSequence::insert(item, where);
        if (status.good() && appended)
            index_.push_back(item);
        else
            index_.clear();
        return status;
    }
    OFCondition getItem(DcmPixelItem*& item, const unsigned long num) override {
        if (index_.size() != card() || num >= index_.size()) return DcmPixelSequence::getItem(item, num);
        item = index_[num];
        return EC_Normal;
    }
    OFCondition remove(DcmPixelItem*& item, const unsigned long num) override {
        index_.clear();
        return DcmPixelSequence::remove(item, num);
    }
    OFCondition remove(DcmPixelItem* item) override {
        index_.clear();
        return DcmPixelSequence::remove(item);
    }
    OFCondition clear() override {
        index_.clear();
        return DcmPixelSequence::clear();
    }

  private:
    std::vector<DcmPixelItem*> index_;
};

// The syntaxes whose data sets DCMTK's codec list decodes whole: its own decoders, which reach a
// frame's fragments by position, and the wrapper's JPEG 2000 one registered there, which takes the
// offset table at its word where it has several fragments a frame.
bool DecodedThroughDcmtk(E_TransferSyntax xfer) {
    return (xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess14SV1) || xfer == EXS_JPEGLSLossless ||
           xfer == EXS_JPEGLSLossy || xfer == EXS_RLELossless || xfer == EXS_JPEG2000LosslessOnly ||
           xfer == EXS_JPEG2000;
}

// The pixel data of a file to be decoded whole, rebuilt for DCMTK's decoders. Each frame that lies
// over several fragments has them joined into one (the same bytes in the same order), so that its
// decoder takes it in one piece: DCMTK's JPEG decoder reads a frame over several fragments by
// suspending at the end of each and resuming on the next, and a marker segment or a block of
// entropy data that runs over more than two fragments loses the bytes of the middle ones (a valid
// frame in fragments of a few bytes decodes wrong, with warnings); it also looks for a frame's
// sample precision in the frame's first fragment alone (its decoder of a whole pixel sequence in
// the first frame's). A frame starts where the weighing found it (Weigh: at the stream that starts
// it; RLE, where the frame before it has every byte of its segments) and holds its own stream alone,
// so that the frames decoded are the ones a load reads, whatever the offset table says: fragments
// that are no frame's (bytes before the first, a stream no frame names) are left out. The items go
// into an IndexedPixelSequence in one pass: every item is taken off the old sequence's front and put
// at the new one's end (taking out each item by pointer searched the list from its start: two frames
// of 50,000 fragments took most of a minute). The offset table is emptied: its offsets name the
// items taken out, and the frames it would tell apart are a fragment each now.
void JoinFrames(DcmItem& holder, DcmPixelData& pixels, E_TransferSyntax xfer) {
    DcmPixelSequence* sequence = nullptr;
    const DcmRepresentationParameter* parameter = nullptr;
    if (!DecodedThroughDcmtk(xfer) || pixels.getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
        sequence == nullptr)
        return;
    E_TransferSyntax original = EXS_Unknown;
    pixels.getOriginalRepresentationKey(original, parameter);
    if (original != xfer) return;  // the sequence read from the file is the one decoded
    const std::vector<DcmPixelItem*> items = detail::FragmentsOf(*sequence);
    if (items.size() < 3) return;  // a fragment at most: reached in one step
    auto bytesOf = [](DcmPixelItem* item) {
        Uint8* bytes = nullptr;
        return item->getLength() > 0 && item->getUint8Array(bytes).good() ? bytes : nullptr;
    };
    const detail::PixelFacts facts = Weigh(holder, &pixels, xfer);
    if (!facts.shortfall.empty() || facts.frameStart.empty()) return;
    // Each frame's run of items, which becomes one: its stream whole (StreamEnd; RLE, the fragments up
    // to the next frame's).
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t f = 0; f < facts.frameStart.size(); ++f) {
        const size_t first = facts.frameStart[f];
        const size_t next = f + 1 < facts.frameStart.size() ? facts.frameStart[f + 1] : items.size();
        if (first < 1 || first >= next || next > items.size()) return;
        const size_t end = StreamEnd(items, first, next, xfer);
        uint64_t joined = 0;
        for (size_t k = first; k < end; ++k) joined += items[k]->getLength();
        if (joined >= 0xFFFFFFF0u) return;
        runs.emplace_back(first, end);
    }
    // Taking a list's front item fails only when the list holds none: every item is taken. Were one
    // kept back, the items could not be put back in order: the read fails, and the parse holds too
    // few fragments to decode, rather than decode them shuffled.
    std::vector<std::unique_ptr<DcmPixelItem>> taken = detail::TakeFragments(*sequence);
    if (taken.size() != items.size())
        throw std::runtime_error("its pixel data's fragments cannot be rearranged");
    auto* indexed = new IndexedPixelSequence();
    static_cast<void>(indexed->changeXfer(xfer));
    // Owned by the pixel data from here, which drops the emptied sequence and its parameter.
    pixels.putOriginalRepresentation(xfer, parameter != nullptr ? parameter->clone() : nullptr, indexed);
    taken[0]->putUint8Array(nullptr, 0);
    indexed->insert(taken[0].release());
    for (const auto& [first, end] : runs) {
        bool whole = true;  // the run now lies in its first item
        if (end > first + 1) {
            std::vector<Uint8> joined;
            for (size_t k = first; k < end; ++k)
                if (const Uint8* bytes = bytesOf(taken[k].get()))
                    joined.insert(joined.end(), bytes, bytes + taken[k]->getLength());
            whole = taken[first]->putUint8Array(joined.data(), static_cast<Uint32>(joined.size())).good();
        }
        indexed->insert(taken[first].release());
        for (size_t k = first + 1; !whole && k < end; ++k) indexed->insert(taken[k].release());
    }
}

// JoinFrames on every compressed Pixel Data element of the data set, at every depth (icons are
// decoded with the image).
void JoinEveryFrame(DcmItem& root, E_TransferSyntax xfer) {
    if (!DecodedThroughDcmtk(xfer)) return;
    std::vector<std::pair<DcmItem*, DcmPixelData*>> found;
    DcmStack stack;
    while (root.search(DCM_PixelData, stack, ESM_afterStackTop, OFTrue).good()) {
        auto* element = dynamic_cast<DcmElement*>(stack.top());
        // The stack holds the element and the items and sequences above it, the root aside.
        DcmItem* holder = stack.card() > 1 ? dynamic_cast<DcmItem*>(stack.elem(1)) : &root;
        if (element != nullptr && holder != nullptr && element->ident() == EVR_PixelData &&
            element->getLengthField() == DCM_UndefinedLength)
            found.emplace_back(holder, static_cast<DcmPixelData*>(element));
    }
    for (const auto& [holder, pixels] : found) JoinFrames(*holder, *pixels, xfer);
}

}  // namespace

}  // namespace quordcmtk::pixels

namespace quordcmtk {
using detail::DecoderComplaint;
using detail::ResetDecoderComplaint;
using pixels::Describe;
using pixels::JoinEveryFrame;
using pixels::MendBigEndian32;
using pixels::PixelDescription;
using pixels::Weigh;

namespace detail {

bool EveryPixelDataDecodable(DcmItem& root, E_TransferSyntax xfer) {
    if (!DcmXfer(xfer).isEncapsulated()) return true;
    DcmStack stack;
    while (root.search(DCM_PixelData, stack, ESM_afterStackTop, OFTrue).good()) {
        auto* element = dynamic_cast<DcmElement*>(stack.top());
        // The stack holds the element and the items and sequences above it, the root aside.
        DcmItem* holder = stack.card() > 1 ? dynamic_cast<DcmItem*>(stack.elem(1)) : &root;
        if (!element || !holder) return false;
        if (element->getLengthField() != DCM_UndefinedLength) continue;  // native: nothing decoded
        if (!Weigh(*holder, element, xfer).shortfall.empty()) return false;
    }
    return true;
}

bool DecodeEveryPixelData(DcmDataset& root, E_TransferSyntax xfer) {
    if (!EveryPixelDataDecodable(root, xfer)) return false;
    JoinEveryFrame(root, xfer);
    ResetDecoderComplaint();
    return root.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good() && DecoderComplaint().empty();
}

}  // namespace detail

namespace detail {

bool PreparePixelsForSyntax(DcmFileFormat& file, E_TransferSyntax target) {
    // Decoding for another syntax must not make pixels the file does not hold.
    DcmDataset* data = file.getDataset();
    if (!EveryPixelDataDecodable(*data, data->getOriginalXfer())) return false;
    if (!DcmXfer(target).isEncapsulated()) {
        JoinEveryFrame(*data, data->getOriginalXfer());
        // The facts kept with the parse name items the joins removed: they are weighed again.
        if (detail::PixelFacts* kept = detail::KeptPixelFacts(file)) *kept = detail::PixelFacts();
    }
    // The extended offset table and its lengths locate the fragments of the pixel data as they were
    // encoded: native pixel data have none, and pixel data encoded anew lie elsewhere. Every pixel
    // data element is decoded or encoded anew, an icon's in a sequence item too: so are its tables.
    if (!DcmXfer(target).isEncapsulated() || target != data->getOriginalXfer())
        for (const DcmTagKey& key : {DCM_ExtendedOffsetTable, DCM_ExtendedOffsetTableLengths})
            static_cast<void>(data->findAndDeleteElement(key, OFTrue, OFTrue));
    const PixelDescription d = Describe(file);
    if (!d.hasPixelData || DcmXfer(target).getByteOrder() != EBO_LittleEndian) return true;
    return MendBigEndian32(file, d);
}

}  // namespace detail

}  // namespace quordcmtk
