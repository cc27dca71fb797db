// The volume object: construction, copies, header copy, value reduction and the coordinate
// transforms between patient and volume space.
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>

#include <cmath>
#include <new>

// Builds and copies volumes, reduces their voxel range, and converts points and vectors between
// patient and volume space. Constructing from sizes or from another volume takes the next number
// of this shared counter as handle. Voxel allocation goes through helpers that report a failure
// and return null, so a volume may exist with a header but no data. Headers are copied through
// SetHeader, and the coordinate overloads pass to four templates that compute in double from the
// header's upperLeft and axes.
int32_t VOL_STRUCT::globalhandle = 0;

namespace {

void ReportNoMemory() {
    Std_MessageDialog(" Allocation mémoire impossible", mtInformation, "Information");
}

std::unique_ptr<VOL_DATA> NewData(unsigned int x, unsigned int y, unsigned int z) {
    // Caught here so that the constructor still completes; its callers then recognise the failure
    // by a null data.
    try {
        return std::make_unique<VOL_DATA>(x, y, z);
    } catch (const std::bad_alloc&) {
        ReportNoMemory();
        return nullptr;
    }
}

std::unique_ptr<VOL_DATA> CopyData(const VOL_DATA& d) {
    try {
        return std::make_unique<VOL_DATA>(d);
    } catch (const std::bad_alloc&) {
        ReportNoMemory();
        return nullptr;
    }
}

}  // namespace

void VOL_STRUCT::TakeHandle() {
    // Incremented before use, so the first handle given out is 1. The default constructor does not
    // come through here.
    handle = ++globalhandle;
}

VOL_STRUCT::VOL_STRUCT() = default;

VOL_STRUCT::VOL_STRUCT(unsigned int x, unsigned int y, unsigned int z) {
    TakeHandle();
    header = std::make_unique<VOL_HEADER>();
    data = NewData(x, y, z);
    if (data) {
        // The voxels are already 0: the range a fill with 0 leaves.
        data->SetMin(0);
        data->SetMax(1);
    }
    surface = std::make_unique<VOL_DISP>();
}

VOL_STRUCT::VOL_STRUCT(const VOL_STRUCT* src) {
    // A null source leaves the members at their defaults and uses up no handle.
    if (src == nullptr) return;
    TakeHandle();
    name = src->name;
    comment = src->comment;
    modality = src->modality;
    MultiFrame = src->MultiFrame;
    if (src->header) {
        // SetHeader does nothing without a target, so the header must exist before the call.
        header = std::make_unique<VOL_HEADER>();
        SetHeader(src->header.get());
    }
    if (src->data) data = CopyData(*src->data);
    // The copy gets a new surface; the source's mesh is not taken over.
    surface = std::make_unique<VOL_DISP>();
}

VOL_STRUCT::~VOL_STRUCT() = default;

// Takes over modality, header and voxels. Handle, name, comment and surface stay those of the
// target, and a source lacking a header or voxels leaves the target's own in place.
VOL_STRUCT& VOL_STRUCT::operator=(const VOL_STRUCT& src) {
    if (this == &src) return *this;
    if (!header) header = std::make_unique<VOL_HEADER>();
    modality = src.modality;
    if (src.header) {
        // SetHeader overwrites the whole header, so the target's own fuzzy flag is saved around
        // it.
        const bool fuzzy = header->fuzzy;
        SetHeader(src.header.get());
        header->fuzzy = fuzzy;
    }
    if (src.data) {
        if (data)
            *data = *src.data;
        else
            data = CopyData(*src.data);
    }
    return *this;
}

void VOL_STRUCT::SetHeader(const VOL_HEADER* h) {
    if (!header || h == nullptr || h == header.get()) return;
    // Every field, the DICOM source included: a copy exported or sliced must keep its study and the
    // rescale pair of its stored values. The texts are fixed fields, cut and padded by the copy.
    VOL_HEADER& t = *header;
    t = *h;
    // Reads a field as text and writes it back over itself, which brings the raw bytes left by the
    // structure copy into the form that Vol_SetHeaderText gives.
    const auto repad = [](auto& field) { Vol_SetHeaderText(field, Vol_HeaderText(field)); };
    repad(t.acquisitionDate);
    repad(t.acquisitionTime);
    repad(t.modalityText);
    repad(t.manufacturer);
    repad(t.institution);
    repad(t.patientName);
    repad(t.patientId);
    repad(t.patientBirthDate);
    repad(t.patientSex);
}

bool VOL_STRUCT::AdapteDynamic(int n) {
    if (!data || data->GetIDataAddress() == nullptr || n == 0) return false;
    // In 64 bits: the cached range is any int the caller set.
    const int64_t d = static_cast<int64_t>(data->GetMax()) / n;
    if (d == 0) return false;
    int16_t* v = data->GetIDataAddress();
    const size_t count = data->GetNbOfVoxels();
    for (size_t i = 0; i < count; ++i)
        if (v[i] < VOL_NO_VALUE) v[i] = Vol_ValueToVoxel(v[i] / d);
    // The cached range is divided like the voxels instead of being scanned again.
    data->SetMax(static_cast<int>(data->GetMax() / d));
    data->SetMin(static_cast<int>(data->GetMin() / d));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Coordinate transforms

namespace {

// The working form of both the float and the double types, so that float callers are narrowed
// once, at the end.
struct Triple {
    double x, y, z;
};

template <typename P>
Triple ToTriple(const P& p) {
    return {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)};
}

// Components of d along the three axes.
Triple AlongAxes(const VOL_HEADER& h, Triple d) {
    // One dot product per axis. This undoes FromAxes only while the axes are perpendicular and of
    // length 1.
    const MTH_3D_VECT_DOUBLE* a = h.axes;
    return {d.x * a[0].x + d.y * a[0].y + d.z * a[0].z, d.x * a[1].x + d.y * a[1].y + d.z * a[1].z,
            d.x * a[2].x + d.y * a[2].y + d.z * a[2].z};
}

// origin + v.x axes[0] + v.y axes[1] + v.z axes[2].
Triple FromAxes(const VOL_HEADER& h, Triple origin, Triple v) {
    const MTH_3D_VECT_DOUBLE* a = h.axes;
    return {origin.x + v.x * a[0].x + v.y * a[1].x + v.z * a[2].x,
            origin.y + v.x * a[0].y + v.y * a[1].y + v.z * a[2].y,
            origin.z + v.x * a[0].z + v.y * a[1].z + v.z * a[2].z};
}

template <typename P>
void StorePoint(Triple t, P* out) {
    using T = decltype(out->x);
    out->Set3DCoord(static_cast<T>(t.x), static_cast<T>(t.y), static_cast<T>(t.z));
}

template <typename V>
void StoreVector(Triple t, V* out) {
    using T = decltype(out->x);
    StorePoint(t, out);
    // The length is taken from the double components, before they are narrowed to the target type.
    out->norm = static_cast<T>(std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z));
}

// A point is measured from upperLeft before it is projected. With identity axes and upperLeft (10,
// 0, 0), the point (12, 0, 0) becomes (2, 0, 0).
template <typename P>
void PointToVolume(const VOL_HEADER* h, const P& p, P* out) {
    if (!h || !out) return;
    const Triple q = ToTriple(p);
    const Triple o = ToTriple(h->upperLeft);
    StorePoint(AlongAxes(*h, {q.x - o.x, q.y - o.y, q.z - o.z}), out);
}

template <typename P>
void PointToImage(const VOL_HEADER* h, const P& v, P* out) {
    if (!h || !out) return;
    StorePoint(FromAxes(*h, ToTriple(h->upperLeft), ToTriple(v)), out);
}

// A vector has a direction and a length but no place, so upperLeft is not subtracted: with
// identity axes (12, 0, 0) stays (12, 0, 0). Its norm is recomputed on the way out.
template <typename V>
void VectorToVolume(const VOL_HEADER* h, const V& p, V* out) {
    if (!h || !out) return;
    StoreVector(AlongAxes(*h, ToTriple(p)), out);
}

template <typename V>
void VectorToImage(const VOL_HEADER* h, const V& v, V* out) {
    if (!h || !out) return;
    StoreVector(FromAxes(*h, {0.0, 0.0, 0.0}, ToTriple(v)), out);
}

}  // namespace

// The argument type decides the treatment in these overloads: the VECT types are turned only, the
// others are also shifted by upperLeft. The argument is passed by value, so out may point to the
// caller's own variable; without a header or with a null out, nothing is written.
void VOL_STRUCT::GetCoordinatesFromImageToVolume(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) const {
    PointToVolume(header.get(), p, out);
}
void VOL_STRUCT::GetCoordinatesFromImageToVolume(MTH_3D_VECT_DOUBLE p, MTH_3D_VECT_DOUBLE* out) const {
    VectorToVolume(header.get(), p, out);
}
void VOL_STRUCT::GetCoordinatesFromImageToVolume(MTH_3D_FLOAT p, MTH_3D_FLOAT* out) const {
    PointToVolume(header.get(), p, out);
}
void VOL_STRUCT::GetCoordinatesFromImageToVolume(MTH_3D_VECT_FLOAT p, MTH_3D_VECT_FLOAT* out) const {
    VectorToVolume(header.get(), p, out);
}
void VOL_STRUCT::GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE v, MTH_3D_DOUBLE* out) const {
    PointToImage(header.get(), v, out);
}
void VOL_STRUCT::GetCoordinatesFromVolumeToImage(MTH_3D_VECT_DOUBLE v, MTH_3D_VECT_DOUBLE* out) const {
    VectorToImage(header.get(), v, out);
}
void VOL_STRUCT::GetCoordinatesFromVolumeToImage(MTH_3D_FLOAT v, MTH_3D_FLOAT* out) const {
    PointToImage(header.get(), v, out);
}
void VOL_STRUCT::GetCoordinatesFromVolumeToImage(MTH_3D_VECT_FLOAT v, MTH_3D_VECT_FLOAT* out) const {
    VectorToImage(header.get(), v, out);
}
