/*
 * Shared checks that volume operations run before touching voxels: data present, sizes equal, mask
 * fitting, plus a message box.
 */
#include <StdForms/std_dialogs.h>
#include <Voxelmill/vpg_processing.h>

void Vpg_Message(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

bool Vpg_HasVoxels(const VOL_STRUCT* v) {
    return v != nullptr && v->data != nullptr && v->data->GetIDataAddress() != nullptr;
}

bool Vpg_SameSizes(const VOL_STRUCT* a, const VOL_STRUCT* b) {
    return Vpg_HasVoxels(a) && Vpg_HasVoxels(b) && a->data->GetXSize() == b->data->GetXSize() &&
           a->data->GetYSize() == b->data->GetYSize() && a->data->GetZSize() == b->data->GetZSize();
}

// A null voi passes even when vol holds no voxels, so vol needs its own check first.
bool Vpg_MaskFits(const VOL_STRUCT* vol, const VOL_STRUCT* voi) {
    return voi == nullptr || Vpg_SameSizes(vol, voi);
}
