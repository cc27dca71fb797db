// The viewer's information and adjustment forms, and the redraw of an image model whose window or
// colour table changed.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Panelwerk/lut.h>
#include <Trivista/imagemodel.h>
#include <Trivista/v3d_forms.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>

#include <QVariant>

#include "v3d_viewer_models.h"

namespace {

using v3d_viewer_detail::ModelAt;

// An image model whose slice has its display, the forms' only subject.
V3D_IMAGE_MODEL* DisplayedImageAt(V3D_VIEWER& viewer, int position) {
    V3D_IMAGE_MODEL* model = ModelAt<V3D_IMAGE_MODEL>(viewer, position);
    if (model == nullptr || model->m_Image == nullptr || model->m_Image->Disp == nullptr) return nullptr;
    return model;
}

}  // namespace

void V3D_VIEWER::VolStructInfo(int position) {
    const V3D_VOLUME_MODEL* model = ModelAt<V3D_VOLUME_MODEL>(*this, position);
    if (model == nullptr || model->m_Volume == nullptr) return;
    TV3D_VOLUME_INFOS form(this);
    form.ShowVolume(model->m_Volume);
}

void V3D_VIEWER::DcmStructInfo(int position) {
    const V3D_IMAGE_MODEL* model = ModelAt<V3D_IMAGE_MODEL>(*this, position);
    if (model == nullptr || model->m_Image == nullptr) return;
    TDCM_I_INFORMATION_3D form(this);
    form.ShowHeader(model->m_Image);
}

void V3D_VIEWER::LoadLut(int position) {
    V3D_IMAGE_MODEL* model = DisplayedImageAt(*this, position);
    if (model == nullptr) return;
    TPopupLutInfo3D form(this);
    // The form owns the control from SetLut on and deletes it with itself.
    TLut* lut = new TLut(&form);
    lut->SetImage(model->m_Image->Disp.get());
    lut->OnChange = [this](QObject* sender) { ChangeImage(sender); };
    lut->Tag = position;
    form.SetLut(lut);
    form.exec();
}

void V3D_VIEWER::LoadDynamic(int position) {
    V3D_IMAGE_MODEL* model = DisplayedImageAt(*this, position);
    if (model == nullptr) return;
    TPopupDynamic3D form(this);
    form.InitDynamic(model->m_Image->Disp.get());
    form.OnDynamicChange = [this](QObject* sender) { ChangeImage(sender); };
    form.Tag = position;
    form.exec();
}

void V3D_VIEWER::ChangeImage(QObject* Sender) {
    // The sender's Tag is the image model's position.
    const QVariant tag = Sender != nullptr ? Sender->property("Tag") : QVariant();
    if (!tag.isValid()) return;
    RunGuarded([&] {
        V3D_IMAGE_MODEL* model = ModelAt<V3D_IMAGE_MODEL>(*this, tag.toInt());
        if (model == nullptr || model->m_Image == nullptr) return;
        {
            ContextScope scope(*this);
            DCM_STRUCT* slice = model->m_Image;
            // The display keeps its window, colour table and translucency limit.
            if (!slice->Build_Display() || slice->Disp == nullptr) return;
            const IMA_DISP* display = slice->Disp.get();
            model->UpdateTexture(display->GetValues(), static_cast<int>(display->GetWidth()),
                                 static_cast<int>(display->GetHeight()));
        }
        Repaint();
    });
}
