// Shielding scenes: bodies of simple shapes filled with materials, sources spread uniformly over
// points, lines and solids, and the dose at any detector point: the uncollided flux along each
// ray through every body it crosses (exact chords) times a buildup factor along that ray,
// integrated over the source with error control.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "kernel/types.hpp"
#include "scene/shapes.hpp"

namespace ombrel::scene {

struct Body {
    Shape shape;
    std::optional<types::Layer> material;  // a unit layer holding the material; absent: void
    bool is_source = false;
    types::Source source{types::Mono{1.0}, types::Particle::Photon};  // what a source emits
    double strength = 0.0;  // particles per second over the whole shape (sources)
    bool operator==(const Body&) const = default;
};

struct Scene {
    std::optional<types::Layer> filler;  // what fills the space around the bodies; absent: void
    std::vector<Body> bodies;            // in the order added
    bool operator==(const Scene&) const = default;
};

// The index of a body of the scene that the shape overlaps (sharing a volume; touching is
// fine), or none. Points and lines overlap nothing.
std::optional<std::size_t> overlapping(const Scene& scene, const Shape& shape);

// The dose of one source energy at a point.
struct LineDose {
    double energy_ev;
    double uncollided;  // response per second, no buildup
    double dose;        // with buildup
    bool operator==(const LineDose&) const = default;
};

struct PointDose {
    Vec3 point;
    double dose = 0.0;        // with buildup, per second for the strengths given
    double uncollided = 0.0;  // without buildup
    double relative_error = 0.0;  // the integration's own estimate, of `dose`
    std::vector<LineDose> lines;  // per distinct source energy, in first-seen order
    bool operator==(const PointDose&) const = default;
};

struct DoseRequest {
    std::string response;  // an ICRP-116 geometry or "air kerma", "H*(10)", "exposure"
    types::BuildupModel buildup;
    double tolerance = 1e-3;  // relative, of each source's dose at each point
    int threads = 1;
};

// The dose at each point, by `threads` threads (the points shared among them).
Result<std::vector<PointDose>> dose(const Scene& scene, std::span<const Vec3> points, const DoseRequest& request);

}  // namespace ombrel::scene
