// libFuzzer target of the displacement field reader: the bytes after the first four, written to a
// file, are read as a field of columns x rows values, each of 1 to 16384 given by two of the first
// four bytes (the reference images a field is read against). The read must give false with the
// values untouched, or true with exactly columns x rows finite values; never a crash, a hang, an
// exception or a field allocated for a file too short to fill it.
#include <Matching/mtc_2d_2d.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrano_field_fuzz_" + std::to_string(::getpid()) + ".txt";
    if (size < 4) return 0;
    const unsigned int columns = 1 + ((data[0] | data[1] << 8) & 0x3FFF);
    const unsigned int rows = 1 + ((data[2] | data[3] << 8) & 0x3FFF);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 4, 1, size - 4, f);
    std::fclose(f);
    std::vector<double> values = {42.0};
    const bool ok = Mtc_ReadDisplacementField(path.c_str(), columns, rows, values);
    std::remove(path.c_str());
    if (!ok) {
        if (values.size() != 1 || values[0] != 42.0) std::abort();
        return 0;
    }
    if (values.size() != size_t{columns} * rows) std::abort();
    for (double v : values)
        if (!std::isfinite(v)) std::abort();
    return 0;
}
