#include <Dicom/dcm_image_list.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_log.h>
#include <Standard/std_raster.h>
#include <Standard/std_safe_file.h>
#include <Standard/std_sort.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The display of the image, rebuilt from its pixels, as rows from the top without alpha.
bool DisplayPicture(DCM_STRUCT* image, Std_RasterImage& picture) {
    if (image == nullptr || !image->Build_Display() || !image->Disp) return false;
    const IMA_DISP& disp = *image->Disp;
    const unsigned char* values = disp.GetValues();
    const unsigned int width = disp.GetWidth();
    const unsigned int height = disp.GetHeight();
    if (values == nullptr || width == 0 || height == 0) return false;
    picture.width = width;
    picture.height = height;
    picture.channels = 3;
    picture.samples.resize(size_t{width} * height * 3);
    // Display rows are stored bottom-up.
    for (size_t k = 0; k < height; ++k) {
        const unsigned char* in = values + k * width * 4;
        uint8_t* out = &picture.samples[(height - 1 - k) * size_t{width} * 3];
        for (size_t x = 0; x < width; ++x) {
            out[3 * x] = in[4 * x];
            out[3 * x + 1] = in[4 * x + 1];
            out[3 * x + 2] = in[4 * x + 2];
        }
    }
    return true;
}

bool WriteSafely(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || path.empty()) return false;
    Std_SafeFile file(path);
    return file.Write(bytes.data(), bytes.size()) && file.Commit();
}

const DCM_HEADER* HeaderOf(void* item) {
    return item ? static_cast<DCM_STRUCT*>(item)->GetHeaderAddress() : nullptr;
}

int CompareTexts(const char* a, const char* b) {
    return std::strcmp(a ? a : "", b ? b : "");
}

// round(100 a - 100 b) half away from zero, in extended precision, kept inside the int range.
int Hundredths(double a, double b) {
    const long double d = 100.0L * a - 100.0L * b;
    if (std::isnan(d)) return 0;
    const long double r = d >= 0 ? d + 0.5L : d - 0.5L;
    if (r >= static_cast<long double>(INT_MAX)) return INT_MAX;
    if (r <= static_cast<long double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(r);
}

int ComparePositions(void* item1, void* item2) {
    const MTH_3D_DOUBLE none{-1.0, -1.0, -1.0};
    const MTH_3D_DOUBLE p1 = item1 ? static_cast<DCM_STRUCT*>(item1)->GetImagePosition() : none;
    const MTH_3D_DOUBLE p2 = item2 ? static_cast<DCM_STRUCT*>(item2)->GetImagePosition() : none;
    const int dx = Hundredths(p1.x, p2.x);
    const int dy = Hundredths(p1.y, p2.y);
    const int dz = Hundredths(p1.z, p2.z);
    const auto magnitude = [](int v) {
        return v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v);
    };
    if (magnitude(dz) > magnitude(dx) && magnitude(dz) > magnitude(dy)) return dz;
    if (magnitude(dx) > magnitude(dy)) return dx;
    return dy;
}

}  // namespace

bool Dcm_ExportToBmp(DCM_STRUCT* image, const std::string& path) {
    Std_RasterImage picture;
    if (!DisplayPicture(image, picture)) return false;
    return WriteSafely(path, Std_EncodeBmp(picture, 24));
}

bool Dcm_ExportToJpeg(DCM_STRUCT* image, const std::string& path) {
    Std_RasterImage picture;
    if (!DisplayPicture(image, picture)) return false;
    std::string error;
    return WriteSafely(path, Std_EncodeJpeg(picture, 90, error));
}

int Dcm_SortNameImage(void* item1, void* item2) {
    return CompareTexts(item1 ? static_cast<DCM_STRUCT*>(item1)->GetName() : "",
                        item2 ? static_cast<DCM_STRUCT*>(item2)->GetName() : "");
}

int Dcm_SortAcquisitionTimeImage(void* item1, void* item2) {
    const DCM_HEADER* a = HeaderOf(item1);
    const DCM_HEADER* b = HeaderOf(item2);
    return CompareTexts(a ? a->acquisitionTime : "", b ? b->acquisitionTime : "");
}

int Dcm_SortImageNumber(void* item1, void* item2) {
    const DCM_HEADER* a = HeaderOf(item1);
    const DCM_HEADER* b = HeaderOf(item2);
    return (a ? a->imageNumber : 0) - (b ? b->imageNumber : 0);
}

int Dcm_SortSerieNumber(void* item1, void* item2) {
    const DCM_HEADER* a = HeaderOf(item1);
    const DCM_HEADER* b = HeaderOf(item2);
    return (a ? a->seriesNumber : 0) - (b ? b->seriesNumber : 0);
}

int Dcm_SortAcquistionNumber(void* item1, void* item2) {
    const DCM_HEADER* a = HeaderOf(item1);
    const DCM_HEADER* b = HeaderOf(item2);
    return (a ? a->acquisitionNumber : 0) - (b ? b->acquisitionNumber : 0);
}

int Dcm_SortImagePosition(void* item1, void* item2) {
    return ComparePositions(item1, item2);
}

int Dcm_SortImagePositionInverse(void* item1, void* item2) {
    return ComparePositions(item2, item1);
}

void Dcm_SortImages(std::vector<DCM_STRUCT*>& images, int (*compare)(void*, void*)) {
    if (compare == nullptr) return;
    Std_StableSort(images, [compare](DCM_STRUCT* a, DCM_STRUCT* b) { return compare(a, b); });
}

namespace {

// The header rows and columns an image holds (16 bits, signed).
constexpr unsigned int kLargestPictureSide = 32767;

// The four bytes at p as a little-endian word, whatever the machine's order (on a little-endian
// one, a single load).
inline uint32_t Word(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// An image made from a picture file: its matrix made once at the picture's size, each decoded row
// stored in it as it comes (colour r | g << 8 | b << 16, or grey (r + g + b) / 3).
class PictureImage final : public Std_RasterRows {
  public:
    explicit PictureImage(bool colour) : colour_(colour) {}
    bool Begin(unsigned int width, unsigned int height, int channels, std::string& error) override {
        if (width > kLargestPictureSide || height > kLargestPictureSide) {
            error = "the picture of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is larger than the 32767 rows and columns an image holds";
            return false;
        }
        try {
            // Every row is stored in it, or the image is dropped: its values are left unset.
            image_ = std::make_unique<DCM_STRUCT>(width, height, nullptr, DCM_DATA::Unset{});
            row_.resize(size_t{width} * static_cast<size_t>(channels));
        } catch (const std::bad_alloc&) {
            image_.reset();
        }
        if (!image_ || !image_->Data || image_->GetHeaderAddress() == nullptr) {
            image_.reset();
            error = "not enough memory for its " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels";
            return false;
        }
        width_ = width;
        channels_ = static_cast<size_t>(channels);
        image_->Data->SetRGB(colour_);
        return true;
    }
    uint8_t* Row(unsigned int) override { return row_.data(); }
    void Decoded(unsigned int y) override { Store(row_.data(), y); }
    bool PaddedColour() const override { return true; }
    // The matrix, four bytes a pixel, is made at Begin: data that no size weighs is judged first,
    // so that a few bytes declaring 16384 x 16384 pixels that then fail never hold a gigabyte.
    bool JudgedBeforeBegin() const override { return true; }
    // Row y of the picture, channels samples a pixel (1 grey, 3 red, green, blue, 4 the same and
    // 255), into the matrix's row y. The decoder's rows (grey, or colour padded to a word a pixel)
    // go through plain loops the compiler vectorises: a gigabyte's matrix is then filled at the
    // pace its memory is written.
    void Store(const uint8_t* row, unsigned int y) {
        int32_t* out = image_->Data->GetIDataAddress() + size_t{y} * width_;
        const size_t n = width_;
        int32_t highest = highest_;
        if (channels_ == 1) {
            // Grey as colour: the one value in red, green and blue; as grey, (3 v) / 3 is v.
            const int32_t spread = colour_ ? 0x010101 : 1;
            for (size_t x = 0; x < n; ++x) {
                out[x] = int32_t{row[x]} * spread;
                highest = std::max(highest, out[x]);
            }
        } else if (channels_ == 4 && colour_) {
            for (size_t x = 0; x < n; ++x) {
                out[x] = static_cast<int32_t>(Word(row + 4 * x) & 0xFFFFFFu);
                highest = std::max(highest, out[x]);
            }
        } else if (channels_ == 4) {
            for (size_t x = 0; x < n; ++x) {
                const uint32_t pixel = Word(row + 4 * x);
                out[x] = static_cast<int32_t>(
                    ((pixel & 0xFFu) + (pixel >> 8 & 0xFFu) + (pixel >> 16 & 0xFFu)) / 3);
                highest = std::max(highest, out[x]);
            }
        } else {
            for (size_t x = 0; x < n; ++x) {
                const int32_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
                out[x] = colour_ ? (r | g << 8 | b << 16) : (b + g + r) / 3;
                highest = std::max(highest, out[x]);
            }
        }
        highest_ = highest;
    }
    // The image, with the range its values would give one by one through DCM_DATA::SetValue: every
    // value lies from 0 to 2^24 - 1, so the minimum stays 0 and the largest value (above the
    // matrix's first maximum) becomes the maximum.
    std::unique_ptr<DCM_STRUCT> Take() {
        if (image_) image_->Data->SetMax(std::max(image_->Data->GetMax(), highest_));
        return std::move(image_);
    }

  private:
    bool colour_;
    std::unique_ptr<DCM_STRUCT> image_;
    std::vector<uint8_t> row_;
    unsigned int width_ = 0;
    size_t channels_ = 1;
    int32_t highest_ = 0;
};

}  // namespace

std::unique_ptr<DCM_STRUCT> Dcm_ImgToDicom(const std::string& path, bool colour) {
    std::string error;
    std::vector<uint8_t> bytes;
    PictureImage made(colour);
    bool decoded = false;
    if (Std_isBMP(path)) {
        // Stored as it is: the file weighs the picture, decoded whole before the image is made.
        Std_RasterImage picture;
        if (!Std_ReadFileBytes(path, bytes, error)) {
            error = "it cannot be read";
        } else if (Std_DecodeBmp(bytes.data(), bytes.size(), picture, error) &&
                   made.Begin(picture.width, picture.height, picture.channels, error)) {
            const size_t stride = size_t{picture.width} * static_cast<size_t>(picture.channels);
            for (unsigned int y = 0; y < picture.height; ++y) made.Store(&picture.samples[y * stride], y);
            decoded = true;
        }
    } else if (Std_isJPG(path)) {
        if (!Std_ReadFileBytes(path, bytes, error))
            error = "it cannot be read";
        else
            decoded = Std_DecodeJpegRows(bytes.data(), bytes.size(), made, error);
    } else {
        return nullptr;
    }
    std::unique_ptr<DCM_STRUCT> image = made.Take();
    if (!decoded) {
        image.reset();  // a picture found damaged part way is no image
        Std_MessageDialog("Cannot read the image file " + path + ": " + error, mtError, "Error");
        return nullptr;
    }
    DCM_HEADER* h = image->GetHeaderAddress();
    const unsigned int width = image->Data->GetNbOfCols(), height = image->Data->GetNbOfRows();
    h->bitField = 0;
    h->bitFieldImageRepresentation = 0;
    uint32_t& rep = h->bitFieldImageRepresentation;
    h->multiFrame = false;
    Dcm_FieldInit(&rep, 0x1);
    h->nbOfFrames = 1;
    Dcm_FieldInit(&rep, 0x2);
    if (colour) {
        h->samplesPerPixel = 3;
        h->planarConfiguration = 0;
        h->bitsAllocated = 8;
        h->bitsStored = 8;
        h->highBit = 7;
        h->photometricInterpretation = 3;  // RGB
        Dcm_FieldInit(&rep, 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x200);
    } else {
        h->samplesPerPixel = 1;
        h->bitsAllocated = 16;
        h->bitsStored = 12;
        h->highBit = 11;
        h->photometricInterpretation = 1;  // MONOCHROME2
        Dcm_FieldInit(&rep, 0x4 | 0x10 | 0x20 | 0x40 | 0x200);
    }
    h->pixelRepresentation = 0;
    h->nbOfRows = static_cast<int16_t>(height);
    Dcm_FieldInit(&h->bitField, 0x1000);
    h->nbOfCols = static_cast<int16_t>(width);
    Dcm_FieldInit(&h->bitField, 0x2000);
    return image;
}

int Dcm_GetNearstImage(const std::vector<DCM_STRUCT*>* images, const MTH_3D_DOUBLE* point) {
    if (images == nullptr || point == nullptr) return -1;
    double best = 5000.0;
    int index = -1;
    for (size_t i = 0; i < images->size(); ++i) {
        const DCM_STRUCT* image = (*images)[i];
        double d = 0.0;
        // An image without a plane cannot be the nearest; callers index the list with the answer.
        if (image == nullptr || !image->ComputeDistFrom3DPointToImage(*point, &d)) continue;
        if (std::fabs(d) < best) {
            best = std::fabs(d);
            index = static_cast<int>(i);
        }
    }
    return index;
}

bool Dcm_IsNotDICOMDIR(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name != "DICOMDIR";
}

bool Dcm_IsDicomDirectory(const std::string& path) {
    // Media Storage Directory Storage, the SOP class of a DICOMDIR.
    static const char* const kDirectoryClass = "1.2.840.10008.1.3.10";
    std::string sopClass;
    return quordcmtk::ReadMetaValue(path, 0x0002, sopClass) && sopClass == kDirectoryClass;
}

int Dcm_Convert2JPG(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) return 0;
    return quordcmtk::ConvertToJpeg(source, target);
}

int Dcm_Convert2BMP(const char* source, const char* target, const short value) {
    if (source == nullptr || target == nullptr) return 0;
    return quordcmtk::ConvertToBmp(source, target, value);
}

std::unique_ptr<DCM_STRUCT> AviToDicom(const std::string&, bool) {
    return nullptr;
}
