// libFuzzer target of the binary matrix file reader: any bytes must give either a matrix whose size
// fits the bytes or a matrix without storage, never a crash or an oversized allocation.
#include <Maths/mth_matrix.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrano_matrix_fuzz_" + std::to_string(::getpid()) + ".mat";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const MTH_MATRIX m(path);
    if (m.IsAllocated()) {
        const size_t width = m.GetType() == MTH_TYPE_DOUBLE ? 8 : 4;
        const size_t count = static_cast<size_t>(m.GetNbRows()) * static_cast<size_t>(m.GetNbCols());
        if (count > (size - 12) / width) std::abort();
        double sum = 0.0;
        for (int r = 0; r < m.GetNbRows(); ++r)
            for (int c = 0; c < m.GetNbCols(); ++c) sum += m.Get(r, c);
        (void)sum;
    }
    return 0;
}
