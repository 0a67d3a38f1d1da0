#include "interpolation.hpp"

#include <cmath>

namespace ombrel::interpolation {

std::optional<double> interpolate_on_grid(std::span<const double> grid, std::span<const double> values, double x) {
    const size_t n = grid.size();
    if (n < 2 || values.size() < n) return std::nullopt;
    if (!(x >= grid[0] && x <= grid[n - 1])) return std::nullopt;  // also rejects NaN

    size_t l;
    if (x == grid[n - 1]) {
        l = n - 2;
    } else {
        // Right-most k with grid[k] <= x, so a repeated energy lands on its second copy.
        size_t base = 0, size = n;
        while (size > 1) {
            const size_t half = size / 2;
            const size_t mid = base + half;
            if (grid[mid] <= x) base = mid;
            size -= half;
        }
        l = base < n - 2 ? base : n - 2;
    }

    const double x0 = grid[l], x1 = grid[l + 1], y0 = values[l], y1 = values[l + 1];
    if (x0 <= 0 || x1 <= 0 || y0 <= 0 || y1 <= 0) return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
    return std::exp(std::log(y0) + (std::log(x) - std::log(x0)) / (std::log(x1) - std::log(x0)) * (std::log(y1) - std::log(y0)));
}

}  // namespace ombrel::interpolation
