// Numbers in DICOM texts, read and written with '.' as the decimal separator whatever the process
// locale (the GUI sets the user's): the strict real conversion of the header readers, the lenient
// C-style integer and real readings of components, and the real text written into files.
#pragma once

#include <string>

// The whole text as a real number: blanks around it allowed, a sign, digits with an optional '.'
// fraction and an optional exponent. False, value untouched, for anything else ("abc", "1,5",
// "1.5\2", "", "inf").
[[nodiscard]] bool Dcm_TextToReal(const std::string& text, double& value);
// C atol rules: leading blanks skipped, a sign, the digits up to the first other character;
// 0 when there is none. Saturated at the ends of the range of long.
long Dcm_TextToLong(const char* text);
// C atof rules with '.': the longest leading real number after blanks, 0.0 when there is none.
double Dcm_TextToDouble(const char* text);
// The general form of a real: at most 15 significant digits, trailing zeros dropped, exponent form
// ("1E-7", "1.5E20") when the magnitude is below 1E-5 or from 1E15 on; "NAN", "INF", "-INF".
std::string Dcm_RealToText(double value);
// printf's "%.<decimals>f" with '.' whatever the locale ("nan", "inf" and "-inf" as printf writes
// them); decimals from 0 to 60.
std::string Dcm_FixedText(double value, int decimals);
