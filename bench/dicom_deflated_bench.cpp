// Deflated data sets on every road that reads a file from outside, each road in a child process of
// its own (its processor time and the rise of its peak resident memory), against the 3 s and 300 MB
// a file may cost:
// - BM_DeflatedRoads/<case>: the image model's load and its header load, the Dicom folder scan of
//   the file and the study browser's search of its folder, the data set read of an anonymised copy,
//   the conversion, the DICOMDIR creation over its folder, and the RT structure set reader on the
//   file itself (as a session opens the sets it names).
// The cases: hostile files at full size (8,388,608 empty items in 98 KB of deflate data; pixel data
// of 2,097,152 empty fragments in 26 KB; 2,031,616 empty items after 256 KiB of random bytes; a
// report of 100,000 numeric items and 7,864,320 empty elements of distinct tags, whose parse would
// hold 400 MB and 1.7 GB; a private value of 1 GiB after the header of a 1 GiB picture; overflowing
// sizes, then a private value of 1 GiB + 60 MiB; a picture of 1 GiB + 128 KiB; 64 MiB of contours
// of zeros; a structure set declaring a picture of 1 GiB whose deflate data stop 64 bytes into it;
// 100,000 elements in descending order, 50,000 private elements looked up among as many creators,
// 100 creators of 60,000 characters copied into their blocks' 25,600 elements, a creator cache grown
// by 30,000 elements below its creator or by 60,000 empty copies of its creator (DCMTK beside it: 10 s),
// a meta header covering 3,000,000 elements), files at the edge of
// what a deflated data set may hold (1,100,000 empty items, 1,200,000 empty elements in order and
// 281,600 private elements of 1,100 creators in order, just under what its parse may weigh, and 50 MiB
// of 1 KiB values, just under what it may hold besides its pixel data), and valid files whose deflate
// data bring their allowance past the second bound (a 512 x 512 image after a private value of 70 MiB,
// an RT structure set of 2,783 contours in 100 MiB, an encapsulated PDF of 80 MiB, a structure set
// holding a picture of 1 GiB) or that hold many objects (an RT structure set of 60,000 contours of 8
// points, a report of 50,000 numeric items in 135 KB), and the shapes beside the hostile ones that cost
// their elements only (the creator cache kept by an element above its creator, 60,000 empty copies of
// a creator of no text, 2,400 public elements below a creator of 60,000 characters, a meta header
// covering 10,000 elements). The valid files run DCMTK's
// loadFile beside them (the peer, in a child as well), and report the ratio of the image model's load to it;
// the hostile ones have none: DCMTK's own parse of them takes up to a minute and gigabytes, which is what the
// walk before it spares. After the run, a line per case gives its worst road and which roads read it (the
// test fixtures' structure set is no record of the DICOMDIR's profile, deflated or not: its DICOMDIR creation
// refuses it).
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_child.h"
#include "deflated_files.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrano::testing;

constexpr double kSecondsBound = 3.0;
constexpr double kMegabytesBound = 300.0;

const char* const kRoads[] = {"load", "header", "scan", "search", "copy", "convert", "dicomdir", "rtstruct"};

// ---------------------------------------------------------------------------------------------------
// The roads, run in the child

// Whether the road takes the file (a DICOMDIR: indexes it). The file is "IMAGE" in a folder of its
// own; what a road writes goes beside that folder.
bool RunRoad(const std::string& road, const fs::path& file) {
    const fs::path folder = file.parent_path();
    if (road == "load" || road == "header") {
        DCM_STRUCT image(file.c_str(), road == "header", road == "header");
        // A structure set's load is taken when its sets are read too.
        const bool sets =
            road == "header" || !image.isDicomRT() ||
            (image.GetRTStruct() != nullptr && image.GetRTStruct()->GetRootSequence() != nullptr);
        return image.IsOk() && sets;
    }
    if (road == "scan") {
        DCM_File record;
        record.FileName = file.string();
        return record.ReadDicomFileInformation(nullptr);
    }
    if (road == "search") {
        DCM_Directory directory;
        directory.Path = folder.string();
        bool nothingNew = false;
        int found = 0;
        return directory.SearchAndSortDicomFiles(nullptr, nothingNew, found, nullptr) &&
               !directory.Patients.empty();
    }
    if (road == "copy") {
        std::vector<quordcmtk::EncodedElement> elements;
        return quordcmtk::ReadDataSetForCopy(file.string(), elements);
    }
    if (road == "convert") {
        const fs::path target = folder.parent_path() / "converted.dcm";
        const bool converted = convertFile(file.c_str(), target.c_str(), 1) == 1;
        fs::remove(target);
        return converted;
    }
    if (road == "dicomdir") {
        const fs::path target = folder.parent_path() / "DICOMDIR";
        const bool made = quordcmtk::CreateDicomdir(folder.string(), target.string()) == 0;
        fs::remove(target);
        return made;
    }
    if (road == "rtstruct") {
        DCM_RTSTRUCT set(file.c_str(), nullptr);
        return set.GetRootSequence() != nullptr;
    }
    if (road == "dcmtk") {
        DcmFileFormat parsed;
        return parsed.loadFile(file.c_str()).good();
    }
    return false;
}

// The child: runs one road on the file (see MeasureRoadInChild).
int RoadChild(const std::string& argument) {
    return MeasureRoadInChild(
        argument,
        // The toolkit's dictionaries and codecs are the program's, not the road's.
        [](const std::string& file) { static_cast<void>(quordcmtk::IsDicomFile(file + ".none")); },
        [](const std::string& road, const std::string& file) { return RunRoad(road, file); });
}

// ---------------------------------------------------------------------------------------------------
// The parent

using Cost = RoadCost;

Cost InChild(const std::string& road, const fs::path& file) {
    return RoadInChild("--deflated-road=", road, file.string());
}

// A case: how its file is written, and whether it is valid (read, with DCMTK beside it) or hostile
// (refused); peer: DCMTK runs beside a hostile file too (one that costs it seconds, not minutes).
struct Case {
    const char* name;
    bool valid;
    std::function<void(const fs::path&)> write;
    bool peer = false;
};

// The hostile files of the tests, written once, each then linked into its case's folder.
const std::vector<DeflateBomb>& Bombs() {
    static TempDir dir;
    static const std::vector<DeflateBomb> bombs = WriteDeflateBombs(dir.path());
    return bombs;
}

void LinkBomb(const std::string& name, const fs::path& path) {
    for (const DeflateBomb& bomb : Bombs())
        if (bomb.name == name) fs::create_hard_link(bomb.path, path);
}

// A 256 x 256 image's header, then runs, then its pixel data.
// metaStrays: elements the meta header's group length covers besides its own (DCMTK reads them into
// the meta header).
void ImageAround(const fs::path& path, std::vector<InflatedRun> runs, const std::string& metaStrays = "") {
    DicomFixture header = CtFixture();
    header.rows = header.columns = 256;
    header.bitsAllocated = header.bitsStored = 8;
    header.isSigned = false;
    header.withPixelData = false;
    header.values = {
        {"0028,0002", "1"}, {"0028,0004", "MONOCHROME2"}, {"0028,0010", "256"}, {"0028,0011", "256"},
        {"0028,0100", "8"}, {"0028,0101", "8"},           {"0028,0102", "7"},   {"0028,0103", "0"}};
    DeflatedParts parts = DeflatedFixture(header);
    if (!metaStrays.empty()) {
        // The group length (0002,0000) follows the preamble, "DICM" and its own header.
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(parts.head[140 + i]);
        length += static_cast<uint32_t>(metaStrays.size());
        for (int i = 0; i < 4; ++i) parts.head[140 + i] = static_cast<char>(length >> (8 * i));
        parts.head += metaStrays;
    }
    runs.insert(runs.begin(), InflatedRun{parts.dataSet, 1});
    runs.push_back({ExplicitElement(0x7FE0, 0x0010, "OB", 256 * 256, std::string(256 * 256, '\1')), 1});
    WriteDeflated(path, parts.head, runs);
}

// A structure set of one ROI of contours (its image, its number of points, its text), written
// deflated at path by DCMTK from its explicit VR twin.
void DeflatedStructureSet(const fs::path& path,
                          const std::function<void(RtRoiFixture&, const std::string&)>& contours) {
    RtStructFixtureSet set;
    set.seriesInstanceUid = NewFixtureUid();
    set.imageSopInstanceUids = {NewFixtureUid()};
    RtRoiFixture roi{1, "BODY", "255\\0\\0", {}};
    contours(roi, set.imageSopInstanceUids[0]);
    set.rois.push_back(roi);
    const fs::path plain = path.parent_path().parent_path() / "plain.dcm";
    WriteRtStruct(plain, set);
    DcmFileFormat file;
    if (file.loadFile(plain.c_str()).good())
        static_cast<void>(file.saveFile(path.c_str(), EXS_DeflatedLittleEndianExplicit));
    fs::remove(plain);
}

// A structure set's header declaring a picture of 16384 x 16384 pixels of 8 bits in 4 frames (1 GiB),
// then its pixel data: all of it (zeros), or cut 64 bytes in, the deflate data stopping there.
void StructureSetPicture(const fs::path& path, bool whole) {
    DicomFixture header = RtStructFixture();
    header.values = {{"0028,0002", "1"},     {"0028,0004", "MONOCHROME2"}, {"0028,0008", "4"},
                     {"0028,0010", "16384"}, {"0028,0011", "16384"},       {"0028,0100", "8"},
                     {"0028,0101", "8"},     {"0028,0102", "7"},           {"0028,0103", "0"}};
    const DeflatedParts parts = DeflatedFixture(header);
    const uint32_t picture = 16384u * 16384u * 4u;
    const std::string zeros(size_t{1} << 20, '\0');
    if (whole)
        WriteDeflated(path, parts.head,
                      {{parts.dataSet + ExplicitElement(0x7FE0, 0x0010, "OB", picture), 1},
                       {zeros, picture / zeros.size()}});
    else
        WriteDeflated(
            path, parts.head,
            {{parts.dataSet + ExplicitElement(0x7FE0, 0x0010, "OB", picture, std::string(64, '\0')), 1}},
            false);
}

// A short creator (0031,0010), count elements (0029,1000+i) inserted below it (DCMTK caches the
// creator again for each), then count private elements (0033,1000+i) without a creator, each looked
// up among every entry; above: an element (0035,0001) above the creator first, which keeps the cache
// as it is.
std::string CreatorCache(uint32_t count, bool above) {
    std::string elements = ExplicitElement(0x0031, 0x0010, "LO", 2, "XX");
    if (above) elements += ExplicitElement(0x0035, 0x0001, "LO", 0);
    for (uint32_t i = 0; i < count; ++i)
        elements += ExplicitElement(0x0029, static_cast<uint16_t>(0x1000 + i), "LO", 0);
    for (uint32_t i = 0; i < count; ++i)
        elements += ExplicitElement(0x0033, static_cast<uint16_t>(0x1000 + i), "LO", 0);
    return elements;
}

// A short creator (0031,0010) "XX" (empty: creator), an element (0031,1000) above it, count empty
// copies of the creator's tag (DCMTK drops each, and caches the creator it kept again when that holds
// a text), then count private elements (0033,1000+i) without a creator, each looked up among every
// entry.
std::string CreatorCopies(uint32_t count, const std::string& creator) {
    std::string elements =
        ExplicitElement(0x0031, 0x0010, "LO", static_cast<uint32_t>(creator.size()), creator);
    elements += ExplicitElement(0x0031, 0x1000, "LO", 2, "YY");
    for (uint32_t i = 0; i < count; ++i) elements += ExplicitElement(0x0031, 0x0010, "LO", 0);
    for (uint32_t i = 0; i < count; ++i)
        elements += ExplicitElement(0x0033, static_cast<uint16_t>(0x1000 + i), "LO", 0);
    return elements;
}

// count empty elements of groups from 0050 up, in order, for the meta header's group length.
std::string MetaStrays(uint32_t count) {
    std::string elements;
    elements.reserve(size_t{count} * 8);
    for (uint32_t i = 0; i < count; ++i)
        elements += ExplicitElement(static_cast<uint16_t>(0x0050 + 2 * (i / 65000)),
                                    static_cast<uint16_t>(1 + i % 65000), "LO", 0);
    return elements;
}

std::string Repeated(const std::string& bytes, size_t times) {
    std::string out;
    out.reserve(bytes.size() * times);
    for (size_t i = 0; i < times; ++i) out += bytes;
    return out;
}

const std::string kItem = std::string("\xFE\xFF\x00\xE0", 4) + std::string(4, '\0');
const std::string kSequenceEnd = std::string("\xFE\xFF\xDD\xE0", 4) + std::string(4, '\0');

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"items_8388608_empty", false, [](const fs::path& p) { LinkBomb("8388608-empty-items", p); }},
        {"fragments_2097152_empty", false, [](const fs::path& p) { LinkBomb("2097152-empty-fragments", p); }},
        {"items_2031616_empty_after_256KiB_of_random_bytes", false,
         [](const fs::path& p) { LinkBomb("2031616-empty-items-after-256KiB-of-random-bytes", p); }},
        {"report_of_100000_numeric_items", false,
         [](const fs::path& p) { LinkBomb("report-of-100000-numeric-items", p); }},
        {"elements_7864320_empty_of_distinct_tags", false,
         [](const fs::path& p) {
             std::string elements;
             elements.reserve(size_t{7864320} * 8);
             for (uint32_t i = 0; i < 7864320; ++i)
                 elements += ExplicitElement(static_cast<uint16_t>(0x0009 + 2 * (i / 0xF000)),
                                             static_cast<uint16_t>(0x1000 + i % 0xF000), "LO", 0);
             ImageAround(p, {{elements, 1}});
         }},
        {"private_1GiB_after_a_1GiB_picture_header", false,
         [](const fs::path& p) { LinkBomb("16384sq-16bit-2frames-then-1GiB-private", p); }},
        {"sizes_past_64_bits_then_private_1GiB60MiB", false,
         [](const fs::path& p) { LinkBomb("sizes-past-64-bits-then-1GiB60MiB-private", p); }},
        {"picture_of_1GiB_and_128KiB", false,
         [](const fs::path& p) { LinkBomb("picture-of-1GiB-and-128KiB", p); }},
        {"contours_of_zeros_past_64MiB", false,
         [](const fs::path& p) { LinkBomb("contours-of-zeros-past-64MiB", p); }},
        {"rtstruct_picture_of_1GiB_cut_64_bytes_in", false,
         [](const fs::path& p) { StructureSetPicture(p, false); }},
        {"rtstruct_picture_of_1GiB", true, [](const fs::path& p) { StructureSetPicture(p, true); }},
        // What DCMTK pays for how elements stand: 100,000 elements in descending order (each inserted
        // past all before it), 50,000 creators and as many private elements looked up among them, and
        // 100 creators of 60,000 characters copied into the 256 elements of their blocks.
        {"elements_100000_descending", false,
         [](const fs::path& p) {
             std::string elements;
             for (uint32_t i = 100000; i-- > 0;)
                 elements += ExplicitElement(static_cast<uint16_t>(0x0029 + 2 * (i / 0xF000)),
                                             static_cast<uint16_t>(0x1000 + i % 0xF000), "LO", 0);
             ImageAround(p, {{elements, 1}});
         }},
        {"creators_50000_then_50000_private_elements", false,
         [](const fs::path& p) {
             std::string elements;
             uint16_t group = 0x0029;
             for (uint32_t i = 0; i < 50000; ++i) {
                 if (i > 0 && i % 240 == 0) group = static_cast<uint16_t>(group + 2);
                 elements += ExplicitElement(group, static_cast<uint16_t>(0x10 + i % 240), "LO", 2, "CR");
             }
             group = static_cast<uint16_t>(group + 2);
             for (uint32_t i = 0; i < 50000; ++i)
                 elements += ExplicitElement(group, static_cast<uint16_t>(0x1000 + i), "LO", 0);
             ImageAround(p, {{elements, 1}});
         }},
        {"creators_100_of_60000_characters_copied", false,
         [](const fs::path& p) {
             std::string elements;
             for (uint16_t c = 0; c < 100; ++c) {
                 const uint16_t group = static_cast<uint16_t>(0x0029 + 2 * c), block = 0x10;
                 elements +=
                     ExplicitElement(group, block, "LO", 60000,
                                     std::to_string(c) + std::string(60000 - std::to_string(c).size(), 'A'));
                 for (uint16_t e = 0; e < 256; ++e)
                     elements += ExplicitElement(group, static_cast<uint16_t>(block << 8 | e), "LO", 0);
             }
             ImageAround(p, {{elements, 1}});
         }},
        // DCMTK's creator cache growing while elements are inserted below a creator (30,000, then as
        // many looked up among the entries: 1.35 billion steps), and its control with an element above
        // the creator; 2,400 public elements below a creator of 60,000 characters (its text cached
        // again for each: 150 MB); elements the meta header's group length covers, 3,000,000 and a
        // valid image's 10,000.
        {"creator_cache_grown_by_30000_elements_below_a_creator", false,
         [](const fs::path& p) {
             ImageAround(p, {{CreatorCache(30000, false), 1}});
         }},
        {"creator_cache_kept_by_an_element_above_the_creator", true,
         [](const fs::path& p) {
             ImageAround(p, {{CreatorCache(30000, true), 1}});
         }},
        // The cache grown by 60,000 empty copies of the creator's tag after an element above it, then
        // as many private elements looked up among the entries (3.6 billion steps; DCMTK beside it);
        // the copies of a creator of no text, which its cache does not take.
        {"creator_cache_grown_by_60000_empty_copies_of_its_creator", false,
         [](const fs::path& p) {
             ImageAround(p, {{CreatorCopies(60000, "XX"), 1}});
         },
         true},
        {"empty_copies_of_an_empty_creator_60000", true,
         [](const fs::path& p) {
             ImageAround(p, {{CreatorCopies(60000, ""), 1}});
         }},
        {"public_2400_below_a_creator_of_60000_characters", true,
         [](const fs::path& p) {
             std::string elements = ExplicitElement(0x0031, 0x0010, "LO", 60000, std::string(60000, 'C'));
             for (uint32_t i = 0; i < 2400; ++i)
                 elements += ExplicitElement(0x0030, static_cast<uint16_t>(0x1000 + i), "LO", 0);
             ImageAround(p, {{elements, 1}});
         }},
        {"meta_header_covering_3000000_elements", false,
         [](const fs::path& p) { ImageAround(p, {}, MetaStrays(3000000)); }},
        {"meta_header_covering_10000_elements", true,
         [](const fs::path& p) { ImageAround(p, {}, MetaStrays(10000)); }},
        {"private_elements_in_order_at_the_bound", true,
         [](const fs::path& p) {
             std::string elements;
             for (uint32_t made = 0, group = 0x0029; made < 1100; group += 2) {
                 const uint32_t here = std::min<uint32_t>(1100 - made, 240);
                 for (uint32_t b = 0; b < here; ++b)
                     elements += ExplicitElement(static_cast<uint16_t>(group),
                                                 static_cast<uint16_t>(0x10 + b), "LO", 2, "CR");
                 for (uint32_t b = 0; b < here; ++b)
                     for (uint32_t e = 0; e < 256; ++e)
                         elements +=
                             ExplicitElement(static_cast<uint16_t>(group),
                                             static_cast<uint16_t>((0x10 + b) << 8 | e), "LO", 2, "AB");
                 made += here;
             }
             ImageAround(p, {{elements, 1}});
         }},
        {"elements_1200000_in_order_at_the_bound", true,
         [](const fs::path& p) {
             std::string elements;
             elements.reserve(size_t{1200000} * 8);
             for (uint32_t i = 0; i < 1200000; ++i)
                 elements += ExplicitElement(static_cast<uint16_t>(0x0029 + 2 * (i / 0xF000)),
                                             static_cast<uint16_t>(0x1000 + i % 0xF000), "LO", 0);
             ImageAround(p, {{elements, 1}});
         }},
        {"items_1100000_empty_at_the_bound", true,
         [](const fs::path& p) {
             ImageAround(p, {{ExplicitElement(0x0009, 0x0010, "LO", 4, "HAND") +
                                  ExplicitElement(0x0009, 0x1010, "SQ", 0xFFFFFFFFu),
                              1},
                             {Repeated(kItem, 1000), 1100},
                             {kSequenceEnd, 1}});
         }},
        {"values_50MiB_of_1KiB_at_the_bound", true,
         [](const fs::path& p) {
             std::string values;
             for (uint32_t i = 0; i < 50 * 1024; ++i)
                 values += ExplicitElement(static_cast<uint16_t>(0x0009 + 2 * (i / 0xF000)),
                                           static_cast<uint16_t>(0x1000 + i % 0xF000), "LT", 1024,
                                           std::string(1024, 'A' + static_cast<char>(i % 26)));
             ImageAround(p, {{values, 1}});
         }},
        {"image_512sq_after_private_70MiB", true,
         [](const fs::path& p) { WriteDeflatedImageAfterPrivateValue(p, 70u << 20); }},
        {"rtstruct_100MiB_of_2783_contours", true,
         [](const fs::path& p) {
             DeflatedStructureSet(p, [](RtRoiFixture& roi, const std::string& image) {
                 for (uint32_t c = 0; c < 2783; ++c)
                     roi.contours.push_back({image, 1, ContourText(37682, c + 1)});
             });
         }},
        {"rtstruct_60000_contours_of_8_points", true,
         [](const fs::path& p) {
             DeflatedStructureSet(p, [](RtRoiFixture& roi, const std::string& image) {
                 for (int c = 0; c < 60000; ++c) {
                     std::string points;
                     for (int k = 0; k < 8; ++k)
                         points += (k > 0 ? "\\" : "") + std::to_string(k * 3 + c % 50) + ".5\\" +
                                   std::to_string(k * 2) + "\\" + std::to_string(c / 100);
                     roi.contours.push_back({image, 8, points});
                 }
             });
         }},
        {"report_of_50000_numeric_items", true,
         [](const fs::path& p) {
             const fs::path plain = p.parent_path().parent_path() / "plain.dcm";
             WriteNumericReport(plain, p, 50000);
             fs::remove(plain);
         }},
        {"pdf_80MiB_encapsulated", true,
         [](const fs::path& p) {
             DicomFixture document = CtFixture();
             document.modality = "DOC";
             document.sopClassUid = "1.2.840.10008.5.1.4.1.1.104.1";
             document.withPixelData = false;
             document.values.clear();
             const DeflatedParts parts = DeflatedFixture(document);
             // A PDF's streams are compressed already: its bytes deflate hardly at all.
             std::string chunk(size_t{1} << 20, '\0');
             uint32_t state = 12345;
             for (char& byte : chunk) {
                 state = state * 1664525u + 1013904223u;
                 byte = static_cast<char>(state >> 24);
             }
             WriteDeflated(p, parts.head,
                           {{parts.dataSet + ExplicitElement(0x0042, 0x0011, "OB", 80u << 20), 1},
                            {chunk, 80},
                            {ExplicitElement(0x0042, 0x0012, "LO", 16, "application/pdf "), 1}});
         }},
    };
    return cases;
}

struct Summary {
    std::string worstRoad, taken, refused;
    Cost worst;
};
std::map<std::string, Summary> summaries;

void BM_DeflatedRoads(benchmark::State& state) {
    const Case& c = Cases()[static_cast<size_t>(state.range(0))];
    state.SetLabel(c.name);
    TempDir dir;
    const fs::path folder = dir.path() / "case";
    fs::create_directory(folder);
    const fs::path file = folder / "IMAGE";  // a valid File-ID: the DICOMDIR references it in place
    c.write(file);
    if (!fs::exists(file)) {
        state.SkipWithError("the case's file could not be written");
        return;
    }
    Summary summary;
    for (auto _ : state) {
        for (const char* road : kRoads) {
            const Cost cost = InChild(road, file);
            if (!cost.ran) {
                state.SkipWithError((std::string(road) + " did not finish").c_str());
                return;
            }
            state.counters[std::string(road) + "_s"] = cost.seconds;
            state.counters[std::string(road) + "_MB"] = cost.megabytes;
            (cost.taken ? summary.taken : summary.refused) += std::string(" ") + road;
            if (cost.seconds / kSecondsBound + cost.megabytes / kMegabytesBound >
                summary.worst.seconds / kSecondsBound + summary.worst.megabytes / kMegabytesBound) {
                summary.worst = cost;
                summary.worstRoad = road;
            }
        }
        if (c.valid || c.peer) {
            const Cost dcmtk = InChild("dcmtk", file);
            state.counters["dcmtk_s"] = dcmtk.seconds;
            state.counters["dcmtk_MB"] = dcmtk.megabytes;
            if (c.valid && dcmtk.seconds > 0)
                state.counters["ratio"] = state.counters["load_s"] / dcmtk.seconds;
        }
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    summaries[c.name] = summary;
}

void AllCases(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < Cases().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_DeflatedRoads)->Apply(AllCases)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const char* road = "--deflated-road=";
    if (argc == 2 && std::strncmp(argv[1], road, std::strlen(road)) == 0)
        return RoadChild(argv[1] + std::strlen(road));
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, s] : summaries)
        std::printf(
            "deflated %s: worst road %s, %.2f s and %.0f MB (bound %.0f s, %.0f MB); read by:%s; "
            "refused by:%s\n",
            name.c_str(), s.worstRoad.c_str(), s.worst.seconds, s.worst.megabytes, kSecondsBound,
            kMegabytesBound, s.taken.empty() ? " none" : s.taken.c_str(),
            s.refused.empty() ? " none" : s.refused.c_str());
    return 0;
}
