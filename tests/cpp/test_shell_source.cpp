// The detector flux of shell sources against closed forms in void and against a brute-force
// double integral over radius and distance, with the attenuation of every chord worked out
// layer by layer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "check.hpp"
#include "kernel/shell_source.hpp"

namespace {

using ombrel::shell_source::Shell;
using ombrel::types::BuildupModel;

constexpr double kPi = 3.141592653589793;

// chi_2(x) = sum over odd n of x^n / n^2: int_0^x ln((1 + t)/(1 - t)) / t dt = 2 chi_2(x).
double chi2(double x) {
    if (x >= 1.0) return kPi * kPi / 8;
    double sum = 0.0, power = x;
    for (int n = 1; n < 200000 && power > 1e-19; n += 2, power *= x * x) sum += power / (double(n) * n);
    return sum;
}

// Flux at L of a unit source 1/(4 pi r^2) per cm of radius between radii a and b, in void.
double void_shell(double a, double b, double l) { return (chi2(b / l) - chi2(a / l)) / (4 * kPi * l); }

// Composite Gauss-Legendre (8 points) over [a, b] split at the given edges.
template <class F>
double integrate(std::vector<double> edges, F f) {
    static const double x[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
    static const double w[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
    double sum = 0.0;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const double c = 0.5 * (edges[i] + edges[i + 1]), h = 0.5 * (edges[i + 1] - edges[i]);
        for (int q = 0; q < 4; ++q) sum += h * w[q] * (f(c - h * x[q]) + f(c + h * x[q]));
    }
    return sum;
}

// Edges from a to b: `uniform` equal pieces, plus pieces shrinking geometrically towards
// `toward` (a or b) down to 1e-10 of the width.
std::vector<double> graded(double a, double b, int uniform, bool toward_b) {
    std::vector<double> e;
    for (int i = 0; i <= uniform; ++i) e.push_back(a + (b - a) * i / uniform);
    const double first = (b - a) / uniform;
    for (double d = first / 2; d > 1e-10 * (b - a); d /= 2) e.push_back(toward_b ? b - d : a + d);
    std::sort(e.begin(), e.end());
    return e;
}

// The brute-force flux of shell k: int dr f(r) / (8 pi L r) int_{L-r}^{L+r} e^-tau(r, rho) drho / rho.
double brute_force(const std::vector<Shell>& shells, const std::vector<double>& mu, const BuildupModel& buildup,
                   size_t k, const BuildupModel& photon_buildup = BuildupModel::none()) {
    std::vector<double> radius{0.0};
    for (const Shell& s : shells) radius.push_back(s.outer);
    const double l = radius.back();
    // Path length inside radius R along the segment from the detector to the point at
    // distance rho whose direction has cosine c to the inward radius.
    auto inside = [&](double big_r, double c, double rho) {
        const double disc = big_r * big_r - l * l * (1 - c * c);
        if (disc <= 0) return 0.0;
        const double s0 = std::max(0.0, l * c - std::sqrt(disc)), s1 = std::min(rho, l * c + std::sqrt(disc));
        return std::max(0.0, s1 - s0);
    };
    auto tau = [&](double r, double rho) {
        const double c = std::clamp((l * l + rho * rho - r * r) / (2 * l * rho), -1.0, 1.0);
        double t = 0.0, before = 0.0;
        for (size_t j = 0; j < shells.size(); ++j) {
            const double upto = inside(radius[j + 1], c, rho);
            t += mu[j] * (upto - before);
            before = upto;
        }
        return t;
    };
    const Shell& s = shells[k];
    auto outer = [&](double r) {
        const double depth = s.depth + s.sigma * (r - radius[k]);
        const double f = buildup.factor(depth) * std::exp(-depth);
        std::vector<double> edges = graded(l - r, l + r, 96, false);
        // Break where the chords graze the boundaries, at rho with closest approach R_j.
        const double inner = integrate(edges, [&](double rho) {
            const double t = tau(r, rho);
            return std::exp(-t) * photon_buildup.factor(t) / rho;
        });
        return f * inner / (8 * kPi * l * r);
    };
    return integrate(graded(radius[k], radius[k + 1], 48, k + 1 == shells.size()), outer);
}

std::vector<double> flux(const std::vector<Shell>& shells, const std::vector<double>& mu,
                         const BuildupModel& buildup = BuildupModel::none(), const BuildupModel* photon = nullptr) {
    std::vector<double> out(shells.size());
    std::optional<ombrel::shell_source::PhotonBuildup> photon_at;
    if (photon) photon_at = ombrel::shell_source::PhotonBuildup{[photon](std::size_t, double depth) { return photon->factor(depth); }};
    ombrel::shell_source::detector_flux(shells, buildup, mu, 1, photon_at ? &*photon_at : nullptr, out);
    return out;
}

bool close(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::fabs(b); }

}  // namespace

// A thin shell in void gives Q ln((L + r)/(L - r)) / (8 pi L r), at any radius up to a
// hundredth of a millimetre below the detector.
TEST(shell_source_thin_shells_in_void) {
    const double l = 100.0, t = 1e-4;
    double worst = 0.0;
    for (double r : {0.01, 1.0, 50.0, 90.0, 99.0, 99.9, 99.99 - t}) {
        const std::vector<Shell> shells{{r, false, 0, 0}, {r + t, true, 0, 0}, {l, false, 0, 0}};
        const double got = flux(shells, {0, 0, 0})[1];
        const double mid = r + t / 2;
        const double exact = t * std::log((l + mid) / (l - mid)) / (8 * kPi * l * mid);
        worst = std::max(worst, std::fabs(got / exact - 1));
    }
    std::printf("  thin shells in void: worst relative error %.2e\n", worst);
    CHECK(worst < 2e-5);
}

// Thick shells in void, around the source, in the middle and touching the detector.
TEST(shell_source_thick_shells_in_void) {
    double worst = 0.0;
    for (auto [a, b, l] : {std::array{0.0, 10.0, 10.0}, std::array{100.0, 110.0, 110.0}, std::array{0.0, 50.0, 80.0},
                           std::array{30.0, 60.0, 90.0}}) {
        std::vector<Shell> shells;
        if (a > 0) shells.push_back({a, false, 0, 0});
        shells.push_back({b, true, 0, 0});
        if (l > b) shells.push_back({l, false, 0, 0});
        const double got = flux(shells, std::vector<double>(shells.size(), 0.0))[a > 0 ? 1 : 0];
        worst = std::max(worst, std::fabs(got / void_shell(a, b, l) - 1));
    }
    std::printf("  thick shells in void: worst relative error %.2e\n", worst);
    CHECK(worst < 1e-5);
}

// The brute force itself agrees with the closed form in void.
TEST(shell_source_brute_force_is_exact_in_void) {
    const std::vector<Shell> shells{{30.0, false, 0, 0}, {60.0, true, 0, 0}, {90.0, false, 0, 0}};
    CHECK(close(brute_force(shells, {0, 0, 0}, BuildupModel::none(), 1), void_shell(30, 60, 90), 1e-6));
}

// Attenuating spheres from 0.01 to 300 mean free paths, and stacks with neutron-shaped
// sources (with and without buildup) against the brute force.
TEST(shell_source_attenuating_stacks_against_brute_force) {
    struct Case {
        std::vector<Shell> shells;
        std::vector<double> mu;
        BuildupModel buildup;
    };
    std::vector<Case> cases;
    for (double mfp : {0.01, 1.0, 30.0, 300.0}) cases.push_back({{{10.0, true, 0, 0}}, {mfp / 10}, BuildupModel::none()});
    cases.push_back({{{50.0, true, 0, 0.1}, {60.0, true, 5.0, 0.5}, {80.0, true, 10.0, 0.12}}, {0.1, 0.4, 0.08},
                     BuildupModel::none()});
    cases.push_back({{{20.0, false, 0, 0}, {30.0, true, 0, 0.2}, {30.5, true, 2.0, 0.05}, {31.0, false, 0, 0}},
                     {0, 0.3, 1.5, 0}, BuildupModel::linear(0.7)});
    double worst = 0.0;
    for (const Case& c : cases) {
        const std::vector<double> got = flux(c.shells, c.mu, c.buildup);
        for (size_t k = 0; k < c.shells.size(); ++k) {
            if (!c.shells[k].emits) {
                CHECK(got[k] == 0.0);
                continue;
            }
            const double exact = brute_force(c.shells, c.mu, c.buildup, k);
            worst = std::max(worst, std::fabs(got[k] / exact - 1));
        }
    }
    std::printf("  attenuating stacks: worst relative error %.2e\n", worst);
    CHECK(worst < 3e-4);
}

// Several energies at once give what each gives alone.
TEST(shell_source_energies_are_independent) {
    const std::vector<Shell> shells{{5.0, true, 0, 0.3}, {25.0, true, 1.5, 0.1}};
    const std::vector<double> mu{0.2, 0.05, 1.0, 3.0};
    std::vector<double> both(4);
    ombrel::shell_source::detector_flux(shells, BuildupModel::none(), mu, 2, nullptr, both);
    const std::vector<double> second = flux(shells, {1.0, 3.0});
    CHECK(both[2] == second[0] && both[3] == second[1]);
}

// Photon buildup at the optical depth each photon crosses, against the brute force.
TEST(shell_source_photon_buildup_against_brute_force) {
    const std::vector<Shell> shells{{40.0, true, 0, 0.1}, {50.0, true, 4.0, 0.3}, {51.0, false, 0, 0}};
    const std::vector<double> mu{0.08, 0.5, 0.0};
    const BuildupModel none = BuildupModel::none();
    double worst = 0.0;
    for (const BuildupModel& photon : {BuildupModel::linear(1.2), BuildupModel::taylor(8.0, -0.08, 0.05),
                                       BuildupModel::polynomial({0.5, 0.1})}) {
        const std::vector<double> got = flux(shells, mu, none, &photon);
        for (size_t k = 0; k < 2; ++k)
            worst = std::max(worst, std::fabs(got[k] / brute_force(shells, mu, none, k, photon) - 1));
    }
    std::printf("  photon buildup: worst relative error %.2e\n", worst);
    CHECK(worst < 1e-3);
    const BuildupModel constant = BuildupModel::constant(2.5);
    const std::vector<double> plain = flux(shells, mu), scaled = flux(shells, mu, none, &constant);
    CHECK(close(scaled[0], 2.5 * plain[0], 1e-9) && close(scaled[1], 2.5 * plain[1], 1e-9));
}
