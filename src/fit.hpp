// Fitted forms of build-up factors across Monte Carlo points, and the
// multi-quantity fit record built from them.
//
// Three forms: the Shin-Ishii double exponential and the power saturator on
// one axis (weighted least squares by a deterministic multi-start Nelder-Mead
// search), and a thin-plate spline of ln(B) over any number of axes (one dense
// linear solve). Fitting never fails: bad data gives a poor fit.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace ombrel::fit {

// A * exp(-a1 x) + (1 - A) * exp(-a2 x); negative decay constants grow with depth.
struct ShinIshii {
    double a;
    double a1;
    double a2;
};

// A * max(x, 1e-12)^p * (1 - exp(-c x)): starts at zero and grows with depth.
struct PowerSaturator {
    double a;
    double p;
    double c;
};

// Radial-basis interpolant with kernel r^2 ln r plus an affine part, over
// coordinates divided by per-axis scales.
struct ThinPlateSpline {
    std::vector<double> centres;  // n * d normalised training points, point-major
    std::vector<double> weights;  // n radial weights
    std::vector<double> poly;     // d + 1: constant term, then one slope per axis
    std::vector<double> scales;   // d per-axis divisors
    std::size_t n = 0;
    std::size_t d = 0;
    bool log = true;  // models ln(B); predictions are exponentiated
};

// One fitted form. Immutable once fitted.
class FitForm {
public:
    using Variant = std::variant<ShinIshii, PowerSaturator, ThinPlateSpline>;

    FitForm(ShinIshii f) : form_(f) {}
    FitForm(PowerSaturator f) : form_(f) {}
    FitForm(ThinPlateSpline f) : form_(std::move(f)) {}

    const Variant& variant() const { return form_; }

    // Value at `point`. The 1-D forms read point[0], the spline point[0..d-1];
    // a shorter point yields NaN.
    double predict(std::span<const double> point) const;

private:
    Variant form_;
};

// Thin-plate kernel: r^2 ln r for r >= 1e-12, else 0.
double tps_kernel(double r);

// Weighted least-squares fits; xs, ys and sigmas (absolute standard deviations
// of ys) have equal lengths.
ShinIshii fit_shin_ishii(std::span<const double> xs, std::span<const double> ys, std::span<const double> sigmas);
PowerSaturator fit_power_saturator(std::span<const double> xs, std::span<const double> ys,
                                   std::span<const double> sigmas);

// Spline of ln(ys) through n points of d coordinates (point-major), smoothed per
// point by the relative standard deviation sigmas[i] / ys[i]. A singular system
// (pivot below 1e-15) is solved in the least-squares sense with minimum norm.
ThinPlateSpline fit_thin_plate_spline(std::span<const double> points, std::size_t n, std::size_t d,
                                      std::span<const double> ys, std::span<const double> sigmas);

// Which form a fit record uses for its quantities.
enum class FitModel {
    Auto,             // Shin-Ishii on one axis, spline on more
    ShinIshii,        // Shin-Ishii; one axis only
    ThinPlateSpline,  // spline, also on one axis
};

// An axis on which a point lies outside the training range [lo, hi].
struct ExtrapolatedAxis {
    std::size_t axis;
    double x;
    double lo;
    double hi;
};

// Per quantity key: build-up factors and their absolute standard deviations,
// one of each per training point.
using FitData = std::unordered_map<std::string, std::pair<std::vector<double>, std::vector<double>>>;

// Build-up factors of several quantities fitted across training points in an
// axis space. Totals "dose-<geo>-total" whose neutron and coupled-photon parts are
// fitted are predicted as the sum of those two fits.
class BuildupFit {
public:
    // Fits every quantity of `data` over `points` (n_points * n_dims doubles,
    // point-major). Fails only for model ShinIshii with n_dims != 1.
    // Returns the record, or the text of the reason it cannot be built.
    static std::variant<BuildupFit, std::string> create(std::vector<std::string> axis_names, std::span<const double> points,
                                    std::size_t n_points, std::size_t n_dims, FitData data, FitModel model);

    // A record from fits made earlier (the state of a saved record), not refitted. Refuses
    // inconsistent shapes: one range per axis, and splines whose arrays match their n and d.
    static std::variant<BuildupFit, std::string> restore(
        std::vector<std::string> axis_names, std::vector<std::pair<double, double>> axis_ranges,
        std::unordered_map<std::string, FitForm> fits,
        std::unordered_map<std::string, std::vector<std::string>> composites, FitModel model);

    // Build-up factor of `quantity` at `point`; absent when the quantity has no fit.
    // Never clamps to the training range.
    std::optional<double> predict(const std::string& quantity, std::span<const double> point) const;

    // Axes on which `point` lies outside the training range (NaN counts as outside), in axis order.
    std::vector<ExtrapolatedAxis> is_extrapolated(std::span<const double> point) const;

    const std::vector<std::string>& axis_names() const { return axis_names_; }
    const std::vector<std::pair<double, double>>& axis_ranges() const { return axis_ranges_; }
    const std::unordered_map<std::string, FitForm>& fits() const { return fits_; }
    const std::unordered_map<std::string, std::vector<std::string>>& composites() const { return composites_; }
    std::size_t n_dims() const { return n_dims_; }
    FitModel model() const { return model_; }

private:
    BuildupFit() = default;

    std::vector<std::string> axis_names_;
    std::vector<std::pair<double, double>> axis_ranges_;
    std::unordered_map<std::string, FitForm> fits_;
    std::unordered_map<std::string, std::vector<std::string>> composites_;
    std::size_t n_dims_ = 0;
    FitModel model_ = FitModel::Auto;
};

}  // namespace ombrel::fit
