// The image's display operations: building, rebuilding and releasing its display image.
#include <Dicom/dcm_struct.h>

namespace {

constexpr short kPetModality = 7;
constexpr short kInverse = 1;

// A display made for another size (the matrix was replaced or resized since) takes the matrix's
// size, so that a build never reads past the pixels; its window and table stay.
void FitToMatrix(IMA_DISP& display, const DCM_DATA& data) {
    display.SetSize(data.GetNbOfCols(), data.GetNbOfRows());
}

}  // namespace

bool DCM_STRUCT::Build_Display() {
    if (!Data || !isOk || Data->GetIDataAddress() == nullptr) return false;
    Data->SetMinMax();
    if (!Disp) {
        const unsigned int columns = Data->GetNbOfCols();
        const unsigned int rows = Data->GetNbOfRows();
        if (Data->GetRGB()) {
            Disp = std::make_unique<IMA_DISP>(columns, rows, 0, 1, 0, -1, -1);
        } else {
            const short type = GetModalityNumber() == kPetModality ? kInverse : 0;
            Disp = std::make_unique<IMA_DISP>(columns, rows, Data->GetMin(), Data->GetMax(), type, -1, -1);
        }
        Disp->SetRGB(Data->GetRGB());
        Disp->SetBinaryVal(DCM_BINARY_VALUE);
    } else {
        FitToMatrix(*Disp, *Data);
    }
    Disp->Build(Data->GetIDataAddress());
    return true;
}

bool DCM_STRUCT::Build_Display(short lutType, int32_t min, int32_t max, int lutBegin, int lutEnd) {
    if (!Data || Data->GetIDataAddress() == nullptr) return false;
    if (min == -1 && max == -1) {
        Data->SetMinMax();
    } else {
        Data->SetMin(min);
        Data->SetMax(max);
    }
    if (Disp) {
        FitToMatrix(*Disp, *Data);
        Disp->GetDyn()->Rebuild(Data->GetMin(), Data->GetMax());
        if (lutType == 0 && lutBegin != lutEnd) {
            Disp->GetLut()->ChangeLut(0, static_cast<unsigned char>(lutBegin),
                                      static_cast<unsigned char>(lutEnd));
        } else {
            Disp->GetLut()->ChangeLut(lutType, 0.0f);
        }
    } else {
        Disp = std::make_unique<IMA_DISP>(Data->GetNbOfCols(), Data->GetNbOfRows(), Data->GetMin(),
                                          Data->GetMax(), lutType, lutBegin, lutEnd);
        // Packed colours are never drawn through the grey window.
        Disp->SetRGB(Data->GetRGB());
    }
    Disp->Build(Data->GetIDataAddress());
    return true;
}

bool DCM_STRUCT::ReBuild_Display() {
    Disp.reset();
    return Build_Display();
}

void DCM_STRUCT::ReBuild_Display(short lutType, int32_t min, int32_t max) {
    Disp.reset();
    Build_Display(lutType, min, max, -1, -1);
}

void DCM_STRUCT::Release_Display(const bool keep) {
    if (!Disp) return;
    if (keep) {
        Disp->ReleaseValues();
    } else {
        Disp.reset();
    }
}
