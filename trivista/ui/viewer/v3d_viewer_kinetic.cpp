// Kinetic volumes in the viewer: series of volume surfaces played one after the other, each series
// one V3D_KINETIC_VOLUME_MODEL in Models whose frames hold the surfaces' models.
#include <Trivista/multimodel.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <QAction>
#include <QMenu>

#include "v3d_viewer_menu_items.h"
#include "v3d_viewer_models.h"

namespace {

using namespace v3d_viewer_detail;

// The kinetic model behind a handle of Models, or null for another kind of model.
V3D_KINETIC_VOLUME_MODEL* AsKinetic(V3D_MODEL* model) {
    if (model == nullptr || model->m_Type != V3D_MODEL::MDL_KINETIC_VOLUME) return nullptr;
    return dynamic_cast<V3D_KINETIC_VOLUME_MODEL*>(model);
}

}  // namespace

void V3D_VIEWER::AddKineticVolume(VOL_STRUCT* volume, float frameDuration, int kineticIndex) {
    // A volume without a surface has nothing to show: it makes no frame, as for AddVolume.
    if (volume == nullptr || volume->surface == nullptr) return;
    {
        ContextScope scope(*this);
        // The frame's model, holding one reference for this handle.
        V3D_MODEL_RESOURCE frameModel = CreateVolumeModel(volume);
        if (frameModel == nullptr) return;
        const VOL_DISP& surface = *volume->surface;
        const int n = GetNbrOfKineticVolumes();
        const float duration = frameDuration == -1.0f ? 0.5f : frameDuration;
        // Below -1 no kinetic volume has the index: such a call makes a new one, like -1.
        const bool createNew = kineticIndex < 0 || kineticIndex >= n;

        V3D_MODEL_RESOURCE kineticHandle = createNew ? V3D_MODEL_RESOURCE(new V3D_KINETIC_VOLUME_MODEL(this))
                                                     : Models.GetAt(RetrieveKineticVolumeIndex(kineticIndex));
        V3D_KINETIC_VOLUME_MODEL* kinetic = AsKinetic(kineticHandle);
        if (kinetic == nullptr) return;
        frameModel->AddRef();  // the frame's own reference
        kinetic->AddFrame(frameModel, duration);
        kinetic->UpdateBoundingBox(surface.GetInferiorLimit(), surface.GetSuperiorLimit());
        kinetic->UpdateGravityPoint(surface.GetGravityPoint());
        const std::string number = std::to_string(n);
        const std::string count = std::to_string(kinetic->m_Frames.GetCount());

        if (createNew) {
            Models.Add(kineticHandle);
            const std::string name = FreeName(*ResourceManager, "KineticVolume" + number, number);
            ResourceManager->Add(name, kinetic);
            ResourceManager->Add(FreeName(*ResourceManager, name + "Volume" + count, count), frameModel);
            ListForTransparency(kinetic->m_Diffuse[3] != 1.0f);
            BuildFrameMenu(-1);
            // A new kinetic model starts translucent (0.8): it is shown opaque and made current.
            SetOpacity(1.0f, V3D_MODEL::MDL_KINETIC_VOLUME, n);
        } else {
            // Named after the number of kinetic volumes, not after the one that receives the frame.
            ResourceManager->Add(
                FreeName(*ResourceManager, "KineticVolume" + number + "Volume" + count, count), frameModel);
            BuildFrameMenu(kineticIndex);
        }
        ListOfBoundingObject();
    }
    Repaint();
}

void V3D_VIEWER::AddKineticVolume(const std::vector<VOL_STRUCT*>& volumes, float frameDuration) {
    int kineticIndex = -1;
    for (VOL_STRUCT* volume : volumes) {
        AddKineticVolume(volume, frameDuration, kineticIndex);
        kineticIndex = GetNbrOfKineticVolumes() - 1;
    }
}

void V3D_VIEWER::RemoveKineticVolume(int kineticIndex) {
    {
        ContextScope scope(*this);
        const int position = RetrieveKineticVolumeIndex(kineticIndex);
        if (position != -1) {
            V3D_MODEL_RESOURCE gone = Models.GetAt(position);
            const bool translucent = gone->m_Diffuse[3] != 1.0f;
            Models.Remove(gone);
            // Our handle is the last reference: the model, its frames, its timer and its names go.
            gone = nullptr;
            RemoveBoundingRecord(position);
            RemoveEffectsOnTransparency(position, translucent);
            RemoveModelMenuItems(SimpleFramesItem, ExpertFramesItem, kineticIndex);
            ReinitView();
        }
    }
    Repaint();
}

void V3D_VIEWER::RemoveVolumeFromKineticVolume(int frame, int kineticIndex) {
    {
        ContextScope scope(*this);
        // A negative frame names no frame; its menu item would fall on a fixed item of the menu.
        if (frame >= 0 && kineticIndex >= 0 && kineticIndex < GetNbrOfKineticVolumes()) {
            V3D_MODEL_RESOURCE handle = Models.GetAt(RetrieveKineticVolumeIndex(kineticIndex));
            if (V3D_KINETIC_VOLUME_MODEL* kinetic = AsKinetic(handle)) {
                const int before = kinetic->m_Frames.GetCount();
                kinetic->RemoveFrame(frame);
                if (kinetic->m_Frames.GetCount() < before) {
                    for (QAction* branch : {SimpleFramesItem, ExpertFramesItem})
                        if (QAction* item = v3d_menu::ChildAt(branch, kineticIndex))
                            DeleteMenu(item, frame + FrameFixedItemCount);
                }
                ReinitView();
                const bool empty = kinetic->m_Frames.GetCount() == 0;
                handle = nullptr;
                if (empty) RemoveKineticVolume(kineticIndex);
            }
        }
    }
    Repaint();
}

int V3D_VIEWER::RetrieveKineticVolumeIndex(int kineticIndex) {
    return RetrieveIndexOfKind(Models, V3D_MODEL::MDL_KINETIC_VOLUME, kineticIndex);
}

int V3D_VIEWER::GetNbrOfKineticVolumes() {
    return CountOfKind(Models, V3D_MODEL::MDL_KINETIC_VOLUME);
}

int V3D_VIEWER::GetNbrOfVolFromKineticVolume(int) {
    // Callers have always received 0 here; the frame count is the model's own (m_Frames).
    return 0;
}

namespace {

// The rate change on one kinetic volume (kineticIndex >= 0) or every frame of every one (-1).
template <class Change>
void ChangeRates(V3D_VIEWER& viewer, int kineticIndex, Change change) {
    V3D_VIEWER::ContextScope scope(viewer);
    if (kineticIndex != -1) {
        const int position = viewer.RetrieveKineticVolumeIndex(kineticIndex);
        if (V3D_KINETIC_VOLUME_MODEL* kinetic = AsKinetic(viewer.Models.GetAt(position)))
            change(*kinetic, false);
        return;
    }
    for (int position = 0; position < viewer.Models.GetCount(); ++position)
        if (V3D_KINETIC_VOLUME_MODEL* kinetic = AsKinetic(viewer.Models.GetAt(position)))
            change(*kinetic, true);
}

}  // namespace

void V3D_VIEWER::DivideFramesRate(float factor, int kineticIndex, int frame) {
    // No repaint: the next timer step shows the change.
    ChangeRates(*this, kineticIndex, [&](V3D_KINETIC_VOLUME_MODEL& kinetic, bool everyFrame) {
        kinetic.DivideFramesRate(factor, everyFrame ? -1 : frame);
    });
}

void V3D_VIEWER::MultiplyFramesRate(float factor, int kineticIndex, int frame) {
    ChangeRates(*this, kineticIndex, [&](V3D_KINETIC_VOLUME_MODEL& kinetic, bool everyFrame) {
        kinetic.MultiplyFramesRate(factor, everyFrame ? -1 : frame);
    });
}
