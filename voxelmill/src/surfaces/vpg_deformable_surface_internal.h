// Helpers shared by the deformable surface's sources.
#pragma once

// Truncation toward zero of a voxel position to an index; false when it is not a number or does not
// fit an int (such a position lies outside every volume).
[[nodiscard]] inline bool Vpg_TruncIndex(double v, int& out) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return false;
    out = static_cast<int>(v);
    return true;
}
