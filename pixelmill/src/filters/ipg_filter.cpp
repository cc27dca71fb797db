/*
 * Keeps a rectangular grid of filter coefficients, stored row by row as integers or as doubles,
 * and a table of predefined integer kernels that can fill it by number. Whenever a double array
 * exists it takes precedence: value lookups, rotation and the coefficient sum use it and ignore
 * the integers. The size setters replace both arrays with zeros, so sizes must be set before
 * coefficients are loaded.
 */
#include <Pixelmill/ipg_filter.h>
#include <Pixelmill/ipg_processing.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The predefined kernels: number, square size, coefficients row by row.
struct CatalogueKernel {
    int number;
    short size;
    // Room for the largest kernel, 11 x 11. Shorter lists are padded with zeros by the
    // initialisation, and only the first size * size values are meaningful.
    int c[121];
};

// clang-format off
const CatalogueKernel kCatalogue[] = {
    {0, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {1, 3, {1, 1, 1, 1, 2, 1, 1, 1, 1}},
    {2, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
    {3, 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}},
    {4, 3, {-1, -2, -1, -2, 12, -2, -1, -2, -1}},
    {5, 3, {0, -2, 0, -2, 9, -2, 0, -2, 0}},
    // Sobel compass
    {6, 3, {-1, 0, 1, -2, 0, 2, -1, 0, 1}},
    {7, 3, {1, 0, -1, 2, 0, -2, 1, 0, -1}},
    {8, 3, {-1, -2, -1, 0, 0, 0, 1, 2, 1}},
    {9, 3, {1, 2, 1, 0, 0, 0, -1, -2, -1}},
    {10, 3, {-2, -1, 0, -1, 0, 1, 0, 1, 2}},
    {11, 3, {2, 1, 0, 1, 0, -1, 0, -1, -2}},
    {12, 3, {0, -1, -2, 1, 0, -1, 2, 1, 0}},
    {13, 3, {0, 1, 2, -1, 0, 1, -2, -1, 0}},
    // Prewitt compass
    {14, 3, {-1, 0, 1, -1, 0, 1, -1, 0, 1}},
    {15, 3, {1, 0, -1, 1, 0, -1, 1, 0, -1}},
    {16, 3, {-1, -1, -1, 0, 0, 0, 1, 1, 1}},
    {17, 3, {1, 1, 1, 0, 0, 0, -1, -1, -1}},
    {18, 3, {-1, -1, 0, -1, 0, 1, 0, 1, 1}},
    {19, 3, {1, 1, 0, 1, 0, -1, 0, -1, -1}},
    {20, 3, {0, -1, -1, 1, 0, -1, 1, 1, 0}},
    {21, 3, {0, 1, 1, -1, 0, 1, -1, -1, 0}},
    {22, 3, {1, 1, 1, 1, -8, 1, 1, 1, 1}},
    {23, 3, {0, 0, 0, 2, 2, 2, 1, 1, 1}},
    {50, 5, {1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1}},
    {51, 5, {0, -2, -2, -2, 0,  -2, 5, 1, 5, -2,  -2, 1, 10, 1, -2,  -2, 5, 1, 5, -2,  0, -2, -2, -2, 0}},
    {52, 5, {0, -1, -2, -1, 0,  -1, 1, 4, 1, -1,  -2, 4, 12, 4, -2,  -1, 1, 4, 1, -1,  0, -1, -2, -1, 0}},
    {100, 7, {1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,
              1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1}},
    {101, 7, {1, 2, 3, 4, 3, 2, 1,  2, 4, 6, 8, 6, 4, 2,  3, 6, 9, 12, 9, 6, 3,  4, 8, 12, 16, 12, 8, 4,
              3, 6, 9, 12, 9, 6, 3,  2, 4, 6, 8, 6, 4, 2,  1, 2, 3, 4, 3, 2, 1}},
    {102, 7, {1, 4, 8, 10, 8, 4, 1,  4, 12, 25, 29, 25, 12, 4,  8, 25, 49, 58, 49, 25, 8,
              10, 29, 58, 67, 58, 29, 10,  8, 25, 49, 58, 49, 25, 8,  4, 12, 25, 29, 25, 12, 4,
              1, 4, 8, 10, 8, 4, 1}},
    // Structuring elements
    {200, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {201, 3, {0, 1, 0, 1, 1, 1, 0, 1, 0}},
    {202, 3, {0, 1, 0, 0, 1, 0, 1, 1, 1}},
    {203, 5, {1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1}},
    {204, 5, {0, 1, 1, 1, 0,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  0, 1, 1, 1, 0}},
    {205, 5, {0, 0, 1, 0, 0,  0, 1, 1, 1, 0,  0, 1, 1, 1, 0,  0, 1, 1, 1, 0,  1, 1, 1, 1, 1}},
    {206, 7, {1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,
              1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1}},
    {207, 7, {0, 0, 1, 1, 1, 0, 0,  0, 1, 1, 1, 1, 1, 0,  1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,
              1, 1, 1, 1, 1, 1, 1,  0, 1, 1, 1, 1, 1, 0,  0, 0, 1, 1, 1, 0, 0}},
    {208, 7, {0, 0, 0, 1, 0, 0, 0,  0, 0, 1, 1, 1, 0, 0,  0, 0, 1, 1, 1, 0, 0,  0, 1, 1, 1, 1, 1, 0,
              0, 1, 1, 1, 1, 1, 0,  1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1}},
    {209, 11, {0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0,
               0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0,
               0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
               0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
               0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0,
               0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0}},
    // Neighbour masks without centre
    {401, 3, {0, 1, 0, 1, 0, 1, 0, 1, 0}},
    {402, 3, {1, 0, 1, 0, 0, 0, 1, 0, 1}},
    {403, 3, {1, 1, 1, 1, 0, 1, 1, 1, 1}},
};
// clang-format on

constexpr int kCatalogueSize = static_cast<int>(std::size(kCatalogue));

// Gathers the kernel numbers into one contiguous array; in the table they are separated by sizes
// and coefficients, so they could not be handed out as a plain int pointer.
struct Numbers {
    int n[kCatalogueSize];
    Numbers() {
        for (int i = 0; i < kCatalogueSize; ++i) n[i] = kCatalogue[i].number;
    }
};

// Ring positions of a 3x3 kernel, clockwise from the top-left corner.
constexpr int kRing[8] = {0, 1, 2, 5, 8, 7, 6, 3};

// Turns the eight outer coefficients by one place, that is 45 degrees, and leaves the centre a[4]
// alone. With direction true, kernel 6 {-1, 0, 1, -2, 0, 2, -1, 0, 1} becomes {0, 1, 2, -1, 0, 1,
// -2, -1, 0}, which is kernel 13.
template <typename T>
void Rotate(T* a, bool direction) {
    T old[8];
    // The ring is saved first because the second loop overwrites places whose old values are still
    // needed.
    for (int i = 0; i < 8; ++i) old[i] = a[kRing[i]];
    // true: each place takes the value of the next place clockwise (values move counter-clockwise).
    for (int i = 0; i < 8; ++i) a[kRing[i]] = old[direction ? (i + 1) % 8 : (i + 7) % 8];
}

}  // namespace

// Creates both arrays, zeroed, for the current size; earlier coefficients are lost.
void IPG_FILTER::Allocate() {
    const size_t n = static_cast<size_t>(SizeX) * static_cast<size_t>(SizeY);
    DataFilter.reset(new int[n]());
    DatadFilter.reset(new double[n]());
}

// With null data the coefficients stay zero. Otherwise data must hold as many values as the
// adjusted size: a request for 0 x 5 becomes 1 x 5 and reads five values.
IPG_FILTER::IPG_FILTER(const int* data, short sizeX, short sizeY)
    : SizeX(std::max<short>(sizeX, 1)), SizeY(std::max<short>(sizeY, 1)) {
    DataFilter.reset(new int[static_cast<size_t>(SizeX) * SizeY]());
    SetDataFilter(data);
}

// Same rules as the integer constructor, but only the double array is created.
IPG_FILTER::IPG_FILTER(const double* data, short sizeX, short sizeY)
    : SizeX(std::max<short>(sizeX, 1)), SizeY(std::max<short>(sizeY, 1)) {
    DatadFilter.reset(new double[static_cast<size_t>(SizeX) * SizeY]());
    SetDatadFilter(data);
}

// Deep copy; source must not be null. Only the arrays present in the source are created, so the
// copy resolves its coefficients from the same kind of array.
IPG_FILTER::IPG_FILTER(const IPG_FILTER* source) : SizeX(source->SizeX), SizeY(source->SizeY) {
    const size_t n = static_cast<size_t>(SizeX) * SizeY;
    if (source->DataFilter) {
        DataFilter.reset(new int[n]);
        std::copy(source->DataFilter.get(), source->DataFilter.get() + n, DataFilter.get());
    }
    if (source->DatadFilter) {
        DatadFilter.reset(new double[n]);
        std::copy(source->DatadFilter.get(), source->DatadFilter.get() + n, DatadFilter.get());
    }
}

// Loads a predefined kernel by its number. An unknown number falls back to the first entry, the
// 3x3 kernel of ones.
IPG_FILTER::IPG_FILTER(int n) {
    const CatalogueKernel* k = &kCatalogue[0];
    for (const CatalogueKernel& entry : kCatalogue)
        if (entry.number == n) k = &entry;
    SetSizeX(k->size);
    SetSizeY(k->size);
    // The size setters have just created a zeroed double array. It must go, or it would hide the
    // integer coefficients loaded next.
    DatadFilter.reset();
    SetDataFilter(k->c);
}

IPG_FILTER::~IPG_FILTER() = default;

// The returned array is built on the first call and lives until the program ends, so the caller
// must not free it. count receives its length.
const int* IPG_FILTER::CatalogueNumbers(int& count) {
    static const Numbers numbers;
    count = kCatalogueSize;
    return numbers.n;
}

// Reads a coefficient by its row-by-row position; positions outside the grid give 0.
double IPG_FILTER::GetIndex(short i) const {
    if (i < 0 || i >= static_cast<int>(SizeX) * SizeY) return 0.0;
    if (DatadFilter) return DatadFilter[static_cast<size_t>(i)];
    if (DataFilter) return DataFilter[static_cast<size_t>(i)];
    return 0.0;
}

// Reads a coefficient by column x and row y, giving 0 outside the grid. In a 3x3 kernel, x = 2 and
// y = 1 is position 1 * 3 + 2 = 5.
int IPG_FILTER::GetFilterValue(short x, short y) const {
    if (x < 0 || y < 0 || x >= SizeX || y >= SizeY) return 0;
    const size_t i = static_cast<size_t>(y) * SizeX + x;
    if (DatadFilter) {
        // Truncation toward zero; a coefficient beyond the int range saturates.
        const double v = std::trunc(DatadFilter[i]);
        // Only NaN differs from itself. It would pass through the clamp, and converting it to int
        // is undefined.
        if (!(v == v)) return 0;
        return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
    }
    return DataFilter ? DataFilter[i] : 0;
}

// Copies SizeX * SizeY values, so data must hold at least that many. Nothing happens when data is
// null or there is no integer array, as in an object built from doubles.
void IPG_FILTER::SetDataFilter(const int* data) {
    if (data == nullptr || !DataFilter) return;
    std::copy(data, data + static_cast<size_t>(SizeX) * SizeY, DataFilter.get());
}

// Counterpart for doubles; likewise it does not create a missing array.
void IPG_FILTER::SetDatadFilter(const double* data) {
    if (data == nullptr || !DatadFilter) return;
    std::copy(data, data + static_cast<size_t>(SizeX) * SizeY, DatadFilter.get());
}

// Changing one dimension discards all coefficients, even when the value is the same as before.
void IPG_FILTER::SetSizeX(short sizeX) {
    SizeX = std::max<short>(sizeX, 1);
    Allocate();
}

void IPG_FILTER::SetSizeY(short sizeY) {
    SizeY = std::max<short>(sizeY, 1);
    Allocate();
}

// One call is one 45 degree step, so eight calls in the same direction restore the kernel. Returns
// false, with the coefficients unchanged, when there are none or the size is not 3x3.
bool IPG_FILTER::RotateFilter(bool direction) {
    if (!DataFilter && !DatadFilter) return false;
    if (SizeX != 3 || SizeY != 3) {
        Ipg_Message("la rotation des filtres non 3x3 n'est pas gérée : RotateFilter");
        return false;
    }
    if (DatadFilter) {
        Rotate(DatadFilter.get(), direction);
    } else {
        Rotate(DataFilter.get(), direction);
    }
    return true;
}

// Sum of the coefficients, or 1 when there are none. Kernel 2 gives 16, while an edge kernel such
// as 6 gives 0, so code dividing by the result has to handle zero.
float IPG_FILTER::GetFactor() const {
    if ((!DataFilter && !DatadFilter) || SizeX == 0 || SizeY == 0) return 1.0f;
    const size_t n = static_cast<size_t>(SizeX) * SizeY;
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        if (DatadFilter) {
            sum = static_cast<float>(sum + DatadFilter[i]);
        } else {
            sum += static_cast<float>(DataFilter[i]);
        }
    }
    return sum;
}
