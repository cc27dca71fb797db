#include "pixels/qd_pixel_description.h"

#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dccodec.h>
// DicomImage converts colour only once DCMTK's colour module is registered, which including this
// header does: the library registers it itself, for every host program, not only for those that
// name the module (the tests do).
#include <dcmtk/dcmimage/diregist.h>

#include <algorithm>
#include <cctype>

namespace quordcmtk::pixels {
using detail::kMaxDecodedValues;

std::string ModelLetters(const std::string& photometric) {
    std::string name;
    for (const char c : photometric)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool SubsampledModel(const std::string& photometric) {
    const std::string name = ModelLetters(photometric);
    return name == "YBRFULL422" || name == "YBRPARTIAL422";
}

PixelDescription Describe(DcmFileFormat& file) {
    PixelDescription d;
    DcmDataset* data = file.getDataset();
    data->findAndGetUint16(DCM_Rows, d.rows);
    data->findAndGetUint16(DCM_Columns, d.columns);
    if (data->findAndGetUint16(DCM_SamplesPerPixel, d.samples).bad()) d.samples = 1;
    data->findAndGetUint16(DCM_BitsAllocated, d.bitsAllocated);
    d.hasBitsStored = data->findAndGetUint16(DCM_BitsStored, d.bitsStored).good();
    if (!d.hasBitsStored) d.bitsStored = d.bitsAllocated;
    d.hasHighBit = data->findAndGetUint16(DCM_HighBit, d.highBit).good();
    data->findAndGetUint16(DCM_PixelRepresentation, d.representation);
    data->findAndGetUint16(DCM_PlanarConfiguration, d.planar);
    Sint32 frames = 1;
    if (data->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1) d.frames = frames;
    OFString photometric;
    if (data->findAndGetOFString(DCM_PhotometricInterpretation, photometric).good())
        d.photometric = photometric.c_str();
    d.xfer = data->getOriginalXfer();
    DcmElement* pixels = nullptr;
    // Encapsulated pixels are a pixel sequence; a Pixel Data element of undefined length written
    // with another VR (a sequence of items, say) holds no readable pixels.
    if (data->findAndGetElement(DCM_PixelData, pixels, OFFalse).good() && pixels &&
        pixels->getLengthField() > 0 &&
        (pixels->getLengthField() != DCM_UndefinedLength || pixels->ident() == EVR_PixelData)) {
        d.hasPixelData = true;
        d.pixelLength = pixels->getLengthField();
        d.encapsulated = d.pixelLength == DCM_UndefinedLength;
    }
    return d;
}

std::string CellRefusal(const PixelDescription& d) {
    if (!d.hasPixelData || d.bitsAllocated == 0 || !d.hasHighBit || d.highBit < d.bitsAllocated)
        return std::string();
    return "declare a High Bit of " + std::to_string(d.highBit) + ", at or past their cells of " +
           std::to_string(d.bitsAllocated) + " bits";
}

short TypeOf(const PixelDescription& d) {
    if (!d.hasPixelData || d.rows == 0 || d.columns == 0 || d.bitsAllocated == 0) return kNoPixelData;
    if (d.bitsStored == 0 || d.bitsStored > d.bitsAllocated) return kNoPixelData;
    if (d.hasHighBit && d.highBit >= d.bitsAllocated) return kNoPixelData;
    // Compressed pixels of a syntax no registered decoder reads: no caller should allocate for them.
    if (d.encapsulated && !DcmCodecList::canChangeCoding(d.xfer, EXS_LittleEndianExplicit))
        return kNoPixelData;
    // Colour samples as stored: 16 bits hold those of up to 16 bits, 32 bits the deeper ones.
    if (d.Colour()) return d.bitsStored <= 16 ? kUnsigned16 : kUnsigned32;
    if (!d.Monochrome()) return kNoPixelData;
    bool isSigned = d.representation == 1;
    if (d.bitsStored <= 8) return isSigned ? kSigned8 : kUnsigned8;
    if (d.bitsStored <= 16) return isSigned ? kSigned16 : kUnsigned16;
    if (d.bitsStored <= 32) return isSigned ? kSigned32 : kUnsigned32;
    return kNoPixelData;
}

bool Readable(const PixelDescription& d) {
    if (TypeOf(d) != kNoPixelData) return true;
    ReadFailure() = CellRefusal(d);
    return false;
}

bool NativeLengthHolds(const PixelDescription& d, unsigned long long frames) {
    if (d.encapsulated) return true;
    unsigned long long bits = d.StoredFrameSamples() * d.bitsAllocated * frames;
    return (bits + 7) / 8 <= d.pixelLength;
}

int ColourOutputBits(const PixelDescription& d) {
    return std::min<int>(std::max<int>(d.bitsStored, 1), 32);
}

DcmElement* TopPixelData(DcmFileFormat& file, E_TransferSyntax& xfer) {
    DcmDataset* data = file.getDataset();
    xfer = data->getOriginalXfer();
    DcmElement* element = nullptr;
    if (data->findAndGetElement(DCM_PixelData, element, OFFalse).bad()) return nullptr;
    return element;
}

std::string& ReadFailure() {
    thread_local std::string failure;
    return failure;
}

std::string SizeRefusal(unsigned long long perFrame, unsigned long long count) {
    const std::string frames = count > 1 ? std::to_string(count) + " frames of " : "frames of ";
    return "cannot be read as " + frames + std::to_string(perFrame) + " values: a read decodes at most " +
           std::to_string(kMaxDecodedValues) + " (2^28) values";
}

}  // namespace quordcmtk::pixels
