#include "fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <type_traits>

namespace ombrel::fit {

namespace {

constexpr double kInvalid = 1e30;  // objective of a parameter vector that cannot be scored
constexpr double kPivotFloor = 1e-15;

using Params = std::array<double, 3>;

double shin_ishii_value(const ShinIshii& f, double x) {
    return f.a * std::exp(-f.a1 * x) + (1.0 - f.a) * std::exp(-f.a2 * x);
}

double power_saturator_value(const PowerSaturator& f, double x) {
    return f.a * std::pow(std::fmax(x, 1e-12), f.p) * (1.0 - std::exp(-f.c * x));
}

double spline_value(const ThinPlateSpline& f, std::span<const double> x) {
    const std::size_t d = f.d;
    double s = f.poly[0];
    for (std::size_t j = 0; j < d; ++j) s += f.poly[j + 1] * (x[j] / f.scales[j]);
    for (std::size_t k = 0; k < f.n; ++k) {
        double r2 = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
            const double diff = x[j] / f.scales[j] - f.centres[k * d + j];
            r2 += diff * diff;
        }
        s += f.weights[k] * tps_kernel(std::sqrt(r2));
    }
    return f.log ? std::exp(s) : s;
}

// Largest value of `values` and `floor`; NaN entries are ignored.
double max_with_floor(std::span<const double> values, double floor) {
    double m = floor;
    for (double v : values)
        if (v > m) m = v;
    return m;
}

// Downhill simplex search from `start` with per-parameter offsets `step`.
// Returns the best vertex and its (re-evaluated) objective.
template <class Objective>
std::pair<Params, double> nelder_mead(const Objective& objective, const Params& start, const Params& step) {
    std::array<Params, 4> x;
    std::array<double, 4> f;
    for (std::size_t i = 0; i < 4; ++i) {
        x[i] = start;
        if (i > 0) x[i][i - 1] += step[i - 1];
        f[i] = objective(x[i]);
    }
    for (int iter = 0; iter < 1000; ++iter) {
        std::array<std::size_t, 4> order{0, 1, 2, 3};
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return f[a] < f[b]; });
        std::array<Params, 4> xs;
        std::array<double, 4> fs;
        for (std::size_t i = 0; i < 4; ++i) {
            xs[i] = x[order[i]];
            fs[i] = f[order[i]];
        }
        x = xs;
        f = fs;

        if (std::abs(f[3] - f[0]) < (std::abs(f[0]) + 1.0) * 1e-10) break;

        Params c;
        for (std::size_t k = 0; k < 3; ++k) c[k] = (x[0][k] + x[1][k] + x[2][k]) / 3.0;

        // xr = c + 1.0 * (c - x3)
        const Params xr{c[0] + 1.0 * (c[0] - x[3][0]), c[1] + 1.0 * (c[1] - x[3][1]), c[2] + 1.0 * (c[2] - x[3][2])};
        const double fr = objective(xr);
        if (fr < f[0]) {
            const Params xe{c[0] + 2.0 * (xr[0] - c[0]), c[1] + 2.0 * (xr[1] - c[1]), c[2] + 2.0 * (xr[2] - c[2])};
            const double fe = objective(xe);
            if (fe < fr) {
                x[3] = xe;
                f[3] = fe;
            } else {
                x[3] = xr;
                f[3] = fr;
            }
        } else if (fr < f[2]) {
            x[3] = xr;
            f[3] = fr;
        } else {
            const Params xc{c[0] + 0.5 * (x[3][0] - c[0]), c[1] + 0.5 * (x[3][1] - c[1]), c[2] + 0.5 * (x[3][2] - c[2])};
            const double fc = objective(xc);
            if (fc < f[3]) {
                x[3] = xc;
                f[3] = fc;
            } else {
                for (std::size_t i = 1; i < 4; ++i) {
                    for (std::size_t k = 0; k < 3; ++k) x[i][k] = x[0][k] + 0.5 * (x[i][k] - x[0][k]);
                    f[i] = objective(x[i]);
                }
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < 4; ++i)
        if (f[i] < f[best]) best = i;
    return {x[best], objective(x[best])};
}

// Runs the simplex search from every start in order; an earlier start wins ties.
template <class Objective, std::size_t N>
Params multi_start(const Objective& objective, const std::array<Params, N>& starts, const Params& step) {
    Params best = starts[0];
    double best_value = std::numeric_limits<double>::infinity();
    for (const Params& s : starts) {
        const auto [x, value] = nelder_mead(objective, s, step);
        if (std::isfinite(value) && value < best_value) {
            best = x;
            best_value = value;
        }
    }
    return best;
}

// Eigen-decomposition of the symmetric matrix a (n x n, row-major): on return d
// holds the eigenvalues and the columns of a the orthonormal eigenvectors.
// Householder reduction to tridiagonal form, then the implicit QL method.
void symmetric_eigen(std::vector<double>& a, std::size_t n, std::vector<double>& d) {
    d.assign(n, 0.0);
    if (n == 0) return;
    std::vector<double> e(n, 0.0);
    const auto v = [&](std::size_t i, std::size_t k) -> double& { return a[i * n + k]; };

    for (std::size_t j = 0; j < n; ++j) d[j] = v(n - 1, j);
    for (std::size_t i = n - 1; i > 0; --i) {
        double scale = 0.0, h = 0.0;
        for (std::size_t k = 0; k < i; ++k) scale += std::abs(d[k]);
        if (scale == 0.0) {
            e[i] = d[i - 1];
            for (std::size_t j = 0; j < i; ++j) {
                d[j] = v(i - 1, j);
                v(i, j) = 0.0;
                v(j, i) = 0.0;
            }
        } else {
            for (std::size_t k = 0; k < i; ++k) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            double f = d[i - 1];
            double g = std::sqrt(h);
            if (f > 0) g = -g;
            e[i] = scale * g;
            h -= f * g;
            d[i - 1] = f - g;
            for (std::size_t j = 0; j < i; ++j) e[j] = 0.0;
            for (std::size_t j = 0; j < i; ++j) {
                f = d[j];
                v(j, i) = f;
                g = e[j] + v(j, j) * f;
                for (std::size_t k = j + 1; k < i; ++k) {
                    g += v(k, j) * d[k];
                    e[k] += v(k, j) * f;
                }
                e[j] = g;
            }
            f = 0.0;
            for (std::size_t j = 0; j < i; ++j) {
                e[j] /= h;
                f += e[j] * d[j];
            }
            const double hh = f / (h + h);
            for (std::size_t j = 0; j < i; ++j) e[j] -= hh * d[j];
            for (std::size_t j = 0; j < i; ++j) {
                f = d[j];
                g = e[j];
                for (std::size_t k = j; k < i; ++k) v(k, j) -= f * e[k] + g * d[k];
                d[j] = v(i - 1, j);
                v(i, j) = 0.0;
            }
        }
        d[i] = h;
    }
    // Accumulate the transformations.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        v(n - 1, i) = v(i, i);
        v(i, i) = 1.0;
        const double h = d[i + 1];
        if (h != 0.0) {
            for (std::size_t k = 0; k <= i; ++k) d[k] = v(k, i + 1) / h;
            for (std::size_t j = 0; j <= i; ++j) {
                double g = 0.0;
                for (std::size_t k = 0; k <= i; ++k) g += v(k, i + 1) * v(k, j);
                for (std::size_t k = 0; k <= i; ++k) v(k, j) -= g * d[k];
            }
        }
        for (std::size_t k = 0; k <= i; ++k) v(k, i + 1) = 0.0;
    }
    for (std::size_t j = 0; j < n; ++j) {
        d[j] = v(n - 1, j);
        v(n - 1, j) = 0.0;
    }
    v(n - 1, n - 1) = 1.0;
    e[0] = 0.0;

    // Implicit QL iterations on the tridiagonal matrix.
    for (std::size_t i = 1; i < n; ++i) e[i - 1] = e[i];
    e[n - 1] = 0.0;
    double f = 0.0, tst1 = 0.0;
    const double eps = std::numeric_limits<double>::epsilon();
    for (std::size_t l = 0; l < n; ++l) {
        tst1 = std::max(tst1, std::abs(d[l]) + std::abs(e[l]));
        std::size_t m = l;
        while (m < n - 1 && !(std::abs(e[m]) <= eps * tst1)) ++m;
        if (m > l) {
            for (int iter = 0; iter < 200; ++iter) {
                double g = d[l];
                double p = (d[l + 1] - g) / (2.0 * e[l]);
                double r = std::hypot(p, 1.0);
                if (p < 0) r = -r;
                d[l] = e[l] / (p + r);
                d[l + 1] = e[l] * (p + r);
                const double dl1 = d[l + 1];
                double h = g - d[l];
                for (std::size_t i = l + 2; i < n; ++i) d[i] -= h;
                f += h;
                p = d[m];
                double c = 1.0, c2 = 1.0, c3 = 1.0, s = 0.0, s2 = 0.0;
                const double el1 = e[l + 1];
                for (std::size_t i = m; i-- > l;) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e[i];
                    h = c * p;
                    r = std::hypot(p, e[i]);
                    e[i + 1] = s * r;
                    s = e[i] / r;
                    c = p / r;
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);
                    for (std::size_t k = 0; k < n; ++k) {
                        h = v(k, i + 1);
                        v(k, i + 1) = s * v(k, i) + c * h;
                        v(k, i) = c * v(k, i) - s * h;
                    }
                }
                p = -s * s2 * c3 * el1 * e[l] / dl1;
                e[l] = s * p;
                d[l] = c * p;
                if (!(std::abs(e[l]) > eps * tst1)) break;
            }
        }
        d[l] += f;
        e[l] = 0.0;
    }
}

// Solves the symmetric system m z = b in the least-squares sense with minimum
// norm, through the eigen-decomposition of m; eigenvalues below 1e-12 of the
// largest in magnitude count as zero.
std::vector<double> symmetric_min_norm_solve(std::vector<double> m, std::size_t n, const std::vector<double>& b) {
    std::vector<double> lambda;
    symmetric_eigen(m, n, lambda);
    double largest = 0.0;
    for (double l : lambda) largest = std::max(largest, std::abs(l));
    std::vector<double> z(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        if (!(std::abs(lambda[k]) > 1e-12 * largest)) continue;
        double proj = 0.0;
        for (std::size_t i = 0; i < n; ++i) proj += m[i * n + k] * b[i];
        const double coef = proj / lambda[k];
        for (std::size_t i = 0; i < n; ++i) z[i] += coef * m[i * n + k];
    }
    return z;
}

// Gaussian elimination with partial pivoting (first largest pivot on ties).
// Returns false, leaving m and b partly reduced, when a pivot falls below 1e-15.
bool gauss_solve(std::vector<double>& m, std::size_t n, std::vector<double>& b) {
    const auto at = [&](std::size_t i, std::size_t k) -> double& { return m[i * n + k]; };
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        double largest = std::abs(at(col, col));
        for (std::size_t r = col + 1; r < n; ++r) {
            if (std::abs(at(r, col)) > largest) {
                largest = std::abs(at(r, col));
                pivot = r;
            }
        }
        if (largest < kPivotFloor) return false;
        if (pivot != col) {
            for (std::size_t k = 0; k < n; ++k) std::swap(at(col, k), at(pivot, k));
            std::swap(b[col], b[pivot]);
        }
        for (std::size_t r = col + 1; r < n; ++r) {
            const double factor = at(r, col) / at(col, col);
            for (std::size_t k = col; k < n; ++k) at(r, k) -= factor * at(col, k);
            b[r] -= factor * b[col];
        }
    }
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t k = i + 1; k < n; ++k) s -= at(i, k) * b[k];
        b[i] = s / at(i, i);
    }
    return true;
}

}  // namespace

double tps_kernel(double r) { return r >= 1e-12 ? r * r * std::log(r) : 0.0; }

double FitForm::predict(std::span<const double> point) const {
    return std::visit(
        [&](const auto& f) -> double {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, ThinPlateSpline>) {
                if (point.size() < f.d) return std::numeric_limits<double>::quiet_NaN();
                return spline_value(f, point);
            } else {
                if (point.empty()) return std::numeric_limits<double>::quiet_NaN();
                if constexpr (std::is_same_v<T, ShinIshii>)
                    return shin_ishii_value(f, point[0]);
                else
                    return power_saturator_value(f, point[0]);
            }
        },
        form_);
}

ShinIshii fit_shin_ishii(std::span<const double> xs, std::span<const double> ys, std::span<const double> sigmas) {
    const std::size_t n = std::min({xs.size(), ys.size(), sigmas.size()});
    double xmax = -std::numeric_limits<double>::infinity();
    for (double x : xs)
        if (x > xmax) xmax = x;
    std::array<double, 100> checks;
    for (int k = 0; k < 100; ++k) checks[k] = (k / 99.0) * 3.0 * xmax;

    const auto objective = [&](const Params& p) {
        const ShinIshii f{p[0], p[1], p[2]};
        double chi2 = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = (shin_ishii_value(f, xs[i]) - ys[i]) / sigmas[i];
            chi2 += r * r;
            if (!std::isfinite(chi2)) return kInvalid;
        }
        double penalty = 0.0;
        for (double t : checks) {
            const double v = shin_ishii_value(f, t);
            if (v < 0.0) penalty += v * v;
        }
        const double total = chi2 + 1000.0 * penalty;
        return std::isfinite(total) ? total : kInvalid;
    };
    static constexpr std::array<Params, 8> starts{{
        {0.5, 0.1, 0.1},
        {0.5, -0.1, 0.1},
        {0.5, -0.3, 0.3},
        {0.7, -0.1, -0.05},
        {0.7, 0.3, 0.5},
        {0.8, -0.2, 0.4},
        {0.5, -0.05, 0.0},
        {0.3, 0.0, 0.2},
    }};
    const Params best = multi_start(objective, starts, Params{0.2, 0.3, 0.3});
    return ShinIshii{best[0], best[1], best[2]};
}

PowerSaturator fit_power_saturator(std::span<const double> xs, std::span<const double> ys,
                                   std::span<const double> sigmas) {
    const std::size_t n = std::min({xs.size(), ys.size(), sigmas.size()});
    const double ymax = max_with_floor(ys, 1e-12);
    const double xmax = max_with_floor(xs, 1e-12);
    const double s = ymax / xmax;

    const auto objective = [&](const Params& p) {
        if (!(p[0] > 0.0 && p[1] >= 0.0 && p[2] > 0.0)) return kInvalid;
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) return kInvalid;
        const PowerSaturator f{p[0], p[1], p[2]};
        double chi2 = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = (power_saturator_value(f, xs[i]) - ys[i]) / sigmas[i];
            chi2 += r * r;
            if (!std::isfinite(chi2)) return kInvalid;
        }
        return chi2;
    };
    const std::array<Params, 6> starts{{
        {s, 1.0, 1.0},
        {s, 1.5, 0.5},
        {s, 0.5, 2.0},
        {2.0 * s, 1.2, 1.0},
        {0.5 * s, 0.8, 3.0},
        {s, 2.0, 0.3},
    }};
    const Params best = multi_start(objective, starts, Params{0.5 * s, 0.3, 0.5});
    return PowerSaturator{best[0], best[1], best[2]};
}

ThinPlateSpline fit_thin_plate_spline(std::span<const double> points, std::size_t n, std::size_t d,
                                      std::span<const double> ys, std::span<const double> sigmas) {
    ThinPlateSpline f;
    f.n = n;
    f.d = d;
    f.log = true;
    f.scales.assign(d, 1.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) f.scales[j] = std::max(f.scales[j], std::abs(points[i * d + j]));
    f.centres.resize(n * d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) f.centres[i * d + j] = points[i * d + j] / f.scales[j];

    const std::size_t size = n + d + 1;
    std::vector<double> m(size * size, 0.0), b(size, 0.0);
    const auto at = [&](std::size_t i, std::size_t k) -> double& { return m[i * size + k]; };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < n; ++k) {
            double r2 = 0.0;
            for (std::size_t j = 0; j < d; ++j) {
                const double diff = f.centres[i * d + j] - f.centres[k * d + j];
                r2 += diff * diff;
            }
            at(i, k) = tps_kernel(std::sqrt(r2));
        }
        const double rel = ys[i] > 1e-30 ? sigmas[i] / ys[i] : 0.05;
        at(i, i) += rel * rel;
        at(i, n) = 1.0;
        at(n, i) = 1.0;
        for (std::size_t j = 0; j < d; ++j) {
            at(i, n + 1 + j) = f.centres[i * d + j];
            at(n + 1 + j, i) = f.centres[i * d + j];
        }
        b[i] = std::log(std::fmax(ys[i], 1e-30));  // a NaN value counts as the floor
    }

    std::vector<double> z = b;
    std::vector<double> reduced = m;
    if (!gauss_solve(reduced, size, z)) z = symmetric_min_norm_solve(std::move(m), size, b);

    f.weights.assign(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
    f.poly.assign(z.begin() + static_cast<std::ptrdiff_t>(n), z.end());
    return f;
}

std::variant<BuildupFit, std::string> BuildupFit::create(std::vector<std::string> axis_names,
                                                         std::span<const double> points, std::size_t n_points,
                                                         std::size_t n_dims, FitData data, FitModel model) {
    if (model == FitModel::ShinIshii && n_dims != 1)
        return "model='shin_ishii' is only valid for 1D fits; got n_dims=" + std::to_string(n_dims);
    if (points.size() < n_points * n_dims) return std::string("fit points are shorter than n_points * n_dims");
    for (const auto& [key, series] : data)
        if (series.first.size() < n_points || series.second.size() < n_points)
            return "fit data for '" + key + "' is shorter than n_points";

    BuildupFit fit;
    fit.axis_names_ = std::move(axis_names);
    fit.n_dims_ = n_dims;
    fit.model_ = model;
    fit.axis_ranges_.reserve(n_dims);
    for (std::size_t j = 0; j < n_dims; ++j) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < n_points; ++i) {
            const double v = points[i * n_dims + j];
            if (std::isnan(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        fit.axis_ranges_.emplace_back(lo, hi);
    }

    const auto coords = points.first(n_points * n_dims);
    for (auto& [key, series] : data) {
        const std::span<const double> ys(series.first.data(), n_points);
        const std::span<const double> sigmas(series.second.data(), n_points);
        const bool one_axis = n_dims == 1;
        if (one_axis && key.ends_with("-coupled-photon")) {
            fit.fits_.emplace(key, fit_power_saturator(coords, ys, sigmas));
        } else if (model == FitModel::ShinIshii || (model == FitModel::Auto && one_axis)) {
            fit.fits_.emplace(key, fit_shin_ishii(coords, ys, sigmas));
        } else {
            fit.fits_.emplace(key, fit_thin_plate_spline(coords, n_points, n_dims, ys, sigmas));
        }
    }

    for (const auto& entry : data) {
        const std::string& key = entry.first;
        if (key.size() <= 10 || !key.starts_with("dose-") || !key.ends_with("-total")) continue;
        const std::string geo = key.substr(5, key.size() - 5 - 6);
        std::string neutron = "dose-" + geo + "-neutron";
        std::string photon = "dose-" + geo + "-coupled-photon";
        if (fit.fits_.contains(neutron) && fit.fits_.contains(photon)) {
            fit.fits_.erase(key);
            fit.composites_[key] = {std::move(neutron), std::move(photon)};
        }
    }
    return fit;
}

std::variant<BuildupFit, std::string> BuildupFit::restore(
    std::vector<std::string> axis_names, std::vector<std::pair<double, double>> axis_ranges,
    std::unordered_map<std::string, FitForm> fits, std::unordered_map<std::string, std::vector<std::string>> composites,
    FitModel model) {
    if (axis_ranges.size() != axis_names.size())
        return "fit state has " + std::to_string(axis_ranges.size()) + " axis ranges for " +
               std::to_string(axis_names.size()) + " axes";
    for (const auto& [key, form] : fits) {
        const auto* spline = std::get_if<ThinPlateSpline>(&form.variant());
        if (!spline) continue;
        const std::size_t n = spline->n, d = spline->d;
        // A spline evaluation reads exactly these lengths; anything else would read past them.
        if (n > spline->centres.max_size() / std::max<std::size_t>(d, 1) || spline->centres.size() != n * d ||
            spline->weights.size() != n || spline->poly.size() != d + 1 || spline->scales.size() != d)
            return "fit state of '" + key + "': spline arrays do not match n=" + std::to_string(n) +
                   " and d=" + std::to_string(d);
    }
    BuildupFit fit;
    fit.n_dims_ = axis_names.size();
    fit.axis_names_ = std::move(axis_names);
    fit.axis_ranges_ = std::move(axis_ranges);
    fit.fits_ = std::move(fits);
    fit.composites_ = std::move(composites);
    fit.model_ = model;
    return fit;
}

std::optional<double> BuildupFit::predict(const std::string& quantity, std::span<const double> point) const {
    if (const auto it = composites_.find(quantity); it != composites_.end()) {
        double total = 0.0;
        for (const std::string& part : it->second) {
            const auto f = fits_.find(part);
            if (f == fits_.end()) return std::nullopt;
            total += f->second.predict(point);
        }
        return total;
    }
    if (const auto it = fits_.find(quantity); it != fits_.end()) return it->second.predict(point);
    return std::nullopt;
}

std::vector<ExtrapolatedAxis> BuildupFit::is_extrapolated(std::span<const double> point) const {
    std::vector<ExtrapolatedAxis> out;
    for (std::size_t i = 0; i < axis_ranges_.size(); ++i) {
        const auto [lo, hi] = axis_ranges_[i];
        const double x = i < point.size() ? point[i] : std::numeric_limits<double>::quiet_NaN();
        if (!(lo <= x && x <= hi)) out.push_back({i, x, lo, hi});
    }
    return out;
}

}  // namespace ombrel::fit
