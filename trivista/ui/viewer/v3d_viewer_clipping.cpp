// Clipping planes and textures: a volume cut by the plane of an image slice (one side kept), and a
// texture put on a volume's surface or on one frame of a kinetic volume.
#include <Trivista/imagesloader.h>
#include <Trivista/multimodel.h>
#include <Trivista/texture.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>

#include "v3d_viewer_models.h"

namespace {

using v3d_viewer_detail::ModelAt;

// The shape the three clipping operations share: the image found first (an unknown image ends at
// once, without repaint), then the volume (-1: the current model); on a volume model the
// operation, and the image becomes the current model. A volume argument that designates no model
// changes nothing. The view is repainted.
template <class Operation>
void Clip(V3D_VIEWER& viewer, int image, int volume, Operation operation) {
    const int imagePosition = viewer.RetrieveImageIndex(image);
    if (imagePosition == -1) return;
    const int volumePosition = volume == -1 ? viewer.CurrentModelIndex : viewer.RetrieveVolumeIndex(volume);
    if (V3D_VOLUME_MODEL* model = ModelAt<V3D_VOLUME_MODEL>(viewer, volumePosition)) {
        operation(*model, image);
        viewer.CurrentModelIndex = imagePosition;
    }
    viewer.Repaint();
}

}  // namespace

void V3D_VIEWER::AddClippingPlane(int image, int volume) {
    Clip(*this, image, volume, [](V3D_VOLUME_MODEL& model, int i) { model.AddClippingPlane(i); });
}

void V3D_VIEWER::ChangeClippingPlane(int image, int volume) {
    Clip(*this, image, volume, [](V3D_VOLUME_MODEL& model, int i) { model.ChangeClippingPlane(i); });
}

void V3D_VIEWER::RemoveClippingPlane(int image, int volume) {
    Clip(*this, image, volume, [](V3D_VOLUME_MODEL& model, int i) { model.RemoveClippingPlane(i); });
}

void V3D_VIEWER::LoadTexture(const std::string& file, int index, int kineticVolume) {
    {
        // An unreadable file leaves through the bracket, which releases the context.
        ContextScope scope(*this);
        V3D_IMAGES_LOADER::Instance();
        if (kineticVolume != -1) {
            const int position = RetrieveKineticVolumeIndex(kineticVolume);
            if (V3D_KINETIC_VOLUME_MODEL* kinetic = ModelAt<V3D_KINETIC_VOLUME_MODEL>(*this, position)) {
                if (index >= 0 && index < kinetic->m_Frames.GetCount()) {
                    kinetic->LoadFrameTexture(file, index);
                    CurrentModelIndex = position;
                }
            }
        } else if (index >= 0) {
            const int position = RetrieveVolumeIndex(index);
            if (V3D_VOLUME_MODEL* model = ModelAt<V3D_VOLUME_MODEL>(*this, position)) {
                model->LoadTexture(file);
                CurrentModelIndex = position;
            }
        }
    }
    Repaint();
}

void V3D_VIEWER::LoadTexture(V3D_TEXTURE* texture, int volume) {
    {
        ContextScope scope(*this);
        V3D_IMAGES_LOADER::Instance();
        if (volume >= 0) {
            const int position = RetrieveVolumeIndex(volume);
            if (V3D_VOLUME_MODEL* model = ModelAt<V3D_VOLUME_MODEL>(*this, position)) {
                // A null pointer shares no texture: the surface is drawn untextured.
                V3D_TEXTURE none;
                model->SetTexture(texture != nullptr ? *texture : none);
                CurrentModelIndex = position;
            }
        }
    }
    Repaint();
}

void V3D_VIEWER::RemoveTexture(int index, int kineticVolume) {
    {
        ContextScope scope(*this);
        if (kineticVolume != -1) {
            const int position = RetrieveKineticVolumeIndex(kineticVolume);
            if (V3D_KINETIC_VOLUME_MODEL* kinetic = ModelAt<V3D_KINETIC_VOLUME_MODEL>(*this, position)) {
                if (index >= 0 && index < kinetic->m_Frames.GetCount()) {
                    kinetic->RemoveFrameTexture(index);
                    CurrentModelIndex = position;
                }
            }
        } else if (index >= 0) {
            const int position = RetrieveVolumeIndex(index);
            if (V3D_VOLUME_MODEL* model = ModelAt<V3D_VOLUME_MODEL>(*this, position)) {
                model->RemoveTexture();
                CurrentModelIndex = position;
            }
        }
    }
    Repaint();
}
