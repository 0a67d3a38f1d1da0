#include <cmath>
#include <limits>
#include <vector>

#include "check.hpp"
#include "error.hpp"
#include "number_format.hpp"

using namespace ombrel;

TEST(plain_format_is_positional_shortest_round_trip) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct { double v; const char* text; } cases[] = {
        {1.0, "1"}, {-2.0, "-2"}, {1e6, "1000000"}, {1e-5, "0.00001"}, {2e7, "20000000"}, {-0.0, "-0"},
        {0.0, "0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1.2345e-5, "0.000012345"}, {1e21, "1000000000000000000000"},
        {nan, "NaN"}, {inf, "inf"}, {-inf, "-inf"}, {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) CHECK(format_plain(c.v) == c.text);
}

TEST(list_format_uses_exponent_outside_1e_minus4_to_1e16) {
    const struct { double v; const char* text; } cases[] = {
        {1.0, "1.0"}, {0.25, "0.25"}, {-3.0, "-3.0"}, {0.0, "0.0"}, {1e-5, "1e-5"}, {2.5e-7, "2.5e-7"},
        {1e16, "1e16"}, {1.5e300, "1.5e300"}, {1e-4, "0.0001"}, {9999999999999998.0, "9999999999999998.0"},
        {-1e-5, "-1e-5"},
    };
    for (const auto& c : cases) CHECK(format_list_number(c.v) == c.text);
    const std::vector<double> values{1.0, 2e-7};
    CHECK(format_list(values) == "[1.0, 2e-7]");
    CHECK(format_list(std::vector<double>{}) == "[]");
}

TEST(short_exponent_has_three_decimals) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct { double v; const char* text; } cases[] = {
        {1.0, "1.000e0"}, {2.5e-7, "2.500e-7"}, {6.02214076e23, "6.022e23"}, {0.0, "0.000e0"},
        {1.2345e-5, "1.234e-5"},  // the binary value lies just below ...45
        {-1.5, "-1.500e0"}, {9.9996, "1.000e1"}, {nan, "NaN"}, {inf, "inf"}, {-inf, "-inf"},
    };
    for (const auto& c : cases) CHECK(format_short_exp(c.v) == c.text);
}

TEST(calc_error_messages) {
    CHECK(CalcError::invalid_thickness(-1.0).message() == "invalid layer thickness: -1 (must be > 0)");
    CHECK(CalcError::invalid_density(0.0).message() == "invalid density: 0 g/cm\u00b3 (must be > 0)");
    CHECK(CalcError::energy_out_of_range(1e-5, 1.0, 1e11, "Fe").message() ==
          "energy 0.00001 eV is outside data range [1, 100000000000] for nuclide Fe");
    CHECK(CalcError::unknown_geometry("XYZ").message() ==
          "unknown dose geometry: XYZ (expected AP, PA, RLAT, LLAT, ROT, or ISO)");
    CHECK(CalcError::formula_parse("empty formula: ''").message() == "failed to parse chemical formula: empty formula: ''");
    CHECK(static_cast<int>(CalcError::data_load("x").kind()) == 10);
}
