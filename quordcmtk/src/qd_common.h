// Shared helpers of the toolkit wrapper: one-time DCMTK set-up, loading a file, value texts and
// writing a file through a temporary name.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quordcmtk::detail {

// Registers the JPEG, JPEG-LS and RLE decoders and quiets DCMTK's logger; safe to call often.
void EnsureInitialised();

enum class LoadDepth { kHeaderOnly, kWholeFile };

// Loads path into file. kHeaderOnly stops at the pixel data. Refuses what is not a regular file.
// Values are converted to UTF-8 when the file names another character set (best effort); the
// Specific Character Set element still reads as the file has it.
bool Load(const std::string& path, DcmFileFormat& file, LoadDepth depth, bool toUtf8 = true);

// The value text of an element as callers see it: normalised, multi-values joined with '\'.
std::string ElementText(DcmElement& element);

// Looks the tag up at the top level, then in sequences. Null when absent.
DcmElement* FindElement(DcmItem& item, const DcmTagKey& key);

// Writes target through a temporary file of the same folder: write(tempPath) must produce the whole
// file; it is renamed over target only when write returns true. The temporary file never survives.
// mode < 0 gives new files the default permissions; otherwise they get mode.
bool WriteThroughTemporary(const std::string& target, const std::function<bool(const std::string&)>& write,
                           int mode = -1);

// Copies text into a caller's buffer of size bytes, cut to size - 1 and terminated.
void CopyToBuffer(const std::string& text, char* buffer, size_t size);

// The encapsulated pixel data can be handed to DCMTK's decoders, which trust it blindly: RLE
// headers inside their fragments, JPEG streams whose marker walk ends and whose frame header gives
// the data set's rows and columns. True for other transfer syntaxes.
bool PixelFragmentsDecodable(DcmFileFormat& file);

}  // namespace quordcmtk::detail
