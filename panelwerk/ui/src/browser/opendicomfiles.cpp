/*
 * Runs the series browser and publishes the user's choice as lists of paths, one per series, and,
 * when ReturnType is DcmStructList, as loaded images too. Execute works in locals and assigns the
 * members only at its end, so a cancelled or empty choice returns false and leaves the previous
 * result untouched. The getters then index that result by series.
 */
#include <Panelwerk/opendicomfiles.h>
#include <Panelwerk/searchdicomfiles.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

bool TOpenDicomFiles::Execute(const std::string& folder, const std::string& caption) {
    auto browser = std::make_unique<TDicomSearch>(nullptr, folder, caption, MultiSelect);
    if (!modalityWanted.empty()) browser->SetModalityWanted(modalityWanted);
    if (!browser->Run(browser->GetDirectory())) return false;

    std::vector<std::vector<std::string>> chosen = browser->GetSelectedSeries();
    const std::string chosenFolder = browser->GetDirectory();
    browser.reset();

    // An empty series is dropped rather than counted: file and image lists stay index for index.
    std::vector<std::vector<std::string>> lists;
    int files = 0;
    for (auto& list : chosen)
        if (!list.empty()) {
            files += static_cast<int>(list.size());
            lists.push_back(std::move(list));
        }
    if (lists.empty()) return false;

    // Stays empty for another ReturnType, and GetDicomStructList then returns null for every
    // index.
    std::vector<std::unique_ptr<TDicomImageList>> images;
    if (ReturnType == DcmStructList) {
        TSTD_WAIT_BAR progress;
        progress.SetTitle("Loading images ...");
        // One step per file over all series: series of 3 and 2 files make 5 steps.
        progress.SetNbOfSteps(files);
        // The files the image model refuses are named with the reason, in one message after the load.
        std::vector<std::string> refused;
        for (size_t k = 0; k < lists.size(); ++k) {
            auto series = std::make_unique<TDicomImageList>();
            const std::vector<std::string>& paths = lists[k];
            for (size_t j = 0; j < paths.size(); ++j) {
                // A refused file keeps its place in the series, so image j still belongs to path
                // j.
                series->push_back(std::make_unique<DCM_STRUCT>(paths[j].c_str(), false, true));
                if (const std::string line = series->back()->GetRefusalLine(paths[j]); !line.empty())
                    refused.push_back(line);
                progress.Step("Serie " + std::to_string(k + 1) + " : Images " + std::to_string(j + 1) + "/" +
                              std::to_string(paths.size()));
            }
            images.push_back(std::move(series));
        }
        // One line a file in the box, each refusal whole in its details.
        Std_ShowMessageLines(refused, mtInformation, "Information");
    }
    fileLists = std::move(lists);
    imageLists = std::move(images);
    nbFiles = files;
    directory = chosenFolder;
    return true;
}

std::vector<std::string> TOpenDicomFiles::GetDicomFilesList(int i) const {
    if (i < 0 || i >= static_cast<int>(fileLists.size())) return {};
    return fileLists[i];
}

// Hands the list over to the caller: a second call with the same index returns null, as does an
// index out of range.
std::unique_ptr<TDicomImageList> TOpenDicomFiles::GetDicomStructList(int i) {
    if (i < 0 || i >= static_cast<int>(imageLists.size())) return nullptr;
    return std::move(imageLists[i]);
}
