// Loading an image file: the file constructor, the format tests, the header read, the pixels of
// single- and multi-frame files, strips, and the tag writing and saving through the toolkit.
#include "dcm_struct_load.h"

#include <Dicom/dcm_command.h>
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_number.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <Standard/std_regular_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/dcm_named_entry.h"
#include "dataset/dcm_acrnema.h"
#include "dataset/dcm_dataset_reader.h"

namespace {

// Set by the first TestUIDFlags of a header read, cleared by ReadHeader.
bool transferSyntaxApplied = false;

void ShowError(const std::string& text) {
    Std_MessageDialog(text, mtError, "Error");
}

// Closes the stream when the load ends, whichever way.
struct FileCloser {
    FILE* file = nullptr;
    ~FileCloser() {
        if (file != nullptr) std::fclose(file);
    }
};

// Samples in the wrapper's type, in one block of bytes, left unset: a reader zeroes what its read
// did not write (ZeroFrom). The single-frame load takes the thread's kept block (up to kKeptBytes,
// so that loading a series does not allocate and fault in a new block for every file).
struct SampleBuffer {
    static constexpr size_t kKeptBytes = size_t{32} << 20;

    short type = quordcmtk::kNoPixelData;
    size_t count = 0;
    uint8_t* bytes = nullptr;
    std::unique_ptr<uint64_t[]> own;  // 8-byte units keep every sample type aligned

    static size_t ElementSize(short t) {
        return t <= quordcmtk::kSigned8 ? 1 : t <= quordcmtk::kSigned16 ? 2 : 4;
    }
    static std::vector<uint64_t>& Kept() {
        thread_local std::vector<uint64_t> kept;
        return kept;
    }
    // False when the buffer cannot be had.
    bool Allocate(short t, size_t n, bool reuse = false) {
        if (t < quordcmtk::kUnsigned8 || t > quordcmtk::kSigned32) return false;
        type = t;
        count = n;
        const size_t size = ElementSize(t);
        if (n > std::numeric_limits<size_t>::max() / size - 8) return false;
        const size_t units = (n * size + 7) / 8;
        try {
            if (reuse && units * 8 <= kKeptBytes) {
                std::vector<uint64_t>& kept = Kept();
                if (kept.size() < units) kept.resize(units);
                bytes = reinterpret_cast<uint8_t*>(kept.data());
            } else {
                own.reset(new uint64_t[std::max<size_t>(units, 1)]);
                bytes = reinterpret_cast<uint8_t*>(own.get());
            }
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        return true;
    }
    // Zeroes values [from, count): what a read did not write.
    void ZeroFrom(size_t from) {
        if (from < count)
            std::memset(bytes + from * ElementSize(type), 0, (count - from) * ElementSize(type));
    }
    quordcmtk::PixelBuffers Buffers() {
        quordcmtk::PixelBuffers b;
        switch (type) {
            case quordcmtk::kUnsigned8: b.u8 = bytes; break;
            case quordcmtk::kSigned8: b.s8 = reinterpret_cast<int8_t*>(bytes); break;
            case quordcmtk::kUnsigned16: b.u16 = reinterpret_cast<uint16_t*>(bytes); break;
            case quordcmtk::kSigned16: b.s16 = reinterpret_cast<int16_t*>(bytes); break;
            case quordcmtk::kUnsigned32: b.u32 = reinterpret_cast<uint32_t*>(bytes); break;
            case quordcmtk::kSigned32: b.s32 = reinterpret_cast<int32_t*>(bytes); break;
            default: break;
        }
        return b;
    }
    // Calls f with the typed start of the buffer.
    template <typename F>
    void Visit(F f) const {
        switch (type) {
            case quordcmtk::kUnsigned8: f(static_cast<const uint8_t*>(bytes)); break;
            case quordcmtk::kSigned8: f(reinterpret_cast<const int8_t*>(bytes)); break;
            case quordcmtk::kUnsigned16: f(reinterpret_cast<const uint16_t*>(bytes)); break;
            case quordcmtk::kSigned16: f(reinterpret_cast<const int16_t*>(bytes)); break;
            case quordcmtk::kUnsigned32: f(reinterpret_cast<const uint32_t*>(bytes)); break;
            case quordcmtk::kSigned32: f(reinterpret_cast<const int32_t*>(bytes)); break;
            default: break;
        }
    }
};

// Samples -> stored values. Monochrome: the first sample of each pixel as a signed 32-bit value
// (unsigned 32-bit values above 2^31 - 1 wrap). Colour: the low byte of each of the three samples,
// packed red | green << 8 | blue << 16, pixel by pixel or plane after plane.
template <typename T>
void ConvertSamples(const T* s, size_t pixels, int samples, int planar, bool colour, int32_t* out) {
    if (!colour) {
        if (samples == 1) {  // the usual case, in a loop the compiler vectorises
            for (size_t i = 0; i < pixels; ++i) out[i] = static_cast<int32_t>(s[i]);
            return;
        }
        for (size_t i = 0; i < pixels; ++i)
            out[i] = static_cast<int32_t>(s[i * static_cast<size_t>(samples)]);
        return;
    }
    auto byte = [](T v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFu); };
    if (planar != 0) {
        for (size_t i = 0; i < pixels; ++i)
            out[i] = byte(s[i]) | byte(s[pixels + i]) << 8 | byte(s[2 * pixels + i]) << 16;
    } else {
        for (size_t i = 0; i < pixels; ++i)
            out[i] = byte(s[3 * i]) | byte(s[3 * i + 1]) << 8 | byte(s[3 * i + 2]) << 16;
    }
}

// One frame of the buffer (frame index within the buffer, values per frame) into values.
void Convert(const SampleBuffer& b, size_t frame, size_t frameValues, size_t pixels, int samples, int planar,
             bool colour, int32_t* out) {
    b.Visit([&](const auto* s) {
        ConvertSamples(s + frame * frameValues, pixels, samples, planar, colour, out);
    });
}

// Smallest and largest sample of one frame of the buffer, as the wrapper reports them for a frame.
void FrameRange(const SampleBuffer& b, size_t frame, size_t frameValues, int32_t& low, int32_t& high) {
    b.Visit([&](const auto* s) {
        const auto* first = s + frame * frameValues;
        const auto [mn, mx] = std::minmax_element(first, first + frameValues);
        low = Dcm_TruncToInt32(static_cast<double>(*mn));
        high = Dcm_TruncToInt32(static_cast<double>(*mx));
    });
}

// What a pixel read that failed says: why the wrapper refused the frames it decodes (a frame the
// decoder fails or reports pixels lost of), else the caller's words.
std::string ReadRefusal(const char* path, const std::string& otherwise) {
    const std::string why = quordcmtk::PixelReadFailure();
    return why.empty() ? otherwise : "The pixel data of \"" + std::string(path) + "\" " + why + ".";
}

bool Read(const char* path, SampleBuffer& b, size_t count, double& minimum, double& maximum, int firstFrame,
          int frames, size_t* written = nullptr) {
    try {
        return quordcmtk::ReadPixels(path, b.type, b.Buffers(), count, &minimum, &maximum, firstFrame, frames,
                                     written);
    } catch (...) {
        return false;
    }
}

// The most values a frame may hold: the wrapper decodes no larger one.
constexpr uint64_t kLargestFrameValues = uint64_t{1} << 28;

// A file without pixel data gets a blank picture (frames included) of at most this many pixels.
constexpr uint64_t kLargestBlankPicture = uint64_t{1} << 24;

// a x b, or the largest value when it does not fit: sizes weighed here cannot wrap.
uint64_t Times(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// The pixel data weighed against the picture the header declares, before the picture is made (a
// few bytes must not cost gigabytes). Values the reader cannot decode are refused first. Native
// data must hold every sample of every frame at its bits allocated; encapsulated data a fragment
// for each frame at least and, compressed as JPEG, a bit for each 8 x 8 block of each frame; then
// the compressed frames weighed by the wrapper (RLE segments counted out, stream headers and JPEG
// scans against their frames), once per parse. A frame that fails its one decode is refused by the
// read that decodes it. Empty when the data can fill the picture, else why not.
std::string PixelDataShortfall(const DCM_HEADER& h, const char* name) {
    const uint64_t rows = static_cast<uint16_t>(h.nbOfRows), columns = static_cast<uint16_t>(h.nbOfCols);
    const uint64_t frames = h.multiFrame && h.nbOfFrames > 1 ? static_cast<uint64_t>(h.nbOfFrames) : 1;
    const std::string picture = std::to_string(rows) + " x " + std::to_string(columns) + " pixels" +
                                (frames > 1 ? " in " + std::to_string(frames) + " frames" : std::string());
    quordcmtk::PixelDataExtent extent;
    if (!quordcmtk::ReadPixelDataExtent(name, extent)) {
        if (Times(Times(rows, columns), frames) <= kLargestBlankPicture) return std::string();
        return "\"" + std::string(name) + "\" holds no pixel data for its " + picture + ".";
    }
    const bool samplesGiven = (h.bitFieldImageRepresentation & 0x4) != 0 && h.samplesPerPixel > 1;
    uint64_t samples = samplesGiven ? static_cast<uint64_t>(h.samplesPerPixel) : 1;
    if (samples != 1 && samples != 3)
        return "Images of " + std::to_string(samples) + " samples per pixel are not supported (\"" +
               std::string(name) + "\").";
    const bool bitsGiven = (h.bitFieldImageRepresentation & 0x10) != 0 && h.bitsAllocated > 0;
    const uint64_t bits = bitsGiven ? static_cast<uint64_t>(h.bitsAllocated) : 1;
    if (bits > 32)
        return "Pixels of " + std::to_string(bits) + " bits allocated are not supported (\"" +
               std::string(name) + "\").";
    const std::string holds = "The pixel data of \"" + std::string(name) + "\" ";
    if (!extent.encapsulated) {
        // 4:2:2 colour stores two samples for each pixel: one luminance and half of each difference;
        // the wrapper tells it as DicomImage, which fills the frames, reads the model's name.
        if (samples == 3 && extent.subsampled) samples = 2;
        const uint64_t cellBits = Times(Times(Times(Times(rows, columns), frames), samples), bits);
        const uint64_t need = cellBits / 8 + (cellBits % 8 != 0 ? 1 : 0);
        if (extent.bytes < need)
            return holds + "hold " + std::to_string(extent.bytes) + " bytes where its " + picture + " of " +
                   std::to_string(samples) + (samples > 1 ? " samples" : " sample") + " of " +
                   std::to_string(bits) + " bits need " + std::to_string(need) + ".";
    }
    // Frames larger than a read decodes are refused before they are made.
    if (rows * columns > 0 && quordcmtk::GetFrameValueCount(name) <= 0)
        return "The frames of \"" + std::string(name) + "\" (" + std::to_string(rows) + " x " +
               std::to_string(columns) + " pixels of " + std::to_string(samples) +
               (samples > 1 ? " samples" : " sample") + ") are larger than a read decodes (" +
               std::to_string(kLargestFrameValues) + " values, 2^28).";
    if (!extent.encapsulated) return std::string();
    if (extent.fragments < frames)
        return holds + "hold " + std::to_string(extent.fragments) + " fragments for its " +
               std::to_string(frames) + " frames.";
    const uint64_t blocks = Times((rows + 7) / 8 * ((columns + 7) / 8), frames);
    if (extent.jpeg && extent.bytes < blocks / 8 + (blocks % 8 != 0 ? 1 : 0))
        return holds + "hold " + std::to_string(extent.bytes) + " bytes of JPEG data, too few for the " +
               std::to_string(blocks) + " blocks of its " + picture + ".";
    const std::string frameShortfall = quordcmtk::EncapsulatedFramesShortfall(name);
    if (!frameShortfall.empty()) return holds + frameShortfall + ".";
    return std::string();
}

// The wrapper's pixel type of the file, and why the image model cannot hold what it decodes (empty
// when it can). Asked before the picture is made: pixels no decoder here reads (a compression
// without a decoder, PALETTE COLOR indices, colour deeper than 8 bits) must cost nothing. noPixels:
// the file holds no pixel data, and gets a blank picture.
std::string UnheldPixels(const char* name, bool dicom, const DCM_HEADER& h, short& pixelType,
                         bool& noPixels) {
    noPixels = false;
    pixelType = quordcmtk::kNoPixelData;
    // A High Bit at or past the cell puts value bits outside it: refused before any value is read.
    const bool cellGiven = (h.bitFieldImageRepresentation & 0x10) != 0 && h.bitsAllocated > 0;
    if (cellGiven && (h.bitFieldImageRepresentation & 0x40) != 0 &&
        static_cast<uint16_t>(h.highBit) >= static_cast<uint16_t>(h.bitsAllocated))
        return "The pixel data of \"" + std::string(name) + "\" declare a High Bit of " +
               std::to_string(static_cast<uint16_t>(h.highBit)) + ", at or past their cells of " +
               std::to_string(static_cast<uint16_t>(h.bitsAllocated)) + " bits.";
    pixelType = quordcmtk::GetPixelType(name);
    if (pixelType < quordcmtk::kUnsigned8 || pixelType > quordcmtk::kSigned32) {
        // A DICOM file that does not parse whole (one cut inside its pixels, which a header-only
        // load accepts) shows no pixel data element either: it is refused, not read as blank, with
        // the reason the parse that refused it found.
        if (dicom && !quordcmtk::IsDicomFile(name)) {
            const std::string why = quordcmtk::DicomRefusal(name);
            return "The pixel data of \"" + std::string(name) + "\" cannot be decoded" +
                   (why.empty() ? std::string(".") : ": " + why + ".");
        }
        // Floating-point values (a parametric map's): the model holds whole numbers only.
        const std::string floats = quordcmtk::FloatPixelDataName(name);
        if (!floats.empty())
            return "The pixels of \"" + std::string(name) + "\" are floating-point values (" + floats +
                   "), which the image model does not hold.";
        if (DCM_COMMAND::GetPixelData(name) == "0") {
            noPixels = true;
            return std::string();
        }
        // Indices into a colour table: the model holds grey values or colours, not indices.
        if ((h.bitFieldImageRepresentation & 0x200) != 0 && h.photometricInterpretation == 2)
            return "The pixels of \"" + std::string(name) +
                   "\" are PALETTE COLOR indices, which the image model does not hold.";
        return "The pixel data of \"" + std::string(name) +
               "\" cannot be decoded (photometric interpretation, bit depth or compression not supported).";
    }
    const int samples =
        (h.bitFieldImageRepresentation & 0x4) != 0 && h.samplesPerPixel > 1 ? h.samplesPerPixel : 1;
    if (samples != 1 && samples != 3)
        return "Images of " + std::to_string(samples) + " samples per pixel are not supported (\"" +
               std::string(name) + "\").";
    // A colour pixel holds 8 bits per sample: deeper samples are refused, never scaled down.
    if (samples == 3 && (h.bitFieldImageRepresentation & 0x10) != 0 && h.bitsAllocated > 8)
        return "Colour images of " + std::to_string(h.bitsAllocated) +
               " bits per sample are not supported (\"" + std::string(name) + "\").";
    return std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The file constructor

DCM_STRUCT::DCM_STRUCT(const char* path, bool headerOnly, const bool showFrameProgress)
    : DCM_STRUCT(path, headerOnly ? Load::kHeader : Load::kWhole, showFrameProgress) {}

DCM_STRUCT::DCM_STRUCT(const char* path, Load load, const bool showFrameProgress) {
    const bool headerOnly = load != Load::kWhole;
    InitDataPath();
    fileContext.ResetContext();
    SetName(path != nullptr ? path : "");
    if (path == nullptr || !Std_CheckDcmtkFile(path)) {
        refusal = path != nullptr ? Refusal::kExcluded : Refusal::kNone;
        return;
    }
    // Nothing but a regular file is opened: a named pipe would wait for a writer for good, a device
    // might never end.
    refusalReason = Std_NotRegularFileReason(path);
    if (!refusalReason.empty()) {
        FailLoad(Refusal::kUnopened);
        return;
    }
    isOk = true;
    try {
        // Every question below is asked of the file as one look at it found it.
        std::optional<quordcmtk::FileReadScope> scope(std::in_place, path);
        // An RT structure set is read by its own parser from the file's bytes once the toolkit has
        // let go of its parse of the file: the two would add up (each element of a data set of a
        // million is held twice).
        const auto readStructureSet = [&] {
            scope.reset();
            if (!dicomRT) return;
            quordcmtk::ReleaseCachedFile();
            rtStruct = std::make_unique<DCM_RTSTRUCT>(name, header.get());
        };
        command = std::make_unique<DCM_COMMAND>();
        // A header-only load checks the header alone: one parse, which the values below reuse; the
        // whole file is checked when its pixels are read (a file cut in its pixels is refused then).
        // The other loads check the whole file, whose parse then serves the pixels.
        dicom = load == Load::kHeader ? quordcmtk::IsDicomHeader(path) : command->DCMTKIsDICOM(path);
        // Only the ACR-NEMA test reads the file itself; a DICOM file is read by the wrapper alone.
        FileCloser file;
        if (!dicom) file.file = Std_OpenRegularFile(path);
        if (!dicom && file.file == nullptr) {
            // Said with its reason (no descriptor free, a share gone): a refusal of the moment.
            refusalReason = "it cannot be opened: " + std::generic_category().message(errno);
            FailLoad(Refusal::kUnopened);
            return;
        }
        dicomRT = false;
        acrNema = false;
        if (dicom) {
            fileContext.Set_Preamble_Found();
        } else {
            if (!IsACRNemaFile(file.file)) {
                FailLoad(Refusal::kNotDicom);
                return;
            }
            acrNema = true;
        }
        // An ACR-NEMA data set is read by the wrapper as well: its values are fetched like a Part
        // 10 file's, and a file whose values cannot be fetched is not loaded.
        const std::string modality = DCM_COMMAND::GetOneValue("0008,0060", path);
        if (!command->InitTag(modality.c_str()) || !command->AddValuesFile(path)) {
            // Said with the value that could not be read, and why, when that was the cause.
            refusalReason = quordcmtk::ValueReadRefusal();
            FailLoad(Refusal::kNoHeader);
            return;
        }
        command->AddFrameValuesFile(path);
        if (dicom) {
            std::string prefix = modality.substr(0, 3);
            for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            dicomRT = prefix == "RTS";
        }
        header.reset(new (std::nothrow) DCM_HEADER());
        if (!header) {
            FailLoad();
            return;
        }
        InitHeader(header.get());
        if ((file.file != nullptr ? ReadHeader(file.file)
                                  : ReadHeaderOfSize(std::max<int64_t>(scope->FileSize(), 0))) == 0) {
            FailLoad(Refusal::kNoHeader);
            return;
        }
        // Pixels no reader here decodes are refused before anything is made for them: by a load
        // whose caller reads the pixels next (and would size its store on the header), and before
        // the picture of a whole load.
        short pixelType = quordcmtk::kNoPixelData;
        bool noPixels = false;
        if (load == Load::kHeaderForSamples) {
            const std::string unheld = UnheldPixels(name, dicom, *header, pixelType, noPixels);
            if (!unheld.empty()) {
                ShowError(unheld);
                FailLoad();
                return;
            }
        }
        if (headerOnly) {
            command.reset();
            hasBridge = true;
            bridgeSource = name;
            readStructureSet();
            return;
        }
        std::string shortfall = PixelDataShortfall(*header, name);
        if (shortfall.empty()) shortfall = UnheldPixels(name, dicom, *header, pixelType, noPixels);
        if (!shortfall.empty()) {
            ShowError(shortfall);
            FailLoad();
            return;
        }
        const unsigned int columns = static_cast<uint16_t>(header->nbOfCols);
        const unsigned int rows = static_cast<uint16_t>(header->nbOfRows);
        // ReadData writes every value (zeroes where the file gives none): the matrix is not
        // filled twice.
        Data = std::make_unique<DCM_DATA>(columns, rows, DCM_DATA::Unset{});
        if (Data->GetIDataAddress() == nullptr) {
            FailLoad();
            return;
        }
        if (IsBitFieldImageRepresentationExists(0x20)) {
            const int bits = std::clamp<int>(header->bitsStored, 0, 32);
            Data->SetDynMax(static_cast<unsigned int>((uint64_t{1} << bits) - 1));
        }
        if (!ReadData(pixelType, showFrameProgress)) {
            FailLoad();
            return;
        }
        hasData = true;
        Data->SetMin(header->minimum);
        Data->SetMax(header->maximum);
        Register();
        Objects = std::make_unique<OBJ_OBJECTS_LIST>();
        Objects->SetIma(this);
        // The bridge lives for the load only; getCommand prepares another for this file.
        command.reset();
        hasBridge = true;
        bridgeSource = name;
        readStructureSet();
    } catch (const std::exception&) {
        FailLoad();
    }
}

std::string DCM_STRUCT::GetRefusal() const {
    switch (refusal) {
        case Refusal::kExcluded: return "its path is excluded by the exclusion file \"dcmtk.cfg\"";
        case Refusal::kUnopened:
            return refusalReason.empty() ? std::string("it cannot be opened") : refusalReason;
        case Refusal::kNotDicom: {
            // The toolkit says why a file that claims to be DICOM is refused; asked only now, so that
            // loads that never report their refusals (folder scans) do not pay for it.
            const std::string why = quordcmtk::DicomRefusal(name);
            return why.empty() ? std::string("it is neither a DICOM nor an ACR-NEMA file") : why;
        }
        case Refusal::kNoHeader:
            return refusalReason.empty() ? std::string("its header cannot be read") : refusalReason;
        default: return std::string();
    }
}

std::string DCM_STRUCT::GetRefusalLine(const std::string& path, bool inFolder) const {
    if (isOk) return std::string();
    if (inFolder && refusal == Refusal::kNotDicom) {
        char head[132] = {};
        const std::unique_ptr<FILE, int (*)(FILE*)> in(Std_OpenRegularFile(path), &std::fclose);
        if (!in || std::fread(head, 1, sizeof head, in.get()) != sizeof head ||
            std::memcmp(head + 128, "DICM", 4) != 0)
            return std::string();
    }
    const std::string why = GetRefusal();
    if (why.empty()) return why;
    // A reason of several lines is a summary and its figures: the sentence ends with the summary.
    return Std_RefusalMessage("\"" + path + "\" is not opened: ", why);
}

void DCM_STRUCT::FailLoad(Refusal why) {
    refusal = why;
    isOk = false;
    hasData = false;
    Data.reset();
    rtStruct.reset();
    header.reset();
    command.reset();
    hasBridge = false;
    bridgeSource.clear();
}

// ---------------------------------------------------------------------------------------------------
// Format tests and the header read

bool DCM_STRUCT::IsDicomFile(FILE* file) {
    if (file == nullptr) return false;
    std::rewind(file);
    fileContext.Set_BEF_Unactivated();
    fileContext.Set_Preamble_Not_Found();
    fileContext.Set_VR_Type_Detection(-1);
    fileContext.Set_RLE_Not_Detected();
    if (std::fseek(file, 128, SEEK_CUR) != 0) return false;
    char magic[4];
    if (std::fread(magic, 1, 4, file) != 4) return false;
    return std::memcmp(magic, "DICM", 4) == 0;
}

bool DCM_STRUCT::IsACRNemaFile(FILE* file) {
    const AcrNemaOrder order = Dcm_TestACRNema(file);
    if (order == AcrNemaOrder::Big) fileContext.Set_BEF_Activated();
    return order != AcrNemaOrder::None;
}

int DCM_STRUCT::ReadHeader(FILE* file) {
    transferSyntaxApplied = false;
    if (!header || file == nullptr) return 0;
    int64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    const int rest = ReadHeaderOfSize(size);
    std::rewind(file);
    return rest;
}

int DCM_STRUCT::ReadHeaderOfSize(int64_t size) {
    transferSyntaxApplied = false;
    if (!header) return 0;
    std::memset(header.get(), 0, sizeof(DCM_HEADER));
    header->rowPixelSize = 1.0;
    header->colPixelSize = 1.0;
    Dcm_FieldInit(&header->bitField, 0x4000 | 0x8000);
    Dcm_FieldInit(&header->bitFieldImageRepresentation, kDcmPixelSizeAssumed);  // until Pixel Spacing is read
    fileContext.Set_BEF_Undetected();
    fileContext.Set_BEF_Unactivated();
    try {
        ReadGenericInformation();
        ReadOverlayInformation();
        // The RT structure set is read by the own RT parser, from the path, when the load is done
        // with the toolkit (see the file constructor).
        const std::string modality(header->modality, strnlen(header->modality, sizeof header->modality));
        const std::string two = modality.substr(0, 2);
        if (two == "CT") {
            ReadCTInformation();
        } else if (two == "MR") {
            ReadMRInformation();
        } else if (two == "NM") {
            ReadNMInformation();
        } else if (two == "CR") {
            ReadCRInformation();
        } else if (two == "XA") {
            ReadXAInformation();
        } else if (two == "US") {
            ReadUSInformation();
        } else if (two == "PT") {
            ReadPTInformation();
        }
    } catch (const DcmConversionError& e) {
        refusalReason = e.what();
        return 0;
    }
    if (fileContext.Preamble_Is_Found()) UpdateDirectionsAndPlan();
    const int64_t rest = size - 2 * static_cast<int64_t>(header->nbOfRows) * header->nbOfCols;
    // The data set decides whether a file is valid, not its length: a file of exactly that size
    // (64 x 64 8-bit pixels in 8192 bytes) is read like any other.
    if (rest == 0) return 1;
    if (rest > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (rest < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(rest);
}

void DCM_STRUCT::ClearTransferSyntaxApplied() {
    transferSyntaxApplied = false;
}

void DCM_STRUCT::TestUIDFlags(const char* uid) {
    if (transferSyntaxApplied || uid == nullptr) return;
    transferSyntaxApplied = true;
    const std::string text(uid);
    if (text == "1.2.840.10008.1.2") {
        fileContext.Set_BEF_Unactivated();
        fileContext.Set_VR_Type_008_Detection(1);
    } else if (text == "1.2.840.10008.1.2.1") {
        fileContext.Set_BEF_Unactivated();
        fileContext.Set_VR_Type_008_Detection(2);
    } else if (text == "1.2.840.10008.1.2.2") {
        fileContext.Set_BEF_Activated();
        fileContext.Set_BEF_Coded(true);
        fileContext.Set_VR_Type_008_Detection(2);
    } else if (text == "1.2.840.10008.1.2.5") {
        fileContext.Set_RLE_Detected();
        fileContext.Set_BEF_Unactivated();
        fileContext.Set_VR_Type_008_Detection(2);
    }
}

short DCM_STRUCT::ReadVr(const char* vr) {
    if (fileContext.VR_Type_Is_Implicitly_Detected()) return 1;
    auto among = [vr](std::initializer_list<const char*> names) {
        if (vr == nullptr) return false;
        for (const char* n : names)
            if (vr[0] == n[0] && vr[0] != '\0' && vr[1] == n[1]) return true;
        return false;
    };
    // Every VR with the long explicit form: one missing would be read as implicit VR from then on.
    const bool longForm = vr != nullptr && vr[0] != '\0' && dcm_reader::HasLongLength(vr);
    if (fileContext.VR_Type_Is_Explicitly_Detected()) return longForm ? 4 : 2;
    if (longForm) return 4;
    if (among({"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
               "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"}))
        return 2;
    fileContext.Set_VR_Type_Detection(1);
    return 1;
}

// ---------------------------------------------------------------------------------------------------
// Pixels

bool DCM_STRUCT::DescribePixels(short& pixelType, size_t& frameValues, int& samples, int& planar,
                                bool& noPixels, std::string& error) {
    DCM_HEADER& h = *header;
    if (!IsBitFieldImageRepresentationExists(0x20))
        h.bitsStored = 12, SetBitFieldImageRepresentation(0x20, true);
    if (!IsBitFieldImageRepresentationExists(0x40))
        h.highBit = static_cast<int16_t>(h.bitsStored - 1), SetBitFieldImageRepresentation(0x40, true);
    samples = IsBitFieldImageRepresentationExists(0x4) && h.samplesPerPixel > 1 ? h.samplesPerPixel : 1;
    planar = IsBitFieldImageRepresentationExists(0x8) ? h.planarConfiguration : 0;
    if (fileContext.Is_BEF_Detected()) fileContext.Set_BEF_Activated();
    error = UnheldPixels(name, dicom, h, pixelType, noPixels);
    if (!error.empty()) return false;
    if (noPixels) return true;
    const size_t pixels =
        static_cast<size_t>(static_cast<uint16_t>(h.nbOfRows)) * static_cast<uint16_t>(h.nbOfCols);
    const long count = quordcmtk::GetFrameValueCount(name);
    if (count <= 0 || static_cast<size_t>(count) != pixels * static_cast<size_t>(samples) ||
        (Data && Data->GetSize() != pixels)) {
        error = "The pixel data of \"" + std::string(name) + "\" do not match its rows, columns and samples.";
        return false;
    }
    frameValues = static_cast<size_t>(count);
    return true;
}

bool DCM_STRUCT::ReadData(short& pixelType, const bool showFrameProgress) {
    if (!header || !Data) return false;
    const auto blank = [this] {
        if (int32_t* values = Data->GetIDataAddress()) std::fill_n(values, Data->GetSize(), 0);
    };
    // The frame block is made whole (zeroed where no frame is read) and frame 0 copied from it.
    if (header->multiFrame && header->nbOfFrames > 1) return ReadFramesInFile(showFrameProgress);
    size_t count = 0;
    int samples = 1, planar = 0;
    bool noPixels = false;
    std::string error;
    if (!DescribePixels(pixelType, count, samples, planar, noPixels, error)) {
        ShowError(error);
        return false;
    }
    if (noPixels) {
        blank();
        noPixelData = true;
        return true;
    }
    // Monochrome samples of up to 16 bits go straight into the 32-bit values, as the conversion
    // below would store them; what the read leaves unwritten is zeroed.
    // A read straight into the matrix: refused with the reader's reason, or what it left unwritten
    // zeroed.
    const auto readStraight = [&](const auto& read) {
        size_t written = 0;
        bool ok = false;
        try {
            ok = read(written);
        } catch (...) {
            ok = false;
        }
        if (!ok) {
            ShowError(
                ReadRefusal(name, "The pixel data of \"" + std::string(name) + "\" cannot be decoded."));
            return false;
        }
        std::fill(Data->GetIDataAddress() + std::min(written, Data->GetSize()),
                  Data->GetIDataAddress() + Data->GetSize(), 0);
        return true;
    };
    if (samples == 1 && pixelType <= quordcmtk::kSigned16 && count == Data->GetSize()) {
        double minimum = 0.0, maximum = 0.0;
        if (!readStraight([&](size_t& written) {
                return quordcmtk::ReadPixelsAs32(name, pixelType, Data->GetIDataAddress(), count, &minimum,
                                                 &maximum, 0, 1, &written);
            }))
            return false;
        header->minimum = Dcm_TruncToInt32(minimum);
        header->maximum = Dcm_TruncToInt32(maximum);
        SetBitFieldImageRepresentation(0x80080 | 0x100, true);
        return true;
    }
    // Colour goes straight into the matrix, packed as the conversion below would pack it.
    if (samples == 3 && count == 3 * Data->GetSize()) {
        int32_t low = 0, high = 0;
        if (!readStraight([&](size_t& written) {
                return quordcmtk::ReadColourPacked(name, Data->GetIDataAddress(), Data->GetSize(), 0, 1, &low,
                                                   &high, &written);
            }))
            return false;
        header->minimum = low;
        header->maximum = high;
        SetBitFieldImageRepresentation(0x80080 | 0x100, true);
        Data->SetRGB(true);
        return true;
    }
    SampleBuffer buffer;
    if (!buffer.Allocate(pixelType, count, true)) {
        ShowError("Not enough memory for the pixels of \"" + std::string(name) + "\".");
        return false;
    }
    double minimum = 0.0, maximum = 0.0;
    size_t written = 0;
    if (!Read(name, buffer, count, minimum, maximum, 0, 1, &written)) {
        ShowError(ReadRefusal(name, "The pixel data of \"" + std::string(name) + "\" cannot be decoded."));
        return false;
    }
    buffer.ZeroFrom(written);
    header->minimum = Dcm_TruncToInt32(minimum);
    header->maximum = Dcm_TruncToInt32(maximum);
    SetBitFieldImageRepresentation(0x80080 | 0x100, true);
    const bool colour = samples == 3;
    Convert(buffer, 0, count, Data->GetSize(), samples, planar, colour, Data->GetIDataAddress());
    if (colour) Data->SetRGB(true);
    return true;
}

DCM_STRUCT::SampleRead DCM_STRUCT::ReadSamples(void* buffer, size_t bytes, short& type, size_t& count) {
    type = quordcmtk::kNoPixelData;
    count = 0;
    if (!isOk || !header || hasData || Data || name[0] == '\0') return SampleRead::kNotThisKind;
    if (header->multiFrame && header->nbOfFrames > 1) return SampleRead::kNotThisKind;
    int samples = 1, planar = 0;
    bool noPixels = false;
    std::string error;
    short pixelType = quordcmtk::kNoPixelData;
    size_t values = 0;
    if (!DescribePixels(pixelType, values, samples, planar, noPixels, error)) {
        ShowError(error);
        return SampleRead::kFailed;
    }
    if (noPixels) return SampleRead::kRead;
    type = pixelType;
    if (samples != 1) return SampleRead::kNotThisKind;
    if (buffer == nullptr || bytes / SampleBuffer::ElementSize(pixelType) < values)
        return SampleRead::kNotThisKind;
    quordcmtk::PixelBuffers b;
    switch (pixelType) {
        case quordcmtk::kUnsigned8: b.u8 = static_cast<uint8_t*>(buffer); break;
        case quordcmtk::kSigned8: b.s8 = static_cast<int8_t*>(buffer); break;
        case quordcmtk::kUnsigned16: b.u16 = static_cast<uint16_t*>(buffer); break;
        case quordcmtk::kSigned16: b.s16 = static_cast<int16_t*>(buffer); break;
        case quordcmtk::kUnsigned32: b.u32 = static_cast<uint32_t*>(buffer); break;
        default: b.s32 = static_cast<int32_t*>(buffer); break;
    }
    double minimum = 0.0, maximum = 0.0;
    bool read = false;
    try {
        read = quordcmtk::ReadPixels(name, pixelType, b, values, &minimum, &maximum, 0, 1);
    } catch (...) {
        read = false;
    }
    if (!read) {
        ShowError(ReadRefusal(name, "The pixel data of \"" + std::string(name) + "\" cannot be decoded."));
        return SampleRead::kFailed;
    }
    count = values;
    return SampleRead::kRead;
}

bool DCM_STRUCT::ReadFramesInFile(const bool showProgress) {
    if (!header || !Data) return false;
    DCM_HEADER& h = *header;
    const unsigned int frames = h.nbOfFrames > 0 ? static_cast<unsigned int>(h.nbOfFrames) : 0;
    const unsigned int columns = static_cast<uint16_t>(h.nbOfCols);
    const unsigned int rows = static_cast<uint16_t>(h.nbOfRows);
    short pixelType = quordcmtk::kNoPixelData;
    size_t count = 0;
    int samples = 1, planar = 0;
    bool noPixels = false;
    std::string error;
    if (!DescribePixels(pixelType, count, samples, planar, noPixels, error)) {
        ShowError(error);
        return false;
    }
    auto block = std::make_unique<DCM_FRAME>(frames, columns, rows);
    if (frames == 0 || block->GetNrOfFrames() != frames) {
        ShowError("Not enough memory for the frames of \"" + std::string(name) + "\".");
        return false;
    }
    if (noPixels) {
        Data->SetFrameBlock(std::move(block));
        Data->SetFrames(0);
        noPixelData = true;
        return true;
    }
    // Frames are read a few at a time, so that the samples in memory never take more room than one
    // frame of the block: 4 frames of 8-bit samples, 2 of 16-bit, 1 of 32-bit, and never more values
    // than one read decodes.
    const unsigned int batch = static_cast<unsigned int>(
        std::max<size_t>(1, std::min<size_t>(sizeof(int32_t) / SampleBuffer::ElementSize(pixelType),
                                             kLargestFrameValues / count)));
    const bool colour = samples == 3;
    // Monochrome samples of up to 16 bits go straight into the block, as the conversion below would
    // store them, and colour packed into it: no buffer of samples between, no second pass.
    const bool straight = !colour && pixelType <= quordcmtk::kSigned16 && count == block->GetFrameSize();
    const bool packed = colour && count == 3 * block->GetFrameSize();
    // Straight into the block, frames are read some 65536 values at a time: a large frame alone (the
    // read gives its range), small ones many to a read.
    const unsigned int step =
        straight || packed
            ? static_cast<unsigned int>(std::max<size_t>(1, std::min<size_t>(frames, 65536 / count)))
            : batch;
    SampleBuffer buffer;
    if (!straight && !packed && !buffer.Allocate(pixelType, count * batch)) {
        ShowError("Not enough memory for the pixels of \"" + std::string(name) + "\".");
        return false;
    }
    std::unique_ptr<TSTD_WAIT_BAR> progress;
    if (showProgress) {
        progress = std::make_unique<TSTD_WAIT_BAR>();
        progress->SetTitle("Extracting frames ...");
        progress->SetProgressBarVisible(true);
        progress->SetNbOfSteps(static_cast<int>(frames));
    }
    int32_t lowest = 0, highest = 0;
    std::vector<int32_t> lows(packed ? step : 0), highs(packed ? step : 0);
    const size_t frameSize = block->GetFrameSize();
    for (unsigned int first = 0; first < frames; first += step) {
        const unsigned int n = std::min(step, frames - first);
        double minimum = 0.0, maximum = 0.0;
        size_t written = 0;
        bool read = false;
        if (packed) {
            int32_t* values = block->GetFrames(first);
            try {
                read = quordcmtk::ReadColourPacked(name, values, frameSize * n, static_cast<int>(first),
                                                   static_cast<int>(n), lows.data(), highs.data(), &written);
            } catch (...) {
                read = false;
            }
            if (read) std::fill(values + written, values + frameSize * n, 0);
        } else if (straight) {
            int32_t* values = block->GetFrames(first);
            try {
                read = quordcmtk::ReadPixelsAs32(name, pixelType, values, count * n, &minimum, &maximum,
                                                 static_cast<int>(first), static_cast<int>(n), &written);
            } catch (...) {
                read = false;
            }
            if (read) std::fill(values + written, values + count * n, 0);
        } else {
            read = Read(name, buffer, count * n, minimum, maximum, static_cast<int>(first),
                        static_cast<int>(n), &written);
            if (read) buffer.ZeroFrom(written);
        }
        if (!read) {
            ShowError(ReadRefusal(name, "Frames " + std::to_string(first + 1) + " to " +
                                            std::to_string(first + n) + " of \"" + std::string(name) +
                                            "\" cannot be decoded."));
            return false;
        }
        for (unsigned int k = 0; k < n; ++k) {
            const unsigned int f = first + k;
            if (progress) progress->Step("");
            int32_t low = 0, high = 0;
            if (packed) {
                // A frame the read wrote no value of (a short decode) holds zeros only.
                const bool whole = written >= (k + 1) * frameSize;
                low = k * frameSize < written ? lows[k] : 0, high = k * frameSize < written ? highs[k] : 0;
                if (!whole) low = std::min(low, 0), high = std::max(high, 0);
            } else if (straight && n == 1) {
                low = Dcm_TruncToInt32(minimum), high = Dcm_TruncToInt32(maximum);
                if (written < count) low = std::min(low, 0), high = std::max(high, 0);
            } else if (straight) {
                // Two reductions in one pass, which the compiler vectorises (minmax_element does not).
                const int32_t* values = block->GetFrames(f);
                low = high = values[0];
                for (size_t i = 0; i < count; ++i) {
                    low = std::min(low, values[i]);
                    high = std::max(high, values[i]);
                }
            } else {
                Convert(buffer, k, count, block->GetFrameSize(), samples, planar, colour,
                        block->GetFrames(f));
                FrameRange(buffer, k, count, low, high);
            }
            block->SetMin(low, f);
            block->SetMax(high, f);
            lowest = f == 0 ? low : std::min(lowest, low);
            highest = f == 0 ? high : std::max(highest, high);
        }
    }
    h.minimum = lowest;
    h.maximum = highest;
    Data->SetFrameBlock(std::move(block));
    Data->SetFrames(0);
    if (colour) Data->SetRGB(true);
    return true;
}

bool DCM_STRUCT::isFrameData() const {
    const short modality = GetModalityNumber();
    if (modality == 1 || modality == 7) return true;
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return true;
    return DCM_COMMAND::GetPixelData(name) != "0";
}

// ---------------------------------------------------------------------------------------------------
// Strips

std::vector<std::unique_ptr<DCM_STRUCT>> DCM_STRUCT::SplitImage(int n) {
    std::vector<std::unique_ptr<DCM_STRUCT>> strips;
    if (n < 1 || !Data) return strips;
    const int rows = static_cast<int>(Data->GetNbOfRows());
    const unsigned int columns = Data->GetNbOfCols();
    const int h = (rows - (n - 1)) / n;
    if (h < 0 || columns == 0) return strips;
    for (int i = 0; i < n; ++i) {
        auto strip = std::make_unique<DCM_STRUCT>(columns, static_cast<unsigned int>(h + 1), this);
        if (!strip->IsOk()) return {};
        for (int j = 0; j <= h; ++j) {
            for (unsigned int x = 0; x < columns; ++x)
                strip->Data->SetValue(x, static_cast<unsigned int>(j),
                                      Data->GetValue(x, static_cast<unsigned int>(i * h + j)));
        }
        strips.push_back(std::move(strip));
    }
    return strips;
}

std::unique_ptr<DCM_STRUCT> DCM_STRUCT::JoinImages(const std::vector<DCM_STRUCT*>& strips) {
    if (strips.empty()) return nullptr;
    for (const DCM_STRUCT* s : strips)
        if (s == nullptr || !s->Data || s->Data->GetNbOfRows() < 2) return nullptr;
    const unsigned int columns = strips[0]->Data->GetNbOfCols();
    const unsigned int rows = static_cast<unsigned int>(strips.size()) * (strips[0]->Data->GetNbOfRows() - 1);
    auto joined = std::make_unique<DCM_STRUCT>(columns, rows, nullptr);
    if (!joined->IsOk()) return nullptr;
    unsigned int offset = 0;
    for (const DCM_STRUCT* s : strips) {
        const unsigned int own = s->Data->GetNbOfRows() - 1;
        for (unsigned int j = 0; j < own; ++j)
            for (unsigned int x = 0; x < columns; ++x)
                joined->Data->SetValue(x, offset + j, s->Data->GetValue(x, j));
        offset += own;
    }
    return joined;
}

// ---------------------------------------------------------------------------------------------------
// Tag writing and saving through the toolkit

bool DCM_STRUCT::writeStringDCMTK(const char* path, int group, int element, const char* value) {
    if (path == nullptr) return false;
    std::string text = value != nullptr ? value : "";
    // A date or time in the header's form (2016.04.14, 12:34:56:00) goes in as DICOM writes it.
    const std::string vr = quordcmtk::DictionaryVR(group, element);
    std::string converted;
    if (!quordcmtk::ValueRule(vr, text).empty() &&
        ((vr == "DA" && Dcm_DateToDA(text, converted)) || (vr == "TM" && Dcm_TimeToTM(text, converted))))
        text = converted;
    return quordcmtk::WriteElement(path, group, element, text) != 0;
}

int DCM_STRUCT::writeDoubleDCMTK(const char* path, int group, int element, double value) {
    if (path == nullptr) return 0;
    // The 16 characters a decimal string holds.
    return quordcmtk::WriteElement(path, group, element, Dcm_RealToFieldText(value, 16));
}

int DCM_STRUCT::writeFloatDCMTK(const char* path, int group, int element, float value) {
    // The float's own shortest text (0.1 for 0.1f), not its widened double's digits.
    char buffer[32];
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = static_cast<double>(value);
    if (shortest.ec == std::errc()) std::from_chars(buffer, shortest.ptr, widened);
    return writeDoubleDCMTK(path, group, element, widened);
}

int DCM_STRUCT::writeLongDCMTK(const char* path, int group, int element, long value) {
    if (path == nullptr) return 0;
    return quordcmtk::WriteElement(path, group, element, std::to_string(value));
}

int DCM_STRUCT::writeShortDCMTK(const char* path, int group, int element, short value) {
    if (path == nullptr) return 0;
    return quordcmtk::WriteElement(path, group, element, std::to_string(value));
}

bool DCM_STRUCT::SaveDCMTK(const char* destination, int option) {
    if (destination == nullptr) return false;
    NamedEntry<quordcmtk::SaveFileFn> save("saveFile");
    if (save.get() == nullptr) return false;
    return save.get()(name, destination, option);
}
