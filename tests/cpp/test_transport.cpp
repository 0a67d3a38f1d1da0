// The spherical discrete-ordinates solver on one-group problems whose answers are known: an
// infinite medium (flat flux, exact to the tolerance), a pure absorber (no collided flux, the
// exact uncollided flux) and a point source in a scattering sphere beside an analog Monte
// Carlo run here.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "transport/sn_solver.hpp"

using namespace ombrel;
using namespace ombrel::transport;

namespace {

constexpr double kPi = 3.141592653589793;

SnProblem one_group(double radius, int cells, double total, std::vector<double> moments) {
    SnProblem p;
    p.structure.neutron_bounds_ev = {2e7, 1e-5};
    MacroConstants c;
    c.groups = 1;
    c.legendre_order = moments.size() - 1;
    c.total = {total};
    for (double v : moments) c.transfer.push_back({v});
    p.materials = {c};
    for (int i = 0; i <= cells; ++i) p.mesh.edges.push_back(radius * i / cells);
    p.mesh.material.assign(cells, 0);
    return p;
}

PointSource point_row(double total, std::vector<double> moments) {
    FirstCollisionRow row;
    row.total = total;
    for (double v : moments) row.row.push_back({v});
    return PointSource{{1.0}, {{row}}};
}

// Analog Monte Carlo of a unit isotropic point source at the centre of a sphere: the scalar
// flux averaged over the shell r0 < r < R (track length). Scattering with probability c per
// collision, angular density (1 + 3 b mu) / 2, so that Sigma_1 / Sigma_0 = b.
double analog_shell_flux(double radius, double total, double c, double b, double r0, long histories) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double track = 0.0;
    for (long h = 0; h < histories; ++h) {
        double x = 0, y = 0, z = 0;
        double w = 2 * u(rng) - 1, phi = 2 * kPi * u(rng), s = std::sqrt(1 - w * w);
        double dx = s * std::cos(phi), dy = s * std::sin(phi), dz = w;
        while (true) {
            const double d = -std::log(1.0 - u(rng)) / total;
            const double bb = x * dx + y * dy + z * dz;
            const double rr = x * x + y * y + z * z;
            const double out = -bb + std::sqrt(bb * bb - (rr - radius * radius));
            const double step = std::min(d, out);
            auto inside = [&](double shell) {  // path length of [0, step] inside radius `shell`
                const double disc = bb * bb - (rr - shell * shell);
                if (disc <= 0) return 0.0;
                const double lo = std::max(-bb - std::sqrt(disc), 0.0), hi = std::min(-bb + std::sqrt(disc), step);
                return hi > lo ? hi - lo : 0.0;
            };
            track += inside(radius) - inside(r0);
            if (d >= out) break;
            x += d * dx, y += d * dy, z += d * dz;
            if (u(rng) > c) break;
            double mu;
            do mu = 2 * u(rng) - 1;
            while (u(rng) * (1 + 3 * std::abs(b)) > 1 + 3 * b * mu);
            const double az = 2 * kPi * u(rng), st = std::sqrt(std::max(0.0, 1 - mu * mu));
            double nx, ny, nz;
            if (std::abs(dz) > 0.99999) {
                nx = st * std::cos(az), ny = st * std::sin(az), nz = dz > 0 ? mu : -mu;
            } else {
                const double t = std::sqrt(1 - dz * dz);
                nx = mu * dx + st * (dx * dz * std::cos(az) - dy * std::sin(az)) / t;
                ny = mu * dy + st * (dy * dz * std::cos(az) + dx * std::sin(az)) / t;
                nz = mu * dz - st * t * std::cos(az);
            }
            dx = nx, dy = ny, dz = nz;
        }
    }
    return track / histories / (4 * kPi / 3 * (radius * radius * radius - r0 * r0 * r0));
}

}  // namespace

TEST(transport_flat_flux_of_an_infinite_medium) {
    // A uniform isotropic source with the infinite-medium flux entering at the surface: the
    // flux is q / (Sigma_t - Sigma_s) everywhere, which the angular redistribution keeps.
    for (int order : {2, 8, 16}) {
        SnProblem p = one_group(3.0, 12, 1.0, {0.8, 0.1});
        p.volume_source.assign(24, 0.0);
        for (int i = 0; i < 12; ++i) p.volume_source[i] = 2.0;
        p.boundary_flux = {2.0 / (4 * kPi * 0.2)};
        SnOptions options;
        options.quadrature_order = order;
        options.tolerance = 1e-10;
        auto r = solve(p, nullptr, options);
        CHECK(r.ok());
        for (double v : r.value().scalar_flux) CHECK_CLOSE(v, 10.0, 1e-8);
        CHECK_CLOSE(r.value().surface_flux[0], 10.0, 1e-8);
    }
}

TEST(transport_pure_absorber_is_the_uncollided_flux) {
    SnProblem p = one_group(5.0, 10, 0.7, {0.0});
    auto r = solve(p, std::vector<PointSource>{point_row(0.7, {0.0})}.data(), SnOptions{});
    CHECK(r.ok());
    CHECK(r.value().surface_flux[0] == 0.0);
    CHECK_CLOSE(r.value().uncollided_surface_flux[0], std::exp(-3.5) / (4 * kPi * 25.0), 1e-14);
    // Cell averages of e^-Sigma r / (4 pi r^2): the first cell by its closed form.
    CHECK_CLOSE(r.value().uncollided_cell_flux[0], (1 - std::exp(-0.35)) / 0.7 / (4 * kPi * 0.125 / 3), 1e-13);
}

TEST(transport_point_source_beside_analog_monte_carlo) {
    struct Case {
        double c, b;
    };
    for (Case k : {Case{0.9, 0.0}, Case{0.95, 0.0}, Case{0.9, 0.3}}) {
        SnProblem p = one_group(5.0, 100, 1.0, {k.c, k.c * k.b});
        const PointSource source = point_row(1.0, {k.c, k.c * k.b});
        auto r = solve(p, &source, SnOptions{});
        CHECK(r.ok());
        const SnSolution& s = r.value();
        CHECK(s.residual <= 1e-6);
        double sum = 0, volume = 0;
        for (size_t i = 80; i < 100; ++i) {
            const double a = p.mesh.edges[i], e = p.mesh.edges[i + 1];
            const double v = (e * e * e - a * a * a) / 3;
            sum += v * (s.scalar_flux[i] + s.uncollided_cell_flux[i]);
            volume += v;
        }
        CHECK_CLOSE(sum / volume, analog_shell_flux(5.0, 1.0, k.c, k.b, 4.0, 200000), 0.015);
    }
}

TEST(transport_no_convergence_names_the_group_and_residual) {
    SnProblem p = one_group(20.0, 40, 1.0, {0.999});
    const PointSource source = point_row(1.0, {0.999});
    SnOptions options;
    options.max_sweeps = 3;
    auto r = solve(p, &source, options);
    CHECK(!r.ok());
    const std::string m = r.error().message();
    CHECK(m.find("neutron group 0") != std::string::npos);
    CHECK(m.find("relative residual") != std::string::npos);
    options.quadrature_order = 7;
    CHECK(!solve(p, &source, options).ok());
}
