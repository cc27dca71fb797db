// Test fixtures: small DICOM files written with DCMTK at test time (any modality, pixel layout,
// transfer syntax), a temporary folder that cleans up after itself, and where the sample files of
// python3-pydicom live. Shared by the DICOM test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kestrano::testing {

enum class Syntax {
    kExplicitLittle,
    kImplicitLittle,
    kExplicitBig,
    kJpegLossless,  // JPEG process 14, first-order prediction
    kJpegBaseline,  // JPEG process 1 (lossy, 8-bit only)
    kJpegLsLossless,
    kRle,
};

struct DicomFixture {
    std::string modality = "CT";  // empty: the file has no Modality
    std::string sopClassUid = "1.2.840.10008.5.1.4.1.1.2";
    uint16_t rows = 4;
    uint16_t columns = 4;
    uint16_t bitsAllocated = 16;
    uint16_t bitsStored = 16;
    bool isSigned = false;
    uint16_t samplesPerPixel = 1;
    uint16_t planarConfiguration = 0;
    std::string photometric = "MONOCHROME2";
    int frames = 0;  // 0: no Number of Frames element (single frame)
    // frames x rows x columns x samples stored values, in file order; empty: a ramp is generated.
    std::vector<int64_t> pixels;
    bool withPixelData = true;
    bool withMetaHeader = true;
    Syntax syntax = Syntax::kExplicitLittle;
    // Extra elements as ("GGGG,EEEE", value); they replace the defaults of the same tag.
    std::vector<std::pair<std::string, std::string>> values;

    // The stored values the file holds, frame after frame (the generated ramp when pixels is empty).
    std::vector<int64_t> StoredValues() const;
};

// Ready-made fixtures of each kind; callers adjust the fields they care about.
DicomFixture CtFixture();
DicomFixture MrFixture();
DicomFixture PtFixture();
DicomFixture NmFixture();
DicomFixture UsFixture();
DicomFixture XaFixture();
DicomFixture CrFixture();
DicomFixture RtImageFixture();               // a portal image of 16 x 16, its operator named
DicomFixture RgbFixture();                   // 8-bit RGB, 3 samples per pixel
DicomFixture MultiFrameFixture(int frames);  // 8-bit monochrome
DicomFixture RtStructFixture();              // RT Structure Set without pixel data

// Registers DCMTK's JPEG, JPEG-LS (its raw lossless encoder) and RLE encoders once; WriteDicom does
// it itself. A test that encodes through DCMTK by other means calls it first.
void RegisterDcmtkEncoders();

// Writes the fixture; throws std::runtime_error when DCMTK refuses it.
void WriteDicom(const std::filesystem::path& path, const DicomFixture& fixture);

// Writes the fixture's data set with the given fragments as its pixel data, after an offset table
// holding offsets (empty by default), in the compressed syntax of that UID, whatever the fragments
// hold (odd ones padded): files whose compressed data a test makes by hand. Throws
// std::runtime_error when DCMTK refuses to write it.
void WriteEncapsulatedDicom(const std::filesystem::path& path, const DicomFixture& fixture,
                            const std::vector<std::vector<uint8_t>>& fragments,
                            const std::string& transferSyntaxUid, const std::vector<uint32_t>& offsets = {});

// The first fragment (the offset table aside) of a compressed file's pixel data; empty when it
// has none.
std::vector<uint8_t> FirstFragment(const std::filesystem::path& path);

// Compressed frames that cannot fill the picture their file declares:
// - an RLE frame of one segment whose PackBits runs decode to `decoded` bytes (a multiple of 128);
// - DCMTK's JPEG baseline stream of an 8-bit picture up to its scan header, its frame header
//   saying rows x columns, then `zeros` zero bytes instead of the scan's data and the end marker.
std::vector<uint8_t> ShortRleFrame(size_t decoded);
std::vector<uint8_t> JunkJpegFrame(uint16_t rows, uint16_t columns, size_t zeros);

// A file written in a folder, by what it shows.
struct NamedFile {
    std::string name;
    std::string path;
};
// Compressed files of a few kilobytes at most whose data cannot fill the picture they declare, one
// of each way found: RLE segments that decode short (of the image, of an icon), JPEG scans of zero
// bytes (one large frame, many small ones), JPEG-LS and JPEG 2000 streams smaller than the picture,
// under their own header or claiming its size too, and a picture beyond what a read decodes.
// Needs pydicom's sample files (a JPEG 2000 stream); throws std::runtime_error without them.
std::vector<NamedFile> WriteUnfilledCompressedFiles(const std::filesystem::path& folder);
// One sound file of each encoding: native, RLE, JPEG baseline and lossless, JPEG-LS, JPEG 2000.
std::vector<NamedFile> WriteCompressedControls(const std::filesystem::path& folder);

// An RT Structure Set referencing CT images: one Structure Set ROI item per ROI in list order, one
// ROI Contour item per ROI in contourOrder (ROI numbers; list order when empty).
struct RtContourFixture {
    std::string sopInstanceUid;  // of the image the contour lies on; empty: a POINT without image
    int points = 0;
    std::string data;  // x\y\z... in mm
};
struct RtRoiFixture {
    int number = 1;
    std::string name;
    std::string colour;  // "r\g\b"
    std::vector<RtContourFixture> contours;
};
struct RtStructFixtureSet {
    std::string seriesInstanceUid;
    std::vector<std::string> imageSopInstanceUids;  // the Contour Image Sequence
    std::vector<RtRoiFixture> rois;
    std::vector<int> contourOrder;
    Syntax syntax = Syntax::kExplicitLittle;  // uncompressed syntaxes only
    bool undefinedLengths = true;             // sequences and items of undefined length
    // When set, the items of the top-level sequences (and all nested in them) take this form while
    // the top-level sequences keep undefinedLengths'; explicit VR little endian only.
    int undefinedItemLengths = -1;
};
// Writes the structure set with DCMTK; throws std::runtime_error when DCMTK refuses it.
void WriteRtStruct(const std::filesystem::path& path, const RtStructFixtureSet& set);
// A new UID under DCMTK's root.
std::string NewFixtureUid();

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// The program's per-user folder (XDG_CONFIG_HOME) in a fresh folder of the test's own, for the object's
// lifetime: what the program writes for itself (its settings, its log) stays out of the user's home.
// The previous value is put back on destruction.
class UserFolderScope {
  public:
    UserFolderScope();
    ~UserFolderScope();
    UserFolderScope(const UserFolderScope&) = delete;
    UserFolderScope& operator=(const UserFolderScope&) = delete;
    // The folder XDG_CONFIG_HOME names (the program's own folder is "kestrano" inside it).
    const std::filesystem::path& path() const { return home_.path(); }

  private:
    TempDir home_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Below root (made when missing), a chain of levels folders of 200-character names, each holding an
// empty file "f": twenty levels pass the system's path limit. Made, and removed on destruction with
// whatever root then holds, through descriptors, which no path limit stops.
class DeepFolderChain {
  public:
    DeepFolderChain(const std::filesystem::path& root, int levels);
    ~DeepFolderChain();
    DeepFolderChain(const DeepFolderChain&) = delete;
    DeepFolderChain& operator=(const DeepFolderChain&) = delete;

  private:
    std::filesystem::path root_;
};

// Folder of python3-pydicom's sample files, or empty when the package is not installed.
std::filesystem::path PydicomFiles();
// Path of one sample file, or empty when it is missing.
std::string PydicomFile(const std::string& name);

// Folders of the real sample files the set-up installs, each read whole (sub-folders included):
// pydicom's test and character-set files, nibabel's DICOM files (some gzip-compressed) and
// dicom3tools' example. A folder whose package is missing is left out.
std::vector<std::filesystem::path> RealSampleFolders();

// Path of one of dicom3tools' example files (a vendor MR file with private headers: "0051.dcm"), or
// empty when it is missing.
std::string Dicom3toolsExample(const std::string& name);

// Writes text to a file (for non-DICOM fixtures).
void WriteText(const std::filesystem::path& path, const std::string& text);

// Appends count empty private LO elements of group 7FE1 in falling tag order to an explicit VR little
// endian file: DCMTK would insert each past every one before it (count squared steps), so with 20,000
// the file is refused as costing more than the program allows to read, with a summary and its figures.
void AppendFallingElements(const std::filesystem::path& path, int count);

}  // namespace kestrano::testing
