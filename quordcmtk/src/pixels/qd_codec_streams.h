// The streams of the compressed encodings read here before their decoders see them: JPEG's markers
// and frame header, RLE's segments, JPEG-LS's and JPEG 2000's headers, each weighed against the
// frames the data set declares, without decoding.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <string>
#include <vector>

#include "core/qd_common.h"

namespace quordcmtk::pixels {

// One item of a pixel sequence: its bytes and its index in the sequence (1 = the first fragment).
struct Piece {
    const Uint8* bytes = nullptr;
    Uint32 length = 0;
    Uint32 item = 0;
};

// The frames one Pixel Data element must fill, as the item that holds it declares them.
struct FrameShape {
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0, planar = 0;
    Sint32 frames = 1;
    unsigned long long Values() const { return static_cast<unsigned long long>(rows) * columns * samples; }
};

// One RLE frame walked as DCMTK's decoder walks it: the header (segment count, then each segment's
// offset) at the start of pieces[first], the segments at those offsets in the bytes of that piece
// and the following ones run together, the last segment going on from piece to piece until it
// has a byte for every pixel. A segment stands for one byte of one sample of every pixel, most
// significant first; out (null: count only) receives the frame's cells in little-endian order, by
// pixel or by plane as the planar configuration says. Returns why the frame cannot be filled,
// empty when it can; next: the piece after the last one the frame used.
std::string RleFrame(const std::vector<Piece>& pieces, size_t first, const FrameShape& s, Sint32 frame,
                     uint8_t* out, size_t& next);

// Whether the fragments from items[at] on start a stream of the compressed syntax xfer: a JPEG or
// JPEG-LS start of image, a JPEG 2000 codestream's SOC and SIZ or a JP2 file's signature box. Read
// over the bytes of that fragment and the next ones joined, empty ones passed over: an encoder may
// cut a stream anywhere, inside its first marker too. An empty fragment starts none. items: a pixel
// sequence's items as FragmentsOf gives them, the offset table first.
bool StartsStream(const std::vector<DcmPixelItem*>& items, size_t at, E_TransferSyntax xfer);

// Where the stream that starts at items[first] ends: the next fragment before end that starts a
// stream past the bytes the stream's own markers and boxes say are its (a JP2 file's codestream box
// starts like a codestream, a JPEG comment may hold a start of image), or end. A frame is decoded
// from the fragments of its own stream, whole, never with a stream after it (the next frame's, or
// one that is no frame's).
size_t StreamEnd(const std::vector<DcmPixelItem*>& items, size_t first, size_t end, E_TransferSyntax xfer);

// The encapsulated data of one Pixel Data element weighed against the frames the item holding it
// declares, without decoding (facts.shortfall says why they cannot be filled, empty when they
// can): a fragment for each frame; for JPEG every fragment's marker walk (DCMTK's decoders trust
// the markers blindly) and each stream's entropy data against the fewest bits its frame can take;
// an RLE frame's segments counted out in full, as DCMTK's decoder walks them; a JPEG-LS or
// JPEG 2000 stream's header against the frame. Where each frame starts is kept, so that the
// decode takes each frame from its own stream's fragments (StreamEnd): with a stream a frame, where
// each starts; one frame, its first stream; more streams than frames, where an offset table names a
// stream for each frame, and refused without one.
detail::PixelFacts Weigh(DcmItem& holder, DcmElement* element, E_TransferSyntax xfer);

}  // namespace quordcmtk::pixels
