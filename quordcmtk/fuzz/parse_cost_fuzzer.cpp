// libFuzzer target whose oracle is cost: the input is a small program that builds a data set (tags
// and their order, VRs, lengths, private creators and their texts, nesting, defined and undefined
// lengths, value multiplicity, character set escapes, pixel fragments; runs of thousands of elements
// or items from a few bytes), stored plain (explicit or implicit little endian, explicit big endian)
// or deflated. A file the safety walk lets through must cost DCMTK's whole-file parse, and the value
// reading of a few of its elements, no more than a fixed multiple of what the walk weighed it at: in
// CPU time (the ceiling's 300 MB stand for 3 s, 10 ns a byte) and in the bytes it holds at its peak
// (counted by the allocator's hooks). Run it with -rss_limit_mb=4096 -timeout=120: a file past the
// oracle can cost seconds.
#include <QuorDcmtk/quordcmtk.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/qd_common.h"
#include "prescan/qd_prescan.h"

namespace {

// The oracle: a parse may cost this many times its weight (10 ns a byte of weight in time; bytes held
// at the peak), past a floor for the process's own noise. The instrumented build's allocator and a
// shared machine cost a few times what a release build alone does.
constexpr double kTimeMultiple = 8.0;
constexpr double kNanosecondsAByte = 10.0;
constexpr double kTimeFloorSeconds = 0.05;
constexpr double kBytesMultiple = 2.0;
constexpr uint64_t kBytesFloor = uint64_t{2} << 20;
// What one input may build: enough for the quadratic costs to show (tens of thousands of objects),
// few enough that each run takes at most seconds.
constexpr uint64_t kMaxObjects = 400'000;
constexpr size_t kMaxBytes = size_t{48} << 20;

// Peak bytes held, counted by the allocator's hooks while a parse is measured.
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
    // Blocks allocated before the count began are not subtracted.
    held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer))));
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct InputFile {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("kestrano_qd_parse_cost_fuzz_" + std::to_string(::getpid()) + ".dcm"))
                           .string();
    ~InputFile() { std::remove(path.c_str()); }
};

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

// The data set under construction, its containers open on a stack; lengths of defined-length
// containers are patched when they close.
class Builder {
  public:
    explicit Builder(Encoding encoding) : encoding_(encoding) {}

    bool Full() const { return objects_ >= kMaxObjects || bytes_.size() >= kMaxBytes; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // The elements, items and fragments built.
    uint64_t Objects() const { return objects_; }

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
        ++objects_;
    }
    void Element(uint32_t tag, const char* vr, const std::string& value) {
        std::string v = value;
        if (!LongLength(vr) && encoding_ != Encoding::kImplicitLittle && v.size() > 0xFFFE) v.resize(0xFFFE);
        if (v.size() & 1) v.push_back(' ');
        Header(tag, vr, static_cast<uint32_t>(v.size()));
        bytes_.insert(bytes_.end(), v.begin(), v.end());
    }
    // Sequences and items; defined: the length is patched at the close.
    void OpenSequence(uint32_t tag, const char* vr, bool defined) {
        const uint64_t before = objects_;
        Header(tag, vr, defined ? 0 : 0xFFFFFFFFu);
        open_.push_back({true, defined, bytes_.size(), bytes_.size() - 4, before});
    }
    bool InSequence() const { return !open_.empty() && open_.back().sequence; }
    bool InItem() const { return open_.empty() || !open_.back().sequence; }
    void OpenItem(bool defined) {
        const uint64_t before = objects_;
        Tag(0xFFFE, 0xE000);
        U32(defined ? 0 : 0xFFFFFFFFu);
        ++objects_;
        open_.push_back({false, defined, bytes_.size(), bytes_.size() - 4, before});
    }
    void Close() {
        if (open_.empty()) return;
        const Open o = open_.back();
        open_.pop_back();
        if (o.defined) {
            Patch(o.lengthAt, static_cast<uint32_t>(bytes_.size() - o.start));
        } else {
            Tag(0xFFFE, o.sequence ? 0xE0DD : 0xE00D);
            U32(0);
        }
        const size_t header = o.sequence ? SequenceHeader() : 8;
        lastStart_ = o.start - header;
        lastEnd_ = bytes_.size();
        lastObjects_ = objects_ - o.objects;
    }
    void CloseAll() {
        while (!open_.empty()) Close();
    }
    // The container closed last, again, count times (a flood of items or sequences from a few bytes).
    void Repeat(size_t count) {
        if (lastEnd_ <= lastStart_ || lastEnd_ > bytes_.size()) return;
        for (size_t i = 0; i < count && !Full(); ++i) {
            const std::vector<uint8_t> copy(bytes_.begin() + static_cast<long>(lastStart_),
                                            bytes_.begin() + static_cast<long>(lastEnd_));
            bytes_.insert(bytes_.end(), copy.begin(), copy.end());
            objects_ += lastObjects_;
        }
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
    };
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
    std::vector<Open> open_;
    uint64_t objects_ = 0;
    // The container closed last: its bytes and its objects (itself included).
    size_t lastStart_ = 0, lastEnd_ = 0;
    uint64_t lastObjects_ = 0;
};

// A value of length bytes of the kind the input picks: blanks, numbers separated by backslashes
// (many values), ISO 2022 escapes between texts, or the input's own bytes.
std::string Value(FuzzedDataProvider& in, size_t length) {
    std::string v;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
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

// Builds the data set the input describes.
void Build(FuzzedDataProvider& in, Builder& b) {
    uint16_t creatorGroup = 0x0009, creatorBlock = 0x10;  // the private block named last
    static const char* const kCharsets[] = {"ISO_IR 100",
                                            "ISO 2022 IR 87",
                                            "\\ISO 2022 IR 87\\ISO 2022 IR 149",
                                            "ISO_IR 192",
                                            "ISO 2022 IR 13\\ISO 2022 IR 87",
                                            "GB18030"};
    while (in.remaining_bytes() > 0 && !b.Full()) {
        switch (in.ConsumeIntegralInRange<int>(0, 8)) {
            case 0:
            case 1: {  // a run of elements, tags stepping up or down
                if (!b.InItem()) break;
                // The count first: a short input still makes long runs.
                const size_t count = Count(in, 30'000);
                static const int kStrides[] = {1, -1, 2, -2, 0x100, -0x100, 0x10000, -0x10000};
                const int stride = in.ConsumeBool() ? kStrides[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                                    : in.ConsumeIntegralInRange<int>(-300, 300);
                // Anywhere, or within the private block named last.
                uint32_t tag = in.ConsumeIntegral<uint32_t>();
                if (in.ConsumeBool())
                    tag = Tag(creatorGroup, static_cast<uint16_t>(creatorBlock << 8 | (tag & 0xFF)));
                const char* vr = kVrs[in.ConsumeIntegralInRange<size_t>(0, std::size(kVrs) - 1)];
                if (vr[0] == 'S' && vr[1] == 'Q') vr = "LO";
                const size_t length = in.ConsumeIntegralInRange<size_t>(0, in.ConsumeBool() ? 4 : 2000);
                const std::string value = Value(in, length);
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
            default:
                if (b.InItem())
                    b.Element(0x00080005u, "CS", kCharsets[in.ConsumeIntegralInRange<size_t>(0, 5)]);
                break;
        }
    }
    b.CloseAll();
}

std::vector<uint8_t> MetaHeader(const char* syntax) {
    std::vector<uint8_t> m(128, 0);
    m.insert(m.end(), {'D', 'I', 'C', 'M'});
    auto element = [](std::vector<uint8_t>& out, uint16_t e, const char* vr, const std::string& v) {
        out.insert(out.end(), {0x02, 0x00, static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8),
                               static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1])});
        if (LongLength(vr)) out.insert(out.end(), {0, 0});
        const size_t n = v.size();
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        if (LongLength(vr)) out.insert(out.end(), {0, 0});
        out.insert(out.end(), v.begin(), v.end());
    };
    std::vector<uint8_t> body;
    element(body, 0x0001, "OB", std::string("\0\1", 2));
    element(body, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 26));
    element(body, 0x0003, "UI", std::string("1.2.826.0.1.3680043.8.498.1", 28));
    std::string s = syntax;
    if (s.size() & 1) s.push_back('\0');
    element(body, 0x0010, "UI", s);
    std::string length(4, '\0');
    for (int i = 0; i < 4; ++i) length[static_cast<size_t>(i)] = static_cast<char>(body.size() >> (8 * i));
    element(m, 0x0000, "UL", length);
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

[[noreturn]] void Costly(const char* what, double measured, double allowed, uint64_t weight) {
    std::fprintf(stderr, "parse costs more than its weight: %s %.0f, allowed %.0f (weight %llu)\n", what,
                 measured, allowed, static_cast<unsigned long long>(weight));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    // What the first read of any file sets up once (the dictionary, the converters) is no file's cost.
    quordcmtk::detail::EnsureInitialised();
    const InputFile warm;
    const std::vector<uint8_t> bytes = MetaHeader("1.2.840.10008.1.2.1");
    if (FILE* f = std::fopen(warm.path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        std::vector<std::string> values;
        static_cast<void>(quordcmtk::ReadValues(warm.path, {{0x0008, 0x0005}, {0x0010, 0x0010}}, values));
        DcmFileFormat parsed;
        static_cast<void>(parsed.loadFile(warm.path.c_str()));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const InputFile file;
    FuzzedDataProvider in(data, size);
    const auto encoding = static_cast<Encoding>(in.ConsumeIntegralInRange<int>(0, 3));
    Builder b(encoding);
    Build(in, b);
    static const char* const kSyntaxes[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2",
                                            "1.2.840.10008.1.2.1.99"};
    std::vector<uint8_t> bytes = MetaHeader(kSyntaxes[static_cast<int>(encoding)]);
    if (encoding == Encoding::kDeflated) {
        if (!Deflate(b.Bytes(), bytes)) return 0;
    } else {
        bytes.insert(bytes.end(), b.Bytes().begin(), b.Bytes().end());
    }
    FILE* f = std::fopen(file.path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    quordcmtk::detail::EnsureInitialised();
    uint64_t weight = 0;
    if (!quordcmtk::detail::WalkRefusal(file.path, quordcmtk::detail::WalkExtent::kWholeFile, nullptr,
                                        &weight)
             .empty())
        return 0;

    // DCMTK's parse of the whole file, as the loads hand it the file once the walk lets it through.
    held = 0;
    peak = 0;
    counting = true;
    double start = CpuSeconds();
    {
        DcmFileFormat parsed;
        try {
            static_cast<void>(parsed.loadFile(file.path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                              ERM_autoDetect));
        } catch (...) {
        }
    }
    double seconds = CpuSeconds() - start;
    counting = false;
    const double allowedSeconds = kTimeFloorSeconds + kTimeMultiple * kNanosecondsAByte * 1e-9 * weight;
    const double allowedBytes =
        static_cast<double>(kBytesFloor) + kBytesMultiple * static_cast<double>(weight);
    if (seconds > allowedSeconds) Costly("parse CPU seconds", seconds, allowedSeconds, weight);
    if (static_cast<double>(peak.load()) > allowedBytes)
        Costly("parse peak bytes", static_cast<double>(peak.load()), allowedBytes, weight);

    // The value reading of the image model's entries, over a few of the data set's tags.
    std::vector<quordcmtk::Tag> tags = {
        {0x0008, 0x0005}, {0x0010, 0x0010}, {0x0028, 0x0030}, {0x0009, 0x1000}};
    std::vector<std::string> values;
    held = 0;
    peak = 0;
    counting = true;
    start = CpuSeconds();
    static_cast<void>(quordcmtk::ReadValues(file.path, tags, values));
    seconds = CpuSeconds() - start;
    counting = false;
    if (seconds > allowedSeconds) Costly("value reading CPU seconds", seconds, allowedSeconds, weight);
    if (static_cast<double>(peak.load()) > allowedBytes)
        Costly("value reading peak bytes", static_cast<double>(peak.load()), allowedBytes, weight);
    return 0;
}
