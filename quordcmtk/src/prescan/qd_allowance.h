// What a deflated data set can soundly hold and what its parse may weigh, learnt from its header as
// the walk before the parse meets it.
#pragma once

#include <QuorDcmtk/quordcmtk.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "prescan/qd_prescan_bytes.h"

namespace quordcmtk::prescan {

// What a deflated data set may hold besides its pixel data, at the least: real headers (the
// functional groups of thousands of frames, an RT structure set's contours) run to a few megabytes,
// rarely tens.
constexpr uint64_t kOtherElementBytes = uint64_t{64} << 20;
// ... and at the most, for each byte of its deflate data: real headers and values inflate 1.3 to 4
// times (texts, contours, reports, waveforms), a bomb hundreds of times. A data set that does hold
// more (an RT structure set of 100 MiB, an encapsulated document) brings the deflate data for it.
constexpr uint64_t kInflationAllowed = 8;
// What DCMTK's parse holds in memory for each empty element, item and pixel data fragment (measured
// over a million of each: some 220, 250 and 190 bytes, and 1 to 2 microseconds each), whatever
// values they hold besides, so that eight bytes of deflated empty items cost far more than their
// bytes.
constexpr uint64_t kElementWeight = 224;
constexpr uint64_t kItemWeight = 256;
constexpr uint64_t kFragmentWeight = 192;
// What the parse of a deflated data set may weigh besides its picture (its bytes, and each object at
// its weight), whatever its deflate data: what 3 s and 300 MB of DCMTK's parse hold. Random bytes
// do not deflate, so no ratio to the deflate data tells a flood of empty objects padded with them
// from a valid data set of many: a report of 50,000 numeric items (800,000 elements and items,
// 200 MB) passes, one of 100,000 does not.
constexpr uint64_t kParseCeiling = kReadCeiling;
// The pixel data a deflated data set may hold: 1 GiB at most, as DCMTK holds the data set inflated
// in memory, and a picture the image model takes (its rows, columns and frames, its values a frame).
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 30;
constexpr uint64_t kMaxPixelValues = uint64_t{1} << 28;
constexpr uint64_t kMaxSide = 32767;
constexpr uint64_t kMaxBitsAllocated = 32;

// The first line of a refusal for what reading the file would cost; the reason in a few words
// follows it, the figures behind it on the next lines.
constexpr const char* kCostlier = kCostlierRefusal;

// a x b, or the largest value when it does not fit.
inline uint64_t Times(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// What a deflated data set can soundly hold (see WalkRefusal): its top-level pixel data may hold
// the picture its header declares, where the image model takes it; everything else (values, element
// and item headers) kOtherElementBytes, or kInflationAllowed times its deflate data where that is
// more; and its parse may weigh (those bytes, and every element, item and fragment at its weight)
// kParseCeiling. The
// picture is learnt from the data set's own elements as the walk meets them (they come before the
// pixel data).
class Allowance {
  public:
    explicit Allowance(uint64_t deflateBytes)
        : deflateBytes_(deflateBytes),
          rest_(std::max(kOtherElementBytes, Times(deflateBytes, kInflationAllowed))) {}
    // A data set read from its file as stored: only what its parse weighs is bounded (a value weighs
    // what the parse reads of it; the rest stays in the file).
    static Allowance Stored() {
        Allowance stored(0);
        stored.stored_ = true;
        stored.rest_ = std::numeric_limits<uint64_t>::max();
        return stored;
    }
    bool stored() const { return stored_; }

    // The top-level elements whose values size the pixel data.
    static bool Sizes(uint16_t group, uint16_t element) {
        return group == 0x0028 && (element == 0x0002 || element == 0x0008 || element == 0x0010 ||
                                   element == 0x0011 || element == 0x0100);
    }
    // One of them: its value's bytes as stored. A second one of a tag counts when it is larger.
    void Note(uint16_t element, const uint8_t* value, size_t length, bool bigEndian) {
        pixelKnown_ = false;
        if (element == 0x0008) {
            uint64_t frames = 0;
            size_t at = 0;
            while (at < length && (value[at] == ' ' || value[at] == '+')) ++at;
            for (; at < length && value[at] >= '0' && value[at] <= '9'; ++at)
                frames = std::min<uint64_t>(frames * 10 + (value[at] - '0'), uint64_t{1} << 40);
            frames_ = std::max(frames_, frames);
            return;
        }
        if (length < 2) return;
        const uint64_t number = U16(value, bigEndian);
        uint64_t& field = element == 0x0002   ? samples_
                          : element == 0x0010 ? rows_
                          : element == 0x0011 ? columns_
                                              : bits_;
        field = std::max(field, number);
    }

    // The bytes the top-level pixel data may hold: the picture declared, padded to even length,
    // where the image model takes it and it fits in kMaxPixelBytes (a header without Bits Allocated
    // counts the most, up to that); else none.
    // Worked out once for the header read so far: it is asked again for each of millions of fragments.
    uint64_t Pixel() const {
        if (pixelKnown_) return pixel_;
        const uint64_t bytes = Refused().empty() ? std::min(Picture(), kMaxPixelBytes) : 0;
        pixel_ = bytes + (bytes & 1);
        pixelKnown_ = true;
        return pixel_;
    }
    // The bytes everything else may hold.
    uint64_t Rest() const { return rest_; }
    // What the parse may weigh: the bytes besides the picture, and each element, item and fragment
    // at its weight.
    uint64_t Parse() const { return kParseCeiling; }

    // For a refusal: what Rest and Parse are.
    std::string RestText() const {
        return "the " + Grouped(rest_) + " bytes it may hold besides its pixel data (" +
               std::to_string(kOtherElementBytes >> 20) + " MiB, or " + std::to_string(kInflationAllowed) +
               " times its " + Grouped(deflateBytes_) + " bytes of deflate data where that is more)";
    }
    std::string ParseText() const {
        return "the " + std::to_string(kParseCeiling / 1'000'000) +
               " MB allowed (a byte for each byte it holds or each 10 ns it takes)";
    }
    // What Pixel is: the picture, or why the data set may hold none.
    std::string PixelText() const {
        const std::string why = Refused();
        if (!why.empty()) return "a deflated data set holds no pixel data for a picture " + why;
        return "its " + PictureText() + " hold (" + Grouped(Pixel()) + " bytes)";
    }

  private:
    uint64_t Samples() const { return std::max<uint64_t>(samples_, 1); }
    uint64_t Frames() const { return std::max<uint64_t>(frames_, 1); }
    uint64_t Bits() const { return bits_ == 0 ? kMaxBitsAllocated : bits_; }
    // The picture's values a frame and bytes in all, each at most a little past its limit (so that
    // nothing wraps); the picture in words.
    uint64_t FrameValues() const {
        return std::min(rows_, kMaxSide + 1) * std::min(columns_, kMaxSide + 1) *
               std::min(Samples(), uint64_t{4});
    }
    uint64_t Picture() const {
        const uint64_t values =
            std::min(FrameValues(), kMaxPixelValues + 1) * std::min(Frames(), kMaxSide + 1);
        const uint64_t bits = values * std::min(Bits(), kMaxBitsAllocated + 1);
        return bits / 8 + (bits % 8 != 0 ? 1 : 0);
    }
    std::string PictureText() const {
        return std::to_string(rows_) + " x " + std::to_string(columns_) + " pixels of " +
               std::to_string(Samples()) + (Samples() == 1 ? " sample" : " samples") + " of " +
               std::to_string(Bits()) + " bits" +
               (Frames() > 1 ? " in " + std::to_string(Frames()) + " frames" : std::string());
    }
    // Why the image model does not take the picture declared (empty when it does).
    std::string Refused() const {
        if (rows_ == 0 || columns_ == 0) return "without Rows and Columns";
        for (const auto& [value, name] : {std::pair<uint64_t, const char*>{rows_, "Rows (0028,0010)"},
                                          {columns_, "Columns (0028,0011)"},
                                          {frames_, "Number of Frames (0028,0008)"}})
            if (value > kMaxSide)
                return "with " + std::string(name) + " of " + std::to_string(value) + ", beyond the " +
                       std::to_string(kMaxSide) + " an image holds";
        if (Samples() != 1 && Samples() != 3)
            return "of " + std::to_string(Samples()) +
                   " samples per pixel, which the image model does not hold";
        if (Bits() > kMaxBitsAllocated)
            return "of " + std::to_string(Bits()) + " bits allocated, which the image model does not hold";
        if (FrameValues() > kMaxPixelValues)
            return "with frames of " + Grouped(FrameValues()) + " values, beyond the " +
                   Grouped(kMaxPixelValues) + " (2^28) an image holds";
        if (bits_ != 0 && Picture() > kMaxPixelBytes)
            return "of " + PictureText() + ", " + Grouped(Picture()) + " bytes, beyond the " +
                   Grouped(kMaxPixelBytes) + " (1 GiB) a deflated data set may hold";
        return std::string();
    }

    uint64_t deflateBytes_;
    uint64_t rest_;
    bool stored_ = false;
    uint64_t rows_ = 0, columns_ = 0, samples_ = 0, bits_ = 0, frames_ = 0;
    mutable bool pixelKnown_ = false;
    mutable uint64_t pixel_ = 0;
};

}  // namespace quordcmtk::prescan
