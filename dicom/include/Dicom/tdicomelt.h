// The own element reader of RT Structure Set files: a tag as read (TDicomTag), one data element with
// its value as a NUL-terminated byte string (TDicomElt, TDicomVrElt) and the parse object that holds
// the state of one file's parse (TDicomParser): the bytes (the caller's, or an open file read a block
// at a time), the reading position, the byte order and VR mode in force, the VR text last read, the
// current tag and the scratch image whose file context answers the VR and transfer syntax questions.
// Each file gets its own parse object, so nothing of one file's byte order or VR mode reaches the next.
// Every count and length is checked against the bytes left before it is used: a read past the end
// fails, nothing is allocated for a length the file cannot hold. A long value the RT model never
// reads is left in the file; every value read is weighed, as it is held, before it is read.
#pragma once

#include <Dicom/dcm_filecontext.h>
#include <Dicom/dcm_struct.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class DCM_SEQUENCE;
class TDicomParser;

class TDicomTag {
  public:
    TDicomTag() = default;
    // The writer's form; kind stays -1.
    TDicomTag(short group_, short element_, long length_)
        : group(group_), element(element_), length(static_cast<int32_t>(length_)) {}
    TDicomTag(const TDicomTag& other) { *this = other; }
    // Copies group, element, length and kind (not bytesRead).
    TDicomTag& operator=(const TDicomTag& other) {
        group = other.group;
        element = other.element;
        length = other.length;
        kind = other.kind;
        return *this;
    }
    // Reads group and element (swapped under the parser's byte order) and, for the three delimiter
    // tags (FFFE,E000 / E00D / E0DD: kind 1 / 2 / 3), their 4-byte length. True for a delimiter
    // tag; false for an ordinary one (kind 0, length unchanged) and for a read past the end (kind
    // -1 then). bytesRead is 4, or 8 for a delimiter tag.
    bool ReadGrpAndElt(TDicomParser& parser);

    int16_t group = -1;
    int16_t element = -1;
    int32_t length = 0;  // -1 (FFFFFFFF): undefined length
    short kind = -1;     // -1 not read, 0 ordinary, 1 item, 2 item delimitation, 3 sequence delimitation
    int bytesRead = 0;
};

// The bare element: the placeholder a sequence table stores where an item lacks a tag (no data, no
// sequence, VR form -1).
class TDicomElt {
  public:
    TDicomElt() = default;
    virtual ~TDicomElt() = default;
    TDicomElt(const TDicomElt&) = delete;
    TDicomElt& operator=(const TDicomElt&) = delete;

    virtual char* GetData() const { return nullptr; }
    virtual DCM_SEQUENCE* GetSq() { return nullptr; }
    virtual short GetVrType() const { return -1; }

    // Reads the VR (when there is one), the length and the value of the element whose tag was just
    // read: a value element, or a sequence for the VR "SQ" (in implicit VR data: an undefined length
    // or a value that opens with an item tag) and for the VR "UN" of undefined length (its items in
    // implicit VR little endian, whatever the data set's syntax). Null when the element cannot be read whole
    // (a read past the end, a length beyond the file, an undefined length of a value, a damaged sequence,
    // nesting beyond TDicomParser::kMaxDepth) or the tree would pass the parser's ceiling.
    [[nodiscard]] static std::unique_ptr<TDicomElt> ReadData(TDicomParser& parser);
    // A sequence whose VR is missing, read after the 2 bytes just taken for its VR, which were the
    // start of its 4-byte length: moves back over them, then reads the length and the items. The
    // two ints are not used. Null, as ReadData, when the sequence cannot be read whole.
    [[nodiscard]] static std::unique_ptr<TDicomElt> ReadDataErrorRTCoding(TDicomParser& parser, int, int);

    int64_t bytesRead = 0;  // file bytes consumed after the tag
};

class TDicomVrElt : public TDicomElt {
  public:
    // data null; then reads in form 1, 2 or 4 (any other form reads nothing).
    TDicomVrElt(TDicomParser& parser, short form);
    TDicomVrElt() = default;

    // The value and a NUL; null for a value left in the file (see TDicomParser::LeavesInFile).
    char* GetData() const override { return data.get(); }
    short GetVrType() const override { return vrType; }

    // Form 1 (implicit VR): 4-byte length. Form 2: 2-byte length (0 to 65535). Form 4: 2 reserved
    // bytes and a 4-byte length. Then the value and a NUL, or the value passed over when the parser
    // leaves it in the file. False on a read past the end, a length beyond the bytes left or a value
    // past the parser's ceiling (nothing allocated then), or a read of the file that fails.
    [[nodiscard]] bool ReadDataVR1(TDicomParser& parser);
    [[nodiscard]] bool ReadDataVR2(TDicomParser& parser);
    [[nodiscard]] bool ReadDataVR4(TDicomParser& parser);
    // The value bytes once the length is known.
    [[nodiscard]] bool ReadValue(TDicomParser& parser);

    std::unique_ptr<char[]> data;
    short vrType = 0;
    int32_t length = 0;
    bool ok = false;  // the last read completed
};

// One file's parse: the bytes and the reading position, the parser context (byte order, VR mode),
// the VR text buffer, the current tag and the scratch image; and what the tree it builds weighs.
class TDicomParser {
  public:
    // The caller's bytes. The tree may weigh the ceiling every road's read of a file shares
    // (quordcmtk::kReadCeiling).
    TDicomParser(const uint8_t* bytes, size_t size);
    TDicomParser(const uint8_t* bytes, size_t size, uint64_t ceiling)
        : ceiling(ceiling), size(size), view(bytes), viewSize(bytes != nullptr ? size : 0) {}
    // The open regular file of size bytes (its descriptor borrowed, read with pread: its offset is
    // not used), read a block at a time where it lies: a value passed over is never read, so a hole
    // of a sparse file costs nothing; a value read goes straight into its element. A file shorter
    // than size when a read reaches its end fails that read (ReadFailure says so).
    TDicomParser(int file, size_t size);
    TDicomParser(int file, size_t size, uint64_t ceiling) : ceiling(ceiling), file(file), size(size) {}
    TDicomParser(const TDicomParser&) = delete;
    TDicomParser& operator=(const TDicomParser&) = delete;

    // Copies n bytes and moves on; false (nothing moved) when fewer are left or the file cannot give
    // them.
    [[nodiscard]] bool Read(void* out, size_t n) {
        if (!Peek(out, n)) return false;
        position += n;
        return true;
    }
    // Copies the next n bytes without moving on; false as Read.
    [[nodiscard]] bool Peek(void* out, size_t n) {
        // Most reads are a few bytes of the bytes in view.
        const size_t at = position - viewStart;
        if (position >= viewStart && at <= viewSize && n <= viewSize - at) {
            if (n > 0) std::memcpy(out, view + at, n);
            return true;
        }
        return n <= Left() && file >= 0 && FromFile(out, position, n);
    }
    [[nodiscard]] bool Skip(size_t n);
    void Back(size_t n) { position = n <= position ? position - n : 0; }
    size_t Left() const { return size - position; }
    size_t Position() const { return position; }
    void Seek(size_t to) { position = to <= size ? to : size; }
    // Why a read of the file failed ("it cannot be read: ...", "it was cut short while it was read:
    // ..."); empty while none has.
    const std::string& ReadFailure() const { return readFailure; }

    uint16_t Order16(uint16_t v) const;
    uint32_t Order32(uint32_t v) const;

    // Called with the value of (0002,0010): the first transfer syntax of the parse is applied to
    // the scratch image's context; the parser takes it when the top level leaves the meta group.
    void NoteTransferSyntax(const char* uid);
    // Top level: the group just read (little-endian) leaves the meta group; applies the noted
    // transfer syntax (byte order and VR mode) once.
    void LeaveMetaGroup();

    static constexpr int kMaxDepth = 32;

    // How the RT model holds the value of a tag it reads (DCM_RTSTRUCT's reading side: the set's
    // information, ROIs, references and contours), which sets the value's weight: kNone for a tag it
    // never reads.
    enum class Use { kNone, kBytes, kText };
    static Use UseOf(int16_t group, int16_t element);
    // Values longer than this that the model never reads are left in the file: the length past
    // which the toolkit's parse leaves a value in the file too.
    static constexpr uint32_t kLongValue = 4096;
    // The value of the current tag, of length bytes, is passed over, not read.
    bool LeavesInFile(uint32_t length) const {
        return length > kLongValue && UseOf(current.group, current.element) == Use::kNone;
    }
    // What holding a value of the current tag weighs: its block, and beside it, for a text the
    // model decodes and keeps, its UTF-8 (taken at twice its bytes, as the UTF-8 of a Latin-1 text
    // at the most). Contour Data weigh their block alone: the tree holds their text, and a contour
    // is made numbers only while it is drawn, one contour at a time.
    uint64_t ValueWeight(uint32_t length) const;
    // Charges the value of the current tag before it is read; false, refusing the file (naming the
    // element), when the tree would pass the ceiling.
    [[nodiscard]] bool HoldsValue(uint32_t length);

    // What the tree weighs. A tree costs what it holds: each value it reads (see ValueWeight), and
    // for each element what holds it: an empty element at the top level holds a column of its own,
    // and an item that lacks a tag other items of its sequence hold holds an empty place in that
    // tag's column, so that a small file could make a tree of gigabytes. Each object is charged
    // before it is made, at the block the heap gives it, and each step of a column lookup at
    // kStepWeight (10 ns stand for a byte, as in the walk before the toolkit's parse); past the
    // ceiling the parse stops, Refusal saying why.
    enum class Held { kElement, kColumn, kPlace };
    // n objects of one kind, of bytes each as the heap holds them (see Block); false, refusing the
    // file, when the tree would pass the ceiling.
    [[nodiscard]] bool Holds(Held kind, uint64_t bytes, uint64_t n = 1);
    // steps more of a column lookup; false, refusing the file, past the ceiling.
    [[nodiscard]] bool Steps(uint64_t steps);
    // What the heap holds for a block of n bytes: n and its own 8 bytes, rounded up to 16, 32 at the
    // least.
    static constexpr uint64_t Block(uint64_t n) { return n + 8 <= 32 ? 32 : (n + 8 + 15) / 16 * 16; }
    // A column lookup's step: a move along a ring of cells spread over the heap, some 10 ns.
    static constexpr uint64_t kStepWeight = 1;
    uint64_t Weight() const { return held + values + steps * kStepWeight + source; }
    // The bytes read from are held for this parse alone (a deflated data set inflated for it): they
    // weigh beside the tree from the start.
    void HoldsSource() { source = Block(size); }
    // Why the parse stopped for its weight, in the words of every such refusal ("reading it would
    // cost more than this program allows: ...", its figures on the next lines); empty while it has
    // not.
    const std::string& Refusal() const { return refusal; }
    // What the tree holds, taken before what is read and let go (an element of the meta header that
    // is no part of the data set) and given back after.
    struct Kept {
        uint64_t held, values, elements, columns, places;
    };
    Kept Holding() const { return {held, values, elements, columns, places}; }
    void LetGo(const Kept& kept) {
        held = kept.held, values = kept.values, elements = kept.elements, columns = kept.columns,
        places = kept.places;
    }
    // The top-level element being read, which a refusal names.
    TDicomTag topLevel;

    DCM_FILECONTEXT context;
    char vr[3] = {0, 0, 0};
    TDicomTag current;
    DCM_STRUCT scratch;
    int depth = 0;

  private:
    // The parse is refused for the tree's weight; false. value: the value of length bytes, weighing
    // weight, whose charge passed the ceiling (0, 0 for none).
    bool Refuse(uint64_t length = 0, uint64_t weight = 0);
    // n bytes of the file from at (within size) into out, straight or through a new block read
    // from at; false, with the reason in readFailure, when the file cannot give them.
    bool FromFile(void* out, size_t at, size_t n);

    uint64_t ceiling;
    uint64_t held = 0, values = 0, steps = 0, source = 0;
    uint64_t elements = 0, columns = 0, places = 0;
    std::string refusal;
    int file = -1;
    size_t size;
    size_t position = 0;
    // The bytes at hand, from viewStart: the caller's, or the file's last block.
    const uint8_t* view = nullptr;
    size_t viewStart = 0, viewSize = 0;
    std::vector<uint8_t> block;
    std::string readFailure;
    bool syntaxNoted = false;
    bool syntaxPending = false;
};
