// Colour look-up tables: turn the display index 0-255 of a pixel into an RGB colour. A table is
// built by one of 19 types (grey ramps, single-colour ramps, colour scales between fixed stops,
// integer colour ramps, a stepped scale); some follow the table range (begin, end) inside 0-255,
// "Exponential" follows a coefficient. A table whose size is not 256 is a grey ramp (i mod 256)
// whatever its type.
// Type ids and names (IMA_LUT_TYPES): 0 "Normal", 1 "Inverse", 2 "Sinusoidal", 3 "Exponential",
// 4 "Rainbow", 5 "PET", 6 "Merged", 7 "Red", 8 "Green", 9 "Blue", 10 "Hot Iron", 11 "Hot Cold",
// 12 "Native" (colours taken with CopyLut; rebuilding it gives black), 13 "MN", 14 "MN Diff",
// 15 "Gold", 16 "Litt_ArcEnCiel", 17 "Litt_Uni", 18 "" (a stepped scale without a name).
// Only Normal, Inverse, Red, Green and Blue follow the range when it is changed; PET, Merged, MN and
// MN Diff read the stored range whenever they are built.
// A true result of a change tells the caller to rebuild the display image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One colour, three bytes packed (an array of them takes 3 bytes per colour).
struct IMA_RGB {
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
};
static_assert(sizeof(IMA_RGB) == 3, "colours are packed");

// One row of the type list.
struct IMA_LUT_TYPE {
    unsigned short id = 0;
    std::string name;
    bool affectedByRange = false;
};

// The list of the 19 table types, in id order.
class IMA_LUT_TYPES {
  public:
    IMA_LUT_TYPES();

    unsigned short GetNumberOfLUTTypes() const { return numberOfLUTTypes; }
    // Row id; for an id of 19 or more a row with that id, an empty name and no range.
    IMA_LUT_TYPE GetLUTType(const unsigned short id) const;
    std::string GetName(const unsigned short id) const;
    bool IsAffectedByRange(const unsigned short id) const;
    // Id of the first row whose name equals name exactly (case-sensitive); the empty name is 18;
    // -1 when none.
    short GetId(const std::string& name) const;

  private:
    unsigned short numberOfLUTTypes = 19;
    std::vector<IMA_LUT_TYPE> lutTypes;
};

class IMA_LUT {
  public:
    static constexpr short kNumberOfTypes = 19;

    // 256 entries, "Normal", coefficient 0, range 0-255, built.
    IMA_LUT();
    // n entries, "Normal", coefficient 0, range 0-255; no table for n = 0.
    explicit IMA_LUT(unsigned int n);
    // n entries of the type (0 for a type outside 0-18), coefficient coef (0 when negative, a NaN
    // kept), range 0-255, built.
    IMA_LUT(unsigned int n, short type, float coef);
    IMA_LUT(const IMA_LUT& other);
    IMA_LUT& operator=(const IMA_LUT&) = delete;
    ~IMA_LUT();

    // Rebuilds every entry from the size, type, range and coefficient.
    void InitLut();
    // Switches to the type. A coefficient that is not negative (a NaN counts as negative) and
    // differs from the current one is stored first; for type 3 the table is then rebuilt (true).
    // Otherwise false for the current type or a type outside 0-18, else the type is built (true).
    bool ChangeLut(const short type, float coef);
    // Sets the type and range. Type outside 0-18: false. The current range: false for the current
    // type, else the type is built (true). A new range is stored ordered (b = e gives b, e + 1, or
    // 254, 255 at the top); then a type that does not follow the range keeps the table as it is
    // (false, the range applies at the next build), any other type is built (true).
    bool ChangeLut(const short type, unsigned char b, unsigned char e);
    // Stores the coefficient (any value); true, after a rebuild, when the table is "Exponential".
    // False when it equals the current one.
    bool SetExpCoef(float coef);

    // One component, or the whole entry; ignored without a table or beyond it.
    void SetR(unsigned int index, unsigned char v);
    void SetG(unsigned int index, unsigned char v);
    void SetB(unsigned int index, unsigned char v);
    void SetValue(unsigned int index, IMA_RGB c);
    void SetValue(unsigned int index, unsigned char r, unsigned char g, unsigned char b);
    // n colours from outside; the table takes size n and the type 12 ("Native"); range and
    // coefficient stay. A null array with n > 0 leaves every entry black.
    void CopyLut(unsigned int n, const IMA_RGB* colours);
    // Size, type, coefficient, range and entries of other.
    void CopyLut(const IMA_LUT& other);

    unsigned int GetSize() const { return size; }
    int GetSizeUsed() const { return end - begin; }
    float GetExpCoef() const { return expCoef; }
    short GetCurrentLut() const { return currentLut; }
    // The entry; black beyond the table.
    IMA_RGB GetValue(unsigned int index) const;
    unsigned char GetBegin() const { return begin; }
    unsigned char GetEnd() const { return end; }
    // One component; 0 beyond the table or without one.
    unsigned char GetR(unsigned int index) const { return index < size && values ? values[3 * index] : 0; }
    unsigned char GetG(unsigned int index) const {
        return index < size && values ? values[3 * index + 1] : 0;
    }
    unsigned char GetB(unsigned int index) const {
        return index < size && values ? values[3 * index + 2] : 0;
    }
    // The type list the table carries.
    const IMA_LUT_TYPES& GetTypes() const { return types; }

  private:
    void Allocate(unsigned int n);
    void Put(unsigned int i, int r, int g, int b);
    void BuildStops(const unsigned char (*stops)[3]);

    unsigned int size = 0;
    std::unique_ptr<unsigned char[]> values;
    unsigned char begin = 0;
    unsigned char end = 255;
    short currentLut = 0;
    float expCoef = 0.0f;
    IMA_LUT_TYPES types;
};
