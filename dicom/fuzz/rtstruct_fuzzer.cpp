// Parses arbitrary bytes as an RT Structure Set with the own RT parser: the element and sequence
// readers, the structure set information, and the ROI colours and contour texts of every contour.
#include <Dicom/dcm_rtstruct.h>
#include <StdForms/std_dialogs.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Messages are counted, never shown.
class QuietHandler final : public StdDialogHandler {
  public:
    int MessageDialog(const std::string&, TMsgDlgType, const std::string&) override { return 0; }
    int QuestionDialog(const std::string&, TMsgDlgType) override { return 0; }
    int ThreeButtonsDialog(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
        return -1;
    }
    void ShowTextEditor(const std::vector<std::string>&) override {}
    std::unique_ptr<StdWaitBarView> CreateWaitBar() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietHandler* handler = [] {
        auto* h = new QuietHandler();
        Std_SetDialogHandler(h);
        return h;
    }();
    (void)handler;
    DCM_HEADER header{};
    DCM_RTSTRUCT rt("/nonexistent/rtstruct.dcm", data, size, &header);
    DCM_SEQUENCE* root = rt.GetRootSequence();
    if (root == nullptr) return 0;
    DCM_SEQUENCE* contours = root->GetSousSequence(0x3006, 0x0039, false);
    if (contours == nullptr) return 0;
    for (int k = 0; k < contours->GetItemCount(); ++k) {
        unsigned char rgb[3];
        Dcm_ParseRoiColour(contours->GetData(0x3006, 0x002A, k, false), rgb);
        DCM_SEQUENCE* list = contours->GetSousSequence(0x3006, 0x0040, k, false);
        if (list == nullptr) continue;
        for (int c = 0; c < list->GetItemCount(); ++c) {
            (void)list->GetData(0x0008, 0x1155, c, true);
            const char* count = list->GetData(0x3006, 0x0046, c, false);
            std::vector<float> xyz;
            std::string error;
            // Any answer will do: the fuzzer looks for crashes.
            static_cast<void>(Dcm_ParseContourData(list->GetData(0x3006, 0x0050, c, false),
                                                   count ? std::strtol(count, nullptr, 10) : 0, xyz, error));
        }
    }
    return 0;
}
