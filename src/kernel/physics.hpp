// The attenuation kernel: macroscopic cross sections of layers, the uncollided flux of
// a unit point source through concentric shells, its dose, and the spectrum forms.
#pragma once

#include <span>
#include <string_view>

#include "error.hpp"
#include "kernel/types.hpp"

namespace ombrel::physics {

using types::BuildupModel;
using types::CalcResult;
using types::Layer;
using types::Particle;
using types::Source;
using types::Spectrum;

// Macroscopic removal cross section of one layer, cm^-1 (0 for a void layer).
Result<double> layer_macro_xs(const Layer& layer, Particle particle, double energy_ev);

// The buildup factor of a calculation through these layers at one energy, the one way
// every calculation evaluates a model: the analytic forms at the optical thickness tau;
// G-P (photons only) from the layers' materials, whose full cross sections at the energy
// are `sigma` (buildup_gp.hpp: its depth leaves coherent scattering out, while the
// uncollided term keeps the full attenuation).
Result<double> buildup_through(const BuildupModel& buildup, std::span<const Layer> layers,
                               std::span<const double> sigma, Particle particle, double energy_ev, double tau);

// exp(-tau) / (4 pi R^2) x B at the outer surface, per source particle; dose absent.
Result<CalcResult> calculate_uncollided_flux(std::span<const Layer> layers, Particle particle,
                                             const BuildupModel& buildup, double energy_ev);

// Dose per source particle (Sv) for one energy or a spectrum.
Result<CalcResult> calculate_dose(std::span<const Layer> layers, const Source& source, std::string_view geometry,
                                  const BuildupModel& buildup);

Result<CalcResult> calculate_dose_rate_spectrum(std::span<const Layer> layers, const Spectrum& spectrum,
                                                Particle particle, const BuildupModel& buildup,
                                                std::string_view geometry);

Result<CalcResult> calculate_uncollided_flux_spectrum(std::span<const Layer> layers, const Spectrum& spectrum,
                                                      Particle particle, const BuildupModel& buildup);

// exp(-sum of Sigma_i t_i): no distance, no buildup; 1 for no layers.
Result<double> calculate_transmission_fraction(std::span<const Layer> layers, Particle particle, double energy_ev);

// Weighted mean of the single-energy transmission fractions.
Result<double> calculate_transmission_fraction_spectrum(std::span<const Layer> layers, const Spectrum& spectrum,
                                                        Particle particle);

}  // namespace ombrel::physics
