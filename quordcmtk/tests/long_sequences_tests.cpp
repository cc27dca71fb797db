// A copy's data set whose sequences hold tens of thousands of items, and an item of tens of
// thousands of elements, is read and de-identified in time linear in their number: each walk takes
// every item and element once, and elements are removed in one pass. Reached by their positions
// (and removed by them), each cost a walk from the first. Writes step along a file's elements a
// few times each, wherever the file holds them.
#include <QuorDcmtk/qd_deidentify.h>
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dclist.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "encoded_table.h"
#include "fixtures.h"
#include "limited_heap.h"
#include "quordcmtk_test_util.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

std::atomic<uint64_t> listSteps{0};

// Under valgrind, whose allocator replaces the heap LimitedHeap counts, what its allocator holds is
// read every kSampleSteps steps DCMTK takes along its lists while sampling is on (a parse takes one
// for each element it adds, a write one for each it writes), and the most is kept.
constexpr uint64_t kSampleSteps = 64;
std::atomic<bool> sampling{false};
std::atomic<size_t> sampledPeak{0};

bool OnValgrind() {
#ifdef RUNNING_ON_VALGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

size_t AllocatorHolds() {
    // mallinfo's counts are ints, and it is deprecated for that; valgrind answers it (not mallinfo2)
    // with the bytes its allocator has handed out and not had back.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return static_cast<size_t>(static_cast<unsigned>(mallinfo().uordblks));
#pragma GCC diagnostic pop
}

void Sample() {
    const size_t held = AllocatorHolds();
    size_t peak = sampledPeak.load(std::memory_order_relaxed);
    while (held > peak && !sampledPeak.compare_exchange_weak(peak, held)) {
    }
}

}  // namespace

// Every step DCMTK takes along a list of elements or items is counted here, then taken by the
// library's own definition: a walk's growth is counted, not timed. A sequence's item removed by
// pointer is searched for from the list's start, a step an item.
DcmObject* DcmList::seek(E_ListPos pos) {
    using Seek = DcmObject* (*)(DcmList*, E_ListPos);
    static const Seek library = reinterpret_cast<Seek>(::dlsym(RTLD_NEXT, "_ZN7DcmList4seekE9E_ListPos"));
    const uint64_t step = listSteps.fetch_add(1, std::memory_order_relaxed);
    if (sampling.load(std::memory_order_relaxed) && step % kSampleSteps == 0) Sample();
    return library(this, pos);
}

namespace {

using namespace kestrano::testing;
namespace fs = std::filesystem;

size_t OccurrencesIn(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The file of a copy whose sequence holds items items, the first of them elements private and
// as many kept elements.
void WriteReferences(const std::string& path, int items, int elements) {
    WriteDicom(path, CtFixture());
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    auto references = std::make_unique<DcmSequenceOfItems>(DCM_ReferencedImageSequence);
    for (int i = 0; i < items; ++i) {
        auto item = std::make_unique<DcmItem>();
        ASSERT_TRUE(item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage).good());
        ASSERT_TRUE(item->putAndInsertString(DCM_ReferencedSOPInstanceUID,
                                             ("1.2.826.0.1.3680043.10.99." + std::to_string(i)).c_str())
                        .good());
        // In tag order, so that each is appended.
        for (int e = 0; i == 0 && e < 2 * elements; ++e) {
            const bool kept = e < elements;
            auto element = std::make_unique<DcmLongString>(
                kept ? DcmTag(0x0078, static_cast<Uint16>(1 + e), EVR_LO)
                     : DcmTag(0x0079, static_cast<Uint16>(0x1000 + e - elements), EVR_LO));
            ASSERT_TRUE(element->putString(kept ? "KEPT" : "PRIVATE").good());
            ASSERT_TRUE(item->insert(element.release()).good());
        }
        ASSERT_TRUE(references->append(item.release()).good());
    }
    ASSERT_TRUE(file.getDataset()->insert(references.release(), true).good());
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

TEST(QuorDcmtkLongSequences, CopyAndDeidentifyInLinearTime) {
    // With a quarter of the items and elements and with all of them: four times as many must cost
    // about four times as much.
    constexpr int kItems = 20000, kElements = 5000;
    quordcmtk::Deidentifier profile([n = 0]() mutable { return "2.25.9" + std::to_string(++n); });
    // Kept inside a sequence item (named by no row of the profile), and private, removed whole.
    ASSERT_EQ(profile.Action(0x0078, 0x0001, false), 'K');
    ASSERT_EQ(profile.Action(0x0079, 0x1000, false), 'X');
    TempDir dir;
    for (const int k : {1, 4}) {
        SCOPED_TRACE(k);
        WriteReferences(dir.File("refs" + std::to_string(k) + ".dcm"), k * kItems, k * kElements);
    }

    std::vector<quordcmtk::EncodedElement> elements;
    bool read = false, applied = false;
    const double growth = kestrano::testing::FourfoldGrowth(
        [&](size_t n) {
            const std::string path = dir.File("refs" + std::to_string(n / kItems) + ".dcm");
            elements.clear();
            return kestrano::testing::CpuSeconds([&] {
                read = quordcmtk::ReadDataSetForCopy(path, elements);
                applied = read && profile.Apply(elements);
            });
        },
        kItems);
    EXPECT_LT(growth, kestrano::testing::kLinearGrowthBound);
    ASSERT_TRUE(read);
    ASSERT_TRUE(applied);

    std::string references;
    for (const quordcmtk::EncodedElement& e : elements)
        if (e.group == 0x0008 && e.element == 0x1140) references = e.bytes;
    // Every item kept, its UID mapped; the kept elements there, the private ones gone.
    EXPECT_EQ(OccurrencesIn(references, "2.25.9"), size_t{4 * kItems});
    EXPECT_EQ(OccurrencesIn(references, "1.2.826.0.1.3680043.10.99."), 0u);
    EXPECT_EQ(OccurrencesIn(references, "KEPT"), size_t{4 * kElements});
    EXPECT_EQ(OccurrencesIn(references, "PRIVATE"), 0u);
    for (const char* last : {"1.2.826.0.1.3680043.10.99.0", "1.2.826.0.1.3680043.10.99.79999"})
        EXPECT_NE(references.find(profile.Uid(last)), std::string::npos) << last;
}

// A compressed file whose pixel data hold a hundred thousand fragments (1.2 MB) is weighed and
// refused in time linear in its fragments (four times as many cost about four times as much): each
// walk takes every fragment once. Reached by their positions, each fragment cost a walk from the
// first: some twenty seconds a pass.
TEST(QuorDcmtkLongSequences, ManyFragmentsAreWalkedOnce) {
    constexpr size_t kFragments = 25000;
    TempDir dir;
    for (const size_t k : {1, 4})
        WriteEncapsulatedDicom(dir.File("fragments" + std::to_string(k) + ".dcm"), CtFixture(),
                               std::vector<std::vector<uint8_t>>(k * kFragments, {0, 0}),
                               "1.2.840.10008.1.2.4.80");  // JPEG-LS
    quordcmtk::PixelDataExtent extent;
    bool measured = false;
    std::string shortfall;
    int converted = -1;
    const double growth = kestrano::testing::FourfoldGrowth(
        [&](size_t n) {
            const std::string path = dir.File("fragments" + std::to_string(n / kFragments) + ".dcm");
            return kestrano::testing::CpuSeconds([&] {
                measured = quordcmtk::ReadPixelDataExtent(path, extent);
                shortfall = quordcmtk::EncapsulatedFramesShortfall(path);
                converted = convertFile(path.c_str(), dir.File("converted.dcm").c_str(), 1);
            });
        },
        kFragments);
    EXPECT_LT(growth, kestrano::testing::kLinearGrowthBound);
    ASSERT_TRUE(measured);
    EXPECT_EQ(extent.fragments, 4 * kFragments);
    EXPECT_NE(shortfall, "");
    EXPECT_EQ(converted, 0);
}

// DCMTK's decode of a monochrome file's frames, values as stored.
std::vector<int64_t> DcmtkValues(const std::string& path) {
    DJDecoderRegistration::registerCodecs();
    DicomImage image(path.c_str(), CIF_IgnoreModalityTransformation);
    std::vector<int64_t> values;
    const DiPixel* inter = image.getStatus() == EIS_Normal ? image.getInterData() : nullptr;
    if (inter == nullptr || inter->getRepresentation() != EPR_Uint8) return values;
    const auto* data = static_cast<const Uint8*>(inter->getData());
    return std::vector<int64_t>(data, data + inter->getCount());
}

// Two JPEG frames, each in fragments of 8 bytes and of 2 bytes (four times as many), convert to the
// values of the file they were cut from, in list steps linear in the fragments (four times as many
// cost about four times as many, where the square would cost sixteen): the frames' fragments are
// joined in one pass over the sequence. Each fragment removed by pointer cost a walk from the
// first: two frames of 50,000 fragments took most of a minute.
TEST(QuorDcmtkLongSequences, JpegFramesOverManyFragmentsAreJoinedInOnePass) {
    TempDir dir;
    DicomFixture f = MultiFrameFixture(2);
    f.rows = f.columns = 96;
    f.pixels.clear();
    uint32_t noise = 7;
    for (int i = 0; i < 2 * 96 * 96; ++i) {
        noise = noise * 1103515245u + 12345u;
        f.pixels.push_back(noise >> 24);
    }
    f.syntax = Syntax::kJpegBaseline;
    const std::string whole = dir.File("whole.dcm");
    WriteDicom(whole, f);
    ASSERT_TRUE(quordcmtk::IsDicomFile(whole));  // the wrapper's set-up quiets DCMTK's log
    std::vector<std::vector<uint8_t>> frames;
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(whole.c_str()).good());
        DcmElement* element = nullptr;
        DcmPixelSequence* sequence = nullptr;
        ASSERT_TRUE(file.getDataset()->findAndGetElement(DCM_PixelData, element).good());
        ASSERT_TRUE(static_cast<DcmPixelData*>(element)
                        ->getEncapsulatedRepresentation(EXS_JPEGProcess1, nullptr, sequence)
                        .good());
        ASSERT_EQ(sequence->card(), 3u);  // the offset table and a fragment a frame
        for (unsigned long i = 1; i < 3; ++i) {
            DcmPixelItem* item = nullptr;
            Uint8* bytes = nullptr;
            ASSERT_TRUE(sequence->getItem(item, i).good());
            ASSERT_TRUE(item->getUint8Array(bytes).good());
            frames.emplace_back(bytes, bytes + item->getLength());
        }
    }
    const std::vector<int64_t> expected = DcmtkValues(whole);
    ASSERT_EQ(expected.size(), size_t{2 * 96 * 96});
    f.syntax = Syntax::kExplicitLittle;
    uint64_t steps[2] = {0, 0};
    size_t fragments[2] = {0, 0};
    for (const int k : {0, 1}) {
        const size_t size = k == 0 ? 8 : 2;
        std::vector<std::vector<uint8_t>> cut;
        for (const std::vector<uint8_t>& frame : frames)
            for (size_t at = 0; at < frame.size(); at += size)
                cut.emplace_back(frame.begin() + static_cast<long>(at),
                                 frame.begin() + static_cast<long>(std::min(frame.size(), at + size)));
        fragments[k] = cut.size();
        const std::string split = dir.File("split" + std::to_string(size) + ".dcm");
        WriteEncapsulatedDicom(split, f, cut, UID_JPEGProcess1TransferSyntax);
        const std::string converted = dir.File("converted" + std::to_string(size) + ".dcm");
        const uint64_t before = listSteps.load();
        ASSERT_EQ(convertFile(split.c_str(), converted.c_str(), 1), 1);
        steps[k] = listSteps.load() - before;
        EXPECT_EQ(DcmtkValues(converted), expected) << split;
    }
    ASSERT_GT(fragments[1], 3000u);
    EXPECT_LT(static_cast<double>(steps[1]) / static_cast<double>(steps[0]), 6.0)
        << steps[0] << " steps for " << fragments[0] << " fragments, " << steps[1] << " for " << fragments[1];
}

// The compressed frames of a file as DCMTK's encoder wrote them: a fragment each.
std::vector<std::vector<uint8_t>> FramesOf(const std::string& path, E_TransferSyntax xfer) {
    std::vector<std::vector<uint8_t>> frames;
    DcmFileFormat file;
    DcmElement* element = nullptr;
    DcmPixelSequence* sequence = nullptr;
    if (file.loadFile(path.c_str()).bad() ||
        file.getDataset()->findAndGetElement(DCM_PixelData, element).bad() ||
        static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad())
        return frames;
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(item, i).bad() || item->getUint8Array(bytes).bad()) return {};
        frames.emplace_back(bytes, bytes + item->getLength());
    }
    return frames;
}

// The values ReadPixels gives for every frame of an 8-bit file; empty when it refuses them.
std::vector<uint8_t> LoadedValues(const std::string& path, size_t count) {
    std::vector<uint8_t> values(count);
    quordcmtk::PixelBuffers b;
    b.u8 = values.data();
    size_t written = 0;
    if (!quordcmtk::ReadPixels(path, quordcmtk::kUnsigned8, b, count, nullptr, nullptr, 0, 32767, &written) ||
        written != count)
        return {};
    return values;
}

// Lossless JPEG-LS and RLE frames, cut into fragments of a few bytes (two frames over thousands) or
// many of a fragment each, load, export and convert to the values their encoder was given, in list
// steps linear in the fragments and frames: four times as many cost about four times as many
// steps, where reaching each fragment or frame by its position from the first cost sixteen. Each
// frame is decoded from its fragments joined once, and a decoder told where it lies.
TEST(QuorDcmtkLongSequences, FramesOverManyFragmentsAndManyFramesDecodeInOnePass) {
    struct Case {
        const char* name;
        Syntax syntax;
        const char* uid;
        uint16_t side;  // rows and columns of the two frames the encoder is given
        size_t cut;     // fragment bytes at the smaller size (a quarter at the larger); 0: many frames
        int frames;     // many frames: at the smaller size, four times as many at the larger
    };
    const Case cases[] = {
        {"JPEG-LS, frames over fragments", Syntax::kJpegLsLossless, UID_JPEGLSLosslessTransferSyntax, 96, 8,
         2},
        {"RLE, frames over fragments", Syntax::kRle, UID_RLELosslessTransferSyntax, 96, 8, 2},
        {"JPEG-LS, many frames", Syntax::kJpegLsLossless, UID_JPEGLSLosslessTransferSyntax, 16, 0, 400},
        {"RLE, many frames", Syntax::kRle, UID_RLELosslessTransferSyntax, 16, 0, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DicomFixture f = MultiFrameFixture(2);
        f.rows = f.columns = c.side;
        f.pixels.clear();
        uint32_t noise = 11;
        for (int i = 0; i < 2 * c.side * c.side; ++i) {
            noise = noise * 1103515245u + 12345u;
            f.pixels.push_back(noise >> 24);
        }
        f.syntax = c.syntax;
        const std::string whole = dir.File("whole.dcm");
        WriteDicom(whole, f);
        ASSERT_TRUE(quordcmtk::IsDicomFile(whole));  // the wrapper's set-up quiets DCMTK's log
        const std::vector<std::vector<uint8_t>> frames = FramesOf(whole, DcmXfer(c.uid).getXfer());
        ASSERT_EQ(frames.size(), 2u);
        const size_t frameValues = size_t{c.side} * c.side;
        uint64_t steps[2][3] = {};
        for (const int k : {0, 1}) {
            DicomFixture g = f;
            g.syntax = Syntax::kExplicitLittle;
            std::vector<std::vector<uint8_t>> fragments;
            if (c.cut == 0) {
                // The two frames in turn.
                g.frames = (k == 0 ? 1 : 4) * c.frames;
                g.pixels.clear();
                for (int i = 0; i < g.frames; ++i) {
                    fragments.push_back(frames[static_cast<size_t>(i % 2)]);
                    const auto from = f.pixels.begin() + static_cast<long>((i % 2) * frameValues);
                    g.pixels.insert(g.pixels.end(), from, from + static_cast<long>(frameValues));
                }
            } else {
                // An RLE frame's header stays in its first fragment, where its decoders read it.
                const size_t head = c.syntax == Syntax::kRle ? 64 : 0, size = k == 0 ? c.cut : c.cut / 4;
                for (const std::vector<uint8_t>& frame : frames)
                    for (size_t at = 0; at < frame.size();) {
                        const size_t end = std::min(frame.size(), at + (at == 0 ? head : 0) + size);
                        fragments.emplace_back(frame.begin() + static_cast<long>(at),
                                               frame.begin() + static_cast<long>(end));
                        at = end;
                    }
                ASSERT_GT(fragments.size(), k == 0 ? 1000u : 4000u);
            }
            const std::string file = dir.File("file" + std::to_string(k) + ".dcm");
            WriteEncapsulatedDicom(file, g, fragments, c.uid);
            const std::vector<uint8_t> expected(g.pixels.begin(), g.pixels.end());
            const std::string converted = dir.File("converted" + std::to_string(k) + ".dcm");
            const std::string picture = dir.File("picture" + std::to_string(k) + ".bmp");
            std::vector<uint8_t> loaded;
            int convertedOk = 0, exported = 0;
            const auto counted = [&](int road, const std::function<void()>& run) {
                quordcmtk::ReleaseCachedFile();
                const uint64_t before = listSteps.load();
                run();
                steps[k][road] = listSteps.load() - before;
            };
            counted(0, [&] { loaded = LoadedValues(file, expected.size()); });
            counted(1, [&] { exported = quordcmtk::ConvertToBmp(file, picture, 8); });
            counted(2, [&] { convertedOk = convertFile(file.c_str(), converted.c_str(), 1); });
            EXPECT_TRUE(loaded == expected) << file;
            EXPECT_EQ(exported, 1);
            ASSERT_EQ(convertedOk, 1);
            EXPECT_TRUE(LoadedValues(converted, expected.size()) == expected) << converted;
        }
        const char* roads[] = {"load", "picture export", "conversion"};
        for (int road = 0; road < 3; ++road)
            EXPECT_LE(static_cast<double>(steps[1][road]), 6.0 * static_cast<double>(steps[0][road]))
                << roads[road] << ": " << steps[0][road] << " steps, then " << steps[1][road];
    }
}

// A JP2 file of one grey codestream of rows x columns samples of 8 bits: signature, file type,
// header (image header, colour), a box of no meaning to the decoder whose size puts the codestream
// box's contents at an even offset (where a fragment of 2 bytes starts), the codestream box, then
// another such box that leaves the file an odd length (its fragment's pad byte is no box).
std::vector<uint8_t> Jp2File(const std::vector<uint8_t>& codestream, uint16_t rows, uint16_t columns) {
    std::vector<uint8_t> file;
    const auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(v >> shift));
    };
    const auto text = [&](const char* four) { file.insert(file.end(), four, four + 4); };
    u32(12), text("jP  "), u32(0x0D0A870A);
    u32(20), text("ftyp"), text("jp2 "), u32(0), text("jp2 ");
    u32(8 + 22 + 15), text("jp2h");
    u32(22), text("ihdr"), u32(rows), u32(columns);
    file.insert(file.end(), {0, 1, 7, 7, 0, 0});  // one component of 8 bits, unsigned; wavelet coded
    u32(15), text("colr"), file.insert(file.end(), {1, 0, 0}), u32(17);  // greyscale
    u32(8 + 16 + 1), text("uuid"), file.insert(file.end(), 17, 0x5A);
    u32(8 + static_cast<uint32_t>(codestream.size())), text("jp2c");
    file.insert(file.end(), codestream.begin(), codestream.end());
    const uint32_t tail = file.size() % 2 == 0 ? 1 : 2;
    u32(8 + 16 + tail), text("uuid"), file.insert(file.end(), 16 + tail, 0x5A);
    return file;
}

// A JPEG stream with a comment after its start of image that holds another start of image, at an
// even offset: the stream's header, walked by its markers' lengths, holds it.
std::vector<uint8_t> WithStartInComment(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> out(stream.begin(), stream.begin() + 2);
    out.insert(out.end(), {0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xD8, 0xFF, 0xD9});
    out.insert(out.end(), stream.begin() + 2, stream.end());
    return out;
}

// Two frames (and one) cut into fragments of a few bytes from their first byte, with a stream more
// than the frames after them (a whole copy of another frame's, so that a frame decoded from it
// shows) or none, behind an offset table that lies (every offset 0, the frames' in reverse order,
// past the data, two bytes into a frame's first fragment), none, or a true one, in each syntax
// whose frames are streams over fragments (JPEG 2000 as codestreams and as JP2 files, whose
// codestream box starts like a codestream; JPEG with a start of image in a comment), and in RLE.
// Each frame is read from its own stream whatever the table says: with a stream a frame, or one
// frame, every road gives the values its encoder was given, and so does a true table beside a
// stream more; any other table cannot say which streams are the frames, and every road refuses the
// file, the refusal naming both counts (RLE frames are told by their segments, and the table is
// never read). Four times as many fragments cost about four times as many list steps on each road,
// where DCMTK's decoders, reaching each fragment by its position from the first, took sixteen.
TEST(QuorDcmtkLongSequences, FramesAreToldApartWhateverTheOffsetTableSays) {
    enum class Wrap { kNone, kJp2, kComment };
    struct Codec {
        const char* name;
        Syntax syntax;  // DCMTK's encoder; kExplicitLittle: OpenJPEG's
        const char* uid;
        size_t head;  // bytes kept whole at the start of a frame's first fragment, where decoders look
        Wrap wrap;    // what each stream is made into
    };
    const Codec codecs[] = {
        {"JPEG lossless", Syntax::kJpegLossless, UID_JPEGProcess14SV1TransferSyntax, 0, Wrap::kNone},
        {"JPEG lossless, a start of image in a comment", Syntax::kJpegLossless,
         UID_JPEGProcess14SV1TransferSyntax, 0, Wrap::kComment},
        {"JPEG-LS", Syntax::kJpegLsLossless, UID_JPEGLSLosslessTransferSyntax, 0, Wrap::kNone},
        {"JPEG 2000", Syntax::kExplicitLittle, UID_JPEG2000LosslessOnlyTransferSyntax, 0, Wrap::kNone},
        {"JPEG 2000 in JP2 files", Syntax::kExplicitLittle, UID_JPEG2000LosslessOnlyTransferSyntax, 0,
         Wrap::kJp2},
        // DCMTK's RLE decoder reads a frame's header from its first fragment.
        {"RLE", Syntax::kRle, UID_RLELosslessTransferSyntax, 64, Wrap::kNone},
    };
    enum class Table { kZero, kReversed, kFar, kMid, kNone, kTrue };
    struct Shape {
        const char* name;
        int frames;
        bool surplus;  // a stream more
        Table table;
    };
    std::vector<Shape> shapes;
    const std::pair<const char*, Table> tables[] = {{"zero", Table::kZero}, {"reversed", Table::kReversed},
                                                    {"far", Table::kFar},   {"mid", Table::kMid},
                                                    {"none", Table::kNone}, {"true", Table::kTrue}};
    for (const bool surplus : {false, true})
        for (const auto& [name, table] : tables) shapes.push_back({name, 2, surplus, table});
    shapes.push_back({"none", 1, true, Table::kNone});
    shapes.push_back({"far", 1, true, Table::kFar});
    constexpr uint16_t kSide = 32;
    constexpr size_t kFrameValues = size_t{kSide} * kSide;
    std::vector<int64_t> input;  // two frames of noise
    uint32_t noise = 29;
    for (size_t i = 0; i < 2 * kFrameValues; ++i) {
        noise = noise * 1103515245u + 12345u;
        input.push_back(noise >> 24);
    }
    for (const Codec& codec : codecs) {
        SCOPED_TRACE(codec.name);
        TempDir dir;
        std::vector<std::vector<uint8_t>> streams;
        if (codec.syntax == Syntax::kExplicitLittle) {
            for (size_t f = 0; f < 2; ++f)
                streams.push_back(EncodeJpeg2000(
                    std::vector<int64_t>(input.begin() + static_cast<long>(f * kFrameValues),
                                         input.begin() + static_cast<long>((f + 1) * kFrameValues)),
                    kSide, kSide, 1, 8, false));
        } else {
            DicomFixture f = MultiFrameFixture(2);
            f.rows = f.columns = kSide;
            f.pixels = input;
            f.syntax = codec.syntax;
            const std::string whole = dir.File("whole.dcm");
            WriteDicom(whole, f);
            ASSERT_TRUE(quordcmtk::IsDicomFile(whole));  // the wrapper's set-up quiets DCMTK's log
            streams = FramesOf(whole, DcmXfer(codec.uid).getXfer());
        }
        ASSERT_EQ(streams.size(), 2u);
        for (std::vector<uint8_t>& stream : streams) {
            if (codec.wrap == Wrap::kJp2) stream = Jp2File(stream, kSide, kSide);
            if (codec.wrap == Wrap::kComment) stream = WithStartInComment(stream);
        }
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(shape.name) + (shape.surplus ? " table, a stream more, " : " table, ") +
                         std::to_string(shape.frames) + " frames");
            const bool rle = codec.syntax == Syntax::kRle;
            const bool sound = rle || !shape.surplus || shape.frames == 1 || shape.table == Table::kTrue;
            DicomFixture g = MultiFrameFixture(shape.frames);
            g.rows = g.columns = kSide;
            g.pixels.assign(input.begin(), input.begin() + static_cast<long>(shape.frames * kFrameValues));
            const std::vector<uint8_t> expected(g.pixels.begin(), g.pixels.end());
            uint64_t steps[2][3] = {};
            for (const int k : {0, 1}) {
                const size_t size = k == 0 ? 8 : 2;
                std::vector<std::vector<uint8_t>> fragments;
                std::vector<uint32_t> truth;
                uint32_t offset = 0;
                for (int f = 0; f < shape.frames; ++f) {
                    const std::vector<uint8_t>& stream = streams[static_cast<size_t>(f)];
                    truth.push_back(offset);
                    for (size_t at = 0; at < stream.size();) {
                        const size_t end = std::min(stream.size(), at + (at == 0 ? codec.head : 0) + size);
                        fragments.emplace_back(stream.begin() + static_cast<long>(at),
                                               stream.begin() + static_cast<long>(end));
                        offset += 8 + static_cast<uint32_t>((end - at + 1) & ~size_t{1});
                        at = end;
                    }
                }
                if (shape.surplus) fragments.push_back(streams[shape.frames == 1 ? 1 : 0]);
                std::vector<uint32_t> table;
                switch (shape.table) {
                    case Table::kZero: table.assign(truth.size(), 0); break;
                    case Table::kReversed: table.assign(truth.rbegin(), truth.rend()); break;
                    case Table::kFar: table.assign(truth.size(), 0xFFFFFFF0u); break;
                    case Table::kMid:
                        for (const uint32_t t : truth) table.push_back(t + 2);
                        break;
                    case Table::kNone: break;
                    case Table::kTrue: table = truth; break;
                }
                const std::string file = dir.File("file" + std::to_string(k) + ".dcm");
                WriteEncapsulatedDicom(file, g, fragments, codec.uid, table);
                const std::string converted = dir.File("converted" + std::to_string(k) + ".dcm");
                const std::string picture = dir.File("picture" + std::to_string(k) + ".bmp");
                std::vector<uint8_t> loaded;
                std::string refusal;
                int convertedOk = -1, exported = -1;
                const auto counted = [&](int road, const std::function<void()>& run) {
                    quordcmtk::ReleaseCachedFile();
                    const uint64_t before = listSteps.load();
                    run();
                    steps[k][road] = listSteps.load() - before;
                };
                counted(0, [&] {
                    loaded = LoadedValues(file, expected.size());
                    refusal = quordcmtk::PixelReadFailure();
                });
                counted(1, [&] { exported = quordcmtk::ConvertToBmp(file, picture, 8); });
                counted(2, [&] { convertedOk = convertFile(file.c_str(), converted.c_str(), 1); });
                if (sound) {
                    EXPECT_TRUE(loaded == expected) << refusal;
                    EXPECT_EQ(exported, 1);
                    ASSERT_EQ(convertedOk, 1);
                    EXPECT_TRUE(LoadedValues(converted, expected.size()) == expected) << converted;
                } else {
                    EXPECT_TRUE(loaded.empty());
                    EXPECT_EQ(refusal,
                              "hold 3 streams for 2 frames, and no offset table that says which of "
                              "them start the frames");
                    EXPECT_EQ(exported, 0);
                    EXPECT_EQ(convertedOk, 0);
                }
            }
            const char* roads[] = {"load", "picture export", "conversion"};
            for (int road = 0; road < 3; ++road)
                EXPECT_LE(static_cast<double>(steps[1][road]), 6.0 * static_cast<double>(steps[0][road]))
                    << roads[road] << ": " << steps[0][road] << " steps, then " << steps[1][road];
        }
    }
}

// The tag of the i-th of many empty elements: groups 0050 on, as many a group as it takes, in order.
DcmTagKey Numbered(int i) {
    return DcmTagKey(static_cast<Uint16>(0x0050 + 2 * (i / 65000)), static_cast<Uint16>(1 + i % 65000));
}

// The CT fixture with count empty elements in the innermost item of depth nested sequences (in its
// data set for 0), each sequence after an element of its group; bare: without meta header.
void WriteNested(const std::string& path, int count, int depth, bool bare = false) {
    WriteDicom(path, CtFixture());
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    DcmItem inner;
    DcmItem* holder = depth == 0 ? static_cast<DcmItem*>(file.getDataset()) : &inner;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(holder->insert(new DcmLongString(DcmTag(Numbered(i), EVR_LO))).good());
    if (depth > 0) {
        auto item = std::make_unique<DcmItem>(inner);
        std::unique_ptr<DcmSequenceOfItems> sequence;
        for (int level = 0; level < depth; ++level) {
            if (sequence) {
                item = std::make_unique<DcmItem>();
                ASSERT_TRUE(item->putAndInsertString(DCM_ScheduledStationAETitle, "X").good());
                ASSERT_TRUE(item->insert(sequence.release()).good());
            }
            sequence = std::make_unique<DcmSequenceOfItems>(DCM_RequestAttributesSequence);
            ASSERT_TRUE(sequence->append(item.release()).good());
        }
        ASSERT_TRUE(file.getDataset()->insert(sequence.release()).good());
    }
    ASSERT_TRUE((bare ? file.getDataset()->saveFile(path.c_str(), EXS_LittleEndianExplicit)
                      : file.saveFile(path.c_str(), EXS_LittleEndianExplicit))
                    .good());
}

// The CT fixture whose meta header's group length also covers count empty elements, which DCMTK
// then reads into the meta header.
void WriteMetaStrays(const std::string& path, int count) {
    WriteDicom(path, CtFixture());
    std::string bytes = ReadBytes(path);
    const size_t lengthAt = 132 + 8;  // (0002,0000) UL, 4
    const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])); };
    const uint32_t metaLength = byte(lengthAt) | byte(lengthAt + 1) << 8 | byte(lengthAt + 2) << 16;
    std::string strays;
    for (int i = 0; i < count; ++i) {
        const DcmTagKey tag = Numbered(i);
        const char header[8] = {static_cast<char>(tag.getGroup() & 0xFF),
                                static_cast<char>(tag.getGroup() >> 8),
                                static_cast<char>(tag.getElement() & 0xFF),
                                static_cast<char>(tag.getElement() >> 8),
                                'L',
                                'O',
                                0,
                                0};
        strays.append(header, 8);
    }
    bytes.insert(lengthAt + 4 + metaLength, strays);
    const uint32_t grown = metaLength + static_cast<uint32_t>(strays.size());
    for (int i = 0; i < 4; ++i)
        bytes[lengthAt + static_cast<size_t>(i)] = static_cast<char>(grown >> (8 * i));
    WriteBytes(path, bytes);
}

// Each road that writes steps along a file's elements about as often whether they stand in the data
// set or where DCMTK's writes walked them again and again: read into the meta header (each given
// back to the data set by its position, a walk from the first: the square of their number) or 64
// sequences down (a sequence's length added up anew for every level above it, and again for the
// group lengths: 130 times the elements). 20,000 elements, counted against their plain twin's.
TEST(QuorDcmtkLongSequences, WritesStepAlongEachElementAFewTimesWhereverItStands) {
    constexpr int kElements = 20000;
    TempDir dir;
    const std::string plain = dir.File("plain.dcm"), strays = dir.File("strays.dcm");
    const std::string flat = dir.File("flat.dcm"), deep = dir.File("deep.dcm");
    WriteNested(plain, kElements, 0);
    WriteMetaStrays(strays, kElements);
    WriteNested(flat, kElements, 1);
    WriteNested(deep, kElements, 64);
    for (const char* name : {"flat", "deep"}) {
        fs::create_directories(dir.path() / (std::string("bare-") + name));
        WriteNested(dir.File(std::string("bare-") + name + "/IMAGE"), kElements, name[0] == 'd' ? 64 : 1,
                    true);
    }
    const std::string out = dir.File("out.dcm");
    std::vector<quordcmtk::EncodedElement> elements;
    struct Road {
        const char* name;
        bool strays;  // meta header strays are the road's concern (the copy reads the data set alone)
        std::function<bool(const std::string&)> run;
    } roads[] = {
        {"explicit conversion", true,
         [&](const std::string& p) { return convertFile(p.c_str(), out.c_str(), 1) == 1; }},
        {"implicit conversion", true,
         [&](const std::string& p) { return convertFile(p.c_str(), out.c_str(), 0) == 1; }},
        {"save", true, [&](const std::string& p) { return saveFile(p.c_str(), out.c_str(), 0); }},
        {"element write", true,
         [&](const std::string& p) {
             return quordcmtk::WriteElementsTo(p, out, {{0x0010, 0x0010, "Smith^John"}}) == 1;
         }},
        {"copy's data set", false,
         [&](const std::string& p) { return quordcmtk::ReadDataSetForCopy(p, elements); }},
        {"DICOMDIR over its bare data set", false,
         [&](const std::string& p) {
             const fs::path folder = dir.path() / ("bare-" + fs::path(p).stem().string());
             return fs::exists(folder) &&
                    quordcmtk::CreateDicomdir(folder.string(), (folder / "DICOMDIR").string()) == 0;
         }},
    };
    const auto steps = [&](const Road& road, const std::string& path) {
        quordcmtk::ReleaseCachedFile();
        const uint64_t before = listSteps.load();
        EXPECT_TRUE(road.run(path)) << road.name << ": " << path;
        return listSteps.load() - before;
    };
    struct Shape {
        const char* name;
        const std::string &odd, &twin;
    } shapes[] = {{"meta header strays", strays, plain}, {"64 sequences down", deep, flat}};
    for (const Road& road : roads) {
        for (const Shape& shape : shapes) {
            if (&shape.odd == &strays && !road.strays) continue;
            SCOPED_TRACE(std::string(road.name) + ", " + shape.name);
            const uint64_t twin = steps(road, shape.twin), odd = steps(road, shape.odd);
            EXPECT_LT(odd, twin + twin / 4) << odd << " steps against " << twin;
        }
    }
}

// The most bytes the heap holds above its level when the scope begins, held to a limit. Counted by
// LimitedHeap, which refuses a request past the limit; under valgrind, whose allocator replaces the
// one LimitedHeap counts, sampled from valgrind's allocator as DCMTK steps along its lists: a peak
// past the limit is then reported by Exceeded() once the scope's work is done.
class HeldBytes {
  public:
    explicit HeldBytes(size_t limit) : limit_(limit) {
        if (!onValgrind_) {
            heap_.emplace(LimitedHeap::LiveBytes{limit});
            return;
        }
        base_ = AllocatorHolds();
        sampledPeak.store(base_);
        sampling.store(true);
    }
    ~HeldBytes() { sampling.store(false); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    size_t Peak() const {
        if (heap_) return heap_->PeakBytes();
        Sample();
        return sampledPeak.load() - std::min(base_, sampledPeak.load());
    }
    bool Exceeded() const { return heap_ ? heap_->Failed() : Peak() > limit_; }

  private:
    const bool onValgrind_ = OnValgrind();
    const size_t limit_;
    size_t base_ = 0;
    std::optional<LimitedHeap> heap_;
};

// A write parses the file it wrote back (to check that it reads, where it names no encoding) only
// once it has let go of its parse of the source: the two are never held together, a data set of a
// million elements weighing hundreds of megabytes. Under a heap that holds one parse and a half, a
// file of 50,000 elements converts, and its bare data set is saved.
TEST(QuorDcmtkLongSequences, AWriteHoldsOneParseAtATime) {
    TempDir dir;
    const std::string path = dir.File("many.dcm"), bare = dir.File("bare.dcm"), out = dir.File("out.dcm");
    WriteNested(path, 50000, 0);
    WriteNested(bare, 50000, 0, true);
    quordcmtk::ReleaseCachedFile();
    size_t parse = 0;
    {
        HeldBytes held(std::numeric_limits<size_t>::max());
        std::string value;
        ASSERT_TRUE(quordcmtk::ReadValue(path, 0x0010, 0x0010, value));  // its header is the whole file
        parse = held.Peak();
        quordcmtk::ReleaseCachedFile();
    }
    ASSERT_GT(parse, size_t{4} << 20);
    const struct {
        const char* name;
        std::function<bool()> write;
    } writes[] = {
        {"explicit conversion", [&] { return convertFile(path.c_str(), out.c_str(), 1) == 1; }},
        {"implicit conversion", [&] { return convertFile(path.c_str(), out.c_str(), 0) == 1; }},
        {"bare save, parsed back", [&] { return saveFile(bare.c_str(), out.c_str(), 0); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        HeldBytes held(parse + parse / 2);
        EXPECT_TRUE(w.write());
        EXPECT_FALSE(held.Exceeded()) << held.Peak() << " bytes against a parse's " << parse;
    }
}

}  // namespace
