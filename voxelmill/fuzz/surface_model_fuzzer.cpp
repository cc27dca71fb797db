// libFuzzer target of the three shape-model files of the deformable surface: the input holds the
// mean-shape, eigenvalue and eigenvector files separated by '|'. Any bytes must give either a
// model whose counts match what the files hold or an empty surface, never a crash or an allocation
// larger than the files justify. The files are removed after each run.
#include <Voxelmill/vpg_deformable_surface.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return path;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = "/tmp/kestrano_surface_fuzz_" + std::to_string(::getpid());
    size_t cut[2] = {size, size};
    int found = 0;
    for (size_t i = 0; i < size && found < 2; ++i)
        if (data[i] == '|') cut[found++] = i;
    const size_t b1 = cut[0] < size ? cut[0] + 1 : size;
    const size_t b2 = cut[1] < size ? cut[1] + 1 : size;
    const std::string m = WriteFile(base + ".mean", data, cut[0]);
    const std::string v = WriteFile(base + ".val", data + b1, (cut[1] < size ? cut[1] : size) - b1);
    const std::string w = WriteFile(base + ".vec", data + b2, size - b2);
    static VOL_STRUCT volume(6, 5, 4);
    {
        VPG_DEFORMABLE_SURFACE s(m.c_str(), v.c_str(), w.c_str(), &volume, 0, 4);
        if (s.GetContour() != nullptr) {
            if (s.GetContour()->size() != s.GetnbTotalPts() ||
                s.GetnbTotalPts() != size_t(s.GetnbImages()) * size_t(s.GetnbPts()))
                std::abort();
            if (s.GetnbVP() > 0 && (s.GetEigenVectors() == nullptr ||
                                    size_t(s.GetEigenVectors()->GetNbRows()) != 3 * s.GetnbTotalPts()))
                std::abort();
            (void)s.ContourEnergy();
        }
    }
    std::remove(m.c_str());
    std::remove(v.c_str());
    std::remove(w.c_str());
    return 0;
}
