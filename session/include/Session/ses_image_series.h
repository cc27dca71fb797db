// Image series as the segmentation sessions hand them over: a list of images, one per slice in
// slice order, whose images belong to whoever holds the list. A series a session keeps is held by
// one owner (SES_OWNED_SERIES), which deletes its images with the list.
#pragma once

#include <Dicom/dcm_struct.h>

#include <memory>
#include <vector>

using SES_SERIES = std::vector<DCM_STRUCT*>;

// Deletes the images of a series, then the list.
struct SES_SERIES_DELETER {
    void operator()(SES_SERIES* series) const noexcept;
};
using SES_OWNED_SERIES = std::unique_ptr<SES_SERIES, SES_SERIES_DELETER>;

// A new empty series with its owner.
SES_OWNED_SERIES Ses_NewSeries();

// Deletes every image of the list (null entries are skipped) and empties it.
void Ses_FreeImages(SES_SERIES& images) noexcept;

// Appends the image; the list owns it only once it is in (a list that cannot grow leaves it to
// the caller's pointer, which then deletes it).
void Ses_Append(SES_SERIES& images, std::unique_ptr<DCM_STRUCT> image);
