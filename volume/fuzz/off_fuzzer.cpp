// libFuzzer target of the OFF mesh reader: any bytes must load or be refused, never crash, hang
// or allocate beyond what the input can describe. An accepted mesh must also build its normals.
#include <Volume/vol_disp.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<MTH_3D_FLOAT> points;
    std::vector<VOL_POLYGON> polygons;
    if (!VOL_DISP::ParseOFF(text, points, polygons)) return 0;
    VOL_DISP mesh;
    mesh.SetPoints(std::move(points));
    mesh.SetPolygon(std::move(polygons));
    mesh.Limits();
    mesh.Gravity();
    mesh.Build();
    return 0;
}
