#include "scene/scene.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <map>
#include <thread>

#include "cancel.hpp"
#include "data/data.hpp"
#include "kernel/buildup_gp.hpp"
#include "kernel/physics.hpp"

namespace ombrel::scene {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;
constexpr double kPicoUnit = 1e-12;  // the coefficients are per pico-unit (pSv, pGy, pR) cm2
// The share of the tolerance the integrations aim at (the estimates of the 7-point azimuthal
// rule run above the true error, those of the 15-point polar rule close to it).
constexpr double kMargin = 1.0;

using types::BuildupModel;
using types::Layer;

// ---- Overlap ----------------------------------------------------------------------

struct Extent {
    Vec3 lo, hi;
};

Extent extent_of(const Shape& s) {
    if (s.kind == ShapeKind::Slab) {
        Extent e{{-kInf, -kInf, -kInf}, {kInf, kInf, kInf}};
        double* lo[3] = {&e.lo.x, &e.lo.y, &e.lo.z};
        double* hi[3] = {&e.hi.x, &e.hi.y, &e.hi.z};
        *lo[s.axis] = s.r1;
        *hi[s.axis] = s.r2;
        return e;
    }
    if (s.kind == ShapeKind::Box) return {s.a, s.b};
    const Ball b = bounding_ball(s);
    const Vec3 r{b.radius, b.radius, b.radius};
    return {b.centre - r, b.centre + r};
}

// Whether two solids share a volume, by the chords of rays along the three axes through the
// common part of their extents (40 x 40 rays a direction; touching faces share no length).
bool solids_overlap(const Shape& p, const Shape& q) {
    const Extent ep = extent_of(p), eq = extent_of(q);
    Vec3 lo{std::max(ep.lo.x, eq.lo.x), std::max(ep.lo.y, eq.lo.y), std::max(ep.lo.z, eq.lo.z)};
    Vec3 hi{std::min(ep.hi.x, eq.hi.x), std::min(ep.hi.y, eq.hi.y), std::min(ep.hi.z, eq.hi.z)};
    for (int k = 0; k < 3; ++k)
        if (!(hi[k] > lo[k])) return false;
    if (p.kind == ShapeKind::Slab && q.kind == ShapeKind::Slab) return true;  // extents share a volume
    const double scale = norm(hi - lo);
    constexpr int n = 40;
    for (int k = 0; k < 3; ++k) {
        const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
        Vec3 dir{};
        double* d[3] = {&dir.x, &dir.y, &dir.z};
        *d[k] = 1.0;
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                double o[3];
                o[k] = lo[k];
                o[i1] = lo[i1] + (hi[i1] - lo[i1]) * (a + 0.5) / n;
                o[i2] = lo[i2] + (hi[i2] - lo[i2]) * (b + 0.5) / n;
                const Vec3 origin{o[0], o[1], o[2]};
                const double t_max = hi[k] - lo[k];
                const Chords cp = chords(p, origin, dir, t_max), cq = chords(q, origin, dir, t_max);
                for (int i = 0; i < cp.count; ++i)
                    for (int j = 0; j < cq.count; ++j) {
                        const double shared = std::min(cp.parts[i][1], cq.parts[j][1]) -
                                              std::max(cp.parts[i][0], cq.parts[j][0]);
                        if (shared > 1e-9 * scale) return true;
                    }
            }
        }
    }
    return false;
}

// ---- Adaptive Gauss-Kronrod integration of vector-valued functions ---------------------

// A Gauss-Kronrod pair: the Kronrod nodes x (from the end to the centre, the Gauss nodes at
// odd places) and weights, and the Gauss weights. G7-K15 and G3-K7.
struct Rule {
    int n;  // node pairs, the centre last
    const double* x;
    const double* wk;
    const double* wg;
};

constexpr double kX15[] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                           0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                           0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                           0.207784955007898467600689403773245, 0.0};
constexpr double kWk15[] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                            0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                            0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                            0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kWg7[] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                           0.381830050505118944950369775488975, 0.417959183673469387755102040816327};
constexpr double kX7[] = {0.960491268708020283423507092629080, 0.774596669241483377035853079956480,
                          0.434243749346802558002071502844628, 0.0};
constexpr double kWk7[] = {0.104656226026467265193823857192073, 0.268488089868333440728569280666710,
                           0.401397414775962222905051818618432, 0.450916538658474142345110087045571};
constexpr double kWg3[] = {0.555555555555555555555555555555556, 0.888888888888888888888888888888889};

constexpr Rule kK15{8, kX15, kWk15, kWg7};
constexpr Rule kK7{4, kX7, kWk7, kWg3};

// The integrand's values are laid out as [U_0..U_{n-1}, B_0..B_{n-1}, extra...]: per line the
// uncollided and the buildup response, and optional extras integrated along (the inner
// integration's error estimates). The error is controlled on the sums of U and of B.
struct Integral {
    std::vector<double> value;
    double error_u = 0.0, error_b = 0.0;  // this rule's own estimates
};

struct Piece {
    double a, b;
    Integral integral;
};

template <class F>
Piece kronrod(const Rule& rule, F& f, double a, double b, std::size_t width, std::size_t lines,
              std::vector<double>& scratch) {
    const double c = 0.5 * (a + b), h = 0.5 * (b - a);
    Piece piece{a, b, {std::vector<double>(width, 0.0), 0.0, 0.0}};
    std::vector<double> gauss(width, 0.0);
    scratch.assign(width, 0.0);
    std::vector<double> samples_(2 * rule.n * width, 0.0);  // the integrand at the nodes
    for (int i = 0; i < rule.n; ++i) {
        const int signs = i == rule.n - 1 ? 1 : 2;
        for (int s = 0; s < signs; ++s) {
            const double x = s == 0 ? c - h * rule.x[i] : c + h * rule.x[i];
            std::fill(scratch.begin(), scratch.end(), 0.0);
            f(x, scratch.data());
            std::copy(scratch.begin(), scratch.end(), samples_.begin() + (2 * i + s) * width);
            for (std::size_t k = 0; k < width; ++k) {
                piece.integral.value[k] += rule.wk[i] * scratch[k];
                if (i % 2 == 1) gauss[k] += rule.wg[i / 2] * scratch[k];
            }
        }
    }
    double ku = 0, gu = 0, kb = 0, gb = 0;
    for (std::size_t k = 0; k < width; ++k) {
        piece.integral.value[k] *= h;
        gauss[k] *= h;
    }
    for (std::size_t l = 0; l < lines; ++l) {
        ku += piece.integral.value[l];
        gu += gauss[l];
        kb += piece.integral.value[lines + l];
        gb += gauss[lines + l];
    }
    // |K15 - G7|, reduced as QUADPACK reduces it where it is small against the spread of the
    // integrand about its mean (resasc): a smooth piece is not charged the 7-point rule's error.
    double spread_u = 0.0, spread_b = 0.0;
    {
        const double mean_u = ku / (2.0 * h), mean_b = kb / (2.0 * h);
        for (int i = 0; i < rule.n; ++i) {
            const int signs = i == rule.n - 1 ? 1 : 2;
            for (int sgn = 0; sgn < signs; ++sgn) {
                const double* v = &samples_[(2 * i + sgn) * width];
                double su = 0.0, sb = 0.0;
                for (std::size_t l = 0; l < lines; ++l) {
                    su += v[l];
                    sb += v[lines + l];
                }
                spread_u += rule.wk[i] * std::abs(su - mean_u);
                spread_b += rule.wk[i] * std::abs(sb - mean_b);
            }
        }
        spread_u *= std::abs(h);
        spread_b *= std::abs(h);
    }
    auto scaled = [](double diff, double spread) {
        if (spread > 0.0 && diff > 0.0) return std::min(diff, spread * std::pow(200.0 * diff / spread, 1.5));
        return diff;
    };
    piece.integral.error_u = scaled(std::abs(ku - gu), spread_u);
    piece.integral.error_b = scaled(std::abs(kb - gb), spread_b);
    return piece;
}

struct Totals {
    std::vector<double> value;
    double u = 0, b = 0, error_u = 0, error_b = 0;
};

Totals sum(const std::vector<Piece>& pieces, std::size_t width, std::size_t lines) {
    Totals t{std::vector<double>(width, 0.0)};
    for (const Piece& p : pieces) {
        for (std::size_t k = 0; k < width; ++k) t.value[k] += p.integral.value[k];
        t.error_u += p.integral.error_u;
        t.error_b += p.integral.error_b;
    }
    for (std::size_t l = 0; l < lines; ++l) {
        t.u += t.value[l];
        t.b += t.value[lines + l];
    }
    return t;
}

// Global adaptive integration over [a, b]: the piece of the largest error halved until the
// errors of both sums are within `tolerance` of them (after `floor_u`, `floor_b`: errors the
// rule cannot reduce, such as an inner integration's) or `max_pieces` pieces.
template <class F>
Integral adaptive(const Rule& rule, F&& f, const std::vector<double>& edges, std::size_t width, std::size_t lines,
                  double tolerance, std::size_t max_pieces, int extra_u = -1, int extra_b = -1) {
    std::vector<double> scratch;
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i)
        pieces.push_back(kronrod(rule, f, edges[i], edges[i + 1], width, lines, scratch));
    while (true) {
        const Totals t = sum(pieces, width, lines);
        const double floor_u = extra_u >= 0 ? std::abs(t.value[extra_u]) : 0.0;
        const double floor_b = extra_b >= 0 ? std::abs(t.value[extra_b]) : 0.0;
        const double want_u = std::max(tolerance * std::abs(t.u) - floor_u, 0.25 * tolerance * std::abs(t.u));
        const double want_b = std::max(tolerance * std::abs(t.b) - floor_b, 0.25 * tolerance * std::abs(t.b));
        const bool done = (t.error_u <= want_u && t.error_b <= want_b) || pieces.size() >= max_pieces ||
                          !(std::isfinite(t.u) && std::isfinite(t.b));
        if (done) return {t.value, t.error_u + floor_u, t.error_b + floor_b};
        // The piece that most exceeds its share.
        std::size_t worst = 0;
        double worst_score = -1.0;
        const double su = std::abs(t.u) > 0 ? 1.0 / std::abs(t.u) : 0.0;
        const double sb = std::abs(t.b) > 0 ? 1.0 / std::abs(t.b) : 0.0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const double score = pieces[i].integral.error_u * su + pieces[i].integral.error_b * sb;
            if (score > worst_score) {
                worst_score = score;
                worst = i;
            }
        }
        const double lo = pieces[worst].a, hi = pieces[worst].b, mid = 0.5 * (lo + hi);
        if (!(mid > lo && mid < hi)) return {t.value, t.error_u + floor_u, t.error_b + floor_b};
        pieces[worst] = kronrod(rule, f, lo, mid, width, lines, scratch);
        pieces.push_back(kronrod(rule, f, mid, hi, width, lines, scratch));
    }
}

// The same over `initial` equal pieces of [a, b].
template <class F>
Integral adaptive(const Rule& rule, F&& f, double a, double b, std::size_t width, std::size_t lines, double tolerance,
                  int initial, std::size_t max_pieces, int extra_u = -1, int extra_b = -1) {
    std::vector<double> edges;
    for (int i = 0; i <= initial; ++i) edges.push_back(i == initial ? b : a + (b - a) * i / initial);
    return adaptive(rule, std::forward<F>(f), edges, width, lines, tolerance, max_pieces, extra_u, extra_b);
}

// ---- Rays ---------------------------------------------------------------------------

constexpr std::array<double, 8> kGlX = {-0.960289856497536231683560868569473, -0.796666477413626739591553936475830,
                                        -0.525532409916328985817739049189254, -0.183434642495649804939476142360184,
                                        0.183434642495649804939476142360184,  0.525532409916328985817739049189254,
                                        0.796666477413626739591553936475830,  0.960289856497536231683560868569473};
constexpr std::array<double, 8> kGlW = {0.101228536290376259152531354309739, 0.222381034453374470544356093388474,
                                        0.313706645877887287337962201986601, 0.362683783378361982965150449277195,
                                        0.362683783378361982965150449277195, 0.313706645877887287337962201986601,
                                        0.222381034453374470544356093388474, 0.101228536290376259152531354309739};

// A source prepared for one calculation: its lines and every body's cross section at them.
struct Prepared {
    std::size_t source;                  // the body index
    std::vector<double> energies;        // eV
    std::vector<double> weights;         // line share x response coefficient x 1e-12
    std::vector<double> sigma;           // [body * lines + line], cm^-1
    std::vector<double> filler_sigma;    // per line
    types::Particle particle;
    double density;                      // strength per unit measure
    // G-P buildup: per body (the filler last) and line, the depth per cm in the standard's mean
    // free paths (coherent scattering left out) and the body's own coefficients; the model's
    // coefficients per line when it names one material.
    std::vector<double> gp_sigma;
    std::vector<buildup_gp::Coefficients> gp_k;
    std::vector<buildup_gp::Coefficients> model_k;
};

// ln B of a G-P coefficient set on a grid of depths, filled as the depths are reached: the
// factors within a source's own chords, where every ray asks for several, interpolate it
// (cubic in ln B, step 0.05 mfp: within 1e-6 of the formula); single factors (a point or
// a line source) take the formula itself.
class FactorTable {
public:
    static constexpr double kStep = 0.05;
    static constexpr int kNodes = 790;  // to 39.5 mfp; deeper, the formula

    double factor(const buildup_gp::Coefficients& k, double x) {
        if (!(x > kStep) || !(x < (kNodes - 2) * kStep)) return buildup_gp::factor(k, x);
        if (ln_b_.empty()) ln_b_.assign(kNodes, std::numeric_limits<double>::quiet_NaN());
        const double u = x / kStep;
        const int j = static_cast<int>(u);
        const double f = u - j;
        auto node = [&](int i) {
            double& v = ln_b_[i];
            if (std::isnan(v)) v = std::log(buildup_gp::factor(k, i * kStep));
            return v;
        };
        const double y0 = node(j - 1), y1 = node(j), y2 = node(j + 1), y3 = node(j + 2);
        const double p = -f * (f - 1) * (f - 2) / 6 * y0 + (f + 1) * (f - 1) * (f - 2) / 2 * y1 -
                         (f + 1) * f * (f - 2) / 2 * y2 + (f + 1) * f * (f - 1) / 6 * y3;
        return std::exp(p);
    }

private:
    std::vector<double> ln_b_;
};

// The buildup integral along a source's own chord, where B is a function of the depth alone
// (an analytic form at the optical thickness, G-P of one material at the depth in mean free
// paths): with x = sigma s the attenuation depth into the source,
//   integral over the chord of e^-(tau0 + x) B(t0 + rho x) dx
//     = e^-tau0 [L(t0) - e^-X L(t0 + rho X)],  L(t) = integral from 0 to inf of e^-x B(t + rho x) dx,
// X the chord's attenuation depth and rho the ratio of the buildup's depth to it. L is tabulated
// in ln on a grid of t (step 0.1, cubic: within about 1e-6), each node by 8-point Gauss-Legendre on the panels
// [0, 1], [1, 2], ..., [64, 128] of x, and filled as the depths are reached. A node whose
// integral has not died away by x = 128 (a buildup growing about as fast as e^x) makes the
// table unusable, and the chord integral falls back to quadrature along the chord.
class ExitTable {
public:
    static constexpr double kStep = 0.1;
    static constexpr int kNodes = 1001;  // t up to 100

    template <class Factor>
    std::optional<double> value(double t, double rho, Factor&& factor) {
        if (!usable_ || !(t >= 0.0) || !(t < (kNodes - 3) * kStep)) return std::nullopt;
        if (ln_l_.empty()) ln_l_.assign(kNodes, std::numeric_limits<double>::quiet_NaN());
        const double u = t / kStep;
        int j = static_cast<int>(u);
        if (j < 1) j = 1;  // the first interval takes the cubic through nodes 0..3
        const double f = u - j;
        double y[4];
        for (int i = 0; i < 4; ++i) {
            double& v = ln_l_[j - 1 + i];
            if (std::isnan(v)) {
                const std::optional<double> l = integral((j - 1 + i) * kStep, rho, factor);
                if (!l) {
                    usable_ = false;
                    return std::nullopt;
                }
                v = std::log(*l);
            }
            y[i] = v;
        }
        const double p = -f * (f - 1) * (f - 2) / 6 * y[0] + (f + 1) * (f - 1) * (f - 2) / 2 * y[1] -
                         (f + 1) * f * (f - 2) / 2 * y[2] + (f + 1) * f * (f - 1) / 6 * y[3];
        return std::exp(p);
    }

private:
    template <class Factor>
    static std::optional<double> integral(double t, double rho, Factor&& factor) {
        static constexpr double edges[] = {0, 1, 2, 4, 8, 16, 32, 64, 128};
        double total = 0.0, last = 0.0;
        for (int panel = 0; panel < 8; ++panel) {
            const double half = 0.5 * (edges[panel + 1] - edges[panel]);
            const double mid = 0.5 * (edges[panel + 1] + edges[panel]);
            double acc = 0.0;
            for (int i = 0; i < 8; ++i) {
                const double x = mid + half * kGlX[i];
                acc += kGlW[i] * std::exp(-x) * factor(t + rho * x);
            }
            last = half * acc;
            total += last;
        }
        if (!std::isfinite(total) || !(total > 0.0) || last > 1e-9 * total) return std::nullopt;
        return total;
    }

    std::vector<double> ln_l_;
    bool usable_ = true;
};

// The exit-integral tables of G-P coefficient sets, kept by each thread from one calculation to
// the next (at most 256 sets; beyond, a calculation keeps its own).
ExitTable* shared_exit_table(const buildup_gp::Coefficients& k, double rho) {
    using Key = std::array<double, 6>;
    thread_local std::map<Key, ExitTable> tables;
    const Key key = {k.b, k.c, k.a, k.xk, k.d, rho};
    for (double v : key)
        if (!std::isfinite(v)) return nullptr;
    if (auto it = tables.find(key); it != tables.end()) return &it->second;
    if (tables.size() >= 256) return nullptr;
    return &tables[key];
}

// The tables of one source for one thread: per body (the filler, then the model's material
// last) and line, and per line the chord integral's (its own, or one kept by the thread).
struct GpCache {
    std::vector<FactorTable> tables;
    std::vector<ExitTable> exits;
    std::vector<ExitTable*> exit_of_line;
};

struct Segment {
    double t0, t1;
    std::size_t body;  // bodies.size() for the filler
};

// The attenuated response along rays from a detector for one prepared source.
class RayKernel {
public:
    RayKernel(const Scene& scene, const Prepared& prepared, const BuildupModel& buildup, GpCache& cache)
        : scene_(scene), p_(prepared), buildup_(buildup), lines_(prepared.energies.size()),
          gp_(buildup.is_gp()), plain_(std::holds_alternative<BuildupModel::None>(buildup.form)),
          filler_index_(scene.bodies.size()), cache_(cache) {
        if (gp_ && cache_.tables.empty()) cache_.tables.resize((scene.bodies.size() + 2) * lines_);
        // B a function of the depth alone: an analytic form, or G-P of one material.
        depth_only_ = !plain_ && (!gp_ || !prepared.model_k.empty());
        if (depth_only_ && cache_.exits.empty()) cache_.exits.resize(lines_);
    }

    Status status() const { return ok_status(); }

    // The solid bodies crossed by the ray P + t w, 0 <= t <= t_end, in order; gaps are filler.
    void trace(Vec3 p, Vec3 w, double t_end) {
        segments_.clear();
        for (std::size_t i = 0; i < scene_.bodies.size(); ++i) {
            const Body& body = scene_.bodies[i];
            if (!is_solid(body.shape)) continue;
            const Chords c = chords(body.shape, p, w, t_end);
            for (int k = 0; k < c.count; ++k) segments_.push_back({c.parts[k][0], c.parts[k][1], i});
        }
        std::sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) { return a.t0 < b.t0; });
    }

    double sigma(std::size_t body, std::size_t line) const {
        if (body == filler_index_) return p_.filler_sigma[line];
        return p_.sigma[body * lines_ + line];
    }

    // The optical depth from the detector to distance t along the traced ray.
    double depth(std::size_t line, double t) const {
        double tau = 0.0, pos = 0.0;
        const double fs = p_.filler_sigma[line];
        for (const Segment& s : segments_) {
            if (s.t0 >= t) break;
            tau += fs * (s.t0 - pos);
            const double end = std::min(s.t1, t);
            tau += sigma(s.body, line) * (end - s.t0);
            pos = end;
        }
        if (t > pos) tau += fs * (t - pos);
        return tau;
    }

    // Adds, per line, e^-tau B (u: e^-tau) integrated over the source's own chords of the ray
    // (a point source: at distance `t_point`, no integral). Scaled by `scale`.
    void add(double* out, double scale, double t_point = -1.0) {
        if (t_point >= 0.0) {
            emit(out, scale, t_point, t_point, -1);
            return;
        }
        for (std::size_t k = 0; k < segments_.size(); ++k)
            if (segments_[k].body == p_.source) emit(out, scale, segments_[k].t0, segments_[k].t1, static_cast<int>(k));
    }

private:
    // The filled stretches (body, or the filler) between distance `start` and the detector, in
    // order from `start`: the layers a particle emitted beyond `start` crosses after the source.
    void build_path(double start) {
        path_.clear();
        double pos = start;
        for (std::size_t k = segments_.size(); k-- > 0;) {
            const Segment& seg = segments_[k];
            if (seg.t1 > start) continue;
            if (pos > seg.t1 && scene_.filler) path_.push_back({filler_index_, pos - seg.t1});
            if (scene_.bodies[seg.body].material) path_.push_back({seg.body, seg.t1 - seg.t0});
            pos = seg.t0;
        }
        if (pos > 0.0 && scene_.filler) path_.push_back({filler_index_, pos});
    }

    // The G-P factor of the layers: the source's own stretch `own` (when it has a material)
    // and then the path: the model's material at the whole depth, or Broder's rule over the
    // materials from the source out, as the spherical calculations take them.
    double gp_form(std::size_t id, std::size_t l, const buildup_gp::Coefficients& k, double x) const {
        if (!tabulated_) return buildup_gp::factor(k, x);
        return cache_.tables[id * lines_ + l].factor(k, x);
    }

    double gp_factor(std::size_t l, double own) const {
        const bool broder = p_.model_k.empty();
        double depth = 0.0, b = 0.0;
        bool any = false;
        std::size_t previous = SIZE_MAX;
        buildup_gp::Coefficients k{};
        auto visit = [&](std::size_t id, double length) {
            const std::size_t at = id * lines_ + l;
            if (broder && id != previous) {
                if (any) b += gp_form(previous, l, k, depth) - gp_form(id, l, p_.gp_k[at], depth);
                k = p_.gp_k[at];
                previous = id;
            }
            depth += p_.gp_sigma[at] * length;
            any = true;
        };
        const Body& src = scene_.bodies[p_.source];
        if (is_solid(src.shape) && src.material) visit(p_.source, own);
        for (const auto& [id, length] : path_) visit(id, length);
        if (!broder) return gp_form(scene_.bodies.size() + 1, l, p_.model_k[l], depth);
        if (!any) return 1.0;
        const double total = b + gp_form(previous, l, k, depth);
        if (std::isnan(total) || total < 1.0) return 1.0;
        return std::min(total, std::numeric_limits<double>::max());
    }

    double factor(std::size_t l, double tau, double own) const {
        if (plain_) return 1.0;
        if (!gp_) return buildup_.factor(tau);
        return gp_factor(l, own);
    }

    static double attenuated(double tau, double b) {
        const double t = std::exp(-tau);
        const double v = t * b;
        if (std::isfinite(v) && (t > 0.0 || b == 0.0)) return v;
        if (b == 0.0) return 0.0;
        return std::exp(std::log(b) - tau);
    }

    // e^-tau0 [L(t0) - e^-X L(t0 + rho X)] (ExitTable) for the chord of attenuation depth X
    // beyond optical depth tau0; none where the table cannot say.
    std::optional<double> chord_integral(std::size_t l, double x_chord, double tau0) {
        double t0 = tau0, rho = 1.0;
        const std::size_t src = p_.source;
        if (gp_) {
            t0 = 0.0;
            for (const auto& [id, len] : path_) t0 += p_.gp_sigma[id * lines_ + l] * len;
            rho = p_.gp_sigma[src * lines_ + l] / sigma(src, l);
        }
        if (cache_.exit_of_line.empty()) {
            for (std::size_t line = 0; line < lines_; ++line) {
                ExitTable* shared = nullptr;
                if (gp_) {
                    const double r = p_.gp_sigma[src * lines_ + line] / sigma(src, line);
                    shared = shared_exit_table(p_.model_k[line], r);
                }
                cache_.exit_of_line.push_back(shared ? shared : &cache_.exits[line]);
            }
        }
        ExitTable& table = *cache_.exit_of_line[l];
        auto b_of = [&](double depth) {
            return gp_ ? buildup_gp::factor(p_.model_k[l], depth) : buildup_.factor(depth);
        };
        const std::optional<double> lo = table.value(t0, rho, b_of);
        if (!lo) return std::nullopt;
        const std::optional<double> hi = table.value(t0 + rho * x_chord, rho, b_of);
        if (!hi) return std::nullopt;
        return std::exp(-tau0) * (*lo - std::exp(-x_chord) * *hi);
    }

    // The source chord [s0, s1] (the k-th segment; -1 for a point at s0 = s1).
    void emit(double* out, double scale, double s0, double s1, int k) {
        const double length = s1 - s0;
        const std::size_t src = p_.source;
        if (gp_) build_path(s0);
        for (std::size_t l = 0; l < lines_; ++l) {
            const double tau0 = depth(l, s0);
            const double sig = k >= 0 ? sigma(src, l) : 0.0;
            const double w = p_.weights[l] * scale;
            double u, b;
            if (k < 0) {
                u = std::exp(-tau0);
                b = attenuated(tau0, factor(l, tau0, 0.0));
            } else if (sig * length < 1e-9) {
                // No attenuation within the chord: e^-tau and B hold along it.
                u = std::exp(-tau0) * length;
                b = plain_ ? u : attenuated(tau0, factor(l, tau0, 0.5 * length)) * length;
            } else {
                // Over w = 1 - e^(-sigma s), in which e^-tau is uniform: B alone varies.
                const double top = -std::expm1(-sig * length);
                u = std::exp(-tau0) * top / sig;
                std::optional<double> exit_integral;
                if (!plain_ && depth_only_ && sig * length >= 0.5) exit_integral = chord_integral(l, sig * length, tau0);
                if (plain_) {
                    b = u;
                } else if (exit_integral) {
                    b = *exit_integral / sig;
                    if (!std::isfinite(b)) b = u;
                } else {
                    tabulated_ = true;
                    double acc = 0.0;
                    for (int i = 0; i < 8; ++i) {
                        const double x = 0.5 * top * (1.0 + kGlX[i]);
                        const double own = -std::log1p(-x) / sig;
                        const double tau = tau0 + sig * own;
                        acc += kGlW[i] * factor(l, tau, own);
                    }
                    tabulated_ = false;
                    b = attenuated(tau0, 1.0) * 0.5 * top * acc / sig;
                    if (!std::isfinite(b)) b = u;
                }
            }
            out[l] += w * u;
            out[lines_ + l] += w * b;
        }
    }

    const Scene& scene_;
    const Prepared& p_;
    const BuildupModel& buildup_;
    std::size_t lines_;
    bool gp_, plain_;
    std::size_t filler_index_;
    std::vector<Segment> segments_;
    std::vector<std::pair<std::size_t, double>> path_;
    GpCache& cache_;
    bool tabulated_ = false;
    bool depth_only_ = false;
};

// An orthonormal frame (e1, e2, w) about w.
void frame(Vec3 w, Vec3& e1, Vec3& e2) {
    const Vec3 helper = std::abs(w.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    e1 = cross(w, helper);
    e1 = (1.0 / norm(e1)) * e1;
    e2 = cross(w, e1);
}

struct SourceDose {
    std::vector<double> value;  // [U per line, B per line]
    double error_b = 0.0;
};

SourceDose point_source(const Scene& scene, const Prepared& p, const BuildupModel& buildup, GpCache& cache, Vec3 at,
                        Status& status) {
    const std::size_t n = p.energies.size();
    SourceDose out{std::vector<double>(2 * n, 0.0)};
    const Vec3 q = scene.bodies[p.source].shape.a;
    const double r = norm(q - at);
    RayKernel kernel(scene, p, buildup, cache);
    if (r == 0.0) {
        for (double& v : out.value) v = kInf;
        return out;
    }
    const Vec3 w = (1.0 / r) * (q - at);
    kernel.trace(at, w, r);
    kernel.add(out.value.data(), p.density / (4.0 * kPi * r * r), r);
    status = kernel.status();
    return out;
}

SourceDose line_source(const Scene& scene, const Prepared& p, const BuildupModel& buildup, GpCache& cache, Vec3 at,
                       double tolerance,
                       Status& status) {
    const std::size_t n = p.energies.size();
    const Shape& s = scene.bodies[p.source].shape;
    const double length = norm(s.b - s.a);
    const Vec3 u = (1.0 / length) * (s.b - s.a);
    const double foot = dot(at - s.a, u);  // position of the foot of the perpendicular
    const double h = norm((at - s.a) - foot * u);
    RayKernel kernel(scene, p, buildup, cache);
    auto ray_to = [&](double along, double* out, double weight) {
        const Vec3 q = s.a + along * u;
        const double r = norm(q - at);
        if (r == 0.0) {
            for (std::size_t k = 0; k < 2 * n; ++k) out[k] = kInf;
            return;
        }
        kernel.trace(at, (1.0 / r) * (q - at), r);
        kernel.add(out, weight, r);
    };
    Integral result;
    if (h > 1e-12 * norm(at - s.a)) {  // off the line by more than the rounding of `h`
        // Over the angle seen from the detector: d(along) / r^2 = d(theta) / h.
        const double lo = std::atan((0.0 - foot) / h), hi = std::atan((length - foot) / h);
        result = adaptive(
            kK15,
            [&](double theta, double* out) {
                ray_to(foot + h * std::tan(theta), out, p.density / (4.0 * kPi * h));
            },
            lo, hi, 2 * n, n, kMargin * tolerance, 2, 400);
    } else if (foot >= 0.0 && foot <= length) {
        status = kernel.status();
        return {std::vector<double>(2 * n, kInf), 0.0};  // on the line itself
    } else {
        // On the line's extension: along it in 1 / distance.
        const double near = std::min(std::abs(foot), std::abs(foot - length));
        const double far = std::max(std::abs(foot), std::abs(foot - length));
        result = adaptive(
            kK15,
            [&](double inv, double* out) {
                const double d = 1.0 / inv;  // distance from the detector
                const double along = foot < 0.0 ? foot + d : foot - d;
                ray_to(along, out, p.density / (4.0 * kPi));  // d(along)/d^2 = d(1/d)
            },
            1.0 / far, 1.0 / near, 2 * n, n, kMargin * tolerance, 2, 400);
    }
    status = kernel.status();
    return {result.value, result.error_b};
}

// The azimuths (about the pole w, from e1 towards e2) at which the silhouette of a solid seen
// from `at` may turn a corner: those of a box's vertices, and of the points where the lines of
// sight tangent to a cylinder's side meet its end circles. The azimuthal integral splits there.
std::vector<double> corner_azimuths(const Shape& s, Vec3 at, Vec3 e1, Vec3 e2) {
    std::vector<Vec3> corners;
    if (s.kind == ShapeKind::Box) {
        for (int i = 0; i < 8; ++i)
            corners.push_back({(i & 1) ? s.b.x : s.a.x, (i & 2) ? s.b.y : s.a.y, (i & 4) ? s.b.z : s.a.z});
    } else if (s.kind == ShapeKind::Cylinder || s.kind == ShapeKind::CylindricalShell) {
        const Vec3 u = (1.0 / norm(s.b - s.a)) * (s.b - s.a);
        const Vec3 off = (at - s.a) - dot(at - s.a, u) * u;  // the detector off the axis
        const double dist = norm(off);
        if (dist > s.r2) {
            const Vec3 v = (1.0 / dist) * off, side = cross(u, v);
            const double c = s.r2 / dist, sn = std::sqrt(std::max(0.0, 1.0 - c * c));
            for (Vec3 end : {s.a, s.b})
                for (double sign : {-1.0, 1.0}) corners.push_back(end + s.r2 * (c * v + (sign * sn) * side));
        }
    }
    std::vector<double> out;
    for (Vec3 p : corners) {
        const Vec3 d = p - at;
        double phi = std::atan2(dot(d, e2), dot(d, e1));
        if (phi < 0.0) phi += 2.0 * kPi;
        if (std::isfinite(phi)) out.push_back(phi);
    }
    return out;
}

// The azimuthal pieces: at least four equal ones, cut at the corners.
std::vector<double> azimuth_edges(std::vector<double> corners) {
    std::vector<double> edges = {0.0, 0.5 * kPi, kPi, 1.5 * kPi, 2.0 * kPi};
    for (double c : corners)
        if (c > 0.0 && c < 2.0 * kPi) edges.push_back(c);
    std::sort(edges.begin(), edges.end());
    std::vector<double> out;
    for (double e : edges)
        if (out.empty() || e - out.back() > 1e-9) out.push_back(e);
    out.back() = 2.0 * kPi;
    return out;
}

SourceDose solid_source(const Scene& scene, const Prepared& p, const BuildupModel& buildup, GpCache& cache, Vec3 at,
                        double tolerance, Status& status) {
    // Directions about the pole w by the polar angle theta and the azimuth phi,
    // d(Omega) = sin(theta) d(theta) d(phi); along each direction the source's own chords.
    const std::size_t n = p.energies.size();
    const Shape& s = scene.bodies[p.source].shape;
    const Ball ball = bounding_ball(s);
    const double d = norm(ball.centre - at);
    // Outside the solid's convex hull (a shell's with its hollow filled), its directions form
    // one convex patch about the direction to its centre.
    Shape hull = s;
    if (s.kind == ShapeKind::SphericalShell) hull.kind = ShapeKind::Sphere;
    if (s.kind == ShapeKind::CylindricalShell) hull.kind = ShapeKind::Cylinder;
    const bool outside = d > ball.radius || (d > 0.0 && !contains(hull, at));
    Vec3 w{0, 0, 1};
    if (d > 0.0) w = (1.0 / d) * (ball.centre - at);
    if (!outside && (s.kind == ShapeKind::Cylinder || s.kind == ShapeKind::CylindricalShell))
        w = (1.0 / norm(s.b - s.a)) * (s.b - s.a);  // from inside: the axis as the pole
    Vec3 e1, e2;
    frame(w, e1, e2);
    const double t_end = d + ball.radius;
    RayKernel kernel(scene, p, buildup, cache);
    const double scale = p.density / (4.0 * kPi);
    const double inner_tolerance = 0.25 * kMargin * tolerance;
    const std::size_t width = 2 * n + 2;  // + the inner errors of U and B
    // From outside, the pole points at the centre, which every solid holds (a shell in its
    // hollow, its rays crossing the shell), and the directions that meet the solid are those
    // below its silhouette theta_s(phi) (within the bounding ball's cone), found by bisection. The chord falls to 0 there like a
    // square root; theta = theta_s (1 - v^2) makes the integrand smooth in v.
    const double cone = d > ball.radius ? std::asin(std::min(1.0, ball.radius / d)) : kPi;
    auto direction = [&](double theta, double c, double sn) {
        const double st = std::sin(theta);
        return std::cos(theta) * w + (st * c) * e1 + (st * sn) * e2;
    };
    auto hits = [&](double theta, double c, double sn) {
        const Chords ch = chords(s, at, direction(theta, c, sn), t_end);
        return ch.count > 0;
    };
    const Integral outer = adaptive(
        kK7,
        [&](double phi, double* out) {
            const double c = std::cos(phi), sn = std::sin(phi);
            Integral inner;
            if (outside) {
                double lo = 0.0, hi = cone;  // lo meets the solid, hi does not (or grazes it)
                if (hits(hi, c, sn)) lo = hi;
                for (int i = 0; i < 60 && hi - lo > 1e-15 * cone; ++i) {
                    const double mid = 0.5 * (lo + hi);
                    (hits(mid, c, sn) ? lo : hi) = mid;
                }
                const double edge = 0.5 * (lo + hi);
                inner = adaptive(
                    kK15,
                    [&](double v, double* values) {
                        const double theta = edge * (1.0 - v * v);
                        kernel.trace(at, direction(theta, c, sn), t_end);
                        kernel.add(values, scale * std::sin(theta) * 2.0 * edge * v);
                    },
                    0.0, 1.0, 2 * n, n, inner_tolerance, 1, 300);
            } else {
                inner = adaptive(
                    kK15,
                    [&](double theta, double* values) {
                        kernel.trace(at, direction(theta, c, sn), t_end);
                        kernel.add(values, scale * std::sin(theta));
                    },
                    0.0, kPi, 2 * n, n, inner_tolerance, 2, 300);
            }
            for (std::size_t k = 0; k < 2 * n; ++k) out[k] = inner.value[k];
            out[2 * n] = inner.error_u;
            out[2 * n + 1] = inner.error_b;
        },
        azimuth_edges(outside ? corner_azimuths(s, at, e1, e2) : std::vector<double>{}), width, n,
        kMargin * tolerance, 200, static_cast<int>(2 * n), static_cast<int>(2 * n + 1));
    status = kernel.status();
    SourceDose result{std::vector<double>(outer.value.begin(), outer.value.begin() + 2 * n), outer.error_b};
    return result;
}

// A source's lines (shares summing to 1) and the cross sections of every body at them.
Result<Prepared> prepare(const Scene& scene, std::size_t index, const DoseRequest& request) {
    const Body& body = scene.bodies[index];
    Prepared p;
    p.source = index;
    p.particle = body.source.particle;
    p.density = body.strength / measure(body.shape);
    const bool photon = p.particle == types::Particle::Photon;
    types::Spectrum lines;
    if (const auto* mono = std::get_if<types::Mono>(&body.source.energy)) lines = {{mono->energy_ev, 1.0}};
    else lines = std::get<types::Spectrum>(body.source.energy);
    double total = 0.0;
    for (const auto& [e, weight] : lines) {
        if (!std::isfinite(weight) || weight < 0.0) return CalcError::invalid_weight(weight);
        if (!(e > 0.0) || !std::isfinite(e)) return CalcError::invalid_energy(e);
        total += weight;
    }
    if (!(total > 0.0) || !std::isfinite(total)) return CalcError::invalid_weight(total);
    for (const auto& [e, weight] : lines) {
        if (weight == 0.0) continue;
        OMBREL_TRY(h, data::get_dose_coefficient(photon, request.response, e));
        p.energies.push_back(e);
        p.weights.push_back((weight / total) * h * kPicoUnit);
    }
    const std::size_t n = p.energies.size();
    p.sigma.assign(scene.bodies.size() * n, 0.0);
    for (std::size_t b = 0; b < scene.bodies.size(); ++b) {
        const Body& other = scene.bodies[b];
        if (!other.material || !is_solid(other.shape)) continue;
        for (std::size_t l = 0; l < n; ++l) {
            OMBREL_TRY(sigma, physics::layer_macro_xs(*other.material, p.particle, p.energies[l]));
            p.sigma[b * n + l] = sigma;
        }
    }
    p.filler_sigma.assign(n, 0.0);
    if (scene.filler)
        for (std::size_t l = 0; l < n; ++l) {
            OMBREL_TRY(sigma, physics::layer_macro_xs(*scene.filler, p.particle, p.energies[l]));
            p.filler_sigma[l] = sigma;
        }
    if (const auto* gp = std::get_if<BuildupModel::Gp>(&request.buildup.form)) {
        if (!photon)
            return CalcError::unsupported_buildup(
                "G-P buildup factors are for photons; a neutron calculation needs another buildup model");
        const std::size_t count = scene.bodies.size() + 1;  // the filler last
        p.gp_sigma.assign(count * n, 0.0);
        p.gp_k.assign(count * n, buildup_gp::Coefficients{});
        for (std::size_t b = 0; b < count; ++b) {
            const bool is_filler = b == scene.bodies.size();
            const std::optional<Layer>& layer = is_filler ? scene.filler : scene.bodies[b].material;
            if (!layer || (!is_filler && !is_solid(scene.bodies[b].shape))) continue;
            const auto& expansion = layer->expansion();
            if (!expansion.ok()) return expansion.error();
            for (std::size_t l = 0; l < n; ++l) {
                const double e = p.energies[l];
                const double sigma = is_filler ? p.filler_sigma[l] : p.sigma[b * n + l];
                const double coherent = buildup_gp::coherent_mass_attenuation(expansion.value(), e);
                p.gp_sigma[b * n + l] = std::max(sigma - layer->material()->density() * coherent, 0.0);
                if (gp->material || !gp->entry.empty()) continue;  // Broder's rule only
                OMBREL_TRY(k, buildup_gp::material_coefficients(expansion.value(), e));
                p.gp_k[b * n + l] = k;
            }
        }
        if (gp->material) {
            const auto& expansion = gp->material->expansion();
            if (!expansion.ok()) return expansion.error();
            for (std::size_t l = 0; l < n; ++l) {
                OMBREL_TRY(k, buildup_gp::material_coefficients(expansion.value(), p.energies[l]));
                p.model_k.push_back(k);
            }
        } else if (!gp->entry.empty()) {
            const std::optional<std::size_t> entry = buildup_gp::find_entry(gp->entry);
            if (!entry) return CalcError::unsupported_buildup("unknown G-P buildup material: '" + gp->entry + "'");
            for (std::size_t l = 0; l < n; ++l) p.model_k.push_back(buildup_gp::entry_coefficients(*entry, p.energies[l]));
        }
    }
    return p;
}

Result<PointDose> dose_at(const Scene& scene, const std::vector<Prepared>& prepared, std::vector<GpCache>& caches,
                          Vec3 at, const DoseRequest& request) {
    PointDose result;
    result.point = at;
    double error = 0.0;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const Prepared& p = prepared[i];
        GpCache& cache = caches[i];
        const Shape& shape = scene.bodies[p.source].shape;
        Status status = ok_status();
        SourceDose d;
        if (shape.kind == ShapeKind::Point) d = point_source(scene, p, request.buildup, cache, at, status);
        else if (shape.kind == ShapeKind::Line) d = line_source(scene, p, request.buildup, cache, at, request.tolerance, status);
        else d = solid_source(scene, p, request.buildup, cache, at, request.tolerance, status);
        OMBREL_CHECK(status);
        const std::size_t n = p.energies.size();
        for (std::size_t l = 0; l < n; ++l) {
            const double u = d.value[l], b = d.value[n + l];
            result.uncollided += u;
            result.dose += b;
            auto it = std::find_if(result.lines.begin(), result.lines.end(),
                                   [&](const LineDose& x) { return x.energy_ev == p.energies[l]; });
            if (it == result.lines.end()) result.lines.push_back({p.energies[l], u, b});
            else {
                it->uncollided += u;
                it->dose += b;
            }
        }
        error += d.error_b;
    }
    result.relative_error = result.dose > 0.0 && std::isfinite(result.dose) ? error / result.dose : 0.0;
    return result;
}

}  // namespace

std::optional<std::size_t> overlapping(const Scene& scene, const Shape& shape) {
    if (!is_solid(shape)) return std::nullopt;
    for (std::size_t i = 0; i < scene.bodies.size(); ++i) {
        const Shape& other = scene.bodies[i].shape;
        if (!is_solid(other)) continue;
        if (solids_overlap(shape, other)) return i;
    }
    return std::nullopt;
}

Result<std::vector<PointDose>> dose(const Scene& scene, std::span<const Vec3> points, const DoseRequest& request) {
    std::vector<Prepared> prepared;
    for (std::size_t i = 0; i < scene.bodies.size(); ++i) {
        if (!scene.bodies[i].is_source) continue;
        OMBREL_TRY(p, prepare(scene, i, request));
        prepared.push_back(std::move(p));
    }
    std::vector<Result<PointDose>> results(points.size(), Result<PointDose>(PointDose{}));
    const std::size_t threads =
        std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(std::max(request.threads, 1)), points.size()));
    // Only the calling thread can see a Ctrl-C (its cancellation check); it tells the others.
    std::atomic<bool> stop{false};
    auto work = [&](std::size_t first) {
        std::vector<GpCache> caches(prepared.size());  // this thread's
        for (std::size_t i = first; i < points.size(); i += threads) {
            if (first == 0 && cancel::cancelled()) stop = true;
            if (stop) return;
            results[i] = dose_at(scene, prepared, caches, points[i], request);
        }
    };
    if (threads == 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& t : pool) t.join();
    }
    if (stop) return CalcError::invalid_option("the calculation was interrupted");  // discarded by the caller
    std::vector<PointDose> out;
    out.reserve(points.size());
    for (Result<PointDose>& r : results) {
        if (!r.ok()) return r.error();
        out.push_back(std::move(r).value());
    }
    return out;
}

}  // namespace ombrel::scene
