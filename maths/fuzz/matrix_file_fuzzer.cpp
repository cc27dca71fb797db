// libFuzzer target of the binary matrix file reader: any bytes must give either a matrix whose size
// fits the bytes or a matrix without storage, never a crash or an oversized allocation. The input
// file is removed after each run.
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
    std::remove(path.c_str());
    if (m.IsAllocated()) {
        const size_t width = m.GetType() == MTH_TYPE_DOUBLE ? 8 : 4;
        const size_t count = static_cast<size_t>(m.GetNbRows()) * static_cast<size_t>(m.GetNbCols());
        if (count > (size - 12) / width) std::abort();
        // Every element is read back; a matrix without elements (N x 0 or 0 x N, N up to 2^31 - 1)
        // has none to visit, and walking its empty rows would take seconds per input.
        double sum = 0.0;
        if (count > 0) {
            for (int r = 0; r < m.GetNbRows(); ++r)
                for (int c = 0; c < m.GetNbCols(); ++c) sum += m.Get(r, c);
        }
        (void)sum;
    }
    return 0;
}
