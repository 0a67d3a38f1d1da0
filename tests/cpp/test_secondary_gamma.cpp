// The secondary photon dose with the mesh planner's cache across truncated stacks, and
// the photon side's invariances: like layers split or merged, zero thicknesses.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "check.hpp"
#include "materials/material.hpp"
#include "kernel/secondary_gamma.hpp"

namespace {

using ombrel::material::Material;
using ombrel::types::BuildupModel;
using ombrel::types::Layer;

Material make(std::vector<std::pair<std::string, double>> composition, double density) {
    return Material::create(std::move(composition), "mass", density).value();
}

const Material& water() {
    static const Material m = make({{"H2O", 1.0}}, 1.0);
    return m;
}
const Material& steel() {
    static const Material m = make({{"Fe", 0.98}, {"Mn", 0.01}, {"Si", 0.005}, {"C", 0.005}}, 7.85);  // carbon steel
    return m;
}
const Material& concrete() {
    static const Material m = make({{"H", 0.01}, {"O", 0.532}, {"Si", 0.337}, {"Ca", 0.044}, {"Al", 0.034},
                                    {"Na", 0.029}, {"Fe", 0.014}, {"K", 0.01}, {"C", 0.001}},
                                   2.3);
    return m;
}
const Material& polyethylene() {
    static const Material m = make({{"CH2", 1.0}}, 0.94);
    return m;
}

}  // namespace

// One layer of concrete split into equal layers (separate but equal materials, as Python
// gives them) is one shell: the same dose to rounding, and zero-thickness layers anywhere
// change nothing.
TEST(secondary_gamma_like_layers_are_one_shell) {
    const auto dose = [](const std::vector<Layer>& layers) {
        auto r = ombrel::secondary_gamma::calculate_secondary_photon_dose_rate(layers, "AP", BuildupModel::none(),
                                                                               14.1e6);
        CHECK(r.ok());
        return r.ok() ? r.value().secondary_photon_dose : -1.0;
    };
    const double one = dose({Layer(50, concrete())});
    CHECK(one > 0.0);
    std::vector<Layer> split;
    for (int i = 0; i < 10; ++i) split.push_back(Layer(5, make({{"H", 0.01}, {"O", 0.532}, {"Si", 0.337}, {"Ca", 0.044},
                                                                 {"Al", 0.034}, {"Na", 0.029}, {"Fe", 0.014},
                                                                 {"K", 0.01}, {"C", 0.001}}, 2.3)));
    CHECK(std::fabs(dose(split) / one - 1) < 1e-12);
    CHECK(std::fabs(dose({Layer(0, concrete()), Layer(20, concrete()), Layer(0, steel()), Layer(30, concrete()),
                          Layer(0)}) / one - 1) < 1e-12);
}

// The mesh planner evaluates many truncations of one stack with one cache: every result,
// and every error, must be that of a separate call. The radii go out, back in
// and out again, and the energy and geometry change midway, so the cache is both reused
// and rebuilt; the last stack ends in thulium, which has no neutron data.
TEST(secondary_gamma_cache_across_truncated_stacks_is_exact) {
    const Material thulium = make({{"Tm", 1.0}}, 9.32);
    const std::vector<Layer> full{Layer(4), Layer(20, concrete()), Layer(6, steel()), Layer(0),
                                  Layer(10, polyethylene()), Layer(3, thulium)};
    const auto truncate = [&](double r) {
        std::vector<Layer> kept;
        double start = 0.0;
        for (const Layer& layer : full) {
            if (start + layer.thickness() <= r) {
                kept.push_back(layer);
                start += layer.thickness();
            } else {
                if (start < r) kept.push_back(layer.with_thickness(r - start));
                break;
            }
        }
        return kept;
    };
    struct Step {
        double r;
        const char* geometry;
        double energy;
    };
    std::vector<Step> steps;
    for (double r : {1.0, 5.0, 9.5, 24.0, 24.5, 30.0, 12.0, 33.0, 40.0, 41.0, 43.0}) steps.push_back({r, "AP", 14.1e6});
    for (double r : {25.0, 38.0}) steps.push_back({r, "ISO", 14.1e6});
    for (double r : {25.0, 38.0, 42.5}) steps.push_back({r, "ISO", 2e6});

    ombrel::secondary_gamma::PhotonSourceCache cache;
    const BuildupModel none = BuildupModel::none();
    int compared = 0, failed = 0;
    for (const Step& s : steps) {
        const std::vector<Layer> stack = truncate(s.r);
        auto cached = ombrel::secondary_gamma::calculate_secondary_photon_dose_rate(stack, s.geometry, none, s.energy,
                                                                                    cache);
        auto plain = ombrel::secondary_gamma::calculate_secondary_photon_dose_rate(stack, s.geometry, none, s.energy);
        CHECK(cached.ok() == plain.ok());
        if (!cached.ok() || !plain.ok()) {
            if (!cached.ok() && !plain.ok()) {
                CHECK(cached.error().message() == plain.error().message());
                ++failed;
            }
            continue;
        }
        ++compared;
        CHECK(cached.value().neutron_dose == plain.value().neutron_dose);
        CHECK(cached.value().secondary_photon_dose == plain.value().secondary_photon_dose);
    }
    CHECK(compared >= 12);
    CHECK(failed >= 2);
}
