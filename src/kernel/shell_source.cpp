#include "kernel/shell_source.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "cancel.hpp"
#include "kernel/attenuation.hpp"

// The flux at the detector P (radius L) of an isotropic volume source s is
// (1/2) int_0^1 dmu int s(x) e^-tau(x) dx over rays leaving P at cosine mu to the inward
// radius. A ray is fixed by its impact parameter b; between two boundary radii
// R_j <= b < R_{j+1} it turns inside shell j. There u = sqrt(R_{j+1}^2 - b^2) is half its
// chord inside R_{j+1}, and with b = R_{j+1} cos v, u = R_{j+1} sin v, the ray measure
// dmu = u du / (L w) (w = L mu: the distance from P to the turning point) becomes
// b u / (L w) dv. The kinks of the chord lengths where a ray grazes a boundary lie on the
// ends of these intervals, the 1/b of the source near the centre is cancelled by b, and
// Gauss-Legendre pieces graded geometrically towards the ends resolve the thin features
// (a thin shell next to the detector gives a 1/u tail over many decades).
//
// Along a ray, y is the distance from the turning point: radius r = sqrt(b^2 + y^2). On
// each piece of a shell's stretch the source is an exponential times a quadratic in y
// (pieces bisected until it fits), and the attenuation exp(-mu h t) is integrated exactly
// against it, so a layer many mean free paths thick costs no more than a thin one.
namespace ombrel::shell_source {

namespace {

// Gauss-Legendre on [0, 1].
constexpr std::array<double, 5> kNode = {0.046910077030668, 0.2307653449471585, 0.5, 0.7692346550528415,
                                         0.953089922969332};
constexpr std::array<double, 5> kWeight = {0.1184634425280945, 0.2393143352496832, 0.2844444444444444,
                                           0.2393143352496832, 0.1184634425280945};

constexpr double kGradeStart = 1e-6;  // the smallest graded piece, as a share of the interval
constexpr double kTopGradeStart = 1e-2;  // the same towards the centre, where b u I(b) stays finite
constexpr double kGradeRatio = 4.0;
constexpr double kFitTolerance = 3e-4;  // of a piece's largest source magnitude
constexpr int kMaxDepth = 40;
// Bisections allowed on one stretch of one ray: smooth sources need a few dozen; the budget
// bounds the work and memory of any other (a source that changes sign, or is not smooth).
constexpr int kSplitBudget = 512;
constexpr double kNegligibleSource = 1e-290;

// int_0^1 t^k e^(-z t) dt for k = 0, 1, 2.
struct Moments {
    double m0, m1, m2;
};

Moments moments(double z, double ez) {
    if (std::fabs(z) < 1e-3) {
        const double z2 = z * z, z3 = z2 * z;
        return {1.0 - z / 2 + z2 / 6 - z3 / 24, 0.5 - z / 3 + z2 / 8 - z3 / 30, 1.0 / 3 - z / 4 + z2 / 10 - z3 / 36};
    }
    const double inverse = 1.0 / z;
    const double m0 = (1.0 - ez) * inverse;
    const double m1 = (m0 - ez) * inverse;
    return {m0, m1, (2 * m1 - ez) * inverse};
}

// A stretch of a ray inside one shell, in the direction of travel: the source along it is
// e^(-kappa t) (c0 + c1 t + c2 t^2) for t from 0 to 1 over the length h.
struct Piece {
    std::size_t shell;
    double h;
    double kappa, decay;  // the source's own exponential e^(-kappa t); decay = e^-kappa
    double c0, c1, c2;
    bool source;
};

class Ray {
public:
    Ray(std::span<const Shell> shells, std::span<const double> radius, const types::BuildupModel& buildup)
        : shells_(shells), radius_(radius), buildup_(buildup) {}

    // The pieces of the ray of impact parameter b turning in shell j (u as above, w the
    // distance from the detector to the turning point), in the order the ray crosses them
    // from the detector: inward to the turning point, then out again.
    const std::vector<Piece>& trace(std::size_t j, double b, double u, double w) {
        const std::size_t n = shells_.size();
        b_ = b;
        // Boundary positions y_k for k = j .. n (y_j = 0: the turning point).
        ys_.assign(n + 1, 0.0);
        const double r_turn = radius_[j + 1];
        ys_[j + 1] = u;
        for (std::size_t k = j + 2; k < n; ++k) {
            const double rk = radius_[k];
            ys_[k] = std::sqrt((rk - r_turn) * (rk + r_turn) + u * u);
        }
        if (j + 1 < n) ys_[n] = w;
        outward_.clear();
        begin_.assign(n + 1, 0);
        for (std::size_t k = j; k < n; ++k) {
            begin_[k] = outward_.size();
            stretch(k, ys_[k], ys_[k + 1], k == j);
        }
        begin_[n] = outward_.size();
        pieces_.clear();
        for (std::size_t k = n; k-- > j;) {
            for (std::size_t p = begin_[k + 1]; p-- > begin_[k];) {
                const Piece& q = outward_[p];
                // Travelled the other way: t -> 1 - t.
                const double d = q.decay;
                pieces_.push_back(Piece{q.shell, q.h, -q.kappa, q.source ? 1.0 / d : 1.0, d * (q.c0 + q.c1 + q.c2),
                                        d * (-q.c1 - 2 * q.c2), d * q.c2, q.source});
            }
        }
        pieces_.insert(pieces_.end(), outward_.begin(), outward_.end());
        return pieces_;
    }

private:
    double source(std::size_t k, double y) const {
        const double r = std::sqrt(b_ * b_ + y * y);
        const Shell& shell = shells_[k];
        const double depth = shell.depth + shell.sigma * (r - radius_[k]);
        return physics::attenuated(depth, r, buildup_).flux;
    }

    // The outward stretch of shell k from y0 to y1, as pieces.
    void stretch(std::size_t k, double y0, double y1, bool turning) {
        const double h = y1 - y0;
        if (!(h > 0.0)) return;
        if (!shells_[k].emits) {
            outward_.push_back(Piece{k, h, 0.0, 1.0, 0.0, 0.0, 0.0, false});
        } else if (turning && b_ < h) {
            // The source peaks as 1/(b^2 + y^2) at the turning point: start from pieces
            // growing geometrically from the scale b.
            double lo = y0, step = b_;
            while (lo + 2 * step < y1) {
                fit(k, lo, lo + step, 0);
                lo += step;
                step *= 3.0;
            }
            fit(k, lo, y1, 0);
        } else {
            fit(k, y0, y1, 0);
        }
    }

    void fit(std::size_t k, double y0, double y1, int depth) {
        splits_left_ = kSplitBudget;
        const double s0 = source(k, y0), sm = source(k, 0.5 * (y0 + y1)), s1 = source(k, y1);
        fit_with(k, y0, y1, s0, sm, s1, depth);
    }

    // The source on [y0, y1] as e^(-kappa t) (c0 + c1 t + c2 t^2), kappa from the end values
    // (the exponential of the neutron attenuation comes out exactly), the quadratic through
    // the rest at t = 0, 1/2, 1; bisected until it matches at t = 1/4 and 3/4.
    void fit_with(std::size_t k, double y0, double y1, double s0, double sm, double s1, int depth) {
        const double h = y1 - y0;
        // A source down among the subnormals (neutrons hundreds of mean free paths deep) adds
        // nothing a double holds, and fitting it costs thousands of slow subnormal operations.
        if (std::max({std::fabs(s0), std::fabs(sm), std::fabs(s1)}) < kNegligibleSource) {
            outward_.push_back(Piece{k, h, 0.0, 1.0, 0.0, 0.0, 0.0, false});
            return;
        }
        double kappa = 0.0, decay = 1.0;
        // Values of one sign (a negative buildup gives a negative source) share the exponential.
        const double a0 = std::fabs(s0), a1 = std::fabs(s1);
        if ((s0 > 0.0) == (s1 > 0.0) && a0 > 0.0 && a1 > 0.0 && a1 < 1e200 * a0 && a0 < 1e200 * a1) {
            decay = s1 / s0;
            kappa = -std::log(decay);
        }
        const double root = std::sqrt(1.0 / decay);  // e^(kappa / 2)
        const double q0 = s0, qm = sm * root, q1 = s1 / decay;
        const double c0 = q0, c1 = 4 * qm - 3 * q0 - q1, c2 = 2 * (q0 + q1) - 4 * qm;
        if (depth < kMaxDepth && splits_left_ > 0) {
            const double y_1 = y0 + 0.25 * h, y_3 = y0 + 0.75 * h;
            const double q_1 = source(k, y_1), q_3 = source(k, y_3);
            const double quarter = std::sqrt(std::sqrt(decay));  // e^(-kappa / 4)
            const double p1 = quarter * (c0 + c1 * 0.25 + c2 * 0.0625);
            const double p3 = quarter * quarter * quarter * (c0 + c1 * 0.75 + c2 * 0.5625);
            const double scale = std::max({std::fabs(s0), std::fabs(sm), std::fabs(s1)});
            if (std::fabs(p1 - q_1) > kFitTolerance * scale || std::fabs(p3 - q_3) > kFitTolerance * scale) {
                --splits_left_;
                const double ym = 0.5 * (y0 + y1);
                fit_with(k, y0, ym, s0, q_1, sm, depth + 1);
                fit_with(k, ym, y1, sm, q_3, s1, depth + 1);
                return;
            }
        }
        outward_.push_back(Piece{k, h, kappa, decay, c0, c1, c2, true});
    }

    std::span<const Shell> shells_;
    std::span<const double> radius_;
    const types::BuildupModel& buildup_;
    double b_ = 0.0;
    int splits_left_ = 0;
    std::vector<double> ys_;
    std::vector<std::size_t> begin_;  // first outward piece of each shell
    std::vector<Piece> outward_, pieces_;
};

double weighted(const Piece& p, const Moments& m) { return p.c0 * m.m0 + p.c1 * m.m1 + p.c2 * m.m2; }

// int_0^1 of the piece's source x e^(-z t) x B(depth + z t): the buildup log-linear on
// steps of at most a tenth of a mean free path (more where the depth is large and B
// changes slowly), each step integrated exactly.
// `b_start` is B at `depth` (ln B with a log_factor; a ray's pieces pass it on: each piece
// ends where the next starts); it is left at the value at depth + z.
double built_up(const Piece& p, double z, double depth, const PhotonBuildup& buildup, std::size_t e,
                double& b_start) {
    const double rate = z + p.kappa;
    const double limit = 0.1 * std::max(1.0, depth);
    const int steps = static_cast<int>(std::clamp(std::ceil(z / limit), 1.0, 300.0));
    const double d = 1.0 / steps;
    const bool logs = static_cast<bool>(buildup.log_factor);
    const auto& at = logs ? buildup.log_factor : buildup.factor;
    double sum = 0.0;
    // Adds the step from ta, whose weight at its start is start x scale; returns the step's
    // own decay e^-(rate d - beta).
    auto add = [&](double ta, double start, double scale, double beta) {
        const double local = rate * d - beta;
        const double decay = std::exp(-local);
        const Moments m = moments(local, decay);
        const double q0 = p.c0 + ta * (p.c1 + ta * p.c2), q1 = (p.c1 + 2 * p.c2 * ta) * d, q2 = p.c2 * d * d;
        sum += start * scale * d * (q0 * m.m0 + q1 * m.m1 + q2 * m.m2);
        return decay;
    };
    if (logs) {
        // B e^(-rate t) at each step's start follows from the previous step's decay: one exp a step.
        double lb0 = b_start;
        double weight = std::exp(lb0);
        for (int i = 0; i < steps; ++i) {
            const double ta = i * d;
            const double lb1 = at(e, i + 1 == steps ? depth + z : depth + z * (ta + d));
            weight *= add(ta, 1.0, weight, lb1 - lb0);
            lb0 = lb1;
            // Past e^-138 of the piece's start nothing more counts (the ray stops at 100 mfp);
            // the value at the piece's end is still handed on.
            if (-rate * (ta + d) < -138.0 && i + 2 < steps) {
                lb0 = at(e, depth + z);
                break;
            }
        }
        b_start = lb0;
        return sum;
    }
    const double step_decay = std::exp(-rate * d);
    double start = 1.0;  // e^(-rate t_a)
    // The factor as the model gives it: a negative one counts with its sign, as in the
    // neutron dose; a NaN one makes the result NaN, which the caller refuses.
    double b0 = b_start;
    for (int i = 0; i < steps; ++i) {
        const double ta = i * d;
        const double b1 = at(e, i + 1 == steps ? depth + z : depth + z * (ta + d));
        if (std::isnan(b0) || std::isnan(b1)) return std::numeric_limits<double>::quiet_NaN();
        double scale = b0, beta = 0.0;
        if ((b0 > 0.0) == (b1 > 0.0) && b0 != 0.0 && b1 != 0.0 && std::isfinite(b0) && std::isfinite(b1)) {
            beta = std::log(b1 / b0);
        } else {
            scale = 0.5 * (b0 + b1);
        }
        if (scale != 0.0 && std::isfinite(scale)) add(ta, start, scale, beta);
        start *= step_decay;
        b0 = b1;
        if (start < 1e-60 && i + 2 < steps) {
            b0 = at(e, depth + z);
            break;
        }
    }
    b_start = b0;
    return sum;
}

// Gauss-Legendre nodes and weights on [0, v_max], graded geometrically towards 0 and,
// when `both` is set, towards v_max too.
void ray_nodes(double v_max, bool both, std::vector<std::pair<double, double>>& nodes) {
    nodes.clear();
    std::vector<double> edges{0.0};
    const double half = both ? 0.5 * v_max : v_max;
    for (double x = kGradeStart * v_max; x < 0.5 * half; x *= kGradeRatio) edges.push_back(x);
    edges.push_back(half);
    if (both) {
        std::vector<double> top;
        for (double x = kTopGradeStart * v_max; x < 0.25 * v_max; x *= kGradeRatio) top.push_back(v_max - x);
        std::reverse(top.begin(), top.end());
        edges.insert(edges.end(), top.begin(), top.end());
        edges.push_back(v_max);
    }
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double a = edges[i], h = edges[i + 1] - edges[i];
        for (std::size_t q = 0; q < kNode.size(); ++q) nodes.emplace_back(a + h * kNode[q], h * kWeight[q]);
    }
}

}  // namespace

void detector_flux(std::span<const Shell> shells, const types::BuildupModel& neutron_buildup,
                   std::span<const double> mu, std::size_t energies, const PhotonBuildup* photon_buildup,
                   std::span<double> out) {
    const std::size_t n = shells.size();
    std::fill(out.begin(), out.end(), 0.0);
    if (n == 0) return;
    std::vector<double> radius(n + 1, 0.0);
    for (std::size_t k = 0; k < n; ++k) radius[k + 1] = shells[k].outer;
    const double l = radius[n];
    if (!(l > 0.0) || !std::isfinite(l)) return;  // nothing reaches the surface of an endless shield
    bool any = false;
    for (const Shell& shell : shells) any = any || shell.emits;
    if (!any) return;

    Ray ray(shells, radius, neutron_buildup);
    std::vector<std::pair<double, double>> nodes;
    for (std::size_t j = 0; j < n; ++j) {
        const double inner = radius[j], outer = radius[j + 1];
        if (!(outer > inner)) continue;
        const double v_max = std::atan2(std::sqrt((outer - inner) * (outer + inner)), inner);
        ray_nodes(v_max, j == 0 && shells[0].emits, nodes);
        const double reach = (l - outer) * (l + outer);
        for (const auto& [v, dv] : nodes) {
            if (cancel::cancelled()) return;
            const double b = outer * std::cos(v), u = outer * std::sin(v);
            const double w = j + 1 == n ? u : std::sqrt(reach + u * u);
            const double weight = 0.5 * dv * b * (u / (l * w));
            const std::vector<Piece>& pieces = ray.trace(j, b, u, w);
            for (std::size_t e = 0; e < energies; ++e) {
                const double* m = mu.data() + e * n;
                double* o = out.data() + e * n;
                double through = weight;
                double depth = 0.0;  // optical depth from the detector, for the photon buildup
                double b_depth = -1.0, b = 1.0;  // the photon buildup (or its ln) last evaluated, and where
                for (const Piece& p : pieces) {
                    const double z = m[p.shell] * p.h;
                    const double ez = std::exp(-z);
                    if (p.source) {
                        double integral;
                        if (photon_buildup) {
                            if (b_depth != depth)
                                b = photon_buildup->log_factor ? photon_buildup->log_factor(e, depth)
                                                               : photon_buildup->factor(e, depth);
                            integral = built_up(p, z, depth, *photon_buildup, e, b);
                            b_depth = depth + z;
                        } else {
                            integral = weighted(p, moments(z + p.kappa, ez * p.decay));
                        }
                        o[p.shell] += through * p.h * integral;
                    }
                    depth += z;
                    through *= ez;
                    // Beyond 100 mean free paths nothing the ray meets can still count.
                    if (depth > 100.0) break;
                }
            }
        }
    }
}

}  // namespace ombrel::shell_source
