// The dense optical-flow registration of MTC_2D_2D and its displacement fields.
#include <Dicom/dcm_struct.h>
#include <Matching/mtc_2d_2d.h>
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_statistic2.h>
#include <Standard/std_regular_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <locale>
#include <memory>
#include <streambuf>

namespace {

// (int)(value + 0.5), truncated toward zero; 0 for a value no image could hold (or not a number),
// which the caller then drops as a shift out of the image.
inline int ShiftOf(double value) {
    const double t = value + 0.5;
    return (t > -1e9 && t < 1e9) ? static_cast<int>(t) : 0;
}

// out(c, r) = flot(c - sx, r - sy), each shift dropped on its own axis where it leaves the image.
void Warp(const int32_t* flot, int32_t* out, const double* fx, const double* fy, int cols, int rows) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const size_t i = static_cast<size_t>(r) * cols + c;
            int sx = ShiftOf(fx[i]);
            int sy = ShiftOf(fy[i]);
            if (c - sx < 0 || c - sx >= cols) sx = 0;
            if (r - sy < 0 || r - sy >= rows) sy = 0;
            out[i] = flot[static_cast<size_t>(r - sy) * cols + (c - sx)];
        }
    }
}

// Thousandths of a pixel as stored integers, truncated toward zero.
inline int32_t Thousandths(double value) {
    const double t = value * 1000.0;
    if (!(t > -2e9 && t < 2e9)) return 0;
    return static_cast<int32_t>(t);
}

// Text read as it is parsed: characters of text in memory, or of an open file through a buffer of
// 64 KiB, never the whole file at once.
class TextBuffer : public std::streambuf {
  public:
    TextBuffer(const char* text, size_t length) {
        char* begin = const_cast<char*>(text);  // only read
        setg(begin, begin, begin + length);
    }
    explicit TextBuffer(FILE* file) : m_File(file), m_Chunk(size_t{1} << 16) {}

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (m_File == nullptr) return traits_type::eof();
        const size_t got = std::fread(m_Chunk.data(), 1, m_Chunk.size(), m_File);
        if (got == 0) return traits_type::eof();
        setg(m_Chunk.data(), m_Chunk.data(), m_Chunk.data() + got);
        return traits_type::to_int_type(*gptr());
    }

  private:
    FILE* m_File = nullptr;
    std::vector<char> m_Chunk;
};

bool ParseField(std::streambuf& text, size_t count, std::vector<double>& values) {
    std::istream in(&text);
    in.imbue(std::locale::classic());
    std::vector<double> read(count);
    for (size_t i = 0; i < count; ++i) {
        double v = 0.0;
        if (!(in >> v) || !std::isfinite(v)) return false;
        read[i] = v;
    }
    values.swap(read);
    return true;
}

// Fields larger than this many values are refused rather than allocated.
constexpr size_t kMaxFieldValues = size_t{1} << 28;

}  // namespace

bool Mtc_ParseDisplacementField(const char* text, size_t length, unsigned int columns, unsigned int rows,
                                std::vector<double>& values) {
    const size_t count = static_cast<size_t>(columns) * rows;
    if (text == nullptr || count == 0 || count > kMaxFieldValues) return false;
    TextBuffer buffer(text, length);
    return ParseField(buffer, count, values);
}

bool Mtc_ReadDisplacementField(const char* path, unsigned int columns, unsigned int rows,
                               std::vector<double>& values) {
    const size_t count = static_cast<size_t>(columns) * rows;
    if (path == nullptr || count == 0 || count > kMaxFieldValues) return false;
    // A regular file only (a pipe would block), and one long enough for the field before the field
    // is made: each value takes a character at least, and a separator parts two of them. The text
    // is parsed as it is read.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(Std_OpenRegularFile(path), &std::fclose);
    struct stat info {};
    if (!file || ::fstat(::fileno(file.get()), &info) != 0 ||
        static_cast<uint64_t>(info.st_size) < 2 * count - 1)
        return false;
    TextBuffer buffer(file.get());
    return ParseField(buffer, count, values);
}

bool MTC_2D_2D::LoadField(const char* path, double*& field, std::vector<double>& owned) {
    if (!Dcm_HasPixels(InRef)) return false;
    std::vector<double> values;
    if (!Mtc_ReadDisplacementField(path, InRef->Data->GetNbOfCols(), InRef->Data->GetNbOfRows(), values))
        return false;
    // A caller's array is only let go, never freed; a loaded one is replaced.
    owned.swap(values);
    field = owned.data();
    return true;
}

bool MTC_2D_2D::LoadDeplacementX(const char* path) {
    return LoadField(path, Deplacement_X, OwnedX);
}

bool MTC_2D_2D::LoadDeplacementY(const char* path) {
    return LoadField(path, Deplacement_Y, OwnedY);
}

bool MTC_2D_2D::RegisterByOpticalFlow() {
    if (Deplacement_X == nullptr || Deplacement_Y == nullptr) return false;
    if (!Dcm_HasPixels(InRef) || !Dcm_HasPixels(InFlot)) return false;
    if (!Dcm_SameSize(InRef, InFlot)) {
        Std_MessageDialog("The two images differ in size: a displacement field cannot register them.",
                          mtError, "Error");
        return false;
    }
    const int cols = static_cast<int>(InFlot->Data->GetNbOfCols());
    const int rows = static_cast<int>(InFlot->Data->GetNbOfRows());
    const size_t n = static_cast<size_t>(cols) * rows;

    // Everything a pass uses is made here once.
    DCM_STRUCT warped(*InFlot, false), gradX(*InFlot, false), gradY(*InFlot, false);
    DCM_STRUCT fieldX(*InFlot, false), fieldY(*InFlot, false), smoothX(*InFlot, false),
        smoothY(*InFlot, false);
    for (DCM_STRUCT* image : {&warped, &gradX, &gradY, &fieldX, &fieldY, &smoothX, &smoothY})
        if (!Dcm_HasPixels(image)) return false;
    fieldX.Data->SetPrecision(1000);
    fieldY.Data->SetPrecision(1000);

    auto filter = [](DCM_STRUCT* in, DCM_STRUCT* out, int kernel, short mode) {
        auto f = std::make_unique<IPG_FILTER_PROCESSING>(in);
        f->SetImaOut(out);
        f->SetTools(500);
        f->SetDefinedFilter(kernel);
        f->SetMode(mode);
        return f;
    };
    // The negated kernels 7 and 9 give the negated responses and the same update: not run.
    auto sobelX = filter(&warped, &gradX, 6, 304);
    auto sobelY = filter(&warped, &gradY, 8, 304);
    auto smoothFieldX = filter(&fieldX, &smoothX, 102, 302);
    auto smoothFieldY = filter(&fieldY, &smoothY, 102, 302);

    IPG_STATISTIC2 statistic(InRef, InFlot);
    statistic.SetTools(101);
    // A ratio that cannot be formed (one grey level) reads -1, which the stopping test compares
    // like any other: two such passes in a row end the registration.
    const auto measure = [&statistic] {
        static_cast<void>(statistic.Apply());
        return statistic.GetResult();
    };
    double ratio = measure();

    double* fx = Deplacement_X;
    double* fy = Deplacement_Y;
    std::fill(fx, fx + n, 0.0);
    std::fill(fy, fy + n, 0.0);

    const int32_t* flot = InFlot->Data->GetIDataAddress();
    const int32_t* ref = InRef->Data->GetIDataAddress();
    int32_t* w = warped.Data->GetIDataAddress();
    const int32_t* gx = gradX.Data->GetIDataAddress();
    const int32_t* gy = gradY.Data->GetIDataAddress();
    int32_t* u = fieldX.Data->GetIDataAddress();
    int32_t* v = fieldY.Data->GetIDataAddress();
    const int32_t* su = smoothX.Data->GetIDataAddress();
    const int32_t* sv = smoothY.Data->GetIDataAddress();

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Déformation en cours");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(50);

    int counter = 1;
    double previous = ratio;
    do {
        if (!sobelX->Apply() || !sobelY->Apply()) return false;
        for (size_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(w[i]) - ref[i];
            if (std::fabs(d) > 15.0) {
                const double dgx = gx[i], dgy = gy[i];
                const double norm = dgx * dgx + dgy * dgy + d * d;
                fx[i] += 10.0 * d * dgx / norm;
                fy[i] += 10.0 * d * dgy / norm;
            }
            u[i] = Thousandths(fx[i]);
            v[i] = Thousandths(fy[i]);
        }
        if (!smoothFieldX->Apply() || !smoothFieldY->Apply()) return false;
        for (size_t i = 0; i < n; ++i) {
            fx[i] = su[i] * 0.001;
            fy[i] = sv[i] * 0.001;
        }
        Warp(flot, w, fx, fy, cols, rows);
        warped.Data->SetMinMax();

        previous = ratio;
        statistic.SetInSecond(&warped);
        ratio = measure();
        ++counter;
        bar.Step("  ");
    } while (std::fabs(ratio - previous) > 0.001 && counter < 100);
    return true;
}

std::unique_ptr<DCM_STRUCT> MTC_2D_2D::ApplyOpticalFlowRegistration() const {
    if (Deplacement_X == nullptr || Deplacement_Y == nullptr) return nullptr;
    if (!Dcm_SameSize(InRef, InFlot)) return nullptr;
    auto out = std::make_unique<DCM_STRUCT>(*InFlot, false);
    if (!Dcm_HasPixels(out.get())) return nullptr;
    Warp(InFlot->Data->GetIDataAddress(), out->Data->GetIDataAddress(), Deplacement_X, Deplacement_Y,
         static_cast<int>(InFlot->Data->GetNbOfCols()), static_cast<int>(InFlot->Data->GetNbOfRows()));
    out->Data->SetMinMax();
    return out;
}
