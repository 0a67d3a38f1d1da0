#include "interpolation.hpp"

#include <algorithm>
#include <cmath>

namespace ombrel::interpolation {

namespace {

// Right-most k in [base, base + size) with grid[k] <= x, given grid[base] <= x.
std::size_t bisect(std::span<const double> grid, std::size_t base, std::size_t size, double x) {
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (grid[mid] <= x) base = mid;
        size -= half;
    }
    return base;
}

bool in_domain(std::span<const double> grid, std::span<const double> values, double x) {
    const std::size_t n = grid.size();
    return n >= 2 && values.size() >= n && x >= grid[0] && x <= grid[n - 1];  // also rejects NaN
}

// The interpolant on interval l, with the logarithms of the table points taken beforehand
// (the same doubles std::log gives each time).
double on_interval(std::span<const double> grid, std::span<const double> values, std::span<const double> log_grid,
                   std::span<const double> log_values, std::size_t l, double x, double log_x) {
    const double x0 = grid[l], x1 = grid[l + 1], y0 = values[l], y1 = values[l + 1];
    if (x0 <= 0 || x1 <= 0 || y0 <= 0 || y1 <= 0) return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
    return std::exp(log_values[l] + (log_x - log_grid[l]) / (log_grid[l + 1] - log_grid[l]) *
                                        (log_values[l + 1] - log_values[l]));
}

}  // namespace

std::optional<double> interpolate_on_grid(std::span<const double> grid, std::span<const double> values, double x) {
    if (values.size() < grid.size()) return std::nullopt;
    const std::optional<GridPosition> at = locate_on_grid(grid, x);
    return at ? interpolate_at(*at, values) : std::nullopt;
}

std::size_t interval_index(std::span<const double> grid, double x) {
    const std::size_t n = grid.size();
    return x == grid[n - 1] ? n - 2 : std::min(bisect(grid, 0, n, x), n - 2);
}

std::optional<GridPosition> locate_on_grid(std::span<const double> grid, double x) {
    const std::size_t n = grid.size();
    if (n < 2 || !(x >= grid[0] && x <= grid[n - 1])) return std::nullopt;
    const std::size_t l = interval_index(grid, x);
    const double x0 = grid[l], x1 = grid[l + 1];
    return GridPosition{l, n, x, x0, x1, std::log(x), std::log(x0), std::log(x1)};
}

std::optional<double> interpolate_at(const GridPosition& at, std::span<const double> values) {
    if (values.size() < at.size) return std::nullopt;
    return interpolate_pair(at, values[at.l], values[at.l + 1]);
}

double interpolate_pair(const GridPosition& at, double y0, double y1) {
    const double x0 = at.x0, x1 = at.x1;
    if (x0 <= 0 || x1 <= 0 || y0 <= 0 || y1 <= 0) return y0 + (at.x - x0) / (x1 - x0) * (y1 - y0);
    return std::exp(std::log(y0) + (at.log_x - at.log_x0) / (at.log_x1 - at.log_x0) * (std::log(y1) - std::log(y0)));
}

std::optional<double> AscendingWalk::next(double x, double log_x) {
    if (!in_domain(grid_, values_, x)) return std::nullopt;
    const std::size_t n = grid_.size();
    // The right-most k with grid[k] <= x (repeated grid energies: the later copy). An x
    // below the cursor starts the walk again from the first point.
    if (grid_[k_] > x) k_ = 0;
    if (k_ + 1 < n && grid_[k_ + 1] <= x) {
        // Gallop forward in doubling steps, then bisect the last step: sparse x on a dense
        // grid skip most of its points.
        std::size_t lo = k_ + 1, step = 1;
        while (lo + step < n && grid_[lo + step] <= x) {
            lo += step;
            step *= 2;
        }
        k_ = bisect(grid_, lo, std::min(step, n - lo), x);
    }
    const std::size_t l = x == grid_[n - 1] ? n - 2 : std::min(k_, n - 2);
    return on_interval(grid_, values_, log_grid_, log_values_, l, x, log_x);
}

IndexedGrid::IndexedGrid(std::span<const double> grid, std::span<const double> values)
    : grid_(grid), values_(values.first(std::min(values.size(), grid.size()))) {
    const std::size_t n = grid_.size();
    log_grid_.resize(n);
    log_values_.resize(values_.size());
    for (std::size_t i = 0; i < n; ++i) log_grid_[i] = std::log(grid_[i]);
    for (std::size_t i = 0; i < values_.size(); ++i) log_values_[i] = std::log(values_[i]);

    if (n < 2 || !(grid_[0] > 0) || !(grid_[n - 1] > grid_[0]) || !std::isfinite(log_grid_[n - 1])) return;
    // About one bucket per grid point: the search then reads a handful of neighbours.
    const std::size_t buckets = n;
    log_start_ = log_grid_[0];
    buckets_per_log_ = static_cast<double>(buckets) / (log_grid_[n - 1] - log_start_);
    first_.assign(buckets + 1, static_cast<std::uint32_t>(n));
    for (std::size_t k = n; k-- > 0;) first_[bucket_of(log_grid_[k])] = static_cast<std::uint32_t>(k);
    // Empty buckets start where the next non-empty one does.
    for (std::size_t b = buckets; b-- > 0;) first_[b] = std::min(first_[b], first_[b + 1]);
}

std::size_t IndexedGrid::bucket_of(double log_x) const {
    const double position = (log_x - log_start_) * buckets_per_log_;
    const std::size_t last = first_.size() - 2;
    if (!(position > 0)) return 0;
    if (position >= static_cast<double>(last)) return last;
    return static_cast<std::size_t>(position);
}

std::size_t IndexedGrid::locate(double x, double log_x) const {
    const std::size_t n = grid_.size();
    if (x == grid_[n - 1]) return n - 2;
    std::size_t k;
    if (first_.empty()) {
        k = bisect(grid_, 0, n, x);
    } else {
        // Points of earlier buckets lie below x and points of later buckets above it, so
        // the answer lies in [first_[b] - 1, first_[b + 1] - 1]; both ends are checked, and
        // a failed check (it would take a logarithm out of order) falls back to bisection.
        const std::size_t b = bucket_of(log_x);
        const std::size_t lo = first_[b] == 0 ? 0 : first_[b] - 1;
        const std::size_t hi = std::max<std::size_t>(first_[b + 1], 1) - 1;
        if (lo <= hi && grid_[lo] <= x && (hi + 1 >= n || grid_[hi + 1] > x))
            k = bisect(grid_, lo, hi - lo + 1, x);
        else
            k = bisect(grid_, 0, n, x);
    }
    return std::min(k, n - 2);
}

std::optional<double> IndexedGrid::evaluate(double x) const {
    if (!in_domain(grid_, values_, x)) return std::nullopt;
    const double log_x = std::log(x);
    return on_interval(grid_, values_, log_grid_, log_values_, locate(x, log_x), x, log_x);
}

}  // namespace ombrel::interpolation
