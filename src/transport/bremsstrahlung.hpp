// Bremsstrahlung of the electrons and positrons that photon interactions set in motion, in the
// thick-target approximation: each particle slows down where it was born and radiates the
// fraction Y(T, Z) = aZT / (1 + aZT) of its kinetic energy T (Koch and Motz's fit, a = 6e-4
// per MeV) as a Kramers spectrum (energy per unit photon energy falling linearly to zero at
// T), isotropically. At 6 MeV through 10 cm of iron these photons are about 7 % of the dose
// (OpenMC with and without its thick-target bremsstrahlung); at 1.25 MeV below 0.5 %.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ombrel::transport {

// Fraction of an electron's kinetic energy radiated while it slows down in a material of
// (effective) atomic number z.
double radiative_yield(double kinetic_ev, double z);

// The photon groups bremsstrahlung is added to: bounds descending (eV), their logarithms kept so
// that adding one electron's photons costs one logarithm. Photons below the last bound are left
// out, as the library leaves out photons below its lowest group.
class BremsstrahlungGroups {
public:
    explicit BremsstrahlungGroups(std::span<const double> bounds);
    size_t groups() const { return bounds_.empty() ? 0 : bounds_.size() - 1; }
    // Adds `rate` times the photons of one electron of kinetic energy `kinetic_ev`, slowing down
    // in a material of (effective) atomic number z, to `groups` (one value per group).
    void add(std::span<double> groups, double kinetic_ev, double z, double rate) const;

private:
    std::vector<double> bounds_, log_bounds_;
};

}  // namespace ombrel::transport
