// The three ways numbers are rendered into messages and reprs.
#pragma once

#include <span>
#include <string>

namespace ombrel {

// Shortest round-trip digits written positionally: "1", "0.00001", "-0", "NaN", "inf".
std::string format_plain(double value);

// Shortest round-trip digits, always with a decimal point when positional ("1.0"),
// exponent form ("1e-5", "1e16") for non-zero magnitudes below 1e-4 or from 1e16; "0.0".
std::string format_list_number(double value);

// "[" + items in the list number format joined by ", " + "]".
std::string format_list(std::span<const double> values);

// Mantissa with three decimals, "e", exponent: "1.000e0", "2.500e-7", "NaN", "inf".
std::string format_short_exp(double value);

}  // namespace ombrel
