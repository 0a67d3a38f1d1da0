#include <cmath>

#include "check.hpp"
#include "scene/shapes.hpp"

using namespace ombrel::scene;

namespace {

Shape make(ShapeKind kind, Vec3 a, Vec3 b, double r1, double r2, int axis = 0) {
    Shape s;
    s.kind = kind;
    s.a = a;
    s.b = b;
    s.r1 = r1;
    s.r2 = r2;
    s.axis = axis;
    return s;
}

double total(const Chords& c) {
    double t = 0.0;
    for (int i = 0; i < c.count; ++i) t += c.parts[i][1] - c.parts[i][0];
    return t;
}

}  // namespace

TEST(scene_chords_through_a_sphere_and_its_shell) {
    const Shape ball = make(ShapeKind::Sphere, {0, 0, 0}, {}, 0, 10);
    const Chords c = chords(ball, {-20, 0, 0}, {1, 0, 0}, 100);
    CHECK(c.count == 1);
    CHECK_CLOSE(c.parts[0][0], 10.0, 1e-14);
    CHECK_CLOSE(c.parts[0][1], 30.0, 1e-14);
    CHECK(chords(ball, {-20, 10.5, 0}, {1, 0, 0}, 100).count == 0);
    CHECK_CLOSE(total(chords(ball, {-20, 6, 0}, {1, 0, 0}, 100)), 16.0, 1e-12);  // 2 sqrt(100 - 36)
    CHECK_CLOSE(total(chords(ball, {-20, 0, 0}, {1, 0, 0}, 15)), 5.0, 1e-14);   // cut at t_max
    const Shape shell = make(ShapeKind::SphericalShell, {0, 0, 0}, {}, 4, 10);
    const Chords s = chords(shell, {-20, 0, 0}, {1, 0, 0}, 100);
    CHECK(s.count == 2);
    CHECK_CLOSE(total(s), 12.0, 1e-12);
    CHECK_CLOSE(total(chords(shell, {0, 0, 0}, {0, 1, 0}, 100)), 6.0, 1e-12);  // from the hollow
}

TEST(scene_chords_through_a_box_slab_and_cylinders) {
    const Shape box = make(ShapeKind::Box, {0, 0, 0}, {1, 2, 3}, 0, 0);
    CHECK_CLOSE(total(chords(box, {-1, 1, 1}, {1, 0, 0}, 10)), 1.0, 1e-14);
    const double d = 1.0 / std::sqrt(3.0);
    CHECK_CLOSE(total(chords(box, {0, 0, 0}, {d, d, d}, 10)), std::sqrt(3.0), 1e-12);
    CHECK(chords(box, {-1, 5, 1}, {1, 0, 0}, 10).count == 0);
    const Shape slab = make(ShapeKind::Slab, {}, {}, 10, 15, 2);
    CHECK_CLOSE(total(chords(slab, {0, 0, 0}, {0, 0.6, 0.8}, 100)), 5.0 / 0.8, 1e-12);
    CHECK(chords(slab, {0, 0, 0}, {1, 0, 0}, 100).count == 0);
    // A tilted cylinder: the axis from (0,0,0) to (10,10,0), radius 1, crossed at right angles.
    const Shape cyl = make(ShapeKind::Cylinder, {0, 0, 0}, {10, 10, 0}, 0, 1);
    CHECK_CLOSE(total(chords(cyl, {5, 5, -5}, {0, 0, 1}, 100)), 2.0, 1e-12);
    CHECK_CLOSE(total(chords(cyl, {-5, -5, 0}, {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0}, 100)),
                std::sqrt(200.0), 1e-12);  // along the axis: the length between the caps
    const Shape tube = make(ShapeKind::CylindricalShell, {0, 0, 0}, {0, 0, 10}, 2, 3);
    const Chords t = chords(tube, {-5, 0, 5}, {1, 0, 0}, 100);
    CHECK(t.count == 2);
    CHECK_CLOSE(total(t), 2.0, 1e-12);
    CHECK(contains(tube, {2.5, 0, 5}) && !contains(tube, {1, 0, 5}) && !contains(tube, {2.5, 0, 11}));
}

TEST(scene_shapes_refuse_degenerate_values) {
    CHECK(check(make(ShapeKind::Sphere, {0, 0, 0}, {}, 0, -1)).has_value());
    CHECK(check(make(ShapeKind::SphericalShell, {0, 0, 0}, {}, 3, 2)).has_value());
    CHECK(check(make(ShapeKind::Box, {0, 0, 0}, {1, 1, 0}, 0, 0)).has_value());
    CHECK(check(make(ShapeKind::Cylinder, {1, 1, 1}, {1, 1, 1}, 0, 1)).has_value());
    CHECK(check(make(ShapeKind::Point, {NAN, 0, 0}, {}, 0, 0)).has_value());
    CHECK(!check(make(ShapeKind::Slab, {}, {}, -1, 1, 1)).has_value());
    CHECK_CLOSE(measure(make(ShapeKind::CylindricalShell, {0, 0, 0}, {0, 0, 2}, 1, 2)), 6.0 * M_PI, 1e-12);
}
