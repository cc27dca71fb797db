// The volume: a stack of equally sized slices of signed 16-bit voxels (VOL_DATA), its placement in
// patient space and the identification of its series (VOL_HEADER), and its triangle surface
// (VOL_DISP). Every volume operation of the system takes and returns one.
//
// Conventions:
// - A volume owns its header, voxel store and surface (public, reached directly by the rest of the
//   system). An empty shell (default constructor) has none of them until it is loaded; a
//   constructor that cannot build a volume leaves the missing parts null and the caller tests
//   them. Constructors never throw.
// - Each building constructor takes the next number of VOL_STRUCT::globalhandle as its handle
//   (the first volume of a run gets 1); shells and copies of null take none; handles are never
//   reused and never change.
// - Patient (image) coordinates are millimetres in the patient frame; volume coordinates are the
//   components along the three axes, in millimetres, from upperLeft. Voxel (i, j, k) lies at volume
//   coordinates (i x voxelSize.x, j x voxelSize.y, k x voxelSize.z).
// - The header accessors answer defaults (0, false, a default header) on a shell and the header
//   setters do nothing there.
#pragma once

#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>
#include <Volume/vol_data.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_header.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DCM_STRUCT;
class MTH_MATRIX;
class VOL_VISUALIZATION_FUNCTION;

// An image list made from a volume: the caller owns the list and every image in it, and takes
// images over by moving them out. Callers include <Dicom/dcm_struct.h> to use the images.
using VOL_IMAGE_LIST = std::vector<std::unique_ptr<DCM_STRUCT>>;

// True when the file holds x * y * z values of the type the text names (as the offset import
// reads them) after `offset` bytes: lets a caller check a raw file before it allocates the
// volume. False with the import's message otherwise (a file that cannot be opened: no message).
bool Vol_CheckRawFile(const char* path, int x, int y, int z, int offset, const char* text);

// The header every raw import starts from: plan 1, fixed identification texts (dates, maker,
// institution, anonymous patient), unit voxels and axes, corners (0, 0, 0) and the data's size.
// The modality text is left as it is.
void Vol_SetRawUnitHeader(VOL_HEADER& h, const VOL_DATA& d);

class VOL_STRUCT {
  public:
    // Counter of the handles; 0 before the first volume.
    static int32_t globalhandle;

    int32_t handle = 0;
    std::string name;
    std::string comment;
    int32_t modality = 0;  // CR 0, CT 1, MR 2, NM 3, US 4, XA 6, PT 7
    std::unique_ptr<VOL_HEADER> header;
    std::unique_ptr<VOL_DATA> data;
    std::unique_ptr<VOL_DISP> surface;
    bool MultiFrame = false;

    // Empty shell: no header, voxel store or surface; no handle.
    VOL_STRUCT();
    // Blank volume of x * y * z voxels, all 0 (minimum 0, maximum 1, precision 1); a default
    // header (sizes, corners and axes (0, 0, 0), axes' norms -1, not fuzzy, texts empty); an empty
    // surface. When the voxels cannot be had: message " Allocation mémoire impossible" and no
    // voxel store.
    VOL_STRUCT(unsigned int x, unsigned int y, unsigned int z);
    // Deep copy of name, comment, modality, MultiFrame, header and voxel store (precision and
    // range included) with a new handle and a new empty surface (the mesh is not copied). A null
    // source gives an empty shell without handle; parts the source lacks stay null.
    explicit VOL_STRUCT(const VOL_STRUCT* src);
    VOL_STRUCT(const VOL_STRUCT&) = delete;  // copies go through the pointer form: they take a handle
    ~VOL_STRUCT();

    // Copies modality, header (every field but fuzzy, which the target keeps) and voxel store;
    // name, comment, handle, MultiFrame and surface stay. A target without header gets a default
    // one, a target without voxel store gets one. Parts the source lacks are left as they are.
    // Self-assignment does nothing.
    VOL_STRUCT& operator=(const VOL_STRUCT& src);

    // ---- accessors ----

    double GetXVoxelSize() const { return header ? header->voxelSize.x : 0.0; }
    double GetYVoxelSize() const { return header ? header->voxelSize.y : 0.0; }
    double GetZVoxelSize() const { return header ? header->voxelSize.z : 0.0; }
    void SetXVoxelSize(const double v) {
        if (header) header->voxelSize.x = v;
    }
    void SetYVoxelSize(const double v) {
        if (header) header->voxelSize.y = v;
    }
    void SetZVoxelSize(const double v) {
        if (header) header->voxelSize.z = v;
    }
    bool IsFuzzy() const { return header && header->fuzzy; }
    void SetFuzzy(const bool f) {
        if (header) header->fuzzy = f;
    }
    std::string GetName() const { return name; }
    std::string GetComment() const { return comment; }
    void SetName(const std::string& n) { name = n; }
    void SetComment(const std::string& c) { comment = c; }
    int GetModality() const { return modality; }
    void SetModality(const int m) { modality = m; }
    int GetHandle() const { return handle; }
    int GetPlan() const { return header ? header->plan : 0; }
    VOL_HEADER GetHeader() const { return header ? *header : VOL_HEADER(); }
    VOL_HEADER* GetHeaderAddress() const { return header.get(); }

    // Copies every field of h into the owned header, its DICOM source included, texts cut to their
    // width and zero-padded. Nothing without a header or with a null h. The copies, assignment and
    // the resolution changes take their header through it.
    void SetHeader(const VOL_HEADER* h);

    // Divides the valued voxels by d = maximum / n (integer division, the cached maximum), and the
    // cached minimum and maximum with them. No-value voxels stay as they are. False, nothing
    // changed, when d is 0, n is 0, or there is no voxel buffer.
    [[nodiscard]] bool AdapteDynamic(int n);

    // Patient to volume coordinates: out.i = (p - upperLeft) . axes[i]. The vector forms transform
    // directions (no upperLeft term) and set the cached norm of out. The axes' cached norms are not
    // used. out is untouched on a shell.
    void GetCoordinatesFromImageToVolume(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) const;
    void GetCoordinatesFromImageToVolume(MTH_3D_VECT_DOUBLE p, MTH_3D_VECT_DOUBLE* out) const;
    void GetCoordinatesFromImageToVolume(MTH_3D_FLOAT p, MTH_3D_FLOAT* out) const;
    void GetCoordinatesFromImageToVolume(MTH_3D_VECT_FLOAT p, MTH_3D_VECT_FLOAT* out) const;
    // Volume to patient coordinates: out = upperLeft + v.x axes[0] + v.y axes[1] + v.z axes[2]
    // (without upperLeft for the vector forms). With orthonormal axes the inverse of the above.
    void GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE v, MTH_3D_DOUBLE* out) const;
    void GetCoordinatesFromVolumeToImage(MTH_3D_VECT_DOUBLE v, MTH_3D_VECT_DOUBLE* out) const;
    void GetCoordinatesFromVolumeToImage(MTH_3D_FLOAT v, MTH_3D_FLOAT* out) const;
    void GetCoordinatesFromVolumeToImage(MTH_3D_VECT_FLOAT v, MTH_3D_VECT_FLOAT* out) const;

    // Appends label and value lines (label first) describing the volume and its mesh to
    // generalLines (10 pairs), its voxel store to dataLines (8 pairs) and its header to headerLines
    // (17 pairs). The lists
    // are not cleared; a null list is skipped, and so are the items of a part the volume lacks.
    // Reals are written in the general form of up to 15 significant digits, points as
    // "(%.3f,%.3f, %.3f) ", all with "." as decimal separator.
    void VolumeToString(std::vector<std::string>* generalLines, std::vector<std::string>* dataLines,
                        std::vector<std::string>* headerLines) const;

    // ---- the volume file (".3dv"): header (311 bytes), mesh block, voxel block ----
    // Little endian, fixed-width fields, texts zero-filled after their terminator; see
    // VOL_DISP::save and VOL_DATA::save for the blocks. Written under a temporary name renamed over
    // path when complete. False, path untouched, when the volume lacks its header, surface or
    // voxels, or the file cannot be created or written.
    [[nodiscard]] bool Save(const char* path) const;
    // Reads a volume file. A shell gets what it lacks; handle, name, comment, modality and
    // MultiFrame are left alone. The header is the file's whole: nothing of the one it replaces
    // stays (its DICOM source is emptied, the file holds none). The whole file must check out:
    // exact lengths (the voxel block ends the file), counts the bytes can hold, vertex indices
    // below the point count; else false,
    // a message naming the file and the problem, and the volume unchanged. Voxels beyond 16 bits
    // saturate, with one warning. A path that is no regular file (a pipe, a folder) gives false at
    // once, without a message, like one that cannot be opened.
    [[nodiscard]] bool Load(const char* path);
    // The same from the stream's position to its end; name only labels the messages.
    [[nodiscard]] bool Load(FILE* f, const std::string& name);

    // ---- raw voxel files (no header, little endian, x fastest, then y, then z) ----
    // Writes "<base>_SX<X>_SY<Y>_SZ<Z>_int_format.raw": every voxel sign-extended to int32. False
    // without voxels or when the file cannot be written.
    [[nodiscard]] bool ExportToRawData(const char* base) const;
    // The imports fill the existing voxel store, whose sizes the file must hold (extra bytes after
    // the values are ignored); the store's range and precision are kept. False, volume unchanged,
    // without voxels, for sizes other than the store's, a width outside 1 .. 4, an offset outside
    // the file or a file too short; a message names the file and the problem (none for a file that
    // cannot be opened or is no regular file, refused at once). Width 1 reads
    // unsigned bytes, width 2 keeps the low 16 bits (65535 gives -1); widths 3 and 4 are signed
    // and saturate (Vol_ToVoxel) with one warning.
    // Values of `width` bytes in storage order; header set to the raw defaults (plan 1, unit voxels
    // and axes, corners (0, 0, 0) and (X, Y, Z), "MR", "Z582", "Tovrel", "ANONYMOUS"...); the
    // modality is kept.
    [[nodiscard]] bool ImportFromRawData(const char* path, unsigned int width);
    // Unsigned bytes, slices from the last, columns from the last, rows from the last and fastest;
    // raw header defaults and modality MR (2).
    [[nodiscard]] bool ImportFromRawData(const char* path, int x, int y, int z);
    // Values of `width` bytes in storage order; header defaults with voxel sizes (vx, vy, vz),
    // upperLeft (ox, oy, oz), axes from the nine directions and lowerRight the far corner; modality
    // MR (2).
    [[nodiscard]] bool ImportFromRawData(const char* path, int x, int y, int z, float vx, float vy, float vz,
                                         float ox, float oy, float oz, const double* directions, int width);
    // Values of the type the text names, in storage order after `offset` bytes; header and
    // modality untouched. "bool", "byte", "unsigned byte": 1 byte; "short", "unsigned short": 2;
    // "int", "unisgned int" (as the import form spells it, "unsigned int" too), "long": 4; signed
    // unless so named; "float" 4 and "double" 8, truncated toward zero. Values beyond the voxel
    // range saturate (Vol_ToVoxel) with one warning. A null or empty text reads int32 (the
    // export's format); any other text ("argb", "argb u short"...) gives false with a message.
    [[nodiscard]] bool ImportFromRawData(const char* path, int x, int y, int z, int offset, const char* text);

    // ---- resolution and orientation ----
    // New volumes: the sizes constructor, the source's modality and header, voxel sizes scaled.
    // Null without voxels, for a factor of 0 or below (or not finite), or sizes that do not fit.
    // Block means over fx x fy voxels within each slice (trailing columns and rows that fill no
    // block are dropped): the valued voxels of a block are summed in 64 bits and divided by their
    // number, truncated toward zero; a block without any valued voxel stays VOL_NO_VALUE. The
    // range is computed from the new voxels; the precision is the source's.
    [[nodiscard]] std::unique_ptr<VOL_STRUCT> ChangeResolution(short fx, short fy) const;
    // The same with real factors: X' = trunc(X / fx); block x' covers the columns from
    // trunc(x' fx) while below x' fx + fx and below X (rows alike). Factors below 1 repeat voxels.
    [[nodiscard]] std::unique_ptr<VOL_STRUCT> ChangeResolutionDouble(double fx, double fy) const;
    // Each voxel becomes an f x f block; voxel sizes x and y divided by f; range copied.
    [[nodiscard]] std::unique_ptr<VOL_STRUCT> UpSample(short f) const;
    // Header only: half a turn about axes[1] (upperLeft and lowerRight moved, axes[0] and axes[2]
    // negated, their cached norms kept). Nothing without header or voxels.
    void FlipLeftRight();
    // Header only: mirror across the rows (axes[1] negated). Nothing without header or voxels.
    void FlipBottomTop();
    // Voxels only: every row reversed (column x exchanged with X - 1 - x); range unchanged.
    void FlipLeftRightForMNImages();

    // ---- reslicing into images (vol_reslice_*.cpp, vol_native_slices.cpp) ----
    // Every call reads the volume and changes nothing in it (GetImagesList sets the modality
    // number); images keep no reference to the volume, which may go before them. Plane codes:
    // 1 axial, 2 sagittal, 3 coronal; the volume's own plane is header->plan. The time-of-day
    // number: hours, minutes, seconds and hundredths as eight digits, low 16 bits read signed,
    // negated when negative (-32768 stays). A volume without header or voxels gives null (false).
    // Images or counts above 32767 (the header's 16-bit sizes) are refused with a message, before
    // anything is allocated. An image that cannot be allocated ends the call with null.

    // Images in plane `plan`; the volume's own plane gives its slices (k = 0 .. Z - 1, stored
    // voxels, X x Y for ultrasound, else max(X, Y) squared padded with 0; pixel sizes vx, vy;
    // thickness vz). Other planes are resampled onto squares of side round(E / s), s the smaller
    // in-plane voxel size, E the larger in-plane extent count x size; positions accumulate in
    // single precision; samples are the nearest voxel, or with `interpolate` the inverse-distance
    // sampler truncated toward zero; a pixel no sample reaches holds 0. The through step is the
    // voxel size of the through axis, or vz with `stepFromZ`; image numbers are through voxel
    // indices. Each header comes from StandardFillingImageHeader, then gets the volume's patient
    // texts and the time-of-day number as series and acquisition numbers. `buildDisplay` builds
    // each display; `showWaitBar` shows "Reconstruction MPR". Null, after "Attention : il ne s'agit
    // pas d'un volume tomographique" (caption "Information"), for a volume whose z extent (Z - 1) vz
    // is below 1e-5 mm or whose voxel size is zero, negative or not finite on any axis; null
    // without a message for a plane outside 1 .. 3 other than the volume's own.
    [[nodiscard]] std::unique_ptr<VOL_IMAGE_LIST> GetImagesListFromFastMPR(int plan, bool interpolate,
                                                                           bool stepFromZ, bool buildDisplay,
                                                                           bool showWaitBar) const;
    // The same with the display built and the progress window shown.
    [[nodiscard]] std::unique_ptr<VOL_IMAGE_LIST> GetImagesListFromFastMPR(int plan, bool interpolate,
                                                                           bool stepFromZ) const;
    // One stored voxel per pixel, no resampling; image n, pixel (c, r), V the voxel, P the plane:
    //   own plane       Z images of X x Y  V(c, r, n)
    //   1, P = 2        Y images of Z x X  V(r, Y-1-n, Z-1-c)   1, other P   Y of X x Z  V(c, Y-1-n, r)
    //   2, P = 1        X images of Z x Y  V(n, r, Z-1-c)       2, other P   X of Z x Y  V(X-1-n, r, c)
    //   3, P = 1        Y images of X x Z  V(c, n, Z-1-r)       3, other P   X of Z x Y  V(n, r, Z-1-c)
    // Headers place each pixel on its voxel (spacings the single-precision voxel sizes, thickness
    // the through one), image numbers n; displays built; progress "Reconstruction MPR". Refusals
    // as above, but only the z extent is tested.
    [[nodiscard]] std::unique_ptr<VOL_IMAGE_LIST> GetImagesListFromFastMPR(int plan) const;
    // Refills the pixels of a list made by the call above from the current voxels and rebuilds
    // each display with Build_Display(lutType, minimum, maximum, -1, -1); headers are untouched.
    // The own plane: slice n into image n; plane 2 or 3 of an axial volume: one voxel layer per
    // image (0 beyond the volume); other planes 1 .. 3 change nothing. False, nothing changed,
    // for a plane outside 1 .. 3 other than the volume's, an empty list, a null image or one
    // without pixels, an image whose size differs from the first, or an own-plane list holding
    // more pixels than the volume has voxels.
    [[nodiscard]] bool GetImagesListFromFastMPR(int plan, VOL_IMAGE_LIST* images, short lutType, int minimum,
                                                int maximum) const;
    // Native slice k as an X x Y image: pixels the stored voxels, spacings vx and vy, position
    // upperLeft + k vz axes[2], directions axes[0] and axes[1], the volume's plane, thickness its
    // source's (vz when unknown), MR Spacing Between Slices vz, image number k + 1, written with
    // their bits into the block of the volume's modality number (CT 1, MR 2, NM 3, US 4, PT 7),
    // whose two letters become the modality text (StandardFillingImageHeader), then the volume's
    // identity, study and rescale pair (as every image cut from the volume carries them). No display built.
    // Null for another modality number or k outside 0 .. Z - 1.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetImageAtPosition(int k) const;
    // Slices 0 .. count - 1 (count -1: every slice), null entries included where
    // GetImageAtPosition gives null; a count of 0 or below gives an empty list. Sets the modality
    // number from the header's modality text first. `progress` shows "Creating images list to
    // display ...". Null without header or voxels, for -1 with more than 32767 slices, or when a
    // slice cannot be allocated.
    [[nodiscard]] std::unique_ptr<VOL_IMAGE_LIST> GetImagesList(short count, bool progress);

    // ---- projections (vol_reslice_mip.cpp) ----
    // One new image along plane `plan`, laid out as GetImagesListFromFastMPR lays out one image
    // (same blocks, loops, positions, steps, side round(E / s) and clamping), all samples of the
    // through axis taken into it. The own plane gives a max(X, Y) square, the other pixels 0,
    // whatever the modality, pixel sizes min(vx, vy), thickness vz, position the volume point
    // (0, 0, Z vz) with the header's double vz. Other planes: pixel sizes s, thickness t, position
    // the volume point of pixel (0, 0) with through coordinate 0. Image number 0; the volume's
    // patient texts and the time-of-day number as series and acquisition numbers; progress
    // "Génération du MIP". Null without header or voxels, for a plane outside 1 .. 3 other than the
    // volume's own, and, after "Attention : il ne s'agit pas d'un volume tomographique", for a voxel
    // size zero, negative or not finite on any axis (and for a z extent below 1e-5 mm, except in
    // the binary projection).

    // Maximum of 0 and of the samples of each pixel: stored voxels up to 32760 (32761 and above
    // have no value), or the interpolated value up to 32760.0 truncated toward zero.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetMIPImage(int plan, bool interpolate, bool stepFromZ) const;
    // The same, a sample taken only where the mask's voxel at the sample's nearest voxel indices
    // (i, j, k) is not 0 (0 beyond the mask's sizes; the mask's header is never read); the test
    // comes before any interpolation. Null also for a null mask or one without voxel store.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetMIPImage(int plan, bool interpolate, bool stepFromZ,
                                                          const VOL_STRUCT* mask) const;
    // Each pixel counts its nearest-voxel samples that hold exactly 32761 (the binary marker).
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetMIPImageFromBinaryVolume(int plan, bool stepFromZ) const;
    // Each pixel holds the through voxel index (native: slice k) of its maximum sample (values up
    // to 32760, negative ones included); an equal later sample in visiting order replaces it, so
    // the highest index wins where the through loop runs up and the lowest where it runs down
    // (axial blocks). A ray without sample holds 0. Nearest voxels, through step the through
    // axis's voxel size, so that every voxel layer is sampled: the geometry of GetMIPImage(plan,
    // false, false).
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetMIPZBufferImage(int plan) const;

    // ---- oblique reslicing (vol_reslice_oblique.cpp) ----
    // A new columns x rows image on the plane through `position` (centre of pixel (0, 0)) spanned
    // by the two directions (each divided by the norm it carries), pixel width / height the
    // distance between columns / rows. Header from StandardFillingImageHeader (plane code 1, the
    // volume's modality text, imageNumber, series number left), pixels from CalculateDicomImage,
    // then the volume's patient texts and the time-of-day number as series and acquisition
    // numbers; pixel and header minimum and maximum computed after sampling. Null without header
    // or voxels, for columns or rows outside 1 .. 32767, a volume voxel size x or y of 0, or a
    // direction whose norm is 0. A volume whose z voxel size is below 1e-5 mm in absolute value
    // gives an image of zeros after the message of CalculateDicomImage.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> MultiPlanRegenerate(MTH_3D_DOUBLE position,
                                                                  MTH_3D_VECT_DOUBLE rowDirection,
                                                                  MTH_3D_VECT_DOUBLE columnDirection,
                                                                  int columns, int rows, double pixelWidth,
                                                                  double pixelHeight, double sliceThickness,
                                                                  int imageNumber, bool interpolate) const;
    // Fills an existing image's pixels from the volume. The position and directions are first
    // written into the header block of the volume's modality number (CT 1, MR 2, NM 3, PT 7; none
    // for others); the sampling then reads the image's own geometry (Get3DCoord: the block of the
    // header's modality text, taken at each row's first and last pixel, the pixels between evenly
    // spaced; a modality without geometry leaves every point at (0, 0, 0)). Nearest: voxel floor(q / v + 0.5)
    // per axis, so points within half a voxel of the volume read its border voxel; stored values copied as
    // they are. Interpolated: the 27-point sampler at q / v in single precision when 0 <= q / v < size on
    // every axis, truncated toward zero. Points outside give 0. Ends with UpdateDirectionsAndPlan. Nothing
    // for a null image; without voxels only UpdateDirectionsAndPlan; for |vz| < 1e-5 only the message
    // "Attention : il ne s'agit pas d'un volume tomographique" (caption "Information").
    void CalculateDicomImage(MTH_3D_DOUBLE position, MTH_3D_VECT_DOUBLE rowDirection,
                             MTH_3D_VECT_DOUBLE columnDirection, DCM_STRUCT* image, bool interpolate) const;
    // The volume resampled (interpolated) onto the reference image's plane, grid and size:
    // position, directions and thickness from the block of its modality text (MR, CT, NM, PT; US
    // with thickness 1.0), columns, rows and spacings from its header; image number `index`.
    // Null for a null reference, one without header, a modality none of the five, or when
    // MultiPlanRegenerate gives null.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> ReconstructFromImage(const DCM_STRUCT* reference,
                                                                   int index) const;

    // ---- volumes from DICOM images, DICOM export, Analyze 7.5 files and fusion ----
    // Every voxel read from an image or a file goes through Vol_ValueToVoxel (40000 stores 32760,
    // image values 32761 .. 32767 store 32760, never a no-value mark); when any value was narrowed
    // one message gives their count. The cached range is recomputed from the stored voxels.

    // A series of single-frame DICOM files (slice order = list order) or of loaded images (not
    // owned, not changed). modality: CR 0, CT 1, MR 2, NM 3, US 4, XA 6, PT 7, the block the
    // geometry is read from; factor (0 means 1) reduces the in-plane size, the voxel sizes and
    // lowerRight follow the sample step. waitbar shows "Loading volume ...".
    // axes[0], axes[1], upperLeft from the first image (CR / XA: identity axes at (0, 0, 0), the
    // last image taken at (0, 0, 300)); axes[2] points from the first towards the last image;
    // voxelSize.z = that distance / (n - 1). First and last image in one plane: message "Cette
    // série ne constitue pas un volume" and the construction goes on with voxelSize.z = the slice
    // thickness when above 0, else 1.0 (also for a single image).
    // Empty volume (no header, voxel store or surface, no handle), silently: no image, or a first
    // image that does not load or has no pixels. Another modality: "Modalité inexistante...", a
    // handle and an empty surface only. An image that does not load or differs in size from the
    // first: a message naming it, a handle and an empty surface only.
    VOL_STRUCT(const std::vector<std::string>& files, int modality, int factor, bool waitbar);
    VOL_STRUCT(const std::vector<DCM_STRUCT*>* images, int modality, int factor, bool waitbar);
    // One multi-frame DICOM file, frame k as slice k; MultiFrame is true. progress "1" shows the
    // loader's "Extracting frames ...". Modality, plan, voxelSize.z, axes and upperLeft by the
    // first two letters of the modality text (MR, CT, NM, US, PT from their block; XA, CR and any
    // other text: identity axes at (0, 0, 0), plan 0, voxelSize.z 0, modality the image's code).
    // axes[2] = axes[0] x axes[1] (the image's normal), reversed when the file's Spacing Between
    // Slices is negative; voxelSize.z that spacing's magnitude when given, else the thickness;
    // lowerRight = the far corner (X vx, Y vy, Z vz). seriesNumber from the file. A file that does not load,
    // is not multi-frame or whose frames cannot be read gives an empty volume, silently.
    VOL_STRUCT(const std::string& file, const char* progress);
    // An Analyze 7.5 pair from its ".hdr" file: modality MR (2), plan 1, voxel sizes pixdim[1..3],
    // identity axes from upperLeft (0, 0, 0), lowerRight the far corner, texts empty. A pair without
    // data gives an empty volume.
    VOL_STRUCT(const std::string& file, bool unused);
    // Fusion of two or three volumes on the grid of the first (the reference): operator 0 fuzzy
    // fusion, 1 minimum, 2 maximum, 3 mean of memberships (0 and 3 need a fuzzy reference), any
    // other code 0 everywhere. The block covers every volume (faces by plan; another plan takes all
    // eight corners); the reference's header (its DICOM source included, corners the block's) and
    // modality, MultiFrame false; progress "calcul du volume ". Empty volume with a message for
    // one volume ("nombre de volume insuffisant"), more than three, a null or empty entry or a
    // voxel size that is not above 0; silently for no list or an empty one.
    VOL_STRUCT(const std::vector<VOL_STRUCT*>* volumes, int op);

    // One multi-frame DICOM file folder + fileName (joined as the image writer joins them). False
    // with "Modalité non répertoriée" for a modality code outside CR, CT, MR, NM, US, XA, PT; false
    // when the volume lacks voxels or the writer refuses (nothing is then left on disk).
    // Both exports write Image Position (Patient) at the centre of the first pixel of each slice (the
    // source slices' own centres for a volume of a series), Slice Thickness the source's thickness
    // (the slice spacing when unknown) and the spacing as Spacing Between Slices (MR, and the
    // multi-frame file of every modality with geometry). A multi-frame file's frames advance along
    // row x column: the slices of a volume that goes the other way are written from the last.
    [[nodiscard]] bool ExportMultiFrameFile(const std::string& folder, const std::string& fileName) const;
    // One file per slice, folder/00001.dcm, 00002.dcm...; slice k placed at upperLeft + k voxelSize.z
    // axes[2]; progress "Saving to dicom files ...". False (every file written removed) when the
    // volume has no slice, its modality is not exportable or a save fails.
    [[nodiscard]] bool ExportToDicomFiles(const std::string& folder) const;

    // ---- the surface (vol_marching_cube.cpp) ----
    // Extracts the iso-surface at `level` (stored voxel values) into the volume's own surface,
    // creating it when missing, with cubes of `cubeSize` voxels (truncated toward zero; below 1,
    // NaN included, taken as 1, above 32767 as 32767) and the header's fuzzy flag; then rebuilds
    // its normals. Material, lines and file name of an existing surface stay. Nothing without
    // header or voxels. See VOL_MARCHING_CUBE.
    void Build_Display(float cubeSize, float level);

    // Makes this volume the renderer's main volume, then renders it (null for a null renderer).
    // The image belongs to the caller.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> Render(VOL_VISUALIZATION_FUNCTION* renderer);

    // ---- volumes of a delineated structure (vol_contours.cpp, vol_ultrasound_contours.cpp) ----
    // From parallel contoured images (slice order = list order; same size, modality and
    // orientation; not changed): the contours named objectName (exact name) on every image, cut to
    // one box around all of them with 10-pixel margins (clamped to the first image). Classic mode:
    // W x H x (N + 2) voxels, 1 inside the contours, 0 outside, an empty first and last slice, the
    // upper-left corner one slice before the first image's box corner. Fuzzy mode: the membership
    // images of the slices refined along z by Vol_ResampleFuzzyVolume (factor floor(t / the last
    // image's column pixel size), at least 1), stored x 10000 (precision 10000). The slice spacing
    // t is the first image's thickness, or the distance between the first two planes when the two
    // differ by 0.01 mm or more (message "Cuttings not jointives : calculation may be wrong").
    // The third axis points from the first image toward the last. Name and comment objectName,
    // series number 0, a new handle. False, the volume unchanged, for fewer than 2 images, a null
    // image or one without pixels or of another size than the first, no contour of the name, a
    // box outside the image, a refused modality in fuzzy mode, or voxels that cannot be had.
    // showProgress shows "Volume reconstruction in progress ...".
    [[nodiscard]] bool ReconstructVolumeFromContouredImages(const std::vector<DCM_STRUCT*>* images,
                                                            bool fuzzy, const std::string& objectName,
                                                            bool showProgress);
    // From positioned free-hand ultrasound frames carrying contours: interpolation 0 scatters the
    // frames' pixels into the grid (pixel nearest neighbour) and fills the holes once; any other
    // value gives each voxel the pixel of its nearest frame (voxel nearest neighbour). Classic
    // mode marks the structure with 32761 (0 outside; empty voxels -1), fuzzy mode stores
    // memberships x 10000. Geometry: axes the mean frame directions, voxel sizes the first frame's
    // row pixel size, column pixel size and 1 mm, the box around the named contours of all frames
    // widened by half its x extent. A new handle, the first frame's modality and texts, plan 1, a
    // series number drawn from the Maths uniform stream 0, range 0 .. 1. False, the volume
    // unchanged, for no frame, a null frame, no contour of the name, or a grid that cannot be had.
    [[nodiscard]] bool ReconstructFromFreeHandUltrasound(const std::vector<DCM_STRUCT*>* frames, bool fuzzy,
                                                         const std::string& objectName, int interpolation);

    // ---- grey-level volumes from free-hand ultrasound frames (vol_ultrasound*.cpp) ----
    // -1 marks a voxel without value here (not the 32761 mark); values are the frames' stored
    // pixels, unscaled, stored through Vol_ValueToVoxel. Frames are positioned ultrasound images,
    // only read; P(f, c, r) is the patient point of pixel (column c, row r) of frame f.

    // Builds the volume from the frames. When filterFrames, copies of the frames filtered by the
    // speckle filter 519 (filterIterations passes, "Filtrage des images...") are used and deleted
    // at the end. Geometry: modality 4, plan 1, the first frame's texts, voxel sizes the first
    // frame's column and row spacings and (depth - 1) / N (depth: the z extent of all pixels, N
    // frames), axes the plain (unnormalised) mean row and column directions and their cross
    // product, corners the pixels' extremes along the patient axes -/+ (10, 10, 5) mm, sizes
    // trunc(extent / size) + 1, series number 0, a new handle. Every voxel starts at -1, then
    // mode 0 bin filling + 30 hole passes, 1 VNN, 2 bin filling by mean + 30 hole passes, 3 SM,
    // 4 DW1, 5 DW2 (radius R = 2 (depth - 1) / N, hole passes with r = 1.5 (depth - 1) / N),
    // 6 GWM (radius R, then its hole pass with step r and second step R), 7 RBF + one hole
    // pass, any other
    // number bin filling + one hole pass. holeWindow is the hole passes' half-width. Empty shell
    // (modality 4, no header, voxels or surface, no handle): a null or empty list, a null frame or
    // one without pixels or geometry, a frame the speckle filter refuses, a z extent of 1 mm or
    // less, or a grid that cannot be had.
    VOL_STRUCT(const std::vector<DCM_STRUCT*>* frames, int mode, bool filterFrames, int filterIterations,
               int holeWindow);

    // Folder of the construction's text dumps ("points_extremes_volume.txt", "coins_volume.txt",
    // "points_UL.txt", "points_UR.txt", "points_BR.txt", "points_BL.txt", "points3D.txt": lines
    // "%.4f %.4f %.4f"). Empty (the default): no dump is written.
    static void SetUltrasoundDumpFolder(const std::string& folder);
    static std::string GetUltrasoundDumpFolder();

    // The mean row direction and mean column direction of the frames (Vol_VolumeAxis).
    void GetAxes(const std::vector<DCM_STRUCT*>* frames, MTH_3D_VECT_DOUBLE* rowAxis,
                 MTH_3D_VECT_DOUBLE* columnAxis) const;
    // Componentwise extremes of every pixel point of every frame; with a dump folder also the
    // corner and pixel dumps (corner lines use the first frame's sizes). False, outputs untouched,
    // for a null or empty list, a null frame or one without geometry.
    [[nodiscard]] bool GetExtremum(const std::vector<DCM_STRUCT*>* frames, MTH_3D_DOUBLE* minimum,
                                   MTH_3D_DOUBLE* maximum) const;

    // Bin filling: every pixel (frame, row, column order; every frame scanned with the first
    // frame's sizes) goes into the last empty corner of its grid cell (fixed corner order); a
    // voxel once written keeps its value. "Reconstruction du Volume en cours (1/2)".
    void Vol_UltrasoundInterpolPNNBinFilling(const std::vector<DCM_STRUCT*>* frames);
    // The same scan, every pixel into the cell's last corner: -1 takes the value v, a value w
    // becomes (w + v) / 2 (integer).
    void Vol_UltrasoundInterpolPNNBinFillingMoy(const std::vector<DCM_STRUCT*>* frames);
    // One in-place pass: each -1 voxel takes GetNeighboors truncated ("Reconstruction du Volume en
    // cours (2/2)"); a window without value leaves it at -1.
    void Vol_UltrasoundInterpolPNNHoleFilling(const std::vector<DCM_STRUCT*>* frames, int holeWindow);
    // Mean of the values (not -1) of the window of half-width n around (x, y, z), clipped to the
    // grid (the first and last positions of an axis keep half-width 1); -1 when it holds none.
    float GetNeighboors(int x, int y, int z, int n) const;
    // Every voxel: the pixel under its projection on the nearest frame (truncated toward zero), 0
    // outside that frame or without frame within 5000 mm ("Interpolation VNN du Volume en cours...").
    void Vol_UltrasoundInterpolVNN(const std::vector<DCM_STRUCT*>* frames);

    // Voxel-driven methods: each voxel gathers the windows of its two nearest frames
    // (Get3DCoordinatesAndIntensitiesSphere) and keeps the samples strictly within `radius`
    // (each axis and the distance); the per-voxel rules are Vol_UltrasoundVoxelSM, DW1, DW2 and GWM
    // (vol_ultrasound.h). A voxel without kept sample stays -1.
    void CalculVoxelIntensitySM(const std::vector<DCM_STRUCT*>* frames, double radius);
    void CalculVoxelIntensityDW1(const std::vector<DCM_STRUCT*>* frames, double radius);
    void CalculVoxelIntensityDW2(const std::vector<DCM_STRUCT*>* frames, double radius);
    void CalculVoxelIntensityGWM(const std::vector<DCM_STRUCT*>* frames, double radius);
    // Hole passes (in place, z, y, x order), windows as GetNeighboors. SM: the median of every
    // value of the window, 0 when none. DW1 / DW2: m the median of the window's values; the first
    // neighbour in ascending value within 0.6 (DW1) / 0.5 (DW2) of m, at distance d mm, gives
    // trunc(m / d^2) (DW1) or trunc(m (R^2 - d^2)) (DW2); none within: m; no value: -1 (kept).
    // DW1 returns the number of holes visited; DW2 shows no progress window.
    void Vol_UltrasoundInterpolSMHoleFilling(const std::vector<DCM_STRUCT*>* frames, int holeWindow);
    double GetNeighboorsSM(int x, int y, int z, int n) const;
    int Vol_UltrasoundInterpolDW1HoleFilling(const std::vector<DCM_STRUCT*>* frames, int holeWindow, double r,
                                             double R);
    void Vol_UltrasoundInterpolDW2HoleFilling(const std::vector<DCM_STRUCT*>* frames, int holeWindow,
                                              double r, double R);
    double GetNeighboorsDW1(int x, int y, int z, int n, double r, double R) const;
    double GetNeighboorsDW2(int x, int y, int z, int n, double r, double R) const;
    // The GWM hole pass (mode 6): one in-place pass in storage order, each -1 voxel taking
    // GetNeighboorsGWM truncated toward zero; "Reconstruction du Volume en cours (2/2)" keeps its
    // default number of steps and steps once per slice. The frames and secondStep are not read.
    void Vol_UltrasoundInterpolGWMHoleFilling(const std::vector<DCM_STRUCT*>* frames, int radius, double step,
                                              double secondStep);
    // m the median of the values (not -1) of the window of half-width radius (as GetNeighboors,
    // clipped to the grid); d = (z - lower z end of the unclipped window) x step; m when d is 0,
    // else g m when g = exp(-d^2 / (2 x 0.1^2)) > 0.4, else m. 0 when the window holds no value.
    double GetNeighboorsGWM(int x, int y, int z, int radius, double step, double secondStep) const;

    // Interpolation measures on this (reference) volume, rebuilt from the same frames. A pixel's
    // error: |value - the voxel at the nearest corner of its cell| (corner order as the bin
    // filling's, the first of equals; 0 outside the volume). Test_Interpolation: F the frame nearest
    // the centre voxel; percent 0 gives the mean error of every pixel of F against this volume;
    // otherwise rows x columns x percent / 100 pixels of F drawn (repeats count) from a generator
    // seeded by `seed` or the clock, blanked in a copy of F that replaces it, the volume rebuilt
    // (ultrasound constructor: mode, no filter, holeWindow radius) and the mean error of the drawn
    // pixels; 0 when none is drawn. CalculCout: the frameCountTimes100 / 100 frames nearest the
    // centre (at most every frame) replaced by blank copies, the mean error of all their pixels
    // against the rebuilt volume; 0 when none is left out. Neither changes the frames or this
    // volume.
    double Test_Interpolation(const std::vector<DCM_STRUCT*>* frames, unsigned int percent, int mode,
                              int radius, std::optional<uint32_t> seed = std::nullopt) const;
    double CalculCout(const std::vector<DCM_STRUCT*>* frames, unsigned int frameCountTimes100, int mode,
                      int radius) const;
    // Direct pass of the measures: every voxel from the samples strictly within `radius` of the
    // sphere sampler over its two nearest frames (CalculVoxelIntensitySM's gathering): m the
    // median; in ascending value order the samples more than 0.6 from m, up to the first within,
    // take the distance 100; mode 4 m dmin^2, 5 m dmax^2 (radius^2 - dmax^2), 6 g m when
    // g = exp(-dmin^2 / 2e-4) > 0.7, 3 and others m; truncated. -1 without sample.
    // "Interpolation DW2 du Volume en cours...", one step per slice.
    void CalculVoxelIntensityDW(const std::vector<DCM_STRUCT*>* frames, double radius, int mode);

    // Mode 7: every voxel afresh from the pixels of its ten nearest frames (within 5000 mm, nearest
    // first, the earlier of equals first; fewer when fewer qualify): the box of GetNeighboursRBF
    // widened from radius 1 to 10 until it holds 30 pixels; fewer: -1. Else v =
    // CalculVoxelIntensityByRBF(3.0, 0.01, centre, pixels); -1 when v < 0 or v > 255, else v
    // truncated. Each frame is read with its own size. "Interpolation RBF du Volume en cours...",
    // one step per slice. Writes no file.
    void Vol_UltrasoundInterpolRBF(const std::vector<DCM_STRUCT*>* frames);
    // Copies into the first rows of neighbours the rows 0 .. count - 1 of samples (x, y, z, value)
    // inside the box of voxel (x, y, z) at `radius`, and returns their number. Index windows per
    // axis: i < radius [0, i + radius], i = n - 1 [i - radius, i], else [i - radius, i + radius]
    // (upper ends not clipped); Plo, Phi the voxel centres of the lower and upper ends; a sample is
    // inside when floor(Plo.x) < ceil(px), floor(px) < ceil(Phi.x), floor(Plo.y) < ceil(py) <
    // ceil(Phi.y) and likewise for z. centre is not read; rows beyond either matrix are not.
    double GetNeighboursRBF(int x, int y, int z, const MTH_MATRIX* samples, MTH_MATRIX* neighbours,
                            MTH_3D_DOUBLE centre, int radius, int count) const;

    // Every pixel of every frame as rows (x, y, z, value): the first frame's sizes for every frame,
    // frame after frame, column outer, row inner, from row 0; rows beyond the matrix are dropped.
    // The Volume form stores volume coordinates (GetCoordinatesFromImageToVolume).
    void Get3DCoordinatesAndIntensities(const std::vector<DCM_STRUCT*>* frames, MTH_MATRIX* samples) const;
    void Get3DCoordinatesAndIntensitiesVolume(const std::vector<DCM_STRUCT*>* frames,
                                              MTH_MATRIX* samples) const;

  private:
    // Takes the next handle.
    void TakeHandle();
    // The reconstruction of `mode` on the built grid.
    bool InterpolateUltrasound(const std::vector<DCM_STRUCT*>* frames, int mode, int holeWindow, double r,
                               double R);
};

// Exchanges the two volume pointers; no volume is copied or deleted.
void Vol_Swap(VOL_STRUCT** a, VOL_STRUCT** b);
