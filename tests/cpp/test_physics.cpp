// The layer cross section keeps per-layer constants (atomic masses, table records) from the
// material's expansion. These tests hold it to the plain per-call computation through the
// public accessors, bit for bit, and to the same first error.
#include <string>
#include <vector>

#include "check.hpp"
#include "data/data.hpp"
#include "materials/material.hpp"
#include "data/nuclide_data.hpp"
#include "kernel/physics.hpp"

using namespace ombrel;
using types::Particle;

namespace {

// Sigma of a layer computed afresh: expansion, accessors and masses on every call.
Result<double> reference_macro_xs(const material::Material& material, Particle particle, double energy) {
    OMBREL_TRY(fractions, material.mass_fractions());
    double sum = 0.0;
    for (const auto& [nuclide, w] : fractions) {
        double sigma;
        if (particle == Particle::Neutron) {
            OMBREL_TRY(s, data::get_removal_cross_section(nuclide, energy));
            sigma = s;
        } else {
            OMBREL_TRY(s, data::get_photon_removal_xs(nuclide_data::nuclide_to_element(nuclide), energy));
            sigma = s;
        }
        OMBREL_TRY(a, nuclide_data::atomic_mass(nuclide));
        sum = sum + ((sigma * 1e-24) * w * 6.02214076e23) / a;
    }
    return material.density() * sum;
}

material::Material make(material::Material::Composition composition, double density, std::string fraction = "mass") {
    return material::Material::create(std::move(composition), std::move(fraction), density).value();
}

std::vector<material::Material> materials() {
    return {
        make({{"H2O", 1.0}}, 1.0),
        make({{"H", 0.01}, {"O", 0.532}, {"Si", 0.337}, {"Ca", 0.044}, {"Al", 0.034}, {"Na", 0.029},
              {"Fe", 0.014}, {"K", 0.01}, {"C", 0.001}},
             2.3),
        make({{"Fe", 0.695}, {"Cr", 0.19}, {"Ni", 0.095}, {"Mn", 0.02}}, 7.9),
        make({{"Pb", 1.0}}, 11.35),
        make({{"B4C", 1.0}}, 2.52),
        make({{"H", 2.0}, {"O", 1.0}}, 1.0, "atom"),
    };
}

}  // namespace

TEST(layer_macro_xs_equals_the_per_call_sum) {
    for (const auto& material : materials()) {
        const types::Layer layer(1.0, material);
        for (Particle particle : {Particle::Photon, Particle::Neutron}) {
            for (double energy : {1e-5, 0.0253, 1.0, 1e3, 1e5, 6.617e5, 1e6, 1.41e7, 2e7, 3e7, 1e11, 2e11}) {
                const auto got = physics::layer_macro_xs(layer, particle, energy);
                const auto want = reference_macro_xs(material, particle, energy);
                CHECK(got.ok() == want.ok());
                if (got.ok() && want.ok()) CHECK(got.value() == want.value());
                if (!got.ok() && !want.ok()) CHECK(got.error().message() == want.error().message());
            }
        }
    }
}

TEST(layer_macro_xs_reports_expansion_errors_on_use) {
    const types::Layer unknown(1.0, make({{"Xx", 1.0}}, 1.0));
    const auto r = physics::layer_macro_xs(unknown, Particle::Photon, 1e6);
    CHECK(!r.ok() && r.error().message() == "unknown element: Xx");
    const types::Layer volume(1.0, make({{"Fe", 1.0}}, 1.0, "volume"));
    const auto v = physics::layer_macro_xs(volume, Particle::Neutron, 1e6);
    CHECK(!v.ok() && v.error().message() == "invalid composition: fractions must be > 0");
    CHECK(physics::layer_macro_xs(types::Layer(1.0), Particle::Photon, -1.0).value() == 0.0);
}
