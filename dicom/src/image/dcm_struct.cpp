// The image: construction, registration, copies and the header record's operations.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>

namespace {

// A fingerprint of the pixel values (the current matrix and every frame of the block), never 0:
// equal fingerprints say the values were not changed.
uint64_t PixelFingerprint(const DCM_DATA& data) {
    // This is FNV-1a with its 64-bit start value and prime, except that a whole 32-bit value is
    // folded in at each step instead of a byte.
    uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&h](const int32_t* values, size_t n) {
        if (values == nullptr) return;
        // The cast to 32 bits keeps a negative value from spreading its sign: -1 enters as
        // 0xFFFFFFFF and leaves the upper half of h alone until the multiplication. Because each
        // step multiplies, the order of the values counts too.
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint32_t>(values[i])) * 0x100000001B3ull;
    };
    add(data.GetIDataAddress(), data.GetSize());
    if (const DCM_FRAME* block = data.GetFrameBlock())
        for (unsigned int f = 0; f < block->GetNrOfFrames(); ++f)
            add(block->GetFrames(f), block->GetFrameSize());
    // The same numbers read as colour and as grey are different pictures, so the colour flag is
    // part of the fingerprint.
    h ^= data.GetRGB() ? 1u : 2u;
    // Zero is kept free because sourcePixels uses it for "no fingerprint taken".
    return h != 0 ? h : 1;
}

}  // namespace

// Head of the linked list of registered images, newest first. Register puts an image in front, and
// Unlink takes it out when it is destroyed.
DCM_STRUCT* DCM_STRUCT::first = nullptr;
// The last handle given out. Register increments it before use, so the first image gets 1, and a
// destroyed image's handle is not handed out again.
int32_t DCM_STRUCT::globalhandle = 0;

// ---------------------------------------------------------------------------------------------------
// Construction and registration

DCM_STRUCT::DCM_STRUCT() = default;

// A blank image. With a zero side it stops before MakeBlank and has no header, matrix, handle or
// place in the list, so callers have to check the result.
DCM_STRUCT::DCM_STRUCT(unsigned int columns, unsigned int rows, DCM_STRUCT* parent_) {
    InitDataPath();
    if (columns == 0 || rows == 0) return;
    parent = parent_;
    MakeBlank(columns, rows);
    if (!isOk) return;
    // Registration comes before naming because the name is built from the handle: the image with
    // handle 5 is called CRT5.
    Register();
    SetName("CRT" + std::to_string(handle));
}

// As above, but the matrix is left unset, which saves a pass over its memory. The caller must
// write every value before any is read.
DCM_STRUCT::DCM_STRUCT(unsigned int columns, unsigned int rows, DCM_STRUCT* parent_, DCM_DATA::Unset) {
    InitDataPath();
    if (columns == 0 || rows == 0) return;
    parent = parent_;
    MakeBlank(columns, rows, false);
    if (!isOk) return;
    Register();
    SetName("CRT" + std::to_string(handle));
}

// A full copy: header, pixels, frames and drawn objects. If the source has no header, or the
// matrix cannot be had, the new image stays unregistered and without a header.
DCM_STRUCT::DCM_STRUCT(DCM_STRUCT& source, bool child) {
    if (!CopyHeaderOf(source)) return;
    sourceFrame = source.sourceFrame;
    hasBridge = true;
    bridgeSource = source.GetName();
    if (source.Data) {
        Data = std::make_unique<DCM_DATA>(*source.Data);
        // A null address means that the memory for the matrix was refused. What was already copied
        // is dropped, so that no header remains to describe pixels that do not exist.
        if (Data->GetIDataAddress() == nullptr) {
            Data.reset();
            header.reset();
            hasBridge = false;
            return;
        }
        noPixelData = source.noPixelData;
        // A child copy keeps the source's name, and with it its file; a plain copy remembers what
        // the file's pixels were.
        if (!child && source.PixelsOfSourceFile()) sourcePixels = PixelFingerprint(*Data);
    }
    // A source that has a header but no matrix still gives a valid copy; hasData tells the two
    // cases apart.
    isOk = true;
    hasData = Data != nullptr;
    dicom = true;
    // The order matters: NameAfter needs the handle that Register assigns.
    Register();
    NameAfter(source, child);
    CopyObjectsOf(source);
}

// Tells whether the pixels are still those of a file. An image named after an existing file passes
// at once; a plain copy, named CRT and a number, is hashed again and compared with the fingerprint
// taken when it was copied. That second path reads every pixel on each call.
bool DCM_STRUCT::PixelsOfSourceFile() const {
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(name, ec)) return true;
    return sourcePixels != 0 && Data && PixelFingerprint(*Data) == sourcePixels;
}

// Each object is duplicated, so a change to one image's drawings does not reach the other. The
// list is made even when the source has none.
void DCM_STRUCT::CopyObjectsOf(const DCM_STRUCT& source) {
    Objects = std::make_unique<OBJ_OBJECTS_LIST>();
    Objects->SetIma(this);
    if (source.Objects) {
        for (int32_t i = 0; i < source.Objects->GetCount(); ++i) {
            auto* object = new OBJ_OBJECT(source.Objects->GetAt(i));
            // The copy is drawn on this image, not on the source, which may go first.
            object->SetIma(this);
            Objects->Add(object);
        }
    }
}

// A single-frame image that takes the source's header but not its pixel values or drawn objects,
// at the given size or at the source's.
DCM_STRUCT::DCM_STRUCT(DCM_STRUCT& source, bool child, int columns, int rows) {
    InitDataPath();
    if (!CopyHeaderOf(source)) return;
    // A multi-frame source gives the frame it shows now. A single-frame one passes on the frame it
    // was itself taken from, so the link to the original frame survives a chain of copies.
    sourceFrame = source.Data && source.header && source.header->multiFrame ? source.Data->GetShownFrame()
                                                                            : source.sourceFrame;
    header->multiFrame = false;
    header->nbOfFrames = 1;
    // One negative side is enough to take both from the source: 256 columns and -1 rows on a 512 x
    // 512 source give 512 x 512.
    if (columns < 0 || rows < 0) {
        columns = source.GetNbOfCols();
        rows = source.GetNbOfRows();
        if (columns < 0 || rows < 0) {
            header.reset();
            return;
        }
    } else {
        header->nbOfCols = static_cast<int16_t>(columns);
        header->nbOfRows = static_cast<int16_t>(rows);
    }
    Data = std::make_unique<DCM_DATA>(static_cast<unsigned int>(columns), static_cast<unsigned int>(rows));
    if (Data->GetIDataAddress() == nullptr) {
        Data.reset();
        header.reset();
        return;
    }
    // The offsets of the source's region are kept even though the matrix is new.
    if (source.Data) Data->SetRoi(source.Data->GetRoiXOffset(), source.Data->GetRoiYOffset());
    hasBridge = true;
    // Made from the source's file as the full copy is: saved, it reads what that file holds.
    bridgeSource = source.GetName();
    isOk = true;
    hasData = true;
    dicom = true;
    Register();
    NameAfter(source, child);
    Objects = std::make_unique<OBJ_OBJECTS_LIST>();
    Objects->SetIma(this);
}

// The parts are released in a fixed order, not the reverse order of their declaration. The image
// leaves the list before its objects and its command go.
DCM_STRUCT::~DCM_STRUCT() {
    rtStruct.reset();
    header.reset();
    Disp.reset();
    Data.reset();
    Unlink();
    Objects.reset();
    command.reset();
}

// Sets isOk only once both the header and the matrix exist; the constructors test it before
// registering. On failure neither is kept.
void DCM_STRUCT::MakeBlank(unsigned int columns, unsigned int rows, bool zeroed) {
    header.reset(new (std::nothrow) DCM_HEADER());
    if (!header) return;
    InitHeader(header.get());
    header->multiFrame = false;
    // The header stores its sizes as signed 16-bit numbers, so 32767 is the largest side it can
    // record.
    header->nbOfRows = static_cast<int16_t>(rows);
    header->nbOfCols = static_cast<int16_t>(columns);
    Data = zeroed ? std::make_unique<DCM_DATA>(columns, rows)
                  : std::make_unique<DCM_DATA>(columns, rows, DCM_DATA::Unset{});
    if (Data->GetIDataAddress() == nullptr) {
        Data.reset();
        header.reset();
        return;
    }
    // bridgeSource stays empty here, so getCommand gives a blank image a command without reading
    // any file.
    hasBridge = true;
    isOk = true;
    hasData = true;
    dicom = true;
    Objects = std::make_unique<OBJ_OBJECTS_LIST>();
    Objects->SetIma(this);
}

bool DCM_STRUCT::CopyHeaderOf(const DCM_STRUCT& source) {
    if (!source.header) return false;
    // The copy gets its own record, so later edits to one image's header leave the other's alone.
    header.reset(new (std::nothrow) DCM_HEADER());
    if (!header) return false;
    InitHeader(header.get());
    *header = *source.header;
    // The file context says how the file's values became the header (a position read from a DICOM file is
    // stored as the outer corner of the first pixel): it travels with the header.
    fileContext = source.fileContext;
    return true;
}

// Must run after Register, since a plain copy is named by its handle. A child takes the source's
// name and points to it as parent, without owning it.
void DCM_STRUCT::NameAfter(const DCM_STRUCT& source, bool child) {
    if (child) {
        SetName(source.name);
        parent = const_cast<DCM_STRUCT*>(&source);
    } else {
        SetName("CRT" + std::to_string(handle));
    }
}

// To be called once per image: a second call on the newest one would make it its own older
// neighbour.
void DCM_STRUCT::Register() {
    handle = ++globalhandle;
    newer = nullptr;
    older = first;
    if (first != nullptr) first->newer = this;
    first = this;
}

// With images 3, 2 and 1 in the list, removing 2 joins 3 and 1 directly. For an image that was
// never registered, both neighbours are null and nothing changes.
void DCM_STRUCT::Unlink() {
    if (first == this) {
        first = older;
        if (older != nullptr) older->newer = nullptr;
    } else {
        if (older != nullptr) older->newer = newer;
        if (newer != nullptr) newer->older = older;
    }
    newer = older = nullptr;
}

void DCM_STRUCT::SetName(const std::string& text) {
    Dcm_CopyText(name, text);
}

// The command is made at the first request and reused afterwards. The image owns it, so the
// pointer is good only as long as the image lives.
DCM_COMMAND* DCM_STRUCT::getCommand() {
    if (!hasBridge) return nullptr;
    if (!command) {
        // Stored before the file is read, so a preparation that fails is not tried again at the
        // next call.
        command = std::make_unique<DCM_COMMAND>();
        if (!bridgeSource.empty()) {
            // The tag is the DICOM modality: it selects the set of tags that InitTag prepares,
            // which has to be ready before the file's values are added.
            const std::string modality = DCM_COMMAND::GetOneValue("0008,0060", bridgeSource.c_str());
            // The copy's header is already whole: a bridge that cannot be prepared answers its
            // lookups with empty values, as for tags the file lacks.
            if (command->InitTag(modality.c_str()))
                static_cast<void>(command->AddValuesFile(bridgeSource.c_str()));
        }
    }
    return command.get();
}

// ---------------------------------------------------------------------------------------------------
// Header record

DCM_HEADER DCM_STRUCT::GetHeader() const {
    // The caller receives a copy, so changing it does not change the image.
    if (header) return *header;
    return DCM_HEADER{};
}

void DCM_STRUCT::InitHeader(DCM_HEADER* h) {
    if (h == nullptr) return;
    // Every field, mask and the content time: a record emptied for reuse keeps nothing of the image
    // it held, not even what its masks still claimed.
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    // These defaults are values only: the masks stay at zero, so no bit claims that they were read
    // from a file.
    h->bitsAllocated = 16;
    h->nbOfFrames = 1;
    h->samplesPerPixel = 1;
}

namespace {
// Zeroes a modality block behind its mask.
template <typename Block>
void ZeroBlock(Block& block) {
    // The clearing below starts just after the mask, which is right only if the mask is the
    // block's first member.
    static_assert(offsetof(Block, bitField) == 0, "every block opens with its mask");
    std::memset(reinterpret_cast<char*>(&block) + sizeof block.bitField, 0,
                sizeof block - sizeof block.bitField);
}
}  // namespace

// This and the next seven functions clear one modality's block. As the blocks share memory, call
// only the one that matches the record's modality; another would wipe fields in use.
void DCM_STRUCT::InitCTHeader(DCM_HEADER* h) {
    if (h != nullptr) ZeroBlock(h->ct);
}
void DCM_STRUCT::InitXAHeader(DCM_HEADER* h) {
    if (h != nullptr) ZeroBlock(h->xa);
}
void DCM_STRUCT::InitMRHeader(DCM_HEADER* h) {
    if (h != nullptr) ZeroBlock(h->mr);
}
void DCM_STRUCT::InitCRHeader(DCM_HEADER* h) {
    if (h != nullptr) ZeroBlock(h->cr);
}
void DCM_STRUCT::InitNMHeader(DCM_HEADER* h) {
    if (h != nullptr) ZeroBlock(h->nm);
}
void DCM_STRUCT::InitUSHeader(DCM_HEADER* h) {
    if (h != nullptr) ZeroBlock(h->us);
}
void DCM_STRUCT::InitPTHeader(DCM_HEADER* h) {
    if (h != nullptr) ZeroBlock(h->pt);
}
void DCM_STRUCT::InitRTHeader(DCM_HEADER* h) {
    if (h != nullptr) ZeroBlock(h->rt);
}

void DCM_STRUCT::UpdateImageHeader(const std::string& patientName, const std::string& patientId,
                                   const std::string& patientSex, const std::string& birthDate,
                                   short number) {
    if (!header) return;
    Dcm_CopyText(header->patientName, patientName);
    Dcm_CopyText(header->patientId, patientId);
    Dcm_CopyText(header->patientSex, patientSex);
    Dcm_CopyText(header->patientBirthDate, birthDate);
    // One number serves as both series and acquisition number, and the mask bits set below go with
    // it.
    header->seriesNumber = number;
    header->acquisitionNumber = number;
    Dcm_FieldInit(&header->bitField, 0x10000 | 0x20000);
}

namespace {
// The codes whose block carries the shared modality mask that the bit operations act on.
bool MaskModality(int code) {
    // Code 5 is left out, and so is the -1 that GetModalityNumber returns for an image without a
    // header.
    return (code >= 0 && code <= 4) || code == 6 || code == 7;
}
}  // namespace

bool DCM_STRUCT::IsBitFieldExists(uint32_t bits) const {
    return header && Dcm_FieldTest(header->bitField, bits) != 0;
}

bool DCM_STRUCT::IsBitFieldExists(uint32_t bits, int modality) const {
    // Going through ct works for every accepted code because the blocks share their memory and
    // each opens with its mask: for an MR record this reads the MR mask. The code passed is not
    // compared with the record's own modality.
    return header && MaskModality(modality) && Dcm_FieldTest(header->ct.bitField, bits) != 0;
}

// Writes the uid to both header fields and, for codes 2, 3 and 4, to the modality block as well,
// so that the copies agree.
void DCM_STRUCT::SetSeries(const std::string& uid, const std::string& description) {
    if (!header) return;
    Dcm_CopyText(header->seriesInstanceUid, uid.c_str());
    Dcm_CopyText(header->seriesInstanceUidCopy, uid.c_str());
    SetBitField(0x4000000, true);
    // The modality blocks share their memory: only the record's own block holds a copy.
    switch (GetModalityNumber()) {
        case 2:
            Dcm_CopyText(header->mr.seriesInstanceUid, uid.c_str());
            Dcm_FieldInit(&header->mr.bitField, 0x800000);
            break;
        case 3:
            Dcm_CopyText(header->nm.seriesInstanceUid, uid.c_str());
            Dcm_FieldInit(&header->nm.bitField, 0x80);
            break;
        case 4:
            Dcm_CopyText(header->us.seriesInstanceUid, uid.c_str());
            Dcm_FieldInit(&header->us.bitField, 0x100);
            break;
        default: break;
    }
    // An empty description keeps the one already in the header.
    if (!description.empty()) {
        Dcm_CopyText(header->seriesDescription, description.c_str());
        SetBitField(0x20000000, true);
    }
}

// Names the image for a message, from the most to the least precise: its file, its series
// description with the source in brackets, the source alone, or "made in memory".
std::string DCM_STRUCT::GetMessageName() const {
    std::error_code ec;
    if (name[0] != '\0' && std::filesystem::is_regular_file(name, ec)) return "\"" + std::string(name) + "\"";
    // The length is bounded by the field's size, so a description that fills the field without a
    // final zero is not read past its end.
    const std::string description =
        header ? std::string(header->seriesDescription,
                             strnlen(header->seriesDescription, sizeof header->seriesDescription))
               : std::string();
    const std::string source = !bridgeSource.empty() ? "made from \"" + bridgeSource + "\"" : std::string();
    if (description.empty()) return source.empty() ? std::string("made in memory") : source;
    return "\"" + description + "\"" + (source.empty() ? "" : " (" + source + ")");
}

void DCM_STRUCT::SetBitField(uint32_t bits, bool on) {
    if (!header) return;
    on ? Dcm_FieldInit(&header->bitField, bits) : Dcm_FieldUnInit(&header->bitField, bits);
}

void DCM_STRUCT::SetBitField(uint32_t bits, bool on, int modality) {
    if (!header || !MaskModality(modality)) return;
    // Writes the shared mask through ct, as the matching test reads it.
    on ? Dcm_FieldInit(&header->ct.bitField, bits) : Dcm_FieldUnInit(&header->ct.bitField, bits);
}

void DCM_STRUCT::SetBitFieldImageRepresentation(uint32_t bits, bool on) {
    if (!header) return;
    on ? Dcm_FieldInit(&header->bitFieldImageRepresentation, bits)
       : Dcm_FieldUnInit(&header->bitFieldImageRepresentation, bits);
}

bool DCM_STRUCT::IsBitFieldImageRepresentationExists(uint32_t bits) const {
    return header && Dcm_FieldTest(header->bitFieldImageRepresentation, bits) != 0;
}

// The position of the lowest stored bit: 12 bits with high bit 11 give 0, and with high bit 15
// give 4. The arithmetic is unsigned, so bitsStored must not exceed highBit + 1. The first
// argument plays no part.
unsigned int DCM_STRUCT::GetNbShiftLeft(unsigned int, unsigned int bitsStored, unsigned int highBit) {
    return highBit - bitsStored + 1;
}

int DCM_STRUCT::GetNbOfCols() const {
    // The matrix has the last word on the size; the header is asked only when there is no matrix.
    if (Data) return static_cast<int>(Data->GetNbOfCols());
    return header ? header->nbOfCols : 0;
}

int DCM_STRUCT::GetNbOfRows() const {
    if (Data) return static_cast<int>(Data->GetNbOfRows());
    return header ? header->nbOfRows : 0;
}

short DCM_STRUCT::GetModalityNumber() const {
    return header ? Dcm_GetModalityNumber(header->modality) : -1;
}

namespace {
// The modality codes whose blocks hold a rescale pair; GetRescale and SetRescale must handle the
// same four.
constexpr short kRescaleCR = 0, kRescaleCT = 1, kRescaleMR = 2, kRescalePT = 7;
constexpr uint32_t kMrRescaleBit = 0x2000000;  // one bit for the MR pair
}  // namespace

void DCM_STRUCT::GetRescale(double& intercept, double& slope, bool keepZeroSlope) const {
    // Starts from the identity, intercept 0 and slope 1, so a missing header, another modality or
    // an unset bit leaves stored values as they are.
    intercept = 0.0;
    slope = 1.0;
    if (header == nullptr) return;
    auto take = [&](uint32_t mask, uint32_t interceptBit, uint32_t slopeBit, double b, double m) {
        if (mask & interceptBit) intercept = b;
        // A slope of zero would turn every pixel into the intercept, so it is passed over and the
        // slope stays 1.
        if ((mask & slopeBit) && std::fabs(m) > 0.0) slope = m;
    };
    const DCM_HEADER& h = *header;
    switch (GetModalityNumber()) {
        case kRescaleMR:
            if ((h.mr.bitField & kMrRescaleBit) == 0) return;
            intercept = h.mr.rescaleIntercept;
            // keepZeroSlope has an effect for MR only: with it, a stored slope of 0 is returned as
            // 0 instead of 1.
            if (keepZeroSlope || std::fabs(h.mr.rescaleSlope) > 0.0) slope = h.mr.rescaleSlope;
            return;
        case kRescaleCT: return take(h.ct.bitField, 0x1000, 0x2000, h.ct.rescaleIntercept, h.ct.rescaleSlope);
        case kRescalePT:
            return take(h.pt.bitField, 0x100000, 0x200000, h.pt.rescaleIntercept, h.pt.rescaleSlope);
        case kRescaleCR: return take(h.cr.bitField, 0x100, 0x200, h.cr.rescaleIntercept, h.cr.rescaleSlope);
        default: return;
    }
}

// Writes the pair into the block of the image's own modality and returns false, changing nothing,
// when that modality has none.
bool DCM_STRUCT::SetRescale(bool present, double intercept, double slope) {
    if (header == nullptr) return false;
    DCM_HEADER& h = *header;
    // Removing the rescale also writes the identity, so the fields hold neutral values even if
    // they are read without their mask.
    if (!present) intercept = 0.0, slope = 1.0;
    // The lambda is generic so that each value is converted to the type of the field that receives
    // it, whatever the block declares.
    auto put = [present](uint32_t& mask, uint32_t bits, auto& b, auto& m, double intercept, double slope) {
        using B = std::remove_reference_t<decltype(b)>;
        using M = std::remove_reference_t<decltype(m)>;
        b = static_cast<B>(intercept);
        m = static_cast<M>(slope);
        mask = present ? mask | bits : mask & ~bits;
        return true;
    };
    switch (GetModalityNumber()) {
        case kRescaleMR:
            return put(h.mr.bitField, kMrRescaleBit, h.mr.rescaleIntercept, h.mr.rescaleSlope, intercept,
                       slope);
        case kRescaleCT:
            // 0x3000 joins the two bits that GetRescale tests separately for CT, 0x1000 and
            // 0x2000. The PT and CR masks below are built the same way.
            return put(h.ct.bitField, 0x3000, h.ct.rescaleIntercept, h.ct.rescaleSlope, intercept, slope);
        case kRescalePT:
            return put(h.pt.bitField, 0x300000, h.pt.rescaleIntercept, h.pt.rescaleSlope, intercept, slope);
        case kRescaleCR:
            return put(h.cr.bitField, 0x300, h.cr.rescaleIntercept, h.cr.rescaleSlope, intercept, slope);
        default: return false;
    }
}
