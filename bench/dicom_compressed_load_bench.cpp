// Compressed multi-frame files loaded whole through the image model (DCM_STRUCT: the pixel data
// weighed, each frame decoded once and made the picture's values), beside DCMTK's own decode of the
// same file (loadFile, then chooseRepresentation to explicit VR little endian, as dcmdjpeg and its
// siblings do before writing; JPEG 2000 through the wrapper's OpenJPEG decoder, registered with
// DCMTK). Rows, as state.range(0):
// 0 JPEG baseline, 96 frames of 512 x 512 8-bit; 1 JPEG lossless, 100 frames of 512 x 512 16-bit;
// 2 JPEG-LS lossless, 100 frames of 512 x 512 16-bit; 3 JPEG-LS lossless, 20000 frames of 16 x 16;
// 4 RLE, 100 frames of 512 x 512 16-bit; 5 JPEG 2000 lossless, 50 frames of 512 x 512 16-bit;
// 6 JPEG 2000 lossless, 2000 frames of 64 x 64; large pictures, grey beside colour:
// 7 JPEG baseline, 1 frame of 4096 x 4096 8-bit grey; 8 JPEG baseline, 1 frame of 4096 x 4096 RGB;
// 9 JPEG baseline, 3 frames of 4096 x 4096 RGB; 10 JPEG lossless, 1 frame of 4096 x 4096 RGB;
// 11 RLE, 1 frame of 4096 x 4096 RGB; frames over many fragments (the encoder's stream cut into
// fragments of 2 bytes): 12 JPEG-LS, 1 frame of 256 x 256 8-bit; 13 RLE, 1 frame of 256 x 256
// 8-bit; many small frames, a fragment each: 14 JPEG-LS, 15 RLE, 16 JPEG baseline, 32000 frames
// of 8 x 8 8-bit; more streams than frames (each frame's stream cut into fragments of 2 bytes, then a
// whole copy of the first frame's stream as a fragment of its own), the offset table as said:
// 17 JPEG-LS, 1 frame of 256 x 256 8-bit, no table; 18 the same of 512 x 512; 19 JPEG-LS, 16 frames
// of 64 x 64 8-bit, a true table; 20 the same with the table reversed, which ours refuses (the
// frames cannot be told apart: ours_refused is 1); 21 JPEG lossless, 22 RLE (the table reversed:
// its frames are told by their segments), 23 JPEG 2000 (its main header kept whole in the first
// fragment), each 16 frames of 64 x 64 8-bit with a true table but for RLE.
// The wrapper's file cache is emptied before each of our runs. Reports both sides' thread CPU
// seconds per run, the ratio ours/DCMTK and each side's peak resident memory (ours_peak_MB,
// peer_peak_MB: the process's high-water mark, reset before the run); ours_refused, 1 where ours
// refuses the file (timed to its refusal), and peer_decoded, 0 where DCMTK's decode failed.
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "encoded_table.h"
#include "fixtures.h"
#include "validators.h"

namespace {

using namespace kestrano::bench;
namespace kt = kestrano::testing;

struct Row {
    const char* encoder;  // DCMTK's command line; empty: OpenJPEG
    int frames;
    uint16_t side, bits;
    uint16_t samples = 1;
    size_t cut = 0;   // fragment bytes each frame's stream is cut into; 0: as the encoder wrote it
    int surplus = 0;  // whole copies of the first frame's stream after the frames
    enum class Table { kNone, kTrue, kReversed } table = Table::kNone;
    bool refused = false;  // ours refuses the file
};
using Table = Row::Table;
const Row kRows[] = {
    {"dcmcjpeg +eb", 96, 512, 8},
    {"dcmcjpeg +e1", 100, 512, 16},
    {"dcmcjpls +el", 100, 512, 16},
    {"dcmcjpls +el", 20000, 16, 16},
    {"dcmcrle", 100, 512, 16},
    {"", 50, 512, 16},
    {"", 2000, 64, 16},
    {"dcmcjpeg +eb", 1, 4096, 8},
    {"dcmcjpeg +eb", 1, 4096, 8, 3},
    {"dcmcjpeg +eb", 3, 4096, 8, 3},
    {"dcmcjpeg +e1", 1, 4096, 8, 3},
    {"dcmcrle", 1, 4096, 8, 3},
    {"dcmcjpls +el", 1, 256, 8, 1, 2},
    {"dcmcrle", 1, 256, 8, 1, 2},
    {"dcmcjpls +el", 32000, 8, 8},
    {"dcmcrle", 32000, 8, 8},
    {"dcmcjpeg +eb", 32000, 8, 8},
    {"dcmcjpls +el", 1, 256, 8, 1, 2, 1},
    {"dcmcjpls +el", 1, 512, 8, 1, 2, 1},
    {"dcmcjpls +el", 16, 64, 8, 1, 2, 1, Table::kTrue},
    {"dcmcjpls +el", 16, 64, 8, 1, 2, 1, Table::kReversed, true},
    {"dcmcjpeg +e1", 16, 64, 8, 1, 2, 1, Table::kTrue},
    {"dcmcrle", 16, 64, 8, 1, 2, 1, Table::kReversed},
    {"", 16, 64, 8, 1, 2, 1, Table::kTrue},
};

// A textured frame of the row's size: gradients and noise, the k-th frame shifted by k; colour
// samples each on a gradient of its own, pixel by pixel.
std::vector<int64_t> Frame(const Row& row, int k) {
    std::vector<int64_t> values;
    values.reserve(static_cast<size_t>(row.side) * row.side * row.samples);
    const int64_t top = (int64_t{1} << (row.bits == 16 ? 12 : 8)) - 1;
    uint32_t noise = 77u + static_cast<uint32_t>(k);
    for (uint32_t y = 0; y < row.side; ++y)
        for (uint32_t x = 0; x < row.side; ++x)
            for (uint32_t s = 0; s < row.samples; ++s) {
                noise = noise * 1103515245u + 12345u;
                const uint32_t along = s == 1 ? x : s == 2 ? row.side - 1 - y : x + y;
                values.push_back(((along + k) * top / (2 * row.side) + (noise >> 16) % 16) % (top + 1));
            }
    return values;
}

// Resets the process's peak resident memory; its peak since then in megabytes.
void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

const std::string& FileOf(int index) {
    static kt::TempDir dir;
    static std::map<int, std::string> files;
    auto found = files.find(index);
    if (found != files.end()) return found->second;
    const Row& row = kRows[index];
    kt::DicomFixture f = kt::MultiFrameFixture(row.frames);
    f.rows = f.columns = row.side;
    f.bitsAllocated = row.bits;
    f.bitsStored = row.bits == 16 ? 12 : 8;
    f.isSigned = false;
    f.samplesPerPixel = row.samples;
    if (row.samples == 3) f.photometric = "RGB";
    const std::string path = dir.File("row" + std::to_string(index) + ".dcm");
    if (*row.encoder != '\0') {
        f.pixels.clear();
        for (int k = 0; k < row.frames; ++k) {
            const std::vector<int64_t> frame = Frame(row, k % 16);
            f.pixels.insert(f.pixels.end(), frame.begin(), frame.end());
        }
        const std::string native = dir.File("native" + std::to_string(index) + ".dcm");
        kt::WriteDicom(native, f);
        int status = -1;
        const std::string out =
            kt::CommandOutput(std::string(row.encoder) + " '" + native + "' '" + path + "'", &status);
        if (status != 0) throw std::runtime_error(out);
        std::filesystem::remove(native);
    } else {
        // Sixteen frames encoded, taken in turn: every frame costs its own decode.
        std::vector<std::vector<uint8_t>> encoded, fragments;
        for (int k = 0; k < 16; ++k)
            encoded.push_back(kt::EncodeJpeg2000(Frame(row, k), row.side, row.side, 1, f.bitsStored, false));
        for (int k = 0; k < row.frames; ++k) fragments.push_back(encoded[static_cast<size_t>(k % 16)]);
        kt::WriteEncapsulatedDicom(path, f, fragments, "1.2.840.10008.1.2.4.90");
    }
    if (row.cut > 0) {
        // Each frame's stream cut into fragments of row.cut bytes, in a file of the same syntax, after
        // the offset table the row asks for; then the surplus streams.
        DcmFileFormat encoded;
        DcmElement* element = nullptr;
        DcmPixelSequence* sequence = nullptr;
        const E_TransferSyntax xfer =
            encoded.loadFile(path.c_str()).good() ? encoded.getDataset()->getOriginalXfer() : EXS_Unknown;
        if (encoded.getDataset()->findAndGetElement(DCM_PixelData, element).bad() ||
            static_cast<DcmPixelData*>(element)
                ->getEncapsulatedRepresentation(xfer, nullptr, sequence)
                .bad() ||
            sequence->card() != static_cast<unsigned long>(row.frames) + 1)
            throw std::runtime_error("not a fragment a frame in " + path);
        std::vector<std::vector<uint8_t>> cut, surplus;
        std::vector<uint32_t> offsets;
        uint32_t offset = 0;
        // An RLE frame's header and a JPEG 2000 stream's main header stay in the frame's first
        // fragment, where their decoders look for them.
        const Uint32 head = xfer == EXS_RLELossless || xfer == EXS_JPEG2000LosslessOnly ? 64 : 0;
        for (unsigned long i = 1; i < sequence->card(); ++i) {
            DcmPixelItem* item = nullptr;
            Uint8* bytes = nullptr;
            if (sequence->getItem(item, i).bad() || item->getUint8Array(bytes).bad())
                throw std::runtime_error("no frame to cut in " + path);
            offsets.push_back(offset);
            const Uint32 length = item->getLength();
            for (Uint32 at = 0; at < length;) {
                const Uint32 end =
                    std::min<Uint32>(length, at + (at == 0 ? head : 0) + static_cast<Uint32>(row.cut));
                cut.emplace_back(bytes + at, bytes + end);
                offset += 8 + ((end - at + 1) & ~1u);
                at = end;
            }
            if (i == 1)
                surplus.assign(static_cast<size_t>(row.surplus), std::vector<uint8_t>(bytes, bytes + length));
        }
        cut.insert(cut.end(), surplus.begin(), surplus.end());
        if (row.table == Table::kNone) offsets.clear();
        if (row.table == Table::kReversed) std::reverse(offsets.begin(), offsets.end());
        kt::WriteEncapsulatedDicom(path, f, cut, DcmXfer(xfer).getXferID(), offsets);
    }
    // As files sit on a disk: the wrapper does not cache a file changed in the last two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return files.emplace(index, path).first->second;
}

void BM_CompressedLoad(benchmark::State& state) {
    const Row& row = kRows[state.range(0)];
    const std::string& path = FileOf(static_cast<int>(state.range(0)));
    StdRecordingDialogHandler dialogs;
    double peak = 0.0, peerPeak = 0.0;
    bool peerDecoded = true;
    CompareCpu(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();
            ResetPeakResident();
            {
                const auto image = std::make_unique<DCM_STRUCT>(path.c_str(), false, false);
                if (image->IsOk() == row.refused)
                    state.SkipWithError(row.refused ? "the image model took a file it refuses"
                                                    : "the image model refused the file");
                peak = std::max(peak, PeakResidentMegabytes());
            }
        },
        [&] {
            ResetPeakResident();
            DcmFileFormat file;
            // DCMTK's decode may fail (a JPEG frame in fragments of 2 bytes, a lying table): what it
            // cost to get there is the figure, beside peer_decoded 0.
            if (file.loadFile(path.c_str()).bad() ||
                file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
                peerDecoded = false;
            peerPeak = std::max(peerPeak, PeakResidentMegabytes());
        });
    state.counters["ours_peak_MB"] = peak;
    state.counters["peer_peak_MB"] = peerPeak;
    state.counters["ours_refused"] = row.refused ? 1 : 0;
    state.counters["peer_decoded"] = peerDecoded ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_CompressedLoad)->DenseRange(0, 23)->Unit(benchmark::kMillisecond)->Iterations(3);
