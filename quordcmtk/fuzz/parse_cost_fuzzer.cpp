// libFuzzer target whose oracle is cost, from both sides. The input is a small program that builds a
// data set (tags and their order, VRs, lengths, private creators and their texts, nesting, defined and
// undefined lengths, value multiplicity, character sets and the texts they decode, values longer than a
// parse reads, up to a GiB of zeros a value left as holes of the file, elements inside the meta header's
// group length, compressed pictures cut into fragments, with more streams than frames and an offset
// table that lies, DICOMDIRs whose records cycle through many character sets, empty copies of a private
// creator's tag; runs of thousands of elements or items from a few bytes), and the valid shapes a road
// must take (cost_shapes.h: values just past the 4,096 bytes DCMTK's parse reads of a value, texts and
// binaries nested in items; Latin-1 texts the parse reads; RT structure sets of many contours; folders
// of many images with long Image Comments; DICOMDIRs of many records with long texts; long private
// values of an image), stored plain (explicit or implicit little endian, explicit big endian, a
// compressed syntax) or deflated (whose zeros are inflated bytes: at most 8 MiB a value). A file the
// safety walk lets through is then taken down every road the wrapper offers it, and the Dicom library's
// roads over them (the image model's load and save, its anonymisation, the RT structure set reader):
// LLVMFuzzerTestOneInput lists them. Each road must cost no more than its allowance; a valid file must
// be taken, at about DCMTK's cost; a copy is whole or refused.
//
// The allowance (what a hostile file may cost). The walk weighs a file in bytes of the parse ceiling
// (300 MB stand for 3 s: 10 ns a byte). A road may hold at its peak (bytes counted by the allocator's
// hooks) at most
//     2 MiB + 2 x (weight + what the road hands out)
// and spend at most (CPU time of the thread that runs it)
//     0.1 s + 8 x 10 ns x (weight + what the road hands out).
// What a road hands out:
// - what it took from the file after the parse under the library's one allowance for such reads
//   (core/qd_value_reads.h): the values the parse left in the file that it loaded or read, in the
//   form the library weighs them, at the most it held at once, never past the ceiling (a read that
//   would pass it must be refused: one the library does not weigh is a cost no allowance covers);
// - for the roads that make the picture or write the file again (the load with its pixel reads, the
//   picture export, the conversion, the copy's read, the DICOMDIR read of the file itself and its
//   tree, which load every value), the file's bytes (its holes are none: what is read of them is taken as
//   above) and the picture (every frame's values at 4 bytes); the image model's load and save hold the
//   picture twice (its values, and the pixels it writes);
// - for the roads that convert texts to UTF-8 (the header reads, the load, the conversion, the copy,
//   the DICOMDIR reads of the file), 1 KB for each text value beyond ASCII;
// - for the conversion of a DICOMDIR, which writes it twice and parses it back to check the links of
//   its records, the weight again;
// - for the DICOMDIR creation over a folder of copies, each copy's weight (it parses them in turn);
//   the reads of the DICOMDIR made weigh that DICOMDIR's walk.
// The roads that read a header alone (the parse, the DICOMDIR creation and the read of the DICOMDIR
// made) hand out nothing else; the RT reader hands out the weight of its tree (which it weighs against
// the ceiling itself) and, for a deflated set, its bytes inflated. The
// multiples absorb what the instrumented build and a shared machine cost beyond a release build alone;
// the floors the process's own noise.
//
// The valid side (what a valid file must be given). The builder knows a valid data set: every step it
// took made valid elements (its valid shapes, the head, a character set of ISO_IR 100 or 192 standing
// first, pictures whose frames the offset table finds, RLE frames whole), in tag order at every level,
// and DCMTK's load of the file succeeds. Beside each road of such a file stands DCMTK's own work,
// measured as a road is: its parse of the whole file (loadFile, its log quiet) beside the header reads
// and the narrowed DICOMDIR reads; its conversion to explicit VR little endian as dcmconv makes it
// (every value loaded, decoded, saveFile) beside the roads that load every value or write (the load
// with its pixels, the picture export, the conversion, the copy, the image model, the DICOMDIR reads
// of the file whole); its DICOMDIR interface (general-purpose profile, values invented as the
// wrapper's creation invents them) beside the creation, over one file and a sample of 32 of the
// folder, drawn out to the folder in linear time (its own time grows with the square of the files;
// its time for one file is what stands beside the ceiling, each file being read in turn); its parse
// of the DICOMDIR made beside that DICOMDIR's reads; that conversion with its texts converted to UTF-8
// (convertToUTF8) beside the copies (the copy's read, the image model's save and anonymisation), which
// write their texts so; its read of every Contour Data as numbers beside
// the RT reader. When that work costs at most half the ceiling (its peak bytes, or its CPU time at
// 10 ns a byte, whichever is more), each road that needs what the file holds (a picture for the pixel
// reads, the export and the image model; a DICOMDIR for its reads; an RT structure set for the RT
// reader; any file for the rest) must
// - take the file: a refusal is a find, and so is a file DCMTK's DICOMDIR interface indexes that the
//   creation leaves out (and, where it indexes every file of its sample, any copy of the folder);
// - cost at most 3 x DCMTK's peak + 4 MiB and 10 x its CPU time + 0.2 s. A mended road holds about
//   what DCMTK holds (a value held once, the UTF-8 of a text made only when asked) or a little more
//   (the RT reader's model 1.1 to 1.6 times DCMTK's, the image model's picture as 32-bit values
//   beside 8-bit ones, the DICOMDIR tree beside its nodes); the rest of the multiples is the
//   sanitizers' instrumentation of the wrapper's code, which DCMTK's does not have, and a shared
//   machine (a road past it is run again, as above);
// - be charged by the allowance (the walk's weight of the file it reads, the most the library's one
//   allowance charged the road at once, the RT reader's weight of its tree) at most 2 x DCMTK's cost
//   + 8 MB. The shapes grow in step with their counts: a road charged more than twice what DCMTK
//   spends would refuse the same shape made larger while DCMTK's work on it is still within half the
//   ceiling, so the fuzzer finds at a size it can afford the refusal of a valid file of hundreds of
//   megabytes (and the floor keeps a small file's fixed costs from counting).
// Copies, of any file: a copy refused (the copy's read, the conversion, the image model's save and
// anonymisation) leaves no file and says why; one written carries every element of its source
// (DCMTK's parse up to the pixel data) that a copy carries and its writer does not set on purpose
// (cost_roads.h); an anonymised copy is written only when the copy's read takes its source. A copy
// written short is a find.
//
// A road past its allowance or DCMTK's bound is run again, up to five runs in all, pausing longer
// before each (0.1 s, then 0.2, 0.4, 0.8), and fails only when the least of its runs is past it (a
// busy machine costs a run many times its allowance for a moment, not for seconds); after two runs
// past four times its bound, it fails without more. In the fuzzing process, a road past its time
// alone is measured again at once in a fresh process (this program run on the input alone, measuring
// that road and the roads after it as above), and fails only when it is past there too: in a process
// that has run thousands of inputs, the allocator's chunks lie scattered, and DCMTK's walks of long
// lists of small nodes miss the caches at every step (the parse of 30,000 empty copies of a creator's
// tag, then 5,000 private elements: 0.8 s in a fresh process, 10.4 s after the corpus), a cost of the
// process's history rather than of the file.
// Run it with -rss_limit_mb=4096 -timeout=300 (a file past the oracle can cost seconds a road) and
// -len_control=0 -max_len=128 (the shapes of several steps take inputs of tens of bytes); the image
// model reads its tables beside the program, where the build puts them. With
// KESTRANO_COST_FUZZ_REPORT set, each road's cost, its bounds and DCMTK's cost beside it are printed;
// with KESTRANO_COST_FUZZ_KEEP=<path>, the file built is kept there; with KESTRANO_COST_FUZZ_FINDS=<path>,
// each find is written there (-fork keeps no child's output). parse_cost_seeds.py writes the
// seeds of the shapes at their harmful sizes.
#include <Dicom/dcm_dicomdir.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/tdicomelt.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_program.h>
#include <StdForms/std_dialogs.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_value_reads.h"
#include "cost_roads.h"
#include "cost_shapes.h"
#include "prescan/qd_prescan.h"

namespace {

namespace fs = std::filesystem;
using namespace costfuzz;

// The allowance (see the top of the file).
constexpr double kTimeMultiple = 8.0;
constexpr double kNanosecondsAByte = 10.0;
constexpr double kTimeFloorSeconds = 0.1;
constexpr double kBytesMultiple = 2.0;
constexpr uint64_t kBytesFloor = uint64_t{2} << 20;
// DCMTK's bound on a valid file's road, and the share of the ceiling within which DCMTK's work on a
// valid file makes it one every road must take (see the top of the file).
constexpr double kShare = 0.5;
constexpr double kDcmtkBytesMultiple = 3.0;
constexpr double kDcmtkBytesFloor = 4 << 20;
constexpr double kDcmtkTimeMultiple = 10.0;
constexpr double kDcmtkTimeFloorSeconds = 0.2;
constexpr double kChargeMultiple = 1.0 / kShare;
constexpr double kChargeFloor = 8'000'000;
// The files of a folder DCMTK's DICOMDIR interface indexes beside the creation: a sample, its time
// growing with the square of its files.
constexpr size_t kDcmtkIndexes = 32;
// Runs of a road past its bounds before it fails: the least of them counts; after two, a road past
// this multiple of its bounds fails without more.
constexpr int kRuns = 5;
constexpr double kFarPast = 4.0;
// What converting one text value to UTF-8 hands out, in the weight's unit: a decoder's call, the
// text made and put back in place of the value (what the walk does not weigh).
constexpr uint64_t kTextCharge = 1024;
// The largest picture the load reads (values of 4 bytes in a buffer of the fuzzer's own).
constexpr uint64_t kMaxPictureValues = uint64_t{32} << 20;

// Peak bytes held, counted by the allocator's hooks while a road is measured.
std::atomic<bool> counting{false};
std::atomic<int64_t> held{0};
std::atomic<int64_t> peak{0};

void OnMalloc(const volatile void* pointer, size_t size) {
    if (!counting.load(std::memory_order_relaxed) || pointer == nullptr) return;
    const int64_t now = held.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t top = peak.load();
    while (now > top && !peak.compare_exchange_weak(top, now)) {
    }
}

void OnFree(const volatile void* pointer) {
    if (!counting.load(std::memory_order_relaxed) || pointer == nullptr) return;
    held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer))));
}

// The CPU time of the calling thread: the roads run on it; libFuzzer's and the sanitizer's own
// threads are no road's cost.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The process's folders: the input (with its folder's copies, which the DICOMDIR creation indexes)
// and what the roads write.
struct Folders {
    const fs::path base =
        fs::temp_directory_path() / ("kestrano_qd_parse_cost_fuzz_" + std::to_string(::getpid()));
    const fs::path in = base / "in";
    const fs::path out = base / "out";
    const std::string file = (in / "IM1").string();
    Folders() {
        std::error_code ignored;
        fs::create_directories(in, ignored);
        fs::create_directories(out, ignored);
    }
    ~Folders() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    // Empties the input's folder (the copies of the last input go).
    void Clear() const {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(in, ignored))
            fs::remove_all(entry.path(), ignored);
    }
};

const Folders& TheFolders() {
    static const Folders folders;
    return folders;
}

// What the Dicom library shows a user, counted: a refusal of its roads says why there.
class Messages final : public StdDialogHandler {
  public:
    int MessageDialog(const std::string& text, TMsgDlgType, const std::string&) override {
        ++count;
        last = text;
        return mrOk;
    }
    int QuestionDialog(const std::string&, TMsgDlgType) override { return mrNo; }
    int ThreeButtonsDialog(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
        return -1;
    }
    void ShowTextEditor(const std::vector<std::string>&) override {}
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override { return nullptr; }
    size_t count = 0;
    std::string last;
};

Messages& TheMessages() {
    static Messages messages;
    return messages;
}
// The VRs a run of elements takes ("xx" none DCMTK knows).
const char* const kVrs[] = {"LO", "SH", "CS", "DS", "IS", "US", "UL", "FD", "PN", "UI", "DA", "AT",
                            "ST", "LT", "UT", "OB", "OW", "UN", "SQ", "UC", "FL", "SS", "TM", "xx"};

// A value of length bytes of the kind the input picks: blanks, numbers separated by backslashes
// (many values), ISO 2022 escapes between texts, Latin-1 letters, zeros (a hole in the file), or the
// input's own bytes.
std::string Value(FuzzedDataProvider& in, size_t length) {
    std::string v;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: v.assign(length, ' '); break;
        case 1:
            while (v.size() < length) v += "1.5\\";
            break;
        case 2: {
            static const char* const kEscapes[] = {"\x1b$B", "\x1b(B", "\x1b-A", "\x1b$)C", "\x1b(J"};
            size_t i = 0;
            while (v.size() < length) v += std::string(kEscapes[i++ % 5]) + "AB";
            break;
        }
        case 3:
            while (v.size() < length) v += "\xe9T\xe9^";
            break;
        case 4: v.assign(length, '\0'); break;
        default:
            v = in.ConsumeBytesAsString(std::min<size_t>(length, 64));
            while (!v.empty() && v.size() < length) v += v;
    }
    v.resize(length);
    return v;
}

// A count of things, spread over orders of magnitude: runs of thousands come as often as runs of few.
size_t Count(FuzzedDataProvider& in, size_t most) {
    const uint16_t mantissa = in.ConsumeIntegral<uint16_t>();
    return std::min<size_t>(most, 1 + (mantissa >> in.ConsumeIntegralInRange<int>(0, 16)));
}

// A value's length: short, up to a few kilobytes, or longer than the parse reads of a value (its
// first 4,096 bytes), up to megabytes.
size_t Length(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return in.ConsumeIntegralInRange<size_t>(0, 4);
        case 1: return in.ConsumeIntegralInRange<size_t>(0, 2000);
        default: return in.ConsumeIntegralInRange<size_t>(4097, size_t{8} << 20);
    }
}

// The single-byte sets of ISO 2022 an item may name, in the order the input picks.
const char* const kExtensionSets[] = {"ISO 2022 IR 100", "ISO 2022 IR 101", "ISO 2022 IR 109",
                                      "ISO 2022 IR 110", "ISO 2022 IR 144", "ISO 2022 IR 127",
                                      "ISO 2022 IR 126", "ISO 2022 IR 138", "ISO 2022 IR 148",
                                      "ISO 2022 IR 203", "ISO 2022 IR 166"};
constexpr size_t kExtensionSetCount = std::size(kExtensionSets);

// The index-th arrangement of terms of the sets (a different order for each index, as far as there
// are arrangements), after the default repertoire.
std::string Arrangement(size_t index, size_t terms) {
    std::vector<size_t> left(kExtensionSetCount);
    for (size_t i = 0; i < left.size(); ++i) left[i] = i;
    std::string value = "ISO 2022 IR 6";
    for (size_t t = 0; t < terms && !left.empty(); ++t) {
        const size_t pick = index % left.size();
        index /= left.size();
        value += "\\";
        value += kExtensionSets[left[pick]];
        left.erase(left.begin() + static_cast<long>(pick));
    }
    return value;
}

// The index-th combination of count of the sets (in their order; index taken modulo their number),
// after the default repertoire: sets that differ in their terms, not only in their order.
std::string Combination(size_t index, size_t count) {
    const auto choose = [](size_t n, size_t k) {
        size_t c = 1;
        for (size_t i = 1; i <= k; ++i) c = c * (n - k + i) / i;
        return c;
    };
    count = std::min(count, kExtensionSetCount);
    index %= choose(kExtensionSetCount, count);
    std::string value = "ISO 2022 IR 6";
    size_t next = 0;
    for (size_t left = count; left > 0; --left)
        for (size_t e = next; e < kExtensionSetCount; ++e) {
            const size_t with = choose(kExtensionSetCount - e - 1, left - 1);
            if (index < with) {
                value += "\\";
                value += kExtensionSets[e];
                next = e + 1;
                break;
            }
            index -= with;
        }
    return value;
}

// A text that needs its character set to decode: Latin-1 letters after an escape, a JIS X 0208
// character between escapes, or the input's bytes.
std::string Text(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return std::string("\x1b-A\xe9T\xe9^X");
        case 1: return std::string("\x1b$B\x30\x21\x1b(B^A");
        default: return in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 16));
    }
}

// Builds the data set the input describes.
void Build(FuzzedDataProvider& in, Builder& b) {
    uint16_t creatorGroup = 0x0009, creatorBlock = 0x10;  // the private block named last
    static const char* const kCharsets[] = {"ISO_IR 100",
                                            "ISO 2022 IR 87",
                                            "\\ISO 2022 IR 87\\ISO 2022 IR 149",
                                            "ISO_IR 192",
                                            "ISO 2022 IR 13\\ISO 2022 IR 87",
                                            "GB18030"};
    if (in.ConsumeBool()) Head(b);
    while (in.remaining_bytes() > 0 && !b.Full()) {
        // Selectors keep their meaning as cases are added: new ones take the next numbers.
        switch (in.ConsumeIntegralInRange<int>(0, 23)) {
            case 0:
            case 1: {  // a run of elements, tags stepping up or down
                if (!b.InItem()) break;
                b.Invalid();
                // The count first: a short input still makes long runs.
                const size_t count = Count(in, 30'000);
                static const int kStrides[] = {1, -1, 2, -2, 0x100, -0x100, 0x10000, -0x10000};
                const int stride = in.ConsumeBool() ? kStrides[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                                    : in.ConsumeIntegralInRange<int>(-300, 300);
                // Anywhere, within the private block named last, or in a group near the item's
                // highest element (below a creator that stands highest, or above it).
                uint32_t tag = in.ConsumeIntegral<uint32_t>();
                switch (in.ConsumeIntegralInRange<int>(0, 2)) {
                    case 1:
                        tag = Tag(creatorGroup, static_cast<uint16_t>(creatorBlock << 8 | (tag & 0xFF)));
                        break;
                    case 2: {
                        const int group =
                            static_cast<int>(b.Highest() >> 16) + in.ConsumeIntegralInRange<int>(-4, 4);
                        tag = Tag(static_cast<uint16_t>(std::clamp(group, 0x0008, 0xFFFC)),
                                  static_cast<uint16_t>(tag));
                        break;
                    }
                    default: break;
                }
                const char* vr = kVrs[in.ConsumeIntegralInRange<size_t>(0, std::size(kVrs) - 1)];
                if (vr[0] == 'S' && vr[1] == 'Q') vr = "LO";
                const std::string value = Value(in, Length(in));
                for (size_t i = 0; i < count && !b.Full(); ++i, tag += static_cast<uint32_t>(stride)) {
                    uint32_t t = tag;
                    if ((t >> 16) == 0xFFFE || (t >> 16) == 0x0002) t ^= 0x00080000u;
                    b.Element(t, vr, value);
                }
                break;
            }
            case 2: {  // private creators of blocks of groups in turn, each text as long as the input says
                if (!b.InItem()) break;
                b.Invalid();
                const size_t groups = Count(in, 256);
                const uint16_t group =
                    static_cast<uint16_t>(in.ConsumeIntegralInRange<uint16_t>(4, 0x7FF0) | 1);
                const uint16_t first = in.ConsumeIntegralInRange<uint16_t>(0x10, 0xFF);
                const uint16_t last = in.ConsumeIntegralInRange<uint16_t>(first, 0xFF);
                const size_t length = in.ConsumeIntegralInRange<size_t>(1, in.ConsumeBool() ? 64 : 65'000);
                const std::string text = Value(in, length);
                for (size_t g = 0; g < groups && !b.Full(); ++g)
                    for (uint16_t block = first; block <= last && !b.Full(); ++block)
                        b.Element(Tag(static_cast<uint16_t>(group + 2 * g), block), "LO", text);
                creatorGroup = group;
                creatorBlock = first;
                break;
            }
            case 3:  // a sequence
                if (!b.InItem()) break;
                b.Invalid();
                b.OpenSequence(in.ConsumeIntegral<uint32_t>() | 1u, in.ConsumeBool() ? "SQ" : "UN",
                               in.ConsumeBool());
                break;
            case 4:
                if (!b.InSequence()) break;
                b.Invalid();
                b.OpenItem(in.ConsumeBool());
                break;
            case 5: b.Close(); break;
            case 6: b.Repeat(Count(in, 50'000)); break;
            case 7:
                if (b.InItem()) {
                    const size_t count = Count(in, 50'000);
                    b.Fragments(count, in.ConsumeIntegralInRange<uint32_t>(0, 16) * 2);
                }
                break;
            case 8: {  // a character set: ISO_IR 100 and 192 valid where they stand first
                if (!b.InItem()) break;
                const size_t set = in.ConsumeIntegralInRange<size_t>(0, 5);
                if (set != 0 && set != 3) b.Invalid();
                b.Element(0x00080005u, "CS", kCharsets[set]);
                break;
            }
            case 9: {  // items each declaring their own order of character set terms, with a text to decode
                if (!b.InItem()) break;
                b.Invalid();
                const size_t items = Count(in, 50'000);
                const size_t terms = in.ConsumeIntegralInRange<size_t>(0, kExtensionSetCount);
                const bool own = in.ConsumeBool();
                const bool defined = in.ConsumeBool();
                const std::string text = Text(in);
                b.OpenSequence(Tag(0x0040, 0x0275), "SQ", defined);
                for (size_t i = 0; i < items && !b.Full(); ++i) {
                    b.OpenItem(defined);
                    if (own) b.Element(0x00080005u, "CS", Arrangement(i, terms));
                    b.Element(Tag(0x0010, 0x0010), "PN", text);
                    b.Close();
                }
                b.Close();
                break;
            }
            case 10: {  // a Specific Character Set of many terms
                if (!b.InItem()) break;
                b.Invalid();
                static const char* const kTerms[] = {"ISO 2022 IR 87",  "ISO 2022 IR 100", "ISO 2022 IR 13",
                                                     "ISO 2022 IR 149", "ISO 2022 IR 159", "ISO 2022 IR 58",
                                                     "ISO 2022 IR 126", "ISO_IR 100",      "ISO_IR 192"};
                const size_t terms = Count(in, 20'000);
                const size_t first = in.ConsumeIntegralInRange<size_t>(0, std::size(kTerms) - 1);
                const bool cycle = in.ConsumeBool();
                std::string value = in.ConsumeBool() ? "ISO 2022 IR 6" : "";
                for (size_t t = 0; t < terms; ++t)
                    value += std::string("\\") + kTerms[cycle ? (first + t) % std::size(kTerms) : first];
                b.Element(0x00080005u, "CS", value);
                break;
            }
            case 11: {  // elements within the meta header's group length
                b.Invalid();
                const size_t count = Count(in, 100'000);
                static const int kStrides[] = {1, -1, 0x10000, -0x10000};
                const int stride = kStrides[in.ConsumeIntegralInRange<size_t>(0, 3)];
                uint32_t tag = in.ConsumeIntegral<uint32_t>();
                const char* vr = in.ConsumeBool() ? "LO" : kVrs[in.ConsumeIntegralInRange<size_t>(0, 11)];
                const std::string value =
                    Value(in, in.ConsumeIntegralInRange<size_t>(0, in.ConsumeBool() ? 4 : 64));
                for (size_t i = 0; i < count && !b.Full(); ++i, tag += static_cast<uint32_t>(stride)) {
                    uint32_t t = tag;
                    if ((t >> 16) == 0xFFFE || (t >> 16) == 0x0002 || (t >> 16) == 0) t ^= 0x00500000u;
                    b.Stray(t, vr, value);
                }
                break;
            }
            case 12: {  // a picture, compressed (fragments a frame as the input says) or native
                if (!b.InItem() || b.Depth() > 0) break;
                const auto codec = static_cast<Codec>(in.ConsumeIntegralInRange<int>(0, 4));
                // A compressed syntax names the encoding of the whole data set: explicit little endian.
                if (codec != Codec::kNative &&
                    (b.encoding() != Encoding::kExplicitLittle || b.codec != Codec::kNative))
                    break;
                const auto side = static_cast<uint16_t>(8 << in.ConsumeIntegralInRange<int>(0, 6));
                const auto frames = static_cast<uint16_t>(Count(in, 64));
                const size_t fragment =
                    in.ConsumeBool() ? 0 : size_t{2} << in.ConsumeIntegralInRange<int>(0, 12);
                Picture(b, codec, side, frames, fragment, in.ConsumeBool() ? Table::kTrue : Table::kNone);
                break;
            }
            case 14: {  // values of zeros left in the file as holes, on tags the header reads read
                if (!b.InItem()) break;
                b.Invalid();
                const size_t count = Count(in, 64);
                const size_t pick = in.ConsumeIntegralInRange<size_t>(0, std::size(kHoleTags));
                const bool un = in.ConsumeBool();
                // From past what a parse reads of a value (4,096 bytes) to kMaxHoleValue.
                const uint64_t mantissa = uint64_t{4098} + in.ConsumeIntegral<uint16_t>();
                const uint64_t length = mantissa << in.ConsumeIntegralInRange<int>(0, 18);
                // Past the table: the input's own tag (neither an item's, the meta header's nor the
                // pixel data's), read by no header read.
                uint32_t own = in.ConsumeIntegral<uint32_t>();
                const uint16_t group = static_cast<uint16_t>(own >> 16);
                if (group == 0xFFFE || group == 0x0002 || group == 0x7FE0 || group == 0) own ^= 0x00080000u;
                for (size_t i = 0; i < count && !b.Full(); ++i) {
                    if (pick == std::size(kHoleTags)) {
                        b.HoleElement(own + static_cast<uint32_t>(i), un ? "UN" : "OB", length);
                    } else {
                        const HoleTag& t = kHoleTags[(pick + i) % std::size(kHoleTags)];
                        b.HoleElement(t.tag, un ? "UN" : t.vr, length);
                    }
                }
                break;
            }
            case 15: {  // more compressed streams than frames, the offset table true, absent or lying
                if (!b.InItem() || b.Depth() > 0) break;
                if (b.encoding() != Encoding::kExplicitLittle || b.codec != Codec::kNative) break;
                b.Invalid();
                const auto codec = static_cast<Codec>(in.ConsumeIntegralInRange<int>(1, 4));
                const auto side = static_cast<uint16_t>(8 << in.ConsumeIntegralInRange<int>(0, 6));
                const auto frames = static_cast<uint16_t>(Count(in, 64));
                const size_t fragment =
                    in.ConsumeBool() ? 0 : size_t{2} << in.ConsumeIntegralInRange<int>(0, 12);
                const auto table = static_cast<Table>(in.ConsumeIntegralInRange<int>(0, kTables - 1));
                Picture(b, codec, side, frames, fragment, table, Count(in, 256));
                break;
            }
            case 16: {  // a DICOMDIR whose records cycle through many character sets
                if (!b.InItem() || b.Depth() > 0 || b.dicomdir) break;
                b.Invalid();
                const size_t records = Count(in, 65'535);
                const size_t sets = in.ConsumeIntegralInRange<size_t>(1, 64);
                const size_t terms = in.ConsumeIntegralInRange<size_t>(1, kExtensionSetCount - 1);
                const bool defined = in.ConsumeBool();
                const std::string text = Text(in);
                const std::string zero(4, '\0'), none("\xff\xff", 2);
                b.dicomdir = true;
                b.sopClass = kMediaStorageDirectory;
                b.Element(Tag(0x0004, 0x1130), "CS", "FUZZ");
                b.Element(Tag(0x0004, 0x1200), "UL", zero);
                b.Element(Tag(0x0004, 0x1202), "UL", zero);
                b.Element(Tag(0x0004, 0x1212), "US", zero.substr(2));
                b.OpenSequence(Tag(0x0004, 0x1220), "SQ", defined);
                for (size_t i = 0; i < records && !b.Full(); ++i) {
                    b.OpenItem(defined);
                    b.Element(Tag(0x0004, 0x1400), "UL", zero);
                    b.Element(Tag(0x0004, 0x1410), "US", none);
                    b.Element(Tag(0x0004, 0x1420), "UL", zero);
                    b.Element(Tag(0x0004, 0x1430), "CS", "PATIENT");
                    b.Element(0x00080005u, "CS", Combination(i % sets, terms));
                    b.Element(Tag(0x0010, 0x0010), "PN", text);
                    b.Element(Tag(0x0010, 0x0020), "LO", "P" + std::to_string(i));
                    b.Close();
                }
                b.Close();
                break;
            }
            case 17: {  // a creator, an element above it, copies of the creator's tag, then elements
                        // of no creator, each looked up
                if (!b.InItem()) break;
                b.Invalid();
                const auto group = static_cast<uint16_t>(in.ConsumeIntegralInRange<uint16_t>(9, 0x7FF1) | 1);
                const auto block = in.ConsumeIntegralInRange<uint16_t>(0x10, 0xFF);
                const size_t copies = Count(in, 65'535);
                const size_t lookups = Count(in, 65'535);
                static const char* const kHeld[] = {"", "XX", "ZZ"};
                const char* held = kHeld[in.ConsumeIntegralInRange<size_t>(0, 2)];
                b.Element(Tag(group, block), "LO", "XX");
                b.Element(Tag(group, static_cast<uint16_t>(block << 8)), "LO", "YY");
                for (size_t i = 0; i < copies && !b.Full(); ++i) b.Element(Tag(group, block), "LO", held);
                for (size_t j = 0; j < lookups && !b.Full(); ++j)
                    b.Element(Tag(static_cast<uint16_t>(group + 2 + 2 * (j / 0xF000)),
                                  static_cast<uint16_t>(0x1000 + j % 0xF000)),
                              "LO", "");
                creatorGroup = group;
                creatorBlock = block;
                break;
            }
            case 18:  // the head of an image, after a character set
                if (b.InItem() && b.Depth() == 0) Head(b);
                break;
            case 19: {  // valid: values just past what DCMTK's parse reads of a value, nested in items
                const size_t items = Count(in, 50'000);
                const size_t length = in.ConsumeBool() ? 4094 + in.ConsumeIntegralInRange<size_t>(0, 4)
                                                       : in.ConsumeIntegralInRange<size_t>(0, 65'534);
                const auto content = static_cast<Content>(in.ConsumeIntegralInRange<int>(0, 2));
                const bool own = in.ConsumeBool();
                NestedValues(b, items, length, content, own, in.ConsumeBool());
                break;
            }
            case 20: {  // valid: a long private value of an image, a binary left as a hole or a text
                const uint64_t mantissa = uint64_t{4098} + in.ConsumeIntegral<uint16_t>();
                const uint64_t length = mantissa << in.ConsumeIntegralInRange<int>(0, 18);
                PrivateValue(b, length, static_cast<Content>(in.ConsumeIntegralInRange<int>(0, 2)));
                break;
            }
            case 21: {  // valid: a folder of copies of the image, each with a long Image Comments
                const size_t files = Count(in, kMaxFolderFiles);
                const size_t length =
                    in.ConsumeBool() ? 10'240 : in.ConsumeIntegralInRange<size_t>(0, 10'240);
                FolderOfComments(b, length, static_cast<Content>(in.ConsumeIntegralInRange<int>(0, 1)),
                                 files);
                break;
            }
            case 22: {  // valid: an RT structure set of many contours
                const size_t rois = Count(in, 256);
                const size_t contours = Count(in, 50'000);
                const size_t points = Count(in, 2'400);
                RtStructureSet(b, rois, contours, points);
                break;
            }
            case 23: {  // valid: a DICOMDIR of many records with long texts
                const size_t records = Count(in, 65'535);
                const size_t length = in.ConsumeBool() ? (in.ConsumeBool() ? 4'000 : 4'097)
                                                       : in.ConsumeIntegralInRange<size_t>(0, 10'240);
                const auto content = static_cast<Content>(in.ConsumeIntegralInRange<int>(0, 1));
                DicomdirOfLongTexts(b, records, length, content, in.ConsumeBool());
                break;
            }
            default: {  // sequences nested in one another's item, as deep as the input says
                if (!b.InItem()) break;
                b.Invalid();
                const size_t levels = in.ConsumeIntegralInRange<size_t>(1, 127);
                const bool defined = in.ConsumeBool();
                for (size_t d = 0; d < levels && b.Depth() < 2 * 127 && !b.Full(); ++d) {
                    b.Element(Tag(0x0040, 0x0001), "AE", "X");
                    b.OpenSequence(Tag(0x0040, 0x0275), "SQ", defined);
                    b.OpenItem(defined);
                }
                break;
            }
        }
    }
    b.CloseAll();
}

// What a road cost at its cheapest run, what it took from the file after its parse under the
// library's allowance (at the most at once, never past the ceiling: a read past it is refused), and
// the most the allowance charged it at once (its parse's ledger and its takings).
struct Cost {
    double seconds = 0;
    double bytes = 0;
    uint64_t taken = 0;
    uint64_t charged = 0;
};

Cost MeasureOnce(const std::function<void()>& road) {
    quordcmtk::ReleaseCachedFile();
    held = 0;
    peak = 0;
    quordcmtk::detail::testing::ResetTakings();
    counting = true;
    const double start = CpuSeconds();
    road();
    const double seconds = CpuSeconds() - start;
    counting = false;
    quordcmtk::ReleaseCachedFile();
    const uint64_t taken = std::min(quordcmtk::detail::testing::TakingsPeak(), quordcmtk::kReadCeiling);
    return {seconds, static_cast<double>(peak.load()), taken, quordcmtk::detail::testing::ChargedPeak()};
}

// DCMTK's own work beside a road of a valid file, measured as a road is (once: a busy machine makes
// its bound on the road only more lenient).
struct Reference {
    bool done = false;  // DCMTK did it
    Cost cost;
    // Of work over many files, the time of one file's (each file's time is its own road's).
    double fileSeconds = -1;
    // Its cost in the ceiling's unit: a byte held or 10 ns spent.
    double Units() const {
        return std::max(cost.bytes,
                        (fileSeconds >= 0 ? fileSeconds : cost.seconds) / (kNanosecondsAByte * 1e-9));
    }
};

Reference MeasureDcmtk(const std::function<bool()>& work) {
    Reference r;
    r.cost = MeasureOnce([&] { r.done = work(); });
    return r;
}

// The input being run, for a measure of its roads in a fresh process.
const uint8_t* currentInput = nullptr;
size_t currentSize = 0;
// Set in a fresh process that measures that road of its input and those after it.
const char* FreshRoad() {
    static const char* road = std::getenv("KESTRANO_COST_FUZZ_ROAD");
    return road;
}
// The roads of the input left, judged by a fresh process already.
bool judgedAfresh = false;

// Whether the road and those after it are within their bounds when the input is run alone, in a
// fresh process (this program given the input and the road): its exit status says.
bool WithinInFreshProcess(const char* road) {
    const fs::path folder = TheFolders().base;
    const std::string input = (folder / "input").string();
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(currentInput, 1, currentSize, f) == currentSize;
    if (std::fclose(f) != 0 || !written) return false;
    // This program as it was started, even when its file was built again since.
    const std::string self = "/proc/self/exe";
    std::vector<std::string> args = {self,
                                     "-runs=1",
                                     "-rss_limit_mb=4096",
                                     "-timeout=300",
                                     "-artifact_prefix=" + (folder / "fresh-").string(),
                                     input};
    std::vector<std::string> env = {std::string("KESTRANO_COST_FUZZ_ROAD=") + road};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "KESTRANO_COST_FUZZ_ROAD=", 24) != 0) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A find: said, and the input kept by libFuzzer; with KESTRANO_COST_FUZZ_FINDS=<path>, also written
// there with the input's bytes (a run of several processes keeps no process's words).
[[noreturn]] void Find(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    if (const char* finds = std::getenv("KESTRANO_COST_FUZZ_FINDS"))
        if (FILE* f = std::fopen(finds, "a")) {
            for (size_t i = 0; i < currentSize; ++i) std::fprintf(f, "%02x", currentInput[i]);
            std::fprintf(f, " %s\n", what.c_str());
            std::fclose(f);
        }
    std::abort();
}

// One road of the file: what it runs, what its allowance counts, and for a valid file DCMTK's same
// work beside it.
struct Road {
    const char* name = "";
    std::function<Answer()> run;
    uint64_t weight = 0;     // the walk's weight of the file it reads
    uint64_t handedOut = 0;  // what it hands out beside (see the top of the file)
    // DCMTK's same work on a valid file (null: none stands beside it), and whether the file holds
    // what the road needs.
    const Reference* dcmtk = nullptr;
    bool needed = false;
    // What the road's own allowance charged it beyond the library's count (the RT reader's tree).
    uint64_t ownCharge = 0;
};

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// Runs the road and fails the input when the least of up to kRuns runs costs more than its bounds:
// the allowance for weight and what the road hands out (handedOut, and what it took from the file
// after its parse), and for a valid file DCMTK's bound. A valid file DCMTK's work takes within the
// share of the ceiling fails it at once when the road refuses it or is charged past it. A road past
// its time alone is measured again in a fresh process, with the roads after it, and fails only when it
// is past there too. The road's answer, or none when it is not judged here (a fresh process's roads
// before its own, the roads after one judged afresh).
std::optional<Answer> Check(const Road& road) {
    static bool reached = false;  // in a fresh process: the road it was given is reached
    if (FreshRoad() != nullptr && !reached) {
        if (std::strcmp(FreshRoad(), road.name) != 0) return std::nullopt;
        reached = true;
    }
    if (judgedAfresh) return std::nullopt;
    Answer answer;
    Cost least = MeasureOnce([&] { answer = road.run(); });
    // DCMTK's same work stands beside a road only where the file holds what the road needs.
    const Reference* dcmtk = road.needed && road.dcmtk != nullptr && road.dcmtk->done ? road.dcmtk : nullptr;
    const bool withinShare =
        dcmtk != nullptr && dcmtk->Units() <= kShare * static_cast<double>(quordcmtk::kReadCeiling);
    const std::string beside = dcmtk == nullptr
                                   ? std::string()
                                   : " (DCMTK's same work: " + Megabytes(dcmtk->cost.bytes) + ", " +
                                         std::to_string(dcmtk->cost.seconds) + " s of CPU)";
    if (withinShare && !answer.taken)
        Find("the " + std::string(road.name) + " refuses a valid file DCMTK's work takes within " +
             std::to_string(static_cast<int>(kShare * 100)) + "% of the ceiling" + beside + ": " +
             answer.why);
    const uint64_t charged = std::max({road.weight, least.charged, road.ownCharge});
    if (withinShare && answer.taken &&
        static_cast<double>(charged) > kChargeFloor + kChargeMultiple * dcmtk->Units())
        Find("the " + std::string(road.name) + " is charged " + Megabytes(static_cast<double>(charged)) +
             " for a valid file, more than " + Megabytes(kChargeFloor + kChargeMultiple * dcmtk->Units()) +
             beside +
             ": the same shape made larger would be refused before DCMTK's work reaches the ceiling");
    double allowedSeconds = 0, allowedBytes = 0;
    bool dcmtkBound = false;
    const auto allow = [&] {
        const double counted = static_cast<double>(road.weight) + static_cast<double>(road.handedOut) +
                               static_cast<double>(least.taken);
        allowedSeconds = kTimeFloorSeconds + kTimeMultiple * kNanosecondsAByte * 1e-9 * counted;
        allowedBytes = static_cast<double>(kBytesFloor) + kBytesMultiple * counted;
        if (withinShare) {
            const double seconds = kDcmtkTimeFloorSeconds + kDcmtkTimeMultiple * dcmtk->cost.seconds;
            const double bytes = kDcmtkBytesFloor + kDcmtkBytesMultiple * dcmtk->cost.bytes;
            dcmtkBound = seconds < allowedSeconds || bytes < allowedBytes;
            allowedSeconds = std::min(allowedSeconds, seconds);
            allowedBytes = std::min(allowedBytes, bytes);
        }
    };
    allow();
    int runs = 1;
    // A busy machine (a neighbour's work on the same core, the kernel reclaiming memory in this
    // thread's page faults) can cost a run many times its bounds for a moment: a road past them runs
    // again, after a pause that grows and with the allocator's freed memory handed back; after two
    // runs, one past four times its bounds fails without more.
    const auto again = [&] {
        // Past its time alone, in the fuzzing process: measured afresh (below), runs and all.
        if (FreshRoad() == nullptr && least.bytes <= allowedBytes) return false;
        const bool past = least.seconds > allowedSeconds || least.bytes > allowedBytes;
        const bool far = least.seconds > kFarPast * allowedSeconds || least.bytes > kFarPast * allowedBytes;
        return past && runs < kRuns && (runs < 2 || !far);
    };
    while (again()) {
        usleep(static_cast<useconds_t>(100'000) << (runs - 1));
        __sanitizer_purge_allocator();
        const Cost next = MeasureOnce([&] { static_cast<void>(road.run()); });
        least.seconds = std::min(least.seconds, next.seconds);
        least.bytes = std::min(least.bytes, next.bytes);
        least.taken = std::max(least.taken, next.taken);
        allow();
        ++runs;
    }
    // Every road's cost beside its bounds, for a look at one input's roads.
    static const bool report = std::getenv("KESTRANO_COST_FUZZ_REPORT") != nullptr;
    if (report) {
        std::fprintf(
            stderr, "%-36s %8.3f s (allowed %8.3f) %12.0f bytes (allowed %12.0f), taken %llu, charged %llu%s",
            road.name, least.seconds, allowedSeconds, least.bytes, allowedBytes,
            static_cast<unsigned long long>(least.taken), static_cast<unsigned long long>(charged),
            answer.taken ? "" : ", refused");
        if (dcmtk != nullptr)
            std::fprintf(stderr, "; DCMTK %8.3f s %12.0f bytes%s", dcmtk->cost.seconds, dcmtk->cost.bytes,
                         withinShare ? "" : " (past the share)");
        std::fprintf(stderr, "\n");
    }
    if (least.seconds <= allowedSeconds && least.bytes <= allowedBytes) return answer;
    // A long-lived process's allocator has scattered its chunks by what ran before: DCMTK's walks of
    // long lists of small nodes (its private creator cache, an item's elements) then miss the caches
    // at every step, at many times what the same file costs a process that reads it first. Such a
    // cost is the fuzzing process's history, not the file's: its time is taken again afresh.
    if (FreshRoad() == nullptr && least.bytes <= allowedBytes) {
        std::fprintf(stderr,
                     "the %s is past its time in this process (%.3f s of CPU, allowed %.3f): measured again, "
                     "with the roads after it, in a fresh process\n",
                     road.name, least.seconds, allowedSeconds);
        if (WithinInFreshProcess(road.name)) {
            std::fprintf(stderr, "the %s and the roads after it are within their bounds there\n", road.name);
            judgedAfresh = true;
            return std::nullopt;
        }
        Find("a road from the " + std::string(road.name) +
             " on costs more than its bounds in a fresh process too");
    }
    char text[512];
    std::snprintf(
        text, sizeof text,
        "the %s costs more than %s%s: %.3f s of CPU (allowed %.3f) and %.0f bytes at its peak "
        "(allowed %.0f), the least of %d runs; weight %llu bytes, handed out %llu bytes and %llu taken "
        "from the file after its parse",
        road.name, dcmtkBound ? "DCMTK's bound on a valid file" : "its allowance",
        FreshRoad() != nullptr ? " in a fresh process" : "", least.seconds, allowedSeconds, least.bytes,
        allowedBytes, runs, static_cast<unsigned long long>(road.weight),
        static_cast<unsigned long long>(road.handedOut), static_cast<unsigned long long>(least.taken));
    Find(text + beside);
}

// The values a frame of the file holds and its frames, as the library reads them (0 without pixels).
uint64_t PictureValues(const std::string& path, uint64_t& frames) {
    frames = 0;
    if (quordcmtk::GetPixelType(path) == quordcmtk::kNoPixelData) return 0;
    const long perFrame = quordcmtk::GetFrameValueCount(path);
    if (perFrame <= 0) return 0;
    std::string text;
    frames = 1;
    if (quordcmtk::ReadValue(path, 0x0028, 0x0008, text))
        frames = std::clamp(std::atol(text.c_str()), 1L, 1L << 20);
    return static_cast<uint64_t>(perFrame) * frames;
}

// The walk's weight of a file (0 when it refuses it).
uint64_t WalkWeight(const std::string& path) {
    uint64_t weight = 0;
    if (!quordcmtk::detail::WalkRefusal(path, quordcmtk::detail::WalkExtent::kWholeFile, nullptr, &weight)
             .empty())
        return 0;
    return weight;
}

// What the RT reader weighs the tree of the file at (its own allowance's count, with no ceiling to
// stop it), and the bytes it reads it from when it holds them whole (a deflated set, inflated); 0 when
// the file cannot be read so.
uint64_t RtTreeWeight(const std::string& path, uint64_t& inflated) {
    std::vector<uint8_t> bytes;
    inflated = 0;
    if (quordcmtk::NamesDeflatedSyntax(path)) {
        if (!quordcmtk::InflatedFileBytes(path, bytes)) return 0;
        inflated = bytes.size();
    } else {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return 0;
        uint8_t block[1 << 16];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    if (bytes.size() < 132) return 0;
    // The parse from the meta header on, as the reader starts after a preamble.
    TDicomParser parser(bytes.data() + 132, bytes.size() - 132, std::numeric_limits<uint64_t>::max());
    DCM_RTSTRUCT model;
    long headSize = 0;
    static_cast<void>(model.ReadRTSequences(parser, headSize));
    return parser.Weight();
}

// The tree of a DICOMDIR the workstation builds from its read (whole, or narrowed to the keys the
// export's question shows).
Answer TreeRead(const std::string& dicomdir, bool narrowed) {
    static const std::vector<std::string> kShown = {
        "0010,0020", "0010,0010", "0020,000d", "0008,0020", "0008,0030", "0020,0010", "0008,0050",
        "0008,1030", "0020,000e", "0008,0060", "0020,0011", "0004,1500", "0004,1511"};
    std::string why;
    const std::unique_ptr<Dcm_DICOMDIR> tree =
        narrowed ? Dcm_DICOMDIRFromFile(dicomdir, kShown, why) : Dcm_DICOMDIRFromFile(dicomdir, why);
    return {tree != nullptr, why};
}

// The image model's load of the file and its save as a copy (anonymised: as the anonymisation saves
// it), at target: refused when the model does not load it or the save refuses; a refusal must leave
// no file and say why.
Answer ImageModelSave(const std::string& path, const std::string& target, bool anonymised) {
    std::error_code ignored;
    fs::remove(target, ignored);
    Messages& messages = TheMessages();
    DCM_STRUCT image(path.c_str(), false, false);
    if (!image.IsOk()) return {false, "the image model does not load it: " + image.GetRefusal()};
    const size_t said = messages.count;
    DCM_STRUCT::SaveForm form;
    if (anonymised) {
        form.anonymised = true;
        form.replaced = {{0x0010, 0x0010, DCM_VR_PN, "ANONYMISED"}};
    }
    if (image.Save(target, form)) return {true, {}};
    if (fs::exists(target, ignored))
        Find("the image model's save refuses a copy and leaves a file at its target");
    if (messages.count == said) Find("the image model's save refuses a copy and says nothing");
    return {false, messages.last};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    // What the first read of any file sets up once (the dictionary, the converters, the codecs) is
    // no file's cost.
    quordcmtk::detail::EnsureInitialised();
    DJEncoderRegistration::registerCodecs();
    // The raw lossless encoder: DCMTK's "cooked" one (its default) writes its pad byte past the
    // frame it was given when the stream is longer than the frame, as noise makes it.
    DJLSEncoderRegistration::registerCodecs(0, 0, 0, 0, OFFalse);
    DcmRLEEncoderRegistration::registerCodecs();
    // The image model reads its tables beside the program.
    std::error_code ignored;
    Std_SetProgramFolder(fs::read_symlink("/proc/self/exe", ignored).parent_path().string() + "/");
    Std_SetDialogHandler(&TheMessages());
    const Folders& folders = TheFolders();
    Builder warm(Encoding::kExplicitLittle);
    warm.Element(0x00080005u, "CS", "ISO_IR 100");
    Head(warm);
    Picture(warm, Codec::kNative, 8, 1, 0, Table::kNone);
    for (Codec codec : {Codec::kJpegBaseline, Codec::kJpegLs, Codec::kRle, Codec::kJpeg2000})
        static_cast<void>(Frame(codec, 8));
    if (WriteData(warm, folders.file)) {
        std::vector<std::string> values;
        static_cast<void>(quordcmtk::ReadValues(folders.file, {{0x0008, 0x0005}, {0x0010, 0x0010}}, values));
        DcmFileFormat parsed;
        static_cast<void>(parsed.loadFile(folders.file.c_str()));
        static_cast<void>(quordcmtk::CreateDicomdir(folders.in.string(), (folders.in / "DICOMDIR").string()));
        static_cast<void>(ImageModelSave(folders.file, (folders.out / "copy.dcm").string(), true));
        quordcmtk::ReleaseCachedFile();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    currentInput = data;
    currentSize = size;
    judgedAfresh = false;
    const Folders& folders = TheFolders();
    const std::string& path = folders.file;
    FuzzedDataProvider in(data, size);
    Builder b(static_cast<Encoding>(in.ConsumeIntegralInRange<int>(0, 3)));
    Build(in, b);
    folders.Clear();
    if (!WriteData(b, path)) return 0;

    // The file built, kept for a look with DCMTK's tools when a run is given one input: linked where
    // it can be (a copy of a file of holes would write their zeros), else copied.
    if (const char* keep = std::getenv("KESTRANO_COST_FUZZ_KEEP")) {
        std::error_code failed;
        fs::remove(keep, failed);
        fs::create_hard_link(path, keep, failed);
        if (failed) fs::copy_file(path, keep, fs::copy_options::overwrite_existing, failed);
    }
    quordcmtk::detail::EnsureInitialised();
    quordcmtk::ReleaseCachedFile();
    // A valid file: DCMTK's own work beside the roads, where it takes it.
    const bool valid = b.valid && DcmtkLoad(path);
    if (std::getenv("KESTRANO_COST_FUZZ_REPORT") != nullptr)
        std::fprintf(stderr, "built %s%s%s%s%s, %zu file(s), %llu objects, %zu bytes and %llu of holes\n",
                     valid     ? "a valid data set"
                     : b.valid ? "a data set DCMTK does not load"
                               : "a data set",
                     b.picture ? ", a picture" : "", b.rt ? ", an RT structure set" : "",
                     b.dicomdir ? ", a DICOMDIR" : "",
                     b.characterSet.empty() ? "" : (", " + b.characterSet).c_str(), b.folderFiles,
                     static_cast<unsigned long long>(b.Objects()), b.Bytes().size(),
                     static_cast<unsigned long long>(b.HoleBytes()));
    Reference parse, conversion, utf8Copy, index, rt;
    const std::string dcmtkCopy = (folders.out / "dcmtk.dcm").string();
    const std::string dcmtkDicomdir = (folders.in / "DCMTKDIR").string();
    std::set<std::string> dcmtkIndexed;
    std::error_code ignored;
    const std::vector<std::string> names = FolderFiles(folders.in.string());
    const size_t files = names.size();
    const size_t sample = std::min(files, kDcmtkIndexes);
    if (valid) {
        parse = MeasureDcmtk([&] { return DcmtkLoad(path); });
        conversion = MeasureDcmtk([&] { return DcmtkConvert(path, dcmtkCopy); });
        utf8Copy = MeasureDcmtk([&] { return DcmtkConvert(path, dcmtkCopy, true); });
        if (!b.dicomdir) {
            // DCMTK's DICOMDIR interface over a sample of the folder, its work drawn out to the folder's
            // files in linear time: what it holds and spends for one file, and for each file more what
            // the sample added a file. Its time a file is what stands beside the ceiling: the
            // creation's time grows with its files, what it holds at once does not but for its records.
            const std::vector<std::string> first(names.begin(), names.begin() + static_cast<long>(sample));
            const Reference one = MeasureDcmtk([&] {
                return DcmtkIndex(folders.in.string(), {first.front()}, dcmtkDicomdir, dcmtkIndexed);
            });
            index = sample > 1 ? MeasureDcmtk([&] {
                return DcmtkIndex(folders.in.string(), first, dcmtkDicomdir, dcmtkIndexed);
            })
                               : one;
            if (std::getenv("KESTRANO_COST_FUZZ_REPORT") != nullptr)
                std::fprintf(
                    stderr,
                    "DCMTK's DICOMDIR interface: 1 file %.3f s %.0f bytes, %zu files %.3f s %.0f bytes\n",
                    one.cost.seconds, one.cost.bytes, sample, index.cost.seconds, index.cost.bytes);
            if (index.done && sample > 1) {
                const double apart = static_cast<double>(sample - 1);
                const double bytes = std::max(0.0, index.cost.bytes - one.cost.bytes) / apart;
                const double seconds = std::max(0.0, index.cost.seconds - one.cost.seconds) / apart;
                index.cost.bytes = one.cost.bytes + bytes * static_cast<double>(files - 1);
                index.cost.seconds = one.cost.seconds + seconds * static_cast<double>(files - 1);
                index.fileSeconds = std::max(one.cost.seconds, seconds);
            }
        }
        if (b.rt) rt = MeasureDcmtk([&] { return DcmtkRtRead(path); });
        fs::remove(dcmtkCopy, ignored);
        fs::remove(dcmtkDicomdir, ignored);
    }
    uint64_t weight = 0;
    const std::string refused =
        quordcmtk::detail::WalkRefusal(path, quordcmtk::detail::WalkExtent::kWholeFile, nullptr, &weight);
    if (!refused.empty()) {
        // The walk refuses it for every road.
        if (valid && parse.Units() <= kShare * static_cast<double>(quordcmtk::kReadCeiling))
            Find("every road refuses a valid file DCMTK parses within " +
                 std::to_string(static_cast<int>(kShare * 100)) + "% of the ceiling (" +
                 Megabytes(parse.cost.bytes) + ", " + std::to_string(parse.cost.seconds) +
                 " s of CPU): " + refused);
        return 0;
    }
    // The file's bytes (its holes are no bytes of it: what a road reads of them it takes under the
    // library's allowance).
    const uint64_t stored = fs::file_size(path, ignored);
    const uint64_t fileBytes = ignored ? 0 : stored - std::min(stored, b.HoleBytes());
    uint64_t frames = 0;
    const uint64_t values = PictureValues(path, frames);
    const uint64_t picture = std::min(values, kMaxPictureValues) * 4;
    const uint64_t texts = b.Texts() * kTextCharge;
    // What a copy must carry: the source's elements as DCMTK's parse gives them.
    const Elements source = DcmtkElements(path);
    quordcmtk::ReleaseCachedFile();

    // DCMTK's parse of the whole file, as the loads hand it the file once the walk lets it through.
    Check({"DCMTK parse", [&] { return Answer{DcmtkLoad(path), {}}; }, weight, 0});

    // The header read and the text conversion of the image model's entries (a folder's scan reads
    // them so), then the values as a list of tags or a dump shows them.
    Check({"header read", [&] { return HeaderRead(path); }, weight, texts, &parse, true});
    Check({"shown values read", [&] { return ShownValuesRead(path); }, weight, texts, &parse, true});

    // The load, its questions asked in one scope as the image model asks them: the whole file, the
    // header's values, then every frame's values.
    std::vector<int32_t> buffer(values <= kMaxPictureValues ? values : 0);
    Check({"load", [&] { return Load(path, buffer, static_cast<int>(frames), true); }, weight,
           fileBytes + picture + texts, b.picture ? &conversion : &parse, true});

    const std::string bmp = (folders.out / "picture.bmp").string();
    Check({"picture export", [&] { return PictureExport(path, bmp); }, weight, fileBytes + picture,
           &conversion, b.picture});

    // A DICOMDIR's conversion writes it twice (to learn where its records land, then with offsets that
    // name them there) and parses what it wrote back to check its links: its parse again. A refused
    // conversion leaves no file.
    const std::string converted = (folders.out / "converted.dcm").string();
    const std::optional<Answer> conversionAnswer =
        Check({"conversion",
               [&] {
                   fs::remove(converted, ignored);
                   return Conversion(path, converted);
               },
               weight, fileBytes + picture + texts + (b.dicomdir ? weight : 0), &conversion, true});
    if (conversionAnswer && !conversionAnswer->taken && fs::exists(converted, ignored))
        Find("the conversion refuses the file and leaves a file at its target: " + conversionAnswer->why);

    // The copy's read: whole, or refused saying why. Its elements go within the run that made them
    // (a block of an earlier run freed in a later one would count against it), their tags kept.
    std::vector<uint32_t> copiedTags;
    const std::optional<Answer> copied = Check({"copy's read",
                                                [&] {
                                                    std::vector<quordcmtk::EncodedElement> elements;
                                                    const Answer answer = CopyRead(path, elements);
                                                    copiedTags = TagsOf(elements);
                                                    return answer;
                                                },
                                                weight, fileBytes + texts, &utf8Copy, true});
    if (copied && copied->taken && source.read) {
        const std::string missing = Missing(source, copiedTags, nullptr);
        if (!missing.empty()) Find("the copy's read answers true without elements of its source: " + missing);
    }
    if (copied && !copied->taken && copied->why == "it said nothing")
        Find("the copy's read refuses the file and says nothing");

    // The image model's load and save, as the plain save writes a copy; then as the anonymisation
    // does. A copy written carries the source's elements but those the save sets.
    const std::string copy = (folders.out / "copy.dcm").string();
    const std::optional<Answer> saved =
        Check({"image model's save", [&] { return ImageModelSave(path, copy, false); }, weight,
               fileBytes + 2 * picture + texts, &utf8Copy, b.picture});
    if (saved && saved->taken && source.read) {
        const std::string missing = Missing(source, DcmtkElements(copy).tags, SaveSets);
        if (!missing.empty())
            Find("the image model's save writes a copy without elements of its source: " + missing);
    }
    const std::optional<Answer> anonymised =
        Check({"image model's anonymisation", [&] { return ImageModelSave(path, copy, true); }, weight,
               fileBytes + 2 * picture + texts, &utf8Copy, b.picture});
    if (anonymised && anonymised->taken && copied && !copied->taken)
        Find("the anonymisation writes a copy of a file whose copy's read is refused: " + copied->why);
    fs::remove(copy, ignored);

    // The RT structure set reader, as Open > Dicom-RT reads the file (the tree and the set's
    // information), with what it weighs its tree at.
    // A deflated set is read inflated: the reader holds its bytes beside its tree.
    uint64_t inflated = 0;
    const uint64_t rtWeight = b.sopClass == kRtStructureSet ? RtTreeWeight(path, inflated) : 0;
    Check({"RT structure set read",
           [&] {
               if (!quordcmtk::IsDicomRTFile(path)) return Answer{false, "it is not an RT structure set"};
               const size_t said = TheMessages().count;
               DCM_HEADER header{};
               DCM_RTSTRUCT set(path.c_str(), &header);
               const bool read = set.GetRootSequence() != nullptr;
               return Answer{read, read || TheMessages().count == said ? std::string() : TheMessages().last};
           },
           weight, std::min(rtWeight, quordcmtk::kReadCeiling) + inflated, &rt, b.rt, rtWeight});

    // The DICOMDIR creation over the file's folder (it and its copies, each parsed in turn); every file
    // DCMTK's DICOMDIR interface indexes must be indexed, and every copy when it indexes every file of
    // its sample (they differ in their instance alone).
    const std::string dicomdir = (folders.in / "DICOMDIR").string();
    std::set<std::string> indexed;
    const std::optional<Answer> created =
        Check({"DICOMDIR creation", [&] { return DicomdirCreation(folders.in.string(), dicomdir, &indexed); },
               weight, (files - 1) * weight, &index, !dcmtkIndexed.empty()});
    if (created && index.done) {
        std::set<std::string> due = dcmtkIndexed;
        if (dcmtkIndexed.size() == sample) due.insert(names.begin(), names.end());
        std::vector<std::string> left;
        for (const std::string& name : due)
            if (indexed.count(name) == 0) left.push_back(name);
        if (!left.empty())
            Find("the DICOMDIR creation leaves out " + std::to_string(left.size()) + " of " +
                 std::to_string(due.size()) + " valid files DCMTK's DICOMDIR interface indexes (" +
                 left.front() + " first): " + created->why);
    }
    Reference made;
    if (valid && fs::exists(dicomdir, ignored)) made = MeasureDcmtk([&] { return DcmtkLoad(dicomdir); });
    const uint64_t madeWeight = fs::exists(dicomdir, ignored) ? WalkWeight(dicomdir) : weight;
    Check({"read of the DICOMDIR made", [&] { return DicomdirRead(dicomdir); }, madeWeight, 0, &made,
           created && created->taken});
    // The workstation's tree of it (DCM_COMMAND's read of a DICOMDIR), built beside that read.
    Check({"tree read of the DICOMDIR made", [&] { return TreeRead(dicomdir, false); }, madeWeight, 0, &made,
           created && created->taken});
    // The DICOMDIR read of the file itself: it loads every value.
    Check({"DICOMDIR read of the file", [&] { return DicomdirNodesRead(path); }, weight,
           fileBytes + picture + texts, &conversion, b.dicomdir});
    Check({"DICOMDIR tree read of the file", [&] { return TreeRead(path, false); }, weight,
           fileBytes + picture + texts, &conversion, b.dicomdir});
    // The export's question's read of the file: the records' type, links and the keys it shows, and
    // the files they reference; and the tree of those keys.
    Check({"narrowed DICOMDIR read of the file", [&] { return NarrowedDicomdirRead(path); }, weight, texts,
           &parse, b.dicomdir});
    Check({"narrowed DICOMDIR tree read of the file", [&] { return TreeRead(path, true); }, weight, texts,
           &parse, b.dicomdir});
    fs::remove(dicomdir, ignored);
    return 0;
}
