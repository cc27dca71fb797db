// Geometry of the axial CT slices the structure set tests draw on: pixels of 0.8 mm (rows) by
// 0.7 mm (columns), slice i at z = i x 2.5 mm.
#pragma once

inline constexpr double kSpacingRow = 0.8, kSpacingCol = 0.7, kThickness = 2.5;
