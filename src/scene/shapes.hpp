// The bodies of a shielding scene: points, lines and simple solids in cm, and the chords a
// straight ray cuts through them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::scene {

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
    bool operator==(const Vec3&) const = default;
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(Vec3 a);

enum class ShapeKind { Point, Line, Sphere, SphericalShell, Box, Cylinder, CylindricalShell, Slab };

// One shape of any kind; the fields a kind does not use stay 0.
//   Point: a.                     Line: a to b.
//   Sphere: centre a, radius r2.  SphericalShell: centre a, radii r1 < r2.
//   Box: corners a < b.           Cylinder: axis a to b, radius r2.
//   CylindricalShell: axis a to b, radii r1 < r2.
//   Slab: axis (0, 1, 2 for x, y, z), from r1 to r2 along it.
struct Shape {
    ShapeKind kind = ShapeKind::Point;
    Vec3 a, b;
    double r1 = 0.0, r2 = 0.0;
    int axis = 0;
    bool operator==(const Shape&) const = default;
};

// The class name of a kind ("Sphere", ...).
const char* kind_name(ShapeKind kind);

// The shape's own problem, naming the argument and its value, or none:
// "radius must be finite and > 0, got -1" and the like.
std::optional<std::string> check(const Shape& shape);

// Volume (cm3) of a solid, length (cm) of a line, 1 for a point; infinite for a slab.
double measure(const Shape& shape);
// Whether the shape has a volume (a solid), a length (a line) or neither (a point).
bool is_solid(const Shape& shape);
bool is_finite(const Shape& shape);

// A sphere holding the shape (a slab has none).
struct Ball {
    Vec3 centre;
    double radius;
};
Ball bounding_ball(const Shape& shape);

// The parts of the ray origin + t dir (|dir| = 1), 0 <= t <= t_max, that lie inside a solid:
// at most two intervals [t0, t1], in ascending order. Points and lines have none.
struct Chords {
    std::array<std::array<double, 2>, 2> parts{};
    int count = 0;
    void add(double t0, double t1) {
        if (t1 > t0) parts[count++] = {t0, t1};
    }
};
Chords chords(const Shape& shape, Vec3 origin, Vec3 dir, double t_max);

// Whether the point is inside the solid (its boundary included).
bool contains(const Shape& shape, Vec3 p);

}  // namespace ombrel::scene
