// The prostate session's evidential classification on a phantom: two tissues inside an elliptical
// prostate, one brighter in the T2 series and the other in the diffusion series.
#include <Dicom/obj_object.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "session_support.h"

using namespace kestrano::testing;
using P = PROSTATE_SEGMENTATION_SESSION;

namespace {

// Runs the evidential classification on a small synthetic volume whose right answer is known by
// column. LoadPhantom fills the T2 and diffusion series, draws the contours and sets the class
// count, features and prototypes; the tests then alter that setup or run it as it is.
// PerformEvidentialSegmentation leaves its maps in ResultImages and a sample number per pixel in
// FeatureIndex, and Pignistic_Decision turns these into zone images. The decision therefore has to
// follow a successful segmentation, and the cleaning comes last.
constexpr int kSize = 32;
constexpr int kSlices = 6;

// The caller receives a raw pointer and must hand the slice to an owner; LoadPhantom appends it to
// the session's series.
DCM_STRUCT* NewPhantomSlice(int value) {
    auto* image = new DCM_STRUCT(kSize, kSize, nullptr);
    image->SetBitField(0x4000 | 0x8000, true);
    DCM_HEADER* h = image->GetHeaderAddress();
    h->colPixelSize = 1.0;
    h->rowPixelSize = 1.0;
    std::fill_n(image->Data->GetIDataAddress(), image->Data->GetSize(), value);
    return image;
}

// Tissue A on the left of the ellipse's centre, tissue B on the right.
bool TissueA(int x) {
    return x < 16;
}

// A small fixed texture so that no two neighbours are equal.
int Texture(int x, int y, int z) {
    // The remainder runs from 0 to 10, so the texture stays within -5 to 5. A step in x, y or z
    // changes the sum by 7, 13 or 5, none a multiple of 11, so direct neighbours differ.
    return (x * 7 + y * 13 + z * 5) % 11 - 5;
}

// T2: A 300, B 150; diffusion: A 100, B 260; 40 outside. Contours on slices 1 to 4.
void LoadPhantom(P& session) {
    for (int z = 0; z < kSlices; ++z) {
        DCM_STRUCT* t2 = NewPhantomSlice(40);
        DCM_STRUCT* dw = NewPhantomSlice(40);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const int i = y * kSize + x;
                t2->Data->GetIDataAddress()[i] = (TissueA(x) ? 300 : 150) + Texture(x, y, z);
                // The texture is subtracted here and added in T2, so the two features vary in
                // opposite directions within a tissue.
                dw->Data->GetIDataAddress()[i] = (TissueA(x) ? 100 : 260) - Texture(x, y, z);
            }
        t2->Data->SetMinMax();
        dw->Data->SetMinMax();
        // The first and last slices stay without a contour, so the runs also meet slices that
        // contribute no samples.
        if (z >= 1 && z <= 4) {
            std::vector<std::pair<float, float>> points;
            for (int k = 0; k < 48; ++k) {
                const double t = 2.0 * M_PI * k / 48.0;
                points.push_back(
                    {static_cast<float>(16 + 10 * std::cos(t)), static_cast<float>(16 + 7 * std::sin(t))});
            }
            AddObject(t2, "Prostate", 0, points);
        }
        session.T2Images.push_back(t2);
        session.DiffusionImages.push_back(dw);
    }
    session.EvidentialClassCount = 2;
    session.FeatureCount = 2;
    session.UseT2Feature = true;
    session.UseDiffusionFeature = true;
    // One value per feature, T2 first and diffusion second, so the length must match FeatureCount.
    session.Prototype0 = {300, 100};
    session.Prototype1 = {150, 260};
}

}  // namespace

TEST(ProstateEvidential, TwoClassesSeparateThePhantomsTissues) {
    StdRecordingDialogHandler dialogs;
    P session;
    EXPECT_FALSE(session.UseT2Feature || session.UseDiffusionFeature || session.UseT1MapFeature ||
                 session.UseChainetteFeature);
    LoadPhantom(session);
    session.PerformEvidentialSegmentation();
    for (const auto& m : dialogs.messages) ADD_FAILURE() << m.text;
    ASSERT_TRUE(session.ResultImages);
    // Two classes have 2^2 = 4 subsets, with one series of maps for each.
    ASSERT_EQ(session.ResultImages->size(), 4u);
    EXPECT_EQ(session.FocalSetCount, 4);
    // Both are the same pointer: the session refers to the classifier's partition and holds no
    // second copy.
    EXPECT_EQ(session.CredalMatrix, session.Evidential->GetCredalPartition());
    const auto& maps = *session.ResultImages;
    int inside = 0, separated = 0;
    for (int z = 0; z < kSlices; ++z) {
        SCOPED_TRACE(z);
        std::unique_ptr<DCM_STRUCT> mask = session.T2Images[z]->Objects->GetCount() > 0
                                               ? session.T2Images[z]->Objects->GetBinaryImage()
                                               : nullptr;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(maps[k].size(), static_cast<size_t>(kSlices));
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                int32_t m[4];
                for (int k = 0; k < 4; ++k) m[k] = maps[k][z]->Data->GetValue(x, y);
                const bool in = mask && mask->Data->GetValue(x, y) != 0;
                EXPECT_EQ(session.FeatureIndex->GetValue(x, y, z) != -1, in);
                if (!in) {
                    // The OR of the four values is 0 only when each of them is 0.
                    ASSERT_EQ(m[0] | m[1] | m[2] | m[3], 0) << x << ", " << y;
                    continue;
                }
                ++inside;
                const int sum = m[0] + m[1] + m[2] + m[3];
                EXPECT_LE(sum, 1000);
                // The masses add up to 1 and are stored in thousandths; each truncation loses less
                // than 1, so the sum can drop from 1000 to 996 at worst.
                EXPECT_GE(sum, 996);  // four truncations
                // Map 1 belongs to the class of Prototype0, tissue A, and map 2 to that of
                // Prototype1, tissue B.
                separated += TissueA(x) ? m[1] > m[2] : m[2] > m[1];
            }
    }
    // Without enough pixels inside the contours the ratio below would prove nothing. The ellipse
    // covers about 220 pixels on each of four slices.
    ASSERT_GT(inside, 500);
    EXPECT_GE(separated, 0.95 * inside);
}

TEST(ProstateEvidential, ResultWindowStepsTwicePerSlice) {
    StdRecordingDialogHandler dialogs;
    P session;
    LoadPhantom(session);
    session.PerformEvidentialSegmentation();
    ASSERT_TRUE(session.ResultImages);
    // The maps, then their displays: two steps per slice, run to the window's end.
    int windows = 0;
    for (const auto& bar : dialogs.waitBars) {
        if (bar->title != "Getting classification result...") continue;
        ++windows;
        EXPECT_EQ(std::count(bar->actions.begin(), bar->actions.end(), ""), 2 * kSlices);
        EXPECT_EQ(bar->position, bar->maximum);
    }
    // Shows that the checks in the loop really ran, since no matching title would skip them
    // silently.
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
}

TEST(ProstateEvidential, RefusedRunsAndTheMultiparametricFeatures) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* what;
        void (*spoil)(P&);
    };
    // Each entry breaks one condition of a phantom that otherwise runs; the lambdas capture
    // nothing, so they convert to plain function pointers.
    const Case cases[] = {
        {"feature count", [](P& s) { s.FeatureCount = 3; }},
        {"class count", [](P& s) { s.EvidentialClassCount = 4; }},
        {"short prototype", [](P& s) { s.Prototype1 = {150}; }},
        {"three classes without a third prototype", [](P& s) { s.EvidentialClassCount = 3; }},
        {"short feature series",
         [](P& s) {
             // The list holds raw pointers, so the slice is deleted before its entry is removed.
             delete s.DiffusionImages.back();
             s.DiffusionImages.pop_back();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.Clear();
        P session;
        LoadPhantom(session);
        c.spoil(session);
        session.PerformEvidentialSegmentation();
        EXPECT_TRUE(dialogs.HasMessage("Error while initializing data!"));
        // A refused run must leave neither maps nor a classifier behind.
        EXPECT_FALSE(session.ResultImages);
        EXPECT_FALSE(session.Evidential);
    }
    // The multiparametric run takes the non-empty series: T2 and a-priori images here.
    dialogs.Clear();
    P session;
    LoadPhantom(session);
    session.FreeImageSeries(&session.DiffusionImages);
    // Copies are used so that the two series do not share the same slices.
    for (DCM_STRUCT* t2 : session.T2Images) session.AprioriImages.push_back(new DCM_STRUCT(*t2, false));
    // Both features now carry the T2 values, so the two entries of each prototype are equal.
    session.Prototype0 = {300, 300};
    session.Prototype1 = {150, 150};
    session.PerformProstateMultipareametricEvidentialSegmentation();
    EXPECT_EQ(session.FeatureCount, 2);
    EXPECT_EQ(session.FeatureImages,
              (std::vector<PROSTATE_SERIES*>{&session.T2Images, &session.AprioriImages}));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(session.ResultImages);
}

TEST(ProstateEvidential, AClusteringThatCannotRunGivesNoMaps) {
    StdRecordingDialogHandler dialogs;
    P session;
    LoadPhantom(session);
    // No contour: no sample to cluster.
    for (DCM_STRUCT* t2 : session.T2Images) session.DeleteObject(t2, "Prostate");
    session.UseClustering = true;
    session.PerformEvidentialSegmentation();
    // The message differs from that of the refused setups: the data pass initialisation and the
    // failure comes from the clustering.
    EXPECT_TRUE(dialogs.HasMessage("Error during evidential segmentation!"));
    EXPECT_FALSE(session.ResultImages);
}

TEST(ProstateEvidential, PignisticZonesAndTheirCleaning) {
    for (int classes : {2, 3}) {
        SCOPED_TRACE(classes);
        StdRecordingDialogHandler dialogs;
        P session;
        session.Pignistic_Decision();  // nothing to decide yet
        EXPECT_TRUE(session.TransitionZoneImages.empty());
        LoadPhantom(session);
        session.EvidentialClassCount = classes;
        // Halfway between the other prototypes: (300 + 150) / 2 = 225 and (100 + 260) / 2 = 180.
        // With two classes it is set but no pixel may be given to it.
        session.Prototype2 = {225, 180};
        session.PerformEvidentialSegmentation();
        ASSERT_TRUE(session.ResultImages);
        EXPECT_EQ(session.ResultImages->size(), classes == 2 ? 4u : 8u);
        session.Pignistic_Decision();
        for (const auto& m : dialogs.messages) ADD_FAILURE() << m.text;
        ASSERT_EQ(session.TransitionZoneImages.size(), static_cast<size_t>(kSlices));
        ASSERT_EQ(session.PeripheralZoneImages.size(), static_cast<size_t>(kSlices));
        EXPECT_EQ(dialogs.waitBars.back()->title, "Pignistice decision results...");
        int tissueB = 0, peripheralB = 0, counted[3] = {0, 0, 0};
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    const int32_t t = session.TransitionZoneImages[z]->Data->GetValue(x, y);
                    const int32_t p = session.PeripheralZoneImages[z]->Data->GetValue(x, y);
                    const int32_t i = session.FeatureIndex->GetValue(x, y, z);
                    if (i < 0) {
                        ASSERT_EQ(t | p, 0);
                        continue;
                    }
                    const int c = session.Evidential->MaxPignisticDecision(i);
                    // Stops the test before a negative class could index the counters.
                    ASSERT_GE(c, 0);
                    ++counted[c];
                    // Class 1 goes to the peripheral zone and the other classes to the transition
                    // zone, so a classified pixel is marked in exactly one of the two images.
                    EXPECT_EQ(t, c == 1 ? 0 : 0x1000001);
                    EXPECT_EQ(p, c == 1 ? 0x1000001 : 0);
                    // The comma joins both updates under the if, so pixels of tissue A change
                    // neither count.
                    if (!TissueA(x)) ++tissueB, peripheralB += p != 0;
                }
        EXPECT_GE(peripheralB, 0.95 * tissueB);
        if (classes == 2) {
            EXPECT_EQ(counted[2], 0);
        }

        // Zone contours then the cleaning: nothing left behind (the sanitizer checks the rest).
        session.BuildZT();
        // Slice 2 began with the prostate contour alone, so a higher count shows that zone
        // contours were added.
        EXPECT_GT(session.T2Images[2]->Objects->GetCount(), 1);
        // Fills both chainette lists so that the cleaning has something to empty there.
        session.LoadChainettes();
        session.CleanUpZonalSegmentationData();
        EXPECT_TRUE(session.TransitionZoneImages.empty());
        EXPECT_TRUE(session.PeripheralZoneImages.empty());
        EXPECT_TRUE(session.ChainetteImages.empty());
        EXPECT_TRUE(session.ChainetteImages2.empty());
        EXPECT_FALSE(session.ResultImages);
        EXPECT_FALSE(session.Evidential);
        EXPECT_FALSE(session.FeatureIndex);
        // This pointer refers into the classifier, so it must be cleared when the classifier is
        // released.
        EXPECT_EQ(session.CredalMatrix, nullptr);
    }
}
