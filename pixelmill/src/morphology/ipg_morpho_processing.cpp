#include <Pixelmill/ipg_morpho_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "framework/ipg_clones.h"

namespace {

const char* const kNoUserFilter = "Le filtre utilisateur n'est pas défini";

// A value morphology reads: ordinary values and the marker; anything else above 2^24 is ignored.
inline bool Readable(int32_t v) {
    return v <= IPG_MAX_VALUE || v == DCM_BINARY_VALUE;
}

// The row loops below are plain element-wise minima and maxima, built for several processors.

// Whether some value is one morphology does not read.
IPG_INTEGER_CLONES bool AnyUnreadable(const int32_t* in, size_t n) {
    int32_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= (in[i] > IPG_MAX_VALUE) & (in[i] != DCM_BINARY_VALUE);
    return any != 0;
}

// Element-wise extremum of two or three rows (c may be null): out[i] = ext(a[i], b[i], c[i]).
IPG_INTEGER_CLONES void RowExtremum(int32_t* out, const int32_t* a, const int32_t* b, const int32_t* c,
                                    size_t n, bool erode) {
    if (c == nullptr) {
        if (erode) {
            for (size_t i = 0; i < n; ++i) out[i] = std::min(a[i], b[i]);
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = std::max(a[i], b[i]);
        }
    } else if (erode) {
        for (size_t i = 0; i < n; ++i) out[i] = std::min(std::min(a[i], b[i]), c[i]);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = std::max(std::max(a[i], b[i]), c[i]);
    }
}

// RowExtremum (c may be null) that also gives the largest value it read (a covers the row from its
// start, the last of b, c up to its end; an erosion takes a in the loop and the last values of b,
// c after it): the first pass over an input row checks what the row holds in the same reading.
IPG_INTEGER_CLONES int32_t RowExtremumAndMax(int32_t* out, const int32_t* a, const int32_t* b,
                                             const int32_t* c, size_t n, bool erode) {
    int32_t top = std::numeric_limits<int32_t>::min();
    if (c == nullptr) {
        if (erode) {
            for (size_t i = 0; i < n; ++i) {
                out[i] = std::min(a[i], b[i]);
                top = std::max(top, a[i]);
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                out[i] = std::max(a[i], b[i]);
                top = std::max(top, out[i]);
            }
        }
    } else if (erode) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = std::min(std::min(a[i], b[i]), c[i]);
            top = std::max(top, a[i]);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            out[i] = std::max(std::max(a[i], b[i]), c[i]);
            top = std::max(top, out[i]);
        }
    }
    if (erode && n != 0) top = std::max({top, b[n - 1], c != nullptr ? c[n - 1] : b[n - 1]});
    return top;
}

// The same with a constant first: out[i] = ext(start, a[i], b[i], c[i]) (b, c may be null).
IPG_INTEGER_CLONES void RowExtremumFrom(int32_t* out, int32_t start, const int32_t* a, const int32_t* b,
                                        const int32_t* c, size_t n, bool erode) {
    if (b == nullptr) {
        if (erode) {
            for (size_t i = 0; i < n; ++i) out[i] = std::min(start, a[i]);
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = std::max(start, a[i]);
        }
    } else if (c == nullptr) {
        if (erode) {
            for (size_t i = 0; i < n; ++i) out[i] = std::min(std::min(start, a[i]), b[i]);
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = std::max(std::max(start, a[i]), b[i]);
        }
    } else if (erode) {
        for (size_t i = 0; i < n; ++i) out[i] = std::min(std::min(std::min(start, a[i]), b[i]), c[i]);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = std::max(std::max(std::max(start, a[i]), b[i]), c[i]);
    }
}

// RowExtremumFrom with all three rows, giving the plain minimum and maximum of what it writes
// (lo, hi) in the same pass. An erosion leaves its start out: the run path erodes without a mask,
// from 17000000, above every value it reads.
IPG_INTEGER_CLONES void RowExtremumFromAndRange(int32_t* out, int32_t start, const int32_t* a,
                                                const int32_t* b, const int32_t* c, size_t n, bool erode,
                                                int32_t& lo, int32_t& hi) {
    int32_t low = std::numeric_limits<int32_t>::max();
    int32_t high = std::numeric_limits<int32_t>::min();
    if (erode) {
        for (size_t i = 0; i < n; ++i) {
            const int32_t m = std::min(std::min(a[i], b[i]), c[i]);
            out[i] = m;
            low = std::min(low, m);
            high = std::max(high, m);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const int32_t m = std::max(std::max(std::max(start, a[i]), b[i]), c[i]);
            out[i] = m;
            low = std::min(low, m);
            high = std::max(high, m);
        }
    }
    lo = low;
    hi = high;
}

// In place: out[i] = ext(out[i], a[i], b[i]) (b may be null).
IPG_INTEGER_CLONES void RowExtremumInto(int32_t* out, const int32_t* a, const int32_t* b, size_t n,
                                        bool erode) {
    if (b == nullptr) {
        if (erode) {
            for (size_t i = 0; i < n; ++i) out[i] = std::min(out[i], a[i]);
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = std::max(out[i], a[i]);
        }
    } else if (erode) {
        for (size_t i = 0; i < n; ++i) out[i] = std::min(std::min(out[i], a[i]), b[i]);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = std::max(std::max(out[i], a[i]), b[i]);
    }
}

// A new image with the header and size of the source holding a copy of its pixels; null on failure.
std::unique_ptr<DCM_STRUCT> PixelCopy(DCM_STRUCT& source) {
    const int32_t* from = Ipg_Pixels(&source);
    if (from == nullptr) return nullptr;
    auto copy = std::make_unique<DCM_STRUCT>(source, false, -1, -1);
    int32_t* to = Ipg_Pixels(copy.get());
    if (to == nullptr || copy->Data->GetSize() != source.Data->GetSize()) return nullptr;
    std::copy(from, from + source.Data->GetSize(), to);
    copy->Data->SetMin(source.Data->GetMin());
    copy->Data->SetMax(source.Data->GetMax());
    return copy;
}

}  // namespace

IPG_MORPHO_PROCESSING::IPG_MORPHO_PROCESSING(DCM_STRUCT* image) {
    ImaIn = image;
    SetDefaultParameters();
}

IPG_MORPHO_PROCESSING::IPG_MORPHO_PROCESSING(DCM_STRUCT* image, DCM_STRUCT* roi) {
    ImaIn = image;
    Roi = roi;
    SetDefaultParameters();
}

IPG_MORPHO_PROCESSING::IPG_MORPHO_PROCESSING(const IPG_MORPHO_PROCESSING&) : IPG_FILTER_VIRTUAL() {}

IPG_MORPHO_PROCESSING::~IPG_MORPHO_PROCESSING() = default;

void IPG_MORPHO_PROCESSING::SetDefaultParameters() {
    SetDefinedFilter(200);
    Tools = 1101;
    ImageBorderType = 0;
}

bool IPG_MORPHO_PROCESSING::Apply() {
    if (Tools >= 1104 && Tools <= 1107 && !UserFilter) {
        Ipg_Message(kNoUserFilter);
        return false;
    }
    switch (Tools) {
        case 1100: return Dilate(DefineFilter.get());
        case 1101: return Erode(DefineFilter.get());
        case 1102: return Open(DefineFilter.get());
        case 1103: return Close(DefineFilter.get());
        case 1104: return Erode(UserFilter.get());
        case 1105: return Dilate(UserFilter.get());
        case 1106: return Open(UserFilter.get());
        case 1107: return Close(UserFilter.get());
        case 1108: return Skeleton();
        case 1109: return Thinning();
        case 1110: return EnhancedImage();
        default: return false;
    }
}

bool IPG_MORPHO_PROCESSING::Erode(IPG_FILTER* kernel) {
    return ErodeOrDilate(kernel, true);
}

bool IPG_MORPHO_PROCESSING::Dilate(IPG_FILTER* kernel) {
    return ErodeOrDilate(kernel, false);
}

bool IPG_MORPHO_PROCESSING::ErodeOrDilate(IPG_FILTER* kernel, bool erode) {
    if (Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    if (kernel == nullptr) return false;
    const short w = kernel->GetSizeX();
    const short h = kernel->GetSizeY();
    if (w < 1 || h < 1 || w % 2 == 0 || h % 2 == 0) return false;
    if (!CheckImages()) return false;
    PrepareBorder(w, h);

    const size_t cols = ImaIn->Data->GetNbOfCols();
    const size_t rows = ImaIn->Data->GetNbOfRows();
    const size_t hx = static_cast<size_t>(w / 2);
    const size_t hy = static_cast<size_t>(h / 2);
    const int32_t* in = Ipg_Pixels(ImaIn);
    const int32_t* mask = Roi ? Ipg_Pixels(Roi) : nullptr;
    int32_t* out = Ipg_Pixels(ImaOut);
    const int32_t start = erode ? (Roi ? IPG_MAX_VALUE : IPG_NO_VALUE) : 0;

    // The element as offsets (dx, dy) from the window's top-left corner, row-major.
    std::vector<std::pair<size_t, size_t>> element;
    for (short j = 0; j < h; ++j)
        for (short i = 0; i < w; ++i)
            if (kernel->GetFilterValue(i, j) != 0)
                element.emplace_back(static_cast<size_t>(i), static_cast<size_t>(j));

    // The output's range, gathered row by row while the rows are in cache (the fast path only).
    DCM_RANGE_SCAN range;
    bool ranged = false;
    if (cols >= static_cast<size_t>(w) && rows >= static_cast<size_t>(h)) {
        const size_t n = cols * rows;
        const bool inPlace = in == out;
        // A value morphology does not read sends the image down the general path. Out of place,
        // the fast path checks each input row as it first reads it and hands over at the first
        // one found (the general path writes every output row again); in place, the rows it
        // overwrote would be lost, so the whole input is checked first.
        bool ignored = mask != nullptr || (inPlace && AnyUnreadable(in, n));
        const size_t width = cols - 2 * hx;
        if (!ignored) {
            // Every value counts. Each element row that is one run of positions is read from the
            // running extremum of that run's length along the input row, computed once per input
            // row; other elements go position by position across whole rows.
            struct Run {
                size_t dy, dx, length;
            };
            std::vector<Run> runs;
            bool contiguous = true;
            for (size_t j = 0; j < static_cast<size_t>(h) && contiguous; ++j) {
                size_t first = 0, count = 0, last = 0;
                for (const auto& [dx, dy] : element)
                    if (dy == j) {
                        if (count == 0) first = dx;
                        contiguous &= count == 0 || dx == last + 1;
                        last = dx;
                        ++count;
                    }
                if (count != 0) runs.push_back({j, first, count});
            }
            std::vector<int32_t> acc(width);
            // The plain bounds of the rows the run path wrote while no value above 2^24 was read
            // and of the border columns beside them as they stand (those above 2^24 kept apart):
            // taken into the range at the end.
            int32_t plainBounds[2] = {std::numeric_limits<int32_t>::max(),
                                      std::numeric_limits<int32_t>::min()};
            std::vector<int32_t> edges;
            if (contiguous && !runs.empty()) {
                // The run lengths the element uses, each with its place in a ring slot.
                std::vector<size_t> lengths;
                for (const Run& r : runs) lengths.push_back(r.length);
                std::sort(lengths.begin(), lengths.end());
                lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
                const size_t K = lengths.size();
                const auto place = [&](size_t length) {
                    return static_cast<size_t>(std::lower_bound(lengths.begin(), lengths.end(), length) -
                                               lengths.begin());
                };
                // A ring of the last h input rows, each with the extremum of every used run length
                // starting at each column (valid where the run stays in the row; only those places
                // are read), grown by up to two columns a pass. Length 1 is the input row itself,
                // unless the output is the input (then a copy, the last array of the slot).
                // Row-sized buffers: no image-sized allocation.
                const size_t hh = static_cast<size_t>(h);
                std::vector<int32_t> ring(hh * (K + 1) * cols);
                std::vector<const int32_t*> rowOf(hh * K);
                size_t computed = 0;  // input rows [0, computed) are done
                // Whether every input row read so far holds values up to 2^24 only (no marker):
                // then so do the output rows, and the range of one is that of its plain bounds.
                bool plain = true;
                size_t nextSlot = 0;  // r % hh for the next row prepared, without a division
                const auto prepare = [&](size_t r) {
                    const size_t s = nextSlot;
                    nextSlot = nextSlot + 1 == hh ? 0 : nextSlot + 1;
                    int32_t* slot = ring.data() + s * (K + 1) * cols;
                    const int32_t* row = in + r * cols;
                    if (inPlace) {
                        std::copy(row, row + cols, slot + K * cols);
                        row = slot + K * cols;
                    }
                    // The row's largest value, from the first pass over it when there is one. Only
                    // a row holding a value above 2^24 is checked for values morphology does not
                    // read, then whole (the input is checked first in place).
                    bool topKnown = false;
                    int32_t top = 0;
                    const int32_t* current = row;
                    size_t length = 1;
                    for (size_t k = 0; k < K; ++k) {
                        int32_t* dest = slot + k * cols;
                        while (length < lengths[k]) {
                            const size_t step = std::min<size_t>(2, lengths[k] - length);
                            const size_t limit = cols + 1 - std::min(cols + 1, length + step);
                            const int32_t* b = row + length;
                            const int32_t* c = step == 2 ? row + length + 1 : nullptr;
                            if (current == dest) {
                                RowExtremumInto(dest, b, c, limit, erode);
                            } else if (length == 1) {
                                // The first pass reads the whole row: a from its start, the last
                                // of b, c up to its end.
                                top = RowExtremumAndMax(dest, current, b, c, limit, erode);
                                topKnown = true;
                            } else {
                                RowExtremum(dest, current, b, c, limit, erode);
                            }
                            current = dest;
                            length += step;
                        }
                        rowOf[s * K + k] = current;
                    }
                    if (!topKnown) top = *std::max_element(row, row + cols);
                    if (top > IPG_MAX_VALUE) {
                        plain = false;
                        if (!inPlace && AnyUnreadable(row, cols)) ignored = true;
                    }
                };
                // The output row is written in place when it is not the input; else through acc.
                std::vector<const int32_t*> sources(runs.size());
                std::vector<size_t> places(runs.size());
                for (size_t i = 0; i < runs.size(); ++i) places[i] = place(runs[i].length);
                edges.reserve((rows - 2 * hy) * 2 * hx);
                size_t topSlot = 0;  // (y - hy) % hh: the slot of the window's first input row
                for (size_t y = hy; y + hy < rows && !ignored;
                     ++y, topSlot = topSlot + 1 == hh ? 0 : topSlot + 1) {
                    while (computed <= y + hy && !ignored) prepare(computed++);
                    if (ignored) break;
                    for (size_t i = 0; i < runs.size(); ++i) {
                        const Run& r = runs[i];
                        const size_t slot = topSlot + r.dy < hh ? topSlot + r.dy : topSlot + r.dy - hh;
                        sources[i] = rowOf[slot * K + places[i]] + r.dx;
                    }
                    int32_t* a = inPlace ? acc.data() : out + y * cols + hx;
                    const size_t m = sources.size();
                    if (m == 3 && plain) {
                        // The common 3-row element: the row's range gathered as it is written.
                        int32_t lo = 0, hi = 0;
                        RowExtremumFromAndRange(a, start, sources[0], sources[1], sources[2], width, erode,
                                                lo, hi);
                        plainBounds[0] = std::min(plainBounds[0], lo);
                        plainBounds[1] = std::max(plainBounds[1], hi);
                        for (size_t x = 0; x < hx; ++x)
                            for (const int32_t e : {out[y * cols + x], out[y * cols + cols - hx + x]}) {
                                if (e > IPG_MAX_VALUE) {
                                    edges.push_back(e);
                                } else {
                                    plainBounds[0] = std::min(plainBounds[0], e);
                                    plainBounds[1] = std::max(plainBounds[1], e);
                                }
                            }
                        if (inPlace) std::copy(acc.begin(), acc.end(), out + y * cols + hx);
                        continue;
                    }
                    RowExtremumFrom(a, start, sources[0], m > 1 ? sources[1] : nullptr,
                                    m > 2 ? sources[2] : nullptr, width, erode);
                    for (size_t i = 3; i < m; i += 2)
                        RowExtremumInto(a, sources[i], i + 1 < m ? sources[i + 1] : nullptr, width, erode);
                    if (inPlace) std::copy(acc.begin(), acc.end(), out + y * cols + hx);
                    range.Add(out + y * cols, cols);
                }
            } else {
                // Elements with broken rows are rare: their input is checked whole.
                ignored = !inPlace && AnyUnreadable(in, n);
                for (size_t y = hy; y + hy < rows && !ignored; ++y) {
                    std::fill(acc.begin(), acc.end(), start);
                    int32_t* a = acc.data();
                    for (const auto& [dx, dy] : element) {
                        const int32_t* src = in + (y + dy - hy) * cols + dx;
                        if (erode) {
                            for (size_t x = 0; x < width; ++x) a[x] = std::min(a[x], src[x]);
                        } else {
                            for (size_t x = 0; x < width; ++x) a[x] = std::max(a[x], src[x]);
                        }
                    }
                    std::copy(acc.begin(), acc.end(), out + y * cols + hx);
                    range.Add(out + y * cols, cols);
                }
            }
            if (!ignored) {
                // Every value under the plain bounds is at most 2^24: their range is that of the bounds.
                if (plainBounds[0] <= plainBounds[1]) range.Add(plainBounds, 2);
                range.Add(edges.data(), edges.size());
                // The border bands above and below, as the output holds them.
                range.Add(out, hy * cols);
                range.Add(out + (rows - hy) * cols, hy * cols);
                ranged = true;
            }
        }
        if (ignored) {
            // In place, this walk would read rows it has already written: it reads a copy.
            std::vector<int32_t> copy;
            if (inPlace) {
                copy.assign(in, in + n);
                in = copy.data();
            }
            for (size_t y = hy; y + hy < rows; ++y)
                for (size_t x = hx; x + hx < cols; ++x) {
                    int32_t m = start;
                    for (const auto& [dx, dy] : element) {
                        const size_t at = (y + dy - hy) * cols + (x + dx - hx);
                        if (mask != nullptr && mask[at] != DCM_BINARY_VALUE) continue;
                        const int32_t v = in[at];
                        if (!Readable(v)) continue;
                        m = erode ? std::min(m, v) : std::max(m, v);
                    }
                    out[y * cols + x] = m;
                }
        }
    }
    return SetRangeAndApplyMode(ranged ? &range : nullptr);
}

bool IPG_MORPHO_PROCESSING::Open(IPG_FILTER* kernel) {
    return OpenOrClose(kernel, true);
}

bool IPG_MORPHO_PROCESSING::Close(IPG_FILTER* kernel) {
    return OpenOrClose(kernel, false);
}

bool IPG_MORPHO_PROCESSING::OpenOrClose(IPG_FILTER* kernel, bool open) {
    if (!ErodeOrDilate(kernel, open)) return false;
    DCM_STRUCT copy(*ImaOut, false);
    if (Ipg_Pixels(&copy) == nullptr) return false;
    DCM_STRUCT* const input = ImaIn;
    ImaIn = &copy;
    const bool result = ErodeOrDilate(kernel, !open);
    // The copy dies here: the caller's input is the input again.
    ImaIn = input;
    return result;
}

std::unique_ptr<DCM_STRUCT> IPG_MORPHO_PROCESSING::ThinningFunction(DCM_STRUCT* image, IPG_FILTER* pattern) {
    if (image == nullptr || pattern == nullptr) return nullptr;
    std::unique_ptr<DCM_STRUCT> result = PixelCopy(*image);
    if (!result) return nullptr;
    const size_t cols = image->Data->GetNbOfCols();
    const size_t rows = image->Data->GetNbOfRows();
    const size_t w = static_cast<size_t>(std::max<short>(pattern->GetSizeX(), 1));
    const size_t h = static_cast<size_t>(std::max<short>(pattern->GetSizeY(), 1));
    const size_t hx = w / 2;
    const size_t hy = h / 2;
    const int32_t* in = Ipg_Pixels(image);
    int32_t* out = Ipg_Pixels(result.get());
    for (size_t y = hy; y + hy < rows; ++y)
        for (size_t x = hx; x + hx < cols; ++x) {
            const int32_t v = in[y * cols + x];
            if (v > IPG_MAX_VALUE) continue;
            if (Roi != nullptr && !Ipg_InMask(Roi, static_cast<unsigned>(x), static_cast<unsigned>(y)))
                continue;
            int32_t bg = 0;
            int32_t fg = IPG_MAX_VALUE;
            for (size_t j = 0; j < h; ++j)
                for (size_t i = 0; i < w; ++i) {
                    const int c = pattern->GetFilterValue(static_cast<short>(i), static_cast<short>(j));
                    const int32_t nb = in[(y + j - hy) * cols + (x + i - hx)];
                    if (c == 0) {
                        bg = std::max(bg, nb);
                    } else if (c == 1) {
                        fg = std::min(fg, nb);
                    }
                }
            out[y * cols + x] = bg < v && v <= fg ? bg : v;
        }
    return result;
}

std::unique_ptr<DCM_STRUCT> IPG_MORPHO_PROCESSING::Thinning(DCM_STRUCT* image) {
    if (image == nullptr) return nullptr;
    const int first[9] = {0, 0, 0, 2, 2, 2, 1, 1, 1};
    const int second[9] = {2, 0, 0, 1, 2, 0, 1, 1, 2};
    IPG_FILTER t1(first, 3, 3);
    IPG_FILTER t2(second, 3, 3);
    std::unique_ptr<DCM_STRUCT> c = PixelCopy(*image);
    if (!c) return nullptr;
    for (int turn = 0; turn < 8; ++turn) {
        std::unique_ptr<DCM_STRUCT> d = ThinningFunction(c.get(), &t1);
        if (!d) return nullptr;
        c = ThinningFunction(d.get(), &t2);
        if (!c) return nullptr;
        // Both templates are 3x3, which the rotation always turns.
        static_cast<void>(t2.RotateFilter(true));
        static_cast<void>(t1.RotateFilter(false));
    }
    return c;
}

bool IPG_MORPHO_PROCESSING::Thinning() {
    if (!CheckImages()) return false;
    std::unique_ptr<DCM_STRUCT> thin = Thinning(ImaIn);
    if (!thin) return false;
    std::copy(Ipg_Pixels(thin.get()), Ipg_Pixels(thin.get()) + thin->Data->GetSize(), Ipg_Pixels(ImaOut));
    return SetRangeAndApplyMode();
}

bool IPG_MORPHO_PROCESSING::Skeleton() {
    if (!CheckImages()) return false;
    int32_t* out = Ipg_Pixels(ImaOut);
    const size_t n = ImaOut->Data->GetSize();
    std::copy(Ipg_Pixels(ImaIn), Ipg_Pixels(ImaIn) + n, out);
    // Each thinning only lowers values towards a neighbour's, so the loop ends.
    for (;;) {
        std::unique_ptr<DCM_STRUCT> thin = Thinning(ImaOut);
        if (!thin) return false;
        const int32_t* t = Ipg_Pixels(thin.get());
        size_t changed = 0;
        for (size_t i = 0; i < n; ++i) changed += t[i] != out[i];
        std::copy(t, t + n, out);
        if (100.0 * static_cast<double>(changed) / static_cast<double>(n) <= 5.0) break;
    }
    return SetRangeAndApplyMode();
}

std::unique_ptr<int[]> IPG_MORPHO_PROCESSING::MidGreyOfImage(const int* pixels, int rows, int cols) {
    if (pixels == nullptr || rows < 0 || cols < 0) return nullptr;
    std::unique_ptr<int[]> mid(new (std::nothrow) int[static_cast<size_t>(rows) * static_cast<size_t>(cols)]);
    if (!mid) return nullptr;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int64_t sum = 0;
            int count = 0;
            for (const int dr : {-1, 1})
                for (const int dc : {-1, 1}) {
                    const int rr = r + dr;
                    const int cc = c + dc;
                    if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) continue;
                    sum += pixels[static_cast<size_t>(rr) * cols + cc];
                    ++count;
                }
            const size_t at = static_cast<size_t>(r) * cols + c;
            mid[at] =
                count == 0
                    ? pixels[at]
                    : static_cast<int>(std::floor(static_cast<double>(sum) / static_cast<double>(count)));
        }
    return mid;
}

double IPG_MORPHO_PROCESSING::ApplyFunction(double x, int type, int p1, int p2) {
    switch (type) {
        case 0: return 1.0 - std::exp(-p1 * x);
        case 1: return std::log(p1 * x + 1.0);
        case 2: return std::tanh(p1 * x);
        case 3: return std::pow(x, static_cast<double>(p2) / static_cast<double>(p1));
        default: return 0.0;
    }
}

bool IPG_MORPHO_PROCESSING::EnhancedImage() {
    if (!CheckImages()) return false;
    const int rows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    const int cols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    const int32_t* in = Ipg_Pixels(ImaIn);
    int32_t* out = Ipg_Pixels(ImaOut);
    const std::unique_ptr<int[]> mid = MidGreyOfImage(in, rows, cols);
    if (!mid) return false;
    const int W = std::max(WindowSize, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // 64-bit sums: 16-bit pixels over a large window overflow 32 bits.
            int64_t S = 0;
            int64_t N = 0;
            for (int rr = std::max(0, r - W); rr <= std::min(rows - 1, r + W); ++rr)
                for (int cc = std::max(0, c - W); cc <= std::min(cols - 1, c + W); ++cc) {
                    const size_t at = static_cast<size_t>(rr) * cols + cc;
                    const int64_t e = std::llabs(static_cast<int64_t>(in[at]) - mid[at]);
                    S += in[at] * e;
                    N += e;
                }
            const size_t at = static_cast<size_t>(r) * cols + c;
            const int32_t v = in[at];
            if (N == 0 || v == 0) {
                out[at] = v;
                continue;
            }
            const double E = static_cast<double>(S) / static_cast<double>(N);
            const bool above = v > E;
            const double C = above ? (v - E) / (v + E) : (E - v) / (v + E);
            const double Cp = std::min(ApplyFunction(C, TypeFunction, ParamFct1, ParamFct2), 1.0);
            const double R = above ? E * (1.0 + Cp) / (1.0 - Cp) : E * (1.0 - Cp) / (1.0 + Cp);
            if (std::isnan(R) || R >= 255.0) {
                out[at] = 255;
            } else {
                out[at] = static_cast<int32_t>(std::max(std::ceil(R), -2147483648.0));
            }
        }
    return true;
}
