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

// The interval [grid[l], grid[l + 1]] that holds x, for a grid of two or more points and
// x within it: the right-most l with grid[l] <= x, at most n - 2 (so on a repeated energy
// the interval above the discontinuity, and at the last point the last interval).
std::size_t interval_index(std::span<const double> grid, double x);

// x placed on a grid: its interval and the logarithms the log-log formula takes of the
// grid, shared by every array of values over the same grid.
struct GridPosition {
    std::size_t l;      // interval [grid[l], grid[l + 1]], as interpolate_on_grid chooses it
    std::size_t size;   // grid size
    double x, x0, x1;
    double log_x, log_x0, log_x1;
};

// The position of x on the grid, or none where interpolate_on_grid has no value for any
// array of values (x outside the grid or NaN, fewer than two points).
std::optional<GridPosition> locate_on_grid(std::span<const double> grid, double x);
// interpolate_on_grid(grid, values, x) for the position of x on that grid, to the last bit.
std::optional<double> interpolate_at(const GridPosition& at, std::span<const double> values);
// The same for the two values y0, y1 at the ends of the position's interval.
double interpolate_pair(const GridPosition& at, double y0, double y1);

// A tabulated function evaluated at ascending x, each value exactly as interpolate_on_grid
// gives it: the interval is found by walking forward from the previous one, and the
// logarithms of the table points are the caller's (std::log of each point, taken once).
class AscendingWalk {
public:
    AscendingWalk(std::span<const double> grid, std::span<const double> values, std::span<const double> log_grid,
                  std::span<const double> log_values)
        : grid_(grid), values_(values), log_grid_(log_grid), log_values_(log_values) {}

    // Starts a new ascending sequence.
    void restart() { k_ = 0; }
    // The value at x (log_x = std::log(x)), or none outside the grid. Ascending x walk the
    // grid once; an x below the previous one walks again from the start.
    std::optional<double> next(double x, double log_x);

private:
    std::span<const double> grid_, values_, log_grid_, log_values_;
    std::size_t k_ = 0;
};

// A tabulated function prepared for many evaluations: the logarithms of its points taken
// once, and buckets over ln(energy) that narrow the interval search to a few points.
// evaluate() returns exactly what interpolate_on_grid returns, to the last bit: the
// interval is the same (the right-most grid point not above x is unique, however it is
// found) and the logarithm of a double is always the same double.
class IndexedGrid {
public:
    IndexedGrid(std::span<const double> grid, std::span<const double> values);

    std::optional<double> evaluate(double x) const;

    // ln of every grid point and value (taken with std::log; NaN or -inf where not positive).
    std::span<const double> log_grid() const { return log_grid_; }
    std::span<const double> log_values() const { return log_values_; }
    AscendingWalk walk() const { return AscendingWalk(grid_, values_, log_grid_, log_values_); }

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
