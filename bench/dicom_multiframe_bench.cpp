// Native multi-frame layouts that DCMTK cannot read a frame at a time, loaded whole through the
// image model (DCM_STRUCT: frames read a few at a time, each converted once), beside DCMTK's own
// read of every frame of the same file (loadFile, then DicomImage over all its frames: the pixel
// data converted once, each frame's stored values or colour samples taken out). Rows, as
// state.range(0), each of frames of 256 x 256:
// 0-3 one-bit cells (as segmentations hold them), 100, 400, 1,000 and 5,000 frames;
// 4-6 8-bit cells in 16-bit words (implicit VR) with 7 stored bits and no High Bit, 200, 800 and
// 2,000 frames;
// 7-8 YBR_FULL of 7 stored bits in 8-bit cells in words (implicit VR), 100 and 400 frames.
// A read of a few frames once converted the whole pixel data again (400 one-bit frames took 15 s,
// 800 frames of 8-bit cells in words 9 minutes). The wrapper's file cache is emptied before each
// of our runs. Reports both sides' thread CPU seconds per run and the ratio ours/DCMTK.
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "fixtures.h"

namespace {

using namespace kestrano::bench;
namespace kt = kestrano::testing;

enum class Layout { kOneBit, kGreyInWords, kYbrInWords };

struct Row {
    Layout layout;
    int frames;
};
const Row kRows[] = {
    {Layout::kOneBit, 100},       {Layout::kOneBit, 400},      {Layout::kOneBit, 1000},
    {Layout::kOneBit, 5000},      {Layout::kGreyInWords, 200}, {Layout::kGreyInWords, 800},
    {Layout::kGreyInWords, 2000}, {Layout::kYbrInWords, 100},  {Layout::kYbrInWords, 400},
};
constexpr uint16_t kSide = 256;

void Check(const OFCondition& status) {
    if (status.bad()) throw std::runtime_error(status.text());
}

const std::string& FileOf(int index) {
    static kt::TempDir dir;
    static std::map<int, std::string> files;
    auto found = files.find(index);
    if (found != files.end()) return found->second;
    const Row& row = kRows[index];
    const bool colour = row.layout == Layout::kYbrInWords;
    const size_t values = size_t{kSide} * kSide * (colour ? 3 : 1) * static_cast<size_t>(row.frames);
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    Check(data.putAndInsertString(DCM_SOPClassUID,
                                  colour ? UID_MultiframeTrueColorSecondaryCaptureImageStorage
                                         : UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage));
    Check(data.putAndInsertString(DCM_SOPInstanceUID, kt::NewFixtureUid().c_str()));
    Check(data.putAndInsertString(DCM_Modality, "OT"));
    Check(data.putAndInsertString(DCM_PatientName, "Frames^Many"));
    Check(data.putAndInsertUint16(DCM_Rows, kSide));
    Check(data.putAndInsertUint16(DCM_Columns, kSide));
    Check(data.putAndInsertString(DCM_NumberOfFrames, std::to_string(row.frames).c_str()));
    Check(data.putAndInsertUint16(DCM_SamplesPerPixel, colour ? 3 : 1));
    Check(data.putAndInsertString(DCM_PhotometricInterpretation, colour ? "YBR_FULL" : "MONOCHROME2"));
    if (colour) Check(data.putAndInsertUint16(DCM_PlanarConfiguration, 0));
    Check(data.putAndInsertUint16(DCM_PixelRepresentation, 0));
    E_TransferSyntax xfer = EXS_LittleEndianImplicit;
    if (row.layout == Layout::kOneBit) {
        // Discs moving from frame to frame, a bit a pixel from the low bit of each byte.
        Check(data.putAndInsertUint16(DCM_BitsAllocated, 1));
        Check(data.putAndInsertUint16(DCM_BitsStored, 1));
        Check(data.putAndInsertUint16(DCM_HighBit, 0));
        std::vector<Uint8> bits((values + 15) / 16 * 2, 0);
        for (size_t i = 0; i < values; ++i) {
            const long f = static_cast<long>(i / (kSide * kSide)), y = static_cast<long>(i / kSide % kSide),
                       x = static_cast<long>(i % kSide);
            const long dx = x - (f * 7) % kSide, dy = y - (f * 13) % kSide;
            if (dx * dx + dy * dy < 400) bits[i / 8] = static_cast<Uint8>(bits[i / 8] | 1u << (i % 8));
        }
        Check(data.putAndInsertUint8Array(DCM_PixelData, bits.data(), bits.size()));
        xfer = EXS_LittleEndianExplicit;
    } else {
        Check(data.putAndInsertUint16(DCM_BitsAllocated, 8));
        Check(data.putAndInsertUint16(DCM_BitsStored, 7));
        if (colour) Check(data.putAndInsertUint16(DCM_HighBit, 6));
        std::vector<Uint8> cells(values + (values & 1));
        for (size_t i = 0; i < values; ++i) cells[i] = static_cast<Uint8>(i * 7 % 128);
        Check(data.putAndInsertUint8Array(DCM_PixelData, cells.data(), cells.size()));
    }
    const std::string path = dir.File("row" + std::to_string(index) + ".dcm");
    Check(file.saveFile(path.c_str(), xfer));
    // As files sit on a disk: the wrapper does not cache a file changed in the last two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return files.emplace(index, path).first->second;
}

void BM_NativeMultiFrameLoad(benchmark::State& state) {
    const Row& row = kRows[state.range(0)];
    const std::string& path = FileOf(static_cast<int>(state.range(0)));
    StdRecordingDialogHandler dialogs;
    int64_t sum = 0;  // keeps the peer's values read
    CompareCpu(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();
            const auto image = std::make_unique<DCM_STRUCT>(path.c_str(), false, false);
            if (!image->IsOk()) state.SkipWithError("the image model refused the file");
        },
        [&] {
            DcmFileFormat file;
            if (file.loadFile(path.c_str()).bad()) state.SkipWithError("DCMTK cannot read the file");
            DicomImage image(&file, EXS_Unknown, CIF_IgnoreModalityTransformation, 0, 0);
            if (image.getStatus() != EIS_Normal) state.SkipWithError("DCMTK cannot read the frames");
            if (image.isMonochrome()) {
                const DiPixel* inter = image.getInterData();
                sum +=
                    inter != nullptr ? static_cast<const Uint8*>(inter->getData())[inter->getCount() - 1] : 0;
            } else {
                std::vector<Uint8> frame(image.getOutputDataSize(7));
                for (int f = 0; f < row.frames; ++f)
                    if (image.getOutputData(frame.data(), frame.size(), 7, static_cast<unsigned long>(f)))
                        sum += frame.back();
            }
        });
    benchmark::DoNotOptimize(sum);
    state.counters["frames"] = row.frames;
}

}  // namespace

BENCHMARK(BM_NativeMultiFrameLoad)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(2);
