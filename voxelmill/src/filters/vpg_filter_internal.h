// Helpers shared by the filter sources of Voxelmill (not installed).
#pragma once

namespace vpg_internal {

// Index n folded into 0 .. N - 1 by reflection about the edge voxels (the edge voxel is not
// repeated), folding again while still outside, so any n lands inside. The reflections repeat
// every 2N - 2 indices, so the fold is one remainder however far n lies.
inline long Reflect(long n, long N) {
    if (N <= 1) return 0;
    const long period = 2 * N - 2;
    long m = n % period;
    if (m < 0) m += period;
    return m < N ? m : period - m;
}

}  // namespace vpg_internal
