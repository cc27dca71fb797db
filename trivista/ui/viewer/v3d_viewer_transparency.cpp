// Transparency ordering: which models go into the opaque and the translucent pass, which model
// holds which, the far-to-near order of the translucent models and the slices' translucency limit.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <GL/gl.h>
#include <Trivista/imagemodel.h>
#include <Trivista/multimodel.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <algorithm>

#include "v3d_viewer_models.h"

namespace {

// The two corners of a model that takes part in containment: a volume's surface box, or a kinetic
// volume's box over its frames. False for images and for models without a box.
bool ModelCorners(V3D_MODEL* model, MTH_3D_DOUBLE& lower, MTH_3D_DOUBLE& upper) {
    if (model == nullptr) return false;
    if (model->m_Type == V3D_MODEL::MDL_VOLUME) {
        auto* volume = dynamic_cast<V3D_VOLUME_MODEL*>(model);
        if (volume == nullptr || volume->m_Volume == nullptr || volume->m_Volume->surface == nullptr)
            return false;
        lower = volume->m_Volume->surface->GetInferiorLimit();
        upper = volume->m_Volume->surface->GetSuperiorLimit();
        return true;
    }
    if (model->m_Type == V3D_MODEL::MDL_KINETIC_VOLUME) {
        // Kinetic volume branch: the box the kinetic model keeps over its frames (null until its
        // first frame).
        auto* kinetic = dynamic_cast<V3D_KINETIC_VOLUME_MODEL*>(model);
        if (kinetic == nullptr || kinetic->GetBoundingBoxMin() == nullptr ||
            kinetic->GetBoundingBoxMax() == nullptr)
            return false;
        lower = *kinetic->GetBoundingBoxMin();
        upper = *kinetic->GetBoundingBoxMax();
        return true;
    }
    return false;
}

// j is inside i when every corner coordinate of j lies strictly between i's lower and upper
// bound on that axis (a NaN anywhere fails every comparison).
bool Inside(const MTH_3D_DOUBLE& jLower, const MTH_3D_DOUBLE& jUpper, const MTH_3D_DOUBLE& iLower,
            const MTH_3D_DOUBLE& iUpper) {
    const double j[2][3] = {{jLower.x, jLower.y, jLower.z}, {jUpper.x, jUpper.y, jUpper.z}};
    const double lo[3] = {iLower.x, iLower.y, iLower.z};
    const double hi[3] = {iUpper.x, iUpper.y, iUpper.z};
    for (const auto& corner : j)
        for (int axis = 0; axis < 3; ++axis)
            if (!(lo[axis] < corner[axis] && corner[axis] < hi[axis])) return false;
    return true;
}

// Drops the entry r and moves every entry above it one down, order kept.
void DropAndRenumber(std::vector<int>& order, int r) {
    std::vector<int> kept;
    kept.reserve(order.size());
    for (int entry : order) {
        if (entry == r) continue;
        kept.push_back(entry > r ? entry - 1 : entry);
    }
    order.swap(kept);
}

void Renumber(std::vector<int>& order, int r) {
    for (int& entry : order)
        if (entry > r) --entry;
}

bool Holds(const std::vector<int>& order, int index) {
    return std::find(order.begin(), order.end(), index) != order.end();
}

}  // namespace

void V3D_VIEWER::InitTransparency() {
    Transparency.OpaqueCount = 0;
    Transparency.TranslucentOrder.clear();
    Transparency.OpaqueOrder.clear();
}

void V3D_VIEWER::ListForTransparency(bool translucent) {
    const int last = Models.GetCount() - 1;
    if (last < 0) return;
    if (translucent) {
        Transparency.TranslucentOrder.push_back(last);
    } else {
        Transparency.OpaqueOrder.push_back(last);
        ++Transparency.OpaqueCount;
    }
}

void V3D_VIEWER::ListOfBoundingObject() {
    const int n = Models.GetCount();
    for (int i = 0; i < n; ++i) {
        V3D_BOUNDING_BOX* record = Transparency.BoundingBoxes.GetAt(i);
        const bool created = record == nullptr;
        if (created) record = new V3D_BOUNDING_BOX;
        MTH_3D_DOUBLE iLower, iUpper;
        if (ModelCorners(Models.GetAt(i), iLower, iUpper)) {
            for (int j = n - 1; j >= n - 1 - i && j >= 0; --j) {
                MTH_3D_DOUBLE jLower, jUpper;
                if (!ModelCorners(Models.GetAt(j), jLower, jUpper)) continue;
                if (!Inside(jLower, jUpper, iLower, iUpper)) continue;
                // Only membership counts: a pair found again by a later call is not listed twice.
                if (!Holds(record->ContainedModels, j)) record->ContainedModels.push_back(j);
            }
            record->ContainedCount = static_cast<int>(record->ContainedModels.size());
        }
        if (created) Transparency.BoundingBoxes.Add(record);
    }
}

void V3D_VIEWER::RemoveBoundingRecord(int index) {
    V3D_BOUNDING_BOX* gone = Transparency.BoundingBoxes.GetAt(index);
    if (gone != nullptr) {
        Transparency.BoundingBoxes.Remove(gone);
        delete gone;
    }
    for (int i = 0; i < Transparency.BoundingBoxes.GetCount(); ++i) {
        V3D_BOUNDING_BOX* record = Transparency.BoundingBoxes.GetAt(i);
        if (record == nullptr) continue;
        DropAndRenumber(record->ContainedModels, index);
        record->ContainedCount = static_cast<int>(record->ContainedModels.size());
    }
}

void V3D_VIEWER::RemoveEffectsOnTransparency(int index, bool translucent) {
    // The flag names the array that holds the model; should it not, the array that does is used,
    // so the opaque count never drifts from the opaque array.
    if (translucent && !Holds(Transparency.TranslucentOrder, index) && Holds(Transparency.OpaqueOrder, index))
        translucent = false;
    else if (!translucent && !Holds(Transparency.OpaqueOrder, index) &&
             Holds(Transparency.TranslucentOrder, index))
        translucent = true;
    if (translucent) {
        DropAndRenumber(Transparency.TranslucentOrder, index);
        Renumber(Transparency.OpaqueOrder, index);
    } else {
        if (Holds(Transparency.OpaqueOrder, index)) --Transparency.OpaqueCount;
        DropAndRenumber(Transparency.OpaqueOrder, index);
        Renumber(Transparency.TranslucentOrder, index);
    }
}

void V3D_VIEWER::SortForTransparence() {
    if (Transparency.TranslucentOrder.empty()) return;
    const int count = std::min<int>(Models.GetCount() - Transparency.OpaqueCount,
                                    static_cast<int>(Transparency.TranslucentOrder.size()));
    if (count <= 0) return;
    SelectionSort(Transparency.TranslucentOrder.data(), 0, count - 1);
}

void V3D_VIEWER::SelectionSort(int* order, int first, int last) {
    if (order == nullptr) return;
    // The scene rotation as the paint applies it, without the camera.
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    {
        ContextScope scope(*this);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glTranslatef(RotationCenter[0], RotationCenter[1], RotationCenter[2]);
        glRotatef(RotationAngle, RotationAxis[0], RotationAxis[1], RotationAxis[2]);
        glTranslatef(-RotationCenter[0], -RotationCenter[1], -RotationCenter[2]);
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        glPopMatrix();
    }
    const MTH_3D_DOUBLE eye(EyePoint[0], EyePoint[1], EyePoint[2]);
    const auto key = [&](int index) {
        V3D_MODEL* model = Models.GetAt(index);
        const MTH_3D_DOUBLE p = model != nullptr && model->m_GravityPoint != nullptr ? *model->m_GravityPoint
                                                                                     : MTH_3D_DOUBLE(0, 0, 0);
        float w = static_cast<float>(m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15]);
        if (w == 0) w = 1;
        const MTH_3D_DOUBLE moved((m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / w,
                                  (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / w,
                                  (m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]) / w);
        return eye.Distance(moved);
    };
    for (int i = first; i < last; ++i) {
        int best = i;
        for (int j = i + 1; j <= last; ++j) {
            const double dj = key(order[j]);
            const double dbest = key(order[best]);
            if (dj < dbest) {
                if (!BoundingObject(order[best], order[j]) || BoundingObject(order[j], order[best])) best = j;
            } else if (BoundingObject(order[j], order[best])) {
                best = j;
            }
        }
        std::swap(order[i], order[best]);
    }
}

bool V3D_VIEWER::BoundingObject(int container, int model) {
    V3D_BOUNDING_BOX* record = Transparency.BoundingBoxes.GetAt(container);
    return record != nullptr && Holds(record->ContainedModels, model);
}

void V3D_VIEWER::ModifyTransluentLevel(int level, int image) {
    ContextScope scope(*this);
    const int position = RetrieveImageIndex(image);
    if (position != -1) {
        ModifyTransluentLevelLimit(level, position);
        CurrentModelIndex = position;
    } else if (image == -1) {
        for (int i = 0; i < Models.GetCount(); ++i) {
            V3D_MODEL* model = Models.GetAt(i);
            if (model != nullptr && model->m_Type == V3D_MODEL::MDL_IMAGE)
                ModifyTransluentLevelLimit(level, i);
        }
    }
    Repaint();
}

void V3D_VIEWER::ModifyTransluentLevelLimit(int level, int modelIndex) {
    auto* model = v3d_viewer_detail::ModelAt<V3D_IMAGE_MODEL>(*this, modelIndex);
    if (model == nullptr || model->m_Image == nullptr) return;
    ContextScope scope(*this);
    DCM_STRUCT* slice = model->m_Image;
    // A fresh display: window and table start again from their defaults, as does the limit.
    if (!slice->ReBuild_Display() || slice->Disp == nullptr) return;
    slice->Disp->SetTransluentLevelLimit(level);
    if (!slice->Build_Display()) return;
    const IMA_DISP* display = slice->Disp.get();
    model->UpdateTexture(display->GetValues(), static_cast<int>(display->GetWidth()),
                         static_cast<int>(display->GetHeight()));
}
