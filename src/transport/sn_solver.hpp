// Discrete ordinates in one-dimensional spherical geometry: concentric shells of cells, a
// Gauss-Legendre set of directions, diamond difference in radius and in angle with the
// angular-redistribution coefficients (starting direction mu = -1), weighted towards the step
// scheme in cells thicker than two mean free paths along a direction, anisotropic scattering
// to a Legendre order, a reflective centre and a vacuum outer surface. Each group (or each
// block of groups coupled by upscatter) is solved by restarted GMRES on the scattering
// source, with the sweep as the operator; the weights depend on the cell and direction only
// (no negative-flux fixup), so the operator stays linear and the Krylov solve converges as a
// linear one.
//
// A point source at the centre enters through its uncollided flux, integrated exactly over
// every cell, and the first-collision source it makes at the source energy; the solve gives
// the collided flux only.
//
// The adjoint solve is the exact transpose of the discrete forward one (transposed sweeps, run
// inward along the outgoing directions and back out, and transposed transfer, the groups in
// reverse order), so that a surface response computed either way agrees to the solver
// tolerance, mesh and quadrature errors included.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "error.hpp"
#include "transport/macro_constants.hpp"

namespace ombrel::transport {

// Radial cells: edges in cm from the centre (edges[0] == 0, ascending) and the material of
// every cell as an index into the constants given with it (-1: void).
struct SnMesh {
    std::vector<double> edges;
    std::vector<int> material;
    size_t cells() const { return material.size(); }
};

struct SnOptions {
    int quadrature_order = 16;  // directions in mu, even, >= 2
    int legendre_order = -1;    // scattering order used; < 0: what the constants hold
    double tolerance = 1e-6;    // relative residual of every group block's solve
    int max_sweeps = 3000;      // per group block
    int restart = 40;           // GMRES restart length
};

// A problem: the constants of every material, the mesh, and its sources.
struct SnProblem {
    GroupStructure structure;
    std::vector<MacroConstants> materials;
    SnMesh mesh;
    // Volume source moments per group and cell, [(g * (L + 1) + l) * cells + i], in the
    // normalisation of the scattering source (an isotropic source of q per cm3 has l = 0
    // moment q); empty for none. L is the order of the options in effect
    // (effective_legendre_order).
    std::vector<double> volume_source;
    // An isotropic angular flux entering at the outer surface per group (per cm2 per
    // steradian); empty for vacuum.
    std::vector<double> boundary_flux;
};

// A unit point source at the centre emitting lines: per line its share of the source
// particles and the first-collision row at its energy of every material (same order as
// SnProblem::materials).
struct PointSource {
    std::vector<double> weights;                        // per line, summing to 1
    std::vector<std::vector<FirstCollisionRow>> rows;   // [line][material]
};

struct SnSolution {
    size_t groups = 0;
    size_t cells = 0;
    int legendre_order = 0;
    std::vector<double> surface_flux;  // collided scalar flux at the outer surface per group, cm^-2
    std::vector<double> scalar_flux;   // collided cell-average scalar flux, [g * cells + i]
    // The point source's uncollided flux: cell averages (all lines) and at the outer surface
    // per line, each weighted by its share (no point source: zeros, no lines).
    std::vector<double> uncollided_cell_flux;
    std::vector<double> uncollided_surface_flux;
    double residual = 0.0;  // the largest relative residual reached by a group block
    int sweeps = 0;         // sweeps of one group, summed
};

// The adjoint of a response on the outer surface, sum over g of response[g] times the
// surface scalar flux of group g: the importance of every source moment, in the layout of
// SnProblem::volume_source, so that for any fixed source f (volume source and first-collision
// source alike) the forward response equals sum f[k] * source_importance[k].
struct SnAdjoint {
    size_t groups = 0;
    size_t cells = 0;
    int legendre_order = 0;
    std::vector<double> source_importance;  // [(g * (L + 1) + l) * cells + i]
    double residual = 0.0;  // the largest relative residual reached by a group block
    int sweeps = 0;
};

// The fixed source moments a point source makes on the mesh: the first-collision moments are
// added to `fixed` (layout of SnProblem::volume_source, order `legendre_order`), the
// uncollided cell-average flux to `uncollided_cell` (size cells) and the uncollided surface
// flux of each line, weighted by its share, appended to `uncollided_surface`.
Status add_point_source(const SnProblem& problem, const PointSource& source, int legendre_order,
                        std::vector<double>& fixed, std::vector<double>& uncollided_cell,
                        std::vector<double>& uncollided_surface);

// The scattering order the solve uses: the options' order bounded by the constants'.
int effective_legendre_order(const SnProblem& problem, const SnOptions& options);

// Checks the options and the problem's shapes; the message names what is wrong.
Status check_problem(const SnProblem& problem, const SnOptions& options);

// Solves for the collided flux. Without a point source, `source` may be null. Fails naming
// the group block and the residual reached when a block does not converge to the tolerance.
Result<SnSolution> solve(const SnProblem& problem, const PointSource* source, const SnOptions& options);

// Solves the adjoint of the surface response `response` (one value per group); the groups
// below `first_group` are left unsolved (importance zero): a photon source needs only the
// photon groups. The problem's volume source and boundary flux play no part (the outside is
// vacuum). Fails as `solve` does when a block does not converge.
Result<SnAdjoint> solve_adjoint(const SnProblem& problem, std::span<const double> response, size_t first_group,
                                const SnOptions& options);

// Gauss-Legendre nodes (ascending) and weights (summing to 2) of order n.
void gauss_legendre(int n, std::vector<double>& mu, std::vector<double>& weight);

}  // namespace ombrel::transport
