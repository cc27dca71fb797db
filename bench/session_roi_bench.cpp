// OsiriX ROI files and the statistics export of a session:
// - BM_RoiExport: ExportContoursToOsirixRoiXmlFile on 10,000 contours of 100 points over 100 images
//   (10 names, so 10 files of 1,000 regions), beside pugixml building the same documents (same
//   point texts) and saving them with its own save_file;
// - BM_RoiImport: OpenOsirixRoiXmlFile of those 10 files onto 100 fresh images (objects, points,
//   one display rebuild per touched image), beside pugixml parsing the same files;
// - BM_RoiImportSameWork: the same import beside that parse plus the least code that builds the
//   same objects and points and the displays (from_chars, no checks), so the ratio shows what the
//   import costs beyond the work itself;
// - BM_StatisticsToTxt: SES_OBJECTS_SESSION::toTxt over 500 images of 512 x 512 (20 distinct images,
//   each listed 25 times, each with an object of the exported name), beside IPG_STATISTIC1 alone
//   (same constructor, code 6, Apply) on the same list.
// Both sides run in the same process on the same data, timed in thread CPU time; each benchmark
// reports both times and the ratio ours/peer as counters.
#include <Pixelmill/ipg_statistic1.h>
#include <Session/ses_objects_session.h>
#include <Session/ses_osirixroimanagement.h>
#include <StdForms/std_dialogs.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The counts are chosen to divide evenly. Contour c goes to image c % 100 and gets name c % 10, so
// all 100 contours of one image share a name, and each name covers 10 images and 1,000 contours.
// Contour 123, for example, is "Region 3" on image 23.
constexpr int kImages = 100;
constexpr int kContours = 10000;
constexpr int kPoints = 100;
constexpr int kNames = 10;

// CPU seconds used by the calling thread. Only the difference of two calls is meaningful, and time
// spent waiting or in other threads is not counted.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Takes seconds per iteration, already averaged by the caller. A peer time of zero gives the ratio
// 0 instead of a division by zero.
void Report(benchmark::State& state, double ours, double peer) {
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0.0;
}

// A temporary directory that lives as long as the object. The process id in its name keeps
// simultaneous runs apart, so two folders within one process need different tags.
struct Folder {
    fs::path path;
    explicit Folder(const char* tag) : path(fs::temp_directory_path() / (tag + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~Folder() {
        // With an error code, remove_all reports file system errors through ec instead of
        // throwing. An exception leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The returned vector owns the images. The raw pointer lists that callers build from it are valid
// only while it lives.
std::vector<std::unique_ptr<DCM_STRUCT>> BlankImages(int n, unsigned size) {
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    for (int i = 0; i < n; ++i) images.push_back(std::make_unique<DCM_STRUCT>(size, size, nullptr));
    return images;
}

// 100 images holding 100 contours each, named "Region 0" to "Region 9".
struct RoiData {
    // The folders and images are initialised before the constructor body runs, and the body needs
    // them all.
    Folder ours{"kestrano_roi_bench_ours_"};
    Folder peer{"kestrano_roi_bench_peer_"};
    std::vector<std::unique_ptr<DCM_STRUCT>> images = BlankImages(kImages, 64);
    std::vector<DCM_STRUCT*> list;
    bool exported = false;  // the files the imports read were written
    RoiData() {
        for (int c = 0; c < kContours; ++c) {
            DCM_STRUCT* image = images[static_cast<size_t>(c % kImages)].get();
            auto* object = new OBJ_OBJECT(image);
            object->SetName("Region " + std::to_string(c % kNames));
            // With k up to 99 and c % 50 up to 49, x stays between 0 and 54.76. y falls from 63 /
            // 3 = 21 to 63 / 102, about 0.62, so every point lies inside the 64 x 64 image.
            for (int k = 0; k < kPoints; ++k)
                object->Add(new OBJ_ELEMENT(0.37f * static_cast<float>(k + c % 50),
                                            63.0f / static_cast<float>(k + 3)));
            image->Objects->Add(object);
        }
        // The position in this list becomes the slice number in the files, so the order must match
        // that of the lists used for importing.
        for (const auto& image : images) list.push_back(image.get());
        // Exporting here gives the import benchmarks their files even when BM_RoiExport is
        // filtered out of the run.
        exported = ExportContoursToOsirixRoiXmlFile(&list, ours.path.string(), "CT");
    }
};

// Built on the first call and shared by the ROI benchmarks. They call it before their timed loops,
// so the setup is not measured. The folders are removed when the program exits.
RoiData& Roi() {
    static RoiData data;
    return data;
}

// pugixml copies the text into the document, so callers may pass a reused buffer or a temporary
// string.
void Text(pugi::xml_node parent, const char* name, const char* text) {
    parent.append_child(name).text().set(text);
}

// pugixml writing the same documents, point texts with "%.15g".
void PeerExport(const RoiData& d) {
    for (int n = 0; n < kNames; ++n) {
        const std::string name = "Region " + std::to_string(n);
        pugi::xml_document doc;
        // The declaration is appended before plist because nodes are saved in document order and
        // it has to open the file.
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        pugi::xml_node plist = doc.append_child("plist");
        plist.append_attribute("version") = "1.0";
        pugi::xml_node dict = plist.append_child("dict");
        Text(dict, "key", "ROI array");
        pugi::xml_node array = dict.append_child("array");
        for (size_t i = 0; i < d.list.size(); ++i) {
            OBJ_OBJECTS_LIST* objects = d.list[i]->Objects.get();
            for (int32_t o = 0; o < objects->GetCount(); ++o) {
                OBJ_OBJECT* object = objects->GetAt(o);
                // Each of the ten passes walks all 10,000 objects and keeps the 1,000 that carry
                // its name.
                if (object->GetName() != name) continue;
                pugi::xml_node roi = array.append_child("dict");
                Text(roi, "key", "Comments");
                Text(roi, "string", (name + " Imported from Quorvel").c_str());
                Text(roi, "key", "Name");
                Text(roi, "string", name.c_str());
                Text(roi, "key", "ROIPoints");
                pugi::xml_node points = roi.append_child("array");
                for (int32_t k = 0; k < object->GetCount(); ++k) {
                    // A double printed with "%.15g" takes at most 22 characters, so two of them
                    // with the braces, comma, space and terminator fit in 49.
                    char buffer[80];
                    std::snprintf(buffer, sizeof buffer, "{%.15g, %.15g}",
                                  static_cast<double>(object->GetAt(k)->x),
                                  static_cast<double>(object->GetAt(k)->y));
                    Text(points, "string", buffer);
                }
                // Slice numbers count from one: the image at list index 0 is written as 1.
                Text(roi, "key", "Slice");
                Text(roi, "integer", std::to_string(i + 1).c_str());
            }
        }
        // Saving to the peer folder leaves the files that the imports read untouched.
        doc.save_file((d.peer.path / (name + " CT.xml")).c_str(), "\t");
    }
}

void BM_RoiExport(benchmark::State& state) {
    RoiData& d = Roi();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        double t = Now();
        benchmark::DoNotOptimize(ExportContoursToOsirixRoiXmlFile(&d.list, d.ours.path.string(), "CT"));
        ours += Now() - t;
        t = Now();
        PeerExport(d);
        peer += Now() - t;
    }
    Report(state, ours / state.iterations(), peer / state.iterations());
}
// The iteration count is fixed, so the library does not choose its own. Its own reported time
// covers both sides together; only the counters separate them.
BENCHMARK(BM_RoiExport)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RoiImport(benchmark::State& state) {
    RoiData& d = Roi();
    std::vector<std::string> files;
    for (int n = 0; n < kNames; ++n)
        files.push_back((d.ours.path / ("Region " + std::to_string(n) + " CT.xml")).string());
    double ours = 0, peer = 0;
    size_t regions = 0;
    bool opened = d.exported;
    for (auto _ : state) {
        // New images on every pass keep regions from piling up. They are created before the clock
        // starts and destroyed after both times are taken.
        auto images = BlankImages(kImages, 64);
        std::vector<DCM_STRUCT*> list;
        for (const auto& image : images) list.push_back(image.get());
        std::vector<OBJ_OBJECT*> created;
        double t = Now();
        // The call stands before "&& opened", so one failed file does not stop the rest from being
        // read, and the failure is still remembered.
        for (const std::string& file : files)
            opened = OpenOsirixRoiXmlFile(file, &list, 0, &created) && opened;
        ours += Now() - t;
        regions = created.size();
        t = Now();
        // The document is destroyed inside the loop, so the peer time includes freeing each tree.
        for (const std::string& file : files) {
            pugi::xml_document doc;
            benchmark::DoNotOptimize(doc.load_file(file.c_str()));
        }
        peer += Now() - t;
    }
    if (!opened) state.SkipWithError("the region files were not written or read");
    state.counters["regions"] = static_cast<double>(regions);
    Report(state, ours / state.iterations(), peer / state.iterations());
}
BENCHMARK(BM_RoiImport)->Unit(benchmark::kMillisecond)->Iterations(5);

// The least code that attaches the same regions from a parsed file: no checks, from_chars on the
// point texts, one display build per image at the end.
size_t PeerImport(const std::string& file, const std::vector<DCM_STRUCT*>& list) {
    pugi::xml_document doc;
    doc.load_file(file.c_str());
    size_t regions = 0;
    // pugixml returns empty nodes for missing children, so a file that did not load gives no
    // passes and a count of 0.
    for (pugi::xml_node roi : doc.document_element().child("dict").child("array").children("dict")) {
        auto* object = new OBJ_OBJECT();
        object->SetDefaultParameters();
        pugi::xml_node value;
        // Keys and values alternate as siblings. Each step takes the node after the key as its
        // value, then looks for the next key from there; keys not handled below, such as Comments,
        // are passed over.
        for (pugi::xml_node key = roi.child("key"); key; key = value.next_sibling("key")) {
            value = key.next_sibling();
            const char* k = key.child_value();
            if (std::strcmp(k, "Name") == 0) {
                object->SetName(value.child_value());
            } else if (std::strcmp(k, "ROIPoints") == 0) {
                for (pugi::xml_node p : value.children("string")) {
                    // For "{0.5, 21}", t + 1 skips the brace and x stops at the comma. r.ptr + 2
                    // then skips the comma and exactly one space, which matters because from_chars
                    // does not skip whitespace itself.
                    const char* t = p.child_value();
                    const char* end = t + std::strlen(t);
                    float x = 0, y = 0;
                    const auto r = std::from_chars(t + 1, end, x);
                    std::from_chars(r.ptr + 2, end, y);
                    object->Add(new OBJ_ELEMENT(x, y));
                }
            } else if (std::strcmp(k, "Slice") == 0) {
                // Turns the one-based slice into an index, so Slice must lie between 1 and the
                // list size.
                DCM_STRUCT* image = list[static_cast<size_t>(std::atoi(value.child_value()) - 1)];
                object->SetIma(image);
            }
        }
        // Relies on a Slice key having set the image. Adding after the key loop means the object
        // already has its name and points.
        object->GetIma()->Objects->Add(object);
        ++regions;
    }
    return regions;
}

void BM_RoiImportSameWork(benchmark::State& state) {
    RoiData& d = Roi();
    std::vector<std::string> files;
    for (int n = 0; n < kNames; ++n)
        files.push_back((d.ours.path / ("Region " + std::to_string(n) + " CT.xml")).string());
    double ours = 0, peer = 0;
    bool opened = d.exported;
    for (auto _ : state) {
        auto images = BlankImages(kImages, 64);
        std::vector<DCM_STRUCT*> list;
        for (const auto& image : images) list.push_back(image.get());
        std::vector<OBJ_OBJECT*> created;
        double t = Now();
        for (const std::string& file : files)
            opened = OpenOsirixRoiXmlFile(file, &list, 0, &created) && opened;
        ours += Now() - t;
        // The peer gets its own empty images, so neither side works on images that already hold
        // the other's regions.
        auto others = BlankImages(kImages, 64);
        std::vector<DCM_STRUCT*> otherList;
        for (const auto& image : others) otherList.push_back(image.get());
        t = Now();
        for (const std::string& file : files) benchmark::DoNotOptimize(PeerImport(file, otherList));
        // Building once per image after all ten files avoids repeated builds, and it stays inside
        // the timed part because the import builds displays too.
        for (DCM_STRUCT* image : otherList) image->Build_Display();
        peer += Now() - t;
    }
    if (!opened) state.SkipWithError("the region files were not written or read");
    Report(state, ours / state.iterations(), peer / state.iterations());
}
BENCHMARK(BM_RoiImportSameWork)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StatisticsToTxt(benchmark::State& state) {
    Folder folder("kestrano_stat_bench_");
    auto images = BlankImages(20, 512);
    for (size_t i = 0; i < images.size(); ++i) {
        DCM_STRUCT* image = images[i].get();
        // Values run from 0 to 4095 and wrap: pixel (511, 511) of image 0 is 10220 % 4096 = 2028.
        // Adding i makes the 20 images differ.
        for (unsigned y = 0; y < 512; ++y)
            for (unsigned x = 0; x < 512; ++x)
                image->Data->SetValue(x, y, int32_t((x * 7 + y * 13 + i) % 4096));
        auto* object = new OBJ_OBJECT(image);
        object->SetDefaultParameters();
        object->SetName("Prostate");
        // The four corners enclose about 86,000 of the 262,144 pixels, roughly a third of the
        // image.
        for (const auto& [x, y] :
             {std::pair{100.0f, 100.0f}, {400.0f, 120.0f}, {380.0f, 420.0f}, {90.0f, 380.0f}})
            object->Add(new OBJ_ELEMENT(x, y));
        image->Objects->Add(object);
    }
    // The list repeats 20 pointers 25 times, giving 500 entries without holding 500 images in
    // memory.
    std::vector<DCM_STRUCT*> list;
    for (int r = 0; r < 25; ++r)
        for (const auto& image : images) list.push_back(image.get());
    SES_OBJECTS_SESSION session(folder.path.string() + "/", "a.xml", "", "", &list);
    double ours = 0, peer = 0;
    for (auto _ : state) {
        double t = Now();
        benchmark::DoNotOptimize(session.toTxt("Prostate"));
        ours += Now() - t;
        t = Now();
        for (DCM_STRUCT* image : list) {
            // A new tool for every entry puts its construction and destruction in the peer time,
            // 500 times per iteration.
            IPG_STATISTIC1 tool(image, "Prostate");
            tool.SetTools(6);
            benchmark::DoNotOptimize(tool.Apply());
            benchmark::DoNotOptimize(tool.GetMean());
        }
        peer += Now() - t;
    }
    Report(state, ours / state.iterations(), peer / state.iterations());
}
BENCHMARK(BM_StatisticsToTxt)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
