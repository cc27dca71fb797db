// What a save takes from the file an image was read from.
#include "writer/dcm_source_elements.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "writer/dcm_writer_text.h"

namespace dcm_writer {

SourceValues ReadSourceValues(const std::string& path, bool dicom, bool derived, std::string* unread) {
    SourceValues s;
    if (unread != nullptr) unread->clear();
    std::error_code ec;
    if (dicom && std::filesystem::is_regular_file(path, ec)) {
        const std::vector<quordcmtk::Tag> tags = {
            {0x0020, 0x0052}, {0x0020, 0x1040}, {0x0028, 0x1050}, {0x0028, 0x1051}, {0x0018, 0x5100},
            {0x0008, 0x0008}, {0x0018, 0x0082}, {0x0018, 0x1060}, {0x0018, 0x0087}, {0x0020, 0x0060},
            {0x0008, 0x0064}, {0x0020, 0x0020}, {0x0018, 0x0015}, {0x0018, 0x5101}, {0x0028, 0x1054},
            {0x0020, 0x000E}, {0x0020, 0x0010}, {0x0008, 0x0050}, {0x0008, 0x0090}, {0x0008, 0x0020},
            {0x0008, 0x0021}, {0x0008, 0x0022}, {0x0008, 0x0023}, {0x0008, 0x0030}, {0x0008, 0x0031},
            {0x0008, 0x0032}, {0x0008, 0x0033}, {0x0008, 0x0081}, {0x0008, 0x1010}, {0x0008, 0x1040},
            {0x0018, 0x1000}, {0x0018, 0x1020}, {0x0054, 0x0081}, {0x0054, 0x1102}, {0x0054, 0x1300},
            {0x0054, 0x1330}, {0x0028, 0x0051}, {0x0054, 0x1321}, {0x0018, 0x1242}, {0x0028, 0x1052},
            {0x0028, 0x1053}, {0x0008, 0x0016}, {0x0028, 0x0008}, {0x0028, 0x0010}, {0x0028, 0x0011},
            {0x0028, 0x0100}, {0x0028, 0x0004}, {0x0028, 0x0101}, {0x0028, 0x0103}};
        std::vector<std::string> v;
        if (quordcmtk::ReadValues(path, tags, v) && v.size() == tags.size()) {
            // Makers that pad an odd length with a NUL (GDCM, octave-dicom) leave it in the value
            // read: a value rebuilt from it would hold the NUL and a pad of its own.
            for (std::string& value : v)
                while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
            s.fromFile = true;
            s.path = path;
            s.frameOfReference = v[0], s.positionReference = v[1], s.windowCenter = v[2],
            s.windowWidth = v[3];
            s.patientPosition = v[4], s.imageType = v[5];
            s.inversionTime = v[6], s.triggerTime = v[7], s.fieldStrength = v[8];
            s.laterality = v[9], s.conversionType = v[10], s.patientOrientation = v[11];
            s.bodyPart = v[12], s.viewPosition = v[13], s.rescaleType = v[14], s.seriesUid = v[15];
            s.studyId = v[16], s.accession = v[17], s.referringPhysician = v[18];
            s.studyDate = v[19], s.seriesDate = v[20], s.acquisitionDate = v[21], s.contentDate = v[22];
            s.studyTime = v[23], s.seriesTime = v[24], s.acquisitionTime = v[25], s.contentTime = v[26];
            s.institutionAddress = v[27], s.stationName = v[28], s.department = v[29], s.deviceSerial = v[30];
            s.softwareVersions = v[31];
            s.numberOfSlices = v[32], s.decayCorrection = v[33], s.frameReferenceTime = v[34],
            s.imageIndex = v[35];
            s.correctedImage = v[36], s.decayFactor = v[37], s.frameDuration = v[38];
            s.rescaleIntercept = v[39], s.rescaleSlope = v[40];
            s.sopClass = v[41], s.frames = v[42], s.rows = v[43], s.columns = v[44];
            s.bitsAllocated = v[45], s.photometric = v[46], s.bitsStored = v[47],
            s.pixelRepresentation = v[48];
        } else if (unread != nullptr) {
            // A value refused, or a parse refused for what it would cost (the file changed since the
            // image was read): the file is still the image's source.
            *unread = quordcmtk::ValueReadRefusal();
            if (unread->empty()) {
                const std::string why = quordcmtk::DicomRefusal(path);
                if (why.rfind(quordcmtk::kCostlierRefusal, 0) == 0) *unread = why;
            }
        }
    }
    s.derived = !s.fromFile || derived;
    return s;
}

bool PixelDescription(uint16_t group, uint16_t element) {
    if (group != 0x0028) return false;
    static const std::set<uint16_t> elements = {0x0002, 0x0004, 0x0006, 0x0008, 0x0010, 0x0011, 0x0100,
                                                0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x1101, 0x1102,
                                                0x1103, 0x1104, 0x1199, 0x1201, 0x1202, 0x1203, 0x1204,
                                                0x1221, 0x1222, 0x1223, 0x7FE0};
    return elements.count(element) != 0;
}

namespace {

// The per-frame vectors a Frame Increment Pointer may name, one value a frame (the frame timing
// aside, which goes with the frames as a whole): the secondary captures' pages, labels, angles,
// slice locations and window labels, the X-ray positioner and table increments, and the nuclear
// medicine image's energy windows, detectors, phases, rotations, R-R intervals, time slots,
// slices, angular views and time slices.
bool PerFrameVector(uint32_t tag) {
    static const std::set<uint32_t> vectors = {0x00182001, 0x00182002, 0x00182003, 0x00182004, 0x00182005,
                                               0x00182006, 0x00181520, 0x00181521, 0x00181135, 0x00181136,
                                               0x00181137, 0x00540010, 0x00540020, 0x00540030, 0x00540050,
                                               0x00540060, 0x00540070, 0x00540080, 0x00540090, 0x00540100};
    return vectors.count(tag) != 0;
}

// The tags an encoded Frame Increment Pointer names, in its order.
std::vector<uint32_t> PointedTags(const quordcmtk::EncodedElement& pointer) {
    std::vector<uint32_t> tags;
    const std::string& b = pointer.bytes;
    if (b.size() < 8 || b.compare(4, 2, "AT") != 0) return tags;
    const auto word = [&b](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    };
    for (size_t at = 8; at + 4 <= b.size(); at += 4) tags.push_back(word(at) << 16 | word(at + 2));
    return tags;
}

}  // namespace

bool CapturePointer(const std::vector<quordcmtk::EncodedElement>& carried) {
    for (const quordcmtk::EncodedElement& c : carried)
        if (c.group == 0x0028 && c.element == 0x0009) {
            const std::vector<uint32_t> tags = PointedTags(c);
            return !tags.empty() && std::all_of(tags.begin(), tags.end(), [](uint32_t t) {
                return (t >= 0x00182001 && t <= 0x00182006) || t == 0x00181063 || t == 0x00181065;
            });
        }
    return false;
}

namespace {

// The NM vectors whose values number the items of the image (energy windows, detectors, phases,
// rotations, R-R intervals, slices, time slices): the count of those items, and the sequence that
// describes each (none for slices and time slices).
struct NumberedVector {
    uint16_t vector, count, sequence;
};
const NumberedVector kNumberedVectors[] = {
    {0x0010, 0x0011, 0x0012}, {0x0020, 0x0021, 0x0022}, {0x0030, 0x0031, 0x0032}, {0x0050, 0x0051, 0x0052},
    {0x0060, 0x0061, 0x0062}, {0x0080, 0x0081, 0},      {0x0100, 0x0101, 0}};

uint32_t Word(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The short explicit form of an element (tag and VR of `like`) holding value.
std::string ShortElement(const std::string& like, const std::string& value) {
    std::string b = like.substr(0, 6);
    b += static_cast<char>(value.size() & 0xFF);
    b += static_cast<char>((value.size() >> 8) & 0xFF);
    return b + value;
}

// The sequence (encoded with explicit lengths) holding its item n (from 1) alone; unchanged when
// it has no such item.
std::string OneItem(const std::string& sequence, uint32_t n) {
    if (sequence.size() < 12 || sequence.compare(4, 2, "SQ") != 0 || n == 0) return sequence;
    size_t at = 12;
    for (uint32_t i = 1; at + 8 <= sequence.size(); ++i) {
        const size_t length = Word(sequence, at + 4) | Word(sequence, at + 6) << 16;
        if (length == 0xFFFFFFFFu || at + 8 + length > sequence.size()) return sequence;
        if (i == n) {
            std::string b = sequence.substr(0, 8);
            const uint32_t size = static_cast<uint32_t>(8 + length);
            for (int k = 0; k < 4; ++k) b += static_cast<char>((size >> (8 * k)) & 0xFF);
            return b + sequence.substr(at, 8 + length);
        }
        at += 8 + length;
    }
    return sequence;
}

}  // namespace

void KeepFrameValues(std::vector<quordcmtk::EncodedElement>& carried, size_t frame) {
    std::map<uint32_t, quordcmtk::EncodedElement*> byTag;
    for (quordcmtk::EncodedElement& c : carried) byTag[static_cast<uint32_t>(c.group) << 16 | c.element] = &c;
    std::set<uint32_t> dropped;
    for (quordcmtk::EncodedElement& c : carried) {
        if (!PerFrameVector(static_cast<uint32_t>(c.group) << 16 | c.element)) continue;
        // The short explicit form: tag, VR, 16-bit length, value.
        const std::string vr = c.bytes.size() >= 8 ? c.bytes.substr(4, 2) : std::string();
        const std::string value = c.bytes.size() >= 8 ? c.bytes.substr(8) : std::string();
        std::string one;
        if (vr == "US" || vr == "SS") {
            if (2 * frame + 2 > value.size()) {
                dropped.insert(static_cast<uint32_t>(c.group) << 16 | c.element);
                continue;
            }
            one = value.substr(2 * frame, 2);
        } else {
            const std::vector<std::string> values = SplitValues(value);
            if (frame >= values.size()) {
                dropped.insert(static_cast<uint32_t>(c.group) << 16 | c.element);
                continue;
            }
            one = values[frame];
            // The value keeps its own blanks but the pad of the whole.
            while (!one.empty() && (one.back() == ' ' || one.back() == '\0')) one.pop_back();
            if (one.size() % 2 != 0) one += ' ';
        }
        for (const NumberedVector& n : kNumberedVectors) {
            if (c.group != 0x0054 || c.element != n.vector || vr != "US") continue;
            const uint32_t item = Word(one, 0);
            one = std::string("\x01\x00", 2);
            const auto count = byTag.find(0x00540000u | n.count);
            if (count != byTag.end() && count->second->bytes.size() == 10)
                count->second->bytes = ShortElement(count->second->bytes, one);
            const auto sequence = byTag.find(0x00540000u | n.sequence);
            if (n.sequence != 0 && sequence != byTag.end())
                sequence->second->bytes = OneItem(sequence->second->bytes, item);
        }
        c.bytes = ShortElement(c.bytes, one);
    }
    if (!dropped.empty())
        carried.erase(
            std::remove_if(carried.begin(), carried.end(),
                           [&dropped](const quordcmtk::EncodedElement& c) {
                               return dropped.count(static_cast<uint32_t>(c.group) << 16 | c.element) != 0;
                           }),
            carried.end());
}

}  // namespace dcm_writer
