// The adjoint importance of the shell geometry: what one particle of a given kind and energy
// at radius r is worth to the tally on the outer surface, estimated by a point kernel from r
// outward. It drives weight windows per energy group and radial bin.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "error.hpp"
#include "planning/mesh.hpp"
#include "kernel/types.hpp"

namespace ombrel::adjoint {

using mesh::Quantity;
using types::BuildupModel;
using types::Layer;
using types::Particle;

// The buildup the importance assumes unless the caller gives one. Photons: B = 1 + tau, a
// linear dose buildup that keeps the importance close to the real scattered-plus-uncollided
// fall-off in light shields. Neutrons: B = exp(0.55 tau) on the total cross section, i.e. an
// effective removal of 0.45 Sigma_t (fitted to the analog 14 MeV dose through concrete).
BuildupModel default_buildup(Particle particle);

// An importance tabulated by the caller (the adjoint of a transport solve): per particle, group
// bounds in eV (descending) and the value of every group at `radii` (ascending, cm). Between
// radii it is interpolated in ln, outside them held; an energy takes its group's value, beyond
// the bounds the nearest group's.
struct ImportanceTable {
    struct Rows {
        std::vector<double> bounds_ev;            // descending, groups + 1
        std::vector<std::vector<double>> values;  // [group][radius]
    };
    std::vector<double> radii;
    Rows neutron, photon;
};

// Importance of a particle moving outward from radius r with energy E:
//   flux:                      B(tau) exp(-tau)
//   dose (either kind):        h(E) B(tau) exp(-tau), h the particle's dose coefficient in Sv cm2
//   secondary photon dose, neutrons: the photon dose that a neutron of energy E at r produces
//                              in the layers outside r, with the spreading over the distance
//                              to the outer surface taken out.
// tau is the optical thickness from r to the outer surface. Dose coefficients are taken at
// the nearest end of their table below or above it, so every energy of the cross sections'
// range has an importance.
class AdjointImportance {
public:
    AdjointImportance(std::span<const Layer> layers, Quantity quantity, Particle particle, BuildupModel buildup);
    // The particle's rows of a table instead of the point kernel.
    AdjointImportance(std::span<const Layer> layers, std::shared_ptr<const ImportanceTable> table, Particle particle);

    // Importance at one energy for each radius (cm); radii beyond the outer surface count as
    // on it. Fails with the calculation's error (an energy outside the cross-section data, an
    // unknown dose geometry).
    Result<std::vector<double>> at(double energy_ev, std::span<const double> radii) const;

    double outer_radius() const { return total_; }
    Particle particle() const { return particle_; }
    // Each value is a secondary photon calculation (neutrons, secondary photon dose): costly.
    bool coupled() const {
        return !table_ && particle_ == Particle::Neutron &&
               std::holds_alternative<Quantity::SecondaryPhotonDose>(quantity_.kind);
    }

private:
    Result<std::vector<double>> unchecked_at(double energy_ev, std::span<const double> radii) const;
    Result<double> response_coefficient(double energy_ev) const;
    Result<double> secondary_photon_importance(double energy_ev, double r) const;
    Result<std::vector<double>> table_at(double energy_ev, std::span<const double> radii) const;

    std::vector<Layer> layers_;
    std::vector<double> outer_;  // outer radius of each layer
    double total_ = 0.0;
    Quantity quantity_;
    Particle particle_;
    BuildupModel buildup_;
    std::shared_ptr<const ImportanceTable> table_;
};

}  // namespace ombrel::adjoint
