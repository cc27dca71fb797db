// Connected components: the labelling and its records, keeping the largest or the N largest, the
// moments and shape features; and the binary image to contour objects built on them.
#include <Pixelmill/ipg_connexity_processing.h>
#include <Pixelmill/ipg_convert_binary_to_object.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The text is looked up among the recorded dialog messages in LabelLimit, so it must match the
// message of the operation to the accent.
const char* const kTooMany = "Nombre d'étiquettes max dépassés";

// An image drawn with one character per pixel: '#' holds on, any other character off.
std::unique_ptr<DCM_STRUCT> Picture(const std::vector<std::string>& rows, int on = kMarker, int off = 0) {
    // Pixels are appended row by row, the same y * cols + x order that the other tests use when
    // they fill a vector directly.
    std::vector<int> v;
    for (const std::string& row : rows)
        for (char c : row) v.push_back(c == '#' ? on : off);
    // The width comes from the first row alone, so the picture needs at least one row and all rows
    // must have the same length.
    return MakeImage(static_cast<unsigned>(rows[0].size()), static_cast<unsigned>(rows.size()), v);
}

// Per record: its positions as (x, y) pairs.
using Positions = std::vector<std::vector<std::pair<double, double>>>;
// Dereferences the component list without a test, so call it only after a labelling that
// succeeded: the list is null before the first one and after one that failed. Positions keep their
// stored order, which makes comparisons of two results sensitive to order as well as content.
Positions Records(const IPG_CONNEXITY_PROCESSING& op) {
    Positions out;
    for (const IPG_CONNECTED_COMPONENT& c : *op.GetComponents()) {
        out.emplace_back();
        for (int k = 0; k < c.GetNbResidents(); ++k)
            out.back().emplace_back(c.GetResidents()[k].x, c.GetResidents()[k].y);
    }
    return out;
}

// Pixel counts in list order, with the same need for an existing list as Records. Code 802
// reorders that list, so the sizes read before and after it can differ in order.
std::vector<int> Sizes(const IPG_CONNEXITY_PROCESSING& op) {
    std::vector<int> out;
    for (const IPG_CONNECTED_COMPONENT& c : *op.GetComponents()) out.push_back(c.GetNbResidents());
    return out;
}

// A plain transcription of the labelling as first written: 16-bit-style provisional labels, the
// pair table and the quadratic resolution. Returns false where it fails on the label limit.
bool ReferenceLabelling(const std::vector<int>& pixels, int cols, int rows, int value, int maxLabels,
                        Positions& out) {
    // -1 marks a pixel without a label. It is never read as a label, because neighbours are looked
    // up only where the pixel holds the value, and those already passed in raster order have one.
    std::vector<int> label(pixels.size(), -1);
    std::vector<int> count(static_cast<size_t>(maxLabels), 0);
    // One flag per unordered pair of labels, set when the two touch. With 300 labels that makes
    // 300 * 299 / 2 = 44850 entries.
    std::vector<char> table(static_cast<size_t>(maxLabels) * (maxLabels - 1) / 2, 0);
    // Place of the pair (a, b) in the upper triangle stored row by row; it needs a < b. With
    // maxLabels 4, (0, 1) gives 0, (0, 3) gives 2, (1, 2) gives 3 and (2, 3) gives 5, the last of
    // the 6 entries.
    const auto index = [&](int a, int b) {
        return static_cast<size_t>((2 * maxLabels - 1 - a) * a / 2 + (b - a - 1));
    };
    int n = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Tested before the pixel is read, so a background pixel fails too once the labels are
            // used up. It also keeps count[n++] within bounds, since n is below maxLabels whenever
            // a label is made.
            if (n == maxLabels) return false;
            if (pixels[y * cols + x] != value) continue;
            std::vector<int> neighbours;
            // The neighbours already visited, in the order above, above left, above right, left.
            // The order matters: the first one found gives the pixel its label, and that decides
            // which pairs are noted and so the order of the records.
            const int dx[4] = {0, -1, 1, -1};
            const int dy[4] = {-1, -1, -1, 0};
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k];
                const int ny = y + dy[k];
                if (nx < 0 || nx >= cols || ny < 0) continue;
                if (pixels[ny * cols + nx] != value) continue;
                const int l = label[ny * cols + nx];
                // Each label is kept once, so neighbours[0] never pairs with itself, which the
                // pair index could not express.
                if (std::find(neighbours.begin(), neighbours.end(), l) == neighbours.end())
                    neighbours.push_back(l);
            }
            if (neighbours.empty()) {
                label[y * cols + x] = n;
                count[n++] = 1;
                continue;
            }
            // Only pairs that include the first neighbour are noted. That is enough to connect all
            // the labels around this pixel, as the resolution below follows chains of pairs.
            label[y * cols + x] = neighbours[0];
            ++count[neighbours[0]];
            for (size_t k = 1; k < neighbours.size(); ++k)
                table[index(std::min(neighbours[0], neighbours[k]), std::max(neighbours[0], neighbours[k]))] =
                    1;
        }
    // rep[l] is the label that stands for l's group. Groups merge by rewriting it for every
    // member, so it always leads straight to the representative, with no chain to follow.
    std::vector<int> rep(n);
    for (int i = 0; i < n; ++i) rep[i] = i;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (table[index(i, j)] && rep[i] != rep[j]) {
                // The group of i moves into that of j, so the label that survives can be the
                // higher one. With labels 0, 1, 2 and the single pair (0, 2), label 0 goes to 2
                // and the records come out as {1} then {0, 2}. Merging the other way would give
                // the same partition in another order.
                const int r = rep[i];
                const int target = rep[j];
                for (int l = 0; l < n; ++l)
                    if (rep[l] == r) rep[l] = target;
                // The whole count moves to the target and the absorbed label drops to 0. A
                // positive count therefore marks exactly the representatives, which the numbering
                // of the records relies on.
                count[target] += count[r];
                count[r] = 0;
            }
    // Maps each provisional label to its record number. Records are numbered by increasing
    // representative, not by the position of their first pixel.
    std::vector<int> component(n, -1);
    out.clear();
    for (int i = 0; i < n; ++i)
        if (count[i] > 0) {
            for (int l = 0; l < n; ++l)
                if (rep[l] == i) component[l] = static_cast<int>(out.size());
            out.emplace_back();
        }
    // A second raster pass fills the records, so positions inside each one run by row and then by
    // column, even where several labels were merged.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (pixels[y * cols + x] == value) out[component[label[y * cols + x]]].emplace_back(x, y);
    return true;
}

// The generator is taken by reference and advances with each call: successive calls give different
// images, while a fixed seed keeps a run repeatable. Changing the order or size of the calls
// changes every later image.
std::vector<int> RandomBinary(std::mt19937& random, int cols, int rows, double density) {
    std::bernoulli_distribution on(density);
    std::vector<int> v(static_cast<size_t>(cols) * rows);
    for (int& p : v) p = on(random) ? kMarker : 0;
    return v;
}

TEST(Connexity, NewOperationAndCodesWithoutList) {
    auto image = Picture({"#.#"});
    auto out = MakeOutput(3, 1);
    IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
    EXPECT_EQ(op.GetTools(), 800);
    EXPECT_EQ(op.GetNbCompMax(), 2000);
    EXPECT_EQ(op.GetNrOfComponentsToKeep(), 1);
    EXPECT_EQ(op.GetComponents(), nullptr);
    // The output is set before the loop, so a missing output cannot be the reason for the failures
    // below; what is lacking is the list of components.
    op.SetImaOut(out.get());
    for (int code : {801, 802, 803, 804, 805, 806, 807}) {
        op.SetTools(code);
        EXPECT_FALSE(op.Apply()) << code;
    }
    op.SetTools(800);
    EXPECT_TRUE(op.Apply());
    // 803 is refused even now that the list exists, so its failure in the loop was not due to the
    // missing list alone.
    op.SetTools(803);
    EXPECT_FALSE(op.Apply());
}

// Partitions of small pictures: 8-connectivity, merges of provisional labels, the record order.
TEST(Connexity, LabellingPictures) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int value;
        std::vector<int> sizes;  // record sizes in list order
    };
    // In the U, the two arms get labels 0 and 1, which meet only on the bottom row: 2 + 2 + 5 = 9
    // pixels in one record. The empty picture must succeed with a list of no records, not with a
    // null list.
    const std::vector<Case> cases = {
        {"U shape", {"#...#", "#...#", "#####"}, kMarker, {9}},
        {"corner contact", {"#..", ".#.", "..#"}, kMarker, {3}},
        {"corner contact of value 0", {".##", "#.#", "##."}, 0, {3}},
        {"two blobs", {"##..#", "##..#", "....."}, kMarker, {4, 2}},
        {"empty", {"...", "..."}, kMarker, {}},
        // Labels 0 and 1 on the first row meet on the second row through label 0's pixel.
        {"W shape", {"#.#.#", "#####"}, kMarker, {8}},
    };
    StdRecordingDialogHandler dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Picture(c.rows, c.value == 0 ? kMarker : kMarker, 0);
        IPG_CONNEXITY_PROCESSING op(image.get(), c.value);
        ASSERT_TRUE(op.Apply());
        ASSERT_NE(op.GetComponents(), nullptr);
        EXPECT_EQ(Sizes(op), c.sizes);
        EXPECT_EQ(op.GetNbComponents(), static_cast<int>(c.sizes.size()));
    }
    // One handler serves all the cases, so this covers each labelling above, the empty picture
    // included.
    EXPECT_TRUE(dialogs.messages.empty());
}

// The component touches the right and bottom borders and has no equal x and y at its first
// position, (5, 2), so swapped coordinates would show at once.
TEST(Connexity, PositionsAreColumnRowInRasterOrder) {
    auto image = Picture({"......", "......", ".....#", "....##"});
    IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
    ASSERT_TRUE(op.Apply());
    const Positions records = Records(op);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<std::pair<double, double>>{{5.0, 2.0}, {4.0, 3.0}, {5.0, 3.0}}));
    EXPECT_EQ((*op.GetComponents())[0].GetLabel(), 0);
}

// The label limit is tested before every pixel, whatever it holds; a label made at the last
// pixel does not fail.
TEST(Connexity, LabelLimit) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        bool ok;
    };
    // With a limit of 2, "#.#." uses both labels by column 2 and fails at column 3 although that
    // pixel is off. "#..#" makes its second label at the last column, with no pixel left to run
    // the test. "#.#.#" also stops at column 3, before the third label is asked for.
    const std::vector<Case> cases = {
        {"second label before a background pixel", {"#.#."}, false},
        {"second label before an object pixel", {"#.##"}, false},
        {"second label at the last pixel", {"#..#"}, true},
        {"third label needed", {"#.#.#"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A handler for each case, so a message recorded by one case cannot satisfy or spoil the
        // check of the next.
        StdRecordingDialogHandler dialogs;
        auto image = Picture(c.rows);
        IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
        op.SetNbCompMax(2);
        EXPECT_EQ(op.Apply(), c.ok);
        EXPECT_EQ(op.GetComponents() != nullptr, c.ok);
        EXPECT_EQ(dialogs.HasMessage(kTooMany), !c.ok);
        if (!c.ok) {
            EXPECT_EQ(dialogs.messages.at(0).caption, "Information");
        }
    }
    // A failed labelling also drops the list of an earlier one.
    auto good = Picture({"#..."});
    auto bad = Picture({"#.#."});
    StdRecordingDialogHandler dialogs;
    IPG_CONNEXITY_PROCESSING op(good.get(), kMarker);
    op.SetNbCompMax(2);
    ASSERT_TRUE(op.Apply());
    // The same operation is kept and only its input changes; otherwise the null list below could
    // simply be that of a new object.
    op.SetImaIn(bad.get());
    EXPECT_FALSE(op.Apply());
    EXPECT_EQ(op.GetComponents(), nullptr);
}

// Past 32767 provisional labels (the old 16-bit limit) every label stays distinct.
TEST(Connexity, MoreThan32767Labels) {
    // Marked pixels on even rows and columns never touch, even by a corner, so there are 200 * 200
    // = 40000 components of one pixel. The last lies at (398, 398), and with no merges the records
    // stay in raster order.
    const int side = 400;
    std::vector<int> v(side * side, 0);
    for (int y = 0; y < side; y += 2)
        for (int x = 0; x < side; x += 2) v[y * side + x] = kMarker;
    auto image = MakeImage(side, side, v);
    IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
    // The default limit of 2000 would stop this image long before the labels being tested.
    op.SetNbCompMax(1 << 20);
    ASSERT_TRUE(op.Apply());
    ASSERT_EQ(op.GetNbComponents(), 40000);
    const IPG_CONNECTED_COMPONENT& last = op.GetComponents()->back();
    EXPECT_EQ(last.GetNbResidents(), 1);
    EXPECT_EQ(last.GetResidents()[0].x, 398.0);
    EXPECT_EQ(last.GetResidents()[0].y, 398.0);
}

// Order of the records, positions and failures equal those of the transcription of the first
// design on random images, with and without failures on the label limit.
TEST(Connexity, MatchesThePairTableResolution) {
    std::mt19937 random(2024);
    int failures = 0;
    for (int trial = 0; trial < 60; ++trial) {
        // Widths run from 20 to 80, heights from 15 to 63 and densities from 0.1 to 0.52. Their
        // cycles of 6, 5 and 8 trials only realign after 120, so no combination repeats within the
        // 60.
        const int cols = 20 + (trial % 6) * 12;
        const int rows = 15 + (trial % 5) * 12;
        const double density = 0.1 + 0.06 * (trial % 8);
        const std::vector<int> pixels = RandomBinary(random, cols, rows, density);
        // Both phases of each image are labelled, so the background is resolved as a set of
        // components too, at the complementary density.
        for (int value : {kMarker, 0}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " value " << value);
            Positions expected;
            const bool ok = ReferenceLabelling(pixels, cols, rows, value, 300, expected);
            // Counted from the reference, so the final check shows that the images themselves
            // reach the limit, whatever the operation answers.
            failures += ok ? 0 : 1;
            auto image = MakeImage(cols, rows, pixels);
            StdRecordingDialogHandler dialogs;
            IPG_CONNEXITY_PROCESSING op(image.get(), value);
            op.SetNbCompMax(300);
            ASSERT_EQ(op.Apply(), ok);
            if (ok) {
                // Compares records, their order and the order of positions within them; a
                // labelling with the same partition but another merge direction fails here.
                ASSERT_EQ(Records(op), expected);
            }
        }
    }
    EXPECT_GT(failures, 0);  // the limit was met too
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(Connexity, PartitionEqualsOpenCv) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 6; ++trial) {
        const int cols = 97;
        const int rows = 83;
        const std::vector<int> pixels = RandomBinary(random, cols, rows, 0.3 + 0.06 * trial);
        auto image = MakeImage(cols, rows, pixels);
        IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
        // Noise makes many provisional labels that merge later, and the limit counts those and not
        // the final components, hence the wide margin.
        op.SetNbCompMax(1 << 20);
        ASSERT_TRUE(op.Apply());
        cv::Mat binary(rows, cols, CV_8U);
        // A matrix just allocated by its constructor is continuous, so one index can run over all
        // its rows.
        for (int i = 0; i < cols * rows; ++i) binary.data[i] = pixels[i] == kMarker ? 1 : 0;
        cv::Mat labels;
        const int n = cv::connectedComponents(binary, labels, 8, CV_32S);
        // The count returned by OpenCV includes the background, label 0, which has no record here.
        ASSERT_EQ(op.GetNbComponents(), n - 1);
        // Each record is exactly one OpenCV label and every pixel is in one record.
        std::map<int, int> recordOfLabel;
        int total = 0;
        for (int c = 0; c < op.GetNbComponents(); ++c) {
            const IPG_CONNECTED_COMPONENT& record = (*op.GetComponents())[c];
            total += record.GetNbResidents();
            for (int k = 0; k < record.GetNbResidents(); ++k) {
                // at takes the row first, so y comes before x.
                const int l = labels.at<int>(static_cast<int>(record.GetResidents()[k].y),
                                             static_cast<int>(record.GetResidents()[k].x));
                ASSERT_NE(l, 0);
                // emplace keeps the first record seen for a label. If a later record holds a pixel
                // of the same label, it->second still names the earlier one and the comparison
                // fails, so no OpenCV component can be split between records.
                const auto [it, inserted] = recordOfLabel.emplace(l, c);
                ASSERT_EQ(it->second, c);
            }
        }
        EXPECT_EQ(total, cv::countNonZero(binary));
    }
}
#endif

// Codes 801 and 802 on pictures: '#' the marker (or the object value), '.' 0.
TEST(Connexity, KeepLargestAndNLargest) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int value;  // object value; the picture holds 255 for '#' when it is 255
        int code;
        int keep;
        std::vector<std::string> expected;
        std::vector<int> sizesAfter;
    };
    // Code 801 leaves the list in its order, as {10, 4} shows, while 802 leaves it sorted by
    // increasing size, whatever N is: 4, 9, 6 becomes 4, 6, 9, and N = 2 keeps the last two. For
    // value 0, the outer background has 20 pixels and the hole 3, so the hole is the one that
    // changes to the marker.
    const std::vector<Case> cases = {
        {"801: the 10-pixel blob stays",
         {"#####...##", "#####...##", ".........."},
         kMarker,
         801,
         1,
         {"#####.....", "#####.....", ".........."},
         {10, 4}},
        {"801: of equal sizes the first stays",
         {"##..##", "##..##"},
         kMarker,
         801,
         1,
         {"##....", "##...."},
         {4, 4}},
        {"801 with value 0: the hole is filled",
         {".......", ".#####.", ".#...#.", ".#####.", "......."},
         0,
         801,
         1,
         {".......", ".#####.", ".#####.", ".#####.", "......."},
         {20, 3}},
        {"801 with value 255: a copy", {"##..#", "##..."}, 255, 801, 1, {"##..#", "##..."}, {4, 1}},
        {"802: N = 2 of 4, 9, 6",
         {"##.###.###", "##.###.###", "...###...."},
         kMarker,
         802,
         2,
         {"...###.###", "...###.###", "...###...."},
         {4, 6, 9}},
        {"802: N = 0 erases all", {"##.#"}, kMarker, 802, 0, {"...."}, {1, 2}},
        {"802: N above the count keeps all", {"##.#"}, kMarker, 802, 5, {"##.#"}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int on = c.value == 255 ? 255 : kMarker;
        auto image = Picture(c.rows, on);
        const std::vector<int> before = Values(*image);
        auto out = MakeOutput(static_cast<unsigned>(c.rows[0].size()), static_cast<unsigned>(c.rows.size()));
        IPG_CONNEXITY_PROCESSING op(image.get(), c.value);
        // The first Apply runs the default code 800 and builds the list; 801 and 802 work from it
        // and fail without it.
        ASSERT_TRUE(op.Apply());
        op.SetImaOut(out.get());
        op.SetNrOfComponentsToKeep(c.keep);
        op.SetTools(c.code);
        ASSERT_TRUE(op.Apply());
        auto expected = Picture(c.expected, on);
        EXPECT_EQ(Values(*out), Values(*expected));
        // The minimum and maximum must follow the new pixels as well: when N = 0 erases
        // everything, the maximum has to drop with them.
        EXPECT_EQ(out->Data->GetMin(), expected->Data->GetMin());
        EXPECT_EQ(out->Data->GetMax(), expected->Data->GetMax());
        EXPECT_EQ(Values(*image), before);
        EXPECT_EQ(Sizes(op), c.sizesAfter);
    }
}

TEST(Connexity, OutputOfAnotherSize) {
    StdRecordingDialogHandler dialogs;
    auto image = Picture({"##.#"});
    // Three columns against four in the input. The 7s are neither written by the labelling nor
    // part of the input, so any write before the refusal would be visible.
    auto out = MakeImage(3, 1, {7, 7, 7});
    IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
    ASSERT_TRUE(op.Apply());
    op.SetImaOut(out.get());
    for (int code : {801, 802}) {
        // Without this, the message recorded for 801 would also satisfy the check for 802.
        dialogs.Clear();
        op.SetTools(code);
        EXPECT_FALSE(op.Apply());
        EXPECT_TRUE(dialogs.HasMessage("Taille de l'image de sortie invalide"));
        EXPECT_EQ(Values(*out), (std::vector<int>{7, 7, 7}));
    }
}

TEST(Connexity, GeometricAndCentralMoments) {
    // Two blobs; the second a 3 x 4 rectangle symmetric about column 6.
    auto image = Picture({"##.......", "###..###.", ".#...###.", ".....###.", ".....###."});
    IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
    ASSERT_TRUE(op.Apply());
    ASSERT_EQ(op.GetNbComponents(), 2);
    // With P = Q = 0 each position counts 1, so the moment is the number of pixels: 6 and 12.
    op.SetP(0);
    op.SetQ(0);
    op.SetTools(804);
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(op.GetMomentGeo()[0], 6.0);
    EXPECT_EQ(op.GetMomentGeo()[1], 12.0);
    op.SetP(1);
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(op.GetMomentGeo()[0], 0 + 1 + 0 + 1 + 2 + 1);
    // Columns 5, 6 and 7 over four rows: (5 + 6 + 7) * 4 = 72.
    EXPECT_EQ(op.GetMomentGeo()[1], 6.0 * 12);
    // dx is exactly 0 on column 6: each of its four positions counts 1e-9.
    op.SetTools(805);
    ASSERT_TRUE(op.Apply());
    // The centre column is 72 / 12 = 6, so columns 5 and 7 give -4 and +4 and cancel. Only the
    // four small terms of column 6 remain, and the tolerance is tight enough to tell them from 0.
    EXPECT_NEAR(op.GetMomentCent()[1], 4e-9, 1e-15);
    // The central pass reuses the geometric array for its own sums, so the 72 of the previous call
    // is gone; a caller that needs it must copy it first. P and Q, in contrast, come back as they
    // were set.
    EXPECT_EQ(op.GetMomentGeo()[1], 12.0);  // m00 left behind
    EXPECT_EQ(op.GetP(), 1);
    EXPECT_EQ(op.GetQ(), 0);

    // A sum far beyond 32 bits: x^3 over a row of 2000 pixels.
    auto row = MakeImage(2000, 1, std::vector<int>(2000, kMarker));
    IPG_CONNEXITY_PROCESSING wide(row.get(), kMarker);
    ASSERT_TRUE(wide.Apply());
    wide.SetP(3);
    wide.SetQ(0);
    wide.SetTools(804);
    ASSERT_TRUE(wide.Apply());
    // The sum of the cubes from 0 to 1999 is (1999 * 2000 / 2) squared, about 4e12. It is below
    // 2^53, so a double holds it exactly and equality can be asked for.
    EXPECT_EQ(wide.GetMomentGeo()[0], 1999000.0 * 1999000.0);
}

#ifdef KESTRANO_HAVE_OPENCV
// Codes 804 and 805 equal cv::moments of each component's mask.
TEST(Connexity, MomentsEqualOpenCv) {
    std::mt19937 random(99);
    const int cols = 60;
    const int rows = 50;
    const std::vector<int> pixels = RandomBinary(random, cols, rows, 0.45);
    auto image = MakeImage(cols, rows, pixels);
    IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
    op.SetNbCompMax(100000);
    ASSERT_TRUE(op.Apply());
    const int n = op.GetNbComponents();
    // Filled in the order of the records, so the same index c serves the moments of the operation
    // and those of OpenCV.
    std::vector<cv::Moments> expected;
    for (const IPG_CONNECTED_COMPONENT& c : *op.GetComponents()) {
        cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8U);
        for (int k = 0; k < c.GetNbResidents(); ++k)
            mask.at<uchar>(static_cast<int>(c.GetResidents()[k].y), static_cast<int>(c.GetResidents()[k].x)) =
                1;
        // The flag makes each nonzero mask pixel count as 1.
        expected.push_back(cv::moments(mask, true));
    }
    // Pairs each order with the members of cv::Moments that hold its geometric and central values,
    // so one loop can check them all.
    struct Order {
        int p, q;
        double cv::Moments::*geometric;
        double cv::Moments::*central;
    };
    const Order orders[] = {{2, 0, &cv::Moments::m20, &cv::Moments::mu20},
                            {0, 2, &cv::Moments::m02, &cv::Moments::mu02},
                            {1, 1, &cv::Moments::m11, &cv::Moments::mu11},
                            {2, 1, &cv::Moments::m21, &cv::Moments::mu21},
                            {0, 3, &cv::Moments::m03, &cv::Moments::mu03}};
    for (const Order& o : orders) {
        op.SetP(o.p);
        op.SetQ(o.q);
        op.SetTools(804);
        ASSERT_TRUE(op.Apply());
        op.SetTools(805);
        // Copied before the next Apply, because code 805 overwrites the geometric array.
        std::vector<double> geometric(op.GetMomentGeo(), op.GetMomentGeo() + n);
        ASSERT_TRUE(op.Apply());
        for (int c = 0; c < n; ++c) {
            SCOPED_TRACE(testing::Message() << "P " << o.p << " Q " << o.q << " component " << c);
            // Sums of whole numbers this small are exact in double, so they are compared for
            // equality. The central moments depend on a divided centre and get a tolerance,
            // absolute near zero and relative for large values.
            EXPECT_EQ(geometric[c], expected[c].*o.geometric);
            EXPECT_NEAR(op.GetMomentCent()[c], expected[c].*o.central,
                        1e-6 * (1 + std::abs(expected[c].*o.central)));
        }
    }
}
#endif

// Code 806 on filled ellipses of semi-axes 20 and 8 turned by known angles (y down): the angle
// feature is the major axis' angle and the elongation ((a^2 - b^2) / (a^2 + b^2))^2.
TEST(Connexity, ShapeFeaturesOfRotatedEllipses) {
    const double pi = std::acos(-1.0);
    const double a = 20;
    const double b = 8;
    // With a = 20 and b = 8 this is (336 / 464)^2, about 0.524.
    const double elongation = std::pow((a * a - b * b) / (a * a + b * b), 2);
    // At 45 degrees mu20 and mu02 coincide, where a formula that divides by their difference has
    // no value. The steep and negative angles check that the quadrant is right and that the major
    // axis is not taken for the minor one.
    for (double degrees : {0.0, 30.0, 45.0, 60.0, -30.0, -80.0}) {
        SCOPED_TRACE(degrees);
        const double t = degrees * pi / 180;
        const int side = 61;
        std::vector<int> v(side * side, 0);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double dx = x - 30.0;
                const double dy = y - 30.0;
                // Turns the offset from the centre by -t into the axes of the ellipse and scales
                // by the semi-axes, so the inside is u * u + w * w <= 1. The longest reach is 20
                // around pixel 30, so the shape stays clear of the borders of the 61-pixel image.
                const double u = (dx * std::cos(t) + dy * std::sin(t)) / a;
                const double w = (-dx * std::sin(t) + dy * std::cos(t)) / b;
                if (u * u + w * w <= 1) v[y * side + x] = kMarker;
            }
        auto image = MakeImage(side, side, v);
        IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
        ASSERT_TRUE(op.Apply());
        ASSERT_EQ(op.GetNbComponents(), 1);
        op.SetTools(806);
        ASSERT_TRUE(op.Apply());
        const auto& features = *op.GetShapeFeat();
        ASSERT_EQ(features.size(), 2u);
        // The first index picks the feature, 0 for the angle in radians and 1 for the elongation;
        // the second picks the component. The tolerance of 0.02 allows for the outline being cut
        // into pixels.
        EXPECT_NEAR(features[0][0], t, 0.02);
        EXPECT_NEAR(features[1][0], elongation, 0.02);
        // Code 806 leaves P and Q at 1, whereas 805 gives them back unchanged, so they must be set
        // again before a later 804 of another order.
        EXPECT_EQ(op.GetP(), 1);
        EXPECT_EQ(op.GetQ(), 1);
    }
    // A square: mu20 = mu02 and mu11 ~ 0: no elongation, and nothing divides by zero.
    auto square = Picture({"###", "###", "###"});
    IPG_CONNEXITY_PROCESSING op(square.get(), kMarker);
    ASSERT_TRUE(op.Apply());
    op.SetTools(806);
    ASSERT_TRUE(op.Apply());
    EXPECT_NEAR((*op.GetShapeFeat())[1][0], 0.0, 1e-12);
    // A square has no major axis, so its angle is only required to be finite.
    EXPECT_TRUE(std::isfinite((*op.GetShapeFeat())[0][0]));
}

TEST(Connexity, CopyKeepsRecordsNotResults) {
    auto image = Picture({"##.#"});
    IPG_CONNEXITY_PROCESSING op(image.get(), kMarker);
    op.SetNbCompMax(50);
    op.SetNrOfComponentsToKeep(3);
    ASSERT_TRUE(op.Apply());
    // Features are computed first so that there are results the copy could have taken over.
    op.SetTools(806);
    ASSERT_TRUE(op.Apply());
    const IPG_CONNEXITY_PROCESSING copy(op);
    EXPECT_EQ(copy.GetImaIn(), nullptr);
    EXPECT_EQ(copy.GetTools(), 0);
    EXPECT_EQ(copy.GetNbCompMax(), 50);
    EXPECT_EQ(copy.GetNrOfComponentsToKeep(), 3);
    EXPECT_EQ(copy.GetValue(), kMarker);
    EXPECT_EQ(Records(copy), Records(op));
    // Equal positions in different arrays: the copy has its own residents and does not share those
    // of the source.
    EXPECT_NE((*copy.GetComponents())[0].GetResidents(), (*op.GetComponents())[0].GetResidents());
    EXPECT_EQ(copy.GetShapeFeat(), nullptr);
    EXPECT_EQ(copy.GetMomentGeo(), nullptr);
}

TEST(Connexity, LabelsNumberCalculation) {
    const int32_t labels[] = {4, IPG_NO_LABEL, 2, 4, 7, 2};
    // As long as the input, which is the worst case of labels that are all different.
    int32_t distinct[6];
    int count = -1;
    Ipg_LabelsNumberCalculation(labels, 6, distinct, &count);
    ASSERT_EQ(count, 3);
    // Labels come out in the order of their first appearance, not sorted, and IPG_NO_LABEL is
    // skipped.
    EXPECT_EQ((std::vector<int32_t>(distinct, distinct + 3)), (std::vector<int32_t>{4, 2, 7}));
    const int32_t none[] = {IPG_NO_LABEL, IPG_NO_LABEL};
    Ipg_LabelsNumberCalculation(none, 2, distinct, &count);
    // The count still held 3 from the first call, so this also shows that it is written when no
    // label is found.
    EXPECT_EQ(count, 0);
}

// ---------------------------------------------------------------------------------------------
// Binary image to contour objects

// The centres of the objects appended to the image's list, in list order.
std::vector<std::pair<double, double>> Centres(DCM_STRUCT& image) {
    // Each centre is the plain mean of the object's control points. An object without points would
    // give NaN, so the list is expected to hold none.
    std::vector<std::pair<double, double>> out;
    for (int32_t i = 0; i < image.Objects->GetCount(); ++i) {
        OBJ_OBJECT* object = image.Objects->GetAt(i);
        double x = 0;
        double y = 0;
        for (int32_t k = 0; k < object->GetCount(); ++k) {
            x += object->GetAt(k)->x;
            y += object->GetAt(k)->y;
        }
        out.emplace_back(x / object->GetCount(), y / object->GetCount());
    }
    return out;
}

TEST(ConvertBinaryToObject, KeepsTheLargestRegions) {
    // Regions of 50 (10 x 5), 30 (6 x 5) and 10 (5 x 2) pixels.
    std::vector<std::string> rows(12, std::string(40, '.'));
    for (int y = 1; y <= 5; ++y)
        for (int x = 1; x <= 10; ++x) rows[y][x] = '#';
    for (int y = 1; y <= 5; ++y)
        for (int x = 15; x <= 20; ++x) rows[y][x] = '#';
    for (int y = 8; y <= 9; ++y)
        for (int x = 25; x <= 29; ++x) rows[y][x] = '#';
    // Control points sit at pixel centres: the regions' outlines centre on columns 6, 18 and 27.5.
    // With step 5 the 10-pixel region's outline is too short to give an object.
    struct Case {
        short n;
        short step;
        std::vector<double> centreColumns;  // of the objects, sorted
    };
    // N = 0 and N = -3 both act as 1 and keep the 50-pixel region. N = 10 exceeds the three
    // regions and keeps them all, but with step 5 the smallest still gives no object; it appears
    // only with step 1.
    for (const Case& c : {Case{2, 5, {6, 18}}, Case{0, 5, {6}}, Case{-3, 5, {6}}, Case{10, 5, {6, 18}},
                          Case{10, 1, {6, 18, 27.5}}}) {
        SCOPED_TRACE(c.n);
        auto binary = Picture(rows);
        const std::vector<int> before = Values(*binary);
        auto carrier = MakeOutput(40, 12);
        IPG_CONVERT_BINARY_TO_OBJECT convert(binary.get(), nullptr);
        EXPECT_EQ(convert.GetStep(), 5);
        convert.SetStep(c.step);
        convert.SetNumberOfContour(c.n);
        convert.SetImaOut(carrier.get());
        ASSERT_TRUE(convert.Apply());
        std::vector<double> columns;
        // The mean of points sampled along an outline can be slightly off its true centre, so it
        // is rounded to the nearest half column. Sorting then makes the check independent of the
        // order in which the objects were appended.
        for (auto [x, y] : Centres(*carrier)) columns.push_back(std::round(x * 2) / 2);
        std::sort(columns.begin(), columns.end());
        EXPECT_EQ(columns, c.centreColumns);
        for (int32_t i = 0; i < carrier->Objects->GetCount(); ++i) {
            const OBJ_OBJECT* object = carrier->Objects->GetAt(i);
            EXPECT_EQ(object->GetName(), "Default");
            EXPECT_EQ(object->GetLineType(), 1);
            // The objects belong to the image that received them, not to the binary image they
            // were traced from.
            EXPECT_EQ(object->GetIma(), carrier.get());
        }
        EXPECT_EQ(Values(*binary), before);
    }
}

TEST(ConvertBinaryToObject, NothingToAppend) {
    auto binary = Picture({"....", ".##.", ".##.", "...."});
    IPG_CONVERT_BINARY_TO_OBJECT convert(binary.get(), nullptr);
    EXPECT_FALSE(convert.Apply());  // no output image to receive the objects
    auto carrier = MakeOutput(4, 4);
    convert.SetImaOut(carrier.get());
    // The outline of a 2 x 2 region is short, so the step is lowered from its default of 5 to
    // obtain an object.
    convert.SetStep(1);
    ASSERT_TRUE(convert.Apply());
    EXPECT_EQ(carrier->Objects->GetCount(), 1);

    auto empty = Picture({"....", "...."});
    auto other = MakeOutput(4, 2);
    IPG_CONVERT_BINARY_TO_OBJECT none(empty.get(), nullptr);
    none.SetImaOut(other.get());
    // An image without regions is a success that appends nothing, unlike the missing output above,
    // which is a failure.
    EXPECT_TRUE(none.Apply());
    EXPECT_EQ(other->Objects->GetCount(), 0);

    const IPG_CONVERT_BINARY_TO_OBJECT copy(convert);
    // The copy points to the same output image as its source but has no input, so it needs one
    // before it can be applied.
    EXPECT_EQ(copy.GetImaOut(), carrier.get());
    EXPECT_EQ(copy.GetImaIn(), nullptr);
    EXPECT_EQ(copy.GetStep(), 1);
}

}  // namespace
