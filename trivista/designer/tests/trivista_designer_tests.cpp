// Trivista's Designer plugin: the 3D viewer on its palette page, made live on a form.
#include <gtest/gtest.h>

#include "designer_testing.h"
#include "screen_capture.h"

namespace {

const std::vector<designer_testing::PaletteCase> kPalette = {
    {"V3D_VIEWER", "Utilitaires Volumes 3D Quorvel", "Trivista/v3d_viewer.h", false},
};

TEST(TrivistaDesigner, ViewerOnItsPage) {
    designer_testing::ExpectPalette("trivista", kPalette);
}

TEST(TrivistaDesigner, ViewerShowsAndPaintsOnAForm) {
    designer_testing::ExpectLiveInstances("trivista", kPalette, kestrano::testing::SaveScreen);
}

}  // namespace
