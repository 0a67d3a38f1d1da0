#include "scene/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "number_format.hpp"

namespace ombrel::scene {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

std::string text(Vec3 v) {
    std::string out = "(";
    out += format_plain(v.x);
    out += ", ";
    out += format_plain(v.y);
    out += ", ";
    out += format_plain(v.z);
    out += ")";
    return out;
}

std::optional<std::string> point_problem(const char* name, Vec3 v) {
    if (finite(v)) return std::nullopt;
    return std::string(name) + " must have finite coordinates, got " + text(v);
}

std::optional<std::string> length_problem(const char* name, double r) {
    if (std::isfinite(r) && r > 0.0) return std::nullopt;
    return std::string(name) + " must be finite and > 0, got " + format_plain(r);
}

std::optional<std::string> axis_problem(Vec3 p0, Vec3 p1) {
    if (!(norm(p1 - p0) > 0.0)) return "p1 must differ from p0, got p0 = p1 = " + text(p0);
    if (!std::isfinite(norm(p1 - p0))) return "the axis from p0 to p1 must have a finite length";
    return std::nullopt;
}

std::optional<std::string> radii_problem(double inner, double outer) {
    if (auto p = length_problem("inner", inner)) return p;
    if (auto p = length_problem("outer", outer)) return p;
    if (!(inner < outer))
        return "inner must be < outer, got inner=" + format_plain(inner) + ", outer=" + format_plain(outer);
    return std::nullopt;
}

// [t0, t1] of a ray inside the infinite cylinder of radius r about the line through p with unit
// direction u; false when the ray misses it.
bool tube(Vec3 p, Vec3 u, double r, Vec3 o, Vec3 d, double& t0, double& t1) {
    const Vec3 w = o - p;
    const Vec3 wp = w - dot(w, u) * u;
    const Vec3 dp = d - dot(d, u) * u;
    const double a = dot(dp, dp);
    const double c = dot(wp, wp) - r * r;
    if (a <= 1e-300) {  // parallel to the axis
        if (c > 0.0) return false;
        t0 = -kInf;
        t1 = kInf;
        return true;
    }
    const double b = dot(wp, dp);
    const double disc = b * b - a * c;
    if (disc <= 0.0) return false;
    const double s = std::sqrt(disc);
    t0 = (-b - s) / a;
    t1 = (-b + s) / a;
    return true;
}

// [t0, t1] of a ray between two planes normal to u at heights 0 and h above p.
bool between(Vec3 p, Vec3 u, double h, Vec3 o, Vec3 d, double& t0, double& t1) {
    const double z0 = dot(o - p, u);
    const double dz = dot(d, u);
    if (dz == 0.0) {
        if (z0 < 0.0 || z0 > h) return false;
        t0 = -kInf;
        t1 = kInf;
        return true;
    }
    double a = -z0 / dz, b = (h - z0) / dz;
    if (a > b) std::swap(a, b);
    t0 = a;
    t1 = b;
    return true;
}

bool ball(Vec3 c, double r, Vec3 o, Vec3 d, double& t0, double& t1) {
    const Vec3 w = o - c;
    const double b = dot(w, d);
    const double cc = dot(w, w) - r * r;
    const double disc = b * b - cc;
    if (disc <= 0.0) return false;
    const double s = std::sqrt(disc);
    t0 = -b - s;
    t1 = -b + s;
    return true;
}

bool capped(const Shape& s, double r, Vec3 o, Vec3 d, double& t0, double& t1) {
    const double h = norm(s.b - s.a);
    const Vec3 u = (1.0 / h) * (s.b - s.a);
    double a0, a1, b0, b1;
    if (!tube(s.a, u, r, o, d, a0, a1) || !between(s.a, u, h, o, d, b0, b1)) return false;
    t0 = std::max(a0, b0);
    t1 = std::min(a1, b1);
    return t1 > t0;
}

// [o0, o1] without [i0, i1], within [0, t_max].
void subtract(Chords& out, double o0, double o1, bool hole, double i0, double i1, double t_max) {
    o0 = std::max(o0, 0.0);
    o1 = std::min(o1, t_max);
    if (!hole) {
        out.add(o0, o1);
        return;
    }
    out.add(o0, std::min(o1, i0));
    out.add(std::max(o0, i1), o1);
}

}  // namespace

double norm(Vec3 a) { return std::hypot(a.x, a.y, a.z); }

const char* kind_name(ShapeKind kind) {
    switch (kind) {
        case ShapeKind::Point: return "Point";
        case ShapeKind::Line: return "Line";
        case ShapeKind::Sphere: return "Sphere";
        case ShapeKind::SphericalShell: return "SphericalShell";
        case ShapeKind::Box: return "Box";
        case ShapeKind::Cylinder: return "Cylinder";
        case ShapeKind::CylindricalShell: return "CylindricalShell";
        case ShapeKind::Slab: return "Slab";
    }
    return "Shape";
}

std::optional<std::string> check(const Shape& s) {
    switch (s.kind) {
        case ShapeKind::Point:
            return point_problem("p", s.a);
        case ShapeKind::Line:
            if (auto p = point_problem("p0", s.a)) return p;
            if (auto p = point_problem("p1", s.b)) return p;
            return axis_problem(s.a, s.b);
        case ShapeKind::Sphere:
            if (auto p = point_problem("center", s.a)) return p;
            return length_problem("radius", s.r2);
        case ShapeKind::SphericalShell:
            if (auto p = point_problem("center", s.a)) return p;
            return radii_problem(s.r1, s.r2);
        case ShapeKind::Box:
            if (auto p = point_problem("lo", s.a)) return p;
            if (auto p = point_problem("hi", s.b)) return p;
            if (!(s.b.x > s.a.x && s.b.y > s.a.y && s.b.z > s.a.z))
                return "hi must exceed lo on every axis, got lo=" + text(s.a) + ", hi=" + text(s.b);
            return std::nullopt;
        case ShapeKind::Cylinder:
            if (auto p = point_problem("p0", s.a)) return p;
            if (auto p = point_problem("p1", s.b)) return p;
            if (auto p = axis_problem(s.a, s.b)) return p;
            return length_problem("radius", s.r2);
        case ShapeKind::CylindricalShell:
            if (auto p = point_problem("p0", s.a)) return p;
            if (auto p = point_problem("p1", s.b)) return p;
            if (auto p = axis_problem(s.a, s.b)) return p;
            return radii_problem(s.r1, s.r2);
        case ShapeKind::Slab:
            if (!std::isfinite(s.r1)) return "start must be finite, got " + format_plain(s.r1);
            if (!std::isfinite(s.r2)) return "end must be finite, got " + format_plain(s.r2);
            if (!(s.r2 > s.r1))
                return "end must exceed start, got start=" + format_plain(s.r1) + ", end=" + format_plain(s.r2);
            return std::nullopt;
    }
    return std::nullopt;
}

double measure(const Shape& s) {
    constexpr double pi = std::numbers::pi;
    switch (s.kind) {
        case ShapeKind::Point: return 1.0;
        case ShapeKind::Line: return norm(s.b - s.a);
        case ShapeKind::Sphere: return 4.0 / 3.0 * pi * s.r2 * s.r2 * s.r2;
        case ShapeKind::SphericalShell: return 4.0 / 3.0 * pi * (s.r2 * s.r2 * s.r2 - s.r1 * s.r1 * s.r1);
        case ShapeKind::Box: return (s.b.x - s.a.x) * (s.b.y - s.a.y) * (s.b.z - s.a.z);
        case ShapeKind::Cylinder: return pi * s.r2 * s.r2 * norm(s.b - s.a);
        case ShapeKind::CylindricalShell: return pi * (s.r2 * s.r2 - s.r1 * s.r1) * norm(s.b - s.a);
        case ShapeKind::Slab: return kInf;
    }
    return 0.0;
}

bool is_solid(const Shape& s) { return s.kind != ShapeKind::Point && s.kind != ShapeKind::Line; }
bool is_finite(const Shape& s) { return s.kind != ShapeKind::Slab; }

Ball bounding_ball(const Shape& s) {
    switch (s.kind) {
        case ShapeKind::Point: return {s.a, 0.0};
        case ShapeKind::Line:
        case ShapeKind::Box: return {0.5 * (s.a + s.b), 0.5 * norm(s.b - s.a)};
        case ShapeKind::Sphere:
        case ShapeKind::SphericalShell: return {s.a, s.r2};
        case ShapeKind::Cylinder:
        case ShapeKind::CylindricalShell: return {0.5 * (s.a + s.b), std::hypot(0.5 * norm(s.b - s.a), s.r2)};
        case ShapeKind::Slab: return {{}, kInf};
    }
    return {{}, kInf};
}

Chords chords(const Shape& s, Vec3 o, Vec3 d, double t_max) {
    Chords out;
    double t0, t1, i0 = 0.0, i1 = 0.0;
    switch (s.kind) {
        case ShapeKind::Point:
        case ShapeKind::Line:
            return out;
        case ShapeKind::Sphere:
            if (ball(s.a, s.r2, o, d, t0, t1)) subtract(out, t0, t1, false, 0, 0, t_max);
            return out;
        case ShapeKind::SphericalShell:
            if (ball(s.a, s.r2, o, d, t0, t1)) {
                const bool hole = ball(s.a, s.r1, o, d, i0, i1);
                subtract(out, t0, t1, hole, i0, i1, t_max);
            }
            return out;
        case ShapeKind::Box: {
            double lo = -kInf, hi = kInf;
            for (int k = 0; k < 3; ++k) {
                const double dk = d[k], ok = o[k];
                if (dk == 0.0) {
                    if (ok < s.a[k] || ok > s.b[k]) return out;
                    continue;
                }
                double a = (s.a[k] - ok) / dk, b = (s.b[k] - ok) / dk;
                if (a > b) std::swap(a, b);
                lo = std::max(lo, a);
                hi = std::min(hi, b);
            }
            subtract(out, lo, hi, false, 0, 0, t_max);
            return out;
        }
        case ShapeKind::Cylinder:
            if (capped(s, s.r2, o, d, t0, t1)) subtract(out, t0, t1, false, 0, 0, t_max);
            return out;
        case ShapeKind::CylindricalShell:
            if (capped(s, s.r2, o, d, t0, t1)) {
                const bool hole = capped(s, s.r1, o, d, i0, i1);
                subtract(out, t0, t1, hole, i0, i1, t_max);
            }
            return out;
        case ShapeKind::Slab: {
            const double dk = d[s.axis], ok = o[s.axis];
            if (dk == 0.0) {
                if (ok >= s.r1 && ok <= s.r2) subtract(out, -kInf, kInf, false, 0, 0, t_max);
                return out;
            }
            double a = (s.r1 - ok) / dk, b = (s.r2 - ok) / dk;
            if (a > b) std::swap(a, b);
            subtract(out, a, b, false, 0, 0, t_max);
            return out;
        }
    }
    return out;
}

bool contains(const Shape& s, Vec3 p) {
    auto in_capped = [&](double r) {
        const double h = norm(s.b - s.a);
        const Vec3 u = (1.0 / h) * (s.b - s.a);
        const Vec3 w = p - s.a;
        const double z = dot(w, u);
        return z >= 0.0 && z <= h && norm(w - z * u) <= r;
    };
    switch (s.kind) {
        case ShapeKind::Point:
        case ShapeKind::Line: return false;
        case ShapeKind::Sphere: return norm(p - s.a) <= s.r2;
        case ShapeKind::SphericalShell: {
            const double r = norm(p - s.a);
            return r >= s.r1 && r <= s.r2;
        }
        case ShapeKind::Box:
            return p.x >= s.a.x && p.x <= s.b.x && p.y >= s.a.y && p.y <= s.b.y && p.z >= s.a.z && p.z <= s.b.z;
        case ShapeKind::Cylinder: return in_capped(s.r2);
        case ShapeKind::CylindricalShell: {
            const double h = norm(s.b - s.a);
            const Vec3 u = (1.0 / h) * (s.b - s.a);
            const Vec3 w = p - s.a;
            const double z = dot(w, u);
            const double rho = norm(w - z * u);
            return z >= 0.0 && z <= h && rho >= s.r1 && rho <= s.r2;
        }
        case ShapeKind::Slab: return p[s.axis] >= s.r1 && p[s.axis] <= s.r2;
    }
    return false;
}

}  // namespace ombrel::scene
