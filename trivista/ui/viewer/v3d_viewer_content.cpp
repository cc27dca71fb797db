// Scene content: slices and volume surfaces put into the scene and taken out again, found back by
// number or by name, and the conversion of a surface mesh into a drawable model.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Trivista/imagemodel.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <QAction>
#include <QMenu>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "v3d_viewer_menu_items.h"
#include "v3d_viewer_models.h"

namespace {

using namespace v3d_viewer_detail;

bool IsTranslucent(const V3D_MODEL& model) {
    return model.m_Diffuse[3] != 1.0f;
}

}  // namespace

std::string V3D_VIEWER::NewModelName(const std::string& prefix) {
    const std::string number = std::to_string(Models.GetCount() - 1);
    return FreeName(*ResourceManager, prefix + number, number);
}

void V3D_VIEWER::AddImage(DCM_STRUCT* image) {
    if (image == nullptr) return;
    ContextScope scope(*this);
    // A slice without pixels (or not valid) has no display: nothing to show, nothing added. A
    // slice that has its display needs only its pixel range now: the build below fills the buffer
    // with the limit in force, and filling it first as well would be work thrown away.
    if (image->Disp == nullptr) {
        if (!image->Build_Display() || image->Disp == nullptr) return;
    } else {
        if (!image->IsOk() || image->Data == nullptr || image->Data->GetIDataAddress() == nullptr) return;
        image->Data->SetMinMax();
    }
    const long limit = std::lround(image->Data->GetMax() * 0.1);
    image->Disp->SetTransluentLevelLimit(static_cast<int32_t>(limit));
    if (!image->Build_Display() || image->Disp == nullptr) return;

    const DCM_HEADER header = image->GetHeader();
    const unsigned rows = static_cast<uint16_t>(header.nbOfRows);
    const unsigned columns = static_cast<uint16_t>(header.nbOfCols);
    if (rows == 0 || columns == 0) return;
    const MTH_3D_DOUBLE corner[4] = {image->Get3DPoint(0, 0), image->Get3DPoint(columns - 1, 0),
                                     image->Get3DPoint(columns - 1, rows - 1),
                                     image->Get3DPoint(0, rows - 1)};

    // Given the slice, the model builds the display again only to read how the image sits in the
    // buffer; a display just built holds the image alone (texture ranges 0 to 1, the model's own
    // without a slice), so the slice is handed over once the model is made.
    const IMA_DISP* built = image->Disp.get();
    const bool whole =
        built->GetWidth() == built->GetWidthOri() && built->GetHeight() == built->GetHeightOri();
    auto* created = new V3D_IMAGE_MODEL(corner[3], corner[0], corner[2], corner[1],
                                        built->GetTransluentLevelLimit(), whole ? nullptr : image);
    created->m_Image = image;
    V3D_MODEL_RESOURCE model(created);  // released if anything below throws
    const std::string name = NewModelName("Image");
    const IMA_DISP* display = image->Disp.get();
    created->CreateTexture(display->GetValues(), static_cast<int>(display->GetWidth()),
                           static_cast<int>(display->GetHeight()), name);
    // The texture took the name first; from now on it designates the model.
    ResourceManager->Add(name, created);
    Models.Add(model);
    ListForTransparency(IsTranslucent(*created));
    ListOfBoundingObject();
    BuildImageMenu();
    Repaint();
}

void V3D_VIEWER::AddVolume(VOL_STRUCT* volume) {
    if (volume == nullptr || volume->surface == nullptr) return;
    ContextScope scope(*this);
    V3D_MODEL_RESOURCE model(CreateVolumeModel(volume));
    if (!model) return;  // no surface to show
    RotationAngle = 0;
    RotationQuaternion[0] = 1;
    RotationQuaternion[1] = RotationQuaternion[2] = RotationQuaternion[3] = 0;
    const std::string name = NewModelName("Volume");
    Models.Add(model);
    ResourceManager->Add(name, model);
    ComputeOrientationPoint();
    ComputeEyePoint();
    ListForTransparency(IsTranslucent(*model));
    ListOfBoundingObject();
    SortForTransparence();
    BuildVolumeMenu();
    Repaint();
}

void V3D_VIEWER::SetVolume(VOL_STRUCT* volume, bool removeVolumes, bool removeImages,
                           bool removeKineticVolumes) {
    ReinitModels(removeVolumes, removeImages, removeKineticVolumes);
    AddVolume(volume);
}

V3D_VOLUME_MODEL* V3D_VIEWER::CreateVolumeModel(VOL_STRUCT* volume) {
    VOL_DISP* surface = volume != nullptr ? volume->surface.get() : nullptr;
    if (surface == nullptr) return nullptr;
    const unsigned long n = surface->GetNbrOfPoints();
    const unsigned long m = surface->GetNbrOfPolygon();
    if (n == 0 || m == 0) return nullptr;
    if (n > std::numeric_limits<uint32_t>::max() || m > std::numeric_limits<uint32_t>::max() / 3)
        return nullptr;

    // Missing point normals (a mesh whose normals were never computed) are taken as zero.
    const unsigned long normals = surface->GetNbrOfPointNormals();
    std::vector<V3D_VOLUME_MODEL::V3D_VERTEX> vertices(n);  // zero-filled
    float box[6];
    for (int i = 0; i < 6; ++i) box[i] = SceneBox[i];
    for (unsigned long i = 0; i < n; ++i) {
        const MTH_3D_FLOAT* point = surface->GetPoints(i);
        V3D_VOLUME_MODEL::V3D_VERTEX& vertex = vertices[i];
        vertex.x = point->x;
        vertex.y = point->y;
        vertex.z = point->z;
        if (i < normals) {
            const MTH_3D_DOUBLE* normal = surface->GetPointNormal(i);
            vertex.nx = static_cast<float>(-normal->x);
            vertex.ny = static_cast<float>(-normal->y);
            vertex.nz = static_cast<float>(-normal->z);
        }
        // Texture coordinates (0, 0), (1, 0), (1, 1) in turn.
        vertex.u = i % 3 == 0 ? 0.0f : 1.0f;
        vertex.v = i % 3 == 2 ? 1.0f : 0.0f;
        const float coordinate[3] = {point->x, point->y, point->z};
        for (int axis = 0; axis < 3; ++axis) {
            if (coordinate[axis] < box[2 * axis]) box[2 * axis] = coordinate[axis];
            if (coordinate[axis] > box[2 * axis + 1]) box[2 * axis + 1] = coordinate[axis];
        }
    }
    // Each triangle's vertices in reverse order: with the negated normals the surface faces the
    // other way, as the engine draws it.
    std::vector<uint32_t> indices(3 * m);
    for (unsigned long j = 0; j < m; ++j) {
        const VOL_POLYGON* polygon = surface->GetPolygon(j);
        indices[3 * j] = polygon->vertex[2];
        indices[3 * j + 1] = polygon->vertex[1];
        indices[3 * j + 2] = polygon->vertex[0];
    }
    // The engine refuses an index past the points; the scene box grows only once the model exists.
    auto* model = new V3D_VOLUME_MODEL(vertices.data(), static_cast<uint32_t>(n), indices.data(),
                                       static_cast<uint32_t>(3 * m), surface->GetGravityPoint(), volume);
    for (int i = 0; i < 6; ++i) SceneBox[i] = box[i];
    return model;
}

void V3D_VIEWER::RemoveModelMenuItems(QAction* simpleBranch, QAction* expertBranch, int number) {
    if (simpleBranch != nullptr) DeleteMenu(simpleBranch, number);
    if (expertBranch != nullptr) DeleteMenu(expertBranch, number);
    if (simpleBranch != nullptr && v3d_menu::Count(simpleBranch) == 0) {
        simpleBranch->setEnabled(false);
        if (expertBranch != nullptr) expertBranch->setEnabled(false);
    }
}

void V3D_VIEWER::RemoveImage(int image) {
    ContextScope scope(*this);
    const int position = RetrieveImageIndex(image);
    if (position != -1) {
        V3D_MODEL_RESOURCE model = Models.GetAt(position);
        const bool translucent = IsTranslucent(*model);
        Models.Remove(model);
        model = nullptr;  // the last reference: the model and its texture go now
        RemoveBoundingRecord(position);
        RemoveEffectsOnTransparency(position, translucent);

        RemoveModelMenuItems(SimpleImagesItem, ExpertImagesItem, image);
        // Each expert volume item's "Clipping" list keeps one entry per image, in image order.
        for (int v = 0; v < v3d_menu::Count(ExpertVolumesItem); ++v)
            if (QAction* clipping = v3d_menu::ChildAt(v3d_menu::ChildAt(ExpertVolumesItem, v), 6))
                DeleteMenu(clipping, image);

        for (int i = 0; i < Models.GetCount(); ++i) {
            auto* volume = ModelAt<V3D_VOLUME_MODEL>(*this, i);
            if (volume == nullptr) continue;
            volume->RemoveClippingPlane(image);
            volume->ShiftClippingPlanes(image);
        }
    }
    Repaint();
}

void V3D_VIEWER::RemoveVolume(int volume) {
    ContextScope scope(*this);
    int number = volume;
    if (number == -1) {
        // The current model, when it is a volume, by its own volume number.
        V3D_MODEL* current = Models.GetAt(CurrentModelIndex);
        number = -2;
        if (current != nullptr && current->m_Type == V3D_MODEL::MDL_VOLUME) {
            number = 0;
            for (int i = 0; i < CurrentModelIndex; ++i) {
                V3D_MODEL* model = Models.GetAt(i);
                if (model != nullptr && model->m_Type == V3D_MODEL::MDL_VOLUME) ++number;
            }
        }
    }
    const int position = number < Models.GetCount() ? RetrieveVolumeIndex(number) : -1;
    if (position != -1) {
        V3D_MODEL_RESOURCE model = Models.GetAt(position);
        const bool translucent = IsTranslucent(*model);
        Models.Remove(model);
        model = nullptr;
        RemoveBoundingRecord(position);
        RemoveEffectsOnTransparency(position, translucent);
        RemoveModelMenuItems(SimpleVolumesItem, ExpertVolumesItem, number);
        ReinitView();
    }
    Repaint();
}

int V3D_VIEWER::RetrieveImageIndex(int image) {
    return RetrieveIndexOfKind(Models, V3D_MODEL::MDL_IMAGE, image);
}

int V3D_VIEWER::RetrieveVolumeIndex(int volume) {
    return RetrieveIndexOfKind(Models, V3D_MODEL::MDL_VOLUME, volume);
}

int V3D_VIEWER::GetNbrOfImages() {
    return CountOfKind(Models, V3D_MODEL::MDL_IMAGE);
}

int V3D_VIEWER::GetNbrOfVolumes() {
    return CountOfKind(Models, V3D_MODEL::MDL_VOLUME);
}

std::string V3D_VIEWER::GetImageName(int image) {
    V3D_MODEL* model = Models.GetAt(RetrieveImageIndex(image));
    return model != nullptr ? model->GetName() : std::string();
}

std::string V3D_VIEWER::GetVolumeName(int volume) {
    V3D_MODEL* model = Models.GetAt(RetrieveVolumeIndex(volume));
    return model != nullptr ? model->GetName() : std::string();
}

V3D_MODEL* V3D_VIEWER::GetImageModel(const std::string& name) {
    if (ResourceManager == nullptr) ResourceManager = V3D_RESOURCE_MANAGER::Instance();
    V3D_I_RESOURCE* found = ResourceManager->Get(name);
    auto* model = dynamic_cast<V3D_MODEL*>(found);
    // A material, light or texture of that name is no model: its reference is given back.
    if (found != nullptr && model == nullptr) found->Release();
    return model;
}

V3D_MODEL* V3D_VIEWER::GetVolumeModel(const std::string& name) {
    return GetImageModel(name);
}

void V3D_VIEWER::ReinitModels(bool volumes, bool images, bool kineticVolumes) {
    InitView();
    const int n = Models.GetCount();
    int p = 0;
    for (int step = 0; step < n; ++step) {
        V3D_MODEL* model = Models.GetAt(p);
        if (model == nullptr) break;
        const int before = Models.GetCount();
        if (model->m_Type == V3D_MODEL::MDL_VOLUME && volumes)
            RemoveVolume(0);
        else if (model->m_Type == V3D_MODEL::MDL_IMAGE && images)
            RemoveImage(0);
        else if (model->m_Type == V3D_MODEL::MDL_KINETIC_VOLUME && kineticVolumes)
            RemoveKineticVolume(0);
        // A model that stayed (kept, or not removable) is stepped over.
        if (Models.GetCount() == before) ++p;
    }
}
