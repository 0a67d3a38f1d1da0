#include "transport/sn_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "cancel.hpp"

namespace ombrel::transport {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFourPi = 12.566370614359172;

// Weighted diamond difference: the outgoing edge flux is (psi - (1 - t) psi_in) / t. Plain
// diamond (t = 1/2) turns negative in absorbing cells thicker than two mean free paths along
// the direction (low-energy photons in lead cells sized for the source's neutrons); there the
// weight t = 1 - 1/tau keeps every edge flux non-negative in a source-free cell, tends to the
// step scheme in very thick cells, and still leaves the sweep linear for the Krylov solve.
constexpr double kDiamondLimit = 2.0;
double weight(double tau) { return tau <= kDiamondLimit ? 0.5 : 1.0 - 1.0 / tau; }

std::string number(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g", x);
    return buffer;
}

// The name of a coupled group for messages: "neutron group 3 (1.00e+06-2.00e+06 eV)".
std::string group_name(const GroupStructure& s, size_t g) {
    const bool neutron = g < s.neutron_groups();
    const auto& bounds = neutron ? s.neutron_bounds_ev : s.photon_bounds_ev;
    const size_t k = neutron ? g : g - s.neutron_groups();
    std::string out = std::string(neutron ? "neutron" : "photon") + " group " + std::to_string(k);
    if (k + 1 < bounds.size()) out += " (" + number(bounds[k + 1]) + "-" + number(bounds[k]) + " eV)";
    return out;
}

// One sweep engine for a problem: quadrature, Legendre values, cell geometry.
class Sweeper {
public:
    Sweeper(const SnProblem& problem, int order, int legendre)
        : problem_(problem), cells_(problem.mesh.cells()), moments_(legendre + 1), n_(order) {
        gauss_legendre(order, mu_, w_);
        alpha_.assign(n_ + 1, 0.0);
        for (int n = 0; n < n_; ++n) alpha_[n + 1] = alpha_[n] - w_[n] * mu_[n];
        alpha_[n_] = 0.0;
        p_.assign(moments_ * (n_ + 1), 0.0);
        for (int n = 0; n <= n_; ++n) {
            const double x = n < n_ ? mu_[n] : -1.0;  // index n_ is the starting direction
            double p0 = 1.0, p1 = x;
            for (size_t l = 0; l < moments_; ++l) {
                double v;
                if (l == 0) v = 1.0;
                else if (l == 1) v = x;
                else {
                    v = ((2.0 * l - 1.0) * x * p1 - (l - 1.0) * p0) / l;
                    p0 = p1;
                    p1 = v;
                }
                p_[l * (n_ + 1) + n] = v;
            }
        }
        const auto& e = problem.mesh.edges;
        area_.resize(cells_ + 1);
        for (size_t i = 0; i <= cells_; ++i) area_[i] = e[i] * e[i];
        volume_.resize(cells_);
        width_.resize(cells_);
        for (size_t i = 0; i < cells_; ++i) {
            volume_[i] = (e[i + 1] * e[i + 1] * e[i + 1] - e[i] * e[i] * e[i]) / 3.0;
            width_[i] = e[i + 1] - e[i];
        }
        q_.resize(cells_ * (n_ + 1));
        redistribution_.resize(cells_);
        centre_.resize(n_);
        weighted_.resize(cells_);
        sigma_.resize(cells_);
    }

    size_t moments() const { return moments_; }

    // One transport sweep of group g with source moments s[l * cells + i]: the scalar flux
    // moments into phi (same layout) and the scalar flux leaving the outer surface.
    double sweep(size_t g, const double* s, double incoming, double* phi) {
        const size_t I = cells_;
        const size_t N = static_cast<size_t>(n_);
        // Angular source of every direction (and the starting direction) in every cell.
        for (size_t n = 0; n <= N; ++n) {
            double* q = &q_[n * I];
            std::fill(q, q + I, 0.0);
            for (size_t l = 0; l < moments_; ++l) {
                const double f = (2.0 * l + 1.0) / kFourPi * p_[l * (N + 1) + n];
                const double* sl = s + l * I;
                for (size_t i = 0; i < I; ++i) q[i] += f * sl[i];
            }
        }
        std::fill(phi, phi + moments_ * I, 0.0);
        const double* sig = prepare_group(g);
        auto sigma = [sig](size_t i) { return sig[i]; };
        // Starting direction mu = -1: slab-like weighted diamond difference inward.
        {
            const double* q = &q_[N * I];
            double edge = incoming;
            for (size_t i = I; i-- > 0;) {
                const double tau = sigma(i) * width_[i];
                const double t = weighted_[i] ? weight(tau) : 0.5;
                const double inner = (q[i] * width_[i] + edge * (1.0 - tau * (1.0 - t))) / (1.0 + tau * t);
                redistribution_[i] = t * inner + (1.0 - t) * edge;
                edge = inner;
            }
        }
        double surface = 0.0;
        for (size_t n = 0; n < N; ++n) {
            const double mu = mu_[n], w = w_[n];
            const double a_minus = alpha_[n], a_plus = alpha_[n + 1];
            const double* q = &q_[n * I];
            const double two_pi_w = 2.0 * kPi * w;
            if (mu < 0.0) {
                double edge = incoming;
                for (size_t i = I; i-- > 0;) {
                    const double da = (area_[i + 1] - area_[i]) / w;
                    const double tau = sigma(i) * width_[i] / -mu;
                    double psi;
                    if (tau <= kDiamondLimit || !weighted_[i]) {
                        const double denom = -2.0 * mu * area_[i] + 2.0 * da * a_plus + sigma(i) * volume_[i];
                        psi = (volume_[i] * q[i] - mu * (area_[i + 1] + area_[i]) * edge +
                               da * (a_plus + a_minus) * redistribution_[i]) / denom;
                        edge = 2.0 * psi - edge;
                        redistribution_[i] = 2.0 * psi - redistribution_[i];
                    } else {
                        const double t = weight(tau), r = (1.0 - t) / t;
                        const double denom = (-mu * area_[i] + da * a_plus) / t + sigma(i) * volume_[i];
                        psi = (volume_[i] * q[i] - mu * (area_[i + 1] + area_[i] * r) * edge +
                               da * (a_minus + a_plus * r) * redistribution_[i]) / denom;
                        edge = (psi - (1.0 - t) * edge) / t;
                        redistribution_[i] = (psi - (1.0 - t) * redistribution_[i]) / t;
                    }
                    accumulate(phi, i, n, two_pi_w * psi);
                }
                centre_[n] = edge;
            } else {
                double edge = centre_[N - 1 - n];  // reflective centre
                for (size_t i = 0; i < I; ++i) {
                    const double da = (area_[i + 1] - area_[i]) / w;
                    const double tau = sigma(i) * width_[i] / mu;
                    double psi;
                    if (tau <= kDiamondLimit || !weighted_[i]) {
                        const double denom = 2.0 * mu * area_[i + 1] + 2.0 * da * a_plus + sigma(i) * volume_[i];
                        psi = (volume_[i] * q[i] + mu * (area_[i + 1] + area_[i]) * edge +
                               da * (a_plus + a_minus) * redistribution_[i]) / denom;
                        edge = 2.0 * psi - edge;
                        redistribution_[i] = 2.0 * psi - redistribution_[i];
                    } else {
                        const double t = weight(tau), r = (1.0 - t) / t;
                        const double denom = (mu * area_[i + 1] + da * a_plus) / t + sigma(i) * volume_[i];
                        psi = (volume_[i] * q[i] + mu * (area_[i] + area_[i + 1] * r) * edge +
                               da * (a_minus + a_plus * r) * redistribution_[i]) / denom;
                        edge = (psi - (1.0 - t) * edge) / t;
                        redistribution_[i] = (psi - (1.0 - t) * redistribution_[i]) / t;
                    }
                    accumulate(phi, i, n, two_pi_w * psi);
                }
                surface += two_pi_w * edge;
            }
        }
        return surface + (incoming > 0.0 ? 2.0 * kPi * incoming : 0.0);
    }

    // The transpose of `sweep` with vacuum outside: the weight of every source moment, into
    // out (layout of s), such that sum out * s = sum a * phi + seed * surface for any source s.
    // The forward recurrences run backwards: the outgoing directions inward from the surface,
    // through the reflective centre, the incoming ones back out, then the starting direction.
    void sweep_transpose(size_t g, const double* a, double seed, double* out) {
        const size_t I = cells_;
        const size_t N = static_cast<size_t>(n_);
        const size_t N1 = N + 1;
        std::fill(q_.begin(), q_.end(), 0.0);  // weights of the angular sources
        std::fill(redistribution_.begin(), redistribution_.end(), 0.0);
        std::fill(centre_.begin(), centre_.end(), 0.0);
        const double* sig = prepare_group(g);
        auto sigma = [sig](size_t i) { return sig[i]; };
        // Weight of the angular flux of direction n in cell i through the moments it adds to.
        auto psi_weight = [&](size_t i, size_t n, double two_pi_w) {
            double v = 0.0;
            for (size_t l = 0; l < moments_; ++l) v += a[l * I + i] * p_[l * N1 + n];
            return two_pi_w * v;
        };
        // One cell of direction n backwards. Forward, with the diamond weight t (1/2 unless
        // weighted) and r = (1 - t) / t: psi = (V q + c_e edge + c_r red) / denom, then
        // edge' = psi / t - r edge and red' = psi / t - r red.
        for (size_t n = N; n-- > 0;) {
            const double mu = mu_[n], w = w_[n];
            const double a_minus = alpha_[n], a_plus = alpha_[n + 1];
            const double two_pi_w = 2.0 * kPi * w;
            double* qb = &q_[n * I];
            auto cell = [&](size_t i, double& edge) {
                const double da = (area_[i + 1] - area_[i]) / w;
                const double t = weighted_[i] ? weight(sigma(i) * width_[i] / std::abs(mu)) : 0.5;
                const double r = (1.0 - t) / t;
                const double denom = (mu > 0.0 ? mu * area_[i + 1] : -mu * area_[i]) / t + da * a_plus / t +
                                     sigma(i) * volume_[i];
                const double c_e = mu > 0.0 ? mu * (area_[i] + area_[i + 1] * r) : -mu * (area_[i + 1] + area_[i] * r);
                const double c_r = da * (a_minus + a_plus * r);
                const double psi = (psi_weight(i, n, two_pi_w) + (edge + redistribution_[i]) / t) / denom;
                qb[i] += psi * volume_[i];
                edge = psi * c_e - r * edge;
                redistribution_[i] = psi * c_r - r * redistribution_[i];
            };
            if (mu > 0.0) {
                double edge = seed * two_pi_w;
                for (size_t i = I; i-- > 0;) cell(i, edge);
                centre_[N - 1 - n] += edge;  // reflective centre
            } else {
                double edge = centre_[n];
                for (size_t i = 0; i < I; ++i) cell(i, edge);
            }
        }
        {
            double* qb = &q_[N * I];
            double edge = 0.0;
            for (size_t i = 0; i < I; ++i) {
                const double tau = sigma(i) * width_[i];
                const double t = weighted_[i] ? weight(tau) : 0.5;
                const double inner = edge + t * redistribution_[i];
                qb[i] += inner * width_[i] / (1.0 + tau * t);
                edge = (1.0 - t) * redistribution_[i] + inner * (1.0 - tau * (1.0 - t)) / (1.0 + tau * t);
            }
        }
        for (size_t l = 0; l < moments_; ++l) {
            double* o = out + l * I;
            std::fill(o, o + I, 0.0);
            for (size_t n = 0; n <= N; ++n) {
                const double f = (2.0 * l + 1.0) / kFourPi * p_[l * N1 + n];
                const double* qb = &q_[n * I];
                for (size_t i = 0; i < I; ++i) o[i] += f * qb[i];
            }
        }
    }

private:
    // Once per sweep of group g: each cell's total cross section (returned), and the cells
    // where the weighted scheme may act — those whose material removes more from the group than
    // it scatters back into it. Where within-group scattering dominates (thermal neutrons in
    // water) plain diamond keeps its accuracy in thick cells and the step-like weights would
    // blur the diffusive flux.
    const double* prepare_group(size_t g) {
        const size_t G = problem_.structure.groups();
        for (size_t i = 0; i < cells_; ++i) {
            const int m = problem_.mesh.material[i];
            const MacroConstants* c = m < 0 ? nullptr : &problem_.materials[m];
            sigma_[i] = c != nullptr ? c->total[g] : 0.0;
            weighted_[i] = c != nullptr && !c->transfer.empty() && c->transfer[0][g * G + g] < 0.5 * c->total[g];
        }
        return sigma_.data();
    }

    void accumulate(double* phi, size_t i, size_t n, double value) {
        const size_t N1 = static_cast<size_t>(n_) + 1;
        for (size_t l = 0; l < moments_; ++l) phi[l * cells_ + i] += p_[l * N1 + n] * value;
    }

    const SnProblem& problem_;
    size_t cells_;
    size_t moments_;
    int n_;
    std::vector<double> mu_, w_, alpha_, p_;
    std::vector<double> area_, volume_, width_;
    std::vector<double> q_, redistribution_, centre_;
    std::vector<char> weighted_;
    std::vector<double> sigma_;
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// Blocks of consecutive groups closed under upscatter (a transfer to a lower index).
std::vector<std::pair<size_t, size_t>> group_blocks(const SnProblem& problem) {
    const size_t G = problem.structure.groups();
    std::vector<size_t> reach(G);
    for (size_t g = 0; g < G; ++g) reach[g] = g;
    for (const MacroConstants& m : problem.materials) {
        if (m.transfer.empty()) continue;
        for (size_t l = 0; l < m.transfer.size(); ++l) {
            for (size_t to = 0; to < G; ++to) {
                for (size_t from = to + 1; from < G; ++from) {
                    if (m.transfer[l][to * G + from] != 0.0) reach[to] = std::max(reach[to], from);
                }
            }
        }
    }
    std::vector<std::pair<size_t, size_t>> blocks;
    size_t g = 0;
    while (g < G) {
        size_t end = reach[g];
        for (size_t k = g; k <= end; ++k) end = std::max(end, reach[k]);
        blocks.emplace_back(g, end + 1);
        g = end + 1;
    }
    return blocks;
}

// Restarted GMRES on (I - T) x = b from x = b, `apply` giving y = x - T x and counting as one
// sweep of the block. Returns the relative residual reached; `used` counts the applications.
template <class Apply>
double gmres(Apply&& apply, const std::vector<double>& b, std::vector<double>& x, const SnOptions& options,
             int& used, bool& converged) {
    const size_t n = b.size();
    x = b;
    std::vector<double> r(n), ax(n);
    const double bnorm = std::sqrt(dot(b, b));
    double rel = 0.0;
    used = 0;
    converged = false;
    const int m = std::max(1, options.restart);
    std::vector<std::vector<double>> v(m + 1, std::vector<double>(n));
    std::vector<double> h((m + 1) * m), cs(m), sn(m), gvec(m + 1);
    while (true) {
        if (cancel::cancelled()) break;  // not converged: the caller's error is discarded
        apply(x, ax);
        ++used;
        for (size_t j = 0; j < n; ++j) r[j] = b[j] - ax[j];
        double beta = std::sqrt(dot(r, r));
        rel = bnorm > 0.0 ? beta / bnorm : 0.0;
        if (!std::isfinite(rel)) break;
        if (rel <= options.tolerance) {
            converged = true;
            break;
        }
        if (used >= options.max_sweeps) break;
        for (size_t j = 0; j < n; ++j) v[0][j] = r[j] / beta;
        std::fill(gvec.begin(), gvec.end(), 0.0);
        gvec[0] = beta;
        int k = 0;
        for (; k < m && used < options.max_sweeps && !cancel::cancelled(); ++k) {
            apply(v[k], v[k + 1]);
            ++used;
            for (int j = 0; j <= k; ++j) {
                const double hij = dot(v[k + 1], v[j]);
                h[j * m + k] = hij;
                for (size_t t = 0; t < n; ++t) v[k + 1][t] -= hij * v[j][t];
            }
            const double hk = std::sqrt(dot(v[k + 1], v[k + 1]));
            h[(k + 1) * m + k] = hk;
            if (hk > 0.0)
                for (size_t t = 0; t < n; ++t) v[k + 1][t] /= hk;
            for (int j = 0; j < k; ++j) {
                const double a = h[j * m + k], c = h[(j + 1) * m + k];
                h[j * m + k] = cs[j] * a + sn[j] * c;
                h[(j + 1) * m + k] = -sn[j] * a + cs[j] * c;
            }
            const double a = h[k * m + k], c = h[(k + 1) * m + k];
            const double d = std::hypot(a, c);
            cs[k] = d > 0.0 ? a / d : 1.0;
            sn[k] = d > 0.0 ? c / d : 0.0;
            h[k * m + k] = d;
            h[(k + 1) * m + k] = 0.0;
            gvec[k + 1] = -sn[k] * gvec[k];
            gvec[k] = cs[k] * gvec[k];
            if (std::abs(gvec[k + 1]) <= 0.1 * options.tolerance * bnorm || hk == 0.0) {
                ++k;
                break;
            }
        }
        // Back substitution and update.
        std::vector<double> y(k, 0.0);
        for (int j = k - 1; j >= 0; --j) {
            double sum = gvec[j];
            for (int t = j + 1; t < k; ++t) sum -= h[j * m + t] * y[t];
            y[j] = h[j * m + j] != 0.0 ? sum / h[j * m + j] : 0.0;
        }
        for (int j = 0; j < k; ++j)
            for (size_t t = 0; t < n; ++t) x[t] += y[j] * v[j][t];
    }
    return rel;
}

CalcError block_not_converged(const SnProblem& problem, size_t begin, size_t end, double rel, int used,
                              const SnOptions& options, const char* prefix) {
    std::string where = group_name(problem.structure, begin);
    if (end - begin > 1) where = "the block of " + where + " to " + group_name(problem.structure, end - 1);
    return CalcError::not_converged("no convergence in " + std::string(prefix) + where + ": relative residual " +
                                    number(rel) + " after " + std::to_string(used) + " sweeps of the block (tolerance " +
                                    number(options.tolerance) + ")");
}

}  // namespace

void gauss_legendre(int n, std::vector<double>& mu, std::vector<double>& weight) {
    mu.assign(n, 0.0);
    weight.assign(n, 0.0);
    // P_n'(x) by the three-term recurrence; P_n(x) through `value`.
    auto derivative = [n](double x, double& value) {
        double p0 = 1.0, p1 = x;
        for (int j = 2; j <= n; ++j) {
            const double p2 = ((2.0 * j - 1.0) * x * p1 - (j - 1.0) * p0) / j;
            p0 = p1;
            p1 = p2;
        }
        value = p1;
        return n * (x * p1 - p0) / (x * x - 1.0);
    };
    for (int k = 0; k < (n + 1) / 2; ++k) {
        double x = std::cos(kPi * (k + 0.75) / (n + 0.5));
        double value = 0.0;
        for (int it = 0; it < 100; ++it) {
            const double dp = derivative(x, value);
            const double dx = value / dp;
            x -= dx;
            if (std::abs(dx) < 1e-16) break;
        }
        const double dp = derivative(x, value);
        const double wk = 2.0 / ((1.0 - x * x) * dp * dp);
        mu[k] = -x;
        mu[n - 1 - k] = x;
        weight[k] = weight[n - 1 - k] = wk;
    }
}

int effective_legendre_order(const SnProblem& problem, const SnOptions& options) {
    int order = options.legendre_order < 0 ? 1 << 20 : options.legendre_order;
    bool any = false;
    for (const MacroConstants& m : problem.materials) {
        if (m.transfer.empty()) continue;
        order = std::min(order, static_cast<int>(m.transfer.size()) - 1);
        any = true;
    }
    return any ? order : std::max(0, std::min(order, 0));
}

// One block of groups coupled by upscatter: solves (I - T) x = b by GMRES, T the sweep of the
// in-block transfer, which `sweep_group(g, x, y)` applies to group g of x into y (one group's
// moments). Forward and adjoint differ only in that sweep.
struct BlockSolve {
    double residual = 0.0;
    int used = 0;
    bool converged = false;
};

template <class SweepGroup>
BlockSolve solve_block(size_t begin, size_t end, size_t per_group, const std::vector<double>& b, std::vector<double>& x,
                       const SnOptions& options, SweepGroup&& sweep_group) {
    std::vector<double> swept(per_group);
    auto apply = [&](const std::vector<double>& in, std::vector<double>& y) {
        for (size_t g = begin; g < end; ++g) {
            const size_t k = (g - begin) * per_group;
            sweep_group(g, in.data(), swept.data());
            for (size_t j = 0; j < per_group; ++j) y[k + j] = in[k + j] - swept[j];
        }
    };
    BlockSolve out;
    out.residual = gmres(apply, b, x, options, out.used, out.converged);
    return out;
}

Status check_problem(const SnProblem& problem, const SnOptions& options) {
    auto bad = [](std::string detail) { return CalcError::invalid_option(std::move(detail)); };
    if (options.quadrature_order < 2 || options.quadrature_order % 2 != 0 || options.quadrature_order > 256)
        return bad("quadrature order must be an even number from 2 to 256, got " +
                   std::to_string(options.quadrature_order));
    if (!(options.tolerance > 0.0 && options.tolerance < 1.0))
        return bad("tolerance must lie between 0 and 1, got " + number(options.tolerance));
    if (options.max_sweeps < 1) return bad("max_sweeps must be at least 1");
    if (options.restart < 1) return bad("restart must be at least 1");
    const size_t G = problem.structure.groups();
    const auto& e = problem.mesh.edges;
    if (problem.mesh.cells() == 0 || e.size() != problem.mesh.cells() + 1 || e[0] != 0.0)
        return bad("the radial mesh needs edges from 0 and one material per cell");
    for (size_t i = 0; i + 1 < e.size(); ++i)
        if (!(e[i + 1] > e[i]) || !std::isfinite(e[i + 1])) return bad("radial mesh edges must ascend");
    for (int m : problem.mesh.material)
        if (m >= static_cast<int>(problem.materials.size())) return bad("a cell names a material that is not given");
    for (const MacroConstants& m : problem.materials) {
        if (m.groups != G || m.total.size() != G) return bad("material constants have the wrong number of groups");
        for (const auto& t : m.transfer)
            if (t.size() != G * G) return bad("a transfer matrix has the wrong size");
    }
    return ok_status();
}

Status add_point_source(const SnProblem& problem, const PointSource& source, int legendre_order,
                        std::vector<double>& fixed, std::vector<double>& uncollided_cell,
                        std::vector<double>& uncollided_surface) {
    const size_t G = problem.structure.groups();
    const size_t I = problem.mesh.cells();
    const size_t M = static_cast<size_t>(legendre_order) + 1;
    const auto& edges = problem.mesh.edges;
    const auto& material = problem.mesh.material;
    if (source.rows.size() != source.weights.size())
        return CalcError::invalid_option("one weight per source line is needed");
    if (fixed.size() != G * M * I || uncollided_cell.size() != I)
        return CalcError::invalid_option("the point source's moments have the wrong size");
    for (size_t k = 0; k < source.rows.size(); ++k) {
        const auto& rows = source.rows[k];
        const double weight = source.weights[k];
        if (rows.size() != problem.materials.size())
            return CalcError::invalid_option("one first-collision row per material is needed");
        // Uncollided flux of the line, e^-tau(r) / (4 pi r^2), averaged over each cell
        // exactly: (1 / V) * int e^-tau dr over the cell, V the cell volume / (4 pi).
        double tau = 0.0;
        for (size_t i = 0; i < I; ++i) {
            const int m = material[i];
            const double sigma = m < 0 ? 0.0 : rows[m].total;
            const double dr = edges[i + 1] - edges[i];
            const double x = sigma * dr;
            const double integral = x > 1e-8 ? std::exp(-tau) * (-std::expm1(-x)) / sigma : std::exp(-tau) * dr;
            const double volume = (edges[i + 1] * edges[i + 1] * edges[i + 1] - edges[i] * edges[i] * edges[i]) / 3.0;
            const double line_flux = weight * integral / (kFourPi * volume);
            uncollided_cell[i] += line_flux;
            tau += x;
            if (m < 0) continue;
            const auto& row = rows[m].row;
            for (size_t l = 0; l < M && l < row.size(); ++l) {
                if (row[l].size() != G) return CalcError::invalid_option("a first-collision row has the wrong size");
                for (size_t g = 0; g < G; ++g) fixed[(g * M + l) * I + i] += row[l][g] * line_flux;
            }
        }
        const double R = edges[I];
        uncollided_surface.push_back(weight * std::exp(-tau) / (kFourPi * R * R));
    }
    return ok_status();
}

Result<SnSolution> solve(const SnProblem& problem, const PointSource* source, const SnOptions& options) {
    OMBREL_CHECK(check_problem(problem, options));
    const size_t G = problem.structure.groups();
    const size_t I = problem.mesh.cells();
    const int L = effective_legendre_order(problem, options);
    const size_t M = static_cast<size_t>(L) + 1;
    const size_t per_group = M * I;
    const auto& material = problem.mesh.material;

    SnSolution out;
    out.groups = G;
    out.cells = I;
    out.legendre_order = L;
    out.surface_flux.assign(G, 0.0);
    out.scalar_flux.assign(G * I, 0.0);
    out.uncollided_cell_flux.assign(I, 0.0);

    // Fixed source moments of every group: the volume source, then the first-collision source.
    std::vector<double> fixed(G * per_group, 0.0);
    if (!problem.volume_source.empty()) {
        if (problem.volume_source.size() != G * per_group)
            return CalcError::invalid_option("the volume source has the wrong size");
        fixed = problem.volume_source;
    }
    if (source != nullptr)
        OMBREL_CHECK(add_point_source(problem, *source, L, fixed, out.uncollided_cell_flux, out.uncollided_surface_flux));

    Sweeper sweeper(problem, options.quadrature_order, L);
    std::vector<double> phi(G * per_group, 0.0);  // converged collided moments, all groups
    auto incoming = [&](size_t g) { return problem.boundary_flux.empty() ? 0.0 : problem.boundary_flux[g]; };

    // Adds the transfer from groups [from_begin, from_end) into group g, moments x laid out
    // per group from from_begin, to s (one group's moments).
    auto add_transfer = [&](size_t g, size_t from_begin, size_t from_end, const double* x, double* s) {
        for (size_t i = 0; i < I; ++i) {
            const int m = material[i];
            if (m < 0) continue;
            const MacroConstants& c = problem.materials[m];
            for (size_t l = 0; l < M; ++l) {
                const double* row = &c.transfer[l][g * G];
                double sum = 0.0;
                for (size_t f = from_begin; f < from_end; ++f) sum += row[f] * x[((f - from_begin) * M + l) * I + i];
                s[l * I + i] += sum;
            }
        }
    };

    std::vector<double> s(per_group);
    for (const auto& [begin, end] : group_blocks(problem)) {
        const size_t n = (end - begin) * per_group;
        // Right-hand side: the sweep of the fixed source and of the transfer from the groups
        // already solved.
        std::vector<double> b(n, 0.0);
        bool any_source = false;
        for (size_t g = begin; g < end; ++g) {
            std::copy(&fixed[g * per_group], &fixed[g * per_group] + per_group, s.begin());
            add_transfer(g, 0, begin, phi.data(), s.data());
            const bool zero = std::all_of(s.begin(), s.end(), [](double v) { return v == 0.0; }) && incoming(g) == 0.0;
            if (zero) continue;
            any_source = true;
            sweeper.sweep(g, s.data(), incoming(g), &b[(g - begin) * per_group]);
            ++out.sweeps;
        }
        if (!any_source) continue;
        std::vector<double> x;
        const BlockSolve solved = solve_block(begin, end, per_group, b, x, options, [&](size_t g, const double* in, double* y) {
            std::fill(s.begin(), s.end(), 0.0);
            add_transfer(g, begin, end, in, s.data());
            sweeper.sweep(g, s.data(), 0.0, y);
            ++out.sweeps;
        });
        if (!solved.converged)
            return block_not_converged(problem, begin, end, solved.residual, solved.used, options, "");
        out.residual = std::max(out.residual, solved.residual);
        // One last sweep with the converged source: the moments and the surface flux.
        for (size_t g = begin; g < end; ++g) {
            std::copy(&fixed[g * per_group], &fixed[g * per_group] + per_group, s.begin());
            add_transfer(g, 0, begin, phi.data(), s.data());
            add_transfer(g, begin, end, x.data(), s.data());
            out.surface_flux[g] = sweeper.sweep(g, s.data(), incoming(g), &phi[g * per_group]);
            ++out.sweeps;
        }
    }
    for (size_t g = 0; g < G; ++g)
        for (size_t i = 0; i < I; ++i) out.scalar_flux[g * I + i] = phi[g * per_group + i];
    return out;
}

Result<SnAdjoint> solve_adjoint(const SnProblem& problem, std::span<const double> response, size_t first_group,
                                const SnOptions& options) {
    OMBREL_CHECK(check_problem(problem, options));
    const size_t G = problem.structure.groups();
    const size_t I = problem.mesh.cells();
    const int L = effective_legendre_order(problem, options);
    const size_t M = static_cast<size_t>(L) + 1;
    const size_t per_group = M * I;
    const auto& material = problem.mesh.material;
    if (response.size() != G) return CalcError::invalid_option("the adjoint needs one response value per group");
    for (double h : response)
        if (!std::isfinite(h)) return CalcError::invalid_option("the adjoint's response is not finite");

    SnAdjoint out;
    out.groups = G;
    out.cells = I;
    out.legendre_order = L;
    std::vector<double>& importance = out.source_importance;  // u, the unknown of every group
    importance.assign(G * per_group, 0.0);

    // Adds the transposed transfer out of group g into the groups [to_begin, to_end), their
    // importance x laid out per group from to_begin, to a (one group's flux moments).
    auto add_transfer = [&](size_t g, size_t to_begin, size_t to_end, const double* x, double* a) {
        for (size_t i = 0; i < I; ++i) {
            const int m = material[i];
            if (m < 0) continue;
            const MacroConstants& c = problem.materials[m];
            for (size_t l = 0; l < M; ++l) {
                const double* t = c.transfer[l].data();
                double sum = 0.0;
                for (size_t to = to_begin; to < to_end; ++to)
                    sum += t[to * G + g] * x[((to - to_begin) * M + l) * I + i];
                a[l * I + i] += sum;
            }
        }
    };

    Sweeper sweeper(problem, options.quadrature_order, L);
    std::vector<double> a(per_group);
    const auto blocks = group_blocks(problem);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        const auto [begin, end] = *it;
        if (end <= first_group) break;
        if (begin < first_group)
            return CalcError::invalid_option("the adjoint's first group splits an upscatter block");
        const size_t n = (end - begin) * per_group;
        // Right-hand side: the transposed sweep of the response and of the transfer into the
        // groups already solved.
        std::vector<double> b(n, 0.0);
        bool any_source = false;
        for (size_t g = begin; g < end; ++g) {
            std::fill(a.begin(), a.end(), 0.0);
            if (end < G) add_transfer(g, end, G, &importance[end * per_group], a.data());
            const bool zero = response[g] == 0.0 && std::all_of(a.begin(), a.end(), [](double v) { return v == 0.0; });
            if (zero) continue;
            any_source = true;
            sweeper.sweep_transpose(g, a.data(), response[g], &b[(g - begin) * per_group]);
            ++out.sweeps;
        }
        if (!any_source) continue;
        std::vector<double> x;
        const BlockSolve solved = solve_block(begin, end, per_group, b, x, options, [&](size_t g, const double* in, double* y) {
            std::fill(a.begin(), a.end(), 0.0);
            add_transfer(g, begin, end, in, a.data());
            sweeper.sweep_transpose(g, a.data(), 0.0, y);
            ++out.sweeps;
        });
        if (!solved.converged)
            return block_not_converged(problem, begin, end, solved.residual, solved.used, options, "the adjoint of ");
        out.residual = std::max(out.residual, solved.residual);
        std::copy(x.begin(), x.end(), importance.begin() + static_cast<std::ptrdiff_t>(begin * per_group));
    }
    return out;
}

}  // namespace ombrel::transport
