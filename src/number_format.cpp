#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ombrel {
namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero |value|:
// value = 0.d1d2d3... x 10^point (digits without sign or point).
struct Digits {
    std::string digits;
    int point;
};

Digits shortest_digits(double magnitude) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    const auto e = s.find('e');
    const int exponent = std::atoi(s.c_str() + e + 1);
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits.push_back(s[i]);
    return {digits, exponent + 1};
}

std::string positional(const Digits& d, bool force_fraction) {
    std::string out;
    const int n = static_cast<int>(d.digits.size());
    if (d.point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-d.point), '0') + d.digits;
    } else if (d.point >= n) {
        out = d.digits + std::string(static_cast<size_t>(d.point - n), '0');
        if (force_fraction) out += ".0";
    } else {
        out = d.digits.substr(0, static_cast<size_t>(d.point)) + "." + d.digits.substr(static_cast<size_t>(d.point));
    }
    return out;
}

const char* non_finite(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "inf" : "-inf";
}

}  // namespace

std::string format_plain(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0) return sign + "0";
    return sign + positional(shortest_digits(std::fabs(value)), false);
}

std::string format_list_number(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0) return sign + "0.0";
    const double magnitude = std::fabs(value);
    const Digits d = shortest_digits(magnitude);
    if (magnitude < 1e-4 || magnitude >= 1e16) {
        std::string mantissa = d.digits.substr(0, 1);
        if (d.digits.size() > 1) {
            mantissa += '.';
            mantissa.append(d.digits, 1);
        }
        return sign + mantissa + "e" + std::to_string(d.point - 1);
    }
    return sign + positional(d, true);
}

std::string format_list(std::span<const double> values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += format_list_number(values[i]);
    }
    return out + "]";
}

std::string format_short_exp(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    char buf[64];
    // printf's %e rounds the exact binary value correctly; only the exponent needs reshaping.
    std::snprintf(buf, sizeof buf, "%.3e", value);
    std::string s(buf);
    const auto e = s.find('e');
    const int exponent = std::atoi(s.c_str() + e + 1);
    return s.substr(0, e) + "e" + std::to_string(exponent);
}

}  // namespace ombrel
