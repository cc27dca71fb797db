// libFuzzer target of the OFF mesh reader: any bytes, written to a file and imported, must load or
// be refused with the mesh unchanged, never crash, hang or allocate beyond what the file can
// describe. An accepted mesh must also build its normals.
#include <Volume/vol_disp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrano_off_fuzz_" + std::to_string(::getpid()) + ".off";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    VOL_DISP mesh;
    mesh.SetPoints({MTH_3D_FLOAT(1, 2, 3)});
    const bool imported = mesh.ImportOFF(path);
    std::remove(path.c_str());
    if (!imported) {
        if (mesh.GetNbrOfPoints() != 1 || mesh.GetNbrOfPolygon() != 0) std::abort();
        return 0;
    }
    mesh.Build();
    return 0;
}
