// The JPEG 2000 decoder of the toolkit wrapper: a DCMTK codec over OpenJPEG for the transfer
// syntaxes JPEG 2000 Image Compression (Lossless Only) and JPEG 2000 Image Compression, so that every
// DCMTK path (DicomImage, partial frame access, rewriting uncompressed) decodes them.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quordcmtk::detail {

// Registers the decoder in DCMTK's codec list once; safe to call often.
void RegisterJpeg2000Decoder();

// Layout of the frames the decoder delivers, from the data set that holds the pixel data.
struct Jpeg2000Frame {
    uint32_t rows = 0, columns = 0, samples = 1, bitsAllocated = 0;
    bool planar = false;  // colour by plane (planar configuration 1) instead of by pixel
    size_t Bytes() const { return static_cast<size_t>(rows) * columns * samples * (bitsAllocated / 8); }
};

// Decodes one JPEG 2000 codestream (raw or in a JP2 file wrapper) into out, which holds
// frame.Bytes() bytes: samples in local byte order, in containers of bitsAllocated bits, arranged
// as frame.planar says. The codestream must match the frame exactly (size, component count, no
// subsampling, precision within the container); damaged or truncated codestreams fail.
[[nodiscard]] bool DecodeJpeg2000(const uint8_t* data, size_t size, const Jpeg2000Frame& frame, uint8_t* out);

// Whether the bytes start a JP2 file or a raw codestream (SOC, SIZ).
bool StartsJpeg2000(const uint8_t* data, size_t size);

// Whether the codestream's header describes the frame, as DecodeJpeg2000 requires, without decoding.
[[nodiscard]] bool Jpeg2000HeaderMatches(const uint8_t* data, size_t size, const Jpeg2000Frame& frame);

// Decodes one frame of a data set's JPEG 2000 pixel data, held by the items [first, end) of its pixel
// sequence (items as FragmentsOf gives them, the offset table first), into out, which holds the
// frame's bytes as Jpeg2000Frame says for the data set; model: the colour model of the decoded
// samples. For a caller that knows where each frame starts.
OFCondition DecodeJpeg2000Frame(DcmItem* dataset, const std::vector<DcmPixelItem*>& items, Uint32 first,
                                Uint32 end, uint8_t* out, OFString& model);

// The decoder as DCMTK calls it.
class Jpeg2000Decoder : public DcmCodec {
  public:
    OFCondition decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp,
                       const DcmStack& objStack, OFBool& removeOldRep) const override;
    OFCondition decodeFrame(const DcmRepresentationParameter* fromParam, DcmPixelSequence* fromPixSeq,
                            const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo,
                            Uint32& startFragment, void* buffer, Uint32 bufSize,
                            OFString& decompressedColorModel) const override;
    OFCondition encode(const Uint16* pixelData, const Uint32 length,
                       const DcmRepresentationParameter* toRepParam, DcmPixelSequence*& pixSeq,
                       const DcmCodecParameter* cp, DcmStack& objStack, OFBool& removeOldRep) const override;
    OFCondition encode(const E_TransferSyntax fromRepType, const DcmRepresentationParameter* fromRepParam,
                       DcmPixelSequence* fromPixSeq, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& toPixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;
    OFBool canChangeCoding(const E_TransferSyntax oldRepType,
                           const E_TransferSyntax newRepType) const override;
    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter* fromParam,
                                                DcmPixelSequence* fromPixSeq, const DcmCodecParameter* cp,
                                                DcmItem* dataset,
                                                OFString& decompressedColorModel) const override;
};

}  // namespace quordcmtk::detail
