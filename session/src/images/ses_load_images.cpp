// Images of an RT structure set or a session file, for the "Open Dicom-RT" road.
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_rtstruct.h>
#include <Session/ses_load_images.h>
#include <Session/ses_objects_session.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include "objects/ses_text.h"

namespace {

std::unique_ptr<SES_IMAGE_LIST> FromStructureSet(const std::string& fileName, std::string& name,
                                                 std::string& description) {
    // Header and structure set only; released before returning, as nothing refers to it after.
    const auto rt = std::make_unique<DCM_STRUCT>(fileName.c_str(), true, true);
    if (!rt->isDicomRT()) {
        // A DICOM file the reader refused may well be a structure set: the refusal says why (its first
        // line, the whole in the details). A file that is no DICOM file at all is simply no RT set.
        const std::string refusal = rt->GetRefusalLine(fileName, true);
        if (refusal.empty())
            Std_MessageDialog("The selected file is not a DICOM-RT", mtWarning, "Warning");
        else
            Std_MessageLinesDialog({refusal}, mtWarning, "Warning");
        return nullptr;
    }
    DCM_RTSTRUCT* set = rt->GetRTStruct();
    if (set == nullptr) return nullptr;
    if (!set->ReadRTOutlines()) {
        // The images read before the failure go with the structure set.
        set->SetOnDelete(true);
        return nullptr;
    }
    name = set->GetStructureSetName();
    description = set->GetStructureSetDescription();

    const int n = set->GetSizeList();
    std::vector<DCM_STRUCT*> found;
    {
        TSTD_WAIT_BAR bar;
        bar.SetTitle("Loading associated images in progress ...");
        bar.SetNbOfSteps(n);
        for (int i = 0; i < n; ++i) {
            if (DCM_STRUCT* image = set->GetStructureDicom(i)) found.push_back(image);
            bar.Step("");
        }
        if (n > 0) Dcm_SortImages(found, Dcm_SortImagePosition);
    }
    if (n == 0) {
        Std_MessageDialog("Associated images not found", mtInformation, "Information");
        return nullptr;
    }
    // The structure set never deletes the images it loaded (its delete flag stays off): they
    // become the caller's.
    auto list = std::make_unique<SES_IMAGE_LIST>();
    list->reserve(found.size());
    for (DCM_STRUCT* image : found) list->emplace_back(image);
    return list;
}

}  // namespace

std::unique_ptr<SES_IMAGE_LIST> LoadImagesFromSession(const std::string& fileName, std::string& name,
                                                      std::string& description) {
    if (fileName.empty()) return nullptr;
    const std::string extension = Ses_ExtractFileExt(fileName);
    if (extension == ".dcm") return FromStructureSet(fileName, name, description);
    if (extension != ".ses" && extension != ".xml") return std::make_unique<SES_IMAGE_LIST>();

    const std::string bare = Ses_ExtractFileName(fileName);
    SES_OBJECTS_SESSION session(Ses_ExtractFilePath(fileName), bare);
    // A session that fails part-way still gives the images read before the failure.
    static_cast<void>(session.open());
    name = bare;
    description = session.GetCommentAsString();
    return session.GetImages();
}

std::unique_ptr<SES_IMAGE_LIST> LoadImagesFromSession(const std::string& fileName) {
    std::string name = " ";
    std::string description = " ";
    return LoadImagesFromSession(fileName, name, description);
}
