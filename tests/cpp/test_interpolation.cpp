#include <cmath>
#include <vector>

#include "check.hpp"
#include "interpolation.hpp"

using ombrel::interpolation::interpolate_on_grid;

TEST(interpolation_log_log_and_ends) {
    const std::vector<double> g{1, 10}, v{1, 100};
    CHECK(*interpolate_on_grid(g, v, 1.0) == 1.0);
    CHECK_CLOSE(*interpolate_on_grid(g, v, 10.0), 100.0, 1e-14);
    CHECK_CLOSE(*interpolate_on_grid(g, v, std::sqrt(10.0)), 10.0, 1e-14);
    CHECK(!interpolate_on_grid(g, v, 0.999));
    CHECK(!interpolate_on_grid(g, v, 10.001));
    CHECK(!interpolate_on_grid(g, v, NAN));
}

TEST(interpolation_linear_when_not_positive) {
    CHECK_CLOSE(*interpolate_on_grid(std::vector<double>{1, 10}, std::vector<double>{0, 100}, 5.5), 50.0, 1e-15);
    CHECK_CLOSE(*interpolate_on_grid(std::vector<double>{0, 1}, std::vector<double>{2, 4}, 0.5), 3.0, 1e-15);
}

TEST(interpolation_discontinuity_takes_value_above) {
    const std::vector<double> g{1, 2, 2, 3}, v{1, 1, 5, 5};
    CHECK_CLOSE(*interpolate_on_grid(g, v, 2.0), 5.0, 1e-14);
    CHECK_CLOSE(*interpolate_on_grid(g, v, 1.5), 1.0, 1e-14);
    CHECK_CLOSE(*interpolate_on_grid(g, v, 3.0), 5.0, 1e-14);
}

TEST(interpolation_single_point_grid_has_no_value) {
    const std::vector<double> g{1}, v{1};
    CHECK(!interpolate_on_grid(g, v, 1.0));
}

// Grids the tables do not hold: starting at zero (no buckets), repeated points, a steep
// cluster of points in one bucket. The prepared form must still agree to the last bit.
TEST(indexed_grid_matches_plain_interpolation_on_awkward_grids) {
    const std::vector<std::vector<double>> grids{
        {0, 1, 2, 4}, {1, 2, 2, 3}, {1, 1.0000001, 1.0000002, 1.0000003, 1e6}, {1e-5, 2e-5, 2e-5, 2e-5, 1e7}, {3, 3.5}};
    for (const auto& g : grids) {
        std::vector<double> v(g.size());
        for (std::size_t i = 0; i < g.size(); ++i) v[i] = i % 3 == 1 ? 0.0 : 1.0 + static_cast<double>(i * i);
        const ombrel::interpolation::IndexedGrid prepared(g, v);
        for (double x0 : g) {
            for (double x : {x0, std::nextafter(x0, -1.0), std::nextafter(x0, 1e9), x0 * 1.3, x0 * 0.7}) {
                const auto a = interpolate_on_grid(g, v, x), b = prepared.evaluate(x);
                CHECK(a.has_value() == b.has_value());
                if (a && b) CHECK(*a == *b);
            }
        }
    }
}
