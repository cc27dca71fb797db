#include "deflated_files.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace kestrano::testing {
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes deflate gives for input with flush, the stream going on.
std::string Deflate(z_stream& z, const std::string& input, int flush) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    char block[1 << 16];
    do {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        const int status = deflate(&z, flush);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw std::runtime_error("deflate failed");
        out.append(block, sizeof block - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
    return out;
}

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
        f.pixels.assign(static_cast<size_t>(rows) * columns * std::max(frames, 1), 1);
    }
    return f;
}

}  // namespace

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
    const size_t start = 144 + (static_cast<uint8_t>(bytes[140]) | static_cast<uint8_t>(bytes[141]) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(bytes[142])) << 16);
    DeflatedParts parts;
    parts.head = bytes.substr(0, start);
    z_stream z{};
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
    if (status != Z_STREAM_END) throw std::runtime_error("DCMTK's deflate data do not inflate");
    return parts;
}

void WriteDeflated(const fs::path& path, const std::string& head, const std::vector<InflatedRun>& runs) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate failed");
    for (const InflatedRun& run : runs) {
        // After a full flush the stream keeps nothing of what came before: the run's deflate data
        // are the same wherever it stands, and stand for it again and again.
        const std::string deflated = Deflate(z, run.bytes, Z_FULL_FLUSH);
        for (uint64_t i = 0; i < run.times; ++i) out << deflated;
    }
    out << Deflate(z, std::string(), Z_FINISH);
    deflateEnd(&z);
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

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
        runs.insert(runs.begin(), InflatedRun{parts.dataSet, 1});
        const std::string path = (folder / (name + ".dcm")).string();
        WriteDeflated(path, parts.head, runs);
        bombs.push_back({name, path, refusal, headerSound});
    };
    const DeflatedParts small = DeflatedFixture(Image(256, 256, 8, 0, false));
    add("header-then-4GiB-zeros", small, {{zeros, 256}}, "its deflated data set inflates beyond the ", false);
    add("private-OB-value-4GiB-present", small,
        {{ExplicitElement(0x0009, 0x0010, "LO", 4, "ABCD") +
              ExplicitElement(0x0009, 0x1000, "OB", 0xFFFFFFF0u),
          1},
         {zeros, 255},
         {zeros.substr(16), 1},
         {ExplicitElement(0x7FE0, 0x0010, "OB", 256 * 256, std::string(256 * 256, '\0')), 1}},
        "element (0009,1000) of its deflated data set declares 4294967280 bytes", false);
    add("pixel-data-16384sq-16bit-7frames", DeflatedFixture(Image(16384, 16384, 16, 7, false)),
        {{ExplicitElement(0x7FE0, 0x0010, "OW", 0xE0000000u), 1}, {zeros, 224}},
        "element (7FE0,0010) of its deflated data set declares 3758096384 bytes", false);
    // 30 MiB of empty elements, the last one's length cut off.
    add("bomb-30MB-zeros", DeflatedFixture(Image(512, 512, 8, 0, true)),
        {{zeros.substr(0, 1 << 20), 30}, {std::string(6, '\0'), 1}},
        "its deflated data set ends inside the header of element (0000,0000)", true);
    return bombs;
}

}  // namespace kestrano::testing
