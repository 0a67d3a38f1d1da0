// Bondarenko self-shielding of a mixture in one group: each resonance nuclide sees the
// narrow-resonance background of the others, sigma0_i = sum_{j != i} N_j sigma_t,j / N_i,
// iterated with the shielded totals.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace ombrel::transport {

struct ShieldedNuclide {
    double density = 0.0;  // atoms per barn cm
    double total = 0.0;    // infinite-dilution total of the group, barns
    // f-factors of total, elastic and capture against the sigma0 list; empty: unshielded
    std::array<std::span<const double>, 3> factors{};
};

// A factor at background sigma0_b, linear in log(sigma0) between the tabulated values
// (descending), held constant beyond them.
double interpolate_factor(std::span<const double> factors, std::span<const double> sigma0, double sigma0_b);

// The shielded f-factors (total, elastic, capture) of each nuclide of one group.
std::vector<std::array<double, 3>> bondarenko(std::span<const ShieldedNuclide> nuclides,
                                              std::span<const double> sigma0, int iterations = 4);

}  // namespace ombrel::transport
