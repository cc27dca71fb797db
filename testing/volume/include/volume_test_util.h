// Helpers shared by the Volume tests: small volumes filled by a rule, and a scratch folder.
#pragma once

#include <Volume/vol_data.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

// A voxel store of the given sizes whose voxel (i, j, k) holds f(i, j, k).
inline VOL_DATA FilledData(unsigned int x, unsigned int y, unsigned int z,
                           const std::function<int(int, int, int)>& f) {
    VOL_DATA d(x, y, z);
    for (unsigned int k = 0; k < z; ++k)
        for (unsigned int j = 0; j < y; ++j)
            for (unsigned int i = 0; i < x; ++i)
                d.SetValue(i, j, k, f(static_cast<int>(i), static_cast<int>(j), static_cast<int>(k)));
    return d;
}

// A voxel store holding the values in buffer order, one row of n voxels.
inline VOL_DATA RowData(std::initializer_list<int> values) {
    VOL_DATA d(static_cast<unsigned int>(values.size()), 1, 1);
    unsigned int i = 0;
    for (int v : values) d.SetValue(i++, 0u, 0u, v);
    return d;
}

// The buffer of a voxel store as a vector.
inline std::vector<int> Voxels(const VOL_DATA& d) {
    const int16_t* p = d.GetIDataAddress();
    return p ? std::vector<int>(p, p + d.GetNbOfVoxels()) : std::vector<int>();
}

// A fresh folder for the files of one test, removed afterwards.
class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 ("kestrano_volume_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                  std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Path(const std::string& name) const { return (folder / name).string(); }

    std::filesystem::path folder;
};

// Makes every voxel allocation above `voxels` fail for the lifetime of a scope.
class AllocationLimit {
  public:
    explicit AllocationLimit(size_t voxels) : previous(VOL_DATA::SetAllocationLimit(voxels)) {}
    ~AllocationLimit() { VOL_DATA::SetAllocationLimit(previous); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

  private:
    size_t previous;
};
