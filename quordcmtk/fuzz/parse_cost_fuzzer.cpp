// libFuzzer target whose oracle is cost: the input is a small program that builds a data set (tags
// and their order, VRs, lengths, private creators and their texts, nesting, defined and undefined
// lengths, value multiplicity, character sets and the texts they decode, values longer than a parse
// reads, up to a GiB of zeros a value left as holes of the file, elements inside the meta header's
// group length, compressed pictures cut into fragments, with more streams than frames and an offset
// table that lies, DICOMDIRs whose records cycle through many character sets, empty copies of a
// private creator's tag; runs of thousands of elements or items from a few bytes), stored plain
// (explicit or implicit little endian, explicit big endian, a compressed syntax) or deflated (whose
// zeros are inflated bytes: at most 8 MiB a value). A file the safety walk lets through is then taken
// down every road the library offers it (LLVMFuzzerTestOneInput lists them), and each road must cost
// no more than its allowance.
//
// The allowance rule. The walk weighs a file in bytes of the parse ceiling (300 MB stand for 3 s:
// 10 ns a byte). A road may hold at its peak (bytes counted by the allocator's hooks) at most
//     2 MiB + 2 x (weight + what the road hands out)
// and spend at most (CPU time of the thread that runs it)
//     0.1 s + 8 x 10 ns x (weight + what the road hands out).
// What a road hands out:
// - what it took from the file after the parse under the library's one allowance for such reads
//   (core/qd_value_reads.h): the values the parse left in the file that it loaded or read, in the
//   form the library weighs them, at the most it held at once, never past the ceiling (a read that
//   would pass it must be refused: one the library does not weigh is a cost no allowance covers);
// - for the roads that make the picture or write the file again (the load with its pixel reads, the
//   picture export, the conversion, the DICOMDIR read of the file itself, which loads every value),
//   the file's bytes (its holes are none: what is read of them is taken as above) and the picture
//   (every frame's values at 4 bytes);
// - for the roads that convert texts to UTF-8 (the header reads, the load, the conversion, the
//   DICOMDIR reads of the file), 1 KB for each text value beyond ASCII;
// - for the conversion of a DICOMDIR, which writes it twice and parses it back to check the links of
//   its records, the weight again.
// The roads that read a header alone (the parse, the DICOMDIR creation and the read of the DICOMDIR
// made) hand out nothing else. The multiples absorb what the instrumented build and a shared machine
// cost beyond a release build alone; the floors the process's own noise.
// A road past its allowance is run again, up to five runs in all, pausing longer before each (0.1 s,
// then 0.2, 0.4, 0.8), and fails only when the least of its runs is past it (a busy machine costs a
// run many times its allowance for a moment, not for seconds); after two runs past four times its
// allowance, it fails without more. In the fuzzing process, a road past its time alone is measured
// again at once in a fresh process (this program run on the input alone, measuring that road and the
// roads after it as above), and fails only when it is past there too: in a process that has run
// thousands of inputs, the allocator's chunks lie scattered, and DCMTK's walks of long lists of small
// nodes miss the caches at every step (the parse of 30,000 empty copies of a creator's tag, then
// 5,000 private elements: 0.8 s in a fresh process, 10.4 s after the corpus), a cost of the process's
// history rather than of the file.
// Run it with -rss_limit_mb=4096 -timeout=300 (a file past the oracle can cost seconds a road) and
// -len_control=0 -max_len=128 (the shapes of several steps take inputs of tens of bytes). With
// KESTRANO_COST_FUZZ_REPORT set, each road's cost and allowance is printed; with
// KESTRANO_COST_FUZZ_KEEP=<path>, the file built is kept there. parse_cost_seeds.py writes the seeds
// of the shapes at their harmful sizes.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <openjpeg.h>
#include <sanitizer/allocator_interface.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_value_reads.h"
#include "prescan/qd_prescan.h"

namespace {

namespace fs = std::filesystem;

// The allowance (see the top of the file).
constexpr double kTimeMultiple = 8.0;
constexpr double kNanosecondsAByte = 10.0;
constexpr double kTimeFloorSeconds = 0.1;
constexpr double kBytesMultiple = 2.0;
constexpr uint64_t kBytesFloor = uint64_t{2} << 20;
// Runs of a road past its allowance before it fails: the least of them counts; after two, a road past
// this multiple of its allowance fails without more.
constexpr int kRuns = 5;
constexpr double kFarPast = 4.0;
// What one input may build: enough for the quadratic costs to show (tens of thousands of objects),
// few enough that each run takes at most seconds.
constexpr uint64_t kMaxObjects = 400'000;
constexpr size_t kMaxBytes = size_t{48} << 20;
// What converting one text value to UTF-8 hands out, in the weight's unit: a decoder's call, the
// text made and put back in place of the value (what the walk does not weigh).
constexpr uint64_t kTextCharge = 1024;
// The largest picture the load reads (values of 4 bytes in a buffer of the fuzzer's own).
constexpr uint64_t kMaxPictureValues = uint64_t{32} << 20;
// Values of zeros the file holds as holes (sparse: they cost no disk and no memory to build), each
// past what a road may read of it, together past what a few roads may: a few GiB, short of the 4 GiB
// a defined length counts. A deflated data set holds no hole: its zeros are inflated bytes.
constexpr uint64_t kMaxHoleValue = uint64_t{1} << 30;
constexpr uint64_t kMaxHoleBytes = uint64_t{3} << 30;
constexpr uint64_t kMaxDeflatedZeros = uint64_t{8} << 20;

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

// The process's folders: the input (alone in its folder, which the DICOMDIR creation indexes) and
// what the roads write.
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
};

const Folders& TheFolders() {
    static const Folders folders;
    return folders;
}

uint32_t Tag(uint16_t group, uint16_t element) {
    return static_cast<uint32_t>(group) << 16 | element;
}

enum class Encoding { kExplicitLittle, kImplicitLittle, kExplicitBig, kDeflated };

const char* const kVrs[] = {"LO", "SH", "CS", "DS", "IS", "US", "UL", "FD", "PN", "UI", "DA", "AT",
                            "ST", "LT", "UT", "OB", "OW", "UN", "SQ", "UC", "FL", "SS", "TM", "xx"};

bool LongLength(const char* vr) {
    static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD", "OL", "UC", "UR", "OV"};
    for (const char* l : kLong)
        if (vr[0] == l[0] && vr[1] == l[1]) return true;
    return false;
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, static_cast<uint16_t>(v));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}

// One element in explicit VR little endian (the meta header's encoding).
void PutElement(std::vector<uint8_t>& out, uint32_t tag, const char* vr, const std::string& value) {
    std::string v = value;
    if (!LongLength(vr) && v.size() > 0xFFFE) v.resize(0xFFFE);
    if (v.size() & 1) v.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    PutU16(out, static_cast<uint16_t>(tag >> 16));
    PutU16(out, static_cast<uint16_t>(tag));
    out.push_back(static_cast<uint8_t>(vr[0]));
    out.push_back(static_cast<uint8_t>(vr[1]));
    if (LongLength(vr)) {
        PutU16(out, 0);
        PutU32(out, static_cast<uint32_t>(v.size()));
    } else {
        PutU16(out, static_cast<uint16_t>(v.size()));
    }
    out.insert(out.end(), v.begin(), v.end());
}

// A compressed (or native) picture the data set holds.
enum class Codec { kNative, kJpegBaseline, kJpegLs, kRle, kJpeg2000 };

const char* SyntaxOf(Codec codec) {
    switch (codec) {
        case Codec::kJpegBaseline: return "1.2.840.10008.1.2.4.50";
        case Codec::kJpegLs: return "1.2.840.10008.1.2.4.80";
        case Codec::kRle: return "1.2.840.10008.1.2.5";
        case Codec::kJpeg2000: return "1.2.840.10008.1.2.4.90";
        default: return "1.2.840.10008.1.2.1";
    }
}

// The data set under construction, its containers open on a stack; lengths of defined-length
// containers are patched when they close. Elements meant for the meta header (strays within its
// group length) are kept apart.
class Builder {
  public:
    explicit Builder(Encoding encoding) : encoding_(encoding) {}

    bool Full() const { return objects_ >= kMaxObjects || bytes_.size() + strays_.size() >= kMaxBytes; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const std::vector<uint8_t>& Strays() const { return strays_; }
    Encoding encoding() const { return encoding_; }
    // The elements, items and fragments built.
    uint64_t Objects() const { return objects_; }
    // The text values built whose bytes go beyond ASCII (the values a text conversion converts).
    uint64_t Texts() const { return texts_; }
    // The picture's encoding, when one was built with a compressed syntax.
    Codec codec = Codec::kNative;
    // The data set is a DICOMDIR's (its meta header names the Media Storage Directory class).
    bool dicomdir = false;
    // A value of length zeros left as a hole of the file (each hole's bytes come before Bytes()[at]).
    struct Hole {
        size_t at;
        uint64_t length;
    };
    const std::vector<Hole>& Holes() const { return holes_; }
    uint64_t HoleBytes() const { return holeBytes_; }

    // An element header of tag and VR, its length field counting length.
    void Header(uint32_t tag, const char* vr, uint32_t length) {
        U16(static_cast<uint16_t>(tag >> 16));
        U16(static_cast<uint16_t>(tag));
        if (encoding_ == Encoding::kImplicitLittle) {
            U32(length);
        } else {
            bytes_.push_back(static_cast<uint8_t>(vr[0]));
            bytes_.push_back(static_cast<uint8_t>(vr[1]));
            if (LongLength(vr)) {
                U16(0);
                U32(length);
            } else {
                U16(static_cast<uint16_t>(length));
            }
        }
        uint32_t& highest = open_.empty() ? topHighest_ : open_.back().highest;
        highest = std::max(highest, tag);
        ++objects_;
    }
    void Element(uint32_t tag, const char* vr, const std::string& value) {
        std::string v = value;
        if (!LongLength(vr) && encoding_ != Encoding::kImplicitLittle && v.size() > 0xFFFE) v.resize(0xFFFE);
        if (v.size() & 1) v.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
        Header(tag, vr, static_cast<uint32_t>(v.size()));
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        if (Text(vr) &&
            std::any_of(v.begin(), v.end(), [](char c) { return (c & 0x80) != 0 || c == '\x1b'; }))
            ++texts_;
    }
    // An element whose value is length zeros, a hole of the file (deflated: zeros, at most
    // kMaxDeflatedZeros of them); none when the holes would pass kMaxHoleBytes.
    void HoleElement(uint32_t tag, const char* vr, uint64_t length) {
        length = std::min(length, kMaxHoleValue) & ~uint64_t{1};
        // Only a long VR's length field counts past 64 KiB in explicit VR.
        if (encoding_ != Encoding::kImplicitLittle && !LongLength(vr)) vr = "UN";
        if (encoding_ == Encoding::kDeflated || length == 0) {
            Element(tag, vr, std::string(static_cast<size_t>(std::min(length, kMaxDeflatedZeros)), '\0'));
            return;
        }
        if (holeBytes_ + length > kMaxHoleBytes) return;
        Header(tag, vr, static_cast<uint32_t>(length));
        holes_.push_back({bytes_.size(), length});
        holeBytes_ += length;
    }
    // An element of the meta header's group length that belongs to no meta header.
    void Stray(uint32_t tag, const char* vr, const std::string& value) {
        PutElement(strays_, tag, vr, value);
        ++objects_;
    }
    // The highest tag of the item (or data set) open.
    uint32_t Highest() const { return open_.empty() ? topHighest_ : open_.back().highest; }
    // Sequences and items; defined: the length is patched at the close.
    void OpenSequence(uint32_t tag, const char* vr, bool defined) {
        const uint64_t before = objects_;
        Header(tag, vr, defined ? 0 : 0xFFFFFFFFu);
        open_.push_back({true, defined, bytes_.size(), bytes_.size() - 4, before, texts_, 0});
    }
    bool InSequence() const { return !open_.empty() && open_.back().sequence; }
    bool InItem() const { return open_.empty() || !open_.back().sequence; }
    size_t Depth() const { return open_.size(); }
    void OpenItem(bool defined) {
        const uint64_t before = objects_;
        Tag(0xFFFE, 0xE000);
        U32(defined ? 0 : 0xFFFFFFFFu);
        ++objects_;
        open_.push_back({false, defined, bytes_.size(), bytes_.size() - 4, before, texts_, 0});
    }
    void Close() {
        if (open_.empty()) return;
        const Open o = open_.back();
        open_.pop_back();
        if (o.defined) {
            Patch(o.lengthAt, static_cast<uint32_t>(bytes_.size() - o.start + HolesFrom(o.start)));
        } else {
            Tag(0xFFFE, o.sequence ? 0xE0DD : 0xE00D);
            U32(0);
        }
        const size_t header = o.sequence ? SequenceHeader() : 8;
        lastStart_ = o.start - header;
        lastEnd_ = bytes_.size();
        lastObjects_ = objects_ - o.objects;
        lastTexts_ = texts_ - o.texts;
    }
    void CloseAll() {
        while (!open_.empty()) Close();
    }
    // The container closed last, again, count times (a flood of items or sequences from a few bytes).
    void Repeat(size_t count) {
        if (lastEnd_ <= lastStart_ || lastEnd_ > bytes_.size()) return;
        // The holes within it (one at its end is its last value's).
        std::vector<Hole> within;
        uint64_t withinBytes = 0;
        for (const Hole& h : holes_)
            if (h.at > lastStart_ && h.at <= lastEnd_) {
                within.push_back({h.at - lastStart_, h.length});
                withinBytes += h.length;
            }
        for (size_t i = 0; i < count && !Full() && holeBytes_ + withinBytes <= kMaxHoleBytes; ++i) {
            const std::vector<uint8_t> copy(bytes_.begin() + static_cast<long>(lastStart_),
                                            bytes_.begin() + static_cast<long>(lastEnd_));
            for (const Hole& h : within) holes_.push_back({bytes_.size() + h.at, h.length});
            holeBytes_ += withinBytes;
            bytes_.insert(bytes_.end(), copy.begin(), copy.end());
            objects_ += lastObjects_;
            texts_ += lastTexts_;
        }
    }
    // Encapsulated pixel data: an offset table (offsets, may be empty), then the fragments given.
    void Encapsulated(const std::vector<uint32_t>& offsets,
                      const std::vector<std::pair<const uint8_t*, size_t>>& parts) {
        Header(0x7FE00010u, "OB", 0xFFFFFFFFu);
        Tag(0xFFFE, 0xE000);
        U32(static_cast<uint32_t>(offsets.size() * 4));
        for (uint32_t o : offsets) {
            bytes_.push_back(static_cast<uint8_t>(o));
            bytes_.push_back(static_cast<uint8_t>(o >> 8));
            bytes_.push_back(static_cast<uint8_t>(o >> 16));
            bytes_.push_back(static_cast<uint8_t>(o >> 24));
        }
        ++objects_;
        for (const auto& [data, size] : parts) {
            if (Full()) break;
            Tag(0xFFFE, 0xE000);
            U32(static_cast<uint32_t>(size));
            bytes_.insert(bytes_.end(), data, data + size);
            ++objects_;
        }
        Tag(0xFFFE, 0xE0DD);
        U32(0);
    }
    // Encapsulated pixel data of count fragments of length bytes.
    void Fragments(size_t count, uint32_t length) {
        Header(0x7FE00010u, "OB", 0xFFFFFFFFu);
        for (size_t i = 0; i <= count && !Full(); ++i) {
            Tag(0xFFFE, 0xE000);
            U32(i == 0 ? 0 : length);
            if (i > 0) bytes_.insert(bytes_.end(), length, 0);
            ++objects_;
        }
        Tag(0xFFFE, 0xE0DD);
        U32(0);
    }

  private:
    struct Open {
        bool sequence;
        bool defined;
        size_t start;      // the first byte of its content
        size_t lengthAt;   // its length field
        uint64_t objects;  // the objects built before it
        uint64_t texts;    // the texts built before it
        uint32_t highest;  // of an item: its highest tag
    };
    static bool Text(const char* vr) {
        static const char* const kTexts[] = {"SH", "LO", "ST", "LT", "UT", "PN", "UC"};
        for (const char* t : kTexts)
            if (vr[0] == t[0] && vr[1] == t[1]) return true;
        return false;
    }
    // The bytes of the holes from byte at of Bytes() on.
    uint64_t HolesFrom(size_t at) const {
        uint64_t sum = 0;
        for (auto h = holes_.rbegin(); h != holes_.rend() && h->at > at; ++h) sum += h->length;
        return sum;
    }
    // The header of a sequence: a 32-bit length field, after two reserved bytes in explicit VR.
    size_t SequenceHeader() const { return encoding_ == Encoding::kImplicitLittle ? 8 : 12; }
    bool Big() const { return encoding_ == Encoding::kExplicitBig; }
    void U16(uint16_t v) {
        if (Big()) {
            bytes_.push_back(static_cast<uint8_t>(v >> 8));
            bytes_.push_back(static_cast<uint8_t>(v));
        } else {
            bytes_.push_back(static_cast<uint8_t>(v));
            bytes_.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    void U32(uint32_t v) {
        if (Big()) {
            U16(static_cast<uint16_t>(v >> 16));
            U16(static_cast<uint16_t>(v));
        } else {
            U16(static_cast<uint16_t>(v));
            U16(static_cast<uint16_t>(v >> 16));
        }
    }
    void Tag(uint16_t group, uint16_t element) {
        U16(group);
        U16(element);
    }
    void Patch(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes_[at + static_cast<size_t>(i)] =
                static_cast<uint8_t>(Big() ? v >> (24 - 8 * i) : v >> (8 * i));
    }

    Encoding encoding_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> strays_;
    std::vector<Open> open_;
    std::vector<Hole> holes_;
    uint64_t holeBytes_ = 0;
    uint32_t topHighest_ = 0;
    uint64_t objects_ = 0;
    uint64_t texts_ = 0;
    // The container closed last: its bytes, its objects (itself included) and its texts.
    size_t lastStart_ = 0, lastEnd_ = 0;
    uint64_t lastObjects_ = 0, lastTexts_ = 0;
};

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

// The tags of the image model's header reads on which a value of zeros is left as a hole, with a VR
// of a 32-bit length for explicit VR (in implicit VR the dictionary's: names and descriptions are
// texts, Frame Increment Pointer a run of tags).
struct HoleTag {
    uint32_t tag;
    const char* vr;
};
const HoleTag kHoleTags[] = {
    {0x00081030u, "UT"},  // Study Description
    {0x0008103Eu, "UC"},  // Series Description
    {0x00091000u, "UN"},  // a private element without its creator
    {0x00100010u, "UC"},  // Patient's Name
    {0x00204000u, "UT"},  // Image Comments
    {0x00210FFEu, "UN"},  // a private element without its creator
    {0x00280009u, "UN"},  // Frame Increment Pointer
    {0x00280030u, "UN"},  // Pixel Spacing
    {0x00281050u, "UN"},  // Window Center
    {0x00281201u, "OW"},  // Red Palette Color Lookup Table Data
    {0x00281202u, "OW"},  // Green Palette Color Lookup Table Data
};

// A text that needs its character set to decode: Latin-1 letters after an escape, a JIS X 0208
// character between escapes, or the input's bytes.
std::string Text(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return std::string("\x1b-A\xe9T\xe9^X");
        case 1: return std::string("\x1b$B\x30\x21\x1b(B^A");
        default: return in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 16));
    }
}

// A noise picture of side x side 8-bit values: the costliest content for every codec.
std::vector<uint8_t> Noise(uint16_t side) {
    std::vector<uint8_t> values(static_cast<size_t>(side) * side);
    uint32_t state = 12345;
    for (uint8_t& v : values) {
        state = state * 1103515245u + 12345u;
        v = static_cast<uint8_t>(state >> 16);
    }
    return values;
}

// OpenJPEG's output, kept in memory.
struct Written {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

OPJ_SIZE_T WriteOut(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* w = static_cast<Written*>(user);
    if (w->at + count > w->bytes.size()) w->bytes.resize(w->at + count);
    std::memcpy(w->bytes.data() + w->at, buffer, count);
    w->at += count;
    return count;
}

OPJ_OFF_T SkipOut(OPJ_OFF_T count, void* user) {
    auto* w = static_cast<Written*>(user);
    w->at += static_cast<size_t>(count);
    if (w->at > w->bytes.size()) w->bytes.resize(w->at);
    return count;
}

OPJ_BOOL SeekOut(OPJ_OFF_T position, void* user) {
    auto* w = static_cast<Written*>(user);
    w->at = static_cast<size_t>(position);
    if (w->at > w->bytes.size()) w->bytes.resize(w->at);
    return OPJ_TRUE;
}

std::vector<uint8_t> EncodeJpeg2000(const std::vector<uint8_t>& values, uint16_t side) {
    opj_image_cmptparm_t parameter;
    std::memset(&parameter, 0, sizeof parameter);
    parameter.dx = parameter.dy = 1;
    parameter.w = parameter.h = side;
    parameter.prec = 8;
    opj_image_t* image = opj_image_create(1, &parameter, OPJ_CLRSPC_GRAY);
    if (image == nullptr) return {};
    image->x1 = image->y1 = side;
    for (size_t i = 0; i < values.size(); ++i) image->comps[0].data[i] = values[i];
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0;
    settings.cp_disto_alloc = 1;
    settings.irreversible = 0;
    settings.numresolution = side >= 32 ? 6 : 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    Written written;
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &written, nullptr);
    opj_stream_set_write_function(stream, WriteOut);
    opj_stream_set_skip_function(stream, SkipOut);
    opj_stream_set_seek_function(stream, SeekOut);
    const bool ok = opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? written.bytes : std::vector<uint8_t>();
}

// DCMTK's encoding of the picture into syntax: its one frame's fragments joined.
std::vector<uint8_t> EncodeWithDcmtk(const std::vector<uint8_t>& values, uint16_t side,
                                     E_TransferSyntax syntax, const DcmRepresentationParameter& parameter) {
    DcmDataset data;
    data.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data.putAndInsertUint16(DCM_Rows, side);
    data.putAndInsertUint16(DCM_Columns, side);
    data.putAndInsertUint16(DCM_BitsAllocated, 8);
    data.putAndInsertUint16(DCM_BitsStored, 8);
    data.putAndInsertUint16(DCM_HighBit, 7);
    data.putAndInsertUint16(DCM_PixelRepresentation, 0);
    data.putAndInsertUint8Array(DCM_PixelData, values.data(), static_cast<unsigned long>(values.size()));
    if (data.chooseRepresentation(syntax, &parameter).bad()) return {};
    DcmElement* element = nullptr;
    if (data.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr) return {};
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)
            ->getEncapsulatedRepresentation(syntax, &parameter, sequence)
            .bad() ||
        sequence == nullptr)
        return {};
    std::vector<uint8_t> stream;
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* fragment = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(fragment, i).bad() || fragment->getUint8Array(bytes).bad() || bytes == nullptr)
            continue;
        stream.insert(stream.end(), bytes, bytes + fragment->getLength());
    }
    return stream;
}

// One frame of side x side noise in codec, made once for each codec and side.
const std::vector<uint8_t>& Frame(Codec codec, uint16_t side) {
    static std::map<std::pair<int, uint16_t>, std::vector<uint8_t>> made;
    const auto key = std::make_pair(static_cast<int>(codec), side);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    const std::vector<uint8_t> values = Noise(side);
    std::vector<uint8_t> stream;
    switch (codec) {
        case Codec::kNative: stream = values; break;
        case Codec::kJpegBaseline:
            stream = EncodeWithDcmtk(values, side, EXS_JPEGProcess1, DJ_RPLossy(90));
            break;
        case Codec::kJpegLs:
            stream =
                EncodeWithDcmtk(values, side, EXS_JPEGLSLossless, DJLSRepresentationParameter(0, OFTrue));
            break;
        case Codec::kRle:
            stream = EncodeWithDcmtk(values, side, EXS_RLELossless, DcmRLERepresentationParameter());
            break;
        case Codec::kJpeg2000: stream = EncodeJpeg2000(values, side); break;
    }
    if (stream.size() & 1) stream.push_back(0);
    return made.emplace(key, std::move(stream)).first->second;
}

// What a compressed picture's Basic Offset Table says: nothing (empty), the truth, or a lie: every
// frame at 0, the frames in reverse order, every frame far past the end, each frame 2 bytes into its
// first fragment's item header, or midway into its first fragment's stream.
enum class Table { kNone, kTrue, kZeros, kReversed, kFar, kIntoHeader, kMidStream };
constexpr int kTables = 7;

// A picture of frames frames of side x side 8-bit noise in codec, each frame cut into fragments of
// fragment bytes (0: one fragment a frame), its Basic Offset Table as table says, then extra more
// fragments each holding a whole frame's stream (more streams than frames).
void Picture(Builder& b, Codec codec, uint16_t side, uint16_t frames, size_t fragment, Table table,
             size_t extra = 0) {
    const std::vector<uint8_t>& frame = Frame(codec, side);
    if (frame.empty()) return;
    auto u16 = [&](uint16_t element, uint16_t v) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        b.Element(Tag(0x0028, element), "US", std::string(reinterpret_cast<const char*>(bytes), 2));
    };
    u16(0x0002, 1);
    b.Element(Tag(0x0028, 0x0004), "CS", "MONOCHROME2");
    if (frames > 1) b.Element(Tag(0x0028, 0x0008), "IS", std::to_string(frames));
    u16(0x0010, side);
    u16(0x0011, side);
    u16(0x0100, 8);
    u16(0x0101, 8);
    u16(0x0102, 7);
    u16(0x0103, 0);
    if (codec == Codec::kNative) {
        std::string values;
        for (uint16_t f = 0; f < frames; ++f) values.append(frame.begin(), frame.end());
        b.Element(Tag(0x7FE0, 0x0010), "OB", values);
        return;
    }
    b.codec = codec;
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    std::vector<uint32_t> offsets;
    const size_t step = fragment == 0 ? frame.size() : fragment;
    const auto first = static_cast<uint32_t>(std::min(step, frame.size()));
    uint32_t at = 0;
    for (uint16_t f = 0; f < frames; ++f) {
        switch (table) {
            case Table::kNone: break;
            case Table::kTrue:
            case Table::kReversed: offsets.push_back(at); break;
            case Table::kZeros: offsets.push_back(0); break;
            case Table::kFar: offsets.push_back(0xFFFFFFF0u); break;
            case Table::kIntoHeader: offsets.push_back(at + 2); break;
            case Table::kMidStream: offsets.push_back(at + 8 + (first / 2 & ~1u)); break;
        }
        for (size_t from = 0; from < frame.size(); from += step) {
            const size_t size = std::min(step, frame.size() - from);
            parts.emplace_back(frame.data() + from, size);
            at += static_cast<uint32_t>(8 + size);
        }
    }
    if (table == Table::kReversed) std::reverse(offsets.begin(), offsets.end());
    for (size_t e = 0; e < extra; ++e) parts.emplace_back(frame.data(), frame.size());
    b.Encapsulated(offsets, parts);
}

// The head every indexed image needs (its class, instance, patient, study, series and numbers).
void Head(Builder& b) {
    b.Element(Tag(0x0008, 0x0016), "UI", "1.2.840.10008.5.1.4.1.1.7");
    b.Element(Tag(0x0008, 0x0018), "UI", "1.2.826.0.1.3680043.8.498.1");
    b.Element(Tag(0x0008, 0x0020), "DA", "20240101");
    b.Element(Tag(0x0008, 0x0030), "TM", "120000");
    b.Element(Tag(0x0008, 0x0060), "CS", "OT");
    b.Element(Tag(0x0010, 0x0010), "PN", "Cost^Fuzz");
    b.Element(Tag(0x0010, 0x0020), "LO", "CF1");
    b.Element(Tag(0x0020, 0x000D), "UI", "1.2.826.0.1.3680043.8.498.2");
    b.Element(Tag(0x0020, 0x000E), "UI", "1.2.826.0.1.3680043.8.498.3");
    b.Element(Tag(0x0020, 0x0010), "SH", "1");
    b.Element(Tag(0x0020, 0x0011), "IS", "1");
    b.Element(Tag(0x0020, 0x0013), "IS", "1");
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
        switch (in.ConsumeIntegralInRange<int>(0, 17)) {
            case 0:
            case 1: {  // a run of elements, tags stepping up or down
                if (!b.InItem()) break;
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
                b.OpenSequence(in.ConsumeIntegral<uint32_t>() | 1u, in.ConsumeBool() ? "SQ" : "UN",
                               in.ConsumeBool());
                break;
            case 4:
                if (b.InSequence()) b.OpenItem(in.ConsumeBool());
                break;
            case 5: b.Close(); break;
            case 6: b.Repeat(Count(in, 50'000)); break;
            case 7:
                if (b.InItem()) {
                    const size_t count = Count(in, 50'000);
                    b.Fragments(count, in.ConsumeIntegralInRange<uint32_t>(0, 16) * 2);
                }
                break;
            case 8:
                if (b.InItem())
                    b.Element(0x00080005u, "CS", kCharsets[in.ConsumeIntegralInRange<size_t>(0, 5)]);
                break;
            case 9: {  // items each declaring their own order of character set terms, with a text to decode
                if (!b.InItem()) break;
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
                const size_t records = Count(in, 65'535);
                const size_t sets = in.ConsumeIntegralInRange<size_t>(1, 64);
                const size_t terms = in.ConsumeIntegralInRange<size_t>(1, kExtensionSetCount - 1);
                const bool defined = in.ConsumeBool();
                const std::string text = Text(in);
                const std::string zero(4, '\0'), none("\xff\xff", 2);
                b.dicomdir = true;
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
            default: {  // sequences nested in one another's item, as deep as the input says
                if (!b.InItem()) break;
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

std::vector<uint8_t> MetaHeader(const char* syntax, const std::vector<uint8_t>& strays, bool dicomdir) {
    std::vector<uint8_t> m(128, 0);
    m.insert(m.end(), {'D', 'I', 'C', 'M'});
    std::vector<uint8_t> body;
    PutElement(body, 0x00020001u, "OB", std::string("\0\1", 2));
    PutElement(body, 0x00020002u, "UI", dicomdir ? "1.2.840.10008.1.3.10" : "1.2.840.10008.5.1.4.1.1.7");
    PutElement(body, 0x00020003u, "UI", "1.2.826.0.1.3680043.8.498.1");
    PutElement(body, 0x00020010u, "UI", syntax);
    body.insert(body.end(), strays.begin(), strays.end());
    std::string length(4, '\0');
    for (int i = 0; i < 4; ++i) length[static_cast<size_t>(i)] = static_cast<char>(body.size() >> (8 * i));
    PutElement(m, 0x00020000u, "UL", length);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    const size_t start = out.size();
    out.resize(start + deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data() + start;
    z.avail_out = static_cast<uInt>(out.size() - start);
    const int done = deflate(&z, Z_FINISH);
    out.resize(start + z.total_out);
    deflateEnd(&z);
    return done == Z_STREAM_END;
}

// Writes the file: the body's bytes with its holes between them, and blocks of zeros left as holes
// too (long values of zeros cost no disk).
bool WriteFile(const std::string& path, const std::vector<uint8_t>& head, const std::vector<uint8_t>& body,
               const std::vector<Builder::Hole>& holes = {}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    uint64_t size = head.size();
    constexpr size_t kBlock = 64 << 10;
    static const std::vector<uint8_t> zeros(kBlock, 0);
    const auto bytes = [&](size_t from, size_t to) {
        for (size_t at = from; ok && at < to; at += kBlock) {
            const size_t n = std::min(kBlock, to - at);
            if (n == kBlock && std::memcmp(body.data() + at, zeros.data(), kBlock) == 0)
                ok = std::fseek(f, static_cast<long>(kBlock), SEEK_CUR) == 0;
            else
                ok = std::fwrite(body.data() + at, 1, n, f) == n;
            size += n;
        }
    };
    size_t done = 0;
    for (const Builder::Hole& h : holes) {
        bytes(done, h.at);
        done = h.at;
        ok = ok && std::fseek(f, static_cast<long>(h.length), SEEK_CUR) == 0;
        size += h.length;
    }
    bytes(done, body.size());
    // A file that ends in a hole ends where its last byte would be.
    ok = ok && std::fflush(f) == 0 && ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
    return std::fclose(f) == 0 && ok;
}

// What a road cost at its cheapest run, and what it took from the file after its parse under the
// library's allowance (at the most at once, never past the ceiling: a read past it is refused).
struct Cost {
    double seconds = 0;
    double bytes = 0;
    uint64_t taken = 0;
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
    return {seconds, static_cast<double>(peak.load()), taken};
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

// Whether the road and those after it are within their allowance when the input is run alone, in a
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

// Runs the road and fails the input when the least of up to kRuns runs costs more than the allowance
// for weight and what the road hands out: handedOut, and what it took from the file after its parse.
// A road past its time alone is measured again in a fresh process, with the roads after it, and
// fails only when it is past there too.
void Check(const char* road, const std::function<void()>& run, uint64_t weight, uint64_t handedOut) {
    static bool reached = false;  // in a fresh process: the road it was given is reached
    if (FreshRoad() != nullptr && !reached) {
        if (std::strcmp(FreshRoad(), road) != 0) return;
        reached = true;
    }
    if (judgedAfresh) return;
    Cost least = MeasureOnce(run);
    double allowedSeconds = 0, allowedBytes = 0;
    const auto allow = [&] {
        const double counted =
            static_cast<double>(weight) + static_cast<double>(handedOut) + static_cast<double>(least.taken);
        allowedSeconds = kTimeFloorSeconds + kTimeMultiple * kNanosecondsAByte * 1e-9 * counted;
        allowedBytes = static_cast<double>(kBytesFloor) + kBytesMultiple * counted;
    };
    allow();
    int runs = 1;
    // A busy machine (a neighbour's work on the same core, the kernel reclaiming memory in this
    // thread's page faults) can cost a run many times its allowance for a moment: a road past it runs
    // again, after a pause that grows and with the allocator's freed memory handed back; after two
    // runs, one past four times its allowance fails without more.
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
        const Cost next = MeasureOnce(run);
        least.seconds = std::min(least.seconds, next.seconds);
        least.bytes = std::min(least.bytes, next.bytes);
        least.taken = std::max(least.taken, next.taken);
        allow();
        ++runs;
    }
    // Every road's cost beside its allowance, for a look at one input's roads.
    static const bool report = std::getenv("KESTRANO_COST_FUZZ_REPORT") != nullptr;
    if (report)
        std::fprintf(stderr, "%-36s %8.3f s (allowed %8.3f) %12.0f bytes (allowed %12.0f), taken %llu\n",
                     road, least.seconds, allowedSeconds, least.bytes, allowedBytes,
                     static_cast<unsigned long long>(least.taken));
    if (least.seconds <= allowedSeconds && least.bytes <= allowedBytes) return;
    // A long-lived process's allocator has scattered its chunks by what ran before: DCMTK's walks of
    // long lists of small nodes (its private creator cache, an item's elements) then miss the caches
    // at every step, at many times what the same file costs a process that reads it first. Such a
    // cost is the fuzzing process's history, not the file's: its time is taken again afresh.
    if (FreshRoad() == nullptr && least.bytes <= allowedBytes) {
        std::fprintf(stderr,
                     "the %s is past its time in this process (%.3f s of CPU, allowed %.3f): measured again, "
                     "with the roads after it, in a fresh process\n",
                     road, least.seconds, allowedSeconds);
        if (WithinInFreshProcess(road)) {
            std::fprintf(stderr, "the %s and the roads after it are within their allowances there\n", road);
            judgedAfresh = true;
            return;
        }
        std::fprintf(stderr, "a road from the %s on costs more than its allowance in a fresh process too\n",
                     road);
        std::abort();
    }
    std::fprintf(
        stderr,
        "the %s costs more than its allowance%s: %.3f s of CPU (allowed %.3f) and %.0f bytes at its peak "
        "(allowed %.0f), the least of %d runs; weight %llu bytes, handed out %llu bytes and %llu taken from "
        "the file after its parse\n",
        road, FreshRoad() != nullptr ? " in a fresh process" : "", least.seconds, allowedSeconds, least.bytes,
        allowedBytes, runs, static_cast<unsigned long long>(weight),
        static_cast<unsigned long long>(handedOut), static_cast<unsigned long long>(least.taken));
    std::abort();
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
    const Folders& folders = TheFolders();
    Builder warm(Encoding::kExplicitLittle);
    Head(warm);
    warm.Element(0x00080005u, "CS", "ISO_IR 100");
    for (Codec codec : {Codec::kJpegBaseline, Codec::kJpegLs, Codec::kRle, Codec::kJpeg2000})
        static_cast<void>(Frame(codec, 8));
    if (WriteFile(folders.file, MetaHeader("1.2.840.10008.1.2.1", {}, false), warm.Bytes())) {
        std::vector<std::string> values;
        static_cast<void>(quordcmtk::ReadValues(folders.file, {{0x0008, 0x0005}, {0x0010, 0x0010}}, values));
        DcmFileFormat parsed;
        static_cast<void>(parsed.loadFile(folders.file.c_str()));
        static_cast<void>(quordcmtk::CreateDicomdir(folders.in.string(), (folders.in / "DICOMDIR").string()));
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
    const auto encoding = static_cast<Encoding>(in.ConsumeIntegralInRange<int>(0, 3));
    Builder b(encoding);
    Build(in, b);
    static const char* const kSyntaxes[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2",
                                            "1.2.840.10008.1.2.1.99"};
    const char* syntax =
        b.codec != Codec::kNative ? SyntaxOf(b.codec) : kSyntaxes[static_cast<int>(encoding)];
    std::vector<uint8_t> head = MetaHeader(syntax, b.Strays(), b.dicomdir);
    if (encoding == Encoding::kDeflated) {
        if (!Deflate(b.Bytes(), head)) return 0;
        if (!WriteFile(path, head, {})) return 0;
    } else if (!WriteFile(path, head, b.Bytes(), b.Holes())) {
        return 0;
    }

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
    uint64_t weight = 0;
    if (!quordcmtk::detail::WalkRefusal(path, quordcmtk::detail::WalkExtent::kWholeFile, nullptr, &weight)
             .empty())
        return 0;
    std::error_code ignored;
    // The file's bytes (its holes are no bytes of it: what a road reads of them it takes under the
    // library's allowance).
    const uint64_t stored = fs::file_size(path, ignored);
    const uint64_t fileBytes = ignored ? 0 : stored - std::min(stored, b.HoleBytes());
    uint64_t frames = 0;
    const uint64_t values = PictureValues(path, frames);
    const uint64_t picture = std::min(values, kMaxPictureValues) * 4;
    const uint64_t texts = b.Texts() * kTextCharge;
    quordcmtk::ReleaseCachedFile();

    // DCMTK's parse of the whole file, as the loads hand it the file once the walk lets it through.
    Check(
        "DCMTK parse",
        [&] {
            DcmFileFormat parsed;
            try {
                static_cast<void>(parsed.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                                  ERM_autoDetect));
            } catch (...) {
            }
        },
        weight, 0);

    // The header read and the text conversion of the image model's entries (a folder's scan reads
    // them so), then the values as a list of tags or a dump shows them.
    std::vector<quordcmtk::Tag> tags = {
        {0x0008, 0x0005}, {0x0010, 0x0010}, {0x0028, 0x0030}, {0x0009, 0x1000}, {0x0040, 0x0275}};
    for (const HoleTag& t : kHoleTags)
        tags.push_back({static_cast<int>(t.tag >> 16), static_cast<int>(t.tag & 0xFFFF)});
    Check(
        "header read",
        [&] {
            std::vector<std::string> read;
            static_cast<void>(quordcmtk::IsDicomHeader(path));
            static_cast<void>(quordcmtk::ReadValues(path, tags, read));
        },
        weight, texts);
    Check(
        "shown values read",
        [&] {
            std::vector<std::string> read;
            static_cast<void>(quordcmtk::ReadShownValues(path, tags, quordcmtk::kShownValueBytes, read));
        },
        weight, texts);

    // The load, its questions asked in one scope as the image model asks them: the whole file, the
    // header's values, then every frame's values.
    std::vector<int32_t> buffer(values <= kMaxPictureValues ? values : 0);
    Check(
        "load",
        [&] {
            const quordcmtk::FileReadScope scope(path);
            if (!quordcmtk::IsDicomFile(path)) return;
            std::vector<std::string> read;
            static_cast<void>(quordcmtk::ReadValues(path, tags, read));
            if (buffer.empty()) return;
            const short type = quordcmtk::GetPixelType(path);
            double minimum = 0, maximum = 0;
            if (type == quordcmtk::kUnsigned32 || type == quordcmtk::kSigned32) {
                quordcmtk::PixelBuffers buffers;
                buffers.s32 = buffer.data();
                buffers.u32 = reinterpret_cast<uint32_t*>(buffer.data());
                static_cast<void>(quordcmtk::ReadPixels(path, type, buffers, buffer.size(), &minimum,
                                                        &maximum, 0, static_cast<int>(frames)));
            } else {
                static_cast<void>(quordcmtk::ReadPixelsAs32(path, type, buffer.data(), buffer.size(),
                                                            &minimum, &maximum, 0, static_cast<int>(frames)));
            }
        },
        weight, fileBytes + picture + texts);

    const std::string bmp = (folders.out / "picture.bmp").string();
    Check(
        "picture export", [&] { static_cast<void>(quordcmtk::ConvertToBmp(path, bmp, 0)); }, weight,
        fileBytes + picture);

    // A DICOMDIR's conversion writes it twice (to learn where its records land, then with offsets that
    // name them there) and parses what it wrote back to check its links: its parse again.
    const std::string converted = (folders.out / "converted.dcm").string();
    Check(
        "conversion", [&] { static_cast<void>(convertFile(path.c_str(), converted.c_str(), 1)); }, weight,
        fileBytes + picture + texts + (b.dicomdir ? weight : 0));

    const std::string dicomdir = (folders.in / "DICOMDIR").string();
    Check(
        "DICOMDIR creation",
        [&] { static_cast<void>(quordcmtk::CreateDicomdir(folders.in.string(), dicomdir)); }, weight, 0);
    Check(
        "read of the DICOMDIR made",
        [&] {
            quordcmtk::DicomdirNodes nodes;
            std::vector<std::string> ids;
            static_cast<void>(quordcmtk::ReadDicomdirNodes(dicomdir, nodes));
            static_cast<void>(quordcmtk::DicomdirFileIds(dicomdir, ids));
        },
        weight, 0);
    // The DICOMDIR read, given the file itself: it loads every value.
    Check(
        "DICOMDIR read of the file",
        [&] {
            quordcmtk::DicomdirNodes nodes;
            static_cast<void>(quordcmtk::ReadDicomdirNodes(path, nodes));
        },
        weight, fileBytes + picture + texts);
    // The export's question's read of the file: the records' type, links and the keys it shows, and
    // the files they reference.
    static const quordcmtk::DicomdirShown kQuestion{{{0x0004, 0x1200},
                                                     {0x0004, 0x1400},
                                                     {0x0004, 0x1420},
                                                     {0x0010, 0x0020},
                                                     {0x0010, 0x0010},
                                                     {0x0020, 0x000D},
                                                     {0x0008, 0x0020},
                                                     {0x0008, 0x0030},
                                                     {0x0020, 0x0010},
                                                     {0x0008, 0x0050},
                                                     {0x0008, 0x1030},
                                                     {0x0020, 0x000E},
                                                     {0x0008, 0x0060},
                                                     {0x0020, 0x0011},
                                                     {0x0004, 0x1500},
                                                     {0x0004, 0x1511}},
                                                    {"PATIENT", "STUDY", "SERIES", "IMAGE"}};
    Check(
        "narrowed DICOMDIR read of the file",
        [&] {
            quordcmtk::DicomdirNodes nodes;
            std::vector<std::string> ids;
            static_cast<void>(quordcmtk::ReadDicomdirNodes(path, nodes, &kQuestion));
            static_cast<void>(quordcmtk::DicomdirFileIds(path, ids));
        },
        weight, texts);
    fs::remove(dicomdir, ignored);
    return 0;
}
