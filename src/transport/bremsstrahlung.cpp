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

BremsstrahlungGroups::BremsstrahlungGroups(std::span<const double> bounds) : bounds_(bounds.begin(), bounds.end()) {
    log_bounds_.reserve(bounds_.size());
    for (double b : bounds_) log_bounds_.push_back(std::log(b));
}

void BremsstrahlungGroups::add(std::span<double> groups, double kinetic_ev, double z, double rate) const {
    const double y = radiative_yield(kinetic_ev, z);
    if (!(y > 0.0) || !(rate > 0.0)) return;
    // Photons per unit photon energy k: n(k) = (2Y/T) (T - k) / k, so that the radiated energy
    // is Y T; photons in [k1, k2] below T: (2Y/T) (T ln(k2/k1) - (k2 - k1)).
    const double t = kinetic_ev;
    const double log_t = std::log(t);
    const double scale = rate * 2.0 * y / t;
    const size_t n = std::min(groups.size(), this->groups());
    for (size_t g = n; g-- > 0;) {  // upwards from the lowest group, up to the one holding T
        const double lo = bounds_[g + 1];
        if (lo >= t) break;
        const bool whole = bounds_[g] <= t;
        const double hi = whole ? bounds_[g] : t;
        const double log_ratio = (whole ? log_bounds_[g] : log_t) - log_bounds_[g + 1];
        groups[g] += scale * (t * log_ratio - (hi - lo));
    }
}

}  // namespace ombrel::transport
