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

// DCMTK's JPEG decoder reads a frame over several fragments by suspending at the end of each and
// resuming on the next: a marker segment or a block of entropy data that runs over more than two
// fragments loses the bytes of the middle ones (a valid frame whose header or scan data lies in
// fragments of a few bytes decodes wrong, with warnings). It also looks for a frame's sample
// precision in the frame's first fragment alone (its decoder of a whole pixel sequence in the
// first frame's). Each frame of several fragments (a frame starts at a fragment that starts a
// stream, as the weighing finds them) therefore has them joined into one in the file's own parse
// before DCMTK decodes it. The sequence is rebuilt in one pass: every item is taken off its front
// and put back at its end, joined where a frame lies over several (taking out each item by pointer
// searched the list from its start: two frames of 50,000 fragments took most of a minute). The
// offset table is emptied: its offsets name the items taken out, and the frames it would tell
// apart are a fragment each now.
void JoinJpegFrames(DcmPixelData& pixels, E_TransferSyntax xfer) {
    DcmPixelSequence* sequence = nullptr;
    if (xfer < EXS_JPEGProcess1 || xfer > EXS_JPEGProcess14SV1 ||
        pixels.getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || sequence == nullptr)
        return;
    const std::vector<DcmPixelItem*> items = detail::FragmentsOf(*sequence);
    auto bytesOf = [](DcmPixelItem* item) {
        Uint8* bytes = nullptr;
        return item->getLength() > 0 && item->getUint8Array(bytes).good() ? bytes : nullptr;
    };
    auto startsStream = [&](size_t i) {
        const Uint8* bytes = bytesOf(items[i]);
        return bytes != nullptr && items[i]->getLength() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    };
    // Each run of items that becomes one: a frame of several fragments joined, any other item alone.
    std::vector<std::pair<size_t, size_t>> runs;
    bool joins = false;
    for (size_t i = 1; i < items.size();) {
        size_t end = i + 1;
        while (end < items.size() && !startsStream(end)) ++end;
        if (!startsStream(i)) end = i + 1;  // bytes before the first stream: left as they are
        uint64_t joined = 0;
        for (size_t k = i; k < end; ++k) joined += items[k]->getLength();
        if (joined >= 0xFFFFFFF0u) return;
        joins = joins || end > i + 1;
        runs.emplace_back(i, end);
        i = end;
    }
    if (!joins) return;
    // Taking a list's front item fails only when the list holds none: every item is taken. Were one
    // kept back, the items could not be put back in order (DCMTK inserts after a position, never
    // before the first): the read fails, and the parse holds too few fragments to decode, rather
    // than decode them shuffled.
    std::vector<std::unique_ptr<DcmPixelItem>> taken = detail::TakeFragments(*sequence);
    if (taken.size() != items.size())
        throw std::runtime_error("its pixel data's fragments cannot be rearranged");
    taken[0]->putUint8Array(nullptr, 0);
    sequence->insert(taken[0].release());
    for (const auto& [first, end] : runs) {
        bool whole = true;  // the run now lies in its first item
        if (end > first + 1) {
            std::vector<Uint8> joined;
            for (size_t k = first; k < end; ++k)
                if (const Uint8* bytes = bytesOf(taken[k].get()))
                    joined.insert(joined.end(), bytes, bytes + taken[k]->getLength());
            whole = taken[first]->putUint8Array(joined.data(), static_cast<Uint32>(joined.size())).good();
        }
        sequence->insert(taken[first].release());
        for (size_t k = first + 1; !whole && k < end; ++k) sequence->insert(taken[k].release());
    }
}

// JoinJpegFrames on every compressed Pixel Data element of the data set, at every depth (icons
// are decoded with the image).
void JoinEveryJpegFrame(DcmItem& root, E_TransferSyntax xfer) {
    if (xfer < EXS_JPEGProcess1 || xfer > EXS_JPEGProcess14SV1) return;
    std::vector<DcmPixelData*> found;
    DcmStack stack;
    while (root.search(DCM_PixelData, stack, ESM_afterStackTop, OFTrue).good())
        if (auto* element = dynamic_cast<DcmElement*>(stack.top());
            element != nullptr && element->ident() == EVR_PixelData &&
            element->getLengthField() == DCM_UndefinedLength)
            found.push_back(static_cast<DcmPixelData*>(element));
    for (DcmPixelData* pixels : found) JoinJpegFrames(*pixels, xfer);
}

}  // namespace

}  // namespace quordcmtk::pixels

namespace quordcmtk {
using detail::DecoderComplaint;
using detail::ResetDecoderComplaint;
using pixels::Describe;
using pixels::JoinEveryJpegFrame;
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
    JoinEveryJpegFrame(root, xfer);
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
        JoinEveryJpegFrame(*data, data->getOriginalXfer());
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
