// Files whose sequences hold tens of thousands of items, at the sizes where walks reaching each item
// by its position took tens of seconds, beside DCMTK parsing the same file:
// - BM_FunctionalGroupFrames: a CT of 32000 frames whose Per-frame Functional Groups Sequence holds
//   32000 items alike (4.3 MB) opened through DCM_STRUCT, whole (state.range(0) 0) or its header
//   alone (1), beside DCMTK's loadFile;
// - BM_EmptyItems: a CT whose Referenced Image Sequence holds 80000 empty items (640 KB), likewise;
// - BM_DicomdirToXml: a DICOMDIR of 40000 records made XML, beside DCMTK's loadFile and writeXML;
// - BM_Deidentify: the 80000-item file's data set read for a copy and de-identified, beside DCMTK's
//   loadFile.
// The wrapper's file cache is emptied before each of our runs, so each parses the file as a first
// open does. Reports both sides' seconds per run and the ratio ours/DCMTK.
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/qd_deidentify.h>
#include <QuorDcmtk/quordcmtk.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "fixtures.h"
#include "long_sequences.h"

namespace {

using namespace kestrano::bench;

struct Files {
    kestrano::testing::TempDir dir;
    std::string groups = dir.File("groups.dcm"), empty = dir.File("empty_items.dcm"),
                dicomdir = dir.File("DICOMDIR");
    Files() {
        kestrano::testing::WriteFunctionalGroupFrames(groups, 32000);
        kestrano::testing::WriteEmptyItems(empty, 80000);
        kestrano::testing::WriteLargeDicomdir(dicomdir, 40000);
        // As files sit on a disk: the wrapper does not cache a file changed in the last two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
};

const Files& TheFiles() {
    static Files files;
    return files;
}

void DcmtkLoad(const std::string& path) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) throw std::runtime_error("DCMTK cannot load " + path);
}

void OpenImage(benchmark::State& state, const std::string& path) {
    const bool headerOnly = state.range(0) != 0;
    CompareCpu(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();
            const auto image = std::make_unique<DCM_STRUCT>(path.c_str(), headerOnly, false);
            if (!image->IsOk()) state.SkipWithError("the image model refused the file");
        },
        [&] { DcmtkLoad(path); });
}

void BM_FunctionalGroupFrames(benchmark::State& state) {
    OpenImage(state, TheFiles().groups);
}

void BM_EmptyItems(benchmark::State& state) {
    OpenImage(state, TheFiles().empty);
}

void BM_DicomdirToXml(benchmark::State& state) {
    const Files& files = TheFiles();
    const std::string ours = files.dir.File("ours.xml"), peer = files.dir.File("dcmtk.xml");
    CompareCpu(
        state,
        [&] {
            if (!quordcmtk::DicomdirToXml(files.dicomdir, ours)) state.SkipWithError("no XML");
        },
        [&] {
            DcmFileFormat file;
            std::ofstream out(peer, std::ios::binary | std::ios::trunc);
            if (file.loadFile(files.dicomdir.c_str()).bad() || file.writeXML(out, 0).bad())
                state.SkipWithError("DCMTK wrote no XML");
        });
}

void BM_Deidentify(benchmark::State& state) {
    const Files& files = TheFiles();
    CompareCpu(
        state,
        [&] {
            quordcmtk::ReleaseCachedFile();
            std::vector<quordcmtk::EncodedElement> elements;
            quordcmtk::Deidentifier profile([n = 0]() mutable { return "2.25." + std::to_string(++n); });
            if (!quordcmtk::ReadDataSetForCopy(files.empty, elements) || !profile.Apply(elements))
                state.SkipWithError("not de-identified");
        },
        [&] { DcmtkLoad(files.empty); });
}

}  // namespace

BENCHMARK(BM_FunctionalGroupFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmptyItems)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DicomdirToXml)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Deidentify)->Unit(benchmark::kMillisecond)->Iterations(3);
