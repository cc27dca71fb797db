// The header as text: label / value pairs for the image-information dialogs.
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_number.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_files.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns an image header into label and value texts, spread over three lists: general data, pixel
// representation and the modality's own block. HeaderToString wraps each list in a Lines object,
// which formats a field and appends it only if its presence bit is set. For the third list it
// picks one helper by the modality code, and that helper walks through its block. The order of the
// calls is the order of the entries in the lists.
const char* const kDegree = "\xC2\xB0";  // "°"

// One list and its lines; lines for a null list are dropped.
class Lines {
  public:
    explicit Lines(std::vector<std::string>* list) : list_(list) {}
    void Add(const char* label, const std::string& value) {
        // This is the one place where the null list is checked; the formatting methods all end
        // here and need no check of their own.
        if (!list_) return;
        list_->push_back(label);
        list_->push_back(value);
    }
    // N comes from the array type of the field, so strnlen cannot run past a field filled to its
    // last character. A field that is present but empty still gives a label with an empty value.
    template <size_t N>
    void Text(bool present, const char* label, const char (&field)[N]) {
        if (present) Add(label, std::string(field, strnlen(field, N)));
    }
    // "%<w>.<decimals>f<unit>": no width ever pads these values.
    void Real(bool present, const char* label, double value, int decimals, const std::string& unit = "") {
        if (present) Add(label, Dcm_FixedText(value, decimals) + unit);
    }
    // The wide parameter takes signed and unsigned 32-bit fields alike without changing their
    // value.
    void Integer(bool present, const char* label, long long value, const std::string& unit = "") {
        if (present) Add(label, std::to_string(value) + unit);
    }
    // "(%.3f,%.3f, %.3f) ".
    void Point(bool present, const char* label, const double* p) {
        // Returns before p is read, so the coordinates are formatted only when the field is marked
        // present.
        if (!present) return;
        Add(label, "(" + Dcm_FixedText(p[0], 3) + "," + Dcm_FixedText(p[1], 3) + ", " +
                       Dcm_FixedText(p[2], 3) + ") ");
    }
    // Plane name of codes 1 to 3; no line for any other code.
    void Plane(bool present, short code) {
        static const char* const names[] = {"Axial", "Sagittal", "Coronal"};
        // Codes start at 1 and the array at 0, so code 2 gives names[1], Sagittal. The range check
        // also keeps a plane code of 0 from reading before the array.
        if (present && code >= 1 && code <= 3) Add("Plan", names[code - 1]);
    }

  private:
    // Borrowed from the caller, who must keep the list alive as long as this object is in use; may
    // be null.
    std::vector<std::string>* list_;
};

// The type is the index into the table, so the order of the texts must follow the numbers: 3 gives
// the signed 16-bit text. Anything outside 0 to 5 gives null, which the caller must test.
const char* PixelTypeText(short type) {
    static const char* const texts[] = {
        "1 Octet - UNSIGNED CHAR (0 255)",        "1 Octet - CHAR (-128 127)",
        "2 Octets - UNSIGNED SHORT (0 65536)",    "2 Octets - SHORT (-32768 32767)",
        "4 Octets - UNSIGNED INT (0 4294967295)", "4 Octets - INT (-2147483648 2147483647)",
    };
    return type >= 0 && type <= 5 ? texts[type] : nullptr;
}

// The masks must match the bits set where the block is filled. StandardFillingImageHeader sets all
// those tested here, so a computed CT image lists every line, with the plane depending on its code
// being 1 to 3.
void CtLines(Lines& out, const DCM_CT_HEADER& b) {
    const uint32_t m = b.bitField;
    out.Plane(m & 0x1, b.plan);
    out.Text(m & 0x2, "Scan options", b.scanOptions);
    out.Real(m & 0x4, "Slice thikness", b.sliceThickness, 2, " mm");
    out.Real(m & 0x8, "KVP", b.kvp, 3, " kV");
    out.Real(m & 0x10, "Gantry tilt", b.gantryTilt, 3, std::string(" ") + kDegree);
    out.Real(m & 0x20, "Table height", b.tableHeight, 3, "  mm");
    out.Real(m & 0x40, "Table traverse", b.tableTraverse, 3, " mm");
    out.Integer(m & 0x80, "Exposition time", b.exposureTime, " s");
    out.Integer(m & 0x100, "Tube current", b.tubeCurrent, " mA");
    out.Point(m & 0x200, "Image position", b.imagePosition);
    out.Point(m & 0x800, "Column direction", b.columnDirection);
    out.Point(m & 0x400, "Row direction", b.rowDirection);
    out.Real(m & 0x1000, "Rescale Intercept", b.rescaleIntercept, 6);
    out.Real(m & 0x2000, "Rescale Slope", b.rescaleSlope, 6);
}

// These bits belong to the XA block alone: 0x2 is the source distance here but the scan options in
// the CT block.
void XaLines(Lines& out, const DCM_XA_HEADER& b) {
    const uint32_t m = b.bitField;
    out.Real(m & 0x1, "Cine Rate", b.cineRate, 2, " s");
    out.Real(m & 0x2, "SID", b.sourceDetectorDistance, 2, " mm");
    out.Real(m & 0x4, "Angle", b.positionerSecondaryAngle, 3, std::string(" ") + kDegree);
    out.Real(m & 0x8, "Rotation", b.positionerPrimaryAngle, 3, std::string(" ") + kDegree);
    out.Real(m & 0x20, "X focus center", b.xFocusCenter, 3, "  mm");
    out.Real(m & 0x40, "Y focus center", b.yFocusCenter, 3, " mm");
    // The size is cut to a whole number first, because Integer prints no decimals.
    out.Integer(m & 0x80, "Field", Dcm_TruncToInt32(b.intensifierSize), " cm");
    out.Text(m & 0x200, "Calibration", b.calibrationText);
}

// Only part of the block is shown: scanning sequence, sequence variant and acquisition type have
// no line, even when their bits are set.
void MrLines(Lines& out, const DCM_MR_HEADER& b) {
    const uint32_t m = b.bitField;
    out.Plane(m & 0x1, b.plan);
    // For an image filled by StandardFillingImageHeader this value is ITM_MODEL, which tells a
    // computed image from an acquired one.
    out.Text(m & 0x20, "Sequence number", b.sequenceName);
    out.Text(m & 0x80000, "Protocol name", b.protocolName);
    out.Text(m & 0x8, "Scan options", b.scanOptions);
    out.Real(m & 0x40, "Slice thikness", b.sliceThickness, 2, " mm");
    out.Point(m & 0x10000, "Image position", b.imagePosition);
    out.Point(m & 0x40000, "Column direction", b.columnDirection);
    out.Point(m & 0x20000, "Row direction", b.rowDirection);
    out.Real(m & 0x80, "TR", b.repetitionTime, 2, " ms");
    out.Real(m & 0x100, "TE", b.echoTime, 2, " ms");
    out.Real(m & 0x200, "TI", b.inversionTime, 2, " ms");
    out.Real(m & 0x400, "Average number", b.numberOfAverages, 2);
    out.Real(m & 0x800, "Frequency", b.imagingFrequency, 2, " MHz");
    out.Integer(m & 0x1000, "Echo number", b.echoNumber);
    out.Real(m & 0x2000, "Magnetic field", b.magneticFieldStrength, 2, " T");
    out.Real(m & 0x4000, "Slice spacing", b.spacingBetweenSlices, 2, " mm");
    out.Real(m & 0x8000, "Trigger time", b.triggerTime, 2, " ms");
    out.Real(m & 0x4000000, "Flip angle", b.flipAngle, 3, std::string(" ") + kDegree);
    out.Integer(m & 0x100000, "Temporal position identifier", b.temporalPositionIdentifier);
    out.Integer(m & 0x200000, "Number of temporal positions", b.numberOfTemporalPositions);
    out.Real(m & 0x400000, "Temporal Resolution", b.temporalResolution, 2, " ms");
}

// Several lines resemble those for XA, but the fields differ, and bits 0x100 and 0x200 stand for
// the rescale values here. Masks cannot be carried over from one helper to the other.
void CrLines(Lines& out, const DCM_CR_HEADER& b) {
    const uint32_t m = b.bitField;
    out.Real(m & 0x1, "Cine Rate", b.cineRate, 2, " s");
    out.Real(m & 0x2, "SID", b.sourceDetectorDistance, 2, " mm");
    out.Real(m & 0x4, "Angle", b.angularPosition, 3, std::string(" ") + kDegree);
    out.Real(m & 0x8, "Rotation", b.radialPosition, 3, std::string(" ") + kDegree);
    out.Real(m & 0x20, "X focus", b.xFocusCenter, 3, "  mm");
    out.Real(m & 0x40, "Y Focus", b.yFocusCenter, 3, " mm");
    out.Integer(m & 0x80, "Field", Dcm_TruncToInt32(b.focalSpot), " cm");
    out.Real(m & 0x100, "Rescale Intercept", b.rescaleIntercept, 6);
    out.Real(m & 0x200, "Rescale Slope", b.rescaleSlope, 6);
}

// The study and series identifiers kept in this block are not listed, although
// StandardFillingImageHeader marks them present.
void NmLines(Lines& out, const DCM_NM_HEADER& b) {
    const uint32_t m = b.bitField;
    out.Real(m & 0x1, "Slice thickness", b.sliceThickness, 2, " mm");
    out.Plane(m & 0x20, b.plan);
    out.Real(m & 0x2, "Table height", b.tableHeight, 3, "  mm");
    out.Point(m & 0x4, "Image position", b.imagePosition);
    out.Point(m & 0x10, "Column direction", b.columnDirection);
    out.Point(m & 0x8, "Row direction", b.rowDirection);
}

// The lines follow the order wanted for display, not the order of the bits. Units, rescale values,
// start time, half-life and total dose shown here are the inputs that
// ConvertToStandardizedUptakeValues reads from this block.
void PtLines(Lines& out, const DCM_PT_HEADER& b) {
    const uint32_t m = b.bitField;
    out.Plane(m & 0x20000, b.plan);
    out.Point(m & 0x2, "Image position", b.imagePosition);
    out.Point(m & 0x8, "Column direction", b.columnDirection);
    out.Point(m & 0x4, "Row direction", b.rowDirection);
    // The same two bits decide in ConvertToStandardizedUptakeValues whether the stored intercept
    // and slope are used or replaced by 0 and 1.
    out.Real(m & 0x100000, "Rescale Intercept", b.rescaleIntercept, 6);
    out.Real(m & 0x200000, "Rescale Slope", b.rescaleSlope, 6);
    out.Real(m & 0x1, "Slice thickness", b.sliceThickness, 2, " mm");
    out.Text(m & 0x1000000, "Radionuclide start time", b.radionuclideStartTime);
    out.Integer(m & 0x8000000, "Radionuclide half life", b.radionuclideHalfLife);
    out.Real(m & 0x10000000, "Radionuclide fraction", b.radionuclidePositronFraction, 2);
    out.Real(m & 0x2000000, "Radionuclide total dose", b.radionuclideTotalDose, 6);
    out.Real(m & 0x20000000, "Dose calibration Factor", b.doseCalibrationFactor, 6);
    out.Integer(m & 0x10, "Gantry Tilt", b.gantryTilt);
    out.Real(m & 0x40, "Field Of View dimension", b.fieldOfViewDimension, 2, " mm");
    out.Text(m & 0x20, "Field Of View shape", b.fieldOfViewShape);
    out.Text(m & 0x80, "Collimator type", b.collimatorType);
    out.Text(m & 0x800, "Series type", b.seriesType);
    out.Text(m & 0x1000, "Units", b.units);
    out.Text(m & 0x2000, "Slice number", b.countsSource);
    out.Text(m & 0x4000, "Retroprojection method", b.reprojectionMethod);
    out.Text(m & 0x8000, "Random correction method", b.randomsCorrectionMethod);
    out.Text(m & 0x10000, "Scatter correction method", b.scatterCorrectionMethod);
    out.Text(m & 0x800000, "Radiopharmaceutical", b.radiopharmaceutical);
    out.Text(m & 0x200, "Patient position", b.patientPosition);
    out.Text(m & 0x400, "Position reference indicator", b.positionReferenceIndicator);
    // A computed PET image has this field zeroed but marked present, so its line appears with an
    // empty value.
    out.Text(m & 0x4000000, "Image type", b.imageType);
}

void UsLines(Lines& out, const DCM_US_HEADER& b) {
    const uint32_t m = b.bitField;
    out.Point(m & 0x10000000, "Image position", b.imagePosition);
    out.Point(m & 0x100000, "Column direction", b.columnDirection);
    out.Point(m & 0x1000000, "Row direction", b.rowDirection);
    // StandardFillingImageHeader neither stores a thickness for ultrasound nor sets this bit, so
    // it adds no such line by itself.
    out.Real(m & 0x10000, "Slice thickness", b.sliceThickness, 2, " mm");
}

}  // namespace

// Any of the three lists may be null, and its lines are then dropped while the others are still
// filled. Existing entries are kept, so a caller who reuses a list has to clear it first.
void DCM_STRUCT::HeaderToString(std::vector<std::string>* general, std::vector<std::string>* representation,
                                std::vector<std::string>* modality) const {
    Lines g(general);
    // Added before the header is checked, so an image without a header still gives its name, and
    // nothing else.
    g.Add("Image name", GetName());
    if (!header) return;
    const DCM_HEADER& h = *header;

    const uint32_t f = h.bitField;
    g.Text(f & 0x1, "Acquisition date", h.acquisitionDate);
    g.Text(f & 0x2, "Acquisition time", h.acquisitionTime);
    g.Text(f & 0x4, "Modality", h.modality);
    g.Text(f & 0x8, "Manufacturer", h.manufacturer);
    g.Text(f & 0x10, "Institution", h.institution);
    g.Text(f & 0x40, "Patient name", h.patientName);
    g.Real(f & 0x8000000, "Weight", h.patientWeight, 1, " kg");
    g.Text(f & 0x80, "Patient ID", h.patientId);
    g.Text(f & 0x100, "Patient birth date", h.patientBirthDate);
    g.Text(f & 0x200, "Patient sex", h.patientSex);
    g.Text(f & 0x400, "Row orientation", h.rowOrientation);
    g.Text(f & 0x800, "Column orientation", h.columnOrientation);
    g.Integer(f & 0x2000, "Column number", h.nbOfCols);
    g.Integer(f & 0x1000, "Row number", h.nbOfRows);
    // Two decimals are for display only: a pixel width of 0.488281 reads 0.49 mm, too coarse to
    // compute with.
    g.Real(f & 0x8000, "Pixel width", h.colPixelSize, 2, " mm");
    g.Real(f & 0x4000, "Pixel height", h.rowPixelSize, 2, " mm");
    g.Integer(f & 0x10000, "Series number", h.seriesNumber);
    g.Integer(f & 0x20000, "Acquisition number", h.acquisitionNumber);
    g.Integer(f & 0x40000, "Image number", h.imageNumber);

    Lines r(representation);
    // A second set of bits with its own meanings: 0x4 marks the samples per pixel here but the
    // modality text in the general field.
    const uint32_t ir = h.bitFieldImageRepresentation;
    r.Integer(ir & 0x2, "Frame number", h.nbOfFrames);
    r.Integer(ir & 0x4, "Sample per pixel", h.samplesPerPixel);
    r.Integer(ir & 0x8, "Planar configuration", h.planarConfiguration);
    r.Integer(ir & 0x10, "Bits allocated", h.bitsAllocated);
    r.Integer(ir & 0x20, "Bits Stored", h.bitsStored);
    r.Integer(ir & 0x40, "High bit", h.highBit);
    // The mask covers two bits and either one is enough to show the minimum.
    r.Integer(ir & 0x80080, "Minimum", h.minimum);
    r.Integer(ir & 0x100, "Maximum", h.maximum);
    const char* photometric = Dcm_PhotometricName(h.photometricInterpretation);
    // Needs both the presence bit and a known name; a code whose name is empty adds no line.
    if ((ir & 0x200) && photometric[0] != '\0') r.Add("Photometric interpretation", photometric);
    r.Integer(ir & 0x400, "Padding Value", h.paddingValue);
    // Asked of the toolkit only for an image read from a file that is still there.
    if (Std_IsFileExist(GetName())) {
        // An unknown type comes back as null and adds no line.
        if (const char* text = PixelTypeText(quordcmtk::GetPixelType(GetName())))
            r.Add("Pixel Representation", text);
    }

    Lines m(modality);
    const char* code = h.modality;
    // Compares the first two characters only, so padding or further text after the code does not
    // matter, and neither does a missing terminator.
    auto is = [code](const char* two) { return code[0] == two[0] && code[1] == two[1]; };
    // At most one block is listed, the one that belongs to the modality. With any other code the
    // third list gets no lines.
    if (is("CT")) {
        CtLines(m, h.ct);
    } else if (is("XA")) {
        XaLines(m, h.xa);
    } else if (is("MR")) {
        MrLines(m, h.mr);
    } else if (is("CR")) {
        CrLines(m, h.cr);
    } else if (is("NM")) {
        NmLines(m, h.nm);
    } else if (is("PT")) {
        PtLines(m, h.pt);
    } else if (is("US")) {
        UsLines(m, h.us);
    }
}
