// Image series of the sessions: their owner, and the reading of a series from its files that both
// sessions' loaders share.
#include <Session/ses_image_series.h>
#include <StdForms/std_wait_bar.h>

#include <cstdio>
#include <new>

#include "ses_series_loading.h"

void SES_SERIES_DELETER::operator()(SES_SERIES* series) const noexcept {
    if (series == nullptr) return;
    Ses_FreeImages(*series);
    delete series;
}

SES_OWNED_SERIES Ses_NewSeries() {
    return SES_OWNED_SERIES(new SES_SERIES());
}

void Ses_FreeImages(SES_SERIES& images) noexcept {
    for (DCM_STRUCT* image : images) delete image;
    images.clear();
}

void Ses_Append(SES_SERIES& images, std::unique_ptr<DCM_STRUCT> image) {
    images.push_back(image.get());
    image.release();
}

bool Ses_LoadSeriesFiles(const std::vector<std::string>& files, bool showProgress, SES_SERIES& images,
                         const std::function<void(const std::string&)>& report) {
    const size_t before = images.size();
    size_t index = 0;
    try {
        // Room for every image first: the images read are then handed over without a failure.
        images.reserve(before + files.size());
        std::unique_ptr<TSTD_WAIT_BAR> bar;
        if (showProgress) {
            bar = std::make_unique<TSTD_WAIT_BAR>();
            bar->SetTitle("Please wait while loading images...");
            bar->SetNbOfSteps(static_cast<int>(files.size()));
        }
        for (index = 0; index < files.size(); ++index) {
            if (bar) {
                char text[32];
                std::snprintf(text, sizeof text, "Image %d", static_cast<int>(index));
                bar->Step(text);
            }
            auto image = std::make_unique<DCM_STRUCT>(files[index].c_str(), false, true);
            // Files that carry no pixels (RT structure sets, other files, files that failed to
            // load) are skipped.
            if (!image->IsOk() || !image->Data || image->isDicomRT() || image->GetHeaderAddress() == nullptr)
                continue;
            images.push_back(image.release());  // within the room reserved: cannot fail
        }
        return true;
    } catch (const std::bad_alloc&) {
        // The later files would fail the same way: the images of this call go, nothing is half read.
        for (size_t i = before; i < images.size(); ++i) delete images[i];
        images.resize(before);
        try {
            report("Failed to open file: " + (index < files.size() ? files[index] : std::string()) + " !");
        } catch (...) {
            // Not even the message can be had.
        }
        return false;
    }
}
