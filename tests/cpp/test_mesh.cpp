// The lower-bound table over several energy groups and with failing evaluations: Python
// only ever asks for the one automatic group, so these paths are reached from here.
#include <cmath>
#include <vector>

#include "check.hpp"
#include "data/data.hpp"
#include "planning/mesh.hpp"

using namespace ombrel;
using mesh::Quantity;

namespace {
const std::vector<types::Layer> kVoids{types::Layer(4.0), types::Layer(6.0)};
const std::vector<double> kGrid{0.0, 2.0, 5.0, 10.0};
const types::Source kPhoton{types::Mono{1e6}, types::Particle::Photon};
}  // namespace

TEST(lower_bounds_empty_without_two_edges) {
    const std::vector<double> bounds{1e3, 1e7};
    CHECK(mesh::lower_bounds_on_grid_energy(kVoids, kPhoton, Quantity::flux(), std::vector<double>{0.0}, bounds)
              .empty());
    CHECK(mesh::lower_bounds_on_grid_energy(kVoids, kPhoton, Quantity::flux(), kGrid, std::vector<double>{1e3})
              .empty());
}

TEST(lower_bounds_group_source_and_table_wide_normalisation) {
    // Through voids the dose importance is the dose coefficient x 1e-12 at every radius, so
    // each row is constant: the coefficient at the group's source energy.
    const std::vector<double> bounds{1e4, 1e5, 1e6, 2e6};
    const auto table = mesh::lower_bounds_on_grid_energy(kVoids, kPhoton, Quantity::dose("AP"), kGrid, bounds);
    CHECK(table.size() == 3);
    const double below = data::get_dose_coefficient(true, "AP", std::sqrt(1e4 * 1e5)).value();
    const double at_source = data::get_dose_coefficient(true, "AP", 1e6).value();
    const double top = std::fmax(below, at_source);
    for (std::size_t g = 0; g < table.size(); ++g) {
        CHECK(table[g].size() == 3);
        const double expected = (g == 0 ? below : at_source) / top;  // both ends of a group are inclusive
        for (double v : table[g]) CHECK_CLOSE(v, expected, 1e-12);
    }
}

TEST(lower_bounds_absorb_failed_evaluations) {
    const std::vector<double> bounds{1e4, 1e7, 2e7};
    const auto table = mesh::lower_bounds_on_grid_energy(kVoids, kPhoton, Quantity::dose("nowhere"), kGrid, bounds);
    CHECK(table.size() == 2);
    for (const auto& row : table)
        for (double v : row) CHECK(v == 1.0);
}

TEST(energy_bounds_of_an_empty_spectrum) {
    const types::Source empty{types::Spectrum{}, types::Particle::Photon};
    const auto bounds = mesh::auto_energy_bounds(empty, types::Particle::Photon);
    CHECK(bounds[0] == 1000.0 && bounds[1] == 0.0);
    CHECK(mesh::auto_energy_bounds(empty, types::Particle::Neutron)[1] == 1e7);
}
