// Membership images of contoured slices: the band around the outlines, the gradient directions,
// the memberships of the band pixels and their orientation toward the inside.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_morpho_processing.h>
#include <Pixelmill/ipg_statistic1.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_fuzzy.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "vol_fuzzy_internal.h"

namespace {

// Turns object outlines drawn on one slice into a float image that grades how far each pixel
// belongs to the structure. Vol_ComputeConfidenceImage drives the work: it builds the band and the
// direction codes, has Vol_ComputeFuzzyContour grade the band pixels from their grey values, then
// decides which side is the inside and fills it. Both steps rely on the same labelling convention:
// 1 is the region reaching the image border, 0 is a pixel left out of the labelling, and a larger
// value is an enclosed region. Images are row-major arrays of W x H, and results are passed on
// through buffers, with no state kept between calls.
constexpr int kSearchHalf = 30;  // the 61 x 61 window of the nearest side pixels
constexpr int kProfileHalf = 9;  // the 19-pixel gradient profile
// Seed of the minimum searches: it has to exceed the grey values met, and a search that meets no
// pixel leaves it unchanged.
constexpr int kGlobalMinStart = 16777216;

int Cols(const DCM_STRUCT* image) {
    return image->Data->GetNbOfCols();
}
int Rows(const DCM_STRUCT* image) {
    return image->Data->GetNbOfRows();
}

// Returns n zeros, or null when memory runs out, so callers test the pointer instead of catching
// an exception.
std::unique_ptr<float[]> Floats(size_t n) {
    std::unique_ptr<float[]> a(new (std::nothrow) float[n]);
    if (a) std::fill(a.get(), a.get() + n, 0.0f);
    return a;
}

// Contrast weight of the modality; false for a modality the memberships do not handle.
bool ContrastWeight(int modality, float& k) {
    // A larger k lets the factor 1 - exp(-k * contrast) approach 1 sooner: at contrast 1 it is
    // about 0.15 for 0.16, 0.45 for 0.6 and 0.91 for 2.4.
    switch (modality) {
        case 1: k = 0.16f; return true;
        case 2: k = 0.6f; return true;
        case 7: k = 2.4f; return true;
        default: return false;
    }
}

}  // namespace

int Vol_DirectionCode(const int32_t responses[8]) {
    // Starting at 0 means that negative responses alone match nothing and give code 0. Eight zero
    // responses all match, and the last one tested, index 3, gives code 4.
    int32_t mx = 0;
    for (int k = 0; k < 8; ++k) mx = std::max(mx, responses[k]);
    static constexpr int kOrder[8] = {6, 7, 4, 5, 0, 1, 2, 3};
    int code = 0;
    for (int k : kOrder)
        if (responses[k] == mx) code = k + 1;
    return code;
}

// Falls from 1 at the dark limit to 0 at the bright one. With limits 100 and 200, a grey of 125
// gives 1 - 2 * 0.25^2 = 0.875, 150 gives 0.5 and 175 gives 0.125; the two arcs meet at 0.5.
float Vol_SCurve(int v, int lmin, int lmax) {
    const float mid = (static_cast<float>(lmax) + static_cast<float>(lmin)) * 0.5f;
    const float a = 0.01f * static_cast<float>(v - lmin);
    const float e = 0.01f * static_cast<float>(v - lmax);
    const float b = 0.01f * static_cast<float>(lmax - lmin);
    // The order of the tests also covers equal limits: every v then returns 1 here or 0 at the
    // end, and the division by b is never reached.
    if (v <= lmin) return 1.0f;
    if (static_cast<float>(v) <= mid) return 1.0f - 2.0f * a * a / (b * b);
    if (v < lmax) return 2.0f * e * e / (b * b);
    return 0.0f;
}

void Vol_NearestSidePixel(const unsigned char* side, int W, int H, int r, int c, unsigned char want,
                          bool exhaustive, int& outR, int& outC) {
    outR = outC = -1;
    const int r0 = std::max(0, r - kSearchHalf), r1 = std::min(H - 1, r + kSearchHalf);
    const int c0 = std::max(0, c - kSearchHalf), c1 = std::min(W - 1, c + kSearchHalf);
    auto distance = [r, c](int rr, int cc) {
        return std::sqrt(static_cast<float>((rr - r) * (rr - r) + (cc - c) * (cc - c)));
    };
    if (exhaustive) {
        // The window scanned row by row: a later candidate wins when its distance does not exceed
        // the truncated best distance.
        int best = 10000;
        // Truncation decides ties: after a candidate at 5.39 the best is 5, so a later one at 5.0
        // replaces it while a later one at 5.1 does not.
        for (int rr = r0; rr <= r1; ++rr)
            for (int cc = c0; cc <= c1; ++cc) {
                if (side[static_cast<size_t>(rr) * W + cc] != want) continue;
                const float d = distance(rr, cc);
                if (d <= static_cast<float>(best)) {
                    best = static_cast<int>(d);
                    outR = rr, outC = cc;
                }
            }
        return;
    }
    // The same choice without the whole scan. With F the truncated smallest distance, the scan's
    // best distance stays above F until the first candidate whose truncated distance is F, which
    // it takes; after it only candidates exactly at F can replace it. So the answer is the last
    // candidate exactly at F when it comes after that first one, else that first one. Both lie
    // within F of p along each axis.
    float nearest = std::numeric_limits<float>::infinity();
    // Each pixel of a square ring lies at least ring away, so the search can stop once ring
    // exceeds the best distance. A corner hit at (3, 3) is 4.24 away, so ring 4 is still searched,
    // as it may hold a pixel at 4.0, but ring 5 is not.
    for (int ring = 0; ring <= kSearchHalf && static_cast<float>(ring) <= nearest; ++ring) {
        for (int rr = r - ring; rr <= r + ring; ++rr) {
            if (rr < r0 || rr > r1) continue;
            const bool edgeRow = rr == r - ring || rr == r + ring;
            // The top and bottom rows of the ring are walked in full, the rows between only at
            // their two ends. Ring 0 needs a step of 1, since 2 * ring would never advance.
            for (int cc = c - ring; cc <= c + ring; cc += edgeRow || ring == 0 ? 1 : 2 * ring) {
                if (cc < c0 || cc > c1 || side[static_cast<size_t>(rr) * W + cc] != want) continue;
                nearest = std::min(nearest, distance(rr, cc));
            }
        }
    }
    if (nearest == std::numeric_limits<float>::infinity()) return;
    const int F = static_cast<int>(nearest);
    int firstR = -1, firstC = -1, lastR = -1, lastC = -1;
    bool lastAfterFirst = false;
    for (int rr = std::max(r0, r - F); rr <= std::min(r1, r + F); ++rr)
        for (int cc = std::max(c0, c - F); cc <= std::min(c1, c + F); ++cc) {
            if (side[static_cast<size_t>(rr) * W + cc] != want) continue;
            const float d = distance(rr, cc);
            if (static_cast<int>(d) != F) continue;
            if (firstR < 0) {
                firstR = rr, firstC = cc;
            }
            // The truncated distance is F here, so this holds only for a distance of exactly F,
            // such as offset (3, 4) with F = 5; offset (1, 5), at 5.1, can only be taken as the
            // first candidate.
            if (d <= static_cast<float>(F)) {
                lastR = rr, lastC = cc;
                lastAfterFirst = true;
            }
        }
    if (lastAfterFirst) {
        outR = lastR, outC = lastC;
    } else {
        outR = firstR, outC = firstC;
    }
}

// Grades each band pixel as an S-curve of its grey value times a factor for the contrast between
// the two sides of the band. directions and band must hold W x H values, with 1.0 marking the
// band. Pixels off the band, band pixels without a band neighbour and those within two pixels of
// the border stay 0. The result is high for dark pixels whichever side they are on; the caller
// orients it.
std::unique_ptr<float[]> Vol_ComputeFuzzyContour(DCM_STRUCT* image, const float* directions,
                                                 const float* band) {
    if (!Dcm_HasPixels(image) || directions == nullptr || band == nullptr) return nullptr;
    const int W = Cols(image);
    const int H = Rows(image);
    const size_t n = static_cast<size_t>(W) * H;
    const int32_t* pix = image->Data->GetIDataAddress();
    auto at = [W](int r, int c) { return static_cast<size_t>(r) * W + c; };

    float noise = 0.0f;
    {
        // If the statistic fails, noise stays 0 and the contrast below takes its limit value
        // instead of being divided by it.
        IPG_STATISTIC1 stat(image);
        stat.SetTools(1);
        if (stat.Apply()) noise = static_cast<float>(0.01 * stat.GetResult());
    }
    const int margin = 3;

    auto result = Floats(n);
    auto labels = Floats(n);
    std::unique_ptr<unsigned char[]> side(new (std::nothrow) unsigned char[n]());
    if (!result || !labels || !side) return nullptr;
    // The complement of the band is what gets labelled, so band pixels end as 0, the outer region
    // as 1 and enclosed regions as larger values.
    for (size_t p = 0; p < n; ++p) labels[p] = band[p] == 1.0f ? 0.0f : 1.0f;
    float* lp = labels.get();
    if (!Vol_ComputeConnectednessLabeling4(&lp, W, H)) return nullptr;
    auto inBand = [&](int r, int c) { return band[at(r, c)] == 1.0f; };

    int gMax = 0;
    int gMin = kGlobalMinStart;
    for (int r = margin; r < H - margin; ++r)
        for (int c = margin; c < W - margin; ++c) {
            // Only pixels whose whole 3 x 3 neighbourhood is in the band count, which keeps the
            // fringe of the band out of the global extremes.
            bool all = true;
            for (int dr = -1; dr <= 1 && all; ++dr)
                for (int dc = -1; dc <= 1 && all; ++dc) all = inBand(r + dr, c + dc);
            if (!all) continue;
            gMax = std::max(gMax, pix[at(r, c)]);
            gMin = std::min(gMin, pix[at(r, c)]);
        }

    // Side map: 1 just outside the band on the outer side, 2 on the inner side.
    for (int r = 1; r < H - 1; ++r)
        for (int c = 1; c < W - 1; ++c) {
            // Starts from each band pixel and marks its neighbours off the band. A pixel's mark
            // depends on its own label alone, so repeated writes from several band pixels agree.
            if (labels[at(r, c)] != 0.0f) continue;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const float l = labels[at(r + dr, c + dc)];
                    if (l == 1.0f)
                        side[at(r + dr, c + dc)] = 1;
                    else if (l != 0.0f)
                        side[at(r + dr, c + dc)] = 2;
                }
        }

    float k = 0.0f;
    const bool managed = ContrastWeight(image->GetModalityNumber(), k);
    bool reported = false;
    double contrast = 0.0;  // kept from pixel to pixel when a side has no mean

    for (int r = 2; r < H - 2; ++r) {
        for (int c = 2; c < W - 2; ++c) {
            if (!inBand(r, c)) continue;
            bool neighbour = false;
            for (int dr = -1; dr <= 1 && !neighbour; ++dr)
                for (int dc = -1; dc <= 1 && !neighbour; ++dc)
                    if ((dr != 0 || dc != 0) && inBand(r + dr, c + dc)) neighbour = true;
            if (!neighbour) continue;

            int lmax = 0;
            int lmin = kGlobalMinStart;
            int dirR = 0, dirC = 0;
            // Codes four apart are opposite directions and share one line, because the profile
            // runs both ways from the pixel. Code 0 has no line and skips the profile.
            switch (static_cast<int>(directions[at(r, c)])) {
                case 1:
                case 5:
                    dirR = 0;
                    dirC = 1;
                    break;
                case 3:
                case 7:
                    dirR = 1;
                    dirC = 0;
                    break;
                case 2:
                case 6:
                    dirR = 1;
                    dirC = -1;
                    break;
                case 4:
                case 8:
                    dirR = 1;
                    dirC = 1;
                    break;
                default: break;
            }
            if (dirR != 0 || dirC != 0) {
                for (int s = -kProfileHalf; s <= kProfileHalf; ++s) {
                    const int rr = r + s * dirR;
                    const int cc = c + s * dirC;
                    // Positions off the image or the band are skipped rather than ending the
                    // profile, so it can continue beyond a gap.
                    if (rr < 0 || rr >= H || cc < 0 || cc >= W || !inBand(rr, cc)) continue;
                    lmax = std::max(lmax, pix[at(rr, cc)]);
                    lmin = std::min(lmin, pix[at(rr, cc)]);
                }
            }

            int outR = -1, outC = -1, inR = -1, inC = -1;
            // The row stays -1 when the window holds no pixel of that side, and sideSum then
            // reports a count of 0.
            Vol_NearestSidePixel(side.get(), W, H, r, c, 1, false, outR, outC);
            Vol_NearestSidePixel(side.get(), W, H, r, c, 2, false, inR, inC);

            // Averages the local and global extremes: a local maximum of 180 and a global one of
            // 220 give 200. Working in double keeps the sum from overflowing an int.
            lmax = static_cast<int>((static_cast<double>(lmax) + gMax) * 0.5);
            lmin = static_cast<int>((static_cast<double>(lmin) + gMin) * 0.5);

            // Sums the 5 x 5 block around a side pixel, taking only pixels marked as the same
            // side, so neither the band nor the opposite side enters the mean.
            auto sideSum = [&](int cr, int cc0, unsigned char want, long long& sum, int& count) {
                sum = 0;
                count = 0;
                if (cr < 0) return;
                for (int rr = cr - 2; rr <= cr + 2; ++rr)
                    for (int cc = cc0 - 2; cc <= cc0 + 2; ++cc) {
                        if (rr < 0 || rr >= H || cc < 0 || cc >= W || side[at(rr, cc)] != want) continue;
                        sum += pix[at(rr, cc)];
                        ++count;
                    }
            };
            long long sumOut = 0, sumIn = 0;
            int nOut = 0, nIn = 0;
            sideSum(outR, outC, 1, sumOut, nOut);
            sideSum(inR, inC, 2, sumIn, nIn);
            const long long mOut = nOut != 0 ? sumOut / nOut : 0;
            long long mIn;
            if (nIn != 0)
                mIn = sumIn / nIn;
            else
                mIn = static_cast<double>(mOut) < (static_cast<double>(lmax) + lmin) * 0.5 ? lmax : lmin;

            double factor = 1.0;
            if (managed) {
                const long long top = std::max(mOut, mIn);
                // When the larger mean is 0 there is nothing to divide by and the previous pixel's
                // contrast is reused, so the result depends on the raster order of these loops.
                if (top != 0) {
                    // Means of 100 and 200 give a ratio of 0.5; with a noise of 0.05 the contrast
                    // is 10, and k = 0.16 makes the factor 1 - exp(-1.6), about 0.8.
                    const double ratio =
                        static_cast<double>(std::llabs(mOut - mIn)) / static_cast<double>(top);
                    if (noise != 0.0f)
                        contrast = ratio / noise;
                    else  // the limit of ratio / noise as the noise vanishes
                        contrast = ratio > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
                }
                factor = 1.0 - std::exp(-static_cast<double>(k) * contrast);
            } else if (!reported) {
                // Reported once per call, not per pixel; the factor stays 1, so the membership is
                // the S-curve alone.
                Std_MessageDialog("unmanaged modality : ComputeFuzzyContour", mtInformation, "Information");
                reported = true;
            }
            if (factor > 1.0) factor = 1.0;

            // Equal limits would turn the S-curve into a step, so the global extremes replace
            // them.
            if (lmax == lmin) {
                lmax = gMax;
                lmin = gMin;
            }
            const float m = Vol_SCurve(pix[at(r, c)], lmin, lmax);
            double value = m * factor;
            if (value > 1.0) value = 1.0;
            if (value < 0.0) value = 0.0;
            result[at(r, c)] = static_cast<float>(value);
        }
    }
    return result;
}

// Returns W x H memberships owned by the caller: 0 outside, 1 in the enclosed region and graded
// values in the band. Null means no objects, no pixels, or a failed allocation or filter. The
// image may be a cut of a larger one, provided its ROI offsets give the place of the cut.
std::unique_ptr<float[]> Vol_ComputeConfidenceImage(DCM_STRUCT* image,
                                                    const std::vector<OBJ_OBJECT*>* objects) {
    if (objects == nullptr || objects->empty() || !Dcm_HasPixels(image)) return nullptr;
    const int W = Cols(image);
    const int H = Rows(image);
    const size_t n = static_cast<size_t>(W) * H;
    const unsigned roiX = image->Data->GetRoiXOffset();
    const unsigned roiY = image->Data->GetRoiYOffset();

    // Outlines of every object, placed on this (possibly cut) image.
    DCM_STRUCT edges(*image, false, -1, -1);
    if (!Dcm_HasPixels(&edges)) return nullptr;
    for (OBJ_OBJECT* object : *objects) {
        if (object == nullptr) continue;
        std::unique_ptr<DCM_STRUCT> outline = object->GetEdgeFromObject();
        if (!outline || !outline->Data) continue;
        // Outlines are read in the coordinates of the uncut image: with an ROI offset of 30,
        // column 5 here reads column 35. Outlines of several objects accumulate in the same edge
        // image.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (outline->Data->GetValue(roiX + static_cast<unsigned>(x),
                                            roiY + static_cast<unsigned>(y)) != 0)
                    edges.Data->SetValue(static_cast<unsigned>(x), static_cast<unsigned>(y), int32_t{3000});
    }

    auto bandImage = Floats(n);
    auto dirs = Floats(n);
    if (!bandImage || !dirs) return nullptr;
    {
        DCM_STRUCT dilated(*image, false, -1, -1);
        IPG_MORPHO_PROCESSING morpho(&edges);
        morpho.SetDefinedFilter(207);
        morpho.SetTools(1100);
        morpho.SetImaOut(&dilated);
        if (!morpho.Apply()) return nullptr;
        const int32_t* d = dilated.Data->GetIDataAddress();
        // Normalised to exactly 1.0 because the later band tests compare with that value.
        for (size_t p = 0; p < n; ++p) bandImage[p] = d[p] != 0 ? 1.0f : 0.0f;
    }
    {
        // Only the gradient directions come from the smoothed copy; the memberships are computed
        // from the grey values of image itself.
        DCM_STRUCT smooth(*image, false, -1, -1);
        IPG_FILTER_PROCESSING smoothing(image);
        smoothing.SetDefinedFilter(50);
        smoothing.SetTools(500);
        smoothing.SetImaOut(&smooth);
        if (!smoothing.Apply()) return nullptr;

        std::vector<std::unique_ptr<DCM_STRUCT>> responses;
        IPG_FILTER_PROCESSING gradient(&smooth);
        gradient.SetDefinedFilter(14);
        gradient.SetTools(500);
        for (int k = 0; k < 8; ++k) {
            auto response = std::make_unique<DCM_STRUCT>(*image, false, -1, -1);
            gradient.SetImaOut(response.get());
            // The filter runs before the kernel is turned, so response k belongs to the kernel
            // after k rotations. Swapping the two steps would shift every direction code.
            if (!gradient.Apply()) return nullptr;
            // The compass kernel is 3x3, which the rotation always turns.
            static_cast<void>(gradient.RotateDefinedFilter(true));
            responses.push_back(std::move(response));
        }
        for (size_t p = 0; p < n; ++p) {
            int32_t r[8];
            for (int k = 0; k < 8; ++k) r[k] = responses[k]->Data->GetIDataAddress()[p];
            dirs[p] = static_cast<float>(Vol_DirectionCode(r));
        }
    }

    std::unique_ptr<float[]> F = Vol_ComputeFuzzyContour(image, dirs.get(), bandImage.get());
    if (!F) return nullptr;
    // The band and the directions are no longer needed, so their memory is released before the
    // labelling allocates its own.
    bandImage.reset();
    dirs.reset();

    // Orientation: the zero-membership region reaching the border is the outside.
    auto W8 = Floats(n);
    if (!W8) return nullptr;
    // Every zero counts as region, including a band pixel whose membership came out as 0. After
    // labelling, the pixels that were not zero hold 0.
    for (size_t p = 0; p < n; ++p) W8[p] = F[p] == 0.0f ? 1.0f : 0.0f;
    float* wp = W8.get();
    if (!Vol_ComputeConnectednessLabeling4(&wp, W, H)) return nullptr;
    auto at = [W](int r, int c) { return static_cast<size_t>(r) * W + c; };
    float sumA = 0.0f, sumB = 0.0f;
    int nA = 0, nB = 0;
    for (int r = 1; r < H - 1; ++r)
        for (int c = 1; c < W - 1; ++c) {
            // Looks only at graded pixels touching a zero region. Where the band is thin, one
            // pixel can touch both regions and enters both sums.
            if (W8[at(r, c)] != 0.0f) continue;
            bool outside = false, inside = false;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const float l = W8[at(r + dr, c + dc)];
                    if (l == 1.0f)
                        outside = true;
                    else if (l != 0.0f)
                        inside = true;
                }
            if (outside) {
                sumA += F[at(r, c)];
                ++nA;
            }
            if (inside) {
                sumB += F[at(r, c)];
                ++nB;
            }
        }
    const float meanA = nA != 0 ? sumA / static_cast<float>(nA) : sumA;
    const float meanB = nB != 0 ? sumB / static_cast<float>(nB) : sumB;
    // Memberships should rise toward the inside. An outer mean of 0.8 against an inner one of 0.1
    // means the structure is the brighter side, so 0.3 becomes 0.7; zeros are left for the fill
    // below.
    if (meanA > meanB && nA != 0) {
        for (int r = 1; r < H - 1; ++r)
            for (int c = 1; c < W - 1; ++c)
                if (F[at(r, c)] != 0.0f) F[at(r, c)] = 1.0f - F[at(r, c)];
    }
    for (size_t p = 0; p < n; ++p) {
        // The test uses the labels as well as F because the inversion can turn a 1 into 0. Such a
        // pixel has label 0, not that of an enclosed region, and so is not filled.
        const bool enclosed = W8[p] != 0.0f && W8[p] != 1.0f;
        if (F[p] == 0.0f && enclosed)
            F[p] = 1.0f;
        else if (F[p] > 1.0f)
            F[p] = 1.0f;
    }
    return F;
}
