// Weight windows from the adjoint importance: energy groups where the importance changes,
// radial bins of bounded importance ratio, lower bounds inversely proportional to the
// importance and shaped so that no particle can carry a rare heavy score.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "planning/adjoint_importance.hpp"
#include "planning/mesh.hpp"
#include "kernel/types.hpp"

namespace ombrel::planner {

struct PlanOptions {
    std::vector<double> energy_bounds;              // eV, ascending; empty: chosen from the importance
    std::optional<types::BuildupModel> buildup;     // for the target particle; none: adjoint::default_buildup
    double upper_bound_ratio = 5.0;                 // > 1
    double log_ratio_per_bin = 0.5;                 // largest ln importance change of the source group per bin
    double min_bin_width_cm = 0.5;                  // >= 0; interior edges closer than this are dropped
    // An importance tabulated by the caller (a transport solve's adjoint) in place of the point
    // kernel's; `buildup` then plays no part.
    std::shared_ptr<const adjoint::ImportanceTable> importance;
};

// Lower bounds are shaped in this order: at most kGroupSpread between the groups of one radial
// bin, at most a drop of kOutwardDrop from one bin to the next outward, then scaled so that a
// source particle of weight 1 starts in the middle of its window.
inline constexpr double kGroupSpread = 100.0;
inline constexpr double kOutwardDrop = 10.0;

// The plan for the target particle. Fails with an argument error (named in the message) or
// the importance calculation's error; a thin stack still gets a plan.
mesh::MeshResult<mesh::WeightWindowPlan> plan_weight_windows(std::span<const types::Layer> layers,
                                                             const types::Source& source,
                                                             const mesh::Quantity& quantity, types::Particle target,
                                                             const PlanOptions& options);

}  // namespace ombrel::planner
