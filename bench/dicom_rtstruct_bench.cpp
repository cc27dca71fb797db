// RT Structure Sets:
// - BM_ParseRtStruct: the own RT parser (file read, tree, structure set information) on a structure
//   set of 20 ROIs x 150 contours x 300 points, beside DCMTK's loadFile of the same file;
// - BM_ReadRTOutlines: the referenced images of a folder of 200 CT slices of 512 x 512 loaded and
//   every contour drawn onto its slice, beside loading those slices as images;
// - BM_RtStructRoads/<case>: every road that opens a structure set (the RT reader alone, the image
//   model's header load, the Open Dicom-RT road, the folder scan's read of the file, the viewer's tag
//   dump and the data set dump), each in a child process of its own (its processor time and the rise
//   of its peak resident memory), beside DCMTK's loadFile and dcmdump's work (loadFile and print) on
//   the same file: 1,000,000 empty elements in the meta header's group length (which DCMTK reads into
//   the meta header; the RT reader reads them and keeps none), 1,000,000 in the data set (each a column
//   of the RT reader's tree: refused past its ceiling), 2,000 and 2,400 items each with a tag of its
//   own (an empty place in every other item's column: under and over the ceiling), two items of
//   25,000 tags, the second in the reverse order (a column lookup each passing the others; the walk
//   before DCMTK's parse refuses it on the other roads), a private OB value of 600 MiB stored as a
//   hole (a value the RT model does not read: left in the file), a Contour Data of 600 MiB and one of
//   200 MiB stored as holes in implicit VR (a value it reads: refused past its ceiling, read under
//   it), the set of BM_ParseRtStruct (the control), and sets of 160, 183 and 229 MB of contour text as
//   gen_rt_set.py 140, 160 and 200 writes them (60 ROIs, contours of 300 points), beside DCMTK's read
//   of every contour as numbers too ("dcmcontours", as a viewer built on DCMTK reads them). Each case
//   reports every road's seconds and megabytes, whether it took the file, the ratio of the worst
//   road's time to DCMTK's loadFile, and what the RT reader charged for the file (rt_charge_MB, up to
//   its ceiling). While the reader weighed each number of a contour beside its text (8 bytes, 2.1 to
//   2.3 units a byte of text), those three sets were refused after 1.2 s at 145 MB, where DCMTK reads
//   every contour of them in 2.7-3.3 s at 178, 201 and 249 MB, and the reader before the weighing took
//   them at 290-404 MB;
// - BM_RtStructCharge/<shape>: the RT reader in a child (its seconds and the rise of its peak) beside
//   its charge for the file and DCMTK's read of every contour, over sets of about 40 MB of contour
//   text of other shapes: contours of 4, 300 and 2,000 points, one ROI and 2,000, numbers of six
//   decimals, of two digits and of one. The charge stays within a few hundredths of what the reader
//   holds (charge_per_held).
// BM_ParseRtStruct and BM_ReadRTOutlines run both sides in the same process on the same files, timed
// in thread CPU time; each reports both times and the ratio ours/peer as counters.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dataset.h>
#include <Dicom/dcm_dictionary.h>
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Session/ses_load_images.h>
#include <StdForms/std_dialogs.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_compare.h"
#include "fixtures.h"

namespace {

using namespace kestrano::bench;
using namespace kestrano::testing;

double Now() {
    return ThreadCpuClock::now();
}

std::string Ring(int count, double z, double r) {
    std::string text;
    char buf[96];
    for (int k = 0; k < count; ++k) {
        const double a = 2 * M_PI * k / count;
        std::snprintf(buf, sizeof buf, "%s%.3f\\%.3f\\%.3f", k ? "\\" : "", r * std::cos(a), r * std::sin(a),
                      z);
        text += buf;
    }
    return text;
}

// ROIs x contours x points, contour c on slice c mod slices.
RtStructFixtureSet Set(int rois, int contours, int points, const std::vector<std::string>& sops,
                       const std::string& series) {
    RtStructFixtureSet set;
    set.seriesInstanceUid = series;
    set.imageSopInstanceUids = sops;
    for (int r = 0; r < rois; ++r) {
        RtRoiFixture roi{r + 1, "ROI" + std::to_string(r + 1), "255\\128\\0", {}};
        for (int c = 0; c < contours; ++c) {
            const size_t slice = static_cast<size_t>(c) % sops.size();
            roi.contours.push_back(
                {sops[slice], points, Ring(points, 2.5 * static_cast<double>(slice), 10.0 + r)});
        }
        set.rois.push_back(roi);
    }
    return set;
}

void BM_ParseRtStruct(benchmark::State& state) {
    TempDir dir;
    std::vector<std::string> sops;
    for (int i = 0; i < 50; ++i) sops.push_back(NewFixtureUid());
    const std::string path = dir.File("RS.dcm");
    WriteRtStruct(path, Set(20, 150, 300, sops, NewFixtureUid()));
    CompareCpu(
        state,
        [&] {
            {
                DCM_RTSTRUCT rt(path.c_str(), nullptr);
                benchmark::DoNotOptimize(rt.GetRootSequence());
            }
        },
        [&] {
            {
                DcmFileFormat file;
                benchmark::DoNotOptimize(file.loadFile(path.c_str()).good());
            }
        });
}
BENCHMARK(BM_ParseRtStruct)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadRTOutlines(benchmark::State& state) {
    TempDir dir;
    const std::string series = NewFixtureUid();
    std::vector<std::string> sops, files;
    DicomFixture slice = CtFixture();
    slice.rows = slice.columns = 512;
    for (int i = 0; i < 200; ++i) {
        sops.push_back(NewFixtureUid());
        DicomFixture f = slice;
        f.values.push_back({"0008,0018", sops.back()});
        f.values.push_back({"0020,000E", series});
        f.values.push_back({"0020,0032", "-100\\-100\\" + std::to_string(2.5 * i)});
        files.push_back(dir.File("CT" + std::to_string(i) + ".dcm"));
        WriteDicom(files.back(), f);
    }
    const std::string path = dir.File("RS.dcm");
    WriteRtStruct(path, Set(5, 200, 100, sops, series));
    double ours = 0, peer = 0;
    for (auto _ : state) {
        // The slices first, so that neither side finds the other's files in a cache.
        // Kept like the structure set keeps its images; released outside the timing on both sides.
        std::vector<std::unique_ptr<DCM_STRUCT>> images;
        double t = Now();
        for (const std::string& file : files)
            images.push_back(std::make_unique<DCM_STRUCT>(file.c_str(), false, true));
        peer += Now() - t;
        images.clear();
        t = Now();
        auto rt = std::make_unique<DCM_RTSTRUCT>(path.c_str(), nullptr);
        rt->SetOnDelete(true);
        if (!rt->ReadRTOutlines() || rt->GetSizeList() != 200) state.SkipWithError("outlines not read");
        ours += Now() - t;
        rt.reset();
    }
    ReportPair(state, ours, peer, static_cast<double>(state.iterations()), 1.0, "ours_s", "peer_s");
}
BENCHMARK(BM_ReadRTOutlines)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---------------------------------------------------------------------------------------------------
// Every road over structure sets of many elements

const std::vector<const char*> kRoads = {"rt",   "header", "road",  "scan",
                                         "dump", "dsdump", "dcmtk", "dcmdump"};

// Keeps whether a message refused the file; shows nothing.
class Refusals : public StdDialogHandler {
  public:
    int MessageDialog(const std::string& text, TMsgDlgType, const std::string&) override {
        refused = refused || text.find("is not opened") != std::string::npos;
        return mrOk;
    }
    int QuestionDialog(const std::string&, TMsgDlgType) override { return mrNo; }
    int ThreeButtonsDialog(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
        return -1;
    }
    void ShowTextEditor(const std::vector<std::string>&) override {}
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override { return nullptr; }
    bool refused = false;
};

// An output that keeps nothing (dcmdump's print, without the terminal).
class Discard : public std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

bool RunRoad(const std::string& road, const std::string& file) {
    Refusals refusals;
    StdScopedDialogHandler scope(&refusals);
    if (road == "rt") {
        DCM_RTSTRUCT set(file.c_str(), nullptr);
        return set.GetRootSequence() != nullptr;
    }
    if (road == "header") {
        DCM_STRUCT image(file.c_str(), true, true);
        return image.IsOk() && image.GetRTStruct() != nullptr &&
               image.GetRTStruct()->GetRootSequence() != nullptr;
    }
    if (road == "road") {
        // No image of the set stands beside it: the road reads the set and says so.
        static_cast<void>(LoadImagesFromSession(file));
        return !refusals.refused;
    }
    if (road == "scan") {
        DCM_File record;
        record.FileName = file;
        return record.ReadDicomFileInformation(nullptr) && !refusals.refused;
    }
    if (road == "dump") {
        DCM_COMMAND command;
        const auto lines = command.DumpImage(file.c_str());
        return lines != nullptr && !lines->empty();
    }
    if (road == "dsdump") {
        DCM_DICTIONARY dictionary;
        DCM_DATASET data;
        data.setDictionary(&dictionary);
        return data.ReadFile(file.c_str()) && !data.DataSetToStrings().empty();
    }
    DcmFileFormat parsed;
    if (parsed.loadFile(file.c_str()).bad()) return false;
    if (road == "dcmdump") {
        Discard discard;
        std::ostream out(&discard);
        parsed.print(out);
    }
    if (road == "dcmcontours") {
        // As a viewer built on DCMTK reads the contours: every Contour Data as numbers, one at a time.
        DcmSequenceOfItems* rois = nullptr;
        if (parsed.getDataset()->findAndGetSequence(DCM_ROIContourSequence, rois).bad() || rois == nullptr)
            return false;
        for (unsigned long r = 0; r < rois->card(); ++r) {
            DcmSequenceOfItems* contours = nullptr;
            if (rois->getItem(r)->findAndGetSequence(DCM_ContourSequence, contours).bad() || !contours)
                continue;
            for (unsigned long k = 0; k < contours->card(); ++k) {
                DcmElement* data = nullptr;
                if (contours->getItem(k)->findAndGetElement(DCM_ContourData, data).bad() || !data) continue;
                OFVector<Float64> numbers;
                if (static_cast<DcmDecimalString*>(data)->getFloat64Vector(numbers).bad()) return false;
            }
        }
        return true;
    }
    return road == "dcmtk" || road == "dcmdump";
}

// What the RT reader charges for the file (its tree's weight, up to the ceiling every road shares),
// read in this process from the file mapped (a value left in the file is never touched).
uint64_t RtCharge(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 132) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return 0;
    uint64_t weight = 0;
    {
        // The preamble is passed over, as the reader does once it has found it.
        TDicomParser parser(static_cast<const uint8_t*>(mapped) + 132, size - 132);
        DCM_RTSTRUCT reader;
        long head = 0;
        static_cast<void>(reader.ReadRTSequences(parser, head));
        weight = parser.Weight();
    }
    ::munmap(mapped, size);
    return weight;
}

int RoadChild(const std::string& argument) {
    return MeasureRoadInChild(
        argument,
        // The toolkit's set-up is not the road's.
        [](const std::string& file) { static_cast<void>(quordcmtk::IsDicomFile(file + ".none")); },
        [](const std::string& road, const std::string& file) { return RunRoad(road, file); });
}

// The files: explicit VR little endian, written by hand.

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
std::string Element(uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
    std::string out;
    Put16(out, group);
    Put16(out, element);
    out += vr;
    Put16(out, static_cast<uint32_t>(value.size()));
    return out + value;
}
// An empty LO element.
std::string Empty(uint16_t group, uint16_t element) {
    std::string out;
    Put16(out, group);
    Put16(out, element);
    out += "LO";
    Put16(out, 0);
    return out;
}
// count empty LO elements of even groups from group, 65,000 a group.
std::string EmptyElements(uint16_t group, size_t count) {
    std::string out;
    out.reserve(8 * count);
    for (size_t i = 0; i < count; ++i)
        out += Empty(static_cast<uint16_t>(group + 2 * (i / 65000)), static_cast<uint16_t>(1 + i % 65000));
    return out;
}
// An item of the elements given (defined length).
std::string Item(const std::string& elements) {
    std::string out;
    Put16(out, 0xFFFE);
    Put16(out, 0xE000);
    Put32(out, static_cast<uint32_t>(elements.size()));
    return out + elements;
}
// A sequence of the items given (defined length).
std::string Sequence(uint16_t group, uint16_t element, const std::string& items) {
    std::string out;
    Put16(out, group);
    Put16(out, element);
    out += "SQ";
    Put16(out, 0);
    Put32(out, static_cast<uint32_t>(items.size()));
    return out + items;
}

// An element in implicit VR (its value padded to even length as Element pads it).
std::string Implicit(uint16_t group, uint16_t element, std::string value) {
    if (value.size() % 2 != 0) value += ' ';
    std::string out;
    Put16(out, group);
    Put16(out, element);
    Put32(out, static_cast<uint32_t>(value.size()));
    return out + value;
}
// An element in the data set's encoding.
std::string Value(bool implicitVr, uint16_t group, uint16_t element, const char* vr,
                  const std::string& value) {
    return implicitVr ? Implicit(group, element, value) : Element(group, element, vr, value);
}

using Writes = std::function<void(std::ofstream&)>;

// A structure set's file: meta header (strays within its group length, the syntax explicit or implicit
// VR little endian), its identification, then what middle writes, then its label and what tail writes
// (both in the data set's encoding).
void StructureSetWith(const std::string& path, const std::string& strays, bool implicitVr,
                      const Writes& middle, const Writes& tail) {
    const char* rt = "1.2.840.10008.5.1.4.1.1.481.3";
    std::string meta;
    Put16(meta, 0x0002);
    Put16(meta, 0x0001);
    meta += "OB";
    Put16(meta, 0);
    Put32(meta, 2);
    meta += std::string("\0\1", 2);
    meta += Element(0x0002, 0x0002, "UI", rt) +
            Element(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.8.498.77") +
            Element(0x0002, 0x0010, "UI", implicitVr ? "1.2.840.10008.1.2" : "1.2.840.10008.1.2.1") + strays;
    std::string file(128, '\0');
    file += "DICM";
    std::string length;
    Put32(length, static_cast<uint32_t>(meta.size()));
    const bool i = implicitVr;
    file += Element(0x0002, 0x0000, "UL", length) + meta;
    file += Value(i, 0x0008, 0x0016, "UI", rt) +
            Value(i, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.8.498.77") +
            Value(i, 0x0008, 0x0060, "CS", "RTSTRUCT") + Value(i, 0x0010, 0x0010, "PN", "RT^ROADS") +
            Value(i, 0x0010, 0x0020, "LO", "R1") +
            Value(i, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.8.498.78") +
            Value(i, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.8.498.79");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file;
    middle(out);
    out << Value(i, 0x3006, 0x0002, "SH", "SET");
    tail(out);
}

// The same in explicit VR, middle and tail as they stand.
void StructureSet(const std::string& path, const std::string& strays, const std::string& middle,
                  const std::string& tail) {
    StructureSetWith(
        path, strays, false, [&](std::ofstream& out) { out << middle; },
        [&](std::ofstream& out) { out << tail; });
}

// bytes of the file left unwritten: a hole, no disk used (something must follow it).
void Hole(std::ofstream& out, uint64_t bytes) {
    out.seekp(static_cast<std::streamoff>(bytes), std::ios::cur);
}

// A private OB value of bytes, stored as a hole (explicit VR).
void LongPrivateValue(std::ofstream& out, uint64_t bytes) {
    std::string header = Element(0x3005, 0x0010, "LO", "KESTRANO BENCH");
    Put16(header, 0x3005);
    Put16(header, 0x1001);
    header += "OB";
    Put16(header, 0);
    Put32(header, static_cast<uint32_t>(bytes));
    out << header;
    Hole(out, bytes);
}

// Implicit VR: one ROI with one contour whose Contour Data declare bytes, stored as a hole (zeros),
// sequences and items of undefined length.
void LongContourData(std::ofstream& out, uint64_t bytes) {
    std::string itemEnd, sequenceEnd;
    const auto openSequence = [](uint16_t element) {
        std::string s;
        Put16(s, 0x3006), Put16(s, element), Put32(s, 0xFFFFFFFFu);
        Put16(s, 0xFFFE), Put16(s, 0xE000), Put32(s, 0xFFFFFFFFu);
        return s;
    };
    Put16(itemEnd, 0xFFFE), Put16(itemEnd, 0xE00D), Put32(itemEnd, 0);
    Put16(sequenceEnd, 0xFFFE), Put16(sequenceEnd, 0xE0DD), Put32(sequenceEnd, 0);
    std::string header = openSequence(0x0020) + Implicit(0x3006, 0x0022, "1") +
                         Implicit(0x3006, 0x0026, "BODY") + itemEnd + sequenceEnd + openSequence(0x0039) +
                         Implicit(0x3006, 0x002A, "255\\0\\0") + openSequence(0x0040) +
                         Implicit(0x3006, 0x0042, "CLOSED_PLANAR") + Implicit(0x3006, 0x0046, "1000");
    Put16(header, 0x3006), Put16(header, 0x0050), Put32(header, static_cast<uint32_t>(bytes));
    out << header;
    Hole(out, bytes);
    out << itemEnd + sequenceEnd + Implicit(0x3006, 0x0084, "1") + itemEnd + sequenceEnd;
}

// count items (of (3006,0020)), item i holding one empty element of a tag of its own.
std::string OwnTags(uint16_t count) {
    std::string items;
    for (uint16_t i = 0; i < count; ++i) items += Item(Empty(0x3008, static_cast<uint16_t>(1 + i)));
    return Sequence(0x3006, 0x0020, items);
}

// Two items (of (3006,0020)) of count empty elements, the second in the reverse order.
std::string Reversed(size_t count) {
    const std::string ascending = EmptyElements(0x3008, count);
    std::string descending;
    for (size_t i = count; i-- > 0;) descending += ascending.substr(8 * i, 8);
    return Sequence(0x3006, 0x0020, Item(ascending) + Item(descending));
}

// How a contour's numbers are written.
enum class Numbers {
    kPlanning,  // "-123.456\78.9012\-300.0": x and y in [-250, 250), the slice's z (gen_rt_set.py's form)
    kLong,      // "-123.456789": six decimals each
    kShort,     // "1.5"
    kZero,      // "0": the shortest a number is
};

// A contour of points points at z in the form given (even length, padded with a space); seed moves on.
std::string ContourText(Numbers form, int points, double z, uint64_t& seed) {
    const auto uniform = [&seed](double from, double to) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return from + (to - from) * static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    std::string text;
    char point[96];
    for (int k = 0; k < points; ++k) {
        const char* separator = k > 0 ? "\\" : "";
        if (form == Numbers::kPlanning)
            std::snprintf(point, sizeof point, "%s%.3f\\%.4f\\%.1f", separator, uniform(-250, 250),
                          uniform(-250, 250), z);
        else if (form == Numbers::kLong)
            std::snprintf(point, sizeof point, "%s%.6f\\%.6f\\%.6f", separator, uniform(-250, -100),
                          uniform(-250, -100), z - 100);
        else if (form == Numbers::kShort)
            std::snprintf(point, sizeof point, "%s1.5\\2.5\\%d.5", separator, static_cast<int>(-z) % 10);
        else
            std::snprintf(point, sizeof point, "%s0\\0\\0", separator);
        text += point;
    }
    if (text.size() % 2 != 0) text += ' ';
    return text;
}

// A structure set as gen_rt_set.py MB writes it: rois ROIs, and ROI Contour items holding contours of
// points points each, one slice apart (600 slices), as many as megabytes of text hold when sized by a
// contour at z = 0 (the shortest z: the text is some tenths more); explicit VR, sequences and items of
// undefined length. The Contour Data bytes written.
uint64_t ContourSet(const std::string& path, double megabytes, int points, int rois, Numbers form) {
    uint64_t seed = 16, text = 0;
    const size_t one = ContourText(form, points, 0.0, seed).size();
    const uint64_t contours = std::max<uint64_t>(1, static_cast<uint64_t>(megabytes * 1e6) / one);
    const uint64_t each = (contours + static_cast<uint64_t>(rois) - 1) / static_cast<uint64_t>(rois);
    std::string openItem, itemEnd, sequenceEnd;
    Put16(openItem, 0xFFFE), Put16(openItem, 0xE000), Put32(openItem, 0xFFFFFFFFu);
    Put16(itemEnd, 0xFFFE), Put16(itemEnd, 0xE00D), Put32(itemEnd, 0);
    Put16(sequenceEnd, 0xFFFE), Put16(sequenceEnd, 0xE0DD), Put32(sequenceEnd, 0);
    const auto openSequence = [](uint16_t element) {
        std::string s;
        Put16(s, 0x3006), Put16(s, element);
        s += "SQ";
        Put16(s, 0), Put32(s, 0xFFFFFFFFu);
        return s;
    };
    StructureSetWith(
        path, "", false, [](std::ofstream&) {},
        [&](std::ofstream& out) {
            std::string names = openSequence(0x0020);
            for (int r = 1; r <= rois; ++r)
                names += openItem + Element(0x3006, 0x0022, "IS", std::to_string(r)) +
                         Element(0x3006, 0x0026, "LO", "ROI" + std::to_string(r)) + itemEnd;
            out << names + sequenceEnd << openSequence(0x0039);
            uint64_t made = 0;
            for (int r = 0; r < rois; ++r) {
                out << openItem
                    << Element(0x3006, 0x002A, "IS",
                               std::to_string(r * 40 % 255) + "\\" + std::to_string(r * 90 % 255) + "\\" +
                                   std::to_string(r * 160 % 255))
                    << openSequence(0x0040);
                for (uint64_t c = 0; c < each && made < contours; ++c, ++made) {
                    const std::string data =
                        ContourText(form, points, -300.0 + static_cast<double>(c % 600), seed);
                    text += data.size();
                    out << openItem << Element(0x3006, 0x0042, "CS", "CLOSED_PLANAR")
                        << Element(0x3006, 0x0046, "IS", std::to_string(points))
                        << Element(0x3006, 0x0050, "DS", data) << itemEnd;
                }
                out << sequenceEnd << Element(0x3006, 0x0084, "IS", std::to_string(r + 1)) << itemEnd;
            }
            out << sequenceEnd;
        });
    return text;
}

struct RoadCase {
    const char* name;
    std::function<void(const std::string&)> write;
    bool contours = false;  // DCMTK's read of every Contour Data as numbers beside its load
};

const std::vector<RoadCase>& RoadCases() {
    static const std::vector<RoadCase> cases = {
        {"the control: 20 ROIs x 150 contours x 300 points",
         [](const std::string& p) {
             std::vector<std::string> sops;
             for (int i = 0; i < 50; ++i) sops.push_back(NewFixtureUid());
             WriteRtStruct(p, Set(20, 150, 300, sops, NewFixtureUid()));
         }},
        {"1,000,000 empty elements in the meta header",
         [](const std::string& p) { StructureSet(p, EmptyElements(0x0050, 1'000'000), "", ""); }},
        {"1,000,000 empty elements in the data set",
         [](const std::string& p) { StructureSet(p, "", EmptyElements(0x0050, 1'000'000), ""); }},
        {"2,000 items each with a tag of its own",
         [](const std::string& p) { StructureSet(p, "", "", OwnTags(2000)); }},
        {"2,400 items each with a tag of its own",
         [](const std::string& p) { StructureSet(p, "", "", OwnTags(2400)); }},
        {"two items of 25,000 tags, the second in the reverse order",
         [](const std::string& p) { StructureSet(p, "", "", Reversed(25000)); }},
        {"a private OB value of 600 MiB stored as a hole",
         [](const std::string& p) {
             StructureSetWith(
                 p, "", false, [](std::ofstream& out) { LongPrivateValue(out, uint64_t{600} << 20); },
                 [](std::ofstream&) {});
         }},
        {"a Contour Data of 600 MiB stored as a hole",
         [](const std::string& p) {
             StructureSetWith(
                 p, "", true, [](std::ofstream&) {},
                 [](std::ofstream& out) { LongContourData(out, uint64_t{600} << 20); });
         }},
        {"a Contour Data of 200 MiB stored as a hole",
         [](const std::string& p) {
             StructureSetWith(
                 p, "", true, [](std::ofstream&) {},
                 [](std::ofstream& out) { LongContourData(out, uint64_t{200} << 20); });
         }},
        {"gen_rt_set.py 140: 160 MB of contour text, 60 ROIs, contours of 300 points",
         [](const std::string& p) { ContourSet(p, 140, 300, 60, Numbers::kPlanning); }, true},
        {"gen_rt_set.py 160: 183 MB of contour text",
         [](const std::string& p) { ContourSet(p, 160, 300, 60, Numbers::kPlanning); }, true},
        {"gen_rt_set.py 200: 229 MB of contour text",
         [](const std::string& p) { ContourSet(p, 200, 300, 60, Numbers::kPlanning); }, true},
    };
    return cases;
}

void BM_RtStructRoads(benchmark::State& state) {
    const RoadCase& c = RoadCases()[static_cast<size_t>(state.range(0))];
    state.SetLabel(c.name);
    TempDir dir;
    const std::string file = dir.File("RS.dcm");
    c.write(file);
    for (auto _ : state) {
        double worst = 0;
        std::vector<const char*> roads = kRoads;
        if (c.contours) roads.push_back("dcmcontours");
        for (const char* road : roads) {
            const RoadCost cost = RoadInChild("--rt-road=", road, file);
            if (!cost.ran) {
                state.SkipWithError((std::string(road) + " did not finish").c_str());
                return;
            }
            state.counters[std::string(road) + "_s"] = cost.seconds;
            state.counters[std::string(road) + "_MB"] = cost.megabytes;
            state.counters[std::string(road) + "_taken"] = cost.taken ? 1 : 0;
            if (std::strncmp(road, "dcm", 3) != 0) worst = std::max(worst, cost.seconds);
        }
        if (state.counters["dcmtk_s"] > 0) state.counters["ratio"] = worst / state.counters["dcmtk_s"];
        state.counters["rt_charge_MB"] = static_cast<double>(RtCharge(file)) / (1 << 20);
    }
}

void AllRoadCases(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < RoadCases().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_RtStructRoads)->Apply(AllRoadCases)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------------------------------------------
// What the RT reader is charged beside what it holds

struct ChargeCase {
    const char* name;
    double megabytes;  // as gen_rt_set.py takes it
    int points, rois;
    Numbers form;
};

const std::vector<ChargeCase>& ChargeCases() {
    static const std::vector<ChargeCase> cases = {
        {"gen_rt_set.py 40: 60 ROIs, contours of 300 points", 40, 300, 60, Numbers::kPlanning},
        {"contours of 2,000 points", 40, 2000, 60, Numbers::kPlanning},
        {"contours of 4 points", 10, 4, 60, Numbers::kPlanning},
        {"one ROI", 40, 300, 1, Numbers::kPlanning},
        {"2,000 ROIs", 40, 300, 2000, Numbers::kPlanning},
        {"numbers of six decimals (-123.456789)", 40, 300, 60, Numbers::kLong},
        {"numbers of two digits (1.5)", 40, 300, 60, Numbers::kShort},
        {"numbers of one digit (0)", 40, 300, 60, Numbers::kZero},
    };
    return cases;
}

void BM_RtStructCharge(benchmark::State& state) {
    const ChargeCase& c = ChargeCases()[static_cast<size_t>(state.range(0))];
    state.SetLabel(c.name);
    TempDir dir;
    const std::string file = dir.File("RS.dcm");
    const uint64_t text = ContourSet(file, c.megabytes, c.points, c.rois, c.form);
    for (auto _ : state) {
        const RoadCost rt = RoadInChild("--rt-road=", "rt", file);
        const RoadCost dcmtk = RoadInChild("--rt-road=", "dcmcontours", file);
        if (!rt.ran || !dcmtk.ran) {
            state.SkipWithError("a road did not finish");
            return;
        }
        const double charge = static_cast<double>(RtCharge(file)) / (1 << 20);
        state.counters["text_MB"] = static_cast<double>(text) / (1 << 20);
        state.counters["rt_s"] = rt.seconds;
        state.counters["rt_MB"] = rt.megabytes;
        state.counters["rt_taken"] = rt.taken ? 1 : 0;
        state.counters["rt_charge_MB"] = charge;
        state.counters["charge_per_held"] = rt.megabytes > 0 ? charge / rt.megabytes : 0;
        state.counters["dcmcontours_s"] = dcmtk.seconds;
        state.counters["dcmcontours_MB"] = dcmtk.megabytes;
    }
}

void AllChargeCases(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < ChargeCases().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_RtStructCharge)->Apply(AllChargeCases)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // DCMTK's warnings (one for each element of another group in a meta header) are not its work: at
    // FATAL, as the wrapper sets them.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    const char* road = "--rt-road=";
    if (argc == 2 && std::strncmp(argv[1], road, std::strlen(road)) == 0)
        return RoadChild(argv[1] + std::strlen(road));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
