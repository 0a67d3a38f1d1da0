// The adjoint discrete-ordinates solve is the transpose of the forward one: a surface response
// computed from the forward surface flux and from the adjoint importance of the same sources
// must agree to the solver tolerance, whatever the mesh, quadrature, scattering order,
// upscatter and voids.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "transport/sn_solver.hpp"

using namespace ombrel;
using namespace ombrel::transport;

namespace {

// Three groups (two neutron, one photon) with upscatter between the neutron groups, P2
// scattering, two materials and a void shell between them.
SnProblem three_groups() {
    SnProblem p;
    p.structure.neutron_bounds_ev = {2e7, 1e5, 1e-5};
    p.structure.photon_bounds_ev = {1e7, 1e3};
    auto material = [](double scale) {
        MacroConstants c;
        c.groups = 3;
        c.legendre_order = 2;
        c.total = {0.5 * scale, 1.2 * scale, 0.3 * scale};
        // transfer[l][to * 3 + from]
        c.transfer = {{0.20 * scale, 0.05 * scale, 0.0, 0.25 * scale, 0.90 * scale, 0.0, 0.02 * scale,
                       0.10 * scale, 0.15 * scale},
                      {0.08 * scale, 0.01 * scale, 0.0, 0.05 * scale, 0.20 * scale, 0.0, 0.0, 0.0, 0.06 * scale},
                      {0.02 * scale, 0.0, 0.0, 0.01 * scale, 0.05 * scale, 0.0, 0.0, 0.0, 0.02 * scale}};
        return c;
    };
    p.materials = {material(1.0), material(2.5)};
    const std::vector<std::pair<double, int>> layers = {{4.0, 0}, {3.0, -1}, {5.0, 1}};
    p.mesh.edges = {0.0};
    for (auto [t, m] : layers) {
        const int cells = 10;
        const double r = p.mesh.edges.back();
        for (int i = 1; i <= cells; ++i) {
            p.mesh.edges.push_back(r + t * i / cells);
            p.mesh.material.push_back(m);
        }
    }
    return p;
}

double surface_response(const SnSolution& s, const std::vector<double>& h) {
    double d = 0.0;
    for (size_t g = 0; g < h.size(); ++g) d += h[g] * s.surface_flux[g];
    return d;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (size_t k = 0; k < a.size(); ++k) d += a[k] * b[k];
    return d;
}

}  // namespace

TEST(transport_adjoint_reciprocity_with_volume_and_point_sources) {
    const std::vector<double> h = {1.0, 0.3, 2.0};
    for (int order : {2, 8}) {
        SnProblem p = three_groups();
        SnOptions options;
        options.quadrature_order = order;
        options.tolerance = 1e-11;
        auto adjoint = solve_adjoint(p, h, 0, options);
        CHECK(adjoint.ok());
        const auto& u = adjoint.value().source_importance;
        CHECK(adjoint.value().residual <= 1e-11);

        // A volume source with every moment in every group, positive and negative moments.
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> uniform(-0.3, 1.0);
        p.volume_source.assign(u.size(), 0.0);
        for (double& v : p.volume_source) v = uniform(rng);
        auto forward = solve(p, nullptr, options);
        CHECK(forward.ok());
        CHECK_CLOSE(dot(p.volume_source, u), surface_response(forward.value(), h), 1e-9);

        // A point source: its first-collision moments (anisotropic) against the importance.
        p.volume_source.clear();
        FirstCollisionRow a{0.6, {{0.3, 0.1, 0.05}, {0.2, 0.0, 0.02}, {0.1, 0.0, 0.0}}};
        FirstCollisionRow b = a;
        b.total = 1.4;
        const PointSource point{{1.0}, {{a, b}}};
        forward = solve(p, &point, options);
        CHECK(forward.ok());
        std::vector<double> fixed(u.size(), 0.0), cell(p.mesh.cells(), 0.0), surface;
        CHECK(add_point_source(p, point, adjoint.value().legendre_order, fixed, cell, surface).ok());
        CHECK_CLOSE(dot(fixed, u), surface_response(forward.value(), h), 1e-9);
    }
}

TEST(transport_adjoint_of_one_group_is_the_point_kernel_in_an_absorber) {
    // No scattering: the importance of a particle born isotropically in the first cell is the
    // surface flux it makes, e^-Sigma R / (4 pi R^2); what remains (0.4 %) is diamond
    // difference in angle on a flux peaked outward.
    SnProblem p;
    p.structure.neutron_bounds_ev = {2e7, 1e-5};
    MacroConstants c;
    c.groups = 1;
    c.total = {0.4};
    c.transfer = {{0.0}};
    p.materials = {c};
    const int cells = 2000;
    for (int i = 0; i <= cells; ++i) p.mesh.edges.push_back(10.0 * i / cells);
    p.mesh.material.assign(cells, 0);
    SnOptions options;
    options.quadrature_order = 64;
    const std::vector<double> h = {1.0};
    auto adjoint = solve_adjoint(p, h, 0, options);
    CHECK(adjoint.ok());
    const double r = p.mesh.edges[1];
    const double volume = 4.0 * 3.141592653589793 * r * r * r / 3.0;
    CHECK_CLOSE(adjoint.value().source_importance[0] / volume, std::exp(-4.0) / (4 * 3.141592653589793 * 100.0),
                5e-3);
}

TEST(transport_adjoint_no_convergence_names_the_group) {
    SnProblem p = three_groups();
    SnOptions options;
    options.max_sweeps = 2;
    auto r = solve_adjoint(p, std::vector<double>{1.0, 1.0, 1.0}, 0, options);
    CHECK(!r.ok());
    const std::string m = r.error().message();
    CHECK(m.find("adjoint of") != std::string::npos && m.find("relative residual") != std::string::npos);
    // Only the photon group: the neutron groups are not solved.
    auto photons = solve_adjoint(p, std::vector<double>{0.0, 0.0, 1.0}, 2, SnOptions{});
    CHECK(photons.ok());
    const auto& u = photons.value().source_importance;
    const size_t per_group = u.size() / 3;
    for (size_t k = 0; k < 2 * per_group; ++k) CHECK(u[k] == 0.0);
    CHECK(u[2 * per_group] > 0.0);
}
