// The value tables and entropies of the histogram criteria, shared by the 3D/3D cost and the
// elastic registration: one bin per grey value present in a volume, numbered in ascending order of
// value (absent values -1), and the entropies of a joint histogram and its marginals.
#pragma once

#include <vector>

class VOL_STRUCT;
struct VPG_MUTUAL_INFO;

// Recomputes the volume's cached range (no-value voxels skipped), then lut[v - min] = the bin of
// value v or -1, for v in [min, max]; lowByte reads each voxel's low byte as its value. False,
// outputs unchanged, without header or voxels.
bool Mtc_BuildValueTable(VOL_STRUCT* volume, bool lowByte, std::vector<int>& lut, int& lutSize, int& nbBins,
                         int& min);

// Entropies (natural logarithms, p = count / total over the non-zero counts) of the two marginals
// and the joint histogram (nbRef x nbFlot cells, cell (r, f) at f nbRef + r), written to info:
// mutual information H1 + H2 - H12, normalised (H1 + H2) / H12 (0 when H12 is 0), H12, H1, H2;
// the other five doubles 0. Nothing counted gives zeros.
void Mtc_MutualInformation(const int* joint, int nbRef, int nbFlot, const int* refMarginal,
                           const int* flotMarginal, double total, VPG_MUTUAL_INFO& info);
