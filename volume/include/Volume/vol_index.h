// Label volumes: a grid of 32-bit labels (VOL_INDEX) or floats (VOL_INDEX_FLOAT) with the voxel
// layout of the voxel store (x fastest, then y, then z) but no geometry, precision or no-value
// mark. The segmentation sessions store in one the sample that stands for each voxel (-1: none).
//
// Conventions:
// - Every byte of a new or resized volume is 0xFF: labels -1, floats NaN. The minimum and maximum
//   are 255 after construction and SetSize; SetValue only widens them, Init and SetMinMax set them
//   from the contents, copies take them from their source.
// - The element count is x * y * z; a size below 1, or a count beyond the int range, is refused. A refused
// size
//   or allocation leaves no buffer, and every operation checks for that.
// - Misuse is reported in French information messages (caption "Information").
// - Text file: x, y, z, then every element in buffer order, one number per line ("%d" for
//   labels, "%f" for floats, "." whatever the locale, "nan" for NaN); any white space separates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

template <typename T>
class VOL_INDEX_T {
  public:
    // Fills with 0xFF bytes; a count below 1: "Attention! La taille spécifiée est incorrecte!",
    // no buffer.
    VOL_INDEX_T(int x, int y, int z);
    // Copies sizes, elements and range. A count below 1: "Attention! la taille spécifiée est
    // incorrecte!"; a source without buffer: "Attention! indexIn.GetIDataAddress() retourne un
    // pointeur NULL!"; both leave no buffer and the range 255.
    VOL_INDEX_T(const VOL_INDEX_T& source);
    ~VOL_INDEX_T();
    // SetSize with the source's sizes (stops when refused), then its elements and range when it
    // has a buffer. Self-assignment does nothing.
    VOL_INDEX_T& operator=(const VOL_INDEX_T& source);

    T* GetIDataAddress() const { return values.get(); }
    int GetXSize() const { return xSize; }
    int GetYSize() const { return ySize; }
    int GetZSize() const { return zSize; }
    T GetMin() const { return minimum; }
    T GetMax() const { return maximum; }

    // The element; 0 with "Attention! ivalues = NULL!" or "Attention! Indice x hors limites!"
    // (y, z alike), checked in that order.
    T GetValue(int x, int y, int z) const;
    // Stores v and widens the range; false with the "Erreur! ..." form of the same messages.
    bool SetValue(const int x, const int y, const int z, const T v);
    // Range from the elements (labels from INT_MAX and INT_MIN, floats from the first element; a
    // NaN never replaces a bound). False with "Erreur! Taille incorrecte!" or "Erreur! ivalues =
    // NULL!".
    bool SetMinMax();
    // New sizes, every byte 0xFF, range 255, even when the count is unchanged. A count below 1:
    // "Erreur! La nouvelle taille spécifiée est incorrecte!", false, nothing changed.
    [[nodiscard]] bool SetSize(const int x, const int y, const int z);
    // Every element v, range (v, v); false without buffer.
    [[nodiscard]] bool Init(T v);

    // False without buffer; "Erreur! Impossible d'ouvrir le fichier: " + path when the file cannot
    // be written (written under a temporary name, renamed when complete).
    [[nodiscard]] bool SaveToFile(const std::string& path) const;
    // Replaces sizes and elements by the file's, then SetMinMax. False, volume unchanged, with
    // "Erreur! Impossible d'ouvrir le fichier: " + path when it cannot be read, SetSize's message
    // for sizes below 1, or "Erreur! Fichier incorrect: " + path + " (" + problem + ")" for sizes
    // the file cannot hold, a value that does not parse, or fewer values than the sizes say.
    [[nodiscard]] bool LoadFromFile(const std::string& path);

  private:
    struct Free {
        void operator()(T* p) const;
    };
    // Element count, or 0 when the sizes give a count below 1 or beyond the int range.
    static size_t Count(int x, int y, int z);
    size_t Count() const { return Count(xSize, ySize, zSize); }
    void Fill();

    int32_t xSize = 0;
    int32_t ySize = 0;
    int32_t zSize = 0;
    std::unique_ptr<T[], Free> values;
    T minimum = 255;
    T maximum = 255;
};

using VOL_INDEX = VOL_INDEX_T<int32_t>;
using VOL_INDEX_FLOAT = VOL_INDEX_T<float>;

extern template class VOL_INDEX_T<int32_t>;
extern template class VOL_INDEX_T<float>;
