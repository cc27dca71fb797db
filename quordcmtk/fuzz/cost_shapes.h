// The data sets the cost fuzzer builds (parse_cost_fuzzer.cpp), and the files it writes of them: a
// builder of elements, sequences, items, pictures and values left as holes of the file, in any of the
// plain encodings or deflated, and the valid shapes of data sets a road must take at about DCMTK's
// cost (values just past what DCMTK's parse reads of a value, nested in items; long Latin-1 texts; RT
// structure sets of many contours; folders of many images with long comments; DICOMDIRs of many
// records with long texts; long private values of an image). The builder knows whether what it built
// is valid DICOM: every step it took made valid elements, in tag order at every level.
// Shared with the tests that run the fuzzer's verdicts on its valid shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace costfuzz {

inline uint32_t Tag(uint16_t group, uint16_t element) {
    return static_cast<uint32_t>(group) << 16 | element;
}

enum class Encoding { kExplicitLittle, kImplicitLittle, kExplicitBig, kDeflated };

// The transfer syntax UID of a plain encoding.
const char* SyntaxOf(Encoding encoding);

// Whether a VR has a 32-bit length field in explicit VR.
bool LongLength(const char* vr);

// What one input may build: enough for the quadratic costs to show (tens of thousands of objects),
// few enough that each run takes at most seconds.
constexpr uint64_t kMaxObjects = 400'000;
constexpr size_t kMaxBytes = size_t{48} << 20;
// Values of zeros the file holds as holes (sparse: they cost no disk and no memory to build), each
// past what a road may read of it, together past what a few roads may: a few GiB, short of the 4 GiB
// a defined length counts. A deflated data set holds no hole: its zeros are inflated bytes.
constexpr uint64_t kMaxHoleValue = uint64_t{1} << 30;
constexpr uint64_t kMaxHoleBytes = uint64_t{3} << 30;
constexpr uint64_t kMaxDeflatedZeros = uint64_t{8} << 20;
// The most files a folder of copies of the image holds (each a few kilobytes: the DICOMDIR
// creation's cost is in their number).
constexpr size_t kMaxFolderFiles = 4000;

// A compressed (or native) picture the data set holds.
enum class Codec { kNative, kJpegBaseline, kJpegLs, kRle, kJpeg2000 };

const char* SyntaxOf(Codec codec);

// The storage classes the builder's data sets claim.
inline constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
inline constexpr const char* kRtStructureSet = "1.2.840.10008.5.1.4.1.1.481.3";
inline constexpr const char* kMediaStorageDirectory = "1.2.840.10008.1.3.10";
// The SOP Instance UID of the image the head names (of the first file of a folder of copies): its
// last six digits number the copies.
inline constexpr const char* kInstanceUid = "1.2.826.0.1.3680043.8.498.1.000001";

// The data set under construction, its containers open on a stack; lengths of defined-length
// containers are patched when they close. Elements meant for the meta header (strays within its
// group length) are kept apart.
class Builder {
  public:
    explicit Builder(Encoding encoding) : encoding_(encoding) {}

    bool Full() const { return objects_ >= kMaxObjects || bytes_.size() + strays_.size() >= kMaxBytes; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const std::vector<uint8_t>& Strays() const { return strays_; }
    Encoding encoding() const { return encoding_; }
    // The elements, items and fragments built.
    uint64_t Objects() const { return objects_; }
    // The text values built whose bytes go beyond ASCII (the values a text conversion converts).
    uint64_t Texts() const { return texts_; }
    // The picture's encoding, when one was built with a compressed syntax.
    Codec codec = Codec::kNative;
    // The data set is a DICOMDIR's (its meta header names the Media Storage Directory class).
    bool dicomdir = false;
    // The storage class its meta header names.
    std::string sopClass = kSecondaryCapture;

    // What a valid data set holds, for the roads that need it.
    bool valid = true;       // every step made valid elements, in tag order at every level
    bool picture = false;    // a picture every decoder of the library reads
    bool rt = false;         // an RT structure set
    size_t folderFiles = 1;  // the files of its folder: this one and copies of it with their own UIDs
    // The Specific Character Set of the data set (empty: the default repertoire).
    std::string characterSet;
    // The step made something no valid data set holds (the hostile shapes).
    void Invalid() { valid = false; }

    // A value of length zeros left as a hole of the file (each hole's bytes come before Bytes()[at]).
    struct Hole {
        size_t at;
        uint64_t length;
    };
    const std::vector<Hole>& Holes() const { return holes_; }
    uint64_t HoleBytes() const { return holeBytes_; }

    // An element header of tag and VR, its length field counting length.
    void Header(uint32_t tag, const char* vr, uint32_t length);
    void Element(uint32_t tag, const char* vr, const std::string& value);
    // An element whose value is length zeros, a hole of the file (deflated: zeros, at most
    // kMaxDeflatedZeros of them); none when the holes would pass kMaxHoleBytes.
    void HoleElement(uint32_t tag, const char* vr, uint64_t length);
    // An element of the meta header's group length that belongs to no meta header.
    void Stray(uint32_t tag, const char* vr, const std::string& value);
    // The highest tag of the item (or data set) open.
    uint32_t Highest() const { return open_.empty() ? topHighest_ : open_.back().highest; }
    // Sequences and items; defined: the length is patched at the close.
    void OpenSequence(uint32_t tag, const char* vr, bool defined);
    bool InSequence() const { return !open_.empty() && open_.back().sequence; }
    bool InItem() const { return open_.empty() || !open_.back().sequence; }
    size_t Depth() const { return open_.size(); }
    void OpenItem(bool defined);
    void Close();
    void CloseAll();
    // The container closed last, again, count times (a flood of items or sequences from a few bytes).
    void Repeat(size_t count);
    // Encapsulated pixel data: an offset table (offsets, may be empty), then the fragments given.
    void Encapsulated(const std::vector<uint32_t>& offsets,
                      const std::vector<std::pair<const uint8_t*, size_t>>& parts);
    // Encapsulated pixel data of count fragments of length bytes.
    void Fragments(size_t count, uint32_t length);

  private:
    struct Open {
        bool sequence;
        bool defined;
        size_t start;      // the first byte of its content
        size_t lengthAt;   // its length field
        uint64_t objects;  // the objects built before it
        uint64_t texts;    // the texts built before it
        uint32_t highest;  // of an item: its highest tag
    };
    // The bytes of the holes from byte at of Bytes() on.
    uint64_t HolesFrom(size_t at) const;
    // The header of a sequence: a 32-bit length field, after two reserved bytes in explicit VR.
    size_t SequenceHeader() const { return encoding_ == Encoding::kImplicitLittle ? 8 : 12; }
    bool Big() const { return encoding_ == Encoding::kExplicitBig; }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void TagBytes(uint16_t group, uint16_t element) {
        U16(group);
        U16(element);
    }
    void Patch(size_t at, uint32_t v);

    Encoding encoding_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> strays_;
    std::vector<Open> open_;
    std::vector<Hole> holes_;
    uint64_t holeBytes_ = 0;
    uint32_t topHighest_ = 0;
    uint64_t objects_ = 0;
    uint64_t texts_ = 0;
    // The container closed last: its bytes, its objects (itself included) and its texts, and
    // whether it was a sequence.
    size_t lastStart_ = 0, lastEnd_ = 0;
    uint64_t lastObjects_ = 0, lastTexts_ = 0;
    bool lastSequence_ = false;
};

// The tags of the image model's header reads on which a value of zeros is left as a hole, with a VR
// of a 32-bit length for explicit VR (in implicit VR the dictionary's: names and descriptions are
// texts, Frame Increment Pointer a run of tags).
struct HoleTag {
    uint32_t tag;
    const char* vr;
};
inline constexpr HoleTag kHoleTags[] = {
    {0x00081030u, "UT"},  // Study Description
    {0x0008103Eu, "UC"},  // Series Description
    {0x00091000u, "UN"},  // a private element without its creator
    {0x00100010u, "UC"},  // Patient's Name
    {0x00204000u, "UT"},  // Image Comments
    {0x00210FFEu, "UN"},  // a private element without its creator
    {0x00280009u, "UN"},  // Frame Increment Pointer
    {0x00280030u, "UN"},  // Pixel Spacing
    {0x00281050u, "UN"},  // Window Center
    {0x00281201u, "OW"},  // Red Palette Color Lookup Table Data
    {0x00281202u, "OW"},  // Green Palette Color Lookup Table Data
};

// The head every indexed image needs (its class, instance, patient, study, series and numbers).
void Head(Builder& b);

// What the Basic Offset Table of a compressed picture says: nothing (empty), the truth, or a lie:
// every frame at 0, the frames in reverse order, every frame far past the end, each frame 2 bytes
// into its first fragment's item header, or midway into its first fragment's stream.
enum class Table { kNone, kTrue, kZeros, kReversed, kFar, kIntoHeader, kMidStream };
constexpr int kTables = 7;

// A picture of frames frames of side x side 8-bit noise in codec, each frame cut into fragments of
// fragment bytes (0: one fragment a frame), its Basic Offset Table as table says, then extra more
// fragments each holding a whole frame's stream (more streams than frames).
void Picture(Builder& b, Codec codec, uint16_t side, uint16_t frames, size_t fragment, Table table,
             size_t extra = 0);

// One frame of side x side noise in codec (encoded once for each codec and side).
const std::vector<uint8_t>& Frame(Codec codec, uint16_t side);

// The valid shapes. Each makes valid elements where the data set can take them in tag order (it is
// marked invalid otherwise), so that a fuzzer combining them in any order learns which combinations
// are valid.

// What the values of a shape hold.
enum class Content {
    kText,    // texts of the default repertoire
    kLatin1,  // Latin-1 texts beyond ASCII (valid under ISO_IR 100)
    kBinary,  // binary values of zeros, left in the file as holes
};

// items items of a sequence, each holding one value of length bytes: a text in a Text Value (0040,
// A160) after its Value Type, or a private binary (0029,1010) after its creator. The sequence is the
// Content Sequence (0040,A730), or with privateSequence a private sequence of its own creator in
// the first odd group above what the data set holds (below an image's pixel description where it
// can: the picture may follow).
void NestedValues(Builder& b, size_t items, size_t length, Content content, bool privateSequence,
                  bool defined);

// A private value of length bytes in the first odd group above what the data set holds, after its
// creator: a binary left as a hole (up to kMaxHoleValue), or a text.
void PrivateValue(Builder& b, uint64_t length, Content content);

// Image Comments (0020,4000) of length bytes (an LT holds 10,240 characters at most), and the folder
// of files copies of the image, each with its own SOP Instance UID (files - 1 copies beside it).
void FolderOfComments(Builder& b, size_t length, Content content, size_t files);

// An RT structure set as a whole data set (nothing may stand before it but its character set): rois
// ROIs, each with contours closed planar contours of points points (their Contour Data about 26
// bytes a point, 65,534 bytes at most in explicit VR).
void RtStructureSet(Builder& b, size_t rois, size_t contours, size_t points);

// A DICOMDIR as a whole data set: records PATIENT records (their offsets none: all at the root),
// each with Patient Comments (0010,4000) of length bytes; Latin-1 records declare ISO_IR 100.
void DicomdirOfLongTexts(Builder& b, size_t records, size_t length, Content content, bool defined);

// The file meta information: the syntax, the strays within its group length, the class and instance.
std::vector<uint8_t> MetaHeader(const char* syntax, const std::vector<uint8_t>& strays,
                                const std::string& sopClass, const std::string& instance = kInstanceUid);

// Raw deflate of in, appended to out.
bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

// Writes the file: the body's bytes with its holes between them, and blocks of zeros left as holes
// too (long values of zeros cost no disk).
bool WriteFile(const std::string& path, const std::vector<uint8_t>& head, const std::vector<uint8_t>& body,
               const std::vector<Builder::Hole>& holes = {});

// The syntax of the file the builder's data set is written in.
const char* FileSyntax(const Builder& b);

// Writes the built data set as the file path (its meta header and body, deflated where the encoding
// says), and its folder's copies beside it (path + "_" + their number): false when a file cannot be
// written.
bool WriteData(const Builder& b, const std::string& path);

}  // namespace costfuzz
