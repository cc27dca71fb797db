// The prostate session's contour bookkeeping: named objects grown, shrunk, kept, copied, backed
// up, restored, validated and carried between images.
#include <Session/ses_prostatesegmentationsession.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Takes the object out of its list and deletes it.
void Discard(OBJ_OBJECTS_LIST& list, OBJ_OBJECT* object) {
    // The object leaves the list before it is deleted, so the list is not left holding a pointer
    // to freed memory.
    list.Remove(object);
    delete object;
}

// Radial move of every point by (sx, sy) pixels along each axis from the centre of gravity.
void MoveRadially(OBJ_OBJECT* object, double sx, double sy) {
    double gx = 0.0, gy = 0.0;
    // The centre is read once, before the first point moves, so that all points move about the
    // same centre.
    object->GetObjectGravityCenter(&gx, &gy);
    for (int32_t i = 0; i < object->GetCount(); ++i) {
        OBJ_ELEMENT* e = object->GetAt(i);
        // d is the point's distance from the centre, and each axis is scaled by (d + s) / d. With
        // the centre at (100, 100), the point (103, 104) and sx = sy = 2, d is 5 and the point
        // goes to (104.2, 105.6), which is 7 from the centre. Unequal sx and sy also turn the
        // direction slightly.
        const double d = std::hypot(e->x - gx, e->y - gy);
        if (d == 0.0) continue;  // no direction to move along
        e->x = static_cast<float>(gx + (e->x - gx) * (d + sx) / d);
        e->y = static_cast<float>(gy + (e->y - gy) * (d + sy) / d);
    }
}

// A new list of copies of the snapshot's objects, on the image the first copy belongs to.
std::unique_ptr<OBJ_OBJECTS_LIST> CopyList(OBJ_OBJECTS_LIST& snapshot) {
    auto list = std::make_unique<OBJ_OBJECTS_LIST>();
    for (int32_t i = 0; i < snapshot.GetCount(); ++i) list->Add(new OBJ_OBJECT(snapshot.GetAt(i)));
    // The list takes its image from the first copy, and RestoreContours later matches on it. An
    // empty snapshot gives a list with no image set.
    if (list->GetCount() > 0) list->SetIma(list->GetAt(0)->GetIma());
    return list;
}

}  // namespace

// Removes all objects with this name, not just the first. Having nothing to remove also counts as
// success.
bool PROSTATE_SEGMENTATION_SESSION::DeleteObject(DCM_STRUCT* image, const std::string& name) {
    if (!Dcm_HasObjects(image)) return true;
    OBJ_OBJECTS_LIST& list = *image->Objects;
    // Going backwards keeps the indices still to be visited valid when a removal shifts the later
    // objects down.
    for (int32_t i = list.GetCount() - 1; i >= 0; --i) {
        OBJ_OBJECT* o = list.GetAt(i);
        if (o->name == name) Discard(list, o);
    }
    return true;
}

// One millimetre becomes 1 / pixel size on each axis: with 0.5 mm pixels a point 10 pixels from
// the centre goes to 12, or to 8 when shrinking. On false the object has not been touched.
bool PROSTATE_SEGMENTATION_SESSION::GrowByOneMillimetre(OBJ_OBJECT* object, const DCM_STRUCT* image,
                                                        bool shrink) {
    if (object == nullptr || image == nullptr || image->GetHeaderAddress() == nullptr) return false;
    const DCM_HEADER& h = *image->GetHeaderAddress();
    // Without pixel sizes a millimetre has no length in pixels.
    if (!(h.colPixelSize > 0.0) || !(h.rowPixelSize > 0.0)) return false;
    const double sign = shrink ? -1.0 : 1.0;
    MoveRadially(object, sign / h.colPixelSize, sign / h.rowPixelSize);
    return true;
}

// Changes the object that GetObject finds under the name, and rebuilds the display only once the
// contour has really changed.
bool PROSTATE_SEGMENTATION_SESSION::ModifyObject(DCM_STRUCT* image, const std::string& name, bool shrink) {
    if (!Dcm_HasObjects(image)) return false;
    OBJ_OBJECT* target = image->Objects->GetObject(name);
    if (target == nullptr || !GrowByOneMillimetre(target, image, shrink)) return false;
    image->Build_Display();
    return true;
}

// Here the amounts are pixels, not millimetres, so no pixel size is needed. It acts on the first
// object alone and leaves the display to the caller.
bool PROSTATE_SEGMENTATION_SESSION::ModifyObject(DCM_STRUCT* image, int dx, int dy, bool shrink) {
    if (!Dcm_HasObjects(image)) return false;
    const double sign = shrink ? -1.0 : 1.0;
    image->Objects->First();
    MoveRadially(image->Objects->GetAt(0), sign * dx, sign * dy);
    return true;
}

// Areas are measured in a first pass and objects removed in a second. The tolerance of 0.3 lets
// near ties survive: of the areas 120.0, 119.8 and 40.0 the first two stay, so more than one
// object can remain.
void PROSTATE_SEGMENTATION_SESSION::KeepTheGreatestObject(DCM_STRUCT* image) {
    if (!Dcm_HasObjects(image)) return;
    OBJ_OBJECTS_LIST& list = *image->Objects;
    std::vector<double> areas;
    double largest = 0.0;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        areas.push_back(list.GetAt(i)->GetArea());
        largest = std::max(largest, areas.back());
    }
    // Backward order also keeps areas[i] lined up with list index i while objects are being
    // removed.
    for (int32_t i = list.GetCount() - 1; i >= 0; --i)
        if (std::fabs(areas[static_cast<size_t>(i)] - largest) > 0.3) Discard(list, list.GetAt(i));
}

// The caller decides which slice is nearest; this only adds a copy of that slice's first object.
// The target must already have a list, which may be empty, and the caller sets the copy's image
// afterwards, as MarkovMorphoProcessing does.
void PROSTATE_SEGMENTATION_SESSION::CopyNearestObject(DCM_STRUCT* target, DCM_STRUCT* source) {
    if (target == nullptr || !target->Objects || !Dcm_HasObjects(source)) return;
    target->Objects->Add(new OBJ_OBJECT(source->Objects->GetAt(0)));
}

// Appends to the backup without clearing it. Images without objects get no entry, so a later
// restore leaves them as they are.
void PROSTATE_SEGMENTATION_SESSION::BackupContours(PROSTATE_BACKUP* backup, const PROSTATE_SERIES* images) {
    if (backup == nullptr || images == nullptr) return;
    for (DCM_STRUCT* image : *images)
        if (Dcm_HasObjects(image)) backup->push_back(CopyList(*image->Objects));
}

// Snapshots find their image by pointer, not by position, so the series may be ordered differently
// from the one backed up. Copies are handed out, which lets the same backup be restored again.
void PROSTATE_SEGMENTATION_SESSION::RestoreContours(const PROSTATE_BACKUP* backup,
                                                    const PROSTATE_SERIES* images) {
    if (backup == nullptr || images == nullptr || images->empty()) return;
    for (const auto& snapshot : *backup) {
        if (!snapshot || snapshot->GetCount() == 0) continue;
        std::unique_ptr<OBJ_OBJECTS_LIST> fresh = CopyList(*snapshot);
        for (DCM_STRUCT* image : *images)
            if (image != nullptr && image == fresh->GetIma()) {
                // After the move fresh is null, so the loop has to stop before its condition reads
                // fresh again.
                image->Objects = std::move(fresh);
                break;
            }
    }
}

void PROSTATE_SEGMENTATION_SESSION::RestoreContoursToImage(const PROSTATE_BACKUP* backup, DCM_STRUCT* image) {
    if (backup == nullptr || image == nullptr) return;
    for (const auto& snapshot : *backup) {
        if (!snapshot || snapshot->GetCount() == 0 || snapshot->GetAt(0)->GetIma() != image) continue;
        // The copies keep the stored style; the snapshot itself is left as it was.
        image->Objects = CopyList(*snapshot);
        return;
    }
}

// Renames as well as restyles: afterwards a lookup of "Prostate_Auto" on these images finds
// nothing.
void PROSTATE_SEGMENTATION_SESSION::ValidateAllContours(const PROSTATE_SERIES* images) {
    if (images == nullptr) return;
    for (DCM_STRUCT* image : *images) {
        if (!Dcm_HasObjects(image)) continue;
        for (int32_t i = 0; i < image->Objects->GetCount(); ++i) {
            OBJ_OBJECT* o = image->Objects->GetAt(i);
            o->SetName("Prostate");
            o->SetElementColor(255, 0, 0);
            o->SetLineColor(255, 0, 0);
            o->SetElementSize(1.0f);
            o->lineWidth = 8.0f;
        }
    }
}

void PROSTATE_SEGMENTATION_SESSION::CopyObjects(DCM_STRUCT* source, DCM_STRUCT* target) {
    if (source == nullptr || target == nullptr) return;
    // The target's previous objects go even when the source has none, so the target ends up
    // mirroring the source.
    target->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
    target->Objects->SetIma(target);
    if (!Dcm_HasObjects(source)) return;
    const double z = source->GetImagePosition().z;
    for (int32_t i = 0; i < source->Objects->GetCount(); ++i) {
        auto copy = std::make_unique<OBJ_OBJECT>(source->Objects->GetAt(i));
        for (int32_t k = 0; k < copy->GetCount(); ++k) {
            OBJ_ELEMENT* e = copy->GetAt(k);
            // The series of a session are MR slices, which map every point both ways.
            MTH_3D_DOUBLE p = e->is3D ? e->pt3D : source->Get3DPoint(e->x, e->y);
            // All points are put at the source slice's own z before being projected into the
            // target's pixels.
            p.z = z;
            double xy[2] = {0.0, 0.0};
            static_cast<void>(target->ComputePixel2DCoordFrom3DCoord(p, xy));
            e->x = static_cast<float>(xy[0]);
            e->y = static_cast<float>(xy[1]);
        }
        copy->SetIma(target);
        target->Objects->Add(copy.release());
    }
}

// Each target slice takes the objects of the source slice whose position is closest. For sources
// at z = 0, 3 and 6 and a target at z = 4, the squared distances are 16, 1 and 4, so the second is
// used. One source may serve several targets, and on a tie the earlier source stays.
bool PROSTATE_SEGMENTATION_SESSION::TransfertObjects(const PROSTATE_SERIES* sources,
                                                     const PROSTATE_SERIES* targets) {
    if (sources == nullptr || targets == nullptr) return false;
    if (sources->empty() || targets->empty()) return true;
    for (DCM_STRUCT* target : *targets) {
        if (target == nullptr) continue;
        const MTH_3D_DOUBLE t = target->GetImagePosition();
        DCM_STRUCT* nearest = nullptr;
        double best = std::numeric_limits<double>::max();
        for (DCM_STRUCT* source : *sources) {
            if (source == nullptr) continue;
            const MTH_3D_DOUBLE s = source->GetImagePosition();
            const double d =
                (s.x - t.x) * (s.x - t.x) + (s.y - t.y) * (s.y - t.y) + (s.z - t.z) * (s.z - t.z);
            if (d < best) {
                best = d;
                nearest = source;
            }
        }
        if (nearest != nullptr) CopyObjects(nearest, target);
    }
    return true;
}

// Shifts the first object by the difference of the two pairs: from (10, 20) to (13, 18) each point
// moves by +3 and -2.
void PROSTATE_SEGMENTATION_SESSION::MoveObject(DCM_STRUCT* image, int x0, int y0, int x1, int y1) {
    if (!Dcm_HasObjects(image)) return;
    OBJ_OBJECT* o = image->Objects->GetAt(0);
    for (int32_t i = 0; i < o->GetCount(); ++i) {
        o->GetAt(i)->x += static_cast<float>(x1 - x0);
        o->GetAt(i)->y += static_cast<float>(y1 - y0);
    }
}
