// The image: one 2D DICOM image with its header record, pixel matrix (with its frames), drawn
// objects and toolkit bridge. Every image that was built successfully is registered: it takes the
// next number of the class-wide counter `globalhandle` and becomes the head (`first`) of the
// class-wide list of living images; its destructor unlinks it. Images made in memory are named
// "CRT<number>".
// Geometry: pixel (column x, row y) lies at imagePosition + x colPixelSize rowDirection +
// y rowPixelSize columnDirection in patient coordinates (mm). Only CT, MR, NM, US and PT images carry
// one, in their modality block. Unsupported modalities are reported as each operation says, with an
// information message where it says so.
#pragma once

#include <Dicom/dcm_data.h>
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_filecontext.h>
#include <Dicom/dcm_header.h>
#include <Dicom/ima_disp.h>
#include <Dicom/obj_object.h>
#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class DCM_COMMAND;
class DCM_WRITE_FILE;
class DCM_RTSTRUCT;
namespace quordcmtk {
class Deidentifier;
}

// The transfer syntax of the image's file: a field-present mask and the UID text.
struct DCM_TRANSFER_SYNTAX {
    uint32_t bitField = 0;
    std::string uid;
};

class DCM_STRUCT {
  public:
    // An empty holder: no header, pixels, objects or bridge; every flag false; not registered.
    // The RT readers and writers use one for its file context.
    DCM_STRUCT();
    // A blank image of columns x rows pixels, all 0, with a header in its initial state holding the
    // size. With 0 columns or rows the image holds nothing and is not OK. The parent is only noted.
    DCM_STRUCT(unsigned int columns, unsigned int rows, DCM_STRUCT* parent);
    // The same image with its values left unset, for a maker that writes every one of them (a
    // picture decoded row by row into it): a large matrix is not filled twice.
    DCM_STRUCT(unsigned int columns, unsigned int rows, DCM_STRUCT* parent, DCM_DATA::Unset);
    // A full copy: header (with the file context it was read under), pixels and drawn objects
    // (bound to the copy). A child copy takes the
    // source's name and the source as parent; otherwise the copy is named after its own number.
    // The bridge is prepared for the source's file on first use (getCommand). A source without a
    // header gives an image that is not OK; one without pixels a copy without pixels.
    DCM_STRUCT(DCM_STRUCT& source, bool child);
    // The source's header (single frame) with a new blank matrix of columns x rows, or of the
    // source's size when either is negative; the source's ROI offsets; no drawn object.
    DCM_STRUCT(DCM_STRUCT& source, bool child, int columns, int rows);
    DCM_STRUCT(const DCM_STRUCT&) = delete;
    DCM_STRUCT& operator=(const DCM_STRUCT&) = delete;
    // Loads an image file. Excluded paths ("dcmtk.cfg"), files that are neither DICOM (toolkit)
    // nor ACR-NEMA, headers that do not convert (a real number that is not one) and pixels that do
    // not decode give an image that is not OK, holds no header or pixels and is not registered.
    // headerOnly stops after the header (not registered, no pixels). showFrameProgress shows a
    // progress window while the frames of a multi-frame file are read. Only the pixel reader shows
    // a message; nothing is thrown. The bridge lives for the load only (getCommand makes another).
    DCM_STRUCT(const char* path, bool headerOnly, const bool showFrameProgress);
    // How much of a file the loading constructor reads: all of it; its header, checked as far as
    // the header goes (a file cut inside its pixels passes, one parse); its header, the whole file
    // checked, for a caller that reads the pixels next through ReadSamples (that parse serves it):
    // pixels the image model cannot hold or no decoder here reads are then refused, with the pixel
    // reader's message, before the caller makes anything for them. The whole load refuses them
    // before it makes the pixel matrix.
    enum class Load { kWhole, kHeader, kHeaderForSamples };
    DCM_STRUCT(const char* path, Load load, const bool showFrameProgress);
    // Releases everything the image owns and unlinks it; the parent is never deleted.
    ~DCM_STRUCT();

    // Head of the list of living images (the one registered last); null when none lives.
    static DCM_STRUCT* first;
    // Counter of registered images; never decreases.
    static int32_t globalhandle;

    // The pixel matrix (null when the image holds none) and the drawn objects (null for an empty
    // holder). Both belong to the image.
    std::unique_ptr<DCM_DATA> Data;
    std::unique_ptr<OBJ_OBJECTS_LIST> Objects;
    // The display image (null until the first display build), owned.
    std::unique_ptr<IMA_DISP> Disp;

    bool IsOk() const { return isOk; }
    bool isData() const { return hasData; }
    bool isDicomRT() const { return dicomRT; }
    // Whether the image's matrix is blank because its file held no pixel data: then true, after an
    // information message naming the file and the action refused ("saved", "resized").
    [[nodiscard]] bool RefusedWithoutPixels(const std::string& action) const;
    // The image comes from a DICOM file; also true for blank and copied images.
    bool IsDicom() const { return dicom; }
    bool IsACRNema() const { return acrNema; }
    // Why the file constructor refused its file, when it refused without showing a message (the file
    // cannot be opened, is no DICOM or ACR-NEMA file, or its header cannot be read): a text for a
    // caller's message ("it ends inside the value of element (300A,012C): the file is cut short or
    // damaged"). Empty for an image that loaded, and when the refusal showed its own message.
    std::string GetRefusal() const;
    // The line that tells the user of such a refusal, naming the file as the caller gave it:
    // "\"path\" is not opened: <reason>."; empty when GetRefusal is (the image loaded, or its
    // refusal showed its own message). A folder scan (inFolder) names no file that does not even
    // begin as a DICOM file: a folder holds other files too.
    std::string GetRefusalLine(const std::string& path, bool inFolder = false) const;

    int32_t GetHandle() const { return handle; }
    DCM_STRUCT* GetNewer() const { return newer; }
    DCM_STRUCT* GetOlder() const { return older; }
    DCM_STRUCT* GetParent() const { return parent; }
    // The SOP class Save writes (a multi-frame secondary capture for a volume export, for instance);
    // empty, the default, for the storage class of the modality.
    void SetStorageClassUid(const std::string& uid) { storageClassUid = uid; }
    const std::string& GetStorageClassUid() const { return storageClassUid; }
    // For a copy whose pixels were resampled from its source file's: how many of the file's pixels
    // one of its pixels spans across and down (2 for half the size). Save then carries what the
    // file measures in its pixels (imager pixel spacing, ultrasound regions) onto the copy's;
    // without it (0, the default) a copy of another size than its file leaves them out.
    void SetSourcePixelSpan(double across, double down) { sourceSpanAcross = across, sourceSpanDown = down; }
    // The file path of a loaded image, or the name given to an image made in memory.
    const char* GetName() const { return name; }
    // How a message names the image, never by an internal name: "\"<path>\"" for an image read from
    // a file (and its child copies); for an image made in memory, its series description and the
    // file it was made from ("\"Resized to 50%\" (made from \"<path>\")", "made from \"<path>\"",
    // "\"<description>\""), else "made in memory".
    std::string GetMessageName() const;
    // Cut to 1,023 bytes at a character boundary.
    void SetName(const std::string& text);

    DCM_FILECONTEXT& GetFileContext() { return fileContext; }
    const DCM_FILECONTEXT& GetFileContext() const { return fileContext; }
    std::string GetTransferSyntax() const { return transferSyntax.uid; }
    DCM_TRANSFER_SYNTAX& GetTransferSyntaxRecord() { return transferSyntax; }
    // The toolkit bridge, or null for an image that has none. A copy's bridge is created and
    // prepared for the source's file (its modality's tags fetched) on the first call.
    DCM_COMMAND* getCommand();

    // --- loading ---
    // "DICM" after the 128-byte preamble; resets the file context's byte order, preamble, VR mode
    // and RLE flags first. The stream is left after the bytes read.
    bool IsDicomFile(FILE* file);
    // Three ACR-NEMA elements from byte 0, little-endian then big-endian (which then switches the
    // file context to big-endian reading); rewinds on success.
    bool IsACRNemaFile(FILE* file);
    // Fills the header record from the values the bridge fetched: generic, overlay and modality
    // readers, then the directions and plane of a file with a meta header. Returns the file size less
    // 2 x rows x columns, 1 when that is 0 (the length of a file says nothing of its validity); 0
    // means failure (a real value that does not convert, or no header record or bridge). Never
    // throws.
    int ReadHeader(FILE* file);
    // Applies a transfer syntax UID to the file context, once per header read.
    void TestUIDFlags(const char* uid);
    // Length form of a value representation for the RT parser: 1 implicit VR, 2 explicit VR with a
    // 16-bit length, 4 explicit VR with reserved bytes and a 32-bit length. An unknown VR before any
    // detection switches the file context to implicit VR.
    short ReadVr(const char* vr);
    // Lets the next TestUIDFlags act again: each RT parse applies the first transfer syntax it meets.
    static void ClearTransferSyntaxApplied();

    // --- RT structure set ---
    // The structure set read from an RT Structure Set file (modality beginning "RTS", any case),
    // owned by the image; null otherwise.
    DCM_RTSTRUCT* GetRTStruct() const { return rtStruct.get(); }

    // --- header readers (each works on the record and the values the bridge fetched) ---
    void ReadGenericInformation();
    void ReadOverlayInformation();
    void ReadCTInformation();
    // The b-value and slope failures show an "Error" message and end the reader; the image loads.
    void ReadMRInformation();
    void ReadNMInformation();
    void ReadXAInformation();
    void ReadUSInformation();
    // Reads nothing.
    void ReadCRInformation();
    void ReadPTInformation();

    // --- pixels ---
    // Fills the pixel matrix from the file (multi-frame files through ReadFramesInFile). pixelType
    // receives the wrapper's sample type. False, after an "Error" message, when the pixels cannot
    // be decoded (no decodable pixel data, sizes that disagree with the wrapper, a failed decode) or
    // a buffer cannot be had. A file without any pixel data element keeps a blank matrix.
    [[nodiscard]] bool ReadData(short& pixelType, const bool showFrameProgress);
    // Reads every frame into the frame block (with each frame's minimum and maximum), shows frame 0
    // and stores the range over all frames in the header's minimum and maximum. False when the
    // block cannot be made or a frame fails to decode.
    [[nodiscard]] bool ReadFramesInFile(const bool showProgress);
    // What ReadSamples did.
    enum class SampleRead { kRead, kNotThisKind, kFailed };
    // For an image loaded header-only from its file, the pixels read without building the pixel
    // matrix, for callers that store them their own way: the samples of a single-frame monochrome
    // image, one per pixel, row by row, into `buffer` (`bytes` long), in the wrapper's sample type
    // (0 unsigned 8, 1 signed 8, 2 unsigned 16, 3 signed 16, 4 unsigned 32, 5 signed 32 bits; the
    // stored value is the sample as a signed 32-bit value), given in `type` (also when the buffer is
    // too small, so the caller can offer a larger one); `count` receives the number of samples.
    // A file without pixel data reads as kRead with type -1 (the file constructor's blank matrix).
    // kNotThisKind for colour and multi-frame images, an image not loaded header-only and a buffer
    // too small; kFailed, after the file constructor's "Error" message, when the pixels cannot be
    // described or decoded.
    SampleRead ReadSamples(void* buffer, size_t bytes, short& type, size_t& count);
    // The image has frame data to show: CT and PT images, images made in memory, and files with
    // pixel data.
    bool isFrameData() const;
    // n strips of h + 1 rows, h = (rows - (n - 1)) / n, strip i starting at row i x h (consecutive
    // strips share a row). Empty for n < 1 or an image without pixels. The caller owns the strips.
    std::vector<std::unique_ptr<DCM_STRUCT>> SplitImage(int n);
    // The strips joined again (each strip's last row left out): columns of the first strip,
    // strips x (rows - 1) rows. Null for an empty list, a null strip or strips without pixels or
    // of fewer than 2 rows.
    [[nodiscard]] static std::unique_ptr<DCM_STRUCT> JoinImages(const std::vector<DCM_STRUCT*>& strips);

    // --- tag writing and saving through the toolkit ---
    // The value, as text, written into the file's element (wrapper entry 35); the wrapper's answer.
    // Reals are written with '.' whatever the locale: the shortest text of at most 15 significant
    // digits, exponent form ("1E-7") below 1E-5 or from 1E15 on.
    [[nodiscard]] static bool writeStringDCMTK(const char* path, int group, int element, const char* value);
    [[nodiscard]] static int writeDoubleDCMTK(const char* path, int group, int element, double value);
    [[nodiscard]] static int writeFloatDCMTK(const char* path, int group, int element, float value);
    [[nodiscard]] static int writeLongDCMTK(const char* path, int group, int element, long value);
    [[nodiscard]] static int writeShortDCMTK(const char* path, int group, int element, short value);
    // The image's file saved at the destination by the wrapper's "saveFile", looked up by name for
    // this call; false when the library or the entry is missing.
    [[nodiscard]] bool SaveDCMTK(const char* destination, int option);

    // --- display ---
    // Builds the display image from the pixel matrix over its whole range: recomputes the matrix's
    // minimum and maximum; without a display creates one (colour matrix: range 0-1, "Normal"; PT
    // image: the range and "Inverse"; others: the range and "Normal") with the matrix's colour flag
    // and the binary value 16777217; an existing display keeps its window and table. False, nothing
    // done, without pixels or for an image that is not OK.
    bool Build_Display();
    // Sets the matrix's minimum and maximum to min and max (recomputed when both are -1). An
    // existing display gets its window's range rebuilt (IMA_DYN::Rebuild) and the table type:
    // for type 0 with lutBegin != lutEnd the range lutBegin-lutEnd (low 8 bits), otherwise
    // ChangeLut (type, 0.0). Without a display one is created with these arguments and the matrix's
    // colour flag. Then the buffer is built. False without pixels.
    bool Build_Display(short lutType, int32_t min, int32_t max, int lutBegin, int lutEnd);
    // The display deleted, then built again as Build_Display () does.
    bool ReBuild_Display();
    // The display deleted, then Build_Display (lutType, min, max, -1, -1): a window spanning min-max.
    void ReBuild_Display(short lutType, int32_t min, int32_t max);
    // keep: only the display's buffer is freed (the next build reuses its window and table);
    // otherwise the display is deleted.
    void Release_Display(const bool keep);

    // --- header as text ---
    // Appends label / value pairs (label, value, label, value...) for the fields the header holds:
    // identification, size and numbers to general; frames, samples, bit depths, value range,
    // photometric interpretation, padding and pixel type to representation; the fields of the
    // image's modality block (CT, XA, MR, CR, NM, PT or US) to modality. Numbers are written with
    // '.' whatever the locale. The pixel type line comes from the file of the image's name and only
    // when that file exists. Without a header only "Image name". Null lists are skipped.
    void HeaderToString(std::vector<std::string>* general, std::vector<std::string>* representation,
                        std::vector<std::string>* modality) const;

    // --- header record ---
    // The record itself (null for an empty holder).
    DCM_HEADER* GetHeaderAddress() const { return header.get(); }
    // A copy of the record; an all-zero record when the image has none.
    DCM_HEADER GetHeader() const;
    // Installs another record, which the image then owns; the previous one is released.
    void SetHeader(std::unique_ptr<DCM_HEADER> record) { header = std::move(record); }
    void SetHeaderAddress(std::unique_ptr<DCM_HEADER> record) { header = std::move(record); }
    // Defaults of a record: every text empty, every number, mask and the whole modality part 0,
    // except bitsAllocated 16, nbOfFrames and samplesPerPixel 1. Nothing for null.
    static void InitHeader(DCM_HEADER* record);
    // Every field of one modality block but its mask set to 0; nothing for null.
    static void InitCTHeader(DCM_HEADER* record);
    static void InitXAHeader(DCM_HEADER* record);
    static void InitMRHeader(DCM_HEADER* record);
    static void InitCRHeader(DCM_HEADER* record);
    static void InitNMHeader(DCM_HEADER* record);
    static void InitUSHeader(DCM_HEADER* record);
    static void InitPTHeader(DCM_HEADER* record);
    static void InitRTHeader(DCM_HEADER* record);
    // Copies the patient texts (their bits keep their state) and stores number in seriesNumber and
    // acquisitionNumber with their bits 0x10000 and 0x20000.
    void UpdateImageHeader(const std::string& patientName, const std::string& patientId,
                           const std::string& patientSex, const std::string& birthDate, short number);

    // Puts the image in the series uid: Series Instance UID in every copy the record keeps of it
    // (the MR block's too), and the Series Description when one is given. Nothing without a record.
    void SetSeries(const std::string& uid, const std::string& description = std::string());

    // Generic mask: any of the bits set; false without a record.
    bool IsBitFieldExists(uint32_t bits) const;
    // Modality mask, for the codes 0 to 4, 6 and 7 (every block shares it); false for other codes.
    bool IsBitFieldExists(uint32_t bits, int modality) const;
    void SetBitField(uint32_t bits, bool on);
    // Modality mask; codes other than 0 to 4, 6 and 7 change nothing.
    void SetBitField(uint32_t bits, bool on, int modality);
    void SetBitFieldImageRepresentation(uint32_t bits, bool on);
    bool IsBitFieldImageRepresentationExists(uint32_t bits) const;
    // highBit - bitsStored + 1, the position of the lowest stored bit (the first argument does not
    // enter; a high bit below bitsStored - 1 wraps around).
    static unsigned int GetNbShiftLeft(unsigned int, unsigned int bitsStored, unsigned int highBit);

    // Columns / rows of the pixel matrix, else of the record (sign-extended), else 0.
    int GetNbOfCols() const;
    int GetNbOfRows() const;
    // rowPixelSize (distance between rows) and colPixelSize (between columns) of the record, mm.
    double GetRowPixelSize() const { return header ? header->rowPixelSize : 0.0; }
    double GetColPixelSize() const { return header ? header->colPixelSize : 0.0; }
    // False when the sizes above are not millimetres: no record, or a file without Pixel Spacing
    // (kDcmPixelSizeAssumed), whose sizes are 1 pixel. Images made in memory hold the sizes given.
    bool HasPixelSpacing() const {
        return header && (header->bitFieldImageRepresentation & kDcmPixelSizeAssumed) == 0;
    }
    // Modality code of the record's modality text (-1 without a record).
    short GetModalityNumber() const;
    // The rescale pair of the image's own modality block (MR, CT, PT, CR) as read: a missing
    // intercept counts as 0, a missing slope or a slope of 0 as 1 (an MR slope of 0 is kept with
    // keepZeroSlope); the identity for every other modality.
    void GetRescale(double& intercept, double& slope, bool keepZeroSlope = false) const;
    // Gives the image's own modality block that pair, or none (present false: the stored values
    // are the real ones). False, nothing changed, for a modality whose block holds no pair.
    bool SetRescale(bool present, double intercept, double slope);

    // --- geometry ---
    // Image position; (-1, -1, -1) for a modality without geometry.
    MTH_3D_DOUBLE GetImagePosition() const;
    void GetImagePosition(double* p) const;
    // "Problème dans : SetImagePosition" for a modality without geometry (three times for the array).
    void SetImagePosition(const double* p);
    void SetImagePosition(const MTH_3D_DOUBLE* p);
    // "Problème dans : SetRowDirection" / "Problème dans : SetColomnDirection" without geometry.
    void SetRowDirection(const MTH_3D_VECT_DOUBLE* v);
    void SetColumnDirection(const MTH_3D_VECT_DOUBLE* v);
    // The direction with its norm not computed (-1); (0, 0, 0) with "Problème dans : GetRowDirection"
    // / "Problème dans : GetColomnDirection" without geometry.
    MTH_3D_VECT_DOUBLE GetRowDirection() const;
    MTH_3D_VECT_DOUBLE GetColumnDirection() const;

    // Patient position of pixel (x = column, y = row): imagePosition + x colPixelSize rowDirection +
    // y rowPixelSize columnDirection; no bounds check, no half-pixel offset. False, out untouched,
    // unless the modality begins with CT, MR, NM, PT or US. No allocation, no message.
    [[nodiscard]] bool Get3DCoord(unsigned int x, unsigned int y, MTH_3D_DOUBLE* out) const {
        return Map(static_cast<double>(x), static_cast<double>(y), out);
    }
    [[nodiscard]] bool Get3DCoordEx(double x, double y, MTH_3D_DOUBLE* out) const { return Map(x, y, out); }
    [[nodiscard]] bool GetExt3DCoord(int x, int y, MTH_3D_DOUBLE* out) const {
        return Map(static_cast<double>(x), static_cast<double>(y), out);
    }
    // The same position as a value that cannot fail: `otherwise` (the origin unless given) for a
    // modality without geometry, for callers whose images always map (slices of a series,
    // ultrasound frames) or that keep a point where it was.
    MTH_3D_DOUBLE Get3DPoint(double x, double y, MTH_3D_DOUBLE otherwise = MTH_3D_DOUBLE()) const {
        MTH_3D_DOUBLE p;
        return Map(x, y, &p) ? p : otherwise;
    }
    // Signed distance from the point to the image plane, positive on the side rowDirection x
    // columnDirection points to. False, d untouched, when the image spans no plane (one row or
    // column, no geometry).
    [[nodiscard]] bool ComputeDistFrom3DPointToImage(MTH_3D_DOUBLE point, double* d) const;
    // Fractional pixel position of the point's orthogonal projection: xy[0] column, xy[1] row,
    // unbounded (negative before the first column or row). False when the image spans no plane.
    [[nodiscard]] bool ComputePixel2DCoordFrom3DCoord(MTH_3D_DOUBLE point, double* xy) const;
    // Pixel position (x column, y row) where the line through a and b crosses the image plane.
    // False, result untouched, when the line is parallel to the plane or the image spans no plane.
    [[nodiscard]] bool ComputePixel2DCoordFromIntersectionWithLine(MTH_3D_DOUBLE a, MTH_3D_DOUBLE b,
                                                                   MTH_2D_DOUBLE* result) const;
    // Slice thickness of a CT, MR, NM or PT image; 0.0 with "Error in : GetSliceThickness" otherwise.
    double GetSliceThickness() const;
    // Stored plane of a CT, MR, NM or PT image; 0 with "Error in : GetPlan" otherwise.
    short GetPlan() const;
    // Orientation letters of the plane (1: L and A, 2: A and H, 3: L and H; others leave them) with
    // bits 0x400 and 0x800, then the plane of a CT, MR, NM or PT image ("Error in : SetPlan"
    // otherwise; the letters stay written). No modality bit is touched.
    void SetPlan(short code);
    // Plane recomputed from the directions of a CT, MR or NM image, stored with its letters and
    // bits (Dcm_PlaneFromDirections); 1 for other modalities (nothing stored), 0 without a record.
    short GetIPlan();
    // The same computation run by the loader: false without a record, true otherwise.
    bool UpdateDirectionsAndPlan();
    // a b - c d.
    static double GetVectorProduct(double a, double b, double c, double d) { return a * b - c * d; }
    // The model keeps, for an image read from a DICOM file, the outer corner of the first
    // pixel: the file's Image Position (Patient) (the pixel's centre) plus this shift, half a pixel
    // back along the row (colPixelSize) and the column (rowPixelSize) and half a slice forward
    // along their normal. The loader adds it; the writers take it off again.
    static void GetFileCornerShift(const double* row, const double* column, double colPixelSize,
                                   double rowPixelSize, double thickness, double shift[3]);

    // --- own DICOM writer and synthetic images (dcm_struct_writer.cpp, dcm_struct_synthetic.cpp) ---
    // Path of the element table "dicom.dat": the program folder's copy, set by the first image made
    // (InitDataPath; only an empty path is set).
    static std::string DataPath;
    static void InitDataPath();
    // The class-wide table that callers writing their own elements look VRs up in. Loading replaces
    // it only when the file gives entries; no image destructor releases it.
    [[nodiscard]] static bool ChargeGroupes(const std::string& path);
    static void LibereGroupes();
    static int NbDicomGroupes();
    // Index of the tag in the class-wide table, -1 when absent or none is loaded.
    static int RechercheIndex(unsigned short group, unsigned short element);
    // VR code of entry index of the class-wide table (-1 for an index outside it).
    static short GetVRCode(int index);
    static std::string GetVRString(short code) { return Dcm_VRString(code); }
    // A file to be written at path, held in memory with its own state and the class-wide table;
    // CloseWriteFile writes it beside the target under a temporary name and renames it over the
    // target, so a failure leaves no file. Null for an empty path.
    [[nodiscard]] static std::unique_ptr<DCM_WRITE_FILE> OpenWriteFile(const std::string& path);
    [[nodiscard]] static bool CloseWriteFile(std::unique_ptr<DCM_WRITE_FILE> file);
    static int WritePreambule(DCM_WRITE_FILE& file);
    // One element with the values of the format ("%d", "%ld", "%f", "%lf", "%s"); see DCM_WRITE_FILE.
    template <typename... Args>
    [[nodiscard]] static bool WriteElement(unsigned short group, unsigned short element, DCM_WRITE_FILE& file,
                                           const char* format, const Args&... args) {
        return Dcm_WriteElement(file, group, element, format, args...);
    }
    // File meta information (group 0002, built in memory with its length) and (0008,0005),
    // (0008,0008), (0008,0016), (0008,0018); switches the file to explicit VR. The SOP Instance UID
    // is "2.25." and a random UUID, the same in (0002,0003) and (0008,0018). The Specific Character
    // Set is "ISO_IR 192" when a text of the header goes beyond ASCII, absent otherwise. False when
    // the header has no modality flag.
    [[nodiscard]] bool WriteUIDs(DCM_WRITE_FILE& file);
    // The same with the Specific Character Set given (empty: none written, the default repertoire)
    // and the Image Type given (empty: none written, for objects that are not images), under the
    // storage class given (empty: the image's own), with the SOP Instance UID given (empty: a new
    // one).
    [[nodiscard]] bool WriteUIDs(DCM_WRITE_FILE& file, const std::string& characterSet,
                                 const std::string& imageType,
                                 const std::string& storageClass = std::string(),
                                 const std::string& instanceUid = std::string());
    // The value text of one element of the image's own file; null when the file or the element is
    // missing or the value is empty. length (when given) receives the text's length.
    [[nodiscard]] std::unique_ptr<char[]> ReadFieldinFile(short group, short element, unsigned long* length);
    // Copies one element's value from the image's file as an element of the table's VR; false
    // without a message when the file does not provide it, after two messages when the tag is not
    // in the table.
    [[nodiscard]] bool CopyElementToFile(short group, short element, DCM_WRITE_FILE& file);
    // The image's name split after its last folder separator ('/' or '\\').
    void GetPathAndName(std::string& path, std::string& nameOut) const;
    // Writes the image as a DICOM file folder + name (an empty name: the image's own file name
    // with the extension "dcm"), Explicit VR Little Endian, through a temporary file renamed over
    // the target when complete. An image read from a file, and its copies, keep that file's SOP class
    // where the pixels written have the file's form (depth, colour, frames); a single-frame secondary
    // capture holding several frames becomes the multi-frame one. Any other image gets its
    // modality's class where the header can meet it (README), and one without modality is written
    // as one of modality OT, a secondary capture. The file's icon goes with the file's own pixels
    // only. What the file holds beyond the header goes with it, each value held once: the elements
    // of the file are read for the copy, then written from where they are held, never gathered
    // into one buffer. False, with nothing left and a message saying why, when the image holds no
    // header or pixels, its file held no pixel data (its matrix is blank), the element table is
    // missing, the date or time is not valid, pixel values do not fit the bits written, the bit
    // depth is not 8 or 16, the file cannot be written, or the copy cannot carry all the image's
    // file holds ("\"<file>\" is not saved: the copy cannot carry all its file holds, since <the
    // read's reason>", its figures on the next lines; a file no longer there or no longer DICOM is no
    // source, and the image is saved as one made in memory).
    [[nodiscard]] bool Save(const std::string& folder, const std::string& fileName);
    // The path split after its last ':', '/' or '\\'.
    [[nodiscard]] bool Save(const std::string& path);
    // What a save takes from elsewhere than the image, and what it hands back.
    struct SaveForm {
        // An element written with this text whatever the header holds, in the VR given (a
        // DCM_VR_CODE).
        struct Element {
            uint16_t group = 0;
            uint16_t element = 0;
            short vr = 0;
            std::string value;
        };
        // The pixel data, in place of the pixel matrix (which is then not read): rows x columns
        // signed 16-bit samples, times the frames of a multi-frame header, written as they are.
        // The header's bits allocated must be 16.
        const int16_t* samples = nullptr;
        // Subtracted from every sample as it is written, so that a class whose pixels must be
        // unsigned can hold negative samples (the caller writes the rescale intercept that gives
        // them back).
        int32_t sampleBase = 0;
        // Elements written with the given texts (an anonymised copy); a text beyond ASCII makes
        // the file declare UTF-8. The writer's own elements (file meta information, character set,
        // image type, SOP class and instance, pixel data) cannot be replaced.
        std::vector<Element> replaced;
        // An anonymised copy: the whole data set, what the writer writes and what the source file
        // holds, goes through the confidentiality profile (quordcmtk::Deidentifier), the replaced
        // elements excepted; a replaced element the data set does not hold is not added.
        bool anonymised = false;
        // The run's de-identification (its new UIDs shared by the copies of one study, series or
        // frame of reference); null: one of the save's own, which keeps the replaced elements.
        quordcmtk::Deidentifier* deidentifier = nullptr;
        // Out: the index of the replaced element that could not be written (nothing is then
        // written and the save is false, without a message), else replaced.size().
        size_t refused = 0;
    };
    // Save with the form's pixel data and replaced elements, to folder + name or to one path.
    [[nodiscard]] bool Save(const std::string& folder, const std::string& fileName, SaveForm& form);
    [[nodiscard]] bool Save(const std::string& path, SaveForm& form);
    // Appends the acquisition date as YYYYMMDD and the acquisition time as HHMMSS.FF; false for a
    // date or time that is not one (an empty text stays empty).
    [[nodiscard]] bool GetDateAndTime(std::string& date, std::string& time) const;
    // Everything up to the pixel data length, into a file that the caller opened; the size is that
    // of the pixel matrix, or columns x rows. The header's study and series UIDs, or UIDs made from
    // the header (the same at every call) when it has none. False when the table is missing, the
    // date or time is not valid, or a write fails.
    [[nodiscard]] bool WriteHeader(FILE* file);
    [[nodiscard]] bool WriteHeader(FILE* file, int columns, int rows);
    // The pixel values in their stored form after WriteHeader. False for a null file, bits
    // allocated below bits stored, a negative shift or a failed write.
    [[nodiscard]] bool WriteData(FILE* file) const;

    // A plausible header for an image computed from a volume (generic part, the modality's block,
    // defaults). False, with the generic part filled, for a modality without geometry.
    [[nodiscard]] bool StandardFillingImageHeader(MTH_3D_DOUBLE position, MTH_3D_VECT_DOUBLE rowDirection,
                                                  MTH_3D_VECT_DOUBLE columnDirection, double colPixelSize,
                                                  double rowPixelSize, double sliceThickness, int plane,
                                                  const char* modality, int imageNumber,
                                                  std::string patientName, std::string patientId,
                                                  std::string patientSex, std::string birthDate,
                                                  const short seriesNumber);
    // Pixels from a raw file: kind 6 three bytes (red, green, blue) a pixel, kind 2 one byte
    // (0 to 255). False, the image unchanged, for another kind, a file that cannot be read or one
    // shorter than the image.
    [[nodiscard]] bool ImportFromRawImage(const char* path, unsigned int kind, double rowPixelSize,
                                          double colPixelSize, double sliceThickness);
    // Takes over the header, pixels, number, name and flags of an image of the same size; keeps its
    // own transfer-syntax record and bridge. With copyObjects its drawn objects become copies of
    // the source's, bound to this image. False for images without header or pixels or of other
    // sizes.
    [[nodiscard]] bool CopyFromImage(DCM_STRUCT* source, bool copyObjects);
    // Body-weight SUV x 100 (precision 100) from the real values of a PT image in BQML. False,
    // nothing changed, for another modality or unit, or a zero half-life, dose or weight.
    [[nodiscard]] bool ConvertToStandardizedUptakeValues();
    void SetMinImage(const int value);
    void SetMaxImage(const int value);
    void SetMinMaxImage(int minimum, int maximum);
    int GetMinImage() const { return header ? header->minimum : 0; }
    int GetMaxImage() const { return header ? header->maximum : 0; }

  private:
    [[nodiscard]] bool SaveTo(const std::string& path, SaveForm& form);
    void MakeBlank(unsigned int columns, unsigned int rows, bool zeroed = true);
    // Why a load failed silently (see GetRefusal).
    enum class Refusal { kNone, kExcluded, kUnopened, kNotDicom, kNoHeader };
    // What the file constructor builds, undone for a failed load.
    void FailLoad(Refusal why = Refusal::kNone);
    // ReadHeader for a file of size bytes, whose stream the caller need not hold.
    int ReadHeaderOfSize(int64_t size);
    // Checks the wrapper's description of the pixels against the header: the sample type (0 to 5)
    // and the values of one frame (rows x columns x samples). False, error set, when they disagree
    // or the file holds no decodable pixels; noPixels is set for a file without pixel data.
    [[nodiscard]] bool DescribePixels(short& pixelType, size_t& frameValues, int& samples, int& planar,
                                      bool& noPixels, std::string& error);
    // The shared geometry of the CT, MR, NM, US and PT readers.
    struct GeometryRule;
    void ReadGeometry(const GeometryRule& rule, double* position, double* row, double* column, uint32_t* mask,
                      double thickness);
    short PlaneFromLetters() const;
    [[nodiscard]] bool CopyHeaderOf(const DCM_STRUCT& source);
    // A new object list bound to this image holding copies of the source's drawn objects.
    void CopyObjectsOf(const DCM_STRUCT& source);
    void Register();
    void Unlink();
    void NameAfter(const DCM_STRUCT& source, bool child);
    // Position and directions of the modality's block (null for one without geometry).
    [[nodiscard]] static bool Geometry(DCM_HEADER* h, short modality, double*& position, double*& row,
                                       double*& column);
    // One geometry vector of the image (0 position, 1 row, 2 column direction); null, after the
    // information message when one is given, for a modality without geometry.
    [[nodiscard]] double* GeometryVector(int which, const char* failure) const;
    // Pixels (0, 0), (columns - 1, 0) and (0, rows - 1) in patient space; (0, 0, 0) each without
    // geometry.
    void CornerPoints(MTH_3D_DOUBLE* corners) const;

    // The fields are named through the record (not through a pointer into it), so that the
    // compiler sees that writing a point cannot change them and keeps them out of pixel loops.
    template <typename Block>
    static void MapIn(const DCM_HEADER& h, const Block& b, double x, double y, MTH_3D_DOUBLE* out) {
        const double u = x * h.colPixelSize;
        const double v = y * h.rowPixelSize;
        const double ox = u * b.rowDirection[0] + b.imagePosition[0] + v * b.columnDirection[0];
        const double oy = u * b.rowDirection[1] + b.imagePosition[1] + v * b.columnDirection[1];
        const double oz = u * b.rowDirection[2] + b.imagePosition[2] + v * b.columnDirection[2];
        out->x = ox;
        out->y = oy;
        out->z = oz;
    }

    bool Map(double x, double y, MTH_3D_DOUBLE* out) const {
        const DCM_HEADER* h = header.get();
        if (h == nullptr) return false;
        // Both characters lie inside the four-byte field, whatever its text.
        const unsigned key =
            static_cast<unsigned char>(h->modality[0]) << 8 | static_cast<unsigned char>(h->modality[1]);
        if (key == ('C' << 8 | 'T')) {
            MapIn(*h, h->ct, x, y, out);
        } else if (key == ('M' << 8 | 'R')) {
            MapIn(*h, h->mr, x, y, out);
        } else if (key == ('N' << 8 | 'M')) {
            MapIn(*h, h->nm, x, y, out);
        } else if (key == ('P' << 8 | 'T')) {
            MapIn(*h, h->pt, x, y, out);
        } else if (key == ('U' << 8 | 'S')) {
            MapIn(*h, h->us, x, y, out);
        } else {
            return false;
        }
        return true;
    }

    int32_t handle = 0;
    char name[1024] = {};
    DCM_STRUCT* newer = nullptr;
    DCM_STRUCT* older = nullptr;
    DCM_STRUCT* parent = nullptr;
    std::string storageClassUid;
    double sourceSpanAcross = 0.0;
    double sourceSpanDown = 0.0;
    // The frame of its source's frames a copy of one frame holds (its source's shown frame).
    unsigned int sourceFrame = 0;
    bool dicom = false;
    bool dicomRT = false;
    bool acrNema = false;
    bool isOk = false;
    Refusal refusal = Refusal::kNone;
    std::string refusalReason;  // the value a refused header read stopped at, when one did
    bool hasData = false;
    // The file the image was loaded from holds no pixel data (the matrix is blank, not its pixels).
    bool noPixelData = false;
    // A plain copy of an image whose pixels were its file's: a fingerprint of the pixels copied
    // (0 for any other image), so that a save tells whether they are still the file's.
    uint64_t sourcePixels = 0;
    // The pixels are those of the file the image's source values come from: the loaded image (and
    // its child copies, which take its name), or a plain copy whose pixels are unchanged.
    bool PixelsOfSourceFile() const;
    DCM_FILECONTEXT fileContext;
    std::unique_ptr<DCM_HEADER> header;
    DCM_TRANSFER_SYNTAX transferSyntax;
    // The bridge is made on first use: hasBridge says the image has one, bridgeSource names the
    // file it is prepared for ("" for none).
    std::unique_ptr<DCM_COMMAND> command;
    bool hasBridge = false;
    std::string bridgeSource;
    // Declared last: it borrows the header record while it reads.
    std::unique_ptr<DCM_RTSTRUCT> rtStruct;
};

// The image holds a pixel matrix to work on: an array of at least one column and one row. False for
// a null image, one without a matrix, a matrix whose array could not be had and an empty matrix.
// The header is not asked for: an image whose record is gone still has its pixels.
inline bool Dcm_HasPixels(const DCM_STRUCT* image) {
    return image != nullptr && image->Data && image->Data->GetIDataAddress() != nullptr &&
           image->Data->GetNbOfCols() > 0 && image->Data->GetNbOfRows() > 0;
}
// Both images have pixels (Dcm_HasPixels), in matrices of the same columns and rows.
inline bool Dcm_SameSize(const DCM_STRUCT* a, const DCM_STRUCT* b) {
    return Dcm_HasPixels(a) && Dcm_HasPixels(b) && a->Data->GetNbOfCols() == b->Data->GetNbOfCols() &&
           a->Data->GetNbOfRows() == b->Data->GetNbOfRows();
}
// The image has at least one drawn object. False for a null image, an empty holder (no list) and an
// empty list.
inline bool Dcm_HasObjects(const DCM_STRUCT* image) {
    return image != nullptr && image->Objects && image->Objects->GetCount() > 0;
}

// Patient-orientation letter of a direction: the dominant axis (x only when |x| beats |y| and |z|,
// y when |y| beats |z|, else z) and its sign: L / R, P / A, H / F (a component at 0 gives the
// negative letter).
char Dcm_OrientationLetter(const double v[3]);
// Plane of two orientation letters: 2 (sagittal) for A/P with H/F, 1 (axial) for L/R with A/P,
// 3 (coronal) for L/R with H/F, in either order; 0 when no rule matches (same axis, other letters).
short Dcm_PlaneFromLetters(char a, char b);
// Letters of the row and column directions and the plane they give (1 when the letters name the
// same axis): the rule of GetIPlan and of the loader.
short Dcm_PlaneFromDirections(const double row[3], const double column[3], char* rowLetter,
                              char* columnLetter);
