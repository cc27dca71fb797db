// Reads a CT image, builds a one-slice volume from it, saves the volume and reads it back; dumps the
// image's meta header through the toolkit entries the Dicom bridge binds by name, as installed.
// Usage: host <DICOM file> <volume file>; exit 0 when every voxel came back and the dump has them.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_struct.h>
#include <Standard/std_program.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Std_SetProgramFolder(KESTRANO_PROGRAM_DIR);
    DCM_STRUCT image(argv[1], false, false);
    if (!image.IsOk()) {
        std::fprintf(stderr, "the image did not load\n");
        return 1;
    }
    std::vector<DCM_STRUCT*> images{&image};
    VOL_STRUCT volume(&images, 1, 1, false);
    if (volume.data == nullptr || volume.GetHeaderAddress() == nullptr) {
        std::fprintf(stderr, "no volume was built\n");
        return 1;
    }
    if (!volume.Save(argv[2])) return 1;
    VOL_STRUCT back;
    if (!back.Load(argv[2])) return 1;
    const long x = volume.data->GetXSize(), y = volume.data->GetYSize(), z = volume.data->GetZSize();
    if (back.data->GetXSize() != x || back.data->GetYSize() != y || back.data->GetZSize() != z) return 1;
    for (int k = 0; k < z; ++k)
        for (int j = 0; j < y; ++j)
            for (int i = 0; i < x; ++i)
                if (back.data->GetValue(i, j, k) != volume.data->GetValue(i, j, k)) return 1;
    std::printf("%ld x %ld x %ld voxels saved and read back\n", x, y, z);
    // The first line of a dump is the transfer syntax, from an entry bound by name: missing when the
    // installed toolkit wrapper could not be opened by its SONAME.
    DCM_COMMAND command;
    const auto dump = command.DumpImage(argv[1]);
    if (!dump || dump->empty() || dump->front().rfind("1.2.840.10008.1.2", 0) != 0) {
        std::fprintf(stderr, "the toolkit entries bound by name were not found\n");
        return 1;
    }
    std::printf("transfer syntax %s\n", dump->front().c_str());
    return 0;
}
