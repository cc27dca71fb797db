// libFuzzer target of the registration parameter files' reader of the "<M>" block: any bytes must give
// false with the matrix unchanged, or true with a matrix of finite elements; never a crash, a hang
// or an exception. The file is removed after each run.
#include <Matching/mtc_matching_param.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrano_matrix_fuzz_" + std::to_string(::getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    MTC_MATCHING_PARAM record(nullptr);
    record.GetMatrix()->SetIdentity();
    MTH_MATRIX_CHGREF* before = record.GetMatrix();
    const bool ok = record.LoadMatrix(path);
    const MTH_MATRIX_CHGREF* m = record.GetMatrix();
    if (m == nullptr) std::abort();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const double v = m->Get(r, c);
            if (!std::isfinite(v)) std::abort();
            if (!ok && m == before && v != (r == c ? 1.0 : 0.0)) std::abort();
        }
    std::remove(path.c_str());
    return 0;
}
