// DCM_STRUCT::Save of a 512 x 512 16-bit CT image (rescale intercept -1024) beside DCMTK building
// the same data set (the same elements and converted pixels) and saving it to the same folder.
// Reports both times per file and the ratio ours/DCMTK.
#include <Dicom/dcm_struct.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both writers take their dimensions from this one constant, so the two files keep the same 512 *
// 512 = 262,144 pixels if it changes.
constexpr unsigned kSize = 512;

// The identifying and geometric values given here are repeated as literals in SaveWithDcmtk;
// change both together, or the two saves no longer write the same data set.
std::unique_ptr<DCM_STRUCT> MakeImage() {
    auto image = std::make_unique<DCM_STRUCT>(kSize, kSize, nullptr);
    int32_t* v = image->Data->GetIDataAddress();
    // The ramp runs from -1024 to 3071 and repeats every 4,096 pixels, that is every 8 rows. Less
    // the intercept of -1024 it covers 0 to 4095, exactly what 12 stored bits hold.
    for (unsigned i = 0; i < kSize * kSize; ++i) v[i] = static_cast<int32_t>(i % 4096) - 1024;
    MTH_3D_DOUBLE position;
    MTH_3D_VECT_DOUBLE row, column;
    row.x = 1.0, column.y = 1.0;
    static_cast<void>(image->StandardFillingImageHeader(position, row, column, 0.7, 0.7, 1.0, 1, "CT", 1,
                                                        "DOE^JOHN", "ID", "M", "1970/01/01",
                                                        1));  // CT: refused never
    // Set after the header is filled, so this value stands whatever the filling put there.
    image->GetHeaderAddress()->ct.rescaleIntercept = -1024.0f;
    return image;
}

// Builds the whole data set anew at each call, so the time measured for DCMTK includes the UIDs,
// the element insertions and the pixel conversion as well as the write. Manufacturer, institution
// and patient texts come from the image's own header; the rest is literal.
bool SaveWithDcmtk(const DCM_STRUCT& image, const std::string& path) {
    const DCM_HEADER& h = *image.GetHeaderAddress();
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    // One buffer serves all four UIDs: each insertion copies the string before the next call
    // overwrites it.
    char uid[100];
    d->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    d->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    d->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    d->putAndInsertString(DCM_FrameOfReferenceUID, dcmGenerateUniqueIdentifier(uid));
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    d->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    for (const DcmTagKey& k : {DCM_StudyDate, DCM_SeriesDate, DCM_AcquisitionDate, DCM_ContentDate})
        d->putAndInsertString(k, "20160414");
    for (const DcmTagKey& k : {DCM_StudyTime, DCM_SeriesTime, DCM_AcquisitionTime, DCM_ContentTime})
        d->putAndInsertString(k, "123456.00");
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertString(DCM_Manufacturer, h.manufacturer);
    d->putAndInsertString(DCM_InstitutionName, h.institution);
    d->putAndInsertString(DCM_ManufacturerModelName, h.manufacturerModelName);
    d->putAndInsertString(DCM_PatientName, h.patientName);
    d->putAndInsertString(DCM_PatientID, h.patientId);
    d->putAndInsertString(DCM_PatientBirthDate, "19700101");
    d->putAndInsertString(DCM_PatientSex, h.patientSex);
    d->putAndInsertString(DCM_SliceThickness, "1");
    d->putAndInsertString(DCM_KVP, "0");
    d->putAndInsertString(DCM_ImagePositionPatient, "0\\0\\0");
    d->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    d->putAndInsertString(DCM_SeriesNumber, "1");
    d->putAndInsertString(DCM_InstanceNumber, "1");
    d->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME1");
    d->putAndInsertUint16(DCM_Rows, kSize);
    d->putAndInsertUint16(DCM_Columns, kSize);
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    // High bit is bits stored less one, and the pixels are unsigned: a wider ramp in MakeImage
    // would need these values raised.
    d->putAndInsertUint16(DCM_BitsStored, 12);
    d->putAndInsertUint16(DCM_HighBit, 11);
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    d->putAndInsertString(DCM_RescaleIntercept, "-1024");
    d->putAndInsertString(DCM_RescaleSlope, "1");
    std::vector<Uint16> pixels(kSize * kSize);
    const int32_t* v = image.Data->GetIDataAddress();
    // Stored value = value - intercept, with a slope of 1: -1024 gives 0 and 3071 gives 4095. The
    // 1024.0 must follow the rescale intercept written above.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Uint16>(std::lround(v[i] + 1024.0));
    // The length counts 16-bit words, not bytes.
    d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// Times the two saves in turn within each iteration, so a slow spell of the disk tends to weigh on
// both. The image is made once, outside the loop, and both paths are overwritten at each pass.
void BM_Save(benchmark::State& state) {
    kestrano::testing::TempDir dir;
    auto image = MakeImage();
    const std::string ours = dir.File("ours.dcm"), dcmtk = dir.File("dcmtk.dcm");
    double oursSeconds = 0.0, dcmtkSeconds = 0.0;
    int64_t files = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!image->Save(ours)) state.SkipWithError("Save failed");
        // Ends our save's time and starts DCMTK's.
        auto t1 = Clock::now();
        if (!SaveWithDcmtk(*image, dcmtk)) state.SkipWithError("DCMTK save failed");
        auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        dcmtkSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++files;
    }
    state.counters["ours_ms_per_file"] = 1e3 * oursSeconds / static_cast<double>(files);
    state.counters["dcmtk_ms_per_file"] = 1e3 * dcmtkSeconds / static_cast<double>(files);
    // Below 1 when our save is the faster: 2 ms against 4 ms gives 0.5. The file count cancels
    // out.
    state.counters["ratio"] = oursSeconds / dcmtkSeconds;
}

// The benchmark's own time column covers both saves together; only the counters tell them apart.
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
