// Small text helpers: number tests and number-to-text conversions, removal of a character from a
// text, and the splitting of file paths into folder, name and extension. Path helpers accept
// both '/' and '\' as folder separators, so paths written on other systems still split.
#pragma once

#include <string>

// True when the text, after an optional leading '-' or '+', holds only the digits 0 to 9.
// The empty text and a lone sign also give true (the date and time parsers rely on it).
bool Std_IsInt(const std::string& text);

// True when the text, after an optional sign, holds only digits and at most one '.', optionally
// closed by a single 'f' or 'F'. The empty text gives true.
bool Std_IsFloat(const std::string& text);

// Decimal text of the value, with a leading '-' for negative values.
std::string Std_FromInt(long value);

// The value in fixed-point notation with `digits` significant digits (at most 15) and
// digits - 1 decimals, '.' as decimal separator whatever the locale. A value with more integer
// digits than `digits` comes out in scientific notation. Digit counts below 1 count as 1.
std::string Std_FromDouble(double value, int digits);

// Copies the input into output without any occurrence of c; returns the output's length.
int Std_SuppressChar(const std::string& input, unsigned char c, std::string& output);
int Std_SuppressPoint(const std::string& input, std::string& output);

// Splits after the last ':', '/' or '\'. folder (when given) receives the path up to and
// including that character ("" when none), name (when given) the rest. False only for an
// empty path, which leaves both outputs untouched.
bool Std_GetPathAndName(const std::string& full, std::string* folder, std::string* name);

// The text up to and including its last separator; "" when it has none.
std::string Std_GetPath(const std::string& path);

// The characters strictly between the last separator and the last '.'; "" when there is no
// '.' after the last separator.
std::string Std_GetFileName(const std::string& path);

// Copies the input cut before the first '.' of its file name (the part after the last '/', '\'
// or ':'; a dot opening the name does not count); returns the output's length.
int Std_SuppressFileExtension(const std::string& input, std::string& output);

// Whether word is one of the space-separated words of words (an OpenGL extension string, for one
// extension): a longer word that begins with it ("GL_ARB_texture_compression_bptc" for
// "GL_ARB_texture_compression") does not count, nor does an empty word.
bool Std_HasWord(const std::string& words, const std::string& word);

// The text as a message quotes it: whole when it holds at most limit bytes, else its first limit
// bytes (cut back to the start of a UTF-8 character) followed by "...". A damaged file's value
// may run to megabytes; a message shows what it begins with.
std::string Std_TextStart(const std::string& text, size_t limit = 40);

// Turns every '\' of the pointed text into '/' (the folder separator here), in place, and
// returns a copy of the result. A null pointer gives "".
std::string Std_SetCorrectSlash(std::string* text);
