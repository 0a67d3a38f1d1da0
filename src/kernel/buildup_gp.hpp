// Geometric-progression (G-P) exposure buildup factors of point-isotropic photon sources
// in infinite media (ANSI/ANS-6.4.3-1991 coefficients, tables/buildup_gp.inc).
//
// Depth x is in the standard's mean free paths, whose attenuation leaves coherent
// (Rayleigh) scattering out; the uncollided term keeps the library's full attenuation.
// Coefficients are interpolated linearly in ln E and held at the table's ends (15 keV,
// 15 MeV). Beyond 40 mfp, ln B continues the straight line through B(35) and B(40).
// Factors lie between 1 and DBL_MAX.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "kernel/types.hpp"

namespace ombrel::buildup_gp {

// The five G-P coefficients at one energy.
struct Coefficients {
    double b, c, a, xk, d;
};

// The table entry with this name ("Fe", "water", ...), or none.
std::optional<std::size_t> find_entry(std::string_view name);
// The entry names in table order, comma-separated, for messages.
std::string entry_names();

// Coefficients of an entry at an energy (eV).
Coefficients entry_coefficients(std::size_t entry, double energy_ev);
// Coefficients for a material at an energy: those of its equivalent atomic number,
// interpolated in ln Z between the two table elements that bracket it on the same side of
// their K edges as most of the material's absorption. The number is the element's own Z for
// a material that is at least 99 % (by mass) one element; for a mixture, where its ratio of
// incoherent to total (coherent left out) attenuation falls among the elements' from its
// lightest to its heaviest, taken at the energy or, below the K edge of its heaviest
// element, just above that edge.
Result<Coefficients> material_coefficients(const types::MaterialExpansion& expansion, double energy_ev);

// B at depth x (mfp); 1 at x <= 0.
double factor(const Coefficients& k, double x);

// Coherent mass attenuation (cm2/g) of a material at an energy, log-log on the scattering
// grid (10 keV to 100 MeV, held at its ends).
double coherent_mass_attenuation(const types::MaterialExpansion& expansion, double energy_ev);
// Coherent, incoherent and absorption (photoelectric plus pair) cross sections of the
// element of atomic number z (1..100), barns per atom, log-log on the scattering grid (held
// at its ends); none for another z.
struct ScatterXs {
    double coherent, incoherent, absorption;
};
std::optional<ScatterXs> element_scatter_xs(int z, double energy_ev);
// Fills the expansion's G-P profile (its gp_log_coherent and gp_log_share); done once per
// material, when its expansion is made.
void attach_profile(types::MaterialExpansion& expansion);

// The factor of a G-P model for photons at energy E through the layers, whose full
// macroscopic cross sections (cm^-1) at E are `sigma`. Named entry or material: its factor
// at the whole stack's depth. Neither: Broder's rule over the filled layers 1..n from the
// source, x_i the depth at the outer face of layer i and B_i layer i's own factor:
// B = B_n(x_n) + sum over i < n of [B_i(x_i) - B_(i+1)(x_i)]; void layers are skipped.
Result<double> stack_factor(const types::BuildupModel::Gp& model, std::span<const types::Layer> layers,
                            std::span<const double> sigma, double energy_ev);

// The factor of any model at a depth in mfp (the optical thickness for the analytic
// forms); G-P needs the energy and a named entry or material.
Result<double> model_factor(const types::BuildupModel& model, double mfp, std::optional<double> energy_ev);

}  // namespace ombrel::buildup_gp
