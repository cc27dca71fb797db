// The reading of an image series from its files, shared by the sessions' series loaders.
#pragma once

#include <Session/ses_image_series.h>

#include <functional>
#include <string>
#include <vector>

// Appends one image per file to images, files without pixels (RT structure sets, other files,
// files that fail to load) skipped silently. With showProgress a progress window titled "Please
// wait while loading images..." steps once per file with "Image %d" (zero-based). When memory runs
// out the images this call appended are deleted, report receives "Failed to open file: <path> !"
// for the file being read, once, and the result is false; otherwise true.
[[nodiscard]] bool Ses_LoadSeriesFiles(const std::vector<std::string>& files, bool showProgress,
                                       SES_SERIES& images,
                                       const std::function<void(const std::string&)>& report);
