// The scratch folder of a session fuzzer: removed at exit, holding "images/img.dcm", a small CT
// image written with the image model's own writer, so that the objects of an image are read too.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

struct SessionFuzzScratch {
    std::filesystem::path path;
    explicit SessionFuzzScratch(const char* tag)
        : path(std::filesystem::temp_directory_path() / (std::string(tag) + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path / "images");
        std::filesystem::create_directories(path / "sessions");
        DCM_STRUCT image(8, 8, nullptr);
        MTH_3D_DOUBLE origin;
        // A scratch that cannot be set up makes every run meaningless: stop at once.
        if (!image.StandardFillingImageHeader(origin, MTH_3D_VECT_DOUBLE(MTH_3D_DOUBLE(1, 0, 0)),
                                              MTH_3D_VECT_DOUBLE(MTH_3D_DOUBLE(0, 1, 0)), 1.0, 1.0, 1.0, 1,
                                              "CT", 1, "", "", "", "", -1) ||
            !image.Save((path / "images").string() + "/", "img.dcm"))
            std::abort();
    }
    ~SessionFuzzScratch() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};
