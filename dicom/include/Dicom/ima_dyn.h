// The display window of a grey image: maps every stored pixel value (real value x precision) to a
// display index 0-255, which the colour table then turns into a colour.
// The window (begin, end): values below begin give 0, values at or above end give 255, values in
// between floor((v - begin) x 255 / (end - begin)), the product taken in 64 bits. The data range
// (dataMin, dataMax) is the span of values the mapping covers; dataMax never exceeds 2^24
// (16777216, just below the binary marker) unless the minimum given lies above it.
// Right after construction the mapping is a rounded ramp over the whole range instead:
// k x s rounded half up, k = v - dataMin, s = 255 / (dataMax - dataMin) held as a float. It stays
// until the window or the range first changes.
// Ranges of at most kTableBound values are held as a byte table (one read per pixel); wider ranges
// (32-bit images, values far below zero) are mapped by computing the same rule per value, so the
// memory of a window never exceeds kTableBound bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class IMA_DYN {
  public:
    // Largest number of values held as a table: every 8- and 16-bit image.
    static constexpr uint32_t kTableBound = 65537;
    // Largest maximum of a data range (the value below the binary marker).
    static constexpr int32_t kMaxValue = 16777216;

    // Range and window from (min, max): a maximum above 2^24 becomes 2^24, then the pair is
    // ordered (swapped when reversed; x, x gives x - 1, x for x > 0 and x, x + 1 otherwise).
    // The mapping is the rounded ramp.
    IMA_DYN(int32_t min, int32_t max);
    IMA_DYN(const IMA_DYN& other);
    IMA_DYN& operator=(const IMA_DYN&) = delete;
    ~IMA_DYN();

    // Sets the window and refills the mapping by the window rule. begin below dataMin becomes
    // dataMin, end above dataMax becomes dataMax; when that pair equals the current window
    // nothing changes and the result is false. The pair is then ordered as in the constructor
    // (so a degenerate pair is refilled each time it is passed).
    bool ChangeDyn(int32_t begin, int32_t end);
    // Sets a new data range and refills the mapping from the current window, which is kept (it may
    // then reach outside the range). False, nothing changed, when (min, max) is the current range.
    // The maximum is clamped as in the constructor; x, x gives x - 1, x for x > 0, else 0, 1.
    bool Rebuild(int32_t min, int32_t max);
    // Takes the range, window and mapping of other.
    void CopyDyn(const IMA_DYN& other);

    // Values of the data range: dataMax - dataMin + 1.
    uint32_t GetSize() const { return size; }
    // Bytes of the table actually held: GetSize() up to kTableBound, 0 beyond.
    uint32_t GetTableSize() const { return table ? size : 0; }
    // Width of the window, end - begin (saturated to the int range).
    int32_t GetSizeUsed() const;
    int32_t GetDataMin() const { return dataMin; }
    int32_t GetDataMax() const { return dataMax; }
    int32_t GetBegin() const { return begin; }
    int32_t GetEnd() const { return end; }

    // Display index of a stored value: 0 below dataMin; the index of dataMax above it.
    unsigned char GetValue(int32_t value) const {
        if (value < dataMin) return 0;
        if (value > dataMax) value = dataMax;
        if (table) return table[static_cast<uint32_t>(static_cast<int64_t>(value) - dataMin)];
        return Compute(value);
    }
    // True when GetValue reads a table (the display's fast path).
    bool HasTable() const { return table != nullptr; }
    // The table (null beyond kTableBound): entry k is the index of dataMin + k.
    const unsigned char* GetTable() const { return table.get(); }

  private:
    // The index of a value inside the data range, by the current mapping.
    unsigned char Compute(int32_t value) const;
    unsigned char RampEntry(uint64_t k) const;
    void SetRange(int64_t lo, int64_t hi);
    void Refill();
    void FillRule();
    void FillRamp();

    uint32_t size = 0;
    std::unique_ptr<unsigned char[]> table;
    int32_t dataMin = 0;
    int32_t dataMax = 1;
    int32_t begin = 0;
    int32_t end = 1;
    // The rounded ramp of construction is in force; s = rampMantissa / 2^rampShift exactly.
    bool ramp = false;
    uint64_t rampMantissa = 0;
    int rampShift = 0;
};
