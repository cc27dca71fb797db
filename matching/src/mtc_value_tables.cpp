/*
 * Turns the grey values of a volume into consecutive histogram bins, then measures how far two
 * such binned volumes depend on each other. Leaving out absent values keeps the joint histogram
 * small, its size being the product of the two bin counts.
 */
#include "mtc_value_tables.h"

#include <Volume/vol_struct.h>
#include <Voxelmill/vpg_statistic2.h>

#include <cmath>
#include <cstdint>

bool Mtc_BuildValueTable(VOL_STRUCT* volume, bool lowByte, std::vector<int>& lut, int& lutSize, int& nbBins,
                         int& min) {
    if (volume == nullptr || volume->GetHeaderAddress() == nullptr || volume->data == nullptr ||
        volume->data->GetIDataAddress() == nullptr)
        return false;
    VOL_DATA& d = *volume->data;
    d.SetMin();
    d.SetMax();
    const int lo = d.GetMin(), hi = d.GetMax();
    if (hi < lo) return false;
    std::vector<int> table(static_cast<size_t>(hi - lo) + 1, 0);
    const int16_t* v = d.GetIDataAddress();
    const size_t n = d.GetNbOfVoxels();
    for (size_t i = 0; i < n; ++i) {
        const int value = lowByte ? static_cast<int>(static_cast<uint8_t>(v[i])) : v[i];
        // The low byte can fall outside the 16-bit range: with values in [100, 300], a voxel of
        // 300 reads as 44 and is dropped instead of indexing before the table.
        if (value >= lo && value <= hi) ++table[static_cast<size_t>(value - lo)];
    }
    int bins = 0;
    // Counts become bin numbers in place: 2, 0, 5 turn into 0, -1, 1 with two bins.
    for (int& entry : table) entry = entry > 0 ? bins++ : -1;
    lut = std::move(table);
    lutSize = static_cast<int>(lut.size());
    nbBins = bins;
    min = lo;
    return true;
}

namespace {
double Entropy(const int* counts, size_t n, double total) {
    double h = 0.0;
    for (size_t i = 0; i < n; ++i)
        if (counts[i] > 0) {
            const double p = counts[i] / total;
            h -= p * std::log(p);
        }
    return h;
}
}  // namespace

void Mtc_MutualInformation(const int* joint, int nbRef, int nbFlot, const int* refMarginal,
                           const int* flotMarginal, double total, VPG_MUTUAL_INFO& info) {
    info = VPG_MUTUAL_INFO();
    // Written as a negation so that a NaN total also stops here, with info already reset.
    if (!(total > 0)) return;
    const double h1 = Entropy(refMarginal, static_cast<size_t>(nbRef), total);
    const double h2 = Entropy(flotMarginal, static_cast<size_t>(nbFlot), total);
    const double h12 = Entropy(joint, static_cast<size_t>(nbRef) * static_cast<size_t>(nbFlot), total);
    info.MutualInformation = h1 + h2 - h12;
    info.NormalisedMutualInformation = h12 != 0.0 ? (h1 + h2) / h12 : 0.0;
    info.JointEntropy = h12;
    info.Entropy1 = h1;
    info.Entropy2 = h2;
}
