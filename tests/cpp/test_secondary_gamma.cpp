// The secondary photon dose against a plain evaluation of its sums that re-expands every
// material and looks every cross section up afresh: the per-call caches of the fast
// evaluation must not change a single bit. The same plain evaluation, restricted to some
// nuclides or photon energies, shows where the photon dose comes from.
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "data.hpp"
#include "material.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"
#include "secondary_gamma.hpp"

namespace {

using ombrel::CalcError;
using ombrel::Result;
using ombrel::material::Material;
using ombrel::types::BuildupModel;
using ombrel::types::Layer;
using ombrel::types::Particle;
namespace data = ombrel::data;
namespace physics = ombrel::physics;

// Which contributions the plain evaluation keeps: (nuclide, photon energy, is a line).
using Filter = std::function<bool(const std::string&, double, bool)>;

struct Plain {
    double neutron_dose;
    double photon_dose;
};

// The sums written out step by step, nothing cached.
Result<Plain> plain_dose(const std::vector<Layer>& layers, const std::string& geometry, const BuildupModel& buildup,
                         double e, const Filter& keep = {}) {
    if (e <= 0.0) return CalcError::invalid_energy(e);
    double l = 0.0;
    for (const Layer& layer : layers) l = l + layer.thickness();
    OMBREL_TRY(det, physics::calculate_uncollided_flux(layers, Particle::Neutron, buildup, e));
    OMBREL_TRY(cn, data::get_dose_coefficient(false, geometry, e));
    const double dn = (det.flux * cn) * 1e-12;
    const size_t n = layers.size();
    std::vector<double> t_(n + 1, 0.0), r_(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        OMBREL_TRY(s, physics::layer_macro_xs(layers[i], Particle::Neutron, e));
        t_[i + 1] = t_[i] + layers[i].thickness() * s;
        r_[i + 1] = r_[i] + layers[i].thickness();
    }
    auto photon_tau = [&](size_t i, double eg, bool lenient) -> Result<double> {
        const double ti = layers[i].thickness();
        Result<double> si = physics::layer_macro_xs(layers[i], Particle::Photon, eg);
        if (!si.ok() && !lenient) return si.error();
        double tau = si.ok() ? ti * (si.value() * 0.5) : 0.0;
        for (size_t j = i + 1; j < n; ++j) {
            Result<double> sj = physics::layer_macro_xs(layers[j], Particle::Photon, eg);
            if (!sj.ok() && !lenient) return sj.error();
            tau = tau + (sj.ok() ? sj.value() * layers[j].thickness() : 0.0);
        }
        return tau;
    };
    double dg = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const Material* m = layers[i].material();
        if (!m) continue;
        const double ti = layers[i].thickness();
        OMBREL_TRY(f, m->mass_fractions());
        const double rho = m->density();
        OMBREL_TRY(sn, physics::layer_macro_xs(layers[i], Particle::Neutron, e));
        const double u = t_[i] + ti * (sn * 0.5);
        const double bn = buildup.factor(u);
        const double r = r_[i] + ti * 0.5;
        const double d = l - r;
        const double g = 1.0 / (d * (12.566370614359172 * d));
        const double phi = bn * (std::exp(-u) * (1.0 / (r * (r * 12.566370614359172))));
        for (const auto& [nuclide, w] : f) {
            OMBREL_TRY(a, ombrel::nuclide_data::atomic_mass(nuclide));
            const double nd = (w * rho * 6.02214076e23) / a;
            OMBREL_TRY(lines, data::get_gamma_lines(nuclide, e));
            for (const auto& [eg, sg] : lines) {
                OMBREL_TRY(tau, photon_tau(i, eg, false));
                const double s = ti * (r * (r * ((phi * ((sg * nd) * 1e-24)) * 4 * 3.141592653589793))) * g;
                Result<double> c = data::get_dose_coefficient(true, geometry, eg);
                if (!c.ok() || (keep && !keep(nuclide, eg, true))) continue;
                dg = dg + (c.value() * (s * std::exp(-tau))) * 1e-12;
            }
            OMBREL_TRY(continuum, data::get_gamma_continuum(nuclide, e));
            for (const auto& comp : continuum) {
                if (comp.energies.size() < 2) continue;
                const double cs =
                    ti * (r * (r * ((((comp.yield * nd) * 1e-24) * phi) * 4) * 3.141592653589793));
                for (size_t k = 0; k + 2 <= comp.energies.size(); ++k) {
                    const double delta = comp.energies[k + 1] - comp.energies[k];
                    const double mid = (comp.energies[k] + comp.energies[k + 1]) * 0.5;
                    if (delta <= 0 || mid <= 0) continue;
                    OMBREL_TRY(tau, photon_tau(i, mid, true));
                    const double wb = cs * (delta * ((comp.values[k] + comp.values[k + 1]) * 0.5));
                    Result<double> c = data::get_dose_coefficient(true, geometry, mid);
                    if (!c.ok() || (keep && !keep(nuclide, mid, false))) continue;
                    dg = dg + ((g * wb) * std::exp(-tau)) * c.value() * 1e-12;
                }
            }
        }
    }
    return Plain{dn, dg};
}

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

struct Case {
    const char* name;
    std::vector<Layer> layers;
    const char* geometry;
    BuildupModel buildup;
    double energy;
};

std::vector<Case> cases() {
    return {
        {"concrete-steel-poly 14.1 MeV", {Layer(50, concrete()), Layer(10, steel()), Layer(20, polyethylene())},
         "AP", BuildupModel::none(), 14.1e6},
        {"water thermal, Taylor buildup", {Layer(30, water())}, "ISO", BuildupModel::taylor(2.0, -0.1, 0.05), 0.0253},
        {"voids around steel and water", {Layer(5), Layer(3, steel()), Layer(0), Layer(12, water()), Layer(7)},
         "PA", BuildupModel::linear(0.4), 1e6},
        {"polynomial buildup, fission energy", {Layer(15, polyethylene()), Layer(40, concrete())}, "rot",
         BuildupModel::polynomial({0.3, 0.02}), 2e6},
        // U+0131 (dotless i) upper-cases to "I": the coefficient tables know this geometry.
        {"geometry spelled with a dotless i", {Layer(20, steel()), Layer(10, water())}, "\xc4\xb1so",
         BuildupModel::constant(1.7), 0.0253},
    };
}

}  // namespace

TEST(secondary_gamma_matches_plain_sums_bit_for_bit) {
    for (const Case& c : cases()) {
        auto fast = ombrel::secondary_gamma::calculate_secondary_photon_dose_rate(c.layers, c.geometry, c.buildup,
                                                                                  c.energy);
        auto plain = plain_dose(c.layers, c.geometry, c.buildup, c.energy);
        CHECK(fast.ok() && plain.ok());
        if (!fast.ok() || !plain.ok()) continue;
        const auto& r = fast.value();
        if (r.secondary_photon_dose != plain.value().photon_dose || r.neutron_dose != plain.value().neutron_dose)
            std::printf("  %s: %.17g vs %.17g\n", c.name, r.secondary_photon_dose, plain.value().photon_dose);
        CHECK(r.neutron_dose == plain.value().neutron_dose);
        CHECK(r.secondary_photon_dose == plain.value().photon_dose);
        CHECK(r.secondary_photon_dose > 0.0);
        CHECK(r.total_dose == r.secondary_photon_dose + r.neutron_dose);
        CHECK(r.source_strength == 1.0);
    }
}

// Thermal neutrons in water: hydrogen capture (2.2246 MeV) is nearly all of the photon dose.
TEST(water_photon_dose_is_hydrogen_capture) {
    const std::vector<Layer> layers{Layer(30, water())};
    auto all = plain_dose(layers, "AP", BuildupModel::none(), 0.0253);
    auto hydrogen = plain_dose(layers, "AP", BuildupModel::none(), 0.0253, [](const std::string& nuclide, double eg, bool line) {
        return nuclide == "H1" && line && std::abs(eg - 2.2246e6) < 2e3;
    });
    CHECK(all.ok() && hydrogen.ok());
    if (!all.ok() || !hydrogen.ok()) return;
    std::printf("  water: H1 2.2 MeV line share %.4f\n", hydrogen.value().photon_dose / all.value().photon_dose);
    CHECK(hydrogen.value().photon_dose > 0.9 * all.value().photon_dose);
}

// Thermal neutrons in steel: the iron capture lines near 7.6 MeV carry a large share.
TEST(steel_photon_dose_has_iron_capture_lines_near_7_6_mev) {
    const std::vector<Layer> layers{Layer(10, steel())};
    auto all = plain_dose(layers, "AP", BuildupModel::none(), 0.0253);
    auto iron = plain_dose(layers, "AP", BuildupModel::none(), 0.0253, [](const std::string& nuclide, double eg, bool line) {
        return nuclide.rfind("Fe", 0) == 0 && line && eg > 7.5e6 && eg < 7.7e6;
    });
    CHECK(all.ok() && iron.ok());
    if (!all.ok() || !iron.ok()) return;
    std::printf("  steel: Fe 7.5-7.7 MeV line share %.4f\n", iron.value().photon_dose / all.value().photon_dose);
    CHECK(iron.value().photon_dose > 0.1 * all.value().photon_dose);
}

// The mesh planner evaluates many truncations of one stack with one cache: every result,
// and every error, must be that of a separate plain evaluation. The radii go out, back in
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
        auto plain = plain_dose(stack, s.geometry, none, s.energy);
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
        CHECK(cached.value().secondary_photon_dose == plain.value().photon_dose);
    }
    CHECK(compared >= 12);
    CHECK(failed >= 2);
}
