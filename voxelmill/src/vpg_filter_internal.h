// Helpers shared by the filter sources of Voxelmill (not installed).
#pragma once

namespace vpg_internal {

// Index n folded into 0 .. N - 1 by reflection about the edge voxels (the edge voxel is not
// repeated), folding again while still outside, so any n lands inside.
inline long Reflect(long n, long N) {
    if (N == 1) return 0;
    while (n < 0 || n >= N) {
        if (n < 0) n = -n;
        if (n >= N) n = 2 * N - 2 - n;
    }
    return n;
}

}  // namespace vpg_internal
