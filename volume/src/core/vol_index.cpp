// Label volumes and their text file.
#include <Standard/std_files.h>
#include <Standard/std_raster.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_index.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "vol_number_text.h"

namespace {

// Holds a three-dimensional grid of int32_t or float values in one malloc'd block and moves it to
// and from a text file: three sizes, then the values one per line, x running fastest. Count
// answers 0 for sizes that cannot be used, and assignment and loading both obtain their block
// through SetSize, which fills it with 0xFF bytes. Loading parses into a separate object and takes
// over its block after the last value has been read, so a bad file leaves the current grid as it
// was. The minimum and maximum are cached beside the values; SetValue only widens them, SetMinMax
// recomputes them.
void Say(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

const char* const NoMemory = "Impossible d'allouer de la mémoire pour l'objet VOL_INDEX!";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The numbers of a label file, token by token.
class Numbers {
  public:
    // Keeps a reference, not a copy: the string must outlive the reader.
    explicit Numbers(const std::string& t) : text(t) {}

    // Blanks count too, so this is an upper bound on what is left to parse. pos stops at
    // text.size(), so the subtraction cannot wrap.
    size_t Remaining() const { return text.size() - pos; }

    // False at the end of the text.
    bool Next(std::string& token) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        const size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos])) ++pos;
        token.assign(text, start, pos - start);
        // The token is empty only when skipping the blanks has already reached the end.
        return !token.empty();
    }

  private:
    const std::string& text;
    size_t pos = 0;
};

// Without a leading '+', which from_chars does not take.
std::string_view Unsigned(const std::string& t) {
    // The view points into t, so it is valid only as long as the token is. One sign is dropped:
    // "+5" gives "5", while "++5" keeps a '+' and is then refused by from_chars.
    std::string_view v(t);
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    return v;
}

// The whole token must be used up: "12" is taken, "12.5" stops at the point and fails, and a
// number outside int32_t fails on r.ec.
bool Parse(const std::string& token, int32_t& v) {
    const std::string_view t = Unsigned(token);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool Parse(const std::string& token, float& v) {
    std::string t(Unsigned(token));
    // Old files written under a comma locale.
    for (char& c : t)
        if (c == ',') c = '.';
    double d = 0.0;
    // from_chars also takes "nan" and "inf", so the "nan" that Text writes can be read back. For a
    // number out of range it still moves ptr past the digits, which is why the end of the token is
    // tested before the error code.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (t.empty() || r.ptr != t.data() + t.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: the infinity or zero the number tends to.
        d = std::strtod(t.c_str(), nullptr);
    } else if (r.ec != std::errc()) {
        return false;
    }
    v = static_cast<float>(d);
    return true;
}

std::string Text(int32_t v) {
    return std::to_string(v);
}

std::string Text(float v) {
    // Fill's bytes read as a NaN with its sign bit set; a fixed word keeps sign and payload out of
    // the file.
    if (std::isnan(v)) return "nan";
    return Vol_FixedText(static_cast<double>(v), 6);
}

}  // namespace

template <typename T>
void VOL_INDEX_T<T>::Free::operator()(T* p) const {
    // The block comes from malloc, so it must go back through free and not delete.
    std::free(p);
}

template <typename T>
size_t VOL_INDEX_T<T>::Count(int x, int y, int z) {
    // Each size at least 1: two negative sizes would otherwise make a positive count.
    if (x < 1 || y < 1 || z < 1) return 0;
    // The first product is held to the int range before z comes in, so the second cannot overflow
    // 64 bits. 2000 x 2000 x 1000 gives 4,000,000,000, above INT_MAX, and so counts as 0.
    const int64_t c = int64_t{x} * y;
    if (c > INT_MAX || c < INT_MIN) return 0;
    const int64_t n = c * z;
    return n < 1 || n > INT_MAX ? 0 : static_cast<size_t>(n);
}

template <typename T>
void VOL_INDEX_T<T>::Fill() {
    // An int32_t element becomes -1 and a float a NaN. The block must exist already; both callers
    // allocate first.
    std::memset(values.get(), 0xFF, Count() * sizeof(T));
}

template <typename T>
VOL_INDEX_T<T>::VOL_INDEX_T(int x, int y, int z) : xSize(x), ySize(y), zSize(z) {
    // A refused size or a failed allocation leaves the object without a block but with the sizes
    // it was given, so the other methods test values and not only the sizes.
    if (Count() == 0) {
        Say("Attention! La taille spécifiée est incorrecte!");
        return;
    }
    values.reset(static_cast<T*>(std::malloc(Count() * sizeof(T))));
    if (!values) {
        Say(NoMemory);
        return;
    }
    Fill();
}

template <typename T>
VOL_INDEX_T<T>::VOL_INDEX_T(const VOL_INDEX_T& source)
    : xSize(source.xSize), ySize(source.ySize), zSize(source.zSize) {
    if (Count() == 0) {
        Say("Attention! la taille spécifiée est incorrecte!");
        return;
    }
    if (!source.values) {
        Say("Attention! indexIn.GetIDataAddress() retourne un pointeur NULL!");
        return;
    }
    values.reset(static_cast<T*>(std::malloc(Count() * sizeof(T))));
    if (!values)
        Say(NoMemory);
    else
        std::memcpy(values.get(), source.values.get(), Count() * sizeof(T));
    minimum = source.minimum;
    maximum = source.maximum;
}

template <typename T>
VOL_INDEX_T<T>::~VOL_INDEX_T() = default;

template <typename T>
VOL_INDEX_T<T>& VOL_INDEX_T<T>::operator=(const VOL_INDEX_T& source) {
    if (this == &source) return *this;
    // SetSize refuses bad sizes before touching anything, so such a source leaves this object
    // unchanged. A source with good sizes but no block leaves this one with those sizes and the
    // 0xFF fill.
    if (!SetSize(source.xSize, source.ySize, source.zSize)) return *this;
    if (!source.values) return *this;
    std::memcpy(values.get(), source.values.get(), Count() * sizeof(T));
    minimum = source.minimum;
    maximum = source.maximum;
    return *this;
}

template <typename T>
T VOL_INDEX_T<T>::GetValue(int x, int y, int z) const {
    // The block is tested first, then x, y and z, and only the first problem is reported. The 0
    // returned afterwards cannot be told from a stored 0.
    const char* problem = !values               ? "Attention! ivalues = NULL!"
                          : x < 0 || x >= xSize ? "Attention! Indice x hors limites!"
                          : y < 0 || y >= ySize ? "Attention! Indice y hors limites!"
                          : z < 0 || z >= zSize ? "Attention! Indice z hors limites!"
                                                : nullptr;
    if (problem) {
        Say(problem);
        return 0;
    }
    // The index is built in size_t so the products are not made in int. In a 4 x 3 x 2 grid, (1,
    // 2, 1) is 1 + 4 * (2 + 3 * 1) = 21.
    return values[size_t(x) + size_t(xSize) * (size_t(y) + size_t(ySize) * size_t(z))];
}

template <typename T>
bool VOL_INDEX_T<T>::SetValue(const int x, const int y, const int z, const T v) {
    const char* problem = !values               ? "Erreur! ivalues = NULL!"
                          : x < 0 || x >= xSize ? "Erreur! Indice x hors limites!"
                          : y < 0 || y >= ySize ? "Erreur! Indice y hors limites!"
                          : z < 0 || z >= zSize ? "Erreur! Indice z hors limites!"
                                                : nullptr;
    if (problem) {
        Say(problem);
        return false;
    }
    values[size_t(x) + size_t(xSize) * (size_t(y) + size_t(ySize) * size_t(z))] = v;
    // Overwriting the voxel that held the extreme does not narrow the range again; that takes a
    // SetMinMax.
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
    return true;
}

template <typename T>
bool VOL_INDEX_T<T>::SetMinMax() {
    if (Count() == 0) {
        Say("Erreur! Taille incorrecte!");
        return false;
    }
    if (!values) {
        Say("Erreur! ivalues = NULL!");
        return false;
    }
    const size_t n = Count();
    T low, high;
    size_t first = 0;
    // Integers can start from the limits of int, since the first value then replaces both. Floats
    // may lie beyond those limits, so they start from the first value and the scan begins at the
    // second.
    if constexpr (std::is_integral_v<T>) {
        low = INT_MAX;
        high = INT_MIN;
    } else {
        low = high = values[0];
        first = 1;
    }
    for (size_t i = first; i < n; ++i) {
        if (values[i] < low) low = values[i];
        if (values[i] > high) high = values[i];
    }
    minimum = low;
    maximum = high;
    return true;
}

template <typename T>
bool VOL_INDEX_T<T>::SetSize(const int x, const int y, const int z) {
    const size_t n = Count(x, y, z);
    if (n == 0) {
        Say("Erreur! La nouvelle taille spécifiée est incorrecte!");
        return false;
    }
    // The block is reused when the number of values is the same, as from 2 x 6 x 1 to 3 x 4 x 1;
    // the old values are overwritten by Fill in either case.
    if (n != Count() || !values) {
        // The old block is released first, so the two are never held together. If the allocation
        // then fails, the old values are gone and the object has no block.
        values.reset();
        values.reset(static_cast<T*>(std::malloc(n * sizeof(T))));
        if (!values) {
            Say(NoMemory);
            return false;
        }
    }
    xSize = x;
    ySize = y;
    zSize = z;
    Fill();
    minimum = maximum = 255;
    return true;
}

template <typename T>
bool VOL_INDEX_T<T>::Init(T v) {
    if (!values || Count() == 0) return false;
    const size_t n = Count();
    for (size_t i = 0; i < n; ++i) values[i] = v;
    // Every value is v, so the range is known without a scan.
    minimum = maximum = v;
    return true;
}

template <typename T>
bool VOL_INDEX_T<T>::SaveToFile(const std::string& path) const {
    if (!values || Count() == 0) return false;
    std::string text = Text(xSize) + "\n" + Text(ySize) + "\n" + Text(zSize) + "\n";
    const size_t n = Count();
    // A first estimate only: enough for three digits and a newline. Floats with six decimals are
    // longer, and the string grows as needed.
    text.reserve(text.size() + n * 4);
    for (size_t i = 0; i < n; ++i) {
        text += Text(values[i]);
        text += '\n';
    }
    std::string error;
    if (!Std_SaveFileSafely(path, text, error)) {
        Say("Erreur! Impossible d'ouvrir le fichier: " + path);
        return false;
    }
    return true;
}

template <typename T>
bool VOL_INDEX_T<T>::LoadFromFile(const std::string& path) {
    std::string text;
    std::string readError;  // a pipe or a device is refused unread: it would block or never end
    if (!Std_ReadFileText(path, text, readError)) {
        Say("Erreur! Impossible d'ouvrir le fichier: " + path);
        return false;
    }
    auto bad = [&path](const std::string& problem) {
        Say("Erreur! Fichier incorrect: " + path + " (" + problem + ")");
        return false;
    };
    Numbers numbers(text);
    std::string token;
    int32_t sizes[3] = {0, 0, 0};
    for (int32_t& s : sizes) {
        if (!numbers.Next(token)) break;  // a missing size stays 0, which SetSize refuses
        if (!Parse(token, s)) return bad("taille illisible");
    }
    // Counted before any allocation, so the sizes can be held against the length of the text.
    // Sizes 100 100 100 ask for a million values, and a file of a few lines is refused without
    // reserving memory for them.
    const size_t n = Count(sizes[0], sizes[1], sizes[2]);
    if (n == 0) {
        Say("Erreur! La nouvelle taille spécifiée est incorrecte!");
        return false;
    }
    // Every value takes a character and a separator (the last one excepted).
    if (n > numbers.Remaining() / 2 + 1) return bad("tailles supérieures à ce que le fichier contient");
    // Starts as 1 x 1 x 1 because the constructor reports a zero size; SetSize then gives it the
    // sizes from the file.
    VOL_INDEX_T read(1, 1, 1);
    if (!read.SetSize(sizes[0], sizes[1], sizes[2])) return false;
    // Exactly n values are read; whatever follows them in the file is ignored.
    for (size_t i = 0; i < n; ++i) {
        if (!numbers.Next(token)) return bad("valeurs manquantes");
        if (!Parse(token, read.values[i])) return bad("valeur illisible");
    }
    read.SetMinMax();
    // Nothing can fail from here on. The swap hands the old block to read, which frees it on
    // return.
    xSize = read.xSize;
    ySize = read.ySize;
    zSize = read.zSize;
    values.swap(read.values);
    minimum = read.minimum;
    maximum = read.maximum;
    return true;
}

// The member bodies are in this source file, so each element type used elsewhere must be
// instantiated here or it will not link.
template class VOL_INDEX_T<int32_t>;
template class VOL_INDEX_T<float>;
