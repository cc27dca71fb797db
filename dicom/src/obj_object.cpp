// Drawn objects: construction, style, copy and destruction.
#include <Dicom/dcm_modality.h>
#include <Dicom/obj_object.h>

int32_t OBJ_OBJECT::maxNum = 0;

OBJ_OBJECT::OBJ_OBJECT() = default;

OBJ_OBJECT::OBJ_OBJECT(DCM_STRUCT* ima) : handle(maxNum++), image(ima) {
    SetDefaultParameters();
}

OBJ_OBJECT::OBJ_OBJECT(DCM_STRUCT* ima, const OBJ_OBJECT* model) : handle(maxNum++), image(ima) {
    SetParameters(model);
}

OBJ_OBJECT::OBJ_OBJECT(OBJ_OBJECT* model) : handle(model->handle), image(model->image) {
    SetParameters(model);
    model->First();
    for (int32_t i = 0; i < model->GetCount(); ++i) {
        Add(new OBJ_ELEMENT(model->GetCurrent()));
        model->Next();
    }
    // The ring brings the cursor back to the first point.
}

OBJ_OBJECT::~OBJ_OBJECT() {
    while (GetCount() > 0) {
        OBJ_ELEMENT* point = GetAt(0);
        RemoveFirst();
        delete point;
    }
}

void OBJ_OBJECT::SetDefaultParameters() {
    name = "Default";
    visible = true;
    control = 5;
    lineType = 1;
    lineWidth = 1.0f;
    lineStyle = 3;
    SetLineColor(255, 0, 0);
    SetElementColor(255, 255, 0);
    elementSize = 1;
    elementType = 1;
    sensitivity = 1.0f;
    lastSelected = nullptr;
}

void OBJ_OBJECT::SetParameters(const OBJ_OBJECT* model) {
    if (model == nullptr) return;
    name = model->name;
    visible = model->visible;
    control = model->control;
    lineType = model->lineType;
    lineWidth = model->lineWidth;
    lineStyle = model->lineStyle;
    for (int i = 0; i < 4; ++i) {
        lineColor[i] = model->lineColor[i];
        elementColor[i] = model->elementColor[i];
    }
    elementSize = model->elementSize;
    elementType = model->elementType;
    sensitivity = model->sensitivity;
}

void OBJ_OBJECT::SetLineColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    lineColor[0] = r;
    lineColor[1] = g;
    lineColor[2] = b;
    lineColor[3] = a;
}

void OBJ_OBJECT::SetElementColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    elementColor[0] = r;
    elementColor[1] = g;
    elementColor[2] = b;
    elementColor[3] = a;
}

void OBJ_OBJECT::SetElementSize(const float size) {
    elementSize = Dcm_TruncToInt32(size);
}

OBJ_OBJECTS_LIST::~OBJ_OBJECTS_LIST() {
    while (GetCount() > 0) {
        OBJ_OBJECT* object = GetAt(0);
        RemoveFirst();
        delete object;
    }
}
