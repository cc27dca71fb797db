// Fixtures of the deformable surface tests: a temporary folder and the three shape-model files.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct SurfaceTempDir {
    std::filesystem::path path;
    SurfaceTempDir() {
        path = std::filesystem::temp_directory_path() / ("surface_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(path);
    }
    ~SurfaceTempDir() { std::filesystem::remove_all(path); }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string p = (path / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// A model as its writer lays it out: slices of points (x, y in mm), eigenvalues, and one row per
// point coordinate of nbVP eigenvector components.
struct ShapeModelFiles {
    std::string mean, values, vectors;

    ShapeModelFiles(const SurfaceTempDir& dir,
                    const std::vector<std::vector<std::pair<double, double>>>& slices,
                    const std::vector<double>& eigen, const std::vector<std::vector<double>>& rows) {
        std::string m = std::to_string(slices.size()) + "\t" +
                        std::to_string(slices.empty() ? 0 : slices[0].size()) + "\n";
        char line[128];
        for (const auto& s : slices)
            for (const auto& p : s) {
                std::snprintf(line, sizeof line, "%f\t%f\t%f\n", p.first, p.second, 0.0);
                m += line;
            }
        std::string v = std::to_string(eigen.size()) + "\n";
        for (double e : eigen) {
            std::snprintf(line, sizeof line, "%f\n", e);
            v += line;
        }
        std::string w;
        for (const auto& r : rows)
            for (size_t k = 0; k < r.size(); ++k) {
                std::snprintf(line, sizeof line, k + 1 < r.size() ? "%e\t" : "%e\n", r[k]);
                w += line;
            }
        mean = dir.Write("mean.txt", m);
        values = dir.Write("values.txt", v);
        vectors = dir.Write("vectors.txt", w);
    }
};

// n points evenly on the circle of centre (cx, cy) and radius r.
inline std::vector<std::pair<double, double>> Circle(int n, double cx, double cy, double r) {
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * 3.14159265358979323846 * i / n;
        pts.emplace_back(cx + r * std::cos(t), cy + r * std::sin(t));
    }
    return pts;
}
