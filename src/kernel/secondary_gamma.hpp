// Secondary photon dose of a monoenergetic neutron point source: the dose of the neutrons
// at the detector and the dose of the photons that neutron reactions produce in the layers.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "error.hpp"
#include "kernel/types.hpp"

namespace ombrel::secondary_gamma {

// Neutron dose and secondary photon dose (Sv per source neutron) on the outer surface of
// the layers for a neutron point source of energy `energy_ev` at their centre. Photons are
// born throughout each material layer, in proportion to the uncollided neutron flux there
// (times `neutron_buildup`), and reach the detector along straight rays through every
// layer: uncollided, or multiplied by `photon_buildup` at their optical depth when given.
Result<types::SecondaryGammaResult> calculate_secondary_photon_dose_rate(
    std::span<const types::Layer> layers, std::string_view geometry, const types::BuildupModel& neutron_buildup,
    double energy_ev, const types::BuildupModel* photon_buildup = nullptr);

// What a calculation learns of the photon side that does not depend on the thicknesses:
// the materials' nuclide terms, the capture-gamma lists at the neutron energy, and per
// photon energy the layers' cross sections and the dose coefficient. A caller that
// evaluates many stacks at one energy and geometry, each the first layers of one stack with
// thicknesses of its own (the mesh planner's truncated stacks), passes one cache to every
// call; each result is that of a separate call, to the last bit. Not for concurrent use.
class PhotonSourceCache {
public:
    PhotonSourceCache();
    ~PhotonSourceCache();
    PhotonSourceCache(const PhotonSourceCache&) = delete;
    PhotonSourceCache& operator=(const PhotonSourceCache&) = delete;

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// The same calculation, keeping the photon side in `cache` for the next one.
Result<types::SecondaryGammaResult> calculate_secondary_photon_dose_rate(
    std::span<const types::Layer> layers, std::string_view geometry, const types::BuildupModel& neutron_buildup,
    double energy_ev, PhotonSourceCache& cache, const types::BuildupModel* photon_buildup = nullptr);

}  // namespace ombrel::secondary_gamma
