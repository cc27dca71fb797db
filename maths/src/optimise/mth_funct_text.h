// Text helpers shared by the cost-function units: locale-independent number formatting and parsing,
// and writing a whole text file under a temporary name renamed over the target when complete.
#pragma once

#include <string>
#include <string_view>

namespace mth_funct_text {

// v with `decimals` digits after a "." whatever the locale ("%.*f").
std::string FormatFixed(double v, int decimals);
// Parses one number at the start of text (after spaces and tabs), accepting "."; on success
// advances text past it and returns true.
bool ParseNumber(std::string_view& text, double& v);
// Writes content to path through a temporary file in the same folder; false (target untouched)
// when any step fails.
bool WriteWholeFile(const std::string& path, const std::string& content);

}  // namespace mth_funct_text
