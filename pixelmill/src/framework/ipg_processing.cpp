#include <Pixelmill/ipg_processing.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

const char* const IPG_MSG_NO_OUTPUT = "image de sortie non allouée";
const char* const IPG_MSG_NO_OUTPUT_ASCII = "image de sortie non allouee";
const char* const IPG_MSG_NO_OUTPUT_CAPITAL = "Image de sortie non allouée";
const char* const IPG_MSG_PHOTOMETRIC = "Photometric Interpretation non générée actuellement!";
const char* const IPG_MSG_PHOTOMETRIC_TWO = "Photometric Intepretation non générée actuellement!";
const char* const IPG_MSG_SIZES_DIFFER =
    "Les images n'ont pas les mêmes dimensions : IPG_FILTER_PROCESSING::Apply()";
const char* const IPG_MSG_NO_INPUT = "Pas d'image d'entrée!";
const char* const IPG_MSG_NO_INPUT_EN = "Pas d'image en entrée!";
const char* const IPG_MSG_NO_OUTPUT_IMAGE = "Pas d'image de sortie!";
const char* const IPG_MSG_BAD_OUTPUT_SIZE = "Taille de l'image de sortie invalide";
const char* const IPG_MSG_UNKNOWN_TOOL = "Aucun outil de traitement d'image correspondant";
const char* const IPG_MSG_RESOLUTION = "la résolution doit être strictement supérieure à 0!";
const char* const IPG_MSG_ROI_NOT_HANDLED = "Non géré actuellement : IPG_ROI, ipg_roi";
const char* const IPG_MSG_ROI_UNKNOWN_TYPE = "Erreur : aucun type de ROI correspondant";
const char* const IPG_MSG_DIVISION_BY_ZERO = "Division par Zéro";

void Ipg_Message(const char* text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

int32_t* Ipg_Pixels(const DCM_STRUCT* image) {
    return image != nullptr && image->Data ? image->Data->GetIDataAddress() : nullptr;
}

bool Ipg_SameSize(const DCM_STRUCT* a, const DCM_STRUCT* b) {
    return Ipg_Pixels(a) != nullptr && Ipg_Pixels(b) != nullptr &&
           a->Data->GetNbOfCols() == b->Data->GetNbOfCols() &&
           a->Data->GetNbOfRows() == b->Data->GetNbOfRows();
}

bool Ipg_RoundToStored(double x, int32_t& out) {
    if (!(x >= -2147483648.5 && x < 2147483647.5)) return false;  // NaN fails too
    const double r = x >= 0.0 ? std::trunc(x + 0.5) : -std::trunc(-x + 0.5);
    out = static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
    return true;
}

namespace {

int32_t Saturate(double x) {
    int32_t v = 0;
    if (Ipg_RoundToStored(x, v)) return v;
    return std::isnan(x)
               ? 0
               : (x > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min());
}

// table[i] = Saturate(i / span x range) for a range of 0 .. 2^31 - 1 and span > 0, whose values are
// never negative: the same products rounded half up, the largest saturated. Written without calls
// so that it vectorises; on x86-64 an AVX2 version is also built and chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void RescaleTable(int32_t* table, int32_t count, double span, double range) {
    for (int32_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i) / span * range;
        const double rounded = std::trunc(x + 0.5);
        table[i] = x < 2147483647.5 ? static_cast<int32_t>(rounded) : std::numeric_limits<int32_t>::max();
    }
}

// Whether every value that rescaling changes (those up to IPG_MAX_VALUE) lies in [low, high].
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
bool AllInTable(const int32_t* p, size_t n, int32_t low, int32_t high) {
    int32_t outside = 0;
    for (size_t i = 0; i < n; ++i) outside |= (p[i] <= IPG_MAX_VALUE) & ((p[i] < low) | (p[i] > high));
    return outside == 0;
}

// p[i] = table[p[i] - low] for every value up to IPG_MAX_VALUE, all of them in the table; others
// are kept. Vector gathers measured no faster than plain loads here; in place, reading a block of
// values before writing it back is faster (its loads no longer wait behind the stores just issued).
void ApplyTable(int32_t* p, size_t n, const int32_t* table, int32_t low) {
    const auto map = [&](int32_t g) {
        return g > IPG_MAX_VALUE ? g : table[g > IPG_MAX_VALUE ? 0 : g - low];
    };
    constexpr size_t kBlock = 8;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        int32_t v[kBlock];
        for (size_t k = 0; k < kBlock; ++k) v[k] = p[i + k];
        for (size_t k = 0; k < kBlock; ++k) p[i + k] = map(v[k]);
    }
    for (; i < n; ++i) p[i] = map(p[i]);
}

// Mode 301: the recorded range onto 0..2^bits. In-range values come from a table of the range;
// a value outside it (an operation recorded its range before changing pixels) follows the formula.
// False when the table cannot be allocated. `rangeOfPixels`: the recorded range was just taken from
// these very pixels, so every changed value lies in it (no check pass).
bool Rescale(DCM_DATA& data, short bitsStored, bool rangeOfPixels) {
    const double range = std::trunc(std::min(std::pow(2.0, bitsStored), 2147483647.0));
    const int64_t minimum = data.GetMin();
    int64_t maximum = data.GetMax();
    if (maximum == minimum) maximum = minimum + 1;
    const double span = static_cast<double>(maximum - minimum);
    const auto map = [&](int64_t g) { return Saturate(static_cast<double>(g - minimum) / span * range); };

    // The table pays off only when it is smaller than the image; the formula gives the same
    // values, so a wide range never costs a table larger than the image.
    std::vector<int32_t> table;
    if (maximum > minimum && static_cast<uint64_t>(maximum - minimum) < data.GetSize()) {
        try {
            table.resize(static_cast<size_t>(maximum - minimum + 1));
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        if (table.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) && range >= 0.0) {
            RescaleTable(table.data(), static_cast<int32_t>(table.size()), span, range);
        } else {
            for (size_t i = 0; i < table.size(); ++i) table[i] = map(minimum + static_cast<int64_t>(i));
        }
    }
    int32_t* p = data.GetIDataAddress();
    const size_t n = data.GetSize();
    const uint64_t inTable = table.size();
    // The usual case, every changed value in the table (a range the operation recorded from its
    // output), in one pass; otherwise value by value.
    if (!table.empty() && maximum <= std::numeric_limits<int32_t>::max() &&
        (rangeOfPixels || AllInTable(p, n, static_cast<int32_t>(minimum), static_cast<int32_t>(maximum)))) {
        ApplyTable(p, n, table.data(), static_cast<int32_t>(minimum));
        data.SetMin(int32_t{0});
        data.SetMax(static_cast<int32_t>(range));
        return true;
    }
    for (size_t i = 0; i < n; ++i) {
        const int32_t g = p[i];
        if (g > IPG_MAX_VALUE) continue;
        // In the table when minimum <= g <= maximum (a value below wraps to a large index).
        const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(g) - minimum);
        p[i] = at < inTable ? table[at] : map(g);
    }
    data.SetMin(int32_t{0});
    data.SetMax(static_cast<int32_t>(range));
    return true;
}

// Ipg_ApplyMode; `rangeOfPixels`: the output's recorded range was just taken from its pixels.
bool ApplyMode(DCM_STRUCT* out, short mode, const char* photometricText, const DCM_RANGE_SCAN* range,
               bool rangeOfPixels) {
    int32_t* p = Ipg_Pixels(out);
    if (p == nullptr) {
        Ipg_Message(IPG_MSG_NO_OUTPUT);
        return false;
    }
    const DCM_HEADER header = out->GetHeader();
    if (header.photometricInterpretation != 0 && header.photometricInterpretation != 1) {
        Ipg_Message(photometricText);
        return false;
    }
    DCM_DATA& data = *out->Data;
    const size_t n = data.GetSize();
    if (mode == IPG_MODE_CLAMP || mode == IPG_MODE_ABSOLUTE) {
        int32_t lo = IPG_MAX_VALUE;
        int32_t hi = -IPG_MAX_VALUE;
        for (size_t i = 0; i < n; ++i) {
            int32_t v = p[i];
            if (mode == IPG_MODE_CLAMP) {
                if (v > IPG_MAX_VALUE && v != DCM_BINARY_VALUE) {
                    v = IPG_MAX_VALUE;
                } else if (v <= 0) {
                    v = 0;
                }
            } else if (v < 0) {
                // The absolute value of the most negative integer does not exist: saturate.
                v = v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -v;
            }
            p[i] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        data.SetMin(lo);
        data.SetMax(hi);
        return true;
    }
    if (mode == IPG_MODE_RESCALE) return Rescale(data, header.bitsStored, rangeOfPixels);
    if (range != nullptr) {
        range->SetOn(data);
    } else {
        data.SetMinMax();
    }
    return true;
}

}  // namespace

bool Ipg_ApplyMode(DCM_STRUCT* out, short mode, const char* photometricText, const DCM_RANGE_SCAN* range) {
    return ApplyMode(out, mode, photometricText, range, false);
}

IPG_ONE_INPUT_ONE_OUTPUT::~IPG_ONE_INPUT_ONE_OUTPUT() {
    ImaIn = nullptr;
    Roi = nullptr;
    ImaOut = nullptr;
}

bool IPG_ONE_INPUT_ONE_OUTPUT::ApplyModeToOutImage() {
    return Ipg_ApplyMode(ImaOut, Mode, IPG_MSG_PHOTOMETRIC);
}

bool IPG_ONE_INPUT_ONE_OUTPUT::SetRangeAndApplyMode(const DCM_RANGE_SCAN* range) {
    bool taken = false;
    if (Ipg_Pixels(ImaOut) != nullptr) {
        const short photometric = ImaOut->GetHeader().photometricInterpretation;
        if (Mode == IPG_MODE_RESCALE || (photometric != 0 && photometric != 1)) {
            if (range != nullptr) {
                range->SetOn(*ImaOut->Data);
            } else {
                ImaOut->Data->SetMinMax();
            }
            taken = true;
        }
    }
    return ApplyMode(ImaOut, Mode, IPG_MSG_PHOTOMETRIC, range, taken);
}

IPG_ONE_INPUT_TWO_OUTPUT::~IPG_ONE_INPUT_TWO_OUTPUT() {
    ImaIn = nullptr;
    Roi = nullptr;
    ImaOut = nullptr;
    ImaOutTwo = nullptr;
}

IPG_TWO_INPUTS_NO_OUTPUT::~IPG_TWO_INPUTS_NO_OUTPUT() = default;

IPG_TWO_INPUTS_ONE_OUTPUT::~IPG_TWO_INPUTS_ONE_OUTPUT() = default;

bool IPG_TWO_INPUTS_ONE_OUTPUT::ApplyModeToOutImage() {
    return Ipg_ApplyMode(ImaOut, Mode, IPG_MSG_PHOTOMETRIC_TWO);
}
