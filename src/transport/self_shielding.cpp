#include "transport/self_shielding.hpp"

#include <algorithm>
#include <cmath>

namespace ombrel::transport {

double interpolate_factor(std::span<const double> factors, std::span<const double> sigma0, double sigma0_b) {
    const size_t n = std::min(factors.size(), sigma0.size());
    if (n == 0) return 1.0;
    if (!(sigma0_b < sigma0[0])) return factors[0];
    if (!(sigma0_b > sigma0[n - 1])) return factors[n - 1];
    size_t k = 0;
    while (k + 2 < n && sigma0_b < sigma0[k + 1]) ++k;
    const double t = std::log(sigma0_b / sigma0[k]) / std::log(sigma0[k + 1] / sigma0[k]);
    return factors[k] + t * (factors[k + 1] - factors[k]);
}

std::vector<std::array<double, 3>> bondarenko(std::span<const ShieldedNuclide> nuclides,
                                              std::span<const double> sigma0, int iterations) {
    const size_t n = nuclides.size();
    std::vector<std::array<double, 3>> f(n, {1.0, 1.0, 1.0});
    std::vector<double> shielded(n);
    for (size_t i = 0; i < n; ++i) shielded[i] = nuclides[i].total;
    for (int it = 0; it < iterations; ++it) {
        double macro = 0.0;
        for (size_t i = 0; i < n; ++i) macro += nuclides[i].density * shielded[i];
        for (size_t i = 0; i < n; ++i) {
            const auto& nu = nuclides[i];
            if (nu.factors[0].empty() || !(nu.density > 0.0)) continue;
            const double s0 = (macro - nu.density * shielded[i]) / nu.density;
            for (size_t x = 0; x < 3; ++x) f[i][x] = interpolate_factor(nu.factors[x], sigma0, s0);
        }
        for (size_t i = 0; i < n; ++i) shielded[i] = nuclides[i].total * f[i][0];
    }
    return f;
}

}  // namespace ombrel::transport
