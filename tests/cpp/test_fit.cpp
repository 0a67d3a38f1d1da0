// Fit forms and their fitting: the parts Python cannot reach directly (the
// forms' own formulas, forced models, the singular spline system).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "fit.hpp"

using namespace ombrel::fit;

namespace {

// Deterministic standard normal deviates (xorshift + Box-Muller).
struct Noise {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    double uniform() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    }
    double normal() { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); }
};

double at(const FitForm& f, double x) { return f.predict(std::vector<double>{x}); }

}  // namespace

TEST(fit_form_formulas) {
    CHECK_CLOSE(at(ShinIshii{1.0, -0.1, 123.0}, 0.0), 1.0, 1e-15);
    CHECK_CLOSE(at(ShinIshii{1.0, -0.1, 123.0}, 10.0), std::exp(1.0), 1e-15);
    CHECK(at(PowerSaturator{2.0, 1.0, 1.0}, 0.0) == 0.0);
    CHECK_CLOSE(at(PowerSaturator{2.0, 1.0, 1.0}, 1.0), 2.0 * (1.0 - std::exp(-1.0)), 1e-15);
    CHECK(tps_kernel(0.0) == 0.0);
    CHECK(tps_kernel(1.0) == 0.0);
    CHECK_CLOSE(tps_kernel(2.0), 4.0 * std::log(2.0), 1e-15);
    // A short point has no value rather than reading past its end.
    CHECK(std::isnan(FitForm(ShinIshii{1, 0, 0}).predict(std::vector<double>{})));
}

TEST(shin_ishii_recovers_noisy_double_exponential) {
    const ShinIshii truth{0.6, -0.12, 0.05};
    Noise noise;
    std::vector<double> xs, ys, sig;
    for (int i = 0; i < 15; ++i) {
        const double x = 0.5 + 1.5 * i;
        const double b = at(truth, x);
        xs.push_back(x);
        sig.push_back(0.05 * b);
        ys.push_back(b * (1.0 + 0.05 * noise.normal()));
    }
    const FitForm fit = fit_shin_ishii(xs, ys, sig);
    double chi2_data = 0.0, chi2_truth = 0.0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        chi2_data += std::pow((at(fit, xs[i]) - ys[i]) / sig[i], 2);
        chi2_truth += std::pow((at(fit, xs[i]) - at(truth, xs[i])) / sig[i], 2);
    }
    // The fit is at least as close to the data as the truth is, and it stays
    // within the noise of the truth.
    double chi2_of_truth = 0.0;
    for (std::size_t i = 0; i < xs.size(); ++i) chi2_of_truth += std::pow((at(truth, xs[i]) - ys[i]) / sig[i], 2);
    CHECK(chi2_data <= chi2_of_truth * (1 + 1e-6));
    CHECK(chi2_truth / xs.size() < 1.0);
}

TEST(shin_ishii_exact_data_is_reproduced) {
    const ShinIshii truth{1.3, -0.04, 0.2};
    std::vector<double> xs, ys, sig;
    for (double x : {0.5, 1.0, 2.0, 4.0, 8.0, 12.0}) {
        xs.push_back(x);
        ys.push_back(at(truth, x));
        sig.push_back(0.02 * ys.back());
    }
    const FitForm fit = fit_shin_ishii(xs, ys, sig);
    for (std::size_t i = 0; i < xs.size(); ++i) CHECK_CLOSE(at(fit, xs[i]), ys[i], 1e-4);
}

TEST(power_saturator_fits_growing_data_and_tolerates_zeros) {
    const PowerSaturator truth{0.02, 1.1, 0.7};
    std::vector<double> xs, ys, sig;
    for (double x : {1.0, 2.0, 4.0, 7.0, 10.0, 15.0}) {
        xs.push_back(x);
        ys.push_back(at(truth, x));
        sig.push_back(0.03 * ys.back());
    }
    const FitForm fit = fit_power_saturator(xs, ys, sig);
    for (std::size_t i = 0; i < xs.size(); ++i) CHECK_CLOSE(at(fit, xs[i]), ys[i], 1e-3);

    // All-zero targets: the scale falls to 1e-12 / xmax and the fit stays finite and valid.
    const std::vector<double> zeros(xs.size(), 0.0), ones(xs.size(), 1.0);
    const PowerSaturator z = fit_power_saturator(xs, zeros, ones);
    CHECK(z.a > 0 && z.p >= 0 && z.c > 0);
    CHECK(std::abs(at(z, 5.0)) < 1e-9);
}

TEST(spline_zero_sigma_passes_through_training_points) {
    // Scattered 2-D points (one axis beyond 1 so that scaling matters).
    const std::vector<double> pts{0, 0, 1, 0.5, 2, 3, 0.3, 2.5, 1.7, 0.9, 3.5, 4.0, 2.2, 1.1};
    std::vector<double> ys, sig(7, 0.0);
    for (int i = 0; i < 7; ++i) ys.push_back(std::exp(0.3 * pts[2 * i] + 0.1 * pts[2 * i + 1] * pts[2 * i]) + 1.0);
    const FitForm fit = fit_thin_plate_spline(pts, 7, 2, ys, sig);
    for (int i = 0; i < 7; ++i) CHECK_CLOSE(fit.predict(std::span<const double>(pts).subspan(2 * i, 2)), ys[i], 1e-10);

    // Two points on one axis: the straight line through (x, ln y), exponentiated.
    const std::vector<double> xs{1.0, 3.0}, y2{2.0, 8.0}, s2{0.0, 0.0};
    const FitForm line = fit_thin_plate_spline(xs, 2, 1, y2, s2);
    CHECK_CLOSE(at(line, 2.0), 4.0, 1e-12);
    CHECK_CLOSE(at(line, 5.0), 32.0, 1e-12);
}

TEST(spline_sigma_smooths_towards_trend) {
    // A single outlier with a large relative sigma is not followed exactly.
    const std::vector<double> xs{1, 2, 3, 4, 5};
    const std::vector<double> ys{2, 4, 20, 16, 32};
    const std::vector<double> exact(5, 0.0);
    std::vector<double> loose{0.0, 0.0, 10.0, 0.0, 0.0};
    const FitForm e = fit_thin_plate_spline(xs, 5, 1, ys, exact);
    const FitForm s = fit_thin_plate_spline(xs, 5, 1, ys, loose);
    CHECK_CLOSE(at(e, 3.0), 20.0, 1e-10);
    CHECK(at(s, 3.0) < 15.0);
}

TEST(spline_singular_system_gives_finite_least_squares_fit) {
    // The second axis is the same at every point: the affine part is not determined.
    const std::vector<double> pts{1, 5, 2, 5, 4, 5, 7, 5};
    const std::vector<double> ys{1.5, 2.5, 5.0, 11.0}, sig(4, 0.0);
    const ThinPlateSpline f = fit_thin_plate_spline(pts, 4, 2, ys, sig);
    for (double w : f.weights) CHECK(std::isfinite(w));
    for (double p : f.poly) CHECK(std::isfinite(p));
    // Minimum norm: the normalised constant axis (u = 1) and the constant term share the offset equally.
    CHECK_CLOSE(f.poly[0], f.poly[2], 1e-9);
    const FitForm form(f);
    for (int i = 0; i < 4; ++i)
        CHECK_CLOSE(form.predict(std::span<const double>(pts).subspan(2 * i, 2)), ys[i], 1e-9);
    // Off the constant axis the fit moves smoothly (minimum-norm slope), not wildly.
    const double off = form.predict(std::vector<double>{3.0, 6.0});
    CHECK(std::isfinite(off) && off > 1.0 && off < 20.0);

    // Duplicated points with different targets and no smoothing: the least-squares
    // solution goes through their geometric mean.
    const std::vector<double> dup{1, 1, 2, 3};
    const std::vector<double> ydup{2.0, 8.0, 4.0, 10.0}, s0(4, 0.0);
    const FitForm d = fit_thin_plate_spline(dup, 4, 1, ydup, s0);
    CHECK_CLOSE(at(d, 1.0), 4.0, 1e-9);
    CHECK(std::isfinite(at(d, 2.5)));

    // No points at all: a constant 1.
    const FitForm none = fit_thin_plate_spline(std::vector<double>{}, 0, 2, std::vector<double>{}, std::vector<double>{});
    CHECK(none.predict(std::vector<double>{1.0, 2.0}) == 1.0);
}

TEST(buildup_fit_forced_models) {
    const std::vector<double> pts{1, 2, 4};
    FitData data;
    data["flux-neutron"] = {{1.5, 2.0, 3.0}, {0.01, 0.01, 0.01}};
    auto err = BuildupFit::create({"a", "b"}, std::vector<double>{1, 1, 2, 2, 4, 4}, 3, 2, data, FitModel::ShinIshii);
    CHECK(std::get<std::string>(err) == "model='shin_ishii' is only valid for 1D fits; got n_dims=2");

    auto spline = BuildupFit::create({"t"}, pts, 3, 1, data, FitModel::ThinPlateSpline);
    const auto& fs = std::get<BuildupFit>(spline);
    CHECK(std::holds_alternative<ThinPlateSpline>(fs.fits().at("flux-neutron").variant()));
    CHECK(fs.model() == FitModel::ThinPlateSpline);

    data["dose-AP-coupled-photon"] = {{0.1, 0.2, 0.4}, {0.01, 0.01, 0.01}};
    auto forced = BuildupFit::create({"t"}, pts, 3, 1, data, FitModel::ShinIshii);
    const auto& ff = std::get<BuildupFit>(forced);
    CHECK(std::holds_alternative<ShinIshii>(ff.fits().at("flux-neutron").variant()));
    CHECK(std::holds_alternative<PowerSaturator>(ff.fits().at("dose-AP-coupled-photon").variant()));
}

TEST(buildup_fit_composites_and_ranges) {
    const std::vector<double> pts{1, 2, 4};
    FitData data;
    data["dose-AP-neutron"] = {{1.5, 2.0, 3.0}, {0.03, 0.04, 0.06}};
    data["dose-AP-coupled-photon"] = {{0.1, 0.25, 0.5}, {0.01, 0.01, 0.02}};
    data["dose-AP-total"] = {{1.6, 2.25, 3.5}, {0.03, 0.04, 0.06}};
    data["dose-PA-total"] = {{1.6, 2.25, 3.5}, {0.03, 0.04, 0.06}};
    auto made = BuildupFit::create({"t"}, pts, 3, 1, data, FitModel::Auto);
    const auto& f = std::get<BuildupFit>(made);
    CHECK(std::holds_alternative<ShinIshii>(f.fits().at("dose-AP-neutron").variant()));
    CHECK(std::holds_alternative<PowerSaturator>(f.fits().at("dose-AP-coupled-photon").variant()));
    CHECK(!f.fits().contains("dose-AP-total"));
    CHECK(f.composites().at("dose-AP-total") == (std::vector<std::string>{"dose-AP-neutron", "dose-AP-coupled-photon"}));
    CHECK(f.fits().contains("dose-PA-total") && !f.composites().contains("dose-PA-total"));
    for (double x : {0.5, 1.0, 3.0, 9.0}) {
        const std::vector<double> p{x};
        CHECK(*f.predict("dose-AP-total", p) == *f.predict("dose-AP-neutron", p) + *f.predict("dose-AP-coupled-photon", p));
    }
    CHECK(!f.predict("flux-photon", std::vector<double>{1.0}));

    CHECK(f.is_extrapolated(std::vector<double>{4.0}).empty());
    const auto hi = f.is_extrapolated(std::vector<double>{5.0});
    CHECK(hi.size() == 1 && hi[0].axis == 0 && hi[0].x == 5.0 && hi[0].lo == 1.0 && hi[0].hi == 4.0);
    const auto lo = f.is_extrapolated(std::vector<double>{0.5});
    CHECK(lo.size() == 1 && lo[0].x == 0.5);
    CHECK(f.is_extrapolated(std::vector<double>{NAN}).size() == 1);
}
