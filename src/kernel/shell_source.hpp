// Photons born throughout concentric spherical shells, seen from a point on the outer
// surface: the exact uncollided kernel of a shell source, integrated along straight rays.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "kernel/types.hpp"

namespace ombrel::shell_source {

// One shell of a stack, from the previous shell's outer radius (0 for the first) to
// `outer`. An emitting shell's photon source density is, per unit production coefficient,
// B(U) e^-U / (4 pi r^2): the buildup-corrected uncollided flux of a unit point source at
// the centre, with the neutron optical depth U = depth + sigma (r - inner).
struct Shell {
    double outer;   // cm
    bool emits;
    double depth;   // neutron optical depth at the inner radius
    double sigma;   // neutron macroscopic cross section, cm^-1
};

// The photon flux at the detector (the outer surface, radius L) per unit production
// coefficient of each shell: out[e * n + k] for shell k at photon energy e, where the
// shells' attenuation coefficients are mu[e * n + k] (cm^-1) and n = shells.size().
// With `photon_buildup`, each photon's contribution is multiplied by its buildup factor at
// the optical depth it crosses. Rays are placed once (they do not depend on the energy);
// working memory grows linearly with the shells.
// A photon buildup factor at energy index e and optical depth `depth` (the library's
// attenuation) between the emission point and the detector.
struct PhotonBuildup {
    std::function<double(std::size_t e, double depth)> factor;
    // ln B, given where every factor is finite and > 0 (G-P): saves an exp and a log a step.
    std::function<double(std::size_t e, double depth)> log_factor = {};
};

// Stops early, leaving `out` incomplete, when the calculation is cancelled (cancel.hpp).
void detector_flux(std::span<const Shell> shells, const types::BuildupModel& neutron_buildup,
                   std::span<const double> mu, std::size_t energies, const PhotonBuildup* photon_buildup,
                   std::span<double> out);

}  // namespace ombrel::shell_source
