// Values that enter a volume from images and files: each goes through the narrowing rule of the
// voxel store (Vol_ValueToVoxel), and the values it changed are counted so that the builder
// reports them once.
#pragma once

#include <Volume/vol_data.h>

#include <cmath>
#include <cstddef>
#include <string>

struct VolNarrowing {
    size_t narrowed = 0;

    int16_t operator()(int32_t v) {
        const int16_t s = Vol_ValueToVoxel(v);
        narrowed += s != v;
        return s;
    }
    int16_t operator()(double v) {
        const int16_t s = Vol_ValueToVoxel(v);
        if (!std::isnan(v) && static_cast<double>(s) != std::trunc(v)) ++narrowed;
        return s;
    }
};

// "<count> valeurs hors de l'intervalle -32768 .. 32760 ont été ramenées à ses bornes (<source>)",
// information; nothing for a count of 0.
void Vol_ReportNarrowing(const std::string& source, size_t count);
