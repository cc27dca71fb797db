// The image's geometry in patient space: position and directions, pixel <-> patient mappings,
// distance to the image plane, slice thickness and plane codes.
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_struct.h>
#include <Maths/mth_geometry.h>
#include <StdForms/std_dialogs.h>

#include <cmath>
#include <string>

namespace {

void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

void Copy3(const double* from, double* to) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Orientation letters and planes

char Dcm_OrientationLetter(const double v[3]) {
    // The component with the largest magnitude names the letter, its sign picking the end of the
    // axis. x must strictly beat both others and y must strictly beat z, so ties fall to the later
    // axis: (0.7, 0.7, 0) gives P, and a zero vector ends at F because 0 > 0 fails.
    const double ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
    if (ax > ay && ax > az) return v[0] > 0 ? 'L' : 'R';
    if (ay > az) return v[1] > 0 ? 'P' : 'A';
    return v[2] > 0 ? 'H' : 'F';
}

// The order of the two letters does not matter. Two letters on the same axis, such as L and R, or
// a letter outside the six give 0, meaning no plane.
short Dcm_PlaneFromLetters(char a, char b) {
    auto isAP = [](char c) { return c == 'A' || c == 'P'; };
    auto isHF = [](char c) { return c == 'H' || c == 'F'; };
    auto isLR = [](char c) { return c == 'L' || c == 'R'; };
    if ((isAP(a) && isHF(b)) || (isHF(a) && isAP(b))) return 2;
    if ((isLR(a) && isAP(b)) || (isAP(a) && isLR(b))) return 1;
    if ((isLR(a) && isHF(b)) || (isHF(a) && isLR(b))) return 3;
    return 0;
}

// Row (1, 0, 0) with column (0, 0, -1) gives L and F, hence plane 3. When both directions fall on
// the same axis, plane 1 is returned instead of 0, while the letters still report what was found.
// Either letter pointer may be null.
short Dcm_PlaneFromDirections(const double row[3], const double column[3], char* rowLetter,
                              char* columnLetter) {
    const char a = Dcm_OrientationLetter(row);
    const char b = Dcm_OrientationLetter(column);
    if (rowLetter != nullptr) *rowLetter = a;
    if (columnLetter != nullptr) *columnLetter = b;
    const short plane = Dcm_PlaneFromLetters(a, b);
    return plane != 0 ? plane : 1;
}

// ---------------------------------------------------------------------------------------------------
// Position and directions

bool DCM_STRUCT::Geometry(DCM_HEADER* h, short modality, double*& position, double*& row, double*& column) {
    // The outputs point into the header itself, so a write through them changes the image, and
    // they last no longer than the header. When false is returned they are left unset.
    if (h == nullptr) return false;
    switch (modality) {
        case 1:
            position = h->ct.imagePosition, row = h->ct.rowDirection, column = h->ct.columnDirection;
            return true;
        case 2:
            position = h->mr.imagePosition, row = h->mr.rowDirection, column = h->mr.columnDirection;
            return true;
        case 3:
            position = h->nm.imagePosition, row = h->nm.rowDirection, column = h->nm.columnDirection;
            return true;
        case 4:
            position = h->us.imagePosition, row = h->us.rowDirection, column = h->us.columnDirection;
            return true;
        case 7:
            position = h->pt.imagePosition, row = h->pt.rowDirection, column = h->pt.columnDirection;
            return true;
        default: return false;
    }
}

// `which` is 0 for position, 1 for row, 2 for column. The method is const yet hands out a writable
// pointer, which the setters rely on. A null `failure` keeps it silent; otherwise a missing vector
// also opens a dialog.
double* DCM_STRUCT::GeometryVector(int which, const char* failure) const {
    double* vectors[3];
    if (Geometry(header.get(), GetModalityNumber(), vectors[0], vectors[1], vectors[2]))
        return vectors[which];
    if (failure != nullptr) Inform(failure);
    return nullptr;
}

MTH_3D_DOUBLE DCM_STRUCT::GetImagePosition() const {
    double p[3];
    GetImagePosition(p);
    return MTH_3D_DOUBLE(p[0], p[1], p[2]);
}

// Without geometry the position reads as (-1, -1, -1), with no dialog.
void DCM_STRUCT::GetImagePosition(double* p) const {
    if (const double* position = GeometryVector(0, nullptr)) {
        Copy3(position, p);
    } else {
        p[0] = p[1] = p[2] = -1.0;
    }
}

void DCM_STRUCT::SetImagePosition(const double* p) {
    // Asked silently, because the else branch shows its own messages.
    if (double* position = GeometryVector(0, nullptr)) {
        Copy3(p, position);
    } else {
        for (int i = 0; i < 3; ++i) Inform("Problème dans : SetImagePosition");  // once per coordinate
    }
}

void DCM_STRUCT::SetImagePosition(const MTH_3D_DOUBLE* p) {
    if (double* position = GeometryVector(0, "Problème dans : SetImagePosition")) {
        position[0] = p->x, position[1] = p->y, position[2] = p->z;
    }
}

void DCM_STRUCT::SetRowDirection(const MTH_3D_VECT_DOUBLE* v) {
    if (double* row = GeometryVector(1, "Problème dans : SetRowDirection"))
        row[0] = v->x, row[1] = v->y, row[2] = v->z;
}

void DCM_STRUCT::SetColumnDirection(const MTH_3D_VECT_DOUBLE* v) {
    if (double* column = GeometryVector(2, "Problème dans : SetColomnDirection")) {
        column[0] = v->x, column[1] = v->y, column[2] = v->z;
    }
}

// Without geometry a dialog appears and the vector is returned as its default constructor left it.
MTH_3D_VECT_DOUBLE DCM_STRUCT::GetRowDirection() const {
    MTH_3D_VECT_DOUBLE v;
    if (const double* row = GeometryVector(1, "Problème dans : GetRowDirection"))
        v.Set3DCoord(row[0], row[1], row[2]);
    return v;
}

MTH_3D_VECT_DOUBLE DCM_STRUCT::GetColumnDirection() const {
    MTH_3D_VECT_DOUBLE v;
    if (const double* column = GeometryVector(2, "Problème dans : GetColomnDirection")) {
        v.Set3DCoord(column[0], column[1], column[2]);
    }
    return v;
}

// ---------------------------------------------------------------------------------------------------
// Patient space to pixels

void DCM_STRUCT::CornerPoints(MTH_3D_DOUBLE* corners) const {
    // Without geometry the corners span no plane, which the callers refuse.
    corners[0] = Get3DPoint(0, 0);
    // Slot 1 lies along a row and slot 2 along a column; the pixel mapping picks its edge by that
    // order. Indices stop at count - 1, so 512 columns give 511.
    corners[1] = Get3DPoint(GetNbOfCols() - 1, 0);
    corners[2] = Get3DPoint(0, GetNbOfRows() - 1);
}

// `*d` is written only on success, so callers must test the result before using it.
bool DCM_STRUCT::ComputeDistFrom3DPointToImage(MTH_3D_DOUBLE point, double* d) const {
    MTH_3D_DOUBLE pts[4];  // the corners, then the point
    CornerPoints(pts);
    pts[3] = point;
    MTH_3D_DOUBLE projection;
    if (Mth_3D_PointProjectionOnPlan(pts, point, &projection) != 0) return false;
    *d = Mth_3D_PointDiffToNormal(pts, projection);
    return true;
}

// The point need not lie on the image: it is first projected onto the plane. Results are
// fractional, are not clamped to the matrix and may be negative. On failure `xy` may be partly
// written.
bool DCM_STRUCT::ComputePixel2DCoordFrom3DCoord(MTH_3D_DOUBLE point, double* xy) const {
    MTH_3D_DOUBLE corners[3];
    CornerPoints(corners);
    MTH_3D_DOUBLE q;
    if (Mth_3D_PointProjectionOnPlan(corners, point, &q) != 0) return false;
    // Along each edge from the first pixel: signed distance of q's foot, in pixels.
    const double sizes[2] = {GetColPixelSize(), GetRowPixelSize()};
    for (int axis = 0; axis < 2; ++axis) {
        const MTH_3D_DOUBLE edge[2] = {corners[0], corners[axis + 1]};
        MTH_3D_DOUBLE foot;
        double t = 0.0;
        if (Mth_3D_PointProjectionOnSegment(edge, &q, &foot, &t) != 0) return false;
        const double length = foot.Distance(corners[0]);
        // Distance has no sign, so t tells on which side of the first pixel the foot lies: 5
        // before it with a pixel size of 0.5 gives -10.
        xy[axis] = (t < 0 ? -length : length) / sizes[axis];
    }
    return true;
}

bool DCM_STRUCT::ComputePixel2DCoordFromIntersectionWithLine(MTH_3D_DOUBLE a, MTH_3D_DOUBLE b,
                                                             MTH_2D_DOUBLE* result) const {
    double da = 0.0, db = 0.0;
    if (!ComputeDistFrom3DPointToImage(a, &da) || !ComputeDistFrom3DPointToImage(b, &db)) return false;
    // Equal distances would also make the division below divide by zero.
    if (da == db) return false;  // parallel to the plane (or a == b)
    // k is the fraction of the way from a to b where the distance reaches zero, which needs
    // distances signed by side: 3 and -1 give 0.75. The line is not limited to the segment: 4 and
    // 2 give k = 2, beyond b.
    const double k = da / (da - db);
    const MTH_3D_DOUBLE crossing(a.x + k * (b.x - a.x), a.y + k * (b.y - a.y), a.z + k * (b.z - a.z));
    double xy[2];
    if (!ComputePixel2DCoordFrom3DCoord(crossing, xy)) return false;
    result->Set2DCoord(xy[0], xy[1]);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Thickness and planes

double DCM_STRUCT::GetSliceThickness() const {
    // Modality 4 has position and directions but no thickness here, so it gets the dialog and 0.0
    // like an unlisted one.
    if (header) {
        switch (GetModalityNumber()) {
            case 1: return header->ct.sliceThickness;
            case 2: return header->mr.sliceThickness;
            case 3: return header->nm.sliceThickness;
            case 7: return header->pt.sliceThickness;
            default: break;
        }
    }
    Inform("Error in : GetSliceThickness");
    return 0.0;
}

// Returns the stored code without computing it; GetIPlan derives it from the directions.
short DCM_STRUCT::GetPlan() const {
    if (header) {
        switch (GetModalityNumber()) {
            case 1: return header->ct.plan;
            case 2: return header->mr.plan;
            case 3: return header->nm.plan;
            case 7: return header->pt.plan;
            default: break;
        }
    }
    Inform("Error in : GetPlan");
    return 0;
}

// Sets the code and matching letters but leaves the direction vectors alone, so a later GetIPlan
// on modalities 1 to 3 replaces both from the vectors.
void DCM_STRUCT::SetPlan(short code) {
    if (!header) {
        Inform("Error in : SetPlan");
        return;
    }
    // Row code - 1 holds the row and column letters, and must agree with Dcm_PlaneFromLetters:
    // code 2 gives A and H, which map back to 2.
    static const char* const kLetters[3][2] = {{"L", "A"}, {"A", "H"}, {"L", "H"}};
    if (code >= 1 && code <= 3) {
        Dcm_CopyText(header->rowOrientation, kLetters[code - 1][0]);
        Dcm_CopyText(header->columnOrientation, kLetters[code - 1][1]);
    }
    Dcm_FieldInit(&header->bitField, 0x400 | 0x800);
    switch (GetModalityNumber()) {
        case 1: header->ct.plan = code; break;
        case 2: header->mr.plan = code; break;
        case 3: header->nm.plan = code; break;
        case 7: header->pt.plan = code; break;
        default: Inform("Error in : SetPlan"); break;
    }
}

// More than a getter: it recomputes the plane from the directions and stores letters, plane and
// flags in the header. Other modalities return 1 with nothing written, and a missing header
// returns 0.
short DCM_STRUCT::GetIPlan() {
    if (!header) return 0;
    const short modality = GetModalityNumber();
    // This range also guarantees that Geometry fills the three pointers; admitting a modality it
    // does not list, such as 5, would leave them uninitialised.
    if (modality < 1 || modality > 3) return 1;
    double *position, *row, *column;
    static_cast<void>(Geometry(header.get(), modality, position, row, column));  // modalities 1 to 3 have one
    // Zero-filled so that each letter is followed by a terminator and can be copied as text.
    char letters[2][2] = {};
    const short plane = Dcm_PlaneFromDirections(row, column, &letters[0][0], &letters[1][0]);
    Dcm_CopyText(header->rowOrientation, letters[0]);
    Dcm_CopyText(header->columnOrientation, letters[1]);
    Dcm_FieldInit(&header->bitField, 0x400 | 0x800);
    if (modality == 3) {
        header->nm.plan = plane;
        // The flag for the plane is 0x20 in this block, but 0x1 in the mr and ct blocks.
        Dcm_FieldInit(&header->nm.bitField, 0x20);
    } else if (modality == 2) {
        header->mr.plan = plane;
        Dcm_FieldInit(&header->mr.bitField, 0x1);
    } else {
        header->ct.plan = plane;
        Dcm_FieldInit(&header->ct.bitField, 0x1);
    }
    return plane;
}

// True means only that a header exists. The header read calls this last, once the modality's
// directions have been read.
bool DCM_STRUCT::UpdateDirectionsAndPlan() {
    if (!header) return false;
    GetIPlan();
    return true;
}
