// A folder of small CT files written with DCMTK, grouped as the study browser files them: patients,
// one study each, series of numbered slices. The browser, scan and opener benchmarks read it.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

namespace kestrano::bench {

struct StudyFolder {
    kestrano::testing::TempDir dir;
    std::vector<std::string> files;
    // Slice i lies at z = 2.5 i, or at 2.5 ((37 i) mod 100) with `scrambled` (files not in position
    // order); a non-empty `seriesDate` (DA) is written as Series Date. Slices are side x side.
    StudyFolder(int patients, int seriesPerPatient, int slices, bool scrambled,
                const std::string& seriesDate = "", int side = 128) {
        kestrano::testing::DicomFixture slice = kestrano::testing::CtFixture();
        slice.rows = static_cast<uint16_t>(side);
        slice.columns = static_cast<uint16_t>(side);
        const size_t base = slice.values.size();
        for (int p = 0; p < patients; ++p) {
            const std::string study = kestrano::testing::NewFixtureUid();
            for (int s = 0; s < seriesPerPatient; ++s) {
                const std::string series = kestrano::testing::NewFixtureUid();
                for (int i = 0; i < slices; ++i) {
                    slice.values.resize(base);
                    slice.values.push_back({"0010,0010", "PATIENT^" + std::to_string(p)});
                    slice.values.push_back({"0010,0020", "ID" + std::to_string(p)});
                    slice.values.push_back({"0020,000D", study});
                    slice.values.push_back({"0020,000E", series});
                    if (!seriesDate.empty()) slice.values.push_back({"0008,0021", seriesDate});
                    slice.values.push_back({"0020,0013", std::to_string(i + 1)});
                    const int z = scrambled ? (i * 37) % 100 : i;
                    slice.values.push_back({"0020,0032", "-100\\-100\\" + std::to_string(2.5 * z)});
                    files.push_back(dir.File("p" + std::to_string(p) + "s" + std::to_string(s) + "i" +
                                             std::to_string(i) + ".dcm"));
                    kestrano::testing::WriteDicom(files.back(), slice);
                }
            }
        }
        // The wrapper does not keep a file changed in the last two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
};

}  // namespace kestrano::bench
