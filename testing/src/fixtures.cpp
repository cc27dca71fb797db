/*
 * Makes the DICOM files, folders and settings that tests run on. A DicomFixture describes an
 * image; small functions fill one in for a modality, and WriteDicom turns it into a data set,
 * compresses it if asked and saves it. WriteEncapsulatedDicom starts from such a file and swaps in
 * ready-made fragments, which lets other functions produce files whose headers promise far more
 * pixels than their streams hold. Structure sets are built item by item with control over how
 * their lengths are encoded. Scope classes create temporary folders or change the environment and
 * undo that in their destructors. Failures mostly throw, while lookups of sample files return
 * empty values.
 */
#include "fixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

#ifndef KESTRANO_PYDICOM_FILES
// An empty folder name makes the sample lookups further down report that nothing is there, so a
// build without the samples still compiles.
#define KESTRANO_PYDICOM_FILES ""
#endif

namespace kestrano::testing {
namespace fs = std::filesystem;

// DCMTK keeps its codecs in a registry for the whole process. WriteDicom calls this before each
// file, and call_once makes the repeated calls, also from several threads, cost next to nothing.
void RegisterDcmtkEncoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        DJEncoderRegistration::registerCodecs();
        // DCMTK's "cooked" lossless JPEG-LS encoder (its default) writes a stream's pad byte into the
        // frame it was given, not the stream: the pad byte is left unset, and when the stream is
        // longer than the frame (noise), a byte past the frame's block is overwritten, corrupting
        // the heap for whatever runs next. The raw encoder pads the stream itself.
        DJLSEncoderRegistration::registerCodecs(0, 0, 0, 0, OFFalse);
        DcmRLEEncoderRegistration::registerCodecs();
    });
}

namespace {

DcmTagKey ParseTag(const std::string& text) {
    // The text must be four hexadecimal digits, a comma and four more: "0018,0050" gives group
    // 0x0018 and element 0x0050. Text of the right shape that does not start with a digit makes
    // std::stoul throw instead.
    if (text.size() != 9 || text[4] != ',') throw std::runtime_error("bad tag text: " + text);
    auto group = static_cast<Uint16>(std::stoul(text.substr(0, 4), nullptr, 16));
    auto element = static_cast<Uint16>(std::stoul(text.substr(5, 4), nullptr, 16));
    return DcmTagKey(group, element);
}

// Turns DCMTK's returned status into an exception, so a fixture that could not be built stops the
// test where it happened.
void Check(OFCondition status, const std::string& what) {
    if (status.bad()) throw std::runtime_error(what + ": " + status.text());
}

void Put(DcmItem& item, const DcmTagKey& key, const std::string& value) {
    DcmTag tag(key);
    // Private or unknown tags get a text VR so that the value is stored as written.
    if (tag.getEVR() == EVR_UNKNOWN || tag.getEVR() == EVR_UN) tag.setVR(DcmVR(EVR_LO));
    // A VR that follows the pixel representation (US or SS) follows the value's sign.
    if (tag.getEVR() == EVR_xs) tag.setVR(DcmVR(value.rfind('-', 0) == 0 ? EVR_SS : EVR_US));
    // Backslashes in the value separate the values of a multi-valued element. An element already
    // present under the tag is replaced.
    Check(item.putAndInsertString(tag, value.c_str()), "put " + std::string(key.toString().c_str()));
}

std::string NewUid() {
    char uid[100];
    // The function returns a pointer into uid, and the std::string copies the text before the
    // buffer goes out of scope.
    return dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
}

E_TransferSyntax ToXfer(Syntax syntax) {
    switch (syntax) {
        case Syntax::kExplicitLittle: return EXS_LittleEndianExplicit;
        case Syntax::kImplicitLittle: return EXS_LittleEndianImplicit;
        case Syntax::kExplicitBig: return EXS_BigEndianExplicit;
        case Syntax::kJpegLossless: return EXS_JPEGProcess14SV1;
        case Syntax::kJpegBaseline: return EXS_JPEGProcess1;
        case Syntax::kJpegLsLossless: return EXS_JPEGLSLossless;
        case Syntax::kRle: return EXS_RLELossless;
    }
    return EXS_LittleEndianExplicit;
}

void PutPixelData(DcmDataset& data, const DicomFixture& f) {
    std::vector<int64_t> values = f.StoredValues();
    // Keeps the stored bits and clears those above them: -1 in 12 bits becomes 0x0FFF. A shift by
    // 64 would be undefined, so that width is treated apart.
    const uint64_t mask = f.bitsStored >= 64 ? ~0ull : ((1ull << f.bitsStored) - 1);
    if (f.bitsAllocated == 8) {
        std::vector<Uint8> bytes(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            bytes[i] = static_cast<Uint8>(static_cast<uint64_t>(values[i]) & mask);
        // Pixel data must have an even length, so an odd number of 8-bit samples gets a zero byte
        // at the end. Wider samples are even by themselves.
        if (bytes.size() % 2) bytes.push_back(0);
        Check(data.putAndInsertUint8Array(DCM_PixelData, bytes.data(),
                                          static_cast<unsigned long>(bytes.size())),
              "pixel data");
    } else if (f.bitsAllocated == 16) {
        std::vector<Uint16> words(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            words[i] = static_cast<Uint16>(static_cast<uint64_t>(values[i]) & mask);
        // Passing words rather than bytes leaves the byte order to DCMTK, which swaps them when
        // the file is saved as big endian.
        Check(data.putAndInsertUint16Array(DCM_PixelData, words.data(),
                                           static_cast<unsigned long>(words.size())),
              "pixel data");
    } else if (f.bitsAllocated == 32) {
        // Two 16-bit words per value, low word first: right for the little-endian syntaxes only.
        std::vector<Uint16> words;
        for (int64_t v : values) {
            auto u = static_cast<uint32_t>(static_cast<uint64_t>(v) & mask);
            // 0x12345678 is stored as the words 0x5678 and 0x1234.
            words.push_back(static_cast<Uint16>(u & 0xFFFF));
            words.push_back(static_cast<Uint16>(u >> 16));
        }
        Check(data.putAndInsertUint16Array(DCM_PixelData, words.data(),
                                           static_cast<unsigned long>(words.size())),
              "pixel data");
    } else {
        throw std::runtime_error("unsupported bits allocated");
    }
}

}  // namespace

std::vector<int64_t> DicomFixture::StoredValues() const {
    // Pixels given by the fixture are returned as they are, without a check against rows, columns
    // or frames. WriteEncapsulatedDicom relies on this to write a tiny placeholder under a very
    // large picture size.
    if (!pixels.empty()) return pixels;
    // Widening rows first keeps the product out of int, and 0 frames count as one.
    size_t count = static_cast<size_t>(rows) * columns * samplesPerPixel * (frames > 0 ? frames : 1);
    std::vector<int64_t> values(count);
    const int64_t range = int64_t{1} << bitsStored;
    for (size_t i = 0; i < count; ++i) {
        // A repeatable pattern that steps by 37 and wraps at the range. With 8 bits it gives 5 for
        // i = 0, 227 for i = 6 and 264 - 256 = 8 for i = 7. As 37 is odd and the range a power of
        // two, no value repeats until all have occurred.
        int64_t v = static_cast<int64_t>((i * 37 + 5) % static_cast<uint64_t>(range));
        // The signed pattern is shifted down by half the range. With 16 bits the first value is 5
        // - 32768 = -32763, so negative samples occur.
        values[i] = isSigned ? v - range / 2 : v;
    }
    return values;
}

// A signed 16-bit image with the position, orientation and spacing that place it in space, and a
// rescale intercept of -1024 with slope 1. Other fixtures here start from it and change size or
// bits.
DicomFixture CtFixture() {
    DicomFixture f;
    f.isSigned = true;
    f.bitsStored = 16;
    f.values = {{"0018,0050", "2.5"},
                {"0018,0060", "120"},
                {"0020,0032", "-100\\-100\\50"},
                {"0020,0037", "1\\0\\0\\0\\1\\0"},
                {"0028,0030", "0.5\\0.5"},
                {"0028,1052", "-1024"},
                {"0028,1053", "1"},
                {"0018,1150", "12.7"}};
    return f;
}

// Twelve bits stored let the generated pattern run from 0 to 4095. The values give the scan's
// timing and field strength besides its place in space.
DicomFixture MrFixture() {
    DicomFixture f;
    f.modality = "MR";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.4";
    f.bitsStored = 12;
    f.values = {{"0018,0080", "500"},  {"0018,0081", "12"},      {"0018,0087", "1.5"},
                {"0018,9087", "1000"}, {"0020,0032", "0\\0\\0"}, {"0020,0037", "1\\0\\0\\0\\1\\0"}};
    return f;
}

// The tracer's start time, 10:15:00, lies half a minute before the study time of 10:15:30 that
// WriteDicom puts in every file, so a decay correction has a small positive interval to work with.
DicomFixture PtFixture() {
    DicomFixture f;
    f.modality = "PT";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.128";
    f.values = {{"0054,1001", "BQML"},
                {"0018,1072", "101500.00"},
                {"0018,1074", "370000000"},
                {"0018,1075", "6586.2"},
                {"0028,1053", "0.25"}};
    return f;
}

DicomFixture NmFixture() {
    DicomFixture f;
    f.modality = "NM";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.20";
    f.values = {{"0018,1130", "150"}};
    return f;
}

DicomFixture UsFixture() {
    DicomFixture f;
    f.modality = "US";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.6.1";
    f.bitsAllocated = 8;
    f.bitsStored = 8;
    return f;
}

DicomFixture XaFixture() {
    DicomFixture f;
    f.modality = "XA";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.12.1";
    // Ten bits stored limit the pattern to 0 to 1023.
    f.bitsStored = 10;
    f.values = {{"0018,1110", "1000"}, {"0018,1510", "-30"}, {"0050,0004", "YES"}};
    return f;
}

DicomFixture CrFixture() {
    DicomFixture f;
    f.modality = "CR";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.1";
    f.bitsStored = 12;
    // In MONOCHROME1 the lowest value is shown white, so this fixture exercises the inverted
    // display.
    f.photometric = "MONOCHROME1";
    return f;
}

DicomFixture RtImageFixture() {
    DicomFixture f;
    f.modality = "RTIMAGE";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.481.1";
    f.rows = f.columns = 16;
    f.bitsStored = 12;
    f.values = {{"0008,0008", "ORIGINAL\\PRIMARY\\PORTAL"},
                {"0008,0064", "DI"},
                {"0008,1070", "Operator^One"},
                {"3002,0002", "MV1"},
                {"3002,000C", "NORMAL"}};
    return f;
}

DicomFixture RgbFixture() {
    DicomFixture f;
    f.modality = "OT";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.7";
    f.bitsAllocated = 8;
    f.bitsStored = 8;
    // Three samples a pixel also make WriteDicom add the Planar Configuration element, which the
    // grey fixtures do not get.
    f.samplesPerPixel = 3;
    f.photometric = "RGB";
    return f;
}

DicomFixture MultiFrameFixture(int frames) {
    // Starts from the 8-bit ultrasound image and exchanges the SOP class for the multi-frame one.
    // Rows and columns stay as they were, and callers set their own.
    DicomFixture f = UsFixture();
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.3.1";
    f.frames = frames;
    return f;
}

DicomFixture RtStructFixture() {
    DicomFixture f;
    f.modality = "RTSTRUCT";
    f.sopClassUid = "1.2.840.10008.5.1.4.1.1.481.3";
    // Without pixel data WriteDicom leaves out the whole image description, from Rows to Number of
    // Frames, and not just the pixels.
    f.withPixelData = false;
    f.values = {{"3006,0002", "Contours"}, {"3006,0004", "Structure set"}};
    return f;
}

// Each call makes new study, series and instance UIDs, so two files written here never belong
// together unless the fixture's values set the UIDs. The encoders must be registered first, as the
// compression below looks them up.
void WriteDicom(const fs::path& path, const DicomFixture& f) {
    RegisterDcmtkEncoders();
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    Put(data, DCM_SOPClassUID, f.sopClassUid);
    Put(data, DCM_SOPInstanceUID, NewUid());
    Put(data, DCM_StudyInstanceUID, NewUid());
    Put(data, DCM_SeriesInstanceUID, NewUid());
    if (!f.modality.empty()) Put(data, DCM_Modality, f.modality);
    Put(data, DCM_PatientName, "Test^Patient");
    Put(data, DCM_PatientID, "KESTRANO-1");
    Put(data, DCM_StudyDate, "20150312");
    Put(data, DCM_StudyTime, "101530.123456");
    Put(data, DCM_InstanceNumber, "1");
    if (f.withPixelData) {
        Check(data.putAndInsertUint16(DCM_Rows, f.rows), "rows");
        Check(data.putAndInsertUint16(DCM_Columns, f.columns), "columns");
        Check(data.putAndInsertUint16(DCM_SamplesPerPixel, f.samplesPerPixel), "samples");
        if (f.samplesPerPixel > 1)
            Check(data.putAndInsertUint16(DCM_PlanarConfiguration, f.planarConfiguration), "planar");
        Put(data, DCM_PhotometricInterpretation, f.photometric);
        Check(data.putAndInsertUint16(DCM_BitsAllocated, f.bitsAllocated), "bits allocated");
        Check(data.putAndInsertUint16(DCM_BitsStored, f.bitsStored), "bits stored");
        // The stored bits are the lowest ones, so the highest is one less than their number: 12
        // bits stored give 11.
        Check(data.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(f.bitsStored - 1)), "high bit");
        Check(data.putAndInsertUint16(DCM_PixelRepresentation, f.isSigned ? 1 : 0), "pixel representation");
        // The number is written only when it is positive, so 0 stands for an image without the
        // element.
        if (f.frames > 0) Put(data, DCM_NumberOfFrames, std::to_string(f.frames));
        PutPixelData(data, f);
    }
    // These come after the fixed elements, so a fixture can replace one of those, and before the
    // compression, so the encoder sees the final values.
    for (const auto& [tag, value] : f.values) Put(data, ParseTag(tag), value);

    E_TransferSyntax xfer = ToXfer(f.syntax);
    if (xfer != EXS_LittleEndianExplicit && xfer != EXS_LittleEndianImplicit &&
        xfer != EXS_BigEndianExplicit) {
        // All four parameter objects live until the end of this block because chooseRepresentation
        // gets only a pointer to the chosen one. The lossless JPEG parameters are the starting
        // choice, and 90 is the quality for baseline.
        DJ_RPLossless lossless;
        DJ_RPLossy lossy(90);
        DJLSRepresentationParameter jpegLs;
        DcmRLERepresentationParameter rle;
        const DcmRepresentationParameter* parameters = &lossless;
        if (xfer == EXS_JPEGProcess1) parameters = &lossy;
        if (xfer == EXS_JPEGLSLossless) parameters = &jpegLs;
        if (xfer == EXS_RLELossless) parameters = &rle;
        Check(data.chooseRepresentation(xfer, parameters), "compression");
        // The data set must really hold the compressed form before saving, so a syntax that cannot
        // be written is reported here with its own message.
        if (!data.canWriteXfer(xfer)) throw std::runtime_error("cannot write the compressed syntax");
    }
    // Without the meta header the file starts with the data set itself, and nothing in it names
    // the transfer syntax.
    Check(file.saveFile(path.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0,
                        f.withMetaHeader ? EWM_fileformat : EWM_dataset),
          "save " + path.string());
}

// The fixture's header is written as it stands and is not compared with the fragments, so the two
// may disagree. Several callers use that on purpose.
void WriteEncapsulatedDicom(const fs::path& path, const DicomFixture& fixture,
                            const std::vector<std::vector<uint8_t>>& fragments,
                            const std::string& transferSyntaxUid, const std::vector<uint32_t>& offsets) {
    DicomFixture native = fixture;
    native.syntax = Syntax::kExplicitLittle;
    // Two values spare StoredValues from generating the picture: for 16384 x 16384 that would be
    // 268,435,456 numbers of 8 bytes each.
    native.pixels.assign(2, 0);  // an even length; replaced below
    WriteDicom(path, native);
    DcmFileFormat file;
    Check(file.loadFile(path.c_str()), "reload " + path.string());
    DcmDataset* data = file.getDataset();
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto* table = new DcmPixelItem(DCM_PixelItemTag);
    if (!offsets.empty())
        table->putUint8Array(reinterpret_cast<const Uint8*>(offsets.data()),
                             static_cast<Uint32>(4 * offsets.size()));
    // The table is inserted even without offsets, as item 0 is read as the offset table and the
    // first fragment would be taken for it.
    sequence->insert(table);
    for (const std::vector<uint8_t>& bytes : fragments) {
        auto* item = new DcmPixelItem(DCM_PixelItemTag);
        std::vector<uint8_t> even = bytes;
        // An item's length must be even. The zero byte goes into a copy, so the caller's fragment
        // is unchanged.
        if (even.size() % 2) even.push_back(0);
        item->putUint8Array(even.data(), static_cast<Uint32>(even.size()));
        sequence->insert(item);
    }
    const E_TransferSyntax xfer = DcmXfer(transferSyntaxUid.c_str()).getXfer();
    auto* pixels = new DcmPixelData(DCM_PixelData);
    pixels->putOriginalRepresentation(xfer, nullptr, sequence);
    // The second argument lets the new element replace the placeholder pixels. The data set then
    // owns it, and through it the sequence and its items.
    Check(data->insert(pixels, true), "pixel data");
    Check(file.saveFile(path.c_str(), xfer), "save " + path.string());
}

// Returns an empty vector for a file that cannot be read, has no encapsulated pixel data or has no
// fragment. Item 0 is the offset table, so the fragment is item 1, and its bytes are copied
// because the file object ends with this function.
std::vector<uint8_t> FirstFragment(const fs::path& path) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return {};
    DcmDataset* data = file.getDataset();
    DcmElement* element = nullptr;
    DcmPixelSequence* sequence = nullptr;
    DcmPixelItem* item = nullptr;
    Uint8* bytes = nullptr;
    if (data->findAndGetElement(DCM_PixelData, element).bad() || !element ||
        static_cast<DcmPixelData*>(element)
            ->getEncapsulatedRepresentation(data->getOriginalXfer(), nullptr, sequence)
            .bad() ||
        !sequence || sequence->getItem(item, 1).bad() || !item || item->getUint8Array(bytes).bad() || !bytes)
        return {};
    return std::vector<uint8_t>(bytes, bytes + item->getLength());
}

std::vector<uint8_t> ShortRleFrame(size_t decoded) {
    // The RLE header is 64 bytes: the number of segments and 15 offsets, each a little-endian
    // 32-bit number. Setting the lowest byte is enough for 1 and 64.
    std::vector<uint8_t> frame(64, 0);
    frame[0] = 1;   // one segment
    frame[4] = 64;  // right after the header
    // Each run takes 2 bytes and decodes to 128, so 256 decoded bytes need 4 and the frame is 68
    // bytes long. A length that is not a multiple of 128 is rounded down.
    for (size_t run = 0; run < decoded / 128; ++run) {
        frame.push_back(0x81);  // 128 copies of the next byte
        frame.push_back(static_cast<uint8_t>(7 + run));
    }
    return frame;
}

// Takes a real 16 x 16 baseline stream for its valid tables and headers, writes the wanted size
// into the frame header and puts zeros in place of the scan's data. The size claimed is thus
// independent of the data that follows.
std::vector<uint8_t> JunkJpegFrame(uint16_t rows, uint16_t columns, size_t zeros) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.rows = f.columns = 16;
    f.bitsAllocated = f.bitsStored = 8;
    f.pixels.clear();
    f.syntax = Syntax::kJpegBaseline;
    WriteDicom(dir.path() / "jpeg.dcm", f);
    std::vector<uint8_t> stream = FirstFragment(dir.path() / "jpeg.dcm");
    // Markers up to the end of the scan header; the frame header's lines and samples per line.
    for (size_t at = 2; at + 4 <= stream.size();) {
        const unsigned marker = stream[at] << 8 | stream[at + 1];
        const size_t length = static_cast<size_t>(stream[at + 2] << 8 | stream[at + 3]);
        if (marker == 0xFFC0 && at + 9 <= stream.size()) {
            // After the marker, the length and one byte of precision, the lines are at 5 and the
            // samples per line at 7, high byte first. 8192 is 0x2000 and becomes 0x20, 0x00.
            stream[at + 5] = static_cast<uint8_t>(rows >> 8), stream[at + 6] = static_cast<uint8_t>(rows);
            stream[at + 7] = static_cast<uint8_t>(columns >> 8),
                        stream[at + 8] = static_cast<uint8_t>(columns);
        }
        at += 2 + length;
        if (marker == 0xFFDA) {
            // Cutting first matters: growing the stream directly would keep the old scan data in
            // front of the zeros.
            stream.resize(at);
            stream.resize(at + zeros, 0);
            stream.push_back(0xFF);  // EOI
            stream.push_back(0xD9);
            return stream;
        }
    }
    throw std::runtime_error("no scan in DCMTK's JPEG stream");
}

namespace {

void PutBe(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int size) {
    // Writes the highest byte first: 4096 in 2 bytes is 10 00 and in 4 bytes 00 00 10 00, in
    // hexadecimal. at() throws when the field would run past the end.
    for (int i = 0; i < size; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

// Where the two bytes of marker first appear in bytes.
size_t FindMarker(const std::vector<uint8_t>& bytes, uint8_t second) {
    // The result is the position of the 0xFF, so field offsets added to it count from the marker
    // and not from the segment's length.
    for (size_t at = 0; at + 1 < bytes.size(); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == second) return at;
    throw std::runtime_error("marker not found");
}

}  // namespace

// Each file claims a larger picture than its compressed data can fill, so a reader that trusts the
// header reserves much more than it will decode. The names say what is claimed, and a file is
// listed with its path.
std::vector<NamedFile> WriteUnfilledCompressedFiles(const fs::path& folder) {
    std::vector<NamedFile> files;
    auto add = [&](const std::string& name, const std::string& file, const DicomFixture& f,
                   const std::vector<std::vector<uint8_t>>& fragments, const char* uid) {
        files.push_back({name, (folder / file).string()});
        WriteEncapsulatedDicom(files.back().path, f, fragments, uid);
    };
    DicomFixture grey = CtFixture();
    grey.bitsAllocated = grey.bitsStored = 8;
    grey.isSigned = false;
    // The fixture is taken by value, so grey and mr keep their size and can be used again.
    auto sized = [](DicomFixture f, uint16_t rows, uint16_t columns) {
        f.rows = rows, f.columns = columns;
        return f;
    };
    add("RLE segment of 256 bytes for 16384 x 16384", "rle_short.dcm", sized(grey, 16384, 16384),
        {ShortRleFrame(256)}, UID_RLELosslessTransferSyntax);
    // This asks for 32767 * 32767 = 1,073,676,289 bytes, just under 2^30, from the same 68-byte
    // frame.
    add("RLE segment of 256 bytes for 32767 x 32767", "rle_32767.dcm", sized(grey, 32767, 32767),
        {ShortRleFrame(256)}, UID_RLELosslessTransferSyntax);

    // A sound RLE image whose icon's one segment decodes to 256 of its 64 x 64 bytes.
    DicomFixture rle = grey;
    rle.syntax = Syntax::kRle;
    const fs::path icon = folder / "rle_icon_short.dcm";
    WriteDicom(icon, rle);
    {
        DcmFileFormat file;
        Check(file.loadFile(icon.c_str()), "reload icon file");
        auto* item = new DcmItem();
        // The icon describes itself as 64 x 64 with 8 bits, 4096 bytes in all, while its frame
        // decodes to 256. The main image around it stays complete.
        Check(item->putAndInsertUint16(DCM_Rows, 64), "icon rows");
        Check(item->putAndInsertUint16(DCM_Columns, 64), "icon columns");
        Check(item->putAndInsertUint16(DCM_SamplesPerPixel, 1), "icon samples");
        Check(item->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2"), "icon photometric");
        Check(item->putAndInsertUint16(DCM_BitsAllocated, 8), "icon bits");
        Check(item->putAndInsertUint16(DCM_BitsStored, 8), "icon bits stored");
        Check(item->putAndInsertUint16(DCM_HighBit, 7), "icon high bit");
        Check(item->putAndInsertUint16(DCM_PixelRepresentation, 0), "icon representation");
        auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
        // The empty first item stands for the offset table, so the frame added next is read as a
        // fragment.
        sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
        auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
        const std::vector<uint8_t> frame = ShortRleFrame(256);
        fragment->putUint8Array(frame.data(), static_cast<Uint32>(frame.size()));
        sequence->insert(fragment);
        auto* pixels = new DcmPixelData(DCM_PixelData);
        // The icon's pixel data is in the same syntax as the whole file, since a DICOM file has
        // one transfer syntax for all its elements.
        pixels->putOriginalRepresentation(EXS_RLELossless, nullptr, sequence);
        Check(item->insert(pixels), "icon pixels");
        auto* icons = new DcmSequenceOfItems(DCM_IconImageSequence);
        // Ownership passes upwards: the sequence takes the item, and the data set takes the
        // sequence and frees them all with the file.
        Check(icons->insert(item), "icon item");
        Check(file.getDataset()->insert(icons), "icon sequence");
        Check(file.saveFile(icon.c_str(), EXS_RLELossless), "save icon file");
    }
    files.push_back({"RLE icon of 64 x 64 decoding to 256 bytes", icon.string()});

    // The picture has 1,048,576 blocks of 8 x 8 and the scan 140,000 bytes, or 1,120,000 bits.
    // That is just over one bit a block.
    add("JPEG scan of zero bytes for 8192 x 8192", "jpeg_zeros.dcm", sized(grey, 8192, 8192),
        {JunkJpegFrame(8192, 8192, 140000)}, UID_JPEGProcess1TransferSyntax);
    DicomFixture frames = sized(MultiFrameFixture(200), 256, 256);
    // The junk frame is made once and copied 200 times. Each has 1024 blocks and 2048 bytes of
    // zeros, 16 bits a block.
    add("200 JPEG frames of zero bytes", "jpeg_zeros_frames.dcm", frames,
        std::vector<std::vector<uint8_t>>(200, JunkJpegFrame(256, 256, 2048)),
        UID_JPEGProcess1TransferSyntax);

    // DCMTK's JPEG-LS stream of 4 x 4 pixels, under a larger picture, then claiming it.
    DicomFixture small = CtFixture();
    small.syntax = Syntax::kJpegLsLossless;
    WriteDicom(folder / "jpeg_ls_4x4.dcm", small);
    std::vector<uint8_t> jpegLs = FirstFragment(folder / "jpeg_ls_4x4.dcm");
    DicomFixture wide = sized(CtFixture(), 16384, 16384);
    // The stream still says 4 x 4 here, so the DICOM header and the stream disagree. The fragment
    // is copied into the call, which lets the stream be changed afterwards for the next file.
    add("JPEG-LS stream of 4 x 4 under 16384 x 16384", "jpeg_ls_under.dcm", wide, {jpegLs},
        UID_JPEGLSLosslessTransferSyntax);
    const size_t sof = FindMarker(jpegLs, 0xF7);
    // Marker, length and precision take 5 bytes, so the lines are at 5 and the samples per line at
    // 7. With both changed, the stream agrees with the DICOM header and only the coded data falls
    // short.
    PutBe(jpegLs, sof + 5, 4096, 2);
    PutBe(jpegLs, sof + 7, 4096, 2);
    add("JPEG-LS stream claiming 4096 x 4096", "jpeg_ls_claims.dcm", sized(CtFixture(), 4096, 4096), {jpegLs},
        UID_JPEGLSLosslessTransferSyntax);

    // pydicom's JPEG 2000 stream of 64 x 64 signed 16-bit pixels, the same ways.
    const std::string sample = PydicomFile("MR_small_jp2klossless.dcm");
    // The sample is required here, so its absence is an error rather than a shorter list.
    if (sample.empty()) throw std::runtime_error("pydicom's MR_small_jp2klossless.dcm is missing");
    std::vector<uint8_t> jpeg2000 = FirstFragment(sample);
    DicomFixture mr = MrFixture();
    mr.isSigned = true;
    add("JPEG 2000 stream of 64 x 64 under 16384 x 16384", "jpeg2000_under.dcm", sized(mr, 16384, 16384),
        {jpeg2000}, UID_JPEG2000LosslessOnlyTransferSyntax);
    const size_t siz = FindMarker(jpeg2000, 0x51);  // image and tile sizes
    // Width and height are 4-byte fields at 6 and 10 from the marker, after the length and
    // capabilities. The tile size further on keeps its value.
    for (size_t field : {6, 10}) PutBe(jpeg2000, siz + field, 4096, 4);
    add("JPEG 2000 stream claiming 4096 x 4096", "jpeg2000_claims.dcm", sized(mr, 4096, 4096), {jpeg2000},
        UID_JPEG2000LosslessOnlyTransferSyntax);
    return files;
}

// Writes the same three frames of 32 x 32 in each syntax, since the generated pattern depends on
// size and bits alone. These files are complete, in contrast to those of
// WriteUnfilledCompressedFiles.
std::vector<NamedFile> WriteCompressedControls(const fs::path& folder) {
    std::vector<NamedFile> files;
    const std::pair<const char*, Syntax> syntaxes[] = {
        {"native", Syntax::kExplicitLittle},      {"RLE", Syntax::kRle},
        {"JPEG baseline", Syntax::kJpegBaseline}, {"JPEG lossless", Syntax::kJpegLossless},
        {"JPEG-LS", Syntax::kJpegLsLossless},
    };
    for (const auto& [name, syntax] : syntaxes) {
        DicomFixture f = MultiFrameFixture(3);
        f.rows = f.columns = 32;
        f.syntax = syntax;
        files.push_back(
            {name, (folder / (std::string("control_") + std::to_string(files.size()) + ".dcm")).string()});
        WriteDicom(files.back().path, f);
    }
    const std::string jpeg2000 = PydicomFile("MR_small_jp2klossless.dcm");
    if (jpeg2000.empty()) throw std::runtime_error("pydicom's MR_small_jp2klossless.dcm is missing");
    // This entry names the sample where it is installed and not a copy in folder, so users of the
    // list must leave the files unchanged.
    files.push_back({"JPEG 2000", jpeg2000});
    return files;
}

TempDir::TempDir() {
    std::random_device device;
    std::mt19937_64 random(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("kestrano-test-" + std::to_string(random()));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another try and never to sharing a folder that the destructor would later delete.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload keeps the destructor from throwing; what cannot be removed is left
    // behind.
    fs::remove_all(path_, ec);
}

namespace {

// Removes what the folder holds, however deep, through descriptors.
void RemoveBelow(int folder) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was opened with, so a duplicate is handed over and folder
    // stays usable below. Collecting the names first avoids deleting entries while the listing is
    // being read.
    if (DIR* dir = ::fdopendir(::dup(folder))) {
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        // Without a flag unlinkat removes files and symbolic links but not folders, so only a
        // failure leads on to the steps for a folder.
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        // O_NOFOLLOW keeps the walk inside the tree: a link put in a folder's place is not opened.
        const int below = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) continue;
        // A folder must be empty before AT_REMOVEDIR can remove it. Names stay relative to an open
        // descriptor at each level, so the length of the full path does not matter, but every
        // level holds a descriptor until it is done.
        RemoveBelow(below);
        ::close(below);
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

// Each level adds 201 characters to the path, so 25 levels already make more than the 4096 that
// Linux accepts in one path. Working from the descriptor of the folder above is what makes such a
// chain possible.
DeepFolderChain::DeepFolderChain(const fs::path& root, int levels) : root_(root) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name(200, 'd');
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // The next folder is made only if the file f could be created. Any failure gives -1, which
        // ends the loop and is reported after it. The deepest folder gets no file.
        const int next = file >= 0 && ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        if (file >= 0) ::close(file);
        ::close(fd);
        // Only one folder of the chain is open at a time, so the depth is not limited by the
        // number of descriptors.
        fd = next;
    }
    if (fd < 0) throw std::runtime_error("cannot make a chain of folders below " + root.string());
    ::close(fd);
}

DeepFolderChain::~DeepFolderChain() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Empties the root but leaves the root folder itself in place. If it can no longer be opened
    // there is nothing to do.
    RemoveBelow(fd);
    ::close(fd);
}

// An empty path means that the samples are not available, whether no folder was configured or it
// is not there. The error code overload makes a failed check count as the latter.
fs::path PydicomFiles() {
    fs::path folder(KESTRANO_PYDICOM_FILES);
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return fs::path();
    return folder;
}

std::string PydicomFile(const std::string& name) {
    fs::path folder = PydicomFiles();
    if (folder.empty()) return std::string();
    fs::path file = folder / name;
    std::error_code ec;
    // Returns an empty string for a missing file, which leaves it to the caller to skip or to
    // fail.
    return fs::is_regular_file(file, ec) ? file.string() : std::string();
}

std::vector<fs::path> RealSampleFolders() {
    std::vector<fs::path> folders;
    for (const char* folder : {KESTRANO_PYDICOM_FILES, KESTRANO_PYDICOM_CHARSET_FILES,
                               KESTRANO_NIBABEL_NICOM_FILES, KESTRANO_DICOM3TOOLS_EXAMPLES}) {
        std::error_code ec;
        // Folders that are not configured or do not exist are left out, so the list may be empty.
        if (*folder != '\0' && fs::is_directory(folder, ec)) folders.emplace_back(folder);
    }
    return folders;
}

std::string Dicom3toolsExample(const std::string& name) {
    const std::string folder = KESTRANO_DICOM3TOOLS_EXAMPLES;
    if (folder.empty()) return std::string();
    std::error_code ec;
    const fs::path file = fs::path(folder) / name;
    return fs::is_regular_file(file, ec) ? file.string() : std::string();
}

void WriteText(const fs::path& path, const std::string& text) {
    // Binary mode keeps line ends as given, and existing content is replaced. A file that could
    // not be opened is caught by the test after the write, because the failed stream ignores the
    // text.
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

UserFolderScope::UserFolderScope() {
    // The old value is copied because setenv may invalidate the pointer from getenv. The flag
    // tells an unset variable from one set to an empty text, so the destructor can restore either.
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        hadPrevious_ = true;
        previous_ = config;
    }
    ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
}

// The environment is put back before home_ is destroyed, since members go after the body. The
// variable belongs to the whole process, so scopes must nest and not overlap.
UserFolderScope::~UserFolderScope() {
    if (hadPrevious_)
        ::setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// Adds empty elements of group 0x7FE1 with falling numbers, against the rising order that DICOM
// asks for. They are written in explicit VR little endian, so the file must end its data set in
// that form. count must not exceed 65536, where the element number reaches 0.
void AppendFallingElements(const fs::path& path, int count) {
    std::string tail;
    for (int i = 0; i < count; ++i) {
        const int element = 0xFFFF - i;
        // Eight bytes an element: group, number, VR and a 16-bit length of zero. The second
        // element, 0xFFFE, is written as E1 7F FE FF 4C 4F 00 00.
        const char bytes[] = {
            '\xE1', '\x7F', static_cast<char>(element & 0xFF), static_cast<char>(element >> 8), 'L', 'O',
            0,      0};
        tail.append(bytes, sizeof bytes);
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << tail;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string NewFixtureUid() {
    return NewUid();
}

namespace {

DcmItem* NewItem(DcmItem& parent, const DcmTagKey& sequence) {
    DcmItem* item = nullptr;
    // The item number -2 makes DCMTK append a new item, and create the sequence first if needed.
    // The parent owns the item, so the pointer is good only while the parent lives.
    if (parent.findOrCreateSequenceItem(sequence, item, -2).bad() || item == nullptr)
        throw std::runtime_error("cannot create a sequence item");
    return item;
}

void PutText(DcmItem& item, const DcmTagKey& tag, const std::string& value) {
    // Uses the VR from DCMTK's dictionary, without the special cases of Put, as its callers pass
    // known text elements.
    Check(item.putAndInsertString(tag, value.c_str()), "put " + std::string(DcmTag(tag).getTagName()));
}

// One element or item as DCMTK encodes it in explicit VR little endian.
std::vector<uint8_t> Encoded(DcmObject& object, E_EncodingType form) {
    // The buffer has room for the whole object, so a single write suffices and no loop for a full
    // buffer is needed.
    std::vector<uint8_t> buffer(object.calcElementLength(EXS_LittleEndianExplicit, form) + 64);
    DcmOutputBufferStream out(buffer.data(), buffer.size());
    object.transferInit();
    // The status is checked only after transferEnd, so that the object's transfer state is closed
    // also when writing fails.
    const OFCondition written = object.write(out, EXS_LittleEndianExplicit, form, nullptr);
    object.transferEnd();
    Check(written, "encode an element");
    void* data = nullptr;
    offile_off_t length = 0;
    out.flushBuffer(data, length);
    // Cuts the buffer to what was really written, as the estimate and the extra 64 bytes are only
    // an upper size.
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

}  // namespace

// Builds the data set in three linked parts: the referenced images, the list of ROIs and their
// contours. A contour item finds its ROI by number, so the two lists need not be in the same
// order.
void WriteRtStruct(const fs::path& path, const RtStructFixtureSet& set) {
    DcmFileFormat file;
    DcmDataset& d = *file.getDataset();
    PutText(d, DCM_SOPClassUID, UID_RTStructureSetStorage);
    PutText(d, DCM_SOPInstanceUID, NewUid());
    PutText(d, DCM_Modality, "RTSTRUCT");
    PutText(d, DCM_PatientName, "Test^Patient");
    PutText(d, DCM_StructureSetLabel, "RT label");
    PutText(d, DCM_StructureSetName, "Structures");
    PutText(d, DCM_StructureSetDescription, "Made by DCMTK");
    DcmItem* frame = NewItem(d, DCM_ReferencedFrameOfReferenceSequence);
    PutText(*frame, DCM_FrameOfReferenceUID, "1.2.3.4");
    DcmItem* study = NewItem(*frame, DCM_RTReferencedStudySequence);
    PutText(*study, DCM_ReferencedSOPClassUID, "1.2.840.10008.3.1.2.3.1");
    PutText(*study, DCM_ReferencedSOPInstanceUID, "1.2.3.5");
    DcmItem* series = NewItem(*study, DCM_RTReferencedSeriesSequence);
    PutText(*series, DCM_SeriesInstanceUID, set.seriesInstanceUid);
    for (const std::string& sop : set.imageSopInstanceUids) {
        DcmItem* image = NewItem(*series, DCM_ContourImageSequence);
        PutText(*image, DCM_ReferencedSOPClassUID, UID_CTImageStorage);
        PutText(*image, DCM_ReferencedSOPInstanceUID, sop);
    }
    for (const RtRoiFixture& roi : set.rois) {
        DcmItem* item = NewItem(d, DCM_StructureSetROISequence);
        PutText(*item, DCM_ROINumber, std::to_string(roi.number));
        PutText(*item, DCM_ReferencedFrameOfReferenceUID, "1.2.3.4");
        PutText(*item, DCM_ROIName, roi.name);
        PutText(*item, DCM_ROIGenerationAlgorithm, "MANUAL");
    }
    // The order holds pointers into set.rois, which stays unchanged here. For ROIs 1, 2, 3 a
    // contourOrder of {3, 1} writes the contours of 3, then of 1, and none for 2. A number that no
    // ROI has is ignored.
    std::vector<const RtRoiFixture*> order;
    for (const RtRoiFixture& roi : set.rois) order.push_back(&roi);
    if (!set.contourOrder.empty()) {
        order.clear();
        for (int number : set.contourOrder)
            for (const RtRoiFixture& roi : set.rois)
                if (roi.number == number) order.push_back(&roi);
    }
    for (const RtRoiFixture* roi : order) {
        DcmItem* item = NewItem(d, DCM_ROIContourSequence);
        PutText(*item, DCM_ROIDisplayColor, roi->colour);
        for (const RtContourFixture& c : roi->contours) {
            DcmItem* contour = NewItem(*item, DCM_ContourSequence);
            if (!c.sopInstanceUid.empty()) {
                DcmItem* image = NewItem(*contour, DCM_ContourImageSequence);
                PutText(*image, DCM_ReferencedSOPClassUID, UID_CTImageStorage);
                PutText(*image, DCM_ReferencedSOPInstanceUID, c.sopInstanceUid);
            }
            // A contour without an image reference is written as a POINT. The number of points
            // comes from the fixture and is not counted from the data, so the two can be made to
            // differ.
            PutText(*contour, DCM_ContourGeometricType, c.sopInstanceUid.empty() ? "POINT" : "CLOSED_PLANAR");
            PutText(*contour, DCM_NumberOfContourPoints, std::to_string(c.points));
            PutText(*contour, DCM_ContourData, c.data);
        }
        PutText(*item, DCM_ReferencedROINumber, std::to_string(roi->number));
    }
    // A negative value means that items follow their sequences, which DCMTK can write by itself.
    // Zero or more asks for a separate choice for the items and leads to the code below.
    if (set.undefinedItemLengths < 0) {
        Check(file.saveFile(path.c_str(), ToXfer(set.syntax),
                            set.undefinedLengths ? EET_UndefinedLength : EET_ExplicitLength),
              "save " + path.string());
        return;
    }
    // DCMTK encodes a sequence and its items alike; the group 3006 elements (the last of the data
    // set) are encoded here element by element and appended to the rest as DCMTK wrote it.
    if (set.syntax != Syntax::kExplicitLittle)
        throw std::runtime_error("mixed lengths: explicit VR little endian only");
    std::vector<std::unique_ptr<DcmElement>> tail;
    // Removing an element moves the next one to the same index, so i advances only when nothing
    // was removed. The removed elements belong to tail from here on.
    for (unsigned long i = 0; i < d.card();) {
        if (d.getElement(i)->getGTag() == 0x3006)
            tail.emplace_back(d.remove(i));
        else
            ++i;
    }
    // The file must be written and closed before the tail is appended. Group 3006 comes last in
    // tag order among the elements put here, so the appended bytes continue the data set
    // correctly.
    Check(file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength), "save " + path.string());
    const E_EncodingType itemForm = set.undefinedItemLengths ? EET_UndefinedLength : EET_ExplicitLength;
    std::vector<uint8_t> bytes;
    // Low byte first, as the syntax requires: 0x3006 becomes 06 30.
    auto put16 = [&bytes](Uint16 v) {
        bytes.push_back(static_cast<uint8_t>(v)), bytes.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&put16](Uint32 v) { put16(static_cast<Uint16>(v)), put16(static_cast<Uint16>(v >> 16)); };
    for (const auto& element : tail) {
        if (element->ident() != EVR_SQ) {
            const std::vector<uint8_t> b = Encoded(*element, EET_ExplicitLength);
            bytes.insert(bytes.end(), b.begin(), b.end());
            continue;
        }
        auto& sequence = static_cast<DcmSequenceOfItems&>(*element);
        std::vector<uint8_t> items;
        for (unsigned long k = 0; k < sequence.card(); ++k) {
            // The form applies to the item and the sequences nested in it, so only the outermost
            // sequences can differ from their items. An item of undefined length brings its own
            // end mark.
            const std::vector<uint8_t> b = Encoded(*sequence.getItem(k), itemForm);
            items.insert(items.end(), b.begin(), b.end());
        }
        put16(element->getGTag()), put16(element->getETag());
        // A sequence header is the tag, SQ, two reserved bytes and a 32-bit length. The items are
        // encoded beforehand because an explicit length has to be known here.
        bytes.insert(bytes.end(), {'S', 'Q', 0, 0});
        put32(set.undefinedLengths ? 0xFFFFFFFFu : static_cast<Uint32>(items.size()));
        bytes.insert(bytes.end(), items.begin(), items.end());
        // A length of 0xFFFFFFFF leaves the end open, so the sequence must be closed by the
        // delimiter FFFE,E0DD with length zero. With an explicit length it would be one element
        // too many.
        if (set.undefinedLengths) put16(0xFFFE), put16(0xE0DD), put32(0);
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot append to " + path.string());
}

}  // namespace kestrano::testing
