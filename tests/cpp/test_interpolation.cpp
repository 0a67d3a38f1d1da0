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
