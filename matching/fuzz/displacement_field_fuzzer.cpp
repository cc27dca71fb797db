// libFuzzer target of the displacement field reader: any bytes, read as a 4 x 3 field and as a field
// sized by the first byte, must give false with the values untouched, or true with exactly columns x
// rows finite values; never a crash, a hang or an exception.
#include <Matching/mtc_2d_2d.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(const char* text, size_t size, unsigned int columns, unsigned int rows) {
    std::vector<double> values = {42.0};
    const bool ok = Mtc_ParseDisplacementField(text, size, columns, rows, values);
    if (!ok) {
        if (values.size() != 1 || values[0] != 42.0) std::abort();
        return;
    }
    if (values.size() != size_t{columns} * rows) std::abort();
    for (double v : values)
        if (!std::isfinite(v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Check(text, size, 4, 3);
    if (size > 0) Check(text + 1, size - 1, 1 + data[0] % 16, 1 + data[0] / 16);
    return 0;
}
