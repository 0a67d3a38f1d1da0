// Evaluation of tabulated functions of energy: log-log where defined, linear otherwise,
// never outside the grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ombrel::interpolation {

// Value of the tabulated function (grid, values) at x, or none when x lies outside
// [grid.front(), grid.back()], x is NaN, or the grid has fewer than two points.
// On a repeated grid energy (a discontinuity) the value above it is returned.
std::optional<double> interpolate_on_grid(std::span<const double> grid, std::span<const double> values, double x);

// A tabulated function prepared for many evaluations: the logarithms of its points taken
// once, and buckets over ln(energy) that narrow the interval search to a few points.
// evaluate() returns exactly what interpolate_on_grid returns, to the last bit: the
// interval is the same (the right-most grid point not above x is unique, however it is
// found) and the logarithm of a double is always the same double.
class IndexedGrid {
public:
    IndexedGrid(std::span<const double> grid, std::span<const double> values);

    std::optional<double> evaluate(double x) const;

private:
    // Interval index l for x within [grid.front(), grid.back()], as the bisection chooses it.
    std::size_t locate(double x, double log_x) const;
    std::size_t bucket_of(double log_x) const;

    std::span<const double> grid_;
    std::span<const double> values_;
    std::vector<double> log_grid_;
    std::vector<double> log_values_;
    // first_[b]: the first grid point in bucket b (first_.back() == grid size); empty when
    // the grid does not start above 0, and the search falls back to bisection.
    std::vector<std::uint32_t> first_;
    double log_start_ = 0.0;
    double buckets_per_log_ = 0.0;
};

}  // namespace ombrel::interpolation
