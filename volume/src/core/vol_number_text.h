// Numbers written as text by the volume library: always with "." as decimal separator, whatever
// the locale of the process.
#pragma once

#include <string>

// printf's "%.<decimals>f" (at most 17 decimals).
std::string Vol_FixedText(double value, int decimals);
// The general form of up to 15 significant digits without trailing zeros: fixed notation for
// magnitudes from 1e-5 up to 1e15, else "<mantissa>E<exponent>" ("1E20", "1.5E-7"); "0" for
// zero, "NAN", "INF" and "-INF" for the special values.
std::string Vol_GeneralText(double value);
