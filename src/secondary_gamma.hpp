// Secondary photon dose of a monoenergetic neutron point source: the dose of the neutrons
// at the detector and the dose of the photons that neutron reactions produce in the layers.
#pragma once

#include <span>
#include <string_view>

#include "error.hpp"
#include "types.hpp"

namespace ombrel::secondary_gamma {

// Neutron dose and secondary photon dose (Sv per source neutron) on the outer surface of
// the layers for a neutron point source of energy `energy_ev` at their centre. Each
// material layer emits as a thin shell at its mid-radius, fed by the neutron flux there
// (with `neutron_buildup`); its photons reach the detector uncollided, without buildup.
Result<types::SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const types::Layer> layers,
                                                                         std::string_view geometry,
                                                                         const types::BuildupModel& neutron_buildup,
                                                                         double energy_ev);

}  // namespace ombrel::secondary_gamma
