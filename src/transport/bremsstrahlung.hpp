// Bremsstrahlung of the electrons and positrons that photon interactions set in motion, in the
// thick-target approximation: each particle slows down where it was born and radiates the
// fraction Y(T, Z) = aZT / (1 + aZT) of its kinetic energy T (Koch and Motz's fit, a = 6e-4
// per MeV) as a Kramers spectrum (energy per unit photon energy falling linearly to zero at
// T), isotropically. At 6 MeV through 10 cm of iron these photons are about 7 % of the dose
// (OpenMC with and without its thick-target bremsstrahlung); at 1.25 MeV below 0.5 %.
#pragma once

#include <span>

namespace ombrel::transport {

// Fraction of an electron's kinetic energy radiated while it slows down in a material of
// (effective) atomic number z.
double radiative_yield(double kinetic_ev, double z);

// Adds `rate` times the bremsstrahlung photons of one electron of kinetic energy `kinetic_ev`
// to `groups`, one value per photon group bounded by `bounds` (descending, eV); photons below
// the last bound are left out, as the library leaves out photons below its lowest group.
void add_bremsstrahlung(std::span<double> groups, std::span<const double> bounds, double kinetic_ev, double z,
                        double rate);

}  // namespace ombrel::transport
