// The multigroup library: Bondarenko interpolation and iteration, and (when the module
// carries the library) the mixed constants of a few shield materials.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "materials/material.hpp"
#include "transport/multigroup.hpp"
#include "transport/multigroup_table.hpp"
#include "transport/self_shielding.hpp"

namespace tr = ombrel::transport;
using ombrel::material::Material;

namespace {

Material make(std::vector<std::pair<std::string, double>> composition, double density) {
    return Material::create(std::move(composition), "mass", density).value();
}

bool library_present() { return tr::group_structure().neutron_groups() > 0; }

}  // namespace

// The fine first-collision rows are stored as IEEE half-precision values.
TEST(half_precision_decoding) {
    using ombrel::transport::mgtable::half_to_double;
    const std::vector<std::pair<std::uint16_t, double>> cases{
        {0x0000, 0.0},
        {0x0001, std::ldexp(1.0, -24)},            // smallest subnormal
        {0x03ff, 1023.0 * std::ldexp(1.0, -24)},   // largest subnormal
        {0x0400, std::ldexp(1.0, -14)},            // smallest normal
        {0x3c00, 1.0},
        {0x3c01, 1.0 + std::ldexp(1.0, -10)},
        {0x3555, 0.333251953125},
        {0x7bff, 65504.0},                         // largest finite
        {0xc000, -2.0},
        {0x8001, -std::ldexp(1.0, -24)},
    };
    for (const auto& [h, v] : cases) CHECK(half_to_double(h) == v);
    CHECK(std::signbit(half_to_double(0x8000)) && half_to_double(0x8000) == 0.0);
    CHECK(std::isinf(half_to_double(0x7c00)) && half_to_double(0x7c00) > 0.0);
    CHECK(std::isnan(half_to_double(0x7e00)));
}

TEST(bondarenko_factor_interpolation) {
    const std::vector<double> s0{1e10, 1e3, 10.0, 1.0};
    const std::vector<double> f{1.0, 0.9, 0.5, 0.3};
    const std::vector<std::pair<double, double>> cases{
        {1e12, 1.0}, {1e10, 1.0}, {1e3, 0.9}, {100.0, 0.7}, {10.0, 0.5}, {1.0, 0.3}, {0.01, 0.3},
        {std::sqrt(10.0), 0.4},
    };
    for (const auto& [sigma0, want] : cases) CHECK_CLOSE(tr::interpolate_factor(f, s0, sigma0), want, 1e-12);
}

TEST(bondarenko_iteration) {
    const std::vector<double> s0{1e10, 100.0, 1.0};
    const std::vector<double> f{1.0, 0.8, 0.2};
    // alone: background 0 -> the lowest tabulated sigma0
    std::vector<tr::ShieldedNuclide> alone{{0.01, 50.0, {f, f, f}}};
    CHECK_CLOSE(tr::bondarenko(alone, s0)[0][0], 0.2, 1e-12);
    // diluted in a non-resonant scatterer: sigma0 = 1e-2 * 1000 b / 1e-6 = 1e7 b
    std::vector<tr::ShieldedNuclide> dilute{{1e-6, 50.0, {f, f, f}}, {1e-2, 1000.0, {}}};
    const double want = tr::interpolate_factor(f, s0, 1e7);
    CHECK_CLOSE(tr::bondarenko(dilute, s0)[0][1], want, 1e-12);
    CHECK_CLOSE(tr::bondarenko(dilute, s0)[1][0], 1.0, 0.0);
}

TEST(multigroup_structure_and_mixing) {
    if (!library_present()) {
        std::printf("  (module built without the multigroup library)\n");
        return;
    }
    const auto& gs = tr::group_structure();
    CHECK(gs.neutron_groups() == 67);
    CHECK(gs.photon_groups() == 25);
    for (size_t g = 0; g + 1 < gs.neutron_bounds_ev.size(); ++g) CHECK(gs.neutron_bounds_ev[g] > gs.neutron_bounds_ev[g + 1]);
    for (size_t g = 0; g + 1 < gs.photon_bounds_ev.size(); ++g) CHECK(gs.photon_bounds_ev[g] > gs.photon_bounds_ev[g + 1]);

    const Material water = make({{"H1", 0.111898}, {"O16", 0.888102}}, 1.0);
    const auto mc = tr::macro_constants(water);
    CHECK(mc.ok());
    if (!mc.ok()) return;
    const auto& m = mc.value();
    const size_t G = m.groups, gn = gs.neutron_groups();
    CHECK(G == 92 && m.legendre_order == 3 && m.transfer.size() == 4);
    // photons of the 0.8-1 MeV group: mu = 0.0707 cm2/g at 1 MeV, 0.0786 at 0.8 MeV (water)
    size_t h1 = 0;
    while (h1 < gs.photon_groups() && gs.photon_bounds_ev[h1] > 1e6) ++h1;
    CHECK(gs.photon_bounds_ev[h1] == 1e6 && gs.photon_bounds_ev[h1 + 1] == 8e5);
    CHECK_CLOSE(m.total[gn + h1], 0.075, 0.04);
    // every neutron group: P0 scattering out plus absorption is the total (water absorbs
    // less than 2 % above thermal energies); photon production only from neutrons
    for (size_t g = 0; g < gn; ++g) {
        double out = 0.0;
        for (size_t to = 0; to < gn; ++to) out += m.transfer[0][to * G + g];
        CHECK(out <= m.total[g] * 1.0005);
        if (gs.neutron_bounds_ev[g + 1] > 30.0) CHECK(out >= m.total[g] * 0.90);
    }
    for (size_t h = gn; h < G; ++h)
        for (size_t to = 0; to < gn; ++to) CHECK(m.transfer[0][to * G + h] == 0.0);
    // hydrogen capture photons (2.22 MeV) from the thermal group: 0.33 b per H atom
    double capture_gammas = 0.0;
    for (size_t to = gn; to < G; ++to) capture_gammas += m.transfer[0][to * G + gn - 1];
    CHECK_CLOSE(capture_gammas, 0.0669 * 0.3, 0.15);

    // 14.1 MeV first collision from the fine source group: 0.0669 H at 0.69 b and 0.0334 O
    // at 1.6 b; (n,alpha) and (n,p) on oxygen take about a tenth of the collisions
    const auto fc = tr::neutron_first_collision(water, 14.1e6);
    CHECK(fc.ok());
    if (fc.ok()) {
        CHECK(fc.value().total > 0.09 && fc.value().total < 0.11);
        CHECK(fc.value().row.size() == 4 && fc.value().row[0].size() == G);
        double out = 0.0;
        for (size_t to = 0; to < gn; ++to) out += fc.value().row[0][to];
        CHECK(out > 0.85 * fc.value().total && out <= fc.value().total);
    }
    CHECK(!tr::neutron_first_collision(water, 3e7).ok());
    CHECK(!tr::neutron_first_collision(water, -1.0).ok());
}

TEST(multigroup_missing_nuclides) {
    if (!library_present()) return;
    // a nuclide without data is an error naming it, or left out on request
    const Material m = make({{"H1", 0.05}, {"O16", 0.45}, {"Pt192", 0.5}}, 1.0);
    const auto r = tr::macro_constants(m);
    CHECK(!r.ok());
    if (!r.ok()) CHECK(r.error().message().find("Pt192") != std::string::npos);
    tr::MixOptions opt;
    opt.omit_missing = true;
    tr::MixReport report;
    const auto r2 = tr::macro_constants(m, opt, &report);
    CHECK(r2.ok());
    CHECK(report.omitted == std::vector<std::string>{"Pt192"});
}

TEST(multigroup_self_shielding_of_iron) {
    if (!library_present() || !tr::has_multigroup_nuclide("Fe56")) return;
    // infinite dilution: the factors are 1; pure iron: the 24 keV window group is shielded
    const auto inf = tr::nuclide_group_total("Fe56", 1e10).value();
    const auto low = tr::nuclide_group_total("Fe56", 1.0).value();
    const auto ref = tr::nuclide_group_total("Fe56", 1e12).value();
    for (size_t g = 0; g < inf.size(); ++g) CHECK_CLOSE(inf[g], ref[g], 1e-6);
    double shielded = 1.0;
    for (size_t g = 0; g < inf.size(); ++g) shielded = std::min(shielded, low[g] / inf[g]);
    CHECK(shielded < 0.95);
    const Material iron = make({{"Fe", 1.0}}, 7.874);
    tr::MixOptions off;
    off.self_shielding = false;
    const auto a = tr::macro_constants(iron).value();
    const auto b = tr::macro_constants(iron, off).value();
    double ratio = 1.0;
    for (size_t g = 0; g < a.total.size(); ++g) ratio = std::min(ratio, a.total[g] / b.total[g]);
    CHECK(ratio < 0.97);
}
