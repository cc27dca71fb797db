// Images given a header and content by other means than a DICOM file: the header of an image
// computed from a volume, raw pixel files, copies of another image, PET values turned into
// standardized uptake values, and the value-range accessors.
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_struct.h>
#include <Standard/std_datetime.h>
#include <Standard/std_regular_file.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Fills or replaces an image's header and pixels in memory, and turns PET activity into uptake
// values. Every path works on the same pair, the header and Data, and gives up early when either
// is missing. Fields go together with presence bits, which the text listing later tests to decide
// what to show. After pixels change by import or copy, the extremes in Data are worked out again.
// SetMinImage and SetMaxImage are the common route for putting a given extreme into both places.
void Store3(double* to, double x, double y, double z) {
    to[0] = x;
    to[1] = y;
    to[2] = z;
}

}  // namespace

// Writes the fields common to all modalities first, then the block chosen by the modality, then
// that block's defaults. The image must already have a header and Data, because the extremes are
// taken from Data. A false result for an unknown modality comes after the common fields have been
// written.
bool DCM_STRUCT::StandardFillingImageHeader(MTH_3D_DOUBLE position, MTH_3D_VECT_DOUBLE rowDirection,
                                            MTH_3D_VECT_DOUBLE columnDirection, double colPixelSize,
                                            double rowPixelSize, double sliceThickness, int plane,
                                            const char* modality, int imageNumber, std::string patientName,
                                            std::string patientId, std::string patientSex,
                                            std::string birthDate, const short seriesNumber) {
    if (!header || !Data) return false;
    DCM_HEADER& h = *header;
    // Generic part.
    h.colPixelSize = colPixelSize, SetBitField(0x8000, true);
    h.rowPixelSize = rowPixelSize, SetBitField(0x4000, true);
    // The caller supplies the pixel sizes, so the mark for an assumed size is cleared.
    SetBitFieldImageRepresentation(kDcmPixelSizeAssumed, false);
    Dcm_CopyText(h.modality, modality != nullptr ? modality : "");
    SetBitField(0x4, true);
    h.imageNumber = static_cast<int16_t>(imageNumber), SetBitField(0x40000, true);
    h.paddingValue = 26176, SetBitFieldImageRepresentation(0x400, true);
    h.photometricInterpretation = 0, SetBitFieldImageRepresentation(0x200, true);
    Data->SetMin();
    Data->SetMax();
    // SetMinImage stores the value in the header as well as in Data, so both hold the same minimum
    // after this step.
    SetMinImage(Data->GetMin());
    SetMaxImage(Data->GetMax());
    // HeaderToString shows the minimum when either bit of 0x80080 is set, and the maximum when
    // 0x100 is set.
    SetBitFieldImageRepresentation(0x80080 | 0x100, true);
    SetBitField(0x1000 | 0x2000, true);
    h.bitsAllocated = 16, SetBitFieldImageRepresentation(0x10, true);
    h.bitsStored = 12, SetBitFieldImageRepresentation(0x20, true);
    // The high bit counts from zero, so 12 stored bits end at bit 11 within the 16 allocated.
    h.highBit = 11, SetBitFieldImageRepresentation(0x40, true);
    h.samplesPerPixel = 1, SetBitFieldImageRepresentation(0x4, true);
    Dcm_CopyText(h.manufacturer, "QUORVEL"), SetBitField(0x8, true);
    Dcm_CopyText(h.institution, "QUORVEL"), SetBitField(0x10, true);
    Dcm_CopyText(h.manufacturerModelName, "QUORVEL"), SetBitField(0x20, true);
    Dcm_CopyText(h.patientName, patientName.empty() ? "MPR" : patientName), SetBitField(0x40, true);
    Dcm_CopyText(h.patientId, patientId.empty() ? "ITM_MPR" : patientId), SetBitField(0x80, true);
    Dcm_CopyText(h.patientBirthDate, birthDate.empty() ? "1990/01/01" : birthDate), SetBitField(0x100, true);
    // Unlike name, ID and birth date, the sex has no substitute text: an empty argument leaves
    // both the field and its bit as they were.
    if (!patientSex.empty()) Dcm_CopyText(h.patientSex, patientSex), SetBitField(0x200, true);
    // A series number of -1 means none was given. Any other value serves as both series and
    // acquisition number, and sets both bits.
    if (seriesNumber != -1) {
        h.seriesNumber = h.acquisitionNumber = seriesNumber;
        SetBitField(0x10000 | 0x20000, true);
    }
    Dcm_CopyText(h.acquisitionDate, Std_GetCurrentDate().ToCString("/")), SetBitField(0x1, true);
    Dcm_CopyText(h.acquisitionTime, Std_GetCurrentTime().ToCString(":")), SetBitField(0x2, true);

    // The modality's block.
    const short code = Dcm_GetModalityNumber(modality);
    // Copies the three vectors into the arrays of whichever block the switch selects, so that each
    // case differs only in its block and its bits.
    auto geometry = [&](double* p, double* r, double* c) {
        Store3(p, position.x, position.y, position.z);
        Store3(r, rowDirection.x, rowDirection.y, rowDirection.z);
        Store3(c, columnDirection.x, columnDirection.y, columnDirection.z);
    };
    switch (code) {
        case 1:
            h.ct.plan = static_cast<int16_t>(plane);
            h.ct.sliceThickness = sliceThickness;
            geometry(h.ct.imagePosition, h.ct.rowDirection, h.ct.columnDirection);
            // Presence bits are private to each block. Here they stand for plane, slice thickness,
            // position, row direction and column direction, in that order; the same fields use
            // other values in the other cases.
            h.ct.bitField |= 0x1 | 0x4 | 0x200 | 0x400 | 0x800;
            break;
        case 2:
            h.mr.plan = static_cast<int16_t>(plane);
            h.mr.sliceThickness = sliceThickness;
            geometry(h.mr.imagePosition, h.mr.rowDirection, h.mr.columnDirection);
            h.mr.spacingBetweenSlices = 0.0;
            Dcm_CopyText(h.mr.sequenceName, "ITM_MODEL");
            h.mr.bitField |= 0x1 | 0x40 | 0x4000 | 0x20 | 0x10000 | 0x20000 | 0x40000;
            break;
        case 3:
            h.nm.plan = static_cast<int16_t>(plane);
            h.nm.sliceThickness = sliceThickness;
            geometry(h.nm.imagePosition, h.nm.rowDirection, h.nm.columnDirection);
            h.nm.bitField |= 0x20 | 0x1 | 0x4 | 0x8 | 0x10;
            break;
        case 4:
            // The ultrasound case stores position and directions only; the plane and slice
            // thickness arguments are not used for it.
            geometry(h.us.imagePosition, h.us.rowDirection, h.us.columnDirection);
            h.us.bitField |= 0x10000000 | 0x1000000 | 0x100000;
            break;
        case 7:
            h.pt.plan = static_cast<int16_t>(plane);
            h.pt.sliceThickness = sliceThickness;
            geometry(h.pt.imagePosition, h.pt.rowDirection, h.pt.columnDirection);
            h.pt.bitField |= 0x20000 | 0x1 | 0x2 | 0x4 | 0x8;
            break;
        default: return false;
    }

    // Directions, plane and defaults.
    UpdateDirectionsAndPlan();
    SetBitField(0x1000 | 0x2000, true);
    Data->SetMin();
    Data->SetMax();
    SetMinImage(Data->GetMin());
    SetMaxImage(Data->GetMax());
    SetBitFieldImageRepresentation(0x80080 | 0x100, true);
    // Ultrasound reaches the default case and gets nothing more; unknown modalities have already
    // returned.
    switch (code) {
        case 1:
            h.ct.scanOptions[0] = '\0';
            h.ct.kvp = h.ct.gantryTilt = h.ct.tableHeight = h.ct.tableTraverse = 0.0;
            h.ct.exposureTime = h.ct.tubeCurrent = 0;
            h.ct.rescaleIntercept = 0.0f;
            // With slope 1 and intercept 0, rescaling leaves a value unchanged: 40 * 1 + 0 = 40.
            h.ct.rescaleSlope = 1.0f;
            // The zeros are marked present, so HeaderToString lists them instead of leaving the
            // lines out.
            h.ct.bitField |= 0x2 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x1000 | 0x2000;
            break;
        case 2:
            h.mr.scanningSequence[0] = h.mr.sequenceVariant[0] = h.mr.scanOptions[0] =
                h.mr.mrAcquisitionType[0] = '\0';
            // A synthetic MR image keeps the sequence name that says where it comes from.
            Dcm_CopyText(h.mr.sequenceName, "ITM_MODEL");
            h.mr.repetitionTime = h.mr.echoTime = h.mr.inversionTime = 0.0;
            h.mr.numberOfAverages = 0;
            h.mr.imagingFrequency = 0.0;
            h.mr.echoNumber = 0;
            h.mr.magneticFieldStrength = h.mr.spacingBetweenSlices = h.mr.triggerTime = h.mr.flipAngle = 0.0;
            h.mr.bitField |= 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 |
                             0x2000 | 0x4000 | 0x8000 | 0x4000000 | 0x800000;
            break;
        case 3:
            h.nm.studyInstanceUid[0] = h.nm.seriesInstanceUid[0] = '\0';
            h.nm.tableHeight = 0.0;
            h.nm.bitField |= 0x2 | 0x40 | 0x80;
            break;
        case 7:
            std::memset(h.pt.imageType, 0, sizeof h.pt.imageType);
            h.pt.bitField |= 0x4000000;
            break;
        default: break;
    }
    return true;
}

// Reads the pixels from the first byte of a file that has no header of its own. Kind 2 holds one
// byte a pixel and kind 6 three. The image must already have its dimensions and buffer, since they
// decide how many bytes are read; bytes beyond that count are ignored.
bool DCM_STRUCT::ImportFromRawImage(const char* path, unsigned int kind, double rowPixelSize,
                                    double colPixelSize, double sliceThickness) {
    if (!header || !Data || Data->GetIDataAddress() == nullptr || path == nullptr) return false;
    if (kind != 2 && kind != 6) return false;
    if (!Std_IsRegularFile(path)) return false;  // a named pipe would wait for a writer for good
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const size_t pixels = Data->GetSize();
    const size_t bytesPerPixel = kind == 6 ? 3 : 1;
    // Reading into a separate buffer first is what lets a short file be refused before any pixel
    // is overwritten.
    std::vector<unsigned char> raw(pixels * bytesPerPixel);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    // A file shorter than the image is refused: the image stays as it was.
    if (static_cast<size_t>(in.gcount()) != raw.size()) return false;
    int32_t* out = Data->GetIDataAddress();
    for (size_t i = 0; i < pixels; ++i) {
        if (kind == 6) {
            const unsigned char* p = &raw[3 * i];
            // The weights add up to 32 and 0.03125 is 1/32, so the gray level stays within 0 to
            // 255. For bytes 200, 100 and 50 the sum is 2200 + 1600 + 250 = 4050, which gives
            // 126.56 and is cut to 126.
            out[i] = static_cast<int32_t>((11.0 * p[0] + 16.0 * p[1] + 5.0 * p[2]) * 0.03125);
        } else {
            // One byte a pixel: gray levels 0 to 255.
            out[i] = raw[i];
        }
    }
    Data->SetMin();
    Data->SetMax();
    DCM_HEADER& h = *header;
    h.rowPixelSize = rowPixelSize;
    h.colPixelSize = colPixelSize;
    SetBitFieldImageRepresentation(kDcmPixelSizeAssumed, false);
    h.seriesNumber = 0;
    h.samplesPerPixel = 3;
    h.nbOfFrames = 1;
    h.multiFrame = false;
    // HeaderToString selects the MR block by these two characters, which is why the slice
    // thickness and directions below go into h.mr.
    h.modality[0] = 'M';
    h.modality[1] = 'R';
    h.mr.sliceThickness = sliceThickness;
    Dcm_CopyText(h.rowOrientation, "L");
    Dcm_CopyText(h.columnOrientation, "P");
    // In DICOM patient coordinates x grows to the left and y to the back, so these unit vectors
    // agree with the orientation letters L and P above.
    Store3(h.mr.rowDirection, 1.0, 0.0, 0.0);
    Store3(h.mr.columnDirection, 0.0, 1.0, 0.0);
    Dcm_CopyText(h.acquisitionDate, "01/01/2000");
    Dcm_CopyText(h.acquisitionTime, "00:00:00");
    Dcm_CopyText(h.manufacturer, "Z4620");
    Dcm_CopyText(h.institution, "Tovrel");
    Dcm_CopyText(h.patientName, "ANONYMOUS");
    Dcm_CopyText(h.patientId, "ANONYMOUS");
    Dcm_CopyText(h.patientBirthDate, "01/01/2000");
    Dcm_CopyText(h.patientSex, "O");
    return true;
}

// Both images must have the same rows and columns and an allocated pixel buffer. These checks come
// before the first write, so a refused copy changes nothing. The source is only read, and copying
// an image onto itself is refused.
bool DCM_STRUCT::CopyFromImage(DCM_STRUCT* source, bool copyObjects) {
    if (source == nullptr || source == this || !header || !Data || !source->header || !source->Data)
        return false;
    DCM_DATA& to = *Data;
    const DCM_DATA& from = *source->Data;
    if (to.GetNbOfRows() != from.GetNbOfRows() || to.GetNbOfCols() != from.GetNbOfCols() ||
        to.GetIDataAddress() == nullptr || from.GetIDataAddress() == nullptr)
        return false;
    *header = *source->header;
    // The byte count comes from the destination; the matching dimensions checked above make it
    // right for the source too.
    std::memcpy(to.GetIDataAddress(), from.GetIDataAddress(), to.GetSize() * sizeof(int32_t));
    to.SetRoi(from.GetRoiXOffset(), from.GetRoiYOffset());
    to.SetDynMax(from.GetDynMax());
    to.SetRGB(from.GetRGB());
    // Precision has to travel with the pixels, because stored values are divided by it when they
    // are turned back into real ones.
    to.SetPrecision(from.GetPrecision());
    // The image takes the source's identity; its own records (transfer syntax, bridge), display,
    // list links and parent stay its own.
    handle = source->handle;
    SetName(source->name);
    isOk = source->isOk;
    hasData = source->hasData;
    dicom = source->dicom;
    dicomRT = source->dicomRT;
    acrNema = source->acrNema;
    fileContext = source->fileContext;
    to.SetMin();
    to.SetMax();
    if (copyObjects) CopyObjectsOf(*source);
    return true;
}

// Works only on PET images in BQML. The first pass turns stored pixels into activity, the second
// writes activity times weight over decayed dose. Every check comes before the first write, so
// false means the pixels are unchanged.
bool DCM_STRUCT::ConvertToStandardizedUptakeValues() {
    if (!header || !Data || GetModalityNumber() != 7) return false;
    const DCM_HEADER& h = *header;
    const DCM_PT_HEADER& pt = h.pt;
    if (std::strncmp(pt.units, "BQML", sizeof pt.units) != 0) return false;
    const double weight = h.patientWeight;
    const double dose = pt.radionuclideTotalDose;
    const double halfLife = pt.radionuclideHalfLife;
    // Written as negated comparisons so that a NaN is rejected along with zero and negative
    // values. Dose and half-life are both divisors below.
    if (!(weight > 0.0) || !(dose > 0.0) || !(halfLife > 0.0)) return false;
    // strnlen stops at the field's size, so a time that fills the whole field without a terminator
    // is still read within bounds.
    const STD_TIME start(std::string(pt.radionuclideStartTime,
                                     strnlen(pt.radionuclideStartTime, sizeof pt.radionuclideStartTime)));
    const STD_TIME series(std::string(h.seriesTime, strnlen(h.seriesTime, sizeof h.seriesTime)));
    double dt = series.ConvertToSeconds() - start.ConvertToSeconds();
    // A series time before the injection time is on the next day.
    if (dt < 0.0) dt += 86400.0;
    // The share of the dose left after dt seconds: 0.5 when dt equals the half-life, 0.25 after
    // two half-lives.
    const double decay = std::exp(-(std::log(2.0) / halfLife) * dt);
    // Weight is in kilograms, hence the 1000 to get grams. For 70 kg, a dose of 350000000 and a
    // decay of 0.5, the factor is 70000 / 175000000 = 0.0004, so an activity of 5000 becomes 2.0.
    const double factor = weight * 1000.0 / (dose * decay);
    // Without the presence bit, or with a slope of zero, 1.0 is used; a zero slope would wipe out
    // every pixel value.
    const double slope = (pt.bitField & 0x200000) && pt.rescaleSlope != 0.0f ? pt.rescaleSlope : 1.0;
    const double intercept = (pt.bitField & 0x100000) ? pt.rescaleIntercept : 0.0;
    // Taken before SetPrecision replaces it below, since the pixels read in the first loop are
    // still scaled by the old precision.
    const double precision = Data->GetPrecision();
    DCM_DATA& data = *Data;
    std::vector<double> activity(data.GetSize());
    const unsigned int rows = data.GetNbOfRows(), columns = data.GetNbOfCols();
    for (unsigned int y = 0; y < rows; ++y)
        for (unsigned int x = 0; x < columns; ++x)
            activity[static_cast<size_t>(y) * columns + x] =
                data.GetValue(x, y) / precision * slope + intercept;
    data.SetPrecision(100);
    // The range starts inverted, with the minimum at the top and the maximum near the bottom of
    // the int range, so that ordinary pixel values lie below the one and above the other.
    data.SetMin(static_cast<int32_t>(INT_MAX));
    data.SetMax(static_cast<int32_t>(-INT_MAX));
    for (unsigned int y = 0; y < rows; ++y)
        for (unsigned int x = 0; x < columns; ++x)
            data.SetValue(x, y, activity[static_cast<size_t>(y) * columns + x] * factor);
    return true;
}

// Header and Data are checked separately, so an image that has only one of them still takes the
// value there.
void DCM_STRUCT::SetMinImage(const int value) {
    if (header) header->minimum = value;
    if (Data) Data->SetMin(static_cast<int32_t>(value));
}

void DCM_STRUCT::SetMaxImage(const int value) {
    if (header) header->maximum = value;
    if (Data) Data->SetMax(static_cast<int32_t>(value));
}

// Goes through the two setters so that header and Data stay in step. The arguments are not
// compared or swapped.
void DCM_STRUCT::SetMinMaxImage(int minimum, int maximum) {
    SetMaxImage(maximum);
    SetMinImage(minimum);
}
