// Number and path texts shared by the session readers and writers: numbers with '.' whatever the
// locale (',' accepted on reading, as files written under a French locale hold it), and file paths
// split at either folder separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Blank, tab, line end, form feed or vertical tab.
bool Ses_IsBlank(char c);
// "%g": at most 15 significant digits, trailing zeros dropped, exponent form below 1E-5 and from
// 1E15 on.
std::string Ses_RealText(double value);
// The shortest decimal text that reads back to the same float.
std::string Ses_FloatText(float value);

// The whole text (blanks around it allowed) as a 32-bit integer; false for anything else.
bool Ses_TextToInt(std::string_view text, int32_t& value);
// The whole text (blanks around it allowed) as a decimal real, '.' or ',' before the fraction, or
// "nan", "inf", "-inf" in any letter case (as the writers give values that are not finite); false
// for anything else.
bool Ses_TextToFloat(std::string_view text, float& value);
// The decimal real that text starts with (no blanks skipped); the characters taken, 0 for none.
size_t Ses_ScanFloat(std::string_view text, float& value);

// From the last '.' of the file name on, dot included; "" when the name has none.
std::string Ses_ExtractFileExt(const std::string& path);
// Up to and including the last '/' or '\'; "" when there is none.
std::string Ses_ExtractFilePath(const std::string& path);
// What follows the last '/' or '\'.
std::string Ses_ExtractFileName(const std::string& path);
// Everything before the last '/' or '\'; "" when there is none.
std::string Ses_ExtractFileDir(const std::string& path);
// The folder joined with a name stored in a file: '\' read as '/', leading separators dropped, so
// "\images\im1.dcm" lands below the folder. An empty folder leaves the name relative.
std::string Ses_JoinStored(const std::string& folder, const std::string& storedName);
// A name taken from a file or an object made fit to be one file name in its folder: folder
// separators, ".." and characters a file name cannot hold (control characters and : * ? " < > |)
// become '_'.
std::string Ses_SafeFileName(const std::string& name);
// folder/fileName; a separator is added only when folder does not end in one.
std::string Ses_Join(const std::string& folder, const std::string& fileName);
