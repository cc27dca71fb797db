// QuorDcmtk: the toolkit wrapper. Every access to DICOM files that goes through DCMTK passes through
// one of these functions, so nothing above this library includes a DCMTK header. One function per
// entry; the four entries that callers look up by name at each use are exported with C linkage.
//
// Conventions: paths are plain UTF-8 paths (no quoting); tags are given as numbers; values come back
// as text in UTF-8 (decoded per the file's Specific Character Set, as DecodeText does), multi-values
// joined with '\', leading and trailing blanks removed, never cut to a fixed length. Files are written to a
// temporary name in the target's folder and renamed over the target only when complete, so a failed write
// never leaves a half-written file. The entries that only read a file keep the last file they parsed (one
// file, released when another is asked for, parsed again when the file has changed on disk), so that the
// entries a caller makes in turn on one file parse it once.
#pragma once

#include <QuorDcmtk/quordcmtk_library.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quordcmtk {

struct Tag {
    int group = 0;
    int element = 0;
};

// Sample types of entry 13 / entry 11.
enum PixelType : short {
    kNoPixelData = -1,
    kUnsigned8 = 0,
    kSigned8 = 1,
    kUnsigned16 = 2,
    kSigned16 = 3,
    kUnsigned32 = 4,
    kSigned32 = 5,
};

// The six typed buffers of entry 11; only the one of the requested type is used.
struct PixelBuffers {
    uint8_t* u8 = nullptr;
    int8_t* s8 = nullptr;
    uint16_t* u16 = nullptr;
    int16_t* s16 = nullptr;
    uint32_t* u32 = nullptr;
    int32_t* s32 = nullptr;
};

// Releases the file kept by the reading entries (a caller done with a series frees its last file).
void ReleaseCachedFile();

// What reading one file may cost a road, in bytes held (a byte also stands for 10 ns taken): the walk
// before DCMTK's parse weighs the parse against it, and a reader of its own (the RT structure set's)
// weighs its tree against it in the same way.
inline constexpr uint64_t kReadCeiling = 300'000'000;
// The first words of every refusal for what reading a file would cost: the reason in a few words
// follows them, the figures behind it on the next lines, each number with its digits grouped by three
// ("12,198"), as Grouped writes it.
inline constexpr const char* kCostlierRefusal = "reading it would cost more than this program allows: ";
inline std::string Grouped(uint64_t number) {
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// A run of reading entries on one file (an image load asks a dozen questions of its file): while
// the scope lasts, the entries this thread calls on path look at the file on disk once, with the
// first of them, and then take the parse kept for it without looking again, even when the file
// changed in the last two seconds (the kept parse is the file as the scope reads it). An entry on
// another path in between makes the next one parse the file again; a file written through this
// library in the scope is looked at again. A value the parse left in the file (longer than 4,096
// bytes) is read from the file as that look found it: read from a file rewritten, replaced or cut
// short since, it fails (ValueReadRefusal says so), and the scope's next entry looks at the file
// again. The values the scope's entries read after the parse are weighed together (see
// ValueReadRefusal). Other threads are not affected. Scopes close in the reverse order of their
// opening.
class FileReadScope {
  public:
    explicit FileReadScope(const std::string& path);
    ~FileReadScope();
    FileReadScope(const FileReadScope&) = delete;
    FileReadScope& operator=(const FileReadScope&) = delete;

    // The file's size in bytes as the scope's look found it (looked at now when no entry has
    // yet); -1 when it is not a regular file.
    int64_t FileSize();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Entry 1: the file is a complete DICOM object (a file with a meta header, or a bare data set
// that names its SOP class). Truncated files and files DCMTK cannot parse are not DICOM.
bool IsDicomFile(const std::string& path);

// Entry 1 for callers that read the header only: the file is DICOM as far as its header (up to the
// pixel data) goes, read in one parse that the header entries then reuse. A file cut inside its
// pixel data passes; ReadPixels refuses it.
bool IsDicomHeader(const std::string& path);

// Why entry 1 refuses the file, in words for a user ("it ends inside the value of element
// (300A,012C): the file is cut short or damaged", "its data set is written in implicit VR although
// its transfer syntax (...) says explicit VR", "it is not a DICOM file", "reading it would cost more
// than this program allows: elements far out of tag order in its data set" ...). Its first line is
// the reason in a few words; where figures stand behind it, they follow on the next lines ("Its parse
// would weigh more than the 300 MB allowed (...): the ceiling is passed at byte 97,713 of the file,
// element (0052,0AFA). It counts 12,197 elements, ...");
// empty when the file is a complete DICOM object. Meant for the refusals a caller reports: the
// reason the last refused parse of the file on this thread found is given again when the file has
// not changed since (no second parse); otherwise the file is parsed again.
std::string DicomRefusal(const std::string& path);

// A deflated DICOM file's data set, inflated and written again in explicit VR little endian after
// its meta header, for readers that parse a file's bytes themselves and read no deflated data. Read
// within the bounds of every load (a deflated data set is weighed as it inflates). False, with why
// in words for a user, when the file is refused or is no deflated DICOM file.
[[nodiscard]] bool InflatedFileBytes(const std::string& path, std::vector<uint8_t>& bytes,
                                     std::string* why = nullptr);

// Whether the DICOM file at path has a meta header naming the deflated transfer syntax, the meta
// header read as every reader of the wrapper reads it (and nothing of the file after it).
[[nodiscard]] bool NamesDeflatedSyntax(const std::string& path);

// Entry 26: the file is a DICOM RT Structure Set (SOP class or modality "RTSTRUCT").
bool IsDicomRTFile(const std::string& path);

// Entry 18: the value of one top-level element (elements inside sequences are not looked at). False
// when the file cannot be read or the element is absent, and when its value cannot be read: longer
// than reading it may cost, or the file changed since it was parsed (ValueReadRefusal says why).
[[nodiscard]] bool ReadValue(const std::string& path, int group, int element, std::string& value);

// Entry 20: the values of a list of top-level tags, in list order; absent elements (including those
// present only inside sequences) give an empty text; present, when given, tells which tags are
// there. False only when the file cannot be read, or one of the values asked for (as ReadValue).
// Reads up to the pixel data, not beyond.
[[nodiscard]] bool ReadValues(const std::string& path, const std::vector<Tag>& tags,
                              std::vector<std::string>& values, std::vector<bool>* present = nullptr);

// The mark that ends a value's text cut for a caller that shows a few bytes of it.
inline constexpr char kCutMark[] = "...";

// What a list of tags or a dump shows of a value: every value of a VR whose length is bounded (the
// 10,240 characters of an LT in UTF-8 included) whole; a long text or binary value its start.
inline constexpr size_t kShownValueBytes = 64 * 1024;

// Entry 20 for a caller that shows the values (a list of tags, a dump) in at most longest bytes
// each: a value whose text is longer comes back as its first longest bytes (whole UTF-8 characters)
// followed by kCutMark, and no more of it is read from the file than that takes. A value of
// gigabytes costs what is shown of it, where ReadValues would refuse it.
[[nodiscard]] bool ReadShownValues(const std::string& path, const std::vector<Tag>& tags, size_t longest,
                                   std::vector<std::string>& values, std::vector<bool>* present = nullptr);

// Why the last entry of this thread that read a file's values after its parse (a value read, a
// copy's data set, a rewrite or conversion, a picture export, a DICOMDIR's creation or read) refused
// one, in words for a user: the first line what a user can act on ("reading it would cost more than
// this program allows: the value of Pixel Spacing (0028,0030) is too long to read", "it changed after
// it was read: ..."), figures on the next. Each file's parse weighs what it holds, and a road (an
// entry, or the entries of a FileReadScope) may take beside it every value it reads from the file
// later, in the form it holds it (its bytes, its UTF-8 text, a binary value's text), up to the 300 MB
// a parse may weigh; the pixel data weigh beside the picture the file declares. Empty when none was.
std::string ValueReadRefusal();

// Entry 20 on the bytes of a file held in memory (the start of a file as written, up to its pixel
// data, will do): false when they do not parse as a DICOM file.
[[nodiscard]] bool ReadValuesFromBytes(const std::string& bytes, const std::vector<Tag>& tags,
                                       std::vector<std::string>& values,
                                       std::vector<bool>* present = nullptr);

// Entry 21: entry 20 for several files; values[i] holds the values of paths[i]. False when one of
// the files cannot be read (values is then left empty).
[[nodiscard]] bool ReadValuesOfFiles(const std::vector<std::string>& paths, const std::vector<Tag>& tags,
                                     std::vector<std::vector<std::string>>& values);

// The UTF-8 text of one value's bytes stored under the Specific Character Set characterSet (the value
// of (0008,0005) as stored, values joined with '\'; empty: the default repertoire), for callers that
// parse data sets themselves. vr ("PN", "LO", "ST" ...) tells after which delimiters ISO 2022 code
// extensions return to the first set. The Japanese sets of ISO 2022 (IR 13, 87, 159) are decoded
// too. False when the bytes do not decode under the set (or no converter knows it): they are then
// read as Latin-1, so utf8 is UTF-8 in every case.
[[nodiscard]] bool DecodeText(const std::string& characterSet, const std::string& bytes,
                              const std::string& vr, std::string& utf8);

// The decoders of one data set's text values, for a caller that decodes them all in a row (a dump, a
// reader of its own): DecodeText keeps the decoders of the last few sets met on a thread, so that the
// items of a data set cycling through more sets than that would open their converters again at every
// value; these keep one decoder for each distinct set met, each opened once. A file walked before
// its parse holds no more sets than its weight allows; for any other, the decoders kept here are
// bounded by what reading a file may cost (kReadCeiling), the one used least recently dropped past
// it. One thread at a time.
class DataSetDecoders {
  public:
    DataSetDecoders();
    ~DataSetDecoders();
    DataSetDecoders(const DataSetDecoders&) = delete;
    DataSetDecoders& operator=(const DataSetDecoders&) = delete;

  private:
    friend bool DecodeText(DataSetDecoders&, const std::string&, const std::string&, const std::string&,
                           std::string&);
    struct State;
    std::unique_ptr<State> state_;
};

// DecodeText with the data set's decoders: the same text and answer.
[[nodiscard]] bool DecodeText(DataSetDecoders& decoders, const std::string& characterSet,
                              const std::string& bytes, const std::string& vr, std::string& utf8);

// One element of a data set, encoded whole (tag, VR, length and value) in Explicit VR Little Endian.
struct EncodedElement {
    uint16_t group = 0;
    uint16_t element = 0;
    std::string bytes;
};

// The pixels of a copy resampled from a file's: each spans `across` x `down` of the file's pixels,
// from the file's first, in a matrix of columns x rows.
struct PixelGrid {
    double across = 1.0;
    double down = 1.0;
    unsigned int columns = 0;
    unsigned int rows = 0;
};

// The data set of a DICOM file up to its pixel data, for a writer that carries what the file holds
// into a copy of it: every top-level element, in tag order, encoded whole in Explicit VR Little
// Endian, texts in UTF-8 (the copy declares its own character set: the Specific Character Set of
// the file and of sequence items is left out). The file meta information, the pixel data and
// digital signatures are left out (an anonymised copy de-identifies the whole data set it writes:
// see qd_deidentify.h). lossyMethod, when given, receives the Lossy Image
// Compression Method term of the file's transfer syntax when it compresses with loss
// ("ISO_10918_1", "ISO_14495_1", "ISO_15444_1", "ISO_13818_2", "ISO_14496_10"), else "".
// regrid, when given, is the grid of a copy whose pixels were resampled from the file's (see
// PixelGrid): what the file measures in its pixels is carried in the copy's (Imager Pixel Spacing
// and Nominal Scanned Pixel Spacing scaled by the span, the regions of Sequence of Ultrasound
// Regions moved onto the copy's pixels with their physical deltas scaled). Pixel data of sequence
// items (an icon's) held compressed in the file's syntax is decoded, so that the copy written
// uncompressed can hold it; a sequence whose pixel data cannot be decoded is left out.
// Each value is held once: the read takes the file's parse over from the one the reading entries keep
// (the next entry on the file parses it again), and each element leaves the parse once encoded; a
// value the parse left in the file is encoded from it, weighed before it is read at what its encoding
// holds (its UTF-8, for a text). False when the file cannot be read, and when one of its values cannot
// be carried: longer than the copy may hold beside the others, one DCMTK cannot write again, or the
// file changed since it was parsed (ValueReadRefusal says why); elements is then empty.
[[nodiscard]] bool ReadDataSetForCopy(const std::string& path, std::vector<EncodedElement>& elements,
                                      std::string* lossyMethod = nullptr, const PixelGrid* regrid = nullptr);

// The values of a list of tags as the functional groups of a multi-frame file give them for one
// frame (from 0): in the items of the Shared Functional Groups Sequence, else in that frame's item
// of the Per-frame Functional Groups Sequence, as ReadValues gives them ("" where neither holds
// the tag). sameInEveryFrame, when given, tells for each tag whether every frame has that value (a
// shared one does). False when the file cannot be read or has no functional groups.
[[nodiscard]] bool ReadFrameValues(const std::string& path, int frame, const std::vector<Tag>& tags,
                                   std::vector<std::string>& values,
                                   std::vector<bool>* sameInEveryFrame = nullptr);

// The values of a list of tags in the first item of the top-level sequence (group, element), as
// ReadValues gives them (the radiopharmaceutical of a PET image, for instance). False when the file
// cannot be read or the sequence has no item.
[[nodiscard]] bool ReadFirstItemValues(const std::string& path, int group, int element,
                                       const std::vector<Tag>& tags, std::vector<std::string>& values);

// Entry 19: value of the meta-header element (0002,element). False without meta header or element.
[[nodiscard]] bool ReadMetaValue(const std::string& path, int element, std::string& value);

// Entry 12: a short description of the pixel data element ("OW, 524288 bytes", "OB, encapsulated,
// 3 fragments"). False when the file has no pixel data.
[[nodiscard]] bool ReadPixelDataInfo(const std::string& path, std::string& text);

// The name of the floating-point pixel data element the file holds at its top level ("Float Pixel
// Data" (7FE0,0008), "Double Float Pixel Data" (7FE0,0009)); empty when it holds neither or cannot
// be read.
std::string FloatPixelDataName(const std::string& path);

// The pixel data element as stored, for a caller that weighs it against the picture a header
// declares before making that picture.
struct PixelDataExtent {
    bool encapsulated = false;
    // Native: the value's length. Encapsulated: the bytes of the fragments, the offset table aside.
    uint64_t bytes = 0;
    // Encapsulated: the fragments that hold data, the offset table aside (each frame has one at least).
    uint64_t fragments = 0;
    // Encapsulated in a JPEG process: every 8 x 8 block of a frame's first component costs one bit
    // at least.
    bool jpeg = false;
    // The picture is 4:2:2 colour (two samples stored a pixel), as DicomImage reads its Photometric
    // Interpretation: the letters and digits of the name, in upper case ("ybr_full_422" is 4:2:2).
    bool subsampled = false;
};

// The top-level Pixel Data element's extent. False when the file has no pixel data (or none that
// holds pixels: an element of undefined length that is no pixel sequence).
[[nodiscard]] bool ReadPixelDataExtent(const std::string& path, PixelDataExtent& extent);

// Why the top-level compressed pixel data cannot fill the frames the data set declares, as words
// that follow "The pixel data of <file> " ("decode to 256 of the 65536 bytes of RLE segment 1 of
// frame 1"); empty when they can, and for native or no pixel data. Weighed without decoding, once
// per parse of the file: RLE segments are counted out, JPEG-LS and JPEG 2000 stream headers
// compared with the frame, JPEG-LS scans weighed against a bit a line, JPEG streams' markers walked
// (a frame's fragments joined as far as its frame header) and their data weighed against the fewest
// bits their scans can code the frame in. What only a decode finds (a frame the decoder fails or
// reports pixels lost of) refuses the read that decodes it: see PixelReadFailure.
std::string EncapsulatedFramesShortfall(const std::string& path);

// Why the last ReadPixels, ReadPixelsAs32 or ReadColourPacked of this thread refused the frames it decodes,
// in the words EncapsulatedFramesShortfall uses ("cannot be decoded: frame 3 is corrupt or cut short
// (...)"); empty when it succeeded or failed for another reason (a buffer of the wrong type...).
// Each compressed frame is decoded once, by the read that delivers it: a frame its decoder fails,
// or reports pixels lost of (a JPEG scan ending early, bad codes), is refused then, never filled.
std::string PixelReadFailure();

// Entry 13: the sample type that entry 11 delivers for this file; kNoPixelData when the file has no
// pixel data or an unsupported pixel description. Colour images deliver their samples as stored:
// kUnsigned16 for samples of up to 16 bits (8-bit samples included), kUnsigned32 beyond.
short GetPixelType(const std::string& path);

// Entry 15: number of values one frame holds (rows x columns x samples per pixel): the element
// count of the buffer a caller allocates for one frame. 0 on failure.
long GetFrameValueCount(const std::string& path);

// Entry 11: decodes stored pixel values (no rescale) from frame firstFrame on, at most frameCount
// frames, into the buffer of pixelType, writing at most valueCount values; minimum and maximum are
// those of the values written. Monochrome: one value per pixel, row by row. Colour: the samples as
// stored (never scaled to another depth; YBR converted to RGB), one per element, pixel by pixel
// (planar configuration 0) or plane after plane (otherwise), as the file's planar configuration says. False
// when nothing could be decoded. written, when given, receives the number of values written (the rest of the
// buffer is left as it was).
[[nodiscard]] bool ReadPixels(const std::string& path, short pixelType, const PixelBuffers& buffers,
                              size_t valueCount, double* minimum, double* maximum, int firstFrame,
                              int frameCount, size_t* written = nullptr);

// ReadPixels into a buffer of 32-bit values for a sample type of 8 or 16 bits (kUnsigned8 to
// kSigned16): the values, minimum, maximum and count ReadPixels gives for that type, each stored as
// a 32-bit value, without a buffer of the type in between. False for the other types.
bool ReadPixelsAs32(const std::string& path, short pixelType, int32_t* out, size_t valueCount,
                    double* minimum, double* maximum, int firstFrame, int frameCount,
                    size_t* written = nullptr);

// Colour frames (3 samples per pixel) as the image model keeps them: one value a pixel, red |
// green << 8 | blue << 16 from the low byte of each sample ReadPixels gives (YBR converted to RGB),
// frames firstFrame on, at most frameCount of them and pixelCount values. Each frame is decoded
// once, straight into out, whatever the number of frames asked for (only a frame's own size is
// bounded, as ReadPixels bounds it). lows and highs, when given, receive each frame's smallest and
// largest sample (of the samples ReadPixels gives); written the number of values written (the
// rest of out is left as it was). False when a frame cannot be read (PixelReadFailure says why
// when its decoder or its size refused it).
[[nodiscard]] bool ReadColourPacked(const std::string& path, int32_t* out, size_t pixelCount, int firstFrame,
                                    int frameCount, int32_t* lows = nullptr, int32_t* highs = nullptr,
                                    size_t* written = nullptr);

// Entry 35: sets the element's value (created when missing; an empty text empties it) and rewrites
// the file in its own transfer syntax. The value must follow the rule of the element's VR (the VR
// it has in the file, else the data dictionary's; see ValueRule), and a SOP Class or SOP Instance
// UID cannot be emptied; setting one of them sets the meta header's Media Storage SOP Class or
// Instance UID alike. A meta header without a Media Storage SOP Class or Instance UID gets the data
// set's, and stays without one the data set does not hold. A DICOMDIR's record offsets are set to
// the places its records take in the file written (its root offsets cannot be given a value); a
// DICOMDIR whose offsets name no record is not written. 1 on success, 0 on failure; on failure the
// file is untouched.
[[nodiscard]] int WriteElement(const std::string& path, int group, int element, const std::string& value);

// The rule a text value breaks for the VR (two letters), as a sentence such as "a date is written
// YYYYMMDD and names a real day (DA)"; empty when the value follows it. Checked: the form of DA,
// TM, DT, DS, IS, UI, AS and CS values, the length (in characters) and characters of LO, SH, PN
// and LT values; each of the values separated by '\' for the VRs that have several. An empty
// value, and a value of any other VR, break no rule.
std::string ValueRule(const std::string& vr, const std::string& value);

// The VR (two letters) the data dictionary gives the tag; empty for a tag it does not know.
std::string DictionaryVR(int group, int element);

// The data dictionary's name of the tag in words ("Pixel Spacing"); empty for a tag it does not know.
std::string DictionaryName(int group, int element);

// One element and the value entry 35 gives it.
struct ElementValue {
    int group = 0;
    int element = 0;
    std::string value;
};

// Entry 35 for several elements of one file in one rewrite, in list order (a later value of the
// same tag wins). Every value is checked before anything is written. 1 on success, 0 on failure
// with the file untouched; failed (when given) then receives the index of the value refused, or
// values.size() when the file itself failed; refusal (when given) receives, for a value that breaks
// its VR's rule, the attribute and the rule (as in: Study Date (0008,0020) cannot take
// "2024-13-45": a date is written YYYYMMDD and names a real day (DA).), for a DICOMDIR whose record
// offsets cannot be kept, which offset names no record, and is emptied otherwise.
[[nodiscard]] int WriteElements(const std::string& path, const std::vector<ElementValue>& values,
                                size_t* failed = nullptr, std::string* refusal = nullptr);

// WriteElements reading the file at source and writing the result at target instead (source is left
// as it is; target gets source's permissions). A copy that must differ from a file in a few values
// is so written once, at its own name. 1 on success, 0 on failure with target untouched.
[[nodiscard]] int WriteElementsTo(const std::string& source, const std::string& target,
                                  const std::vector<ElementValue>& values, size_t* failed = nullptr,
                                  std::string* refusal = nullptr);

// Entry 2: writes the first frame as a Windows bitmap of bits per pixel 8, 24 or 32 (0: 8 for
// monochrome, 24 for colour). Monochrome images use the file's first window, else the full range.
// 1 on success, 0 on failure.
[[nodiscard]] int ConvertToBmp(const std::string& source, const std::string& target, short bits);

// Entry 3: writes the first frame as a JPEG file (as entry 2 for the window). 1 / 0.
[[nodiscard]] int ConvertToJpeg(const std::string& source, const std::string& target);

// One entry found below the folder of entry 30, and what became of it.
struct DicomdirFile {
    std::string path;    // as the walk found it: the folder joined with its path below it
    std::string fileId;  // the Referenced File ID of its record ('/' between components), which is a
                         // link or copy of ours for a name that is no File-ID; empty: not referenced
    std::string reason;  // why it is not referenced (files that are not DICOM too, which leftOut omits)
    std::string sameAs;  // the file referenced in its place, when it repeats that file's SOP Instance UID
    // Of a referenced file: its Patient ID and Patient's Name (UTF-8), which the DICOMDIR's patient
    // record is keyed on and named after (the record of an ID takes the name of its first file).
    std::string patientId, patientName;
};

// Entry 30: writes a DICOMDIR indexing the DICOM files below folder (general-purpose profile), with
// the records, values (those DCMTK invents for a file that lacks them too) and order DCMTK's own
// DICOMDIR interface gives them, in time that grows with the files alone. Files that are not DICOM are
// left out. A file whose path from the DICOMDIR's folder is no valid File-ID (upper-case letters,
// digits and '_', 8 characters a component, 8 components) is indexed through a hard link (a copy
// across file systems) named "KESTRANO/Fnnnnnnn" beside the DICOMDIR; that folder is rebuilt on each
// creation. A DICOM file that cannot be indexed (one with a meta header that cannot be read too: cut
// short, past a bound; one whose records cannot be made, for a value that cannot be read within what
// a road may take or a heap that cannot hold it) is left out whole, none of its records kept, and
// listed in leftOut as "path: reason", and so is what is no regular file (a named pipe, a socket, a
// device, a link to nothing), which is never opened. Each file is weighed on its own; what the records
// copy of the values its parse left in the file is read into them as they are made, and weighed
// together for the DICOMDIR's time. 0 when the DICOMDIR was written (files may have been left out); 1
// no folder, 2 no DICOM file, 3 no file could be indexed, 4 the DICOMDIR cannot be written (for what
// no one file causes: the folder cannot be written). On failure an existing DICOMDIR is kept. files
// (when given) receives, in path order, what became of every entry below the folder but its folders
// and the DICOMDIR itself (see DicomdirFile): a caller that made the folder's files (a medium's
// copies) learns which of them the DICOMDIR references.
[[nodiscard]] short CreateDicomdir(const std::string& folder, const std::string& dicomdirPath,
                                   std::vector<std::string>* leftOut = nullptr,
                                   std::vector<DicomdirFile>* files = nullptr);

// What the last CreateDicomdir on this thread did, for tests of how its work grows with its files.
struct DicomdirWork {
    size_t filesIndexed = 0;  // files the DICOMDIR references
    // Directory records looked at to place the files' records among those indexed before (an index
    // finds a file's patient, study and series) and to invent the type 1 values files lack: a few a
    // file, more only for a file whose number sorts it before records indexed earlier.
    size_t recordsVisited = 0;
};
DicomdirWork LastDicomdirWork();

// The Referenced File IDs of a DICOMDIR's records, in record order ('/' between components, as
// written: not checked to be File-IDs). False when DCMTK cannot read the file as a DICOMDIR; why
// (when given) then says so in words for a user ("it is not a DICOM file", "it is not a DICOMDIR"...).
[[nodiscard]] bool DicomdirFileIds(const std::string& dicomdirPath, std::vector<std::string>& fileIds,
                                   std::string* why = nullptr);

// Copies a DICOM file for a File-set, whose files must have a meta header: a file that has one is
// copied as it is; a bare data set gets one, its data set unchanged. What is no DICOM data set, and a
// bare data set that cannot be given one, are copied as they are, for the DICOMDIR's creation to
// weigh. What is no regular file is never opened. A copy left incomplete by a failure is removed.
// Empty on success, else why not.
std::string CopyForFileSet(const std::string& source, const std::string& target);

// Entry 29: writes the DICOMDIR as an XML file in DCMTK's layout ("meta-header", "data-set",
// "element" with tag, vr, vm, len and name, "sequence", "item"), in UTF-8. Binary values are left out
// (never read). False when the DICOMDIR cannot be read, or the values the XML shows cost more to read
// than a read may (see ValueReadRefusal); why (when given) then says so in words for a user.
[[nodiscard]] bool DicomdirToXml(const std::string& dicomdirPath, const std::string& xmlPath,
                                 std::string* why = nullptr);

// One node of a DICOMDIR as entry 29's XML shows it: an "element" or a "sequence", its attributes,
// and its text as an XML reader gets it back (binary values, and values of spaces and tabs only, read
// as empty; a sequence reads "0" when it holds items, else empty).
struct DicomdirNode {
    bool sequence = false;
    std::string tag;        // "gggg,eeee", lower-case hexadecimal
    std::string vr, name;   // DCMTK's name of its VR and of its tag
    bool hasLength = true;  // a sequence of undefined length shows none
    uint32_t length = 0;
    std::string text;  // UTF-8, as entry 29 writes it
};

// One item of the DICOMDIR's record sequence: its nodes in order, and the record's place in the file.
struct DicomdirItem {
    bool hasOffset = false;  // DCMTK read it as a directory record
    uint32_t offset = 0;
    std::vector<DicomdirNode> nodes;
};

// A DICOMDIR as entry 29 gives it, without the XML text between: the meta header's and the data
// set's nodes, and the items of the data set's first sequence (the records).
struct DicomdirNodes {
    std::vector<DicomdirNode> meta, dataSet;
    std::vector<DicomdirItem> records;
};

// What a read of a DICOMDIR keeps, for a caller that uses a few values of each record: the nodes of
// these tags (their texts as entry 29 writes them), those whose text is one of these words, and the
// data set's sequences (texts "0" or empty). The values of the other elements are not read: those
// DCMTK's parse leaves in the file (longer than 4,096 bytes) stay there, and the others are looked
// at for the words only.
struct DicomdirShown {
    std::vector<Tag> tags;
    std::vector<std::string> words;
};

// What entry 29 writes for the DICOMDIR, read back as nodes; with shown, only the nodes it keeps,
// each as entry 29 gives it. Each value is held once: DCMTK's copy of a record goes as its nodes are
// made. False when entry 29 fails, and, with shown, when a value it keeps is longer than 4,096 bytes
// (no record key of a DICOMDIR comes near); why (when given) then says so in words for a user ("it
// is not a DICOM file", "its directory record 13 holds ...").
[[nodiscard]] bool ReadDicomdirNodes(const std::string& dicomdirPath, DicomdirNodes& nodes,
                                     const DicomdirShown* shown = nullptr, std::string* why = nullptr);
// The same read handing each record to take as soon as its nodes are made, in record order, instead
// of keeping it in nodes.records (left empty): take is called once nodes.meta and nodes.dataSet are
// made, and may move what it keeps out of the item. A caller that builds something of every record
// (a tree) so holds DCMTK's parse of the records not yet read and what it made of those read, never
// both whole. False from take ends the read, which then answers false with why left as it is (the
// caller knows why); nodes is emptied whenever the read answers false.
[[nodiscard]] bool ReadDicomdirNodes(const std::string& dicomdirPath, DicomdirNodes& nodes,
                                     const DicomdirShown* shown,
                                     const std::function<bool(DicomdirItem&)>& take,
                                     std::string* why = nullptr);

}  // namespace quordcmtk

// Entries bound by name (dlsym). Buffers are sized by the caller; texts are cut to size - 1.
extern "C" {
// The transfer syntax UID of the file's data set.
[[nodiscard]] bool getTransferSyntaxe(const char* path, char* buffer, size_t size);
// The values of (0002,0000), (0002,0001), (0002,0002), (0002,0003), (0002,0010), (0002,0012),
// (0002,0013), (0002,0016), (0002,0100), (0002,0102) into ten buffers of size bytes each (empty when
// absent). False when the file has no meta header.
[[nodiscard]] bool getAllValuesInMetaInfo(const char* path, char* const* buffers, size_t size);
// Rewrites the file uncompressed: option 1 explicit VR little endian, 0 implicit VR little endian.
// 1 on success, 0 on failure (quordcmtk::ConversionRefusal says why when it refused to write).
[[nodiscard]] int convertFile(const char* source, const char* target, int option);
// Saves the file at target: option 0 in its own transfer syntax, any other value uncompressed
// explicit VR little endian. False on failure (as convertFile).
[[nodiscard]] bool saveFile(const char* path, const char* target, int option);
}

namespace quordcmtk {
// Why the last convertFile or saveFile of this thread refused to write the file it read, in words for
// a user ("element (0050,0010) holds a value of VR LO where the data dictionary names a sequence:
// written without VRs ...", "its text values left in the file hold ..."); empty when it wrote its file,
// and when it failed for another reason (a file it cannot read: DicomRefusal says why).
std::string ConversionRefusal();

using GetTransferSyntaxeFn = bool (*)(const char*, char*, size_t);
using GetAllValuesInMetaInfoFn = bool (*)(const char*, char* const*, size_t);
using ConvertFileFn = int (*)(const char*, const char*, int);
using SaveFileFn = bool (*)(const char*, const char*, int);
inline constexpr size_t kMetaInfoCount = 10;
}  // namespace quordcmtk
