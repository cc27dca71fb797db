/*
 * Puts long element values into DICOM files at the byte level, so that a value of zeros need not
 * be held in memory whole. LongValueHeader encodes tag, VR and length; the writers place header
 * and value before the pixel data or at the end of a directory's last record. Plain files are
 * spliced from bytes read back from disk, deflated ones assembled from runs of inflated data.
 * ItemsEachHolding prepares a whole sequence as one value that already includes its header.
 */
#include "long_values.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "deflated_files.h"

namespace kestrano::testing {

namespace {

std::string Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The low byte goes first, as little-endian DICOM needs: 0x7FE0 becomes E0 7F.
void Put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}

// The low half goes first, so 0x12345678 becomes 78 56 34 12. Bits above the 32nd are dropped.
void Put32(std::string& out, uint64_t value) {
    Put16(out, static_cast<uint32_t>(value & 0xFFFF));
    Put16(out, static_cast<uint32_t>(value >> 16 & 0xFFFF));
}

// Writes head, then each value (its header, then its bytes or a hole), then tail.
void WriteSpliced(const std::filesystem::path& path, const std::string& head,
                  const std::vector<LongValue>& values, const std::string& tail) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    for (const LongValue& value : values) {
        // A stored value has its header in its bytes already.
        if (!value.stored) out << LongValueHeader(value);
        // Seeking past the end writes nothing; the gap reads as zeros once later output follows
        // it.
        if (value.bytes.empty())
            out.seekp(static_cast<std::streamoff>(value.length), std::ios::cur);
        else
            out << value.bytes;
    }
    out << tail;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string LongValueHeader(const LongValue& value) {
    std::string header;
    Put16(header, value.group);
    Put16(header, value.element);
    // Given bytes decide the length themselves; the length field counts only when they are empty.
    const uint64_t length = value.bytes.empty() ? value.length : value.bytes.size();
    // An empty VR selects the implicit form: tag and 32-bit length, 8 bytes in all.
    if (value.vr.empty()) {
        Put32(header, length);
        return header;
    }
    header += value.vr;
    static const char* const kLong[] = {"OB", "OW", "OF", "OD", "OL", "OV", "SQ", "UT", "UC", "UR", "UN"};
    bool wide = false;
    for (const char* vr : kLong) wide = wide || value.vr == vr;
    // These VRs take two reserved bytes and a 32-bit length, 12 bytes of header in all. The others
    // have 8 bytes with a 16-bit length.
    if (wide) {
        Put16(header, 0);
        Put32(header, length);
    } else {
        Put16(header, static_cast<uint32_t>(length));
    }
    return header;
}

LongValue ItemsEachHolding(uint16_t group, uint16_t element, uint32_t items, const LongValue& value,
                           char fill) {
    std::string item;
    // An odd group is private and its elements need a creator: element 0010 reserves 1000 to 10FF.
    if (value.group % 2 == 1)
        item += LongValueHeader({value.group, 0x0010, "LO", 0, "KESTRANO"}) + "KESTRANO";
    LongValue own = value;
    own.bytes = std::string(static_cast<size_t>(value.length), fill);
    item += LongValueHeader(own) + own.bytes;
    std::string bytes = LongValueHeader({group, element, "SQ", 0xFFFFFFFFu, {}});
    // Each item adds 8 bytes to open and 8 to close, and the sequence's end takes 8: three items
    // of 100 bytes need 356 after the header.
    bytes.reserve(bytes.size() + size_t{items} * (item.size() + 16) + 8);
    for (uint32_t i = 0; i < items; ++i) {
        // The count of 8 is needed because the literal contains zero bytes, where a plain
        // conversion would stop.
        bytes += std::string("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8) + item;
        bytes += std::string("\xFE\xFF\x0D\xE0\x00\x00\x00\x00", 8);
    }
    bytes += std::string("\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 8);
    LongValue sequence;
    sequence.bytes = std::move(bytes);
    sequence.stored = true;
    return sequence;
}

void WriteWithLongValues(const std::filesystem::path& path, DicomFixture fixture,
                         const std::vector<LongValue>& values, bool deflated) {
    if (deflated) {
        // Each value's zeros deflated once, their deflate data written as often as they repeat.
        const DeflatedParts parts = DeflatedFixture(fixture);
        // These are the bytes of the pixel data tag (7FE0,0010). The values go in front of it in
        // the order given, or at the end when there is none.
        size_t pixels = parts.dataSet.rfind(std::string("\xE0\x7F\x10\x00", 4));
        if (pixels == std::string::npos) pixels = parts.dataSet.size();
        constexpr uint64_t kRun = uint64_t{1} << 20;
        std::vector<InflatedRun> runs{{parts.dataSet.substr(0, pixels), 1}};
        for (const LongValue& value : values) {
            runs.push_back({(value.stored ? std::string() : LongValueHeader(value)) + value.bytes, 1});
            if (!value.bytes.empty()) continue;
            // Zeros of 2.5 MiB become a 1 MiB run repeated twice and a single run of 512 KiB.
            if (value.length >= kRun) runs.push_back({std::string(kRun, '\0'), value.length / kRun});
            if (value.length % kRun != 0) runs.push_back({std::string(value.length % kRun, '\0'), 1});
        }
        runs.push_back({parts.dataSet.substr(pixels), 1});
        WriteDeflated(path, parts.head, runs);
        return;
    }
    WriteDicom(path, fixture);
    // The fixture's own elements of those tags go: each tag is held once.
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) throw std::runtime_error("cannot read " + path.string());
    // remove hands the element to the caller, hence the delete, which does nothing when the tag
    // was absent.
    for (const LongValue& value : values)
        if (!value.stored) delete file.getDataset()->remove(DcmTagKey(value.group, value.element));
    const E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
    if (file.saveFile(path.c_str(), xfer).bad()) throw std::runtime_error("cannot write " + path.string());
    const std::string bytes = Bytes(path);
    size_t at = bytes.rfind(std::string("\xE0\x7F\x10\x00", 4));
    if (at == std::string::npos) at = bytes.size();
    WriteSpliced(path, bytes.substr(0, at), values, bytes.substr(at));
}

void AddToLastRecord(const std::filesystem::path& dicomdir, const std::vector<LongValue>& values) {
    const std::string bytes = Bytes(dicomdir);
    const std::string itemEnd("\xFE\xFF\x0D\xE0\x00\x00\x00\x00", 8);
    // The values go before the last item delimiter ahead of the sequence's end, so they become the
    // last record's final elements. Undefined lengths need no correction afterwards.
    const size_t sequenceEnd = bytes.rfind(std::string("\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 8));
    const size_t last =
        sequenceEnd == std::string::npos ? std::string::npos : bytes.rfind(itemEnd, sequenceEnd);
    if (last == std::string::npos) throw std::runtime_error("the DICOMDIR's records have lengths");
    WriteSpliced(dicomdir, bytes.substr(0, last), values, bytes.substr(last));
}

}  // namespace kestrano::testing
