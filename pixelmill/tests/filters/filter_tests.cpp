// Kernels and their catalogue, the kernel holder, and the convolution filters (against OpenCV's
// filter2D and against a plain pixel-by-pixel reading of the definition).
#include <Pixelmill/ipg_filter_processing.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The rotation test compares this text in full, accents included, so a change of wording in the
// library has to be repeated here.
const char* const kRotateMessage = "la rotation des filtres non 3x3 n'est pas gérée : RotateFilter";

// Reads the kernel row by row through the integer reader, so a 3x3 kernel gives nine values with
// (x, y) at y * 3 + x. Real coefficients would arrive truncated toward zero, which is why the
// tests on real kernels compare GetIndex instead.
std::vector<int> Coefficients(const IPG_FILTER& k) {
    std::vector<int> v;
    for (short y = 0; y < k.GetSizeY(); ++y)
        for (short x = 0; x < k.GetSizeX(); ++x) v.push_back(k.GetFilterValue(x, y));
    return v;
}

// Walks the table and the library's own list in step, so the rows must stay in the order
// CatalogueNumbers returns them. A new catalogue kernel needs a row at the matching place and a
// new count in both assertions.
TEST(Kernel, CatalogueSumsAndDivisors) {
    struct Case {
        int n;
        short size;
        float sum;
    };
    const Case cases[] = {
        {0, 3, 9},     {1, 3, 10},    {2, 3, 16},   {3, 3, 0},    {4, 3, 0},     {5, 3, 1},    {6, 3, 0},
        {7, 3, 0},     {8, 3, 0},     {9, 3, 0},    {10, 3, 0},   {11, 3, 0},    {12, 3, 0},   {13, 3, 0},
        {14, 3, 0},    {15, 3, 0},    {16, 3, 0},   {17, 3, 0},   {18, 3, 0},    {19, 3, 0},   {20, 3, 0},
        {21, 3, 0},    {22, 3, 0},    {23, 3, 9},   {50, 5, 25},  {51, 5, 10},   {52, 5, 16},  {100, 7, 49},
        {101, 7, 256}, {102, 7, 999}, {200, 3, 9},  {201, 3, 5},  {202, 3, 5},   {203, 5, 25}, {204, 5, 21},
        {205, 5, 15},  {206, 7, 49},  {207, 7, 37}, {208, 7, 31}, {209, 11, 97}, {401, 3, 4},  {402, 3, 4},
        {403, 3, 8}};
    int count = 0;
    const int* numbers = IPG_FILTER::CatalogueNumbers(count);
    // These are ASSERTs because the loop below indexes both arrays with the same i. With a shorter
    // list it would read past the end of numbers.
    ASSERT_EQ(count, 43);
    ASSERT_EQ(std::size(cases), 43u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.n);
        EXPECT_EQ(numbers[i], c.n);
        IPG_FILTER k(c.n);
        EXPECT_EQ(k.GetSizeX(), c.size);
        EXPECT_EQ(k.GetSizeY(), c.size);
        // Catalogue kernels are held as integers, so the pointer to real coefficients stays null.
        // A kernel built from doubles is the opposite case: GetDataFilter is null there.
        EXPECT_EQ(k.GetDatadFilter(), nullptr);
        // The divisor of a catalogue kernel is the plain sum of its coefficients. The disc 209,
        // for example, has rows of 5 + 7 + 9 + 5 x 11 + 9 + 7 + 5 = 97 ones.
        EXPECT_EQ(k.GetFactor(), c.sum);
    }
    // The 11x11 disc: rows of 5, 7, 9, 11 x 5, 9, 7, 5 centred ones.
    IPG_FILTER disc(209);
    const int lengths[11] = {5, 7, 9, 11, 11, 11, 11, 11, 9, 7, 5};
    // Integer halving turns a row length into a reach on each side of column 5. Row 0 has length
    // 5, so 5 / 2 = 2 and the ones stand at x = 3 to 7.
    for (short y = 0; y < 11; ++y)
        for (short x = 0; x < 11; ++x)
            EXPECT_EQ(disc.GetFilterValue(x, y), std::abs(x - 5) <= lengths[y] / 2);
    // An unknown number gives kernel 0; the holder keeps the number asked.
    EXPECT_EQ(Coefficients(IPG_FILTER(999)), std::vector<int>(9, 1));
    IPG_FILTER_VIRTUAL holder;
    EXPECT_EQ(holder.GetDefinedFilterNumber(), -1);
    holder.SetDefinedFilter(999);
    EXPECT_EQ(holder.GetDefinedFilterNumber(), 999);
    EXPECT_EQ(Coefficients(*holder.GetDefineFilter()), std::vector<int>(9, 1));
}

// Pins down the two storage forms of a kernel, integer and real, what the readers answer outside
// the kernel, and which parts a holder replaces or duplicates.
TEST(Kernel, ReadersSizesAndFactor) {
    std::vector<int> v(15);
    for (int i = 0; i < 15; ++i) v[i] = i;
    IPG_FILTER k(v.data(), 3, 5);
    // In a kernel 3 wide and 5 high, (2, 4) is element 4 * 3 + 2 = 14.
    EXPECT_EQ(k.GetFilterValue(2, 4), 14);
    // x is checked against the width by itself. Without that check (3, 0) would run on into the
    // next row and return v[3] = 3 instead of 0.
    EXPECT_EQ(k.GetFilterValue(3, 0), 0);
    EXPECT_EQ(k.GetFilterValue(0, 5), 0);
    EXPECT_EQ(k.GetIndex(14), 14.0);
    EXPECT_EQ(k.GetIndex(15), 0.0);
    const double real[3] = {1.75, -2.5, 0.25};
    IPG_FILTER r(real, 3, 1);
    EXPECT_EQ(r.GetIndex(1), -2.5);
    EXPECT_EQ(r.GetFilterValue(1, 0), -2);  // truncated toward zero
    // The factor is the signed sum of the real values, 1.75 - 2.5 + 0.25 = -0.5. Summing the
    // truncated integers would give 1 - 2 + 0 = -1.
    EXPECT_FLOAT_EQ(r.GetFactor(), -0.5f);
    IPG_FILTER copy(&r);
    EXPECT_EQ(copy.GetIndex(0), 1.75);
    EXPECT_EQ(copy.GetDataFilter(), nullptr);
    // Zero and negative sizes become 1, so a kernel keeps at least one column and one row.
    k.SetSizeX(0);
    k.SetSizeY(-3);
    EXPECT_EQ(k.GetSizeX(), 1);
    EXPECT_EQ(k.GetSizeY(), 1);
    // A user kernel leaves the predefined one in place.
    IPG_FILTER_VIRTUAL holder;
    holder.SetDefinedFilter(50);
    holder.SetUserFilter(v.data(), 3, 5);
    // The number goes back to -1 once a user kernel is set, although the predefined kernel 50 is
    // still there with its width of 5. The number alone therefore does not tell whether a
    // predefined kernel exists.
    EXPECT_EQ(holder.GetDefinedFilterNumber(), -1);
    ASSERT_NE(holder.GetDefineFilter(), nullptr);
    EXPECT_EQ(holder.GetDefineFilter()->GetSizeX(), 5);
    // Copying the holder duplicates the user kernel: another address, equal coefficients. The two
    // holders can then change or release their kernels independently.
    IPG_FILTER_VIRTUAL copied(holder);
    EXPECT_NE(copied.GetUserFilter(), holder.GetUserFilter());
    EXPECT_EQ(Coefficients(*copied.GetUserFilter()), Coefficients(*holder.GetUserFilter()));
}

TEST(Kernel, CompassRotation) {
    StdRecordingDialogHandler dialogs;
    // Each row lists eight compass kernels in the order RotateFilter(true) visits them, and
    // repeats the first at the end so that cycle[i + 1] also exists for the last step.
    const std::vector<int> cycles[2] = {{6, 13, 9, 11, 7, 12, 8, 10, 6},
                                        {14, 21, 17, 19, 15, 20, 16, 18, 14}};
    for (const auto& cycle : cycles)
        for (size_t i = 0; i + 1 < cycle.size(); ++i) {
            SCOPED_TRACE(cycle[i]);
            IPG_FILTER k(cycle[i]);
            ASSERT_TRUE(k.RotateFilter(true));
            EXPECT_EQ(Coefficients(k), Coefficients(IPG_FILTER(cycle[i + 1])));
            // The first call undoes the forward turn, the second goes one step behind the start.
            // Starting from kernel 6, the sequence is 13, 6, 10, and (0 + 7) % 8 = 7 picks that 10
            // from the row.
            ASSERT_TRUE(k.RotateFilter(false));
            ASSERT_TRUE(k.RotateFilter(false));
            EXPECT_EQ(Coefficients(k), Coefficients(IPG_FILTER(cycle[(i + 7) % 8])));
        }
    for (bool direction : {true, false}) {
        IPG_FILTER k(14);
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(k.RotateFilter(direction));
        EXPECT_EQ(Coefficients(k), Coefficients(IPG_FILTER(14)));
    }
    // Real coefficients move unchanged.
    const double real[9] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    IPG_FILTER r(real, 3, 3);
    ASSERT_TRUE(r.RotateFilter(true));
    // The outer ring moves one place counterclockwise around a fixed centre: 0.2 goes from top
    // middle to top left, 0.1 from top left to middle left. Exact equality is justified because
    // the values are moved and not recomputed.
    const double turned[9] = {0.2, 0.3, 0.6, 0.1, 0.5, 0.9, 0.4, 0.7, 0.8};
    for (short i = 0; i < 9; ++i) EXPECT_EQ(r.GetIndex(i), turned[i]);
    EXPECT_TRUE(dialogs.messages.empty());
    // Other sizes are refused, unchanged.
    std::vector<int> v(25, 1);
    // One coefficient differs from the rest, otherwise a rotated kernel of ones would look the
    // same as an untouched one.
    v[0] = 7;
    // Both a square 5x5 kernel and a 5x3 one are tried, since having three rows is not enough. The
    // smaller kernel uses just the first 15 values. Each refusal adds one message, hence the two
    // expected below.
    for (short rows : {5, 3}) {
        IPG_FILTER k(v.data(), 5, rows);
        const std::vector<int> before = Coefficients(k);
        EXPECT_FALSE(k.RotateFilter(true));
        EXPECT_EQ(Coefficients(k), before);
    }
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, kRotateMessage);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    // The holder forwards.
    IPG_FILTER_PROCESSING op(nullptr);
    op.SetDefinedFilter(14);
    EXPECT_TRUE(op.RotateDefinedFilter(true));
    EXPECT_EQ(Coefficients(*op.GetDefineFilter()), Coefficients(IPG_FILTER(21)));
    // No user kernel was set on this object, so there is nothing to turn and the answer is false,
    // even though its predefined kernel has just been rotated.
    EXPECT_FALSE(op.RotateUserFilter(true));
}

// The convolution as the definition reads it, pixel by pixel through GetValue.
std::vector<int> Transcription(const DCM_STRUCT& in, const DCM_STRUCT* mask, const IPG_FILTER& k,
                               int border) {
    const int cols = static_cast<int>(in.Data->GetNbOfCols());
    const int rows = static_cast<int>(in.Data->GetNbOfRows());
    // Starts with the border value everywhere. The loops below visit only pixels where the whole
    // kernel fits, so the outer band of hx columns and hy rows keeps it: 17000000 for border type
    // 3, otherwise 0.
    std::vector<int> out(static_cast<size_t>(cols) * rows, border == 3 ? 17000000 : 0);
    // The window spans 2 * hx + 1 by 2 * hy + 1 pixels, so the kernel must have odd sizes. With an
    // even size the running index would no longer match the kernel's own layout.
    const int hx = k.GetSizeX() / 2;
    const int hy = k.GetSizeY() / 2;
    const float factor = k.GetFactor();
    for (int y = hy; y <= rows - hy - 1; ++y)
        for (int x = hx; x <= cols - hx - 1; ++x) {
            const int v = in.Data->GetValue(x, y);
            const bool admitted = mask == nullptr || mask->Data->GetValue(x, y) == kMarker;
            // Pixels outside the mask and pixels above 16777216 are passed through unfiltered. A
            // pixel of exactly 16777216 still counts as an ordinary value.
            if (!(admitted && v <= 16777216)) {
                out[y * cols + x] = v;
                continue;
            }
            float sum = 0;
            float f = factor;
            short index = 0;
            for (int dy = -hy; dy <= hy; ++dy)
                for (int dx = -hx; dx <= hx; ++dx) {
                    // The coefficients are taken in storage order, top left first, with no
                    // mirroring. This is a correlation, which is also what OpenCV's filter2D
                    // computes.
                    const double c = k.GetIndex(index++);
                    const int n = in.Data->GetValue(x + dx, y + dy);
                    if (n <= 16777216) {
                        // The product is a double but the running sum is a float, so it is rounded
                        // after each addition. The comparison with the library is exact, so
                        // neither the types nor the order of the additions can be changed here
                        // freely.
                        sum += n * c;
                    } else {
                        // A marked neighbour adds nothing to the sum and takes its coefficient out
                        // of the divisor, so a mean stays a mean over the remaining pixels.
                        f -= c;
                    }
                }
            // Taking the absolute value keeps the sign of the response for kernels with a negative
            // sum. Kernels whose coefficients cancel, such as kernel 6 with sum 0, are divided by
            // 1 instead of by nearly nothing. The cast then truncates toward zero.
            f = std::fabs(f);
            if (f < 0.001) f = 1;
            out[y * cols + x] = static_cast<int>(sum / f);
        }
    return out;
}

// The same seed repeats the same pixels with a given standard library, but
// uniform_int_distribution may draw other values with another one. Expected results must therefore
// be computed from the image and not written down as numbers.
std::unique_ptr<DCM_STRUCT> SeededImage(unsigned cols, unsigned rows, int maxValue, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, maxValue);
    std::vector<int> v(cols * rows);
    for (int& x : v) x = value(random);
    return MakeImage(cols, rows, v, 1, 16);
}

// Samples the Laplacian of Gaussian for sigma 1.4 on offsets -6 to 6, giving a real kernel with
// both signs. At the centre t = 0 and the value is -2 / (2 * pi * 1.4^4), about -0.083. The sign
// changes where t = -2, that is at a squared distance of 3.92, so offsets two or more pixels away
// are positive.
std::unique_ptr<IPG_FILTER> LoG13() {
    IPG_FILTER_PROCESSING probe(nullptr);
    const double s2 = 1.4 * 1.4;
    std::vector<double> k(169);
    for (int r = -6; r <= 6; ++r)
        for (int c = -6; c <= 6; ++c) {
            const double t = -(c * c + r * r) / s2;
            k[(r + 6) * 13 + c + 6] = (t + 2) * (-1 / (2 * M_PI * s2 * s2)) * std::exp(t / 2);
        }
    return std::make_unique<IPG_FILTER>(k.data(), 13, 13);
}

TEST(Convolution, EqualsTheDefinitionAndOpenCv) {
    // 16-bit images, kernels 0, 6, 50, 102 and the 13x13 Laplacian of Gaussian; plain images, images
    // with marked pixels, masks, both border types.
    auto plain = SeededImage(61, 47, 65535, 1);
    auto marked = SeededImage(61, 47, 65535, 2);
    auto small = SeededImage(61, 47, 4095, 3);
    // 977 shares no factor with 61 * 47 = 2867, so the forty positions are all different. Even
    // steps write 17000000 and odd steps kMarker, so both special values occur as centres and as
    // neighbours.
    for (int i = 0; i < 40; ++i)
        marked->Data->GetIDataAddress()[(i * 977) % (61 * 47)] = i % 2 ? kMarker : 17000000;
    std::vector<int> m(61 * 47);
    // Every fifth pixel is left out of the mask. A row has 61 pixels and 61 % 5 = 1, so the gaps
    // shift by one column from row to row instead of forming vertical lines.
    for (size_t i = 0; i < m.size(); ++i) m[i] = (i * 7) % 5 ? kMarker : 0;
    auto mask = MakeImage(61, 47, m);
    std::vector<std::unique_ptr<IPG_FILTER>> kernels;
    for (int n : {0, 6, 50, 102}) kernels.push_back(std::make_unique<IPG_FILTER>(n));
    kernels.push_back(LoG13());
    // Five kernels, three images, with and without mask, and two border types make 60 runs. Each
    // run gets a fresh output and operation, so nothing carries over from the run before.
    for (auto& k : kernels)
        for (DCM_STRUCT* in : {plain.get(), marked.get(), small.get()})
            for (DCM_STRUCT* roi : {static_cast<DCM_STRUCT*>(nullptr), mask.get()})
                for (int border : {0, 3}) {
                    SCOPED_TRACE(testing::Message() << "kernel " << k->GetSizeX() << " sum " << k->GetFactor()
                                                    << " border " << border << " mask " << (roi != nullptr));
                    auto out = MakeOutput(61, 47);
                    IPG_FILTER_PROCESSING op(in, roi);
                    op.SetImaOut(out.get());
                    op.SetMode(304);
                    op.SetImageBorderType(border);
                    ASSERT_TRUE(op.ApplyFilter(k.get()));
                    EXPECT_EQ(Values(*out), Transcription(*in, roi, *k, border));
                }
#ifdef KESTRANO_HAVE_OPENCV
    // The marked image is left out because filter2D would treat its special values as ordinary
    // numbers.
    for (auto& k : kernels)
        for (DCM_STRUCT* in : {plain.get(), small.get()}) {
            const int w = k->GetSizeX();
            cv::Mat kernel(w, w, CV_64F);
            for (int i = 0; i < w * w; ++i)
                kernel.at<double>(i / w, i % w) = k->GetIndex(static_cast<short>(i));
            // The matrix wraps the image's own pixels without copying them, and takes rows before
            // columns. The conversion to double below makes the separate copy that is filtered.
            cv::Mat src(47, 61, CV_32S, in->Data->GetIDataAddress());
            cv::Mat srcD, dst;
            src.convertTo(srcD, CV_64F);
            cv::filter2D(srcD, dst, CV_64F, kernel);
            double divisor = std::fabs(k->GetFactor());
            if (divisor < 0.001) divisor = 1;
            auto out = MakeOutput(61, 47);
            IPG_FILTER_PROCESSING op(in);
            op.SetImaOut(out.get());
            op.SetMode(304);
            ASSERT_TRUE(op.ApplyFilter(k.get()));
            int worst = 0;
            // The band of w / 2 pixels is skipped because filter2D extends the image beyond its
            // edges, while the library writes a fixed border value there.
            for (int y = w / 2; y < 47 - w / 2; ++y)
                for (int x = w / 2; x < 61 - w / 2; ++x)
                    worst = std::max(worst,
                                     std::abs(out->Data->GetValue(x, y) -
                                              static_cast<int>(std::trunc(dst.at<double>(y, x) / divisor))));
            // A difference of 1 is accepted because the two sums are rounded differently. A
            // quotient just below an integer on one side and just above it on the other truncates
            // to neighbouring values.
            EXPECT_LE(worst, 1) << "kernel " << w;
        }
#endif
}

TEST(Convolution, CasesOfTheFilterOperation) {
    StdRecordingDialogHandler dialogs;
    // In a 4 x 3 image a 3x3 kernel fits only around (1, 1) and (2, 1), so elements 5 and 6 of
    // each expected list are the filtered pixels and the other ten show the border value.
    struct Case {
        const char* name;
        int border;
        int kernel;
        std::vector<int> in;  // 4 x 3
        std::vector<int> expected;
    };
    const int B = 17000000;
    const Case cases[] = {
        {"constant, border 0", 0, 0, std::vector<int>(12, 100), {0, 0, 0, 0, 0, 100, 100, 0, 0, 0, 0, 0}},
        {"constant, border 3", 3, 0, std::vector<int>(12, 100), {B, B, B, B, B, 100, 100, B, B, B, B, B}},
        // The marker is copied; as a neighbour its coefficient leaves the divisor: (7 x 10 + 1) / 8.
        {"marker",
         0,
         0,
         {10, 10, 10, 10, 10, kMarker, 10, 10, 10, 10, 10, 11},
         {0, 0, 0, 0, 0, kMarker, 10, 0, 0, 0, 0, 0}},
        {"ramp, kernel 6", 0, 6, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}, {0, 0, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeImage(4, 3, c.in);
        auto out = MakeOutput(4, 3);
        IPG_FILTER_PROCESSING op(in.get());
        op.SetImaOut(out.get());
        op.SetMode(302);
        op.SetImageBorderType(c.border);
        op.SetDefinedFilter(c.kernel);
        ASSERT_TRUE(op.Apply());
        EXPECT_EQ(Values(*out), c.expected);
    }
    // With a mask, pixels outside it are copies of the input, also into an output of another
    // precision; the one pixel inside is the truncated mean 171 / 9.
    auto in = MakeImage(4, 3, {1, 2, 3, 4, 5, 60, 70, 8, 9, 10, 11, 12});
    auto mask = MakeImage(4, 3, {0, 0, 0, 0, 0, kMarker, 0, 0, 0, 0, 0, 0});
    auto out = MakeImage(4, 3, {}, 10);
    IPG_FILTER_PROCESSING masked(in.get(), mask.get());
    masked.SetImaOut(out.get());
    masked.SetMode(302);
    // No kernel and no tool code was chosen, so this also fixes the default operation, the
    // nine-pixel mean: 1 + 2 + 3 + 5 + 60 + 70 + 9 + 10 + 11 = 171, divided by 9 is 19. Its
    // neighbour 70 lies outside the mask and is copied.
    ASSERT_TRUE(masked.Apply());
    EXPECT_EQ(Values(*out), (std::vector<int>{0, 0, 0, 0, 0, 19, 70, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Convolution, RefusalsAndMessages) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeImage(5, 5, std::vector<int>(25, 7));
    // Without output: false, no message.
    IPG_FILTER_PROCESSING op(in.get());
    EXPECT_FALSE(op.Apply());
    EXPECT_TRUE(dialogs.messages.empty());
    // Other rows, or a mask of another size: the size message, output untouched.
    for (bool maskWrong : {false, true}) {
        // Exactly one image is wrong in each round: first the output has four rows, then the mask
        // has. The 3s in the output would show any write made before the refusal.
        auto mask = MakeImage(5, maskWrong ? 4 : 5, {});
        auto out = MakeImage(5, maskWrong ? 5 : 4, std::vector<int>(25, 3));
        IPG_FILTER_PROCESSING sized(in.get(), mask.get());
        sized.SetImaOut(out.get());
        EXPECT_FALSE(sized.Apply());
        EXPECT_EQ(Values(*out), std::vector<int>(maskWrong ? 25 : 20, 3));
    }
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text,
              "Les images n'ont pas les mêmes dimensions : IPG_FILTER_PROCESSING::Apply()");
    dialogs.messages.clear();

    auto out = MakeImage(5, 5, std::vector<int>(25, 3));
    op.SetImaOut(out.get());
    op.SetMode(302);
    // 501 without user kernel: message, false, output cleared.
    op.SetTools(501);
    EXPECT_FALSE(op.Apply());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Le filtre utilisateur n'est pas défini");
    EXPECT_EQ(Values(*out), std::vector<int>(25, 0));
    // Even or empty kernels convolve nothing and report it.
    const int four[4] = {1, 1, 1, 1};
    op.SetUserFilter(four, 2, 2);
    EXPECT_FALSE(op.Apply());
    op.SetUserFilter(four, 4, 1);
    EXPECT_FALSE(op.Apply());
    // A copy holds no kernel: false, never a crash.
    IPG_FILTER_PROCESSING copy(op);
    copy.SetImaIn(in.get());
    copy.SetImaOut(out.get());
    copy.SetTools(500);
    EXPECT_FALSE(copy.Apply());
    // The median with that even user kernel and unknown codes: false.
    for (int code : {505, 522, 499}) {
        op.SetTools(code);
        EXPECT_FALSE(op.Apply()) << code;
    }
    // ApplyFilter directly without output.
    IPG_FILTER_PROCESSING bare(in.get());
    IPG_FILTER k(0);
    // Called directly, ApplyFilter reports the missing output with a message, whereas Apply at the
    // start of this test answered false silently.
    EXPECT_FALSE(bare.ApplyFilter(&k));
    EXPECT_EQ(dialogs.messages.back().text, "image de sortie non allouée");
    // The gradient run directly with a mask of another size: its convolutions are refused, so it
    // answers false and leaves the output as it was (no magnitude of absent gradients).
    auto small = MakeImage(4, 4, {});
    IPG_FILTER_PROCESSING masked(in.get(), small.get());
    auto kept = MakeImage(5, 5, std::vector<int>(25, 3));
    masked.SetImaOut(kept.get());
    EXPECT_FALSE(masked.DericheDerivative());
    EXPECT_EQ(Values(*kept), std::vector<int>(25, 3));
}

TEST(Convolution, DericheAndLaplacianOfGaussian) {
    StdRecordingDialogHandler dialogs;
    // 502: the three weights, normalised.
    std::vector<int> impulse(49, 0);
    // A single bright pixel of 1000000 at (3, 3) turns each result into the kernel weight in
    // millionths. The weights add up to one: 184952 + 4 x 122554 + 4 x 81208 = 1000000. The
    // impulse also stays below 16777216, so it is filtered like an ordinary value.
    impulse[24] = 1000000;
    auto in = MakeImage(7, 7, impulse);
    auto out = MakeOutput(7, 7);
    IPG_FILTER_PROCESSING op(in.get());
    op.SetImaOut(out.get());
    op.SetMode(302);
    op.SetTools(502);
    ASSERT_TRUE(op.Apply());
    EXPECT_NEAR(out->Data->GetValue(3, 3), 184952, 2);
    EXPECT_NEAR(out->Data->GetValue(3, 2), 122554, 2);
    EXPECT_NEAR(out->Data->GetValue(2, 2), 81208, 2);

    // 503 on a constant: zero magnitude and directions away from the border band (the smoothing's
    // zero band makes edges near it), mode 304 afterwards; the gradients stay with the object.
    auto flat = MakeImage(11, 11, std::vector<int>(121, 500));
    IPG_FILTER_PROCESSING grad(flat.get());
    auto gout = MakeOutput(11, 11);
    grad.SetImaOut(gout.get());
    grad.SetTools(503);
    grad.SetGradientFlagDirection(true);
    ASSERT_TRUE(grad.Apply());
    EXPECT_EQ(grad.GetMode(), 304);
    ASSERT_NE(grad.GetGradientDirectionMatrix(), nullptr);
    ASSERT_NE(grad.GetGradientXGradient(), nullptr);
    ASSERT_NE(grad.GetGradientYGradient(), nullptr);
    for (int y = 3; y < 8; ++y)
        for (int x = 3; x < 8; ++x) {
            EXPECT_EQ(gout->Data->GetValue(x, y), 0);
            EXPECT_EQ(grad.GetGradientYGradient()->Data->GetValue(x, y), 0);
            EXPECT_EQ(grad.GetGradientDirectionMatrix()[y * 11 + x], 0.0);
        }
    // A copy does not share the gradients.
    IPG_FILTER_PROCESSING copy(grad);
    EXPECT_EQ(copy.GetGradientXGradient(), nullptr);

    // 503 on a vertical edge of 16-bit height: the magnitude follows the horizontal gradient, the
    // directions are 0 or pi, and large gradients do not wrap.
    std::vector<int> edge(15 * 15);
    // Columns 0 to 6 are dark and 7 to 14 bright, the same in every row. The vertical gradient at
    // (7, 7) is therefore zero and the magnitude must equal the absolute horizontal one.
    for (int i = 0; i < 225; ++i) edge[i] = (i % 15) < 7 ? 0 : 65535;
    auto step = MakeImage(15, 15, edge, 1, 16);
    IPG_FILTER_PROCESSING strong(step.get());
    auto sout = MakeOutput(15, 15);
    strong.SetImaOut(sout.get());
    strong.SetTools(503);
    strong.SetMode(302);  // the smoothing keeps the 16-bit values
    strong.SetGradientFlagDirection(true);
    ASSERT_TRUE(strong.Apply());
    const int gx = strong.GetGradientXGradient()->Data->GetValue(7, 7);
    EXPECT_EQ(strong.GetGradientYGradient()->Data->GetValue(7, 7), 0);
    // 46341 squared is 2147488281, just above 2^31 = 2147483648. A magnitude computed from 32-bit
    // integer squares would overflow here, so the gradient has to be this large for the next check
    // to mean anything.
    EXPECT_GT(std::abs(gx), 46341);  // its square exceeds 2^31
    EXPECT_EQ(sout->Data->GetValue(7, 7), std::abs(gx));
    // The absolute value accepts both pi and -pi for a gradient pointing left, as the two describe
    // the same direction.
    EXPECT_NEAR(std::fabs(strong.GetGradientDirectionMatrix()[7 * 15 + 7]), gx > 0 ? 0.0 : M_PI, 1e-12);

    // 507: sigma or size <= 0, an even size and a size no kernel holds are refused, each with its
    // one message.
    struct Case {
        double sigma;
        int size;
        const char* message;
    };
    // The sizes also fix the order of the checks. 0 is even but reports the non-positive size, and
    // 40000 is too large but reports the even size; only the odd 40001 reaches the upper limit.
    const Case refused[] = {{0.0, 13, "Erreur : sigma négatif ou nul"},
                            {1.4, 0, "Erreur : taile du filtre négative ou nulle"},
                            {1.4, 4, "Erreur : taille du filtre paire"},
                            {1.4, 40000, "Erreur : taille du filtre paire"},
                            {1.4, 40001, "Erreur : taille du filtre trop grande"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.size);
        dialogs.messages.clear();
        IPG_FILTER_PROCESSING log(in.get());
        log.SetImaOut(out.get());
        log.SetTools(507);
        log.SetLaplacianGaussianSigma(c.sigma);
        log.SetLaplacianGaussianSize(c.size);
        EXPECT_FALSE(log.Apply());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, c.message);
    }
    // A bright spot has a negative response at its centre: polarity 0 marks it, 1 does not.
    std::vector<int> spot(21 * 21, 10);
    // The spot lies in the middle of a 21 x 21 image, away from the border band. The kernel is
    // negative at its centre, so 1000 on a background of 10 gives a clearly negative response
    // there.
    spot[10 * 21 + 10] = 1000;
    auto spotImage = MakeImage(21, 21, spot);
    for (int polarity : {0, 1}) {
        auto lout = MakeOutput(21, 21);
        IPG_FILTER_PROCESSING lg(spotImage.get());
        lg.SetImaOut(lout.get());
        lg.SetTools(507);
        lg.SetMode(302);
        lg.SetLaplacianGaussianSigmaType(polarity);
        ASSERT_TRUE(lg.Apply());
        EXPECT_EQ(lout->Data->GetValue(10, 10), polarity == 0 ? kMarker : 0);
        // The result is a binary image: besides 0 and kMarker no filter response may remain in it,
        // whichever polarity is chosen.
        for (int v : Values(*lout)) EXPECT_TRUE(v == 0 || v == kMarker);
    }
}

}  // namespace
