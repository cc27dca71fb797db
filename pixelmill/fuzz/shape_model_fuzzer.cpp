// libFuzzer target of the shape-model reader: any bytes must load or be refused, never crash, hang or
// allocate from an unchecked count. The input holds the three files (mean shape, eigenvalues,
// eigenvectors) separated by '|'; missing parts are empty files. The files are removed after each run.
#include <Pixelmill/ipg_deformable_surface.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = "/tmp/kestrano_shape_fuzz_" + std::to_string(::getpid()) + "_";
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t start = 0;
    for (int i = 0; i < 3 && start <= text.size(); ++i) {
        const size_t end = i < 2 ? text.find('|', start) : std::string::npos;
        parts[i] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string paths[3];
    for (int i = 0; i < 3; ++i) {
        paths[i] = base + std::to_string(i) + ".txt";
        FILE* f = std::fopen(paths[i].c_str(), "wb");
        if (f == nullptr) return 0;
        if (!parts[i].empty()) std::fwrite(parts[i].data(), 1, parts[i].size(), f);
        std::fclose(f);
    }
    IPG_SHAPE_MODEL model;
    static_cast<void>(
        Ipg_ReadShapeModel(paths[0], paths[1], paths[2], model));  // the fuzzer looks for crashes
    for (const std::string& p : paths) std::remove(p.c_str());
    return 0;
}
