// Capture-gamma table: accessors, edge cases and physics checks on the generated data.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "data/data.hpp"
#include "interpolation.hpp"

namespace d = ombrel::data;

namespace {

constexpr double kThermal = 0.0253;

std::vector<std::pair<double, double>> lines_at(std::string_view nuclide, double e) {
    auto r = d::get_gamma_lines(nuclide, e);
    CHECK(r.ok());
    return r.ok() ? r.value() : std::vector<std::pair<double, double>>{};
}

std::vector<d::GammaContinuum> continuum_at(std::string_view nuclide, double e) {
    auto r = d::get_gamma_continuum(nuclide, e);
    CHECK(r.ok());
    return r.ok() ? r.value() : std::vector<d::GammaContinuum>{};
}

// Production cross section (b) of the lines within tol_ev of energy_ev.
double line_xs_near(const std::vector<std::pair<double, double>>& lines, double energy_ev, double tol_ev) {
    double xs = 0.0;
    for (const auto& [e, s] : lines)
        if (std::abs(e - energy_ev) <= tol_ev) xs += s;
    return xs;
}

// Photon energy (eV) emitted per unit of production cross section (b): sum of E * sigma.
double emitted_energy(std::string_view nuclide, double e) {
    double sum = 0.0;
    for (const auto& [eg, s] : lines_at(nuclide, e)) sum += eg * s;
    for (const auto& c : continuum_at(nuclide, e)) {
        double mean = 0.0;
        for (std::size_t k = 0; k + 1 < c.energies.size(); ++k)
            mean += (c.energies[k + 1] - c.energies[k]) * 0.5 *
                    (c.values[k] * c.energies[k] + c.values[k + 1] * c.energies[k + 1]);
        sum += c.yield * mean;
    }
    return sum;
}

}  // namespace

TEST(gamma_table_sorted_and_well_formed) {
    const auto table = d::gamma_nuclides();
    CHECK(table.size() > 100);
    for (std::size_t i = 1; i < table.size(); ++i) CHECK(table[i - 1].name < table[i].name);
    for (const auto& r : table) {
        CHECK(r.line_grid.has_value() || !r.continuum.empty());
        if (r.line_grid) {
            const auto g = *r.line_grid;
            CHECK(g.size() >= 2);
            CHECK(std::is_sorted(g.begin(), g.end()));
            CHECK(g.back() > g.front());
            CHECK(!r.line_energies.empty());
            CHECK(r.line_yields.size() == r.line_energies.size());
            for (const auto& y : r.line_yields) {
                // stored over its run, which ends with a zero unless it reaches the grid's end
                CHECK(y.first + y.values.size() <= g.size());
                const std::vector<double> v = y.values.to_vector();
                CHECK(std::all_of(v.begin(), v.end(), [](double x) { return x >= 0.0; }));
                if (!v.empty()) CHECK(y.first == 0 || v.front() == 0.0);
                if (!v.empty()) CHECK(y.first + v.size() == g.size() || v.back() == 0.0);
            }
        } else {
            CHECK(r.line_energies.empty() && r.line_yields.empty());
        }
        for (const auto& c : r.continuum) {
            CHECK(c.yield_grid.size() >= 2 && c.yield_grid.size() == c.yield_values.size());
            CHECK(std::is_sorted(c.yield_grid.begin(), c.yield_grid.end()));
            CHECK(!c.spectra.empty());
            for (std::size_t k = 0; k < c.spectra.size(); ++k) {
                const auto& s = c.spectra[k];
                if (k > 0) CHECK(s.incident_energy > c.spectra[k - 1].incident_energy);
                CHECK(s.energies.size() >= 2 && s.energies.size() == s.values.size());
                CHECK(s.energies.front() == 0.0);
                CHECK(std::is_sorted(s.energies.begin(), s.energies.end()));
                // an energy is repeated at most once (a step of the density)
                for (std::size_t j = 2; j < s.energies.size(); ++j)
                    CHECK(!(s.energies[j] == s.energies[j - 1] && s.energies[j] == s.energies[j - 2]));
                const std::vector<double> v = s.values.to_vector();
                CHECK(std::all_of(v.begin(), v.end(), [](double x) { return x >= 0.0; }));
            }
        }
    }
}

TEST(gamma_lookup_is_exact_and_case_sensitive) {
    CHECK(d::lookup_gamma_nuclide("H1") != nullptr);
    CHECK(d::lookup_gamma_nuclide("Fe56") != nullptr);
    CHECK(d::lookup_gamma_nuclide("fe56") == nullptr);
    CHECK(d::lookup_gamma_nuclide("h1") == nullptr);
    CHECK(d::lookup_gamma_nuclide("Fe5") == nullptr);
    CHECK(d::lookup_gamma_nuclide("") == nullptr);
    const auto table = d::gamma_nuclides();
    for (const auto& r : table) CHECK(d::lookup_gamma_nuclide(r.name) == &r);
}

TEST(gamma_no_record_gives_empty_lists) {
    // He4 produces no photons; "n1" and unknown names have no record either
    for (std::string_view name : {"He4", "n1", "Xx999", "fe56"}) {
        CHECK(d::lookup_gamma_nuclide(name) == nullptr);
        CHECK(lines_at(name, kThermal).empty());
        CHECK(continuum_at(name, kThermal).empty());
    }
}

TEST(gamma_h1_capture_line) {
    const auto lines = lines_at("H1", kThermal);
    CHECK(lines.size() == 1);
    if (lines.size() == 1) {
        CHECK(std::abs(lines[0].first - 2.2246e6) < 2.0e3);  // 2.2246 MeV less the recoil
        CHECK_CLOSE(lines[0].second, 0.332, 0.02);
    }
    CHECK(continuum_at("H1", kThermal).empty());
    // 1/v: ten times the energy, about 1/sqrt(10) of the cross section
    const auto hot = lines_at("H1", 100.0 * kThermal);
    CHECK(hot.size() == 1);
    if (hot.size() == 1 && lines.size() == 1) CHECK_CLOSE(hot[0].second, lines[0].second / 10.0, 0.03);
}

TEST(gamma_line_outside_grid_is_dropped) {
    const auto* h = d::lookup_gamma_nuclide("H1");
    CHECK(h != nullptr && h->line_grid);
    if (!h || !h->line_grid) return;
    const double top = h->line_grid->back();
    CHECK(lines_at("H1", top).size() == 1);
    CHECK(lines_at("H1", top * 1.01).empty());
    CHECK(lines_at("H1", h->line_grid->front() * 0.5).empty());
}

TEST(gamma_fe56_capture_lines) {
    const auto lines = lines_at("Fe56", kThermal);
    CHECK(line_xs_near(lines, 7.6312e6, 1.0e3) > 0.05);
    CHECK(line_xs_near(lines, 7.6456e6, 1.0e3) > 0.05);
    // the two lines stay apart
    int near = 0;
    for (const auto& [e, s] : lines)
        if (std::abs(e - 7.638e6) < 1.0e4) ++near;
    CHECK(near >= 2);
}

TEST(gamma_b10_alpha_branch_line) {
    // B10(n,alpha1)Li7*: 0.478 MeV in about 94 % of the 3840 b thermal (n,alpha) reactions
    const double xs = line_xs_near(lines_at("B10", kThermal), 477.6e3, 1.0e3);
    CHECK(xs > 3000.0 && xs < 4000.0);
}

TEST(gamma_o16_inelastic_line_at_14_mev) {
    CHECK(line_xs_near(lines_at("O16", 14.0e6), 6.1299e6, 2.0e3) > 0.05);
    // the level lies above 6.05 MeV: no 6.13 MeV photons at 5 MeV
    CHECK(line_xs_near(lines_at("O16", 5.0e6), 6.1299e6, 2.0e3) == 0.0);
}

TEST(gamma_thermal_capture_energy_balance) {
    // photon energy per thermal capture against the capture Q value (the neutron separation
    // energy); thermal capture cross sections of the evaluations
    struct Case { const char* name; double capture_b; double q_ev; };
    const Case cases[] = {
        {"H1", 0.33261, 2.224648e6},
        {"Fe56", 2.5888, 7.64609e6},
        {"Cr52", 0.85582, 7.93923e6},
        // photon yields given on the nonelastic reaction as well as on capture: counted once
        {"Hf178", 83.9236, 6.098991e6},
        {"Yb174", 63.1959, 5.822354e6},
        {"In113", 12.0838, 7.273851e6},
        {"Se78", 0.43001, 6.962832e6},
        {"Kr84", 0.109996, 7.120593e6},
    };
    for (const auto& c : cases) {
        const double per_capture = emitted_energy(c.name, kThermal) / c.capture_b;
        CHECK(std::abs(per_capture / c.q_ev - 1.0) < 0.1);
    }
}

TEST(gamma_component_with_zero_yield_is_skipped) {
    const auto* fe = d::lookup_gamma_nuclide("Fe56");
    CHECK(fe != nullptr);
    if (!fe) return;
    std::size_t above_thermal = 0;  // components that start above thermal energies
    for (const auto& c : fe->continuum)
        if (!(ombrel::interpolation::interpolate_on_grid(c.yield_grid, c.yield_values.to_vector(), kThermal).value_or(0.0) > 0))
            ++above_thermal;
    CHECK(above_thermal > 0);
    CHECK(continuum_at("Fe56", kThermal).size() == fe->continuum.size() - above_thermal);
    CHECK(continuum_at("Fe56", 14.0e6).size() > continuum_at("Fe56", kThermal).size());
}

TEST(gamma_spectrum_interpolation_in_incident_energy) {
    // find a component with at least two spectra whose yield covers their incident energies
    const d::ContinuumComponent* comp = nullptr;
    std::string name;
    for (const auto& r : d::gamma_nuclides()) {
        for (const auto& c : r.continuum) {
            if (c.spectra.size() >= 3 && c.yield_grid.front() <= c.spectra[1].incident_energy &&
                c.yield_grid.back() >= c.spectra.back().incident_energy &&
                c.spectra[1].energies.size() != c.spectra[2].energies.size()) {
                comp = &c;
                name = std::string(r.name);
                break;
            }
        }
        if (comp) break;
    }
    CHECK(comp != nullptr);
    if (!comp) return;
    std::size_t index = 0;
    for (std::size_t i = 0; i < d::lookup_gamma_nuclide(name)->continuum.size(); ++i)
        if (&d::lookup_gamma_nuclide(name)->continuum[i] == comp) index = i;

    const auto& a = comp->spectra[1];
    const auto& b = comp->spectra[2];
    const double e = 0.5 * (a.incident_energy + b.incident_energy);
    const auto list = continuum_at(name, e);
    // components before this one may be skipped at e: find ours by its yield
    const double y = *ombrel::interpolation::interpolate_on_grid(comp->yield_grid, comp->yield_values.to_vector(), e);
    const d::GammaContinuum* got = nullptr;
    for (const auto& g : list)
        if (g.yield == y) got = &g;
    CHECK(got != nullptr);
    (void)index;
    if (!got) return;
    const auto& longer = b.energies.size() > a.energies.size() ? b : a;
    CHECK(got->energies.size() == longer.energies.size());
    const std::vector<double> a_values = a.values.to_vector(), b_values = b.values.to_vector();
    for (std::size_t k = 0; k < got->energies.size(); ++k) {
        const double eg = got->energies[k];
        const double va = ombrel::interpolation::interpolate_on_grid(a.energies, a_values, eg).value_or(0.0);
        const double vb = ombrel::interpolation::interpolate_on_grid(b.energies, b_values, eg).value_or(0.0);
        CHECK_CLOSE(got->values[k], 0.5 * (va + vb), 1e-9);
    }
}

TEST(gamma_spectrum_outside_incident_energies_is_an_end_copy) {
    // Fe56 capture continuum: spectra from thermal energies to 20 MeV
    const auto* fe = d::lookup_gamma_nuclide("Fe56");
    CHECK(fe != nullptr && !fe->continuum.empty());
    if (!fe || fe->continuum.empty()) return;
    const auto& c = fe->continuum.front();
    const auto& first = c.spectra.front();
    const double e = first.incident_energy * 0.5;
    if (e >= c.yield_grid.front()) {
        const auto list = continuum_at("Fe56", e);
        CHECK(!list.empty());
        if (!list.empty()) {
            CHECK(list[0].energies.size() == first.energies.size());
            const std::vector<double> v = first.values.to_vector();
            CHECK(std::equal(v.begin(), v.end(), list[0].values.begin()));
        }
    }
    // at the last incident energy the last pair applies and gives the last spectrum
    const auto& last = c.spectra.back();
    const auto at_last = continuum_at("Fe56", last.incident_energy);
    for (const auto& g : at_last) {
        if (g.energies.size() == last.energies.size() &&
            std::equal(last.energies.begin(), last.energies.end(), g.energies.begin())) {
            for (std::size_t k = 0; k < g.values.size(); ++k) CHECK_CLOSE(g.values[k], last.values[k], 1e-12);
        }
    }
}

// The lines of a record share one incident grid, placed once per call; every line's
// production cross section must equal its own interpolation to the last bit.
TEST(gamma_lines_equal_their_own_interpolation) {
    std::size_t mismatches = 0;
    for (const d::GammaNuclideRecord& rec : d::gamma_nuclides()) {
        if (!rec.line_grid) continue;
        const std::span<const double> grid = *rec.line_grid;
        std::vector<double> energies;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            energies.push_back(grid[k]);
            if (k + 1 < grid.size()) energies.push_back(std::sqrt(grid[k] * grid[k + 1]));
        }
        // each line on the whole grid, zero outside its stored run
        std::vector<std::vector<double>> full(rec.line_yields.size(), std::vector<double>(grid.size()));
        for (std::size_t i = 0; i < full.size(); ++i)
            for (std::size_t k = 0; k < grid.size(); ++k) full[i][k] = rec.line_yields[i].at(k);
        for (double e : energies) {
            const auto lines = d::get_gamma_lines(rec.name, e).value();
            std::size_t j = 0;
            for (std::size_t i = 0; i < rec.line_energies.size(); ++i) {
                const double y = ombrel::interpolation::interpolate_on_grid(grid, full[i], e).value_or(0.0);
                if (!(y > 0.0)) continue;
                if (j >= lines.size() || lines[j].first != rec.line_energies[i] || lines[j].second != y) ++mismatches;
                ++j;
            }
            if (j != lines.size()) ++mismatches;
        }
    }
    CHECK(mismatches == 0);
}

// Continuum spectra between tabulated incident energies are read from both neighbours in
// one walk each; every value must equal the point-by-point interpolation to the last bit.
TEST(gamma_continuum_equals_point_by_point_interpolation) {
    std::size_t mismatches = 0, compared = 0;
    for (const d::GammaNuclideRecord& rec : d::gamma_nuclides()) {
        for (std::size_t ci = 0; ci < rec.continuum.size(); ++ci) {
            const d::ContinuumComponent& c = rec.continuum[ci];
            for (std::size_t s = 0; s + 1 < c.spectra.size(); ++s) {
                const d::ContinuumSpectrum& a = c.spectra[s];
                const d::ContinuumSpectrum& b = c.spectra[s + 1];
                if (!(a.incident_energy < b.incident_energy)) continue;
                const double e = 0.5 * (a.incident_energy + b.incident_energy);
                // The output holds the components with a positive yield, in order.
                std::size_t position = 0;
                bool present = false;
                for (std::size_t k = 0; k <= ci; ++k) {
                    const d::ContinuumComponent& other = rec.continuum[k];
                    const double y = ombrel::interpolation::interpolate_on_grid(other.yield_grid, other.yield_values.to_vector(), e)
                                         .value_or(0.0);
                    const bool kept = y > 0.0 && !other.spectra.empty();
                    if (k < ci) position += kept;
                    else present = kept;
                }
                if (!present) continue;
                const auto got = d::get_gamma_continuum(rec.name, e).value();
                const d::GammaContinuum& g = got.at(position);
                const double t = (e - a.incident_energy) / (b.incident_energy - a.incident_energy);
                const std::vector<double> a_values = a.values.to_vector(), b_values = b.values.to_vector();
                for (std::size_t k = 0; k < g.energies.size(); ++k) {
                    const double eg = g.energies[k];
                    const double va = ombrel::interpolation::interpolate_on_grid(a.energies, a_values, eg).value_or(0.0);
                    const double vb = ombrel::interpolation::interpolate_on_grid(b.energies, b_values, eg).value_or(0.0);
                    ++compared;
                    if (g.values[k] != va + (vb - va) * t) ++mismatches;
                }
            }
        }
    }
    CHECK(compared > 100000);
    CHECK(mismatches == 0);
}
