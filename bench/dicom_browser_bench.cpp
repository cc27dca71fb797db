// The study browser model on a generated folder:
// - BM_FolderScan: SearchAndSortDicomFiles over 2,000 CT files (4 patients, 20 series of 100 slices
//   of 128 x 128) beside DCMTK loading each file up to its pixel data and reading the values the
//   scan files (patient, study, series, instance, dates, position). Both in thread CPU time;
//   ratio = ours / DCMTK.
// - BM_HistorySave, BM_HistoryLoad: a history of 50,000 file records written and read back.
// - BM_SortPositions: 1,000 images of random positions sorted with Dcm_SortImagePosition
//   (Std_StableSort) beside std::stable_sort of the same images by z alone (a strict weak ordering);
//   allocations per comparison are counted (the sort's one buffer aside).
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_image_list.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_allocation_count.h"
#include "bench_compare.h"
#include "bench_study_folder.h"
#include "fixtures.h"

namespace {

// Counts the calling thread alone, so work that a timed call handed to another thread would be
// missing from its figure.
double CpuNow() {
    return kestrano::bench::ThreadCpuClock::now();
}

// 4 patients x 5 series x 100 slices give the 2,000 files. The patient count is also what
// BM_FolderScan checks its result against.
constexpr int kPatients = 4;
constexpr int kSeriesPerPatient = 5;
// With scrambled positions, slice i lies at 2.5 ((37 i) mod 100): slice 3 gives 111 mod 100 = 11,
// so z = 27.5. As 37 and 100 share no factor, 100 slices take 100 different positions; a longer
// series would repeat some.
constexpr int kSlicesPerSeries = 100;

struct Folder : kestrano::bench::StudyFolder {
    Folder() : StudyFolder(kPatients, kSeriesPerPatient, kSlicesPerSeries, true, "20110324") {}
};

// The first call writes the whole folder and then sleeps 2.5 s, so it has to come before any
// timing starts. Later calls return the same folder, which lives until the program ends.
const Folder& Files() {
    static Folder folder;
    return folder;
}

// What the scan reads of each file, through DCMTK.
size_t DcmtkHeaders(const std::vector<std::string>& files) {
    static const DcmTagKey keys[] = {DCM_SOPInstanceUID,
                                     DCM_Modality,
                                     DCM_SeriesInstanceUID,
                                     DCM_SeriesDate,
                                     DCM_SeriesTime,
                                     DCM_SeriesDescription,
                                     DCM_ProtocolName,
                                     DCM_StudyInstanceUID,
                                     DCM_StudyDate,
                                     DCM_StudyTime,
                                     DCM_StudyDescription,
                                     DCM_SeriesNumber,
                                     DCM_PatientName,
                                     DCM_PatientID,
                                     DCM_PatientBirthDate,
                                     DCM_PatientSex,
                                     DCM_ImagePositionPatient,
                                     DCM_ImageOrientationPatient,
                                     DCM_PixelSpacing,
                                     DCM_SliceThickness};
    // Summing the lengths gives the reading a result that the caller can hand to DoNotOptimize. A
    // file that fails to load, or a tag that a file lacks, adds nothing and the loop goes on.
    size_t bytes = 0;
    for (const std::string& path : files) {
        DcmFileFormat file;
        if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                                  DCM_PixelData)
                .bad())
            continue;
        // One string serves all the keys. The array form of the getter returns every component of
        // a multi-valued element, so the three numbers of an image position arrive together,
        // joined by backslashes.
        OFString value;
        for (const DcmTagKey& key : keys)
            if (file.getDataset()->findAndGetOFStringArray(key, value).good()) bytes += value.size();
    }
    return bytes;
}

// Figures of the last BM_FolderScan run, times in milliseconds, kept for main to print after the
// table. They stay 0 when the command line filters that benchmark out.
double g_scanRatio = 0, g_scanOurs = 0, g_scanDcmtk = 0;

void BM_FolderScan(benchmark::State& state) {
    const Folder& folder = Files();
    double ours = 0, dcmtk = 0;
    size_t records = 0;
    for (auto _ : state) {
        // A new directory for each iteration, so no scan starts with the records of the one
        // before. It is built before t0 and destroyed after t2, outside both sides' figures; the
        // library's own time column covers the whole body, both sides together.
        DCM_Directory directory;
        directory.Path = folder.dir.path().string();
        std::vector<std::string> known;
        bool nothingNew = false;
        int found = 0;
        double t0 = CpuNow();
        if (!directory.SearchAndSortDicomFiles(&known, nothingNew, found, nullptr))
            state.SkipWithError("the folder scan failed");
        double t1 = CpuNow();
        benchmark::DoNotOptimize(DcmtkHeaders(folder.files));
        double t2 = CpuNow();
        ours += t1 - t0;
        dcmtk += t2 - t1;
        // Set back to 0 each time, so the counter shows the last scan's files and not the sum over
        // the iterations: 2,000 when every file is filed.
        records = 0;
        for (const auto& p : directory.Patients)
            for (const auto& st : p->Studies)
                for (const auto& se : st->SeriesList) records += se->Files.size();
        if (directory.Patients.size() != kPatients) state.SkipWithError("wrong patient count");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["records"] = static_cast<double>(records);
    state.counters["ours_ms"] = 1e3 * ours / n;
    state.counters["dcmtk_ms"] = 1e3 * dcmtk / n;
    state.counters["ratio"] = ours / dcmtk;
    g_scanOurs = 1e3 * ours / n, g_scanDcmtk = 1e3 * dcmtk / n, g_scanRatio = ours / dcmtk;
}

// A tree of 50,000 file records: 10 patients, 2 studies, 5 series, 500 files each.
void FillHistory(DCM_Directory& d, const std::string& folder) {
    d.Path = folder;
    for (int p = 0; p < 10; ++p) {
        auto patient = std::make_unique<DCM_Patient>();
        patient->PatientName = "PATIENT^" + std::to_string(p);
        patient->PatientID = "ID" + std::to_string(p);
        patient->PatientBirthdate = "01/02/1960";
        for (int s = 0; s < 2; ++s) {
            auto study = std::make_unique<DCM_Study>();
            study->StudyInstanceUID = "1.2.826.0.1." + std::to_string(p) + "." + std::to_string(s);
            study->StudyDate = "24/03/2011";
            // The raw parent pointer stays valid after the unique_ptr is moved into its parent's
            // list below: the move passes on ownership and leaves the object where it is.
            study->ParentPatient = patient.get();
            for (int e = 0; e < 5; ++e) {
                auto series = std::make_unique<DCM_Series>();
                series->SeriesInstanceUID = study->StudyInstanceUID + "." + std::to_string(e);
                series->Modality = "CT";
                series->ParentStudy = study.get();
                for (int f = 0; f < 500; ++f) {
                    auto file = std::make_unique<DCM_File>();
                    // Each level appends its index, which keeps the UIDs distinct: patient 3,
                    // study 1, series 4, file 17 gives 1.2.826.0.1.3.1.4.17.
                    file->SOPInstanceUID = series->SeriesInstanceUID + "." + std::to_string(f);
                    file->FileName = folder + "/p" + std::to_string(p) + "/s" + std::to_string(e) + "/IM" +
                                     std::to_string(f) + ".dcm";
                    file->XPosition = -250.5f;
                    file->YPosition = -180.25f;
                    // Runs from 0.1 to about 623.85 (1.25 x 499 + 0.1). Unlike the x and y values
                    // above, 0.1 has no exact float.
                    file->ZPosition = 1.25f * static_cast<float>(f) + 0.1f;
                    file->ParentSeries = series.get();
                    series->Files.push_back(std::move(file));
                }
                study->SeriesList.push_back(std::move(series));
            }
            patient->Studies.push_back(std::move(study));
        }
        d.Patients.push_back(std::move(patient));
    }
}

void BM_HistorySave(benchmark::State& state) {
    kestrano::testing::TempDir dir;
    DCM_Directory d;
    // The tree is built once, outside the loop, so the time is that of saving alone. Every
    // iteration saves to the same path.
    FillHistory(d, dir.path().string());
    for (auto _ : state)
        if (!d.SaveToFile(dir.File("LastSearch.src"))) state.SkipWithError("not saved");
}

void BM_HistoryLoad(benchmark::State& state) {
    kestrano::testing::TempDir dir;
    {
        // The inner block frees this tree before the loop starts, while dir, declared outside it,
        // keeps the saved file in reach.
        DCM_Directory d;
        FillHistory(d, dir.path().string());
        if (!d.SaveToFile(dir.File("LastSearch.src"))) {
            state.SkipWithError("not saved");
            // Leaving before the loop has run is allowed here because the run is already marked as
            // skipped.
            return;
        }
    }
    for (auto _ : state) {
        // Local to the body, so the measured time includes freeing the loaded records as well as
        // reading them.
        DCM_Directory d;
        if (!d.LoadFromFile(dir.File("LastSearch.src")) || d.Patients.size() != 10)
            state.SkipWithError("not loaded");
    }
}

// The owned vector keeps the images alive; list holds plain pointers to them, which the benchmark
// copies and reorders without touching the images.
struct Images {
    std::vector<std::unique_ptr<DCM_STRUCT>> owned;
    std::vector<DCM_STRUCT*> list;
    Images() {
        std::mt19937 random(29);
        std::uniform_real_distribution<double> coordinate(-200.0, 200.0);
        for (int i = 0; i < 1000; ++i) {
            auto image = std::make_unique<DCM_STRUCT>(2u, 2u, nullptr);
            DCM_HEADER* h = image->GetHeaderAddress();
            Dcm_CopyText(h->modality, "CT");
            // A braced list is evaluated from left to right, so x, y and z take the generator's
            // values in that order. With the fixed seed, every run of the same build gets the same
            // positions.
            const double p[3] = {coordinate(random), coordinate(random), coordinate(random)};
            image->SetImagePosition(p);
            // The pointer must be taken before the move on the next line, which leaves image
            // empty.
            list.push_back(image.get());
            owned.push_back(std::move(image));
        }
    }
};

long g_comparisons = 0;
// Passes the result on unchanged, so the order is that of Dcm_SortImagePosition. The increment
// falls within our side's time; the peer's comparison has no such counter.
int CountingPosition(void* a, void* b) {
    ++g_comparisons;
    return Dcm_SortImagePosition(a, b);
}

void BM_SortPositions(benchmark::State& state) {
    static Images images;
    double ours = 0, peer = 0;
    int64_t allocations = 0;
    long comparisons = 0;
    for (auto _ : state) {
        // Both sides start from the same unsorted order in every iteration. The copies are made
        // before the allocation count and the clock are read, so they enter neither.
        std::vector<DCM_STRUCT*> a = images.list, b = images.list;
        g_comparisons = 0;
        const int64_t before = g_allocations.load();
        double t0 = CpuNow();
        Dcm_SortImages(a, CountingPosition);
        double t1 = CpuNow();
        // Read before the peer sorts, so that its allocations stay out. With one buffer per call,
        // 200 iterations add 200 here, and subtracting n below leaves 0 per comparison.
        allocations += g_allocations.load() - before;
        comparisons += g_comparisons;
        // Images of equal z keep their input order, as the sort is stable.
        std::stable_sort(b.begin(), b.end(), [](DCM_STRUCT* x, DCM_STRUCT* y) {
            return x->GetImagePosition().z < y->GetImagePosition().z;
        });
        double t2 = CpuNow();
        ours += t1 - t0;
        peer += t2 - t1;
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1e3 * ours / n;
    state.counters["std_stable_sort_ms"] = 1e3 * peer / n;
    state.counters["ratio"] = ours / peer;
    state.counters["comparisons"] = static_cast<double>(comparisons) / n;
    // The sort's one buffer per call aside.
    state.counters["allocs_per_comparison"] =
        (static_cast<double>(allocations) - n) / static_cast<double>(comparisons);
}

// Fixed iteration counts replace the library's own search for a long enough run, so the 2,000
// files are scanned three times and the means are over those three.
BENCHMARK(BM_FolderScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HistorySave)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistoryLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortPositions)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    // DCMTK's own warnings (a header-only load stopping at the pixel data) would drown the table.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the options it knows out of argv; whatever is left is unknown and ends
    // the program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A ratio of 0 means that the scan did not run, and the summary line is left out.
    if (g_scanRatio > 0)
        std::printf("ratio BM_FolderScan ours/dcmtk = %.2f (ours %.0f ms, dcmtk %.0f ms)\n", g_scanRatio,
                    g_scanOurs, g_scanDcmtk);
    return 0;
}
