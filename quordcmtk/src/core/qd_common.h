// Shared helpers of the toolkit wrapper: one-time DCMTK set-up, loading a file (privately, or through
// the one-file cache that the read-only entries share), value texts, writing a file through a
// temporary name and keeping a DICOMDIR's record links across a rewrite.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/qd_value_reads.h"

namespace quordcmtk::detail {

// Registers the JPEG, JPEG-LS, RLE and JPEG 2000 decoders, has standard elements stored as UN read
// with their dictionary VR, and quiets DCMTK's logger; safe to call often.
void EnsureInitialised();

// What DCMTK's JPEG decoder last said of data that lost pixels on this thread (a scan cut short or
// holding bad codes: it fills such a frame and reports success), empty when nothing since the reset:
// a decode is checked by resetting before it and reading after. Warnings that lose nothing (stray
// bytes before a marker, an unknown JFIF revision) are none.
void ResetDecoderComplaint();
const std::string& DecoderComplaint();

// Decoded frames beyond this many values are refused: no real image comes near it, and a damaged
// header must not make us allocate gigabytes.
inline constexpr unsigned long long kMaxDecodedValues = 1ull << 28;

enum class LoadDepth { kHeaderOnly, kWholeFile };

// Loads path into a private file, for callers that change what they load (writers) or hand it to
// DicomImage for rendering. kHeaderOnly stops at the pixel data. Refuses what is not a regular file.
// Text values are converted to UTF-8 per the file's character sets (qd_charset.h); the Specific
// Character Set element still reads as the file has it. Releases the cached file when it
// is another one.
[[nodiscard]] bool Load(const std::string& path, DcmFileFormat& file, LoadDepth depth, bool toUtf8 = true);

// DCMTK reads an element stored as UN with its dictionary's VR, and one that is "US or SS" as US,
// whatever the pixels: a signed image's Pixel Padding Value -2000 would read (and be written
// again) as 63536. Such elements of the data set are made to follow the Pixel Representation, as
// they do in implicit VR. unknown: the data set's elements stored as UN (WalkRefusal finds
// them). Load does this itself.
void SignUnknownValues(DcmFileFormat& file, const std::vector<uint32_t>& unknown);

// What a caller of LoadShared reads of the text values. Callers that want the file's own bytes of
// text values use Load.
enum class TextForm {
    kUtf8,     // every text value converted to UTF-8, as Load with toUtf8 (for a writer that carries the
               // data set): the bytes the conversion adds are charged to the parse before it is made
    kAsked,    // text values as the file stores them, each decoded into UTF-8 by ElementText when
               // a caller asks for it: a reader holds the UTF-8 of what it asks, not of every text
    kIgnored,  // nothing a character set changes: numbers, UIDs, code strings, pixels, meta header
};

// A parsed file shared with the cache. The caller only reads it: it never changes an element, and
// hands it to nothing that does (DicomImage decodes without changing it when asked for partial
// access on a dataset whose pixel value is not loaded).
using SharedFile = std::shared_ptr<DcmFileFormat>;

// What the pixel entries learnt of a parsed file's top-level compressed pixel data, kept with the
// parse so that the entries made in turn on it weigh it once.
struct PixelFacts {
    bool weighed = false;
    std::string shortfall;             // why its frames cannot be filled; empty when they can
    std::vector<uint32_t> frameStart;  // each frame's first item in the pixel sequence (1 = the first
                                       // fragment), empty when the file does not tell
    uint8_t jpegPrecision = 0;         // JPEG: its frames' sample precision, which sets the decoded cells
    // The pixel sequence's items (the offset table first), for reaching a frame's fragments without
    // walking the sequence again; valid while the parse is.
    std::vector<DcmPixelItem*> items;
};

// A file as LoadShared parses it: the data set, what was learnt of its pixels, and its ledger (what it
// weighs, with the values loaded into it since: see qd_value_reads.h).
class ParsedFile : public DcmFileFormat {
  public:
    PixelFacts pixels;
    std::shared_ptr<ParseLedger> ledger;
    // Its text values were converted to UTF-8 (TextForm::kUtf8); otherwise they are as the file
    // stores them, and ElementText decodes each one it is asked for.
    bool utf8 = false;
};

// The facts kept with a file LoadShared parsed; null for any other.
PixelFacts* KeptPixelFacts(DcmFileFormat& file);

// Why this thread's last parse that refused path refused it (its safety walk's reason, or where
// DCMTK's parse stopped, in DicomRefusal's words), while the file is the one it refused (the same
// identity as the cache weighs); empty otherwise. A refusal is so reported without parsing the
// file again. A refusal the file's bytes did not cause (an open or a read of it failed: "it cannot
// be read: Input/output error"; memory ran out) is reported once, then forgotten: the next entry
// parses the file again.
std::string KeptRefusal(const std::string& path);

// The element DCMTK was reading when its parse stopped: the last one of the data set, inside the
// last item of a sequence that ends it ("(300A,012C)"). Empty when nothing was read.
std::string LastElementTag(DcmItem* item);

// Why DCMTK's parse of a file failed with status, in words for a user ("it ends inside the value of
// element (300A,012C): the file is cut short or damaged"); withMeta: the file starts with a preamble
// and "DICM".
std::string ParseRefusal(DcmFileFormat& file, const OFCondition& status, bool withMeta);

// Parses a file held in memory as Load does (up to the pixel data; texts converted to UTF-8);
// false when the bytes are not a DICOM file DCMTK can safely read.
[[nodiscard]] bool LoadBytes(const std::string& bytes, DcmFileFormat& file);

// Loads path as Load does, through a cache of one file, so that the entries a caller makes in turn
// on one file parse it once. The cached file is handed back while the path names the same file
// (device, inode, size, modification and change times as when it was parsed, and the file had not
// changed in the two seconds before it was parsed: file times are too coarse to tell a file from
// its rewrite within that time), it was read deep
// enough (the whole file serves a header request), and nobody else holds it (a holder may read lazily loaded
// values: two users would race; the second then gets a private parse). Anything else parses the
// file anew and replaces the cached one, which is released first: the cache never holds more than
// one file. Null when the file cannot be loaded (the cache is then empty).
SharedFile LoadShared(const std::string& path, LoadDepth depth, TextForm text);

// Releases the cached file when it is path's (or whatever it is, for an empty path, which also
// frees this thread's kept blocks).
void ForgetCachedFile(const std::string& path = std::string());

// What the roads of this thread's FileReadScope of path took beside the parse (see Road); null when
// no scope of path is open.
uint64_t* ScopeTakings(const std::string& path);

// This thread's kept block of each use, at least bytes long and 8-byte aligned, its contents
// unset: one read after another reuses it instead of allocating and faulting in a new one. Valid
// until the next call for the same use, TrimKeptBlocks() or ForgetCachedFile() on this thread.
// Throws std::bad_alloc when it cannot be had.
enum class KeptUse { kHead, kPixels };
uint8_t* KeptBlock(KeptUse use, size_t bytes);

// Frees this thread's kept blocks that are larger than an ordinary slice needs: each pixel read
// ends with it, so that a large picture's block does not stay once the picture is made.
void TrimKeptBlocks();

// The value text of an element as callers see it: normalised, multi-values joined with '\'. A text
// value of a parse whose texts are as the file stores them (TextForm::kAsked) is decoded into UTF-8
// under the character set in force where it stands. A value the parse left in the file is read from
// it (a text one decoded so), weighed first, into a text of our own: the parse keeps none of it. Its
// text is charged to the current road (a road of its own when none is open). longest: a text longer
// comes back cut to its first longest bytes (whole characters) and kCutMark, and no more of the value
// is read than it takes. Throws ValueRefused when the road cannot take it or the file changed since
// its parse.
std::string ElementText(DcmElement& element, size_t longest = std::string::npos);

// The value text (as ElementText) of the item's own element of the tag, its sequences not searched;
// false (text empty) when the item has none.
bool ItemText(DcmItem& item, const DcmTagKey& key, std::string& text);

// The element encoded whole (tag, VR, length and value) in Explicit VR Little Endian, sequences and
// items of explicit length, in time linear in what it holds whatever the depth of its sequences;
// false when it cannot be. Defined with the writes (writing/qd_save.cpp).
[[nodiscard]] bool EncodeElement(DcmElement& element, std::string& bytes);

// Writes target through a temporary file of the same folder (Std_SafeFile): write(tempPath) must
// produce the whole file; it is renamed over target only when write returns true. The temporary
// file never survives. mode < 0 gives the file the target's permissions (a new one the default);
// otherwise it gets mode.
[[nodiscard]] bool WriteThroughTemporary(const std::string& target,
                                         const std::function<bool(const std::string&)>& write, int mode = -1);

// Whether every Pixel Data element under root, at any depth (icons, images nested in sequence
// items), can hold its item's frames whole in the syntax xfer: each compressed one is weighed
// against them without decoding (a few bytes must not stand for gigabytes of made-up pixels).
// Checked before anything is decoded.
[[nodiscard]] bool EveryPixelDataDecodable(DcmItem& root, E_TransferSyntax xfer);

// Decodes every compressed Pixel Data element under root (in syntax xfer) to Explicit VR Little
// Endian, once each, after EveryPixelDataDecodable: false when one is refused, fails, or its decoder
// reports lost pixels.
[[nodiscard]] bool DecodeEveryPixelData(DcmDataset& root, E_TransferSyntax xfer);

// Readies a loaded file's pixel data to be written in another transfer syntax: false when its
// compressed fragments would lead DCMTK's decoders astray; 32-bit cells of a big-endian file are
// put in local order when the target is little endian. Defined with the pixel entries.
[[nodiscard]] bool PreparePixelsForSyntax(DcmFileFormat& file, E_TransferSyntax target);

// The links between a DICOMDIR's directory records: the offsets of the root's first and last records
// and each record's next, lower-level and MRDR offsets, byte positions in the file. A rewrite moves
// the records (a value that changes length, a new meta header), so the links are read as records
// (which one each offset names) from the file as parsed, and set again to the places the records take
// in the file written. Defined with the DICOMDIR entries.
class DirectoryLinks {
  public:
    // Reads the links of a data set parsed from a file (its records keep their places in it). A data
    // set without a Directory Record Sequence has none. False when an offset names no record (the
    // file's own links are broken, so no rewrite can keep them); why then says which and where.
    [[nodiscard]] bool Read(DcmDataset& data, std::string* why = nullptr);
    // The data set is a DICOMDIR: it has records to link.
    bool Any() const { return directory_; }
    // Sets each offset of data to the place its record takes in the file at path, which holds data
    // as just written (offsets are fixed in length: setting them moves nothing). False when that file
    // does not hold the same records.
    [[nodiscard]] bool PointAt(DcmDataset& data, const std::string& path) const;
    // The file at path links its records as the file these links were read from did.
    [[nodiscard]] bool HeldBy(const std::string& path) const;

  private:
    struct Link {
        long record;  // the record that holds the offset; -1: the data set itself
        DcmTagKey tag;
        unsigned long position;  // which value of the element
        long target;             // the record named; -1: none (offset 0)
        bool operator==(const Link& o) const {
            return record == o.record && tag == o.tag && position == o.position && target == o.target;
        }
    };
    bool directory_ = false;
    size_t records_ = 0;
    std::vector<Link> links_;
};

// Copies text into a caller's buffer of size bytes, cut to size - 1 and terminated.
void CopyToBuffer(const std::string& text, char* buffer, size_t size);

}  // namespace quordcmtk::detail
