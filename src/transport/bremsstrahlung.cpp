#include "transport/bremsstrahlung.hpp"

#include <algorithm>
#include <cmath>

namespace ombrel::transport {

namespace {
constexpr double kYieldPerMeV = 6e-4;
}

double radiative_yield(double kinetic_ev, double z) {
    if (!(kinetic_ev > 0.0) || !(z > 0.0)) return 0.0;
    const double x = kYieldPerMeV * z * kinetic_ev * 1e-6;
    return x / (1.0 + x);
}

void add_bremsstrahlung(std::span<double> groups, std::span<const double> bounds, double kinetic_ev, double z,
                        double rate) {
    const double y = radiative_yield(kinetic_ev, z);
    if (!(y > 0.0) || !(rate > 0.0) || bounds.size() < 2) return;
    // Photons per unit photon energy k: n(k) = (2Y/T) (T - k) / k, so that the radiated energy
    // is Y T; photons in [k1, k2] below T: (2Y/T) (T ln(k2/k1) - (k2 - k1)).
    const double t = kinetic_ev;
    const double scale = rate * 2.0 * y / t;
    for (size_t g = 0; g + 1 < bounds.size() && g < groups.size(); ++g) {
        const double hi = std::min(bounds[g], t);
        const double lo = bounds[g + 1];
        if (hi <= lo) continue;
        groups[g] += scale * (t * std::log(hi / lo) - (hi - lo));
    }
}

}  // namespace ombrel::transport
