// Colour look-up tables: the type list and the 19 table builders.
#include <Dicom/ima_lut.h>

#include <cmath>
#include <cstring>

namespace {

struct TypeRow {
    const char* name;
    bool affectedByRange;
};

constexpr TypeRow kTypes[IMA_LUT::kNumberOfTypes] = {
    {"Normal", true},          {"Inverse", true},   {"Sinusoidal", false}, {"Exponential", false},
    {"Rainbow", false},        {"PET", false},      {"Merged", false},     {"Red", true},
    {"Green", true},           {"Blue", true},      {"Hot Iron", false},   {"Hot Cold", false},
    {"Native", false},         {"MN", false},       {"MN Diff", false},    {"Gold", false},
    {"Litt_ArcEnCiel", false}, {"Litt_Uni", false}, {"", false},
};

// Colour stops of the interpolated scales.
constexpr unsigned char kPet[16][3] = {
    {0, 0, 0},     {0, 0, 64},    {0, 16, 128},    {16, 32, 160},   {16, 96, 160}, {32, 192, 255},
    {0, 192, 223}, {0, 160, 0},   {128, 255, 0},   {255, 255, 0},   {255, 128, 0}, {255, 0, 0},
    {255, 32, 64}, {255, 0, 128}, {255, 223, 223}, {255, 255, 255},
};
constexpr unsigned char kMn[16][3] = {
    {0, 0, 0},       {15, 5, 60},     {20, 15, 105},   {45, 35, 175},   {105, 150, 230}, {115, 190, 230},
    {150, 240, 185}, {55, 225, 35},   {255, 255, 0},   {254, 226, 131}, {254, 214, 75},  {243, 168, 27},
    {243, 43, 20},   {253, 167, 157}, {250, 220, 220}, {255, 255, 255},
};
constexpr unsigned char kMnDiff[16][3] = {
    {0, 0, 0},    {20, 0, 0},   {65, 5, 0},   {85, 5, 0},   {110, 10, 0}, {130, 10, 0},
    {155, 12, 0}, {168, 13, 0}, {185, 15, 0}, {200, 15, 0}, {220, 17, 0}, {230, 0, 0},
    {230, 17, 0}, {230, 25, 0}, {240, 0, 0},  {255, 0, 0},
};

// The stepped scale of type 18: last entry of each step and its colour.
struct Step {
    int last;
    unsigned char r, g, b;
};
constexpr Step kSteps[] = {
    {5, 0, 0, 0},      {10, 0, 0, 255},   {20, 0, 128, 255},    {30, 128, 255, 0},
    {40, 0, 255, 0},   {50, 255, 255, 0}, {70, 250, 190, 50},   {80, 255, 150, 50},
    {90, 200, 100, 0}, {100, 255, 0, 0},  {255, 255, 255, 255},
};

// A real grey level truncated toward zero into a byte; values beyond 0-255 (a negative exponential
// coefficient) are held at the ends, a NaN gives 0.
int TruncByte(double g) {
    if (!(g > 0.0)) return 0;
    if (g >= 255.0) return 255;
    return static_cast<int>(g);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Type list

IMA_LUT_TYPES::IMA_LUT_TYPES() {
    lutTypes.reserve(numberOfLUTTypes);
    for (unsigned short id = 0; id < numberOfLUTTypes; ++id) {
        lutTypes.push_back(IMA_LUT_TYPE{id, kTypes[id].name, kTypes[id].affectedByRange});
    }
}

IMA_LUT_TYPE IMA_LUT_TYPES::GetLUTType(const unsigned short id) const {
    if (id < lutTypes.size()) return lutTypes[id];
    return IMA_LUT_TYPE{id, "", false};
}

std::string IMA_LUT_TYPES::GetName(const unsigned short id) const {
    return id < lutTypes.size() ? lutTypes[id].name : std::string();
}

bool IMA_LUT_TYPES::IsAffectedByRange(const unsigned short id) const {
    return id < lutTypes.size() && lutTypes[id].affectedByRange;
}

short IMA_LUT_TYPES::GetId(const std::string& name) const {
    for (const IMA_LUT_TYPE& row : lutTypes) {
        if (row.name == name) return static_cast<short>(row.id);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------------
// Table

IMA_LUT::IMA_LUT() : IMA_LUT(256) {}

IMA_LUT::IMA_LUT(unsigned int n) {
    Allocate(n);
    InitLut();
}

IMA_LUT::IMA_LUT(unsigned int n, short type, float coef) {
    Allocate(n);
    if (coef < 0.0f) coef = 0.0f;
    expCoef = coef;
    currentLut = type >= 0 && type < kNumberOfTypes ? type : 0;
    InitLut();
}

IMA_LUT::IMA_LUT(const IMA_LUT& other) {
    CopyLut(other);
}

IMA_LUT::~IMA_LUT() = default;

void IMA_LUT::Allocate(unsigned int n) {
    if (n != size || (n > 0 && !values)) {
        values = n > 0 ? std::make_unique<unsigned char[]>(3 * size_t{n}) : nullptr;
    }
    size = n;
}

void IMA_LUT::Put(unsigned int i, int r, int g, int b) {
    values[3 * i] = static_cast<unsigned char>(r);
    values[3 * i + 1] = static_cast<unsigned char>(g);
    values[3 * i + 2] = static_cast<unsigned char>(b);
}

// Interpolation between 16 stops over the range; black outside it. t = 15 i / 255 in single
// precision decides the stop and the fraction, the product is exact in double.
void IMA_LUT::BuildStops(const unsigned char (*stops)[3]) {
    for (unsigned int i = 0; i < 256; ++i) {
        if (i < begin || i > end) {
            Put(i, 0, 0, 0);
            continue;
        }
        const float t = 15.0f * static_cast<float>(i) / 255.0f;
        const int k = static_cast<int>(t);
        if (k >= 15) {
            Put(i, stops[15][0], stops[15][1], stops[15][2]);
            continue;
        }
        const double f = static_cast<double>(t - static_cast<float>(k));
        int c[3];
        for (int j = 0; j < 3; ++j) {
            c[j] = stops[k][j] + static_cast<int>((stops[k + 1][j] - stops[k][j]) * f);
        }
        Put(i, c[0], c[1], c[2]);
    }
}

void IMA_LUT::InitLut() {
    if (!values) return;
    if (size != 256) {
        for (unsigned int i = 0; i < size; ++i) Put(i, i % 256, i % 256, i % 256);
        return;
    }
    const int B = begin;
    const int E = end;
    // The ramp of the range for types 0 and 7 to 9.
    auto ramp = [&](int i) { return i < B ? 0 : i > E ? 255 : (i - B) * 255 / (E - B); };
    for (int i = 0; i < 256; ++i) {
        int g = 0;
        switch (currentLut) {
            case 0:
                g = ramp(i);
                Put(i, g, g, g);
                break;
            case 1:
                if (i < B) {
                    g = 255;
                } else if (i > E) {
                    g = 0;
                } else {
                    // Each step rounded to extended precision: 65 and 66 both give 189.
                    const long double q = static_cast<long double>(i - B) / static_cast<long double>(E - B);
                    const long double level = (1.0L - q) * 255.0L;
                    g = static_cast<int>(level);
                }
                Put(i, g, g, g);
                break;
            case 2:
                g = TruncByte((std::sin(2.0 * M_PI * i / 255.0) + 1.0) * 0.5 * 255.0);
                Put(i, g, g, g);
                break;
            case 3:
                g = TruncByte(std::exp(-i * static_cast<double>(expCoef) / 255.0) * 255.0);
                Put(i, g, g, g);
                break;
            case 4:
                if (i <= 24) {
                    Put(i, 191 + (25 - i) * 64 / 25, 0, 255);
                } else if (i <= 50) {
                    Put(i, (51 - i) * 191 / 26, 0, 255);
                } else if (i <= 75) {
                    Put(i, 0, (i - 51) * 191 / 25, 255);
                } else if (i <= 101) {
                    Put(i, 0, 191 + (i - 76) * 64 / 26, 255);
                } else if (i <= 126) {
                    Put(i, 0, 255, 191 + (127 - i) * 64 / 25);
                } else if (i <= 152) {
                    Put(i, 0, 255, (153 - i) * 191 / 26);
                } else if (i <= 177) {
                    Put(i, (i - 153) * 191 / 26, 255, 0);
                } else if (i <= 203) {
                    Put(i, 191 + (i - 178) * 64 / 26, 255, 0);
                } else if (i <= 228) {
                    Put(i, 255, 191 + (229 - i) * 64 / 25, 0);
                } else {
                    Put(i, 255, (255 - i) * 191 / 26, 0);
                }
                break;
            case 6:
                if (i < B) {
                    Put(i, 255, 0, 0);
                } else if (i < 127) {
                    Put(i, 255 - (i - B) * 255 / (127 - B), 0, 0);
                } else if (i <= E) {
                    // With the range ending at 127 the green ramp has no width: entry 127 is black.
                    Put(i, 0, E == 127 ? 0 : (i - 127) * 255 / (E - 127), 0);
                } else {
                    Put(i, 0, 255, 0);
                }
                break;
            case 7: Put(i, ramp(i), 0, 0); break;
            case 8: Put(i, 0, ramp(i), 0); break;
            case 9: Put(i, 0, 0, ramp(i)); break;
            case 10:
                if (i <= 84) {
                    Put(i, 0, 0, 3 * i);
                } else if (i <= 170) {
                    Put(i, (3 * i - 1) & 0xFF, 0, (1 - 3 * i) & 0xFF);
                } else {
                    Put(i, 255, (3 * i - 1) & 0xFF, 0);
                }
                break;
            case 11:
                if (i <= 63) {
                    Put(i, 0, 0, 4 * i);
                } else if (i <= 127) {
                    Put(i, (4 * i) & 0xFF, 0, (-4 * i) & 0xFF);
                } else if (i <= 191) {
                    Put(i, 255, (4 * i) & 0xFF, 0);
                } else {
                    Put(i, 255, 255, (4 * i) & 0xFF);
                }
                break;
            case 12: Put(i, 0, 0, 0); break;
            case 15:
                if (i <= 63) {
                    Put(i, 2 * i, 0, 0);
                } else if (i <= 127) {
                    Put(i, 2 * i, 2 * i - 128, 0);
                } else if (i <= 191) {
                    Put(i, 255, 2 * i - 128, 2 * i - 256);
                } else {
                    Put(i, 255, 255, 2 * i - 256);
                }
                break;
            case 16:
                if (i <= 63) {
                    Put(i, 0, 4 * i, 255);
                } else if (i <= 127) {
                    Put(i, 0, 255, 255 - 4 * (i - 64));
                } else if (i <= 191) {
                    Put(i, 4 * (i - 128), 255, 0);
                } else {
                    Put(i, 255, 255 - 4 * (i - 192), 0);
                }
                break;
            case 17:
                if (i <= 127) {
                    Put(i, 255, 255, 255 - 2 * i);
                } else {
                    Put(i, 255, 255 - 2 * (i - 128), 0);
                }
                break;
            case 18:
                for (const Step& step : kSteps) {
                    if (i <= step.last) {
                        Put(i, step.r, step.g, step.b);
                        break;
                    }
                }
                break;
            default:  // 5, 13, 14: built below over the whole table
                break;
        }
    }
    if (currentLut == 5) BuildStops(kPet);
    if (currentLut == 13) BuildStops(kMn);
    if (currentLut == 14) BuildStops(kMnDiff);
}

bool IMA_LUT::ChangeLut(const short type, float coef) {
    if (type < 0 || type >= kNumberOfTypes) return false;
    if (coef >= 0.0f && coef != expCoef) {
        expCoef = coef;
        if (type == 3) {
            currentLut = 3;
            InitLut();
            return true;
        }
    }
    if (type == currentLut) return false;
    currentLut = type;
    InitLut();
    return true;
}

bool IMA_LUT::ChangeLut(const short type, unsigned char b, unsigned char e) {
    if (type < 0 || type >= kNumberOfTypes) return false;
    if (b == begin && e == end) {
        if (type == currentLut) return false;
        currentLut = type;
        InitLut();
        return true;
    }
    if (b > e) {
        begin = e;
        end = b;
    } else if (b < e) {
        begin = b;
        end = e;
    } else if (e < 255) {
        begin = b;
        end = static_cast<unsigned char>(e + 1);
    } else {
        begin = static_cast<unsigned char>(b - 1);
        end = e;
    }
    if (!types.IsAffectedByRange(static_cast<unsigned short>(type))) return false;
    currentLut = type;
    InitLut();
    return true;
}

bool IMA_LUT::SetExpCoef(float coef) {
    if (coef == expCoef) return false;
    expCoef = coef;
    if (currentLut != 3) return false;
    InitLut();
    return true;
}

void IMA_LUT::SetR(unsigned int index, unsigned char v) {
    if (values && index < size) values[3 * index] = v;
}

void IMA_LUT::SetG(unsigned int index, unsigned char v) {
    if (values && index < size) values[3 * index + 1] = v;
}

void IMA_LUT::SetB(unsigned int index, unsigned char v) {
    if (values && index < size) values[3 * index + 2] = v;
}

void IMA_LUT::SetValue(unsigned int index, IMA_RGB c) {
    SetValue(index, c.r, c.g, c.b);
}

void IMA_LUT::SetValue(unsigned int index, unsigned char r, unsigned char g, unsigned char b) {
    if (values && index < size) Put(index, r, g, b);
}

IMA_RGB IMA_LUT::GetValue(unsigned int index) const {
    if (!values || index >= size) return IMA_RGB{};
    return IMA_RGB{values[3 * index], values[3 * index + 1], values[3 * index + 2]};
}

void IMA_LUT::CopyLut(unsigned int n, const IMA_RGB* colours) {
    Allocate(n);
    currentLut = 12;
    if (!values) return;
    if (colours) {
        std::memcpy(values.get(), colours, 3 * size_t{n});
    } else {
        std::memset(values.get(), 0, 3 * size_t{n});
    }
}

void IMA_LUT::CopyLut(const IMA_LUT& other) {
    if (&other == this) return;
    Allocate(other.size);
    currentLut = other.currentLut;
    expCoef = other.expCoef;
    begin = other.begin;
    end = other.end;
    if (values) std::memcpy(values.get(), other.values.get(), 3 * size_t{size});
}
