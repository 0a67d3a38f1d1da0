// Evaluation of tabulated functions of energy: log-log where defined, linear otherwise,
// never outside the grid.
#pragma once

#include <optional>
#include <span>

namespace ombrel::interpolation {

// Value of the tabulated function (grid, values) at x, or none when x lies outside
// [grid.front(), grid.back()], x is NaN, or the grid has fewer than two points.
// On a repeated grid energy (a discontinuity) the value above it is returned.
std::optional<double> interpolate_on_grid(std::span<const double> grid, std::span<const double> values, double x);

}  // namespace ombrel::interpolation
