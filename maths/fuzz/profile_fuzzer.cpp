// libFuzzer target of the profile text reader: any bytes must load or be refused, never crash or hang.
// The input file is removed after each run.
#include <Maths/mth_funct_cost.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrano_profile_fuzz_" + std::to_string(::getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    MTH_FUNCT_PROFILE_COST profile;
    static_cast<void>(profile.LoadProfile(path));  // any answer will do: the fuzzer looks for crashes
    std::remove(path.c_str());
    return 0;
}
