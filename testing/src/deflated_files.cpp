/*
 * Makes deflated DICOM files whose inflated size can be thousands of times their size on disk, and
 * gives for each of the large ones the message text that goes with it. DCMTK first saves an
 * ordinary fixture deflated; that file is split into its uncompressed head and its inflated data
 * set, and the data set is written again with further runs of bytes behind it. Each run is
 * deflated once and its output repeated, so gigabytes need neither memory nor disk. The bytes
 * added are put together by small little-endian helpers, because DCMTK would not write such data
 * sets by itself. The numeric report at the end is the exception: DCMTK builds and saves it whole.
 */
#include "deflated_files.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace kestrano::testing {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string here, not an exception; DeflatedFixture meets
// that case with its check on the shortest possible length.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes deflate gives for input with flush, the stream going on.
std::string Deflate(z_stream& z, const std::string& input, int flush) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    // avail_in is a 32-bit count, so one input has to stay below 4 GiB. Longer content comes from
    // repeating a run, not from a longer string.
    z.avail_in = static_cast<uInt>(input.size());
    char block[1 << 16];
    do {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        const int status = deflate(&z, flush);
        // Z_BUF_ERROR only says that no progress was possible: the last round filled the block
        // exactly, or an empty input follows a full flush already made. Nothing is lost in either
        // case, so it does not count as a failure.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw std::runtime_error("deflate failed");
        // A block filled to its last byte may leave output waiting inside zlib, hence another
        // round with the same flush while avail_out is 0. Stopping earlier would cut the run
        // before its flush marker and spoil its repetition.
        out.append(block, sizeof block - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
    return out;
}

// Low byte first, whatever the machine's own order: Le16(0x7FE0) gives the bytes E0 7F. Tags are
// written as two such halves, group then element, and not as one 32-bit number.
std::string Le16(uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(uint32_t value) {
    return Le16(static_cast<uint16_t>(value & 0xFFFF)) + Le16(static_cast<uint16_t>(value >> 16));
}

// An image's fixture: rows x columns of bits, frames (0: none declared), with or without its pixel
// data (rows and columns then as values).
DicomFixture Image(uint16_t rows, uint16_t columns, uint16_t bits, int frames, bool pixels) {
    DicomFixture f = frames > 0 ? MultiFrameFixture(frames) : CtFixture();
    f.rows = rows;
    f.columns = columns;
    f.bitsAllocated = f.bitsStored = bits;
    f.withPixelData = pixels;
    // Without pixel data the picture's description goes in as plain values, so the data set still
    // declares a size. The caller then appends pixel data of its own as a run, with a length that
    // need not be backed by a large fixture.
    if (!pixels) {
        f.values = {{"0028,0002", "1"},
                    {"0028,0004", "MONOCHROME2"},
                    {"0028,0010", std::to_string(rows)},
                    {"0028,0011", std::to_string(columns)},
                    {"0028,0100", std::to_string(bits)},
                    {"0028,0101", std::to_string(bits)},
                    {"0028,0102", std::to_string(bits - 1)},
                    {"0028,0103", "0"}};
        if (frames > 0) f.values.push_back({"0028,0008", std::to_string(frames)});
    } else {
        // frames 0 means that no number of frames is declared, yet one picture is there: max()
        // keeps the product from becoming zero. The product is taken in size_t, as two 16-bit
        // sizes may pass the range of int.
        f.pixels.assign(static_cast<size_t>(rows) * columns * std::max(frames, 1), 1);
    }
    return f;
}

// A delimiter is a tag of group FFFE with length zero and no VR, even in explicit VR: E00D closes
// an item, E0DD a sequence or encapsulated pixel data. Whatever is opened with length FFFFFFFF
// needs its own.
std::string Delimiter(uint16_t element) {
    return Le16(0xFFFE) + Le16(element) + Le32(0);
}

// An item of undefined length holding elements, closed by its delimiter.
std::string Item(const std::string& elements) {
    return Le16(0xFFFE) + Le16(0xE000) + Le32(0xFFFFFFFFu) + elements + Delimiter(0xE00D);
}

// The data set of a deflated fixture without its last element, the pixel data of size bytes.
std::string WithoutPixelData(const DeflatedParts& parts, size_t size) {
    const size_t header = 12;  // (7FE0,0010), "OW" or "OB", two zero bytes, 32-bit length
    // The length is compared first, since the subtraction in the second test would wrap on a
    // shorter data set. For 512 x 512 pixels of 16 bits the tag must stand 524,288 + 12 bytes
    // before the end; padding or a later element makes it miss and throws.
    if (parts.dataSet.size() < header + size ||
        parts.dataSet.compare(parts.dataSet.size() - size - header, 4, Le16(0x7FE0) + Le16(0x0010)) != 0)
        throw std::runtime_error("the fixture's pixel data are not its last element");
    return parts.dataSet.substr(0, parts.dataSet.size() - size - header);
}

}  // namespace

// Numbers from -200 to 200 with three decimals, parted by backslashes as in a multi-valued decimal
// string. The generator depends on the seed alone, so equal arguments give equal text. Such digits
// deflate far less well than zeros do.
std::string ContourText(size_t size, uint32_t seed) {
    std::string text;
    text.reserve(size + 32);
    uint32_t state = seed * 2654435761u + 1;
    char number[32];
    while (text.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits of the state become a fraction from 0 to just under 1, then a value
        // from -200 to just under 200. A state of 0x80000000 gives 0.5 and so 0.000.
        const double value = static_cast<double>(state >> 8) / double(1 << 24) * 400.0 - 200.0;
        const int n = std::snprintf(number, sizeof number, "%s%.3f", text.empty() ? "" : "\\", value);
        text.append(number, static_cast<size_t>(n));
    }
    // The cut to the exact size may fall after a sign, a point or a backslash, which would leave a
    // broken last number. A 0 in its place keeps the text readable: "1.250\" becomes "1.2500".
    // Size 0 gives an empty text.
    text.resize(size);
    if (!text.empty() && (text.back() < '0' || text.back() > '9')) text.back() = '0';
    return text;
}

// The fixture goes through two files in a temporary folder of its own, plain and then deflated, so
// that the head is one DCMTK really writes for this transfer syntax. The folder is removed on
// success and before an exception goes on. The result holds the head as stored and the data set
// inflated, ready for WriteDeflated.
DeflatedParts DeflatedFixture(const DicomFixture& fixture) {
    const fs::path folder = fs::temp_directory_path() / ("kestrano_deflated_" + NewFixtureUid());
    fs::create_directories(folder);
    std::string bytes;
    try {
        WriteDicom(folder / "plain.dcm", fixture);
        DcmFileFormat file;
        OFCondition status = file.loadFile((folder / "plain.dcm").c_str());
        if (status.good())
            status = file.saveFile((folder / "deflated.dcm").c_str(), EXS_DeflatedLittleEndianExplicit);
        if (status.bad())
            throw std::runtime_error(std::string("DCMTK cannot write it deflated: ") + status.text());
        bytes = ReadFile(folder / "deflated.dcm");
    } catch (...) {
        fs::remove_all(folder);
        throw;
    }
    fs::remove_all(folder);
    // The meta header's group length (0002,0000) says where the data set begins.
    if (bytes.size() < 144) throw std::runtime_error("DCMTK wrote no meta header");
    // 144 is the 128-byte preamble, the 4 bytes "DICM" and the 12 bytes of the group length
    // element, whose value starts at 140 and counts what follows it. Bytes C8 00 00 mean 200, so
    // the data set starts at 344. The three low bytes serve meta headers below 16 MiB; the casts
    // to uint8_t keep bytes above 7F from turning negative.
    const size_t start = 144 + (static_cast<uint8_t>(bytes[140]) | static_cast<uint8_t>(bytes[141]) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(bytes[142])) << 16);
    DeflatedParts parts;
    parts.head = bytes.substr(0, start);
    z_stream z{};
    // Negative window bits mean raw deflate data without zlib's header and checksum, which is how
    // DICOM stores a deflated data set. WriteDeflated uses the same -15.
    if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflate failed");
    z.next_in = reinterpret_cast<Bytef*>(bytes.data() + start);
    z.avail_in = static_cast<uInt>(bytes.size() - start);
    char block[1 << 16];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        status = inflate(&z, Z_NO_FLUSH);
        parts.dataSet.append(block, sizeof block - z.avail_out);
    }
    inflateEnd(&z);
    // The loop leaves on any status but Z_OK, and only Z_STREAM_END means the data were complete;
    // a stream cut short ends with Z_BUF_ERROR and throws. inflateEnd comes before the test so
    // that zlib's state is freed either way.
    if (status != Z_STREAM_END) throw std::runtime_error("DCMTK's deflate data do not inflate");
    return parts;
}

// The head is written as it stands and the runs follow as one raw deflate stream. With ended false
// the final block is left out, so the stream breaks off after its last run.
void WriteDeflated(const fs::path& path, const std::string& head, const std::vector<InflatedRun>& runs,
                   bool ended) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate failed");
    for (const InflatedRun& run : runs) {
        // After a full flush the stream keeps nothing of what came before: the run's deflate data
        // are the same wherever it stands, and stand for it again and again.
        const std::string deflated = Deflate(z, run.bytes, Z_FULL_FLUSH);
        // Only one deflated copy is held in memory, whatever the count: a run of 16 MiB taken 256
        // times inflates to 4 GiB. A count of 0 writes nothing.
        for (uint64_t i = 0; i < run.times; ++i) out << deflated;
    }
    if (ended) out << Deflate(z, std::string(), Z_FINISH);
    deflateEnd(&z);
    // A file that could not be opened is noticed here too, as the stream stays in its failed state
    // through the writes before.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The length is written as given and never compared with the value, so a header can declare
// gigabytes that later runs supply, or FFFFFFFF for undefined length. VRs outside the wide list
// get a 16-bit field: their length must stay below 65,536, as the 37,682 bytes of contour data
// below do.
std::string ExplicitElement(uint16_t group, uint16_t element, const char* vr, uint32_t length,
                            const std::string& value) {
    const std::string name(vr, 2);
    const bool wide =
        name == "OB" || name == "OW" || name == "OF" || name == "SQ" || name == "UT" || name == "UN";
    return Le16(group) + Le16(element) + name +
           (wide ? std::string(2, '\0') + Le32(length) : Le16(static_cast<uint16_t>(length))) + value;
}

std::vector<DeflateBomb> WriteDeflateBombs(const fs::path& folder) {
    const std::string zeros(size_t{16} << 20, '\0');  // 16 MiB
    std::vector<DeflateBomb> bombs;
    const auto add = [&](const std::string& name, const DeflatedParts& parts, std::vector<InflatedRun> runs,
                         const std::string& refusal, bool headerSound) {
        // The fixture's own data set goes first, once; the runs given continue it at element
        // level, so they must begin with a whole element.
        runs.insert(runs.begin(), InflatedRun{parts.dataSet, 1});
        const std::string path = (folder / (name + ".dcm")).string();
        WriteDeflated(path, parts.head, runs);
        bombs.push_back({name, path, refusal, headerSound});
    };
    const std::string weighs = "reading it would cost more than this program allows: ";
    const std::string creator = ExplicitElement(0x0009, 0x0010, "LO", 4, "HAND");
    const auto privateValue = [&](uint32_t length) {
        return creator + ExplicitElement(0x0009, 0x1000, "OB", length);
    };
    const DeflatedParts small = DeflatedFixture(Image(256, 256, 8, 0, false));
    const std::string smallPixels =
        ExplicitElement(0x7FE0, 0x0010, "OB", 256 * 256, std::string(256 * 256, '\0'));
    add("header-then-4GiB-zeros", small, {{zeros, 256}}, weighs, false);
    // The value is really there to its last byte: 255 x 16 MiB and one run 16 bytes shorter make
    // 4,294,967,280. The pixel data after it therefore stand where a reader skipping the value
    // expects them.
    add("private-OB-value-4GiB-present", small,
        {{privateValue(0xFFFFFFF0u), 1}, {zeros, 255}, {zeros.substr(16), 1}, {smallPixels, 1}},
        "element (0009,1000) of its deflated data set declares 4,294,967,280 bytes, more than the 67,108,864 "
        "bytes",
        false);
    // 16384 x 16384 pixels x 2 bytes x 7 frames is 3,758,096,384, which is 0xE0000000 and 224 runs
    // of 16 MiB: declared size, stored length and bytes present agree.
    add("pixel-data-16384sq-16bit-7frames", DeflatedFixture(Image(16384, 16384, 16, 7, false)),
        {{ExplicitElement(0x7FE0, 0x0010, "OW", 0xE0000000u), 1}, {zeros, 224}},
        "Its pixel data (7FE0,0010) declare 3,758,096,384 bytes", false);
    // 30 MiB of empty elements, the last one's length cut off.
    add("bomb-30MB-zeros", DeflatedFixture(Image(512, 512, 8, 0, true)),
        {{zeros.substr(0, 1 << 20), 30}, {std::string(6, '\0'), 1}}, weighs, true);
    // 8,388,608 empty items of a private sequence (64 MiB in 98 KB of deflate data), then the pixel data.
    std::string items;
    for (int i = 0; i < 65536; ++i) items += Le16(0xFFFE) + Le16(0xE000) + Le32(0);
    // 65,536 items of 8 bytes make a run of 512 KiB; taken 128 times that is 8,388,608 items. The
    // sequence has undefined length, so its delimiter must come before the pixel data.
    add("8388608-empty-items", small,
        {{creator + ExplicitElement(0x0009, 0x1010, "SQ", 0xFFFFFFFFu), 1},
         {items, 128},
         {Delimiter(0xE0DD) + smallPixels, 1}},
        "of its inflated data set, an item of (0009,1010)", false);
    // Pixel data of 2,097,152 empty fragments (26 KB of deflate data): each weighs in the parse.
    std::string fragments;
    for (int i = 0; i < 65536; ++i) fragments += Le16(0xFFFE) + Le16(0xE000) + Le32(0);
    // The empty item in the first run is the offset table that encapsulated pixel data begin with,
    // so it is not one of the 32 x 65,536 fragments.
    add("2097152-empty-fragments", small,
        {{ExplicitElement(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu) + Le16(0xFFFE) + Le16(0xE000) + Le32(0), 1},
         {fragments, 32},
         {Delimiter(0xE0DD), 1}},
        "of its inflated data set, an item of (7FE0,0010)", true);
    // 2,031,616 empty items after 256 KiB of random bytes, which do not deflate: no share of the
    // deflate data buys the items.
    std::string noise(256 << 10, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods, which deflate would find and shrink.
        c = static_cast<char>(state >> 24);
    }
    add("2031616-empty-items-after-256KiB-of-random-bytes", small,
        {{creator + ExplicitElement(0x0009, 0x1000, "OB", static_cast<uint32_t>(noise.size()), noise) +
              ExplicitElement(0x0009, 0x1010, "SQ", 0xFFFFFFFFu),
          1},
         {items, 31},
         {Delimiter(0xE0DD) + smallPixels, 1}},
        "of its inflated data set, an item of (0009,1010)", false);
    // A report's content of 100,000 numeric items (a concept, a value and its unit each), which DCMTK
    // holds in 400 MB.
    const auto code = [](const char* value, const char* scheme, const char* meaning) {
        // DICOM values have even length, so an odd text gets a trailing space: "SRT" is stored as
        // four bytes. The length field is taken from the padded text as well.
        const auto text = [](const std::string& t) { return t + std::string(t.size() % 2, ' '); };
        return Le16(0xFFFE) + Le16(0xE000) + Le32(0xFFFFFFFFu) +
               ExplicitElement(0x0008, 0x0100, "SH", static_cast<uint32_t>(text(value).size()), text(value)) +
               ExplicitElement(0x0008, 0x0102, "SH", static_cast<uint32_t>(text(scheme).size()),
                               text(scheme)) +
               ExplicitElement(0x0008, 0x0104, "LO", static_cast<uint32_t>(text(meaning).size()),
                               text(meaning)) +
               Delimiter(0xE00D);
    };
    const auto sequence = [](uint16_t element, const std::string& items) {
        return ExplicitElement(0x0040, element, "SQ", 0xFFFFFFFFu) + items + Delimiter(0xE0DD);
    };
    const std::string numeric =
        Le16(0xFFFE) + Le16(0xE000) + Le32(0xFFFFFFFFu) +
        ExplicitElement(0x0040, 0xA010, "CS", 8, "CONTAINS") +
        ExplicitElement(0x0040, 0xA040, "CS", 4, "NUM ") +
        sequence(0xA043, code("G-D7FE", "SRT", "Diameter")) +
        sequence(0xA300, Le16(0xFFFE) + Le16(0xE000) + Le32(0xFFFFFFFFu) +
                             ExplicitElement(0x0040, 0x08EA, "SQ", 0xFFFFFFFFu) +
                             code("mm", "UCUM", "millimeter") + Delimiter(0xE0DD) +
                             ExplicitElement(0x0040, 0xA30A, "DS", 4, "12.5") + Delimiter(0xE00D)) +
        Delimiter(0xE00D);
    std::string hundred;
    // A full flush makes deflate forget earlier bytes, so the first item of a run is always coded
    // afresh. With a hundred in one run the other 99 are coded as references to it; 1000 repeats
    // then give the 100,000 items.
    for (int i = 0; i < 100; ++i) hundred += numeric;
    add("report-of-100000-numeric-items", small,
        {{ExplicitElement(0x0040, 0xA730, "SQ", 0xFFFFFFFFu), 1},
         {hundred, 1000},
         {Delimiter(0xE0DD) + smallPixels, 1}},
        weighs, false);
    // A picture of 1 GiB declared, then a private value of 1 GiB (no pixel data): only the pixel
    // data may spend the picture's allowance.
    add("16384sq-16bit-2frames-then-1GiB-private", DeflatedFixture(Image(16384, 16384, 16, 2, false)),
        {{privateValue(1u << 30), 1}, {zeros, 64}},
        "element (0009,1000) of its deflated data set declares 1,073,741,824 bytes", false);
    // Sizes whose product passes 64 bits, then a private value of 1 GiB + 60 MiB, then pixel data.
    DicomFixture overflow = Image(256, 256, 8, 0, false);
    // Four factors of 65,535 come to just under 2^64, and the number of frames pushed below takes
    // the product far past it. Image was called with frames 0, so that tag is not in the values
    // yet.
    for (auto& [tag, value] : overflow.values)
        if (tag == "0028,0002" || tag == "0028,0010" || tag == "0028,0011" || tag == "0028,0100")
            value = "65535";
    overflow.values.push_back({"0028,0008", "999999999999"});
    // 67 runs of 16 MiB and one of 12 MiB are 1,084 MiB, the 1 GiB and 60 MiB that the header
    // declares.
    add("sizes-past-64-bits-then-1GiB60MiB-private", DeflatedFixture(overflow),
        {{privateValue((1u << 30) + (60u << 20)), 1},
         {zeros, 67},
         {zeros.substr(4 << 20), 1},
         {smallPixels, 1}},
        "element (0009,1000) of its deflated data set declares 1,136,656,384 bytes", false);
    // A picture of 1 GiB + 128 KiB, all present: past the 1 GiB of pixel data a deflated data set holds.
    add("picture-of-1GiB-and-128KiB", DeflatedFixture(Image(16384, 16386, 16, 2, false)),
        {{ExplicitElement(0x7FE0, 0x0010, "OW", (1u << 30) + (128u << 10)), 1},
         {zeros, 64},
         {zeros.substr(0, 128 << 10), 1}},
        "Its pixel data (7FE0,0010) declare 1,073,872,896 bytes, more than the ", false);
    // An RT structure set's contours of zeros, each well within the allowance, past 64 MiB in all.
    const DeflatedParts structures = DeflatedFixture(RtStructFixture());
    const std::string contour = Item(ExplicitElement(0x3006, 0x0042, "CS", 14, "CLOSED_PLANAR ") +
                                     ExplicitElement(0x3006, 0x0046, "IS", 4, "6281") +
                                     ExplicitElement(0x3006, 0x0050, "DS", 37682, std::string(37682, '0')));
    // 1800 contours of 37,682 bytes are 67,827,600 bytes; the 1,781st takes their data past
    // 67,108,864. The three delimiters close the inner sequence, its item and the outer sequence,
    // in that order.
    add("contours-of-zeros-past-64MiB", structures,
        {{ExplicitElement(0x3006, 0x0039, "SQ", 0xFFFFFFFFu) + Le16(0xFFFE) + Le16(0xE000) +
              Le32(0xFFFFFFFFu) + ExplicitElement(0x3006, 0x0040, "SQ", 0xFFFFFFFFu),
          1},
         {contour, 1800},
         {Delimiter(0xE0DD) + Delimiter(0xE00D) + Delimiter(0xE0DD), 1}},
        "of its inflated data set, element (3006,0050) within (3006,0039) (of 37,682 bytes)", false);
    return bombs;
}

// Puts a private value between the image's other elements and its pixel data: group 7FD1 sorts
// before 7FE0, so the tags still ascend. valueBytes is written as the length as it stands, so it
// should be even, as DICOM asks.
void WriteDeflatedImageAfterPrivateValue(const fs::path& path, uint32_t valueBytes) {
    const DeflatedParts image = DeflatedFixture(Image(512, 512, 16, 0, true));
    const size_t pixels = size_t{512} * 512 * 2;
    const std::string chunk = ContourText(size_t{1} << 20, 7);
    // WithoutPixelData also proves that the pixel data come last, on which the final run relies
    // when it takes the last 12 + 524,288 bytes. The value is whole chunks and a remainder:
    // 2,621,440 bytes are 2 chunks and 524,288 bytes. An empty remainder adds nothing.
    std::vector<InflatedRun> runs = {
        {WithoutPixelData(image, pixels) + ExplicitElement(0x7FD1, 0x0010, "LO", 4, "HAND") +
             ExplicitElement(0x7FD1, 0x1000, "OB", valueBytes),
         1},
        {chunk, valueBytes / chunk.size()},
        {chunk.substr(0, valueBytes % chunk.size()), 1},
        {image.dataSet.substr(image.dataSet.size() - pixels - 12), 1}};
    WriteDeflated(path, image.head, runs);
}

// Both files are saved from one data set in memory, so they hold the same report and differ in
// transfer syntax. The number of items is therefore bounded by the memory DCMTK needs for the
// parsed form, unlike the runs above.
void WriteNumericReport(const fs::path& plain, const fs::path& deflated, size_t items) {
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    const auto put = [](DcmItem& item, const DcmTagKey& key, const std::string& value) {
        if (item.putAndInsertString(key, value.c_str()).bad())
            throw std::runtime_error("DCMTK refuses a value of the report");
    };
    const auto code = [&](const char* value, const char* scheme, const char* meaning) {
        auto* item = new DcmItem;
        put(*item, DCM_CodeValue, value);
        put(*item, DCM_CodingSchemeDesignator, scheme);
        put(*item, DCM_CodeMeaning, meaning);
        return item;
    };
    put(data, DCM_SOPClassUID, UID_ComprehensiveSRStorage);
    put(data, DCM_SOPInstanceUID, NewFixtureUid());
    put(data, DCM_StudyInstanceUID, NewFixtureUid());
    put(data, DCM_SeriesInstanceUID, NewFixtureUid());
    put(data, DCM_Modality, "SR");
    put(data, DCM_PatientName, "Report^Many");
    put(data, DCM_PatientID, "SR1");
    put(data, DCM_ValueType, "CONTAINER");
    put(data, DCM_ContinuityOfContent, "SEPARATE");
    if (data.insertSequenceItem(DCM_ConceptNameCodeSequence,
                                code("126000", "DCM", "Imaging Measurement Report"))
            .bad())
        throw std::runtime_error("DCMTK refuses the report's title");
    auto* content = new DcmSequenceOfItems(DCM_ContentSequence);
    // Once inserted, the sequence belongs to the data set, which frees it with its items; the
    // pointer only serves to fill it. Likewise each item is appended before its values are put, so
    // it has an owner should a put throw.
    if (data.insert(content).bad()) throw std::runtime_error("DCMTK refuses the report's content");
    for (size_t i = 0; i < items; ++i) {
        auto* item = new DcmItem;
        content->append(item);
        put(*item, DCM_RelationshipType, "CONTAINS");
        put(*item, DCM_ValueType, "NUM");
        item->insertSequenceItem(DCM_ConceptNameCodeSequence, code("G-D7FE", "SRT", "Diameter"));
        auto* measured = new DcmItem;
        item->insertSequenceItem(DCM_MeasuredValueSequence, measured);
        // The value varies with the item, which keeps the items from being identical: item 123
        // gets "26.3", from 123 % 97 and 123 % 10.
        put(*measured, DCM_NumericValue, std::to_string(i % 97) + "." + std::to_string(i % 10));
        measured->insertSequenceItem(DCM_MeasurementUnitsCodeSequence, code("mm", "UCUM", "millimeter"));
    }
    if (file.saveFile(plain.c_str(), EXS_LittleEndianExplicit).bad() ||
        file.saveFile(deflated.c_str(), EXS_DeflatedLittleEndianExplicit).bad())
        throw std::runtime_error("DCMTK cannot write the report");
}

}  // namespace kestrano::testing
