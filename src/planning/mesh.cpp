#include "planning/mesh.hpp"

#include <cmath>
#include <limits>

#include "number_format.hpp"
#include "kernel/physics.hpp"
#include "kernel/secondary_gamma.hpp"

namespace ombrel::mesh {
namespace {

constexpr double kPi = 3.141592653589793;
// Importance values are clamped to this before taking logarithms.
constexpr double kTiny = 1e-300;
// Depth profile: samples 0..kSampleIntervals over [0, T].
constexpr std::size_t kSampleIntervals = 1024;

// Largest source energy: the Mono energy, or the largest spectrum energy folding from 0.
double max_source_energy(const Source& source) {
    if (const auto* mono = std::get_if<types::Mono>(&source.energy)) return mono->energy_ev;
    double e_max = 0.0;
    for (const auto& [energy, weight] : std::get<types::Spectrum>(source.energy)) e_max = std::fmax(e_max, energy);
    return e_max;
}

// The layers out to radius r; a remainder within 1e-12 cm of a boundary is no layer of its own.
std::vector<Layer> truncate_stack(std::span<const Layer> layers, double r) {
    std::vector<Layer> kept;
    double start = 0.0;
    for (const Layer& layer : layers) {
        const double t = layer.thickness();
        if (start + t <= r + 1e-12) {
            kept.push_back(layer);
            start = start + t;
        } else {
            if (start < r - 1e-12) kept.push_back(layer.with_thickness(r - start));
            break;
        }
    }
    return kept;
}

// The quantity itself (not yet multiplied by 4 pi r^2) on a non-empty stack. A secondary
// photon dose keeps its photon side in `photons` for the next stack of the same plan.
Result<double> evaluate_quantity(std::span<const Layer> stack, const Source& source, const Quantity& quantity,
                                 secondary_gamma::PhotonSourceCache& photons) {
    const types::BuildupModel no_buildup = types::BuildupModel::none();
    if (std::holds_alternative<Quantity::Flux>(quantity.kind)) {
        if (const auto* mono = std::get_if<types::Mono>(&source.energy)) {
            OMBREL_TRY(result, physics::calculate_uncollided_flux(stack, source.particle, no_buildup, mono->energy_ev));
            return result.flux;
        }
        OMBREL_TRY(result, physics::calculate_uncollided_flux_spectrum(stack, std::get<types::Spectrum>(source.energy),
                                                                       source.particle, no_buildup));
        return result.flux;
    }
    if (const auto* dose = std::get_if<Quantity::Dose>(&quantity.kind)) {
        OMBREL_TRY(result, physics::calculate_dose(stack, source, dose->geometry, no_buildup));
        if (!result.dose) return CalcError::data_load("dose missing");
        return *result.dose;
    }
    const auto& secondary = std::get<Quantity::SecondaryPhotonDose>(quantity.kind);
    OMBREL_TRY(result, secondary_gamma::calculate_secondary_photon_dose_rate(stack, secondary.geometry, no_buildup,
                                                                             max_source_energy(source), photons));
    return result.secondary_photon_dose;
}

// importance_at, with the photon side of secondary photon doses kept between evaluations.
Result<double> importance_with(std::span<const Layer> layers, const Source& source, const Quantity& quantity,
                               double r, secondary_gamma::PhotonSourceCache& photons) {
    if (r <= 0.0) return 1.0;
    const std::vector<Layer> stack = truncate_stack(layers, r);
    // A stack of zero-thickness shells shields nothing, like an empty one.
    bool empty = true;
    for (const Layer& layer : stack) empty = empty && layer.thickness() == 0.0;
    if (empty) return 1.0;
    OMBREL_TRY(q, evaluate_quantity(stack, source, quantity, photons));
    const double importance = q * 4.0 * kPi * r * r;
    if (!std::isfinite(importance))
        return CalcError::result_out_of_range("the importance at " + format_list_number(r) + " cm comes out as " +
                                              format_plain(importance) + ", which no finite double holds");
    return importance;
}

// The sampled depth profile of one grid and its piecewise-linear lookup.
struct DepthProfile {
    std::array<double, kSampleIntervals + 1> s{};
    std::array<double, kSampleIntervals + 1> tau{};

    double operator()(double x) const {
        constexpr std::size_t last = kSampleIntervals;
        if (x <= s[0]) return tau[0];
        if (x >= s[last]) return tau[last];
        std::size_t lo = 0, hi = last;
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            if (x >= s[mid])
                lo = mid;
            else
                hi = mid;
        }
        return tau[lo] + (x - s[lo]) / std::fmax(s[hi] - s[lo], 1e-30) * (tau[hi] - tau[lo]);
    }
};

Result<DepthProfile> sample_depth(std::span<const Layer> layers, const Source& source, const Quantity& quantity,
                                  double first_boundary, double total, secondary_gamma::PhotonSourceCache& photons) {
    const double r_ref = std::fmax(first_boundary, 1e-6) * 0.001 + 1e-6;
    OMBREL_TRY(i_ref, importance_with(layers, source, quantity, r_ref, photons));
    const double ref = std::fmax(i_ref, kTiny);
    DepthProfile profile;
    for (std::size_t j = 0; j <= kSampleIntervals; ++j) {
        profile.s[j] = (total * static_cast<double>(j)) / static_cast<double>(kSampleIntervals);
        OMBREL_TRY(value, importance_with(layers, source, quantity, profile.s[j], photons));
        profile.tau[j] = std::fmax(std::log(ref / std::fmax(value, kTiny)), 0.0);
    }
    for (std::size_t j = 1; j <= kSampleIntervals; ++j) profile.tau[j] = std::fmax(profile.tau[j], profile.tau[j - 1]);
    return profile;
}

// Edges inside each layer at every `a` of depth, appended after the layer's inner boundary.
std::vector<double> subdivide(std::span<const double> base, const DepthProfile& depth, double a) {
    std::vector<double> edges{base[0]};
    for (std::size_t i = 0; i + 1 < base.size(); ++i) {
        const double lo = base[i], hi = base[i + 1];
        const double c = depth(lo), b = depth(hi);
        if (b - c > a) {
            const auto m = static_cast<std::uint64_t>(std::floor((b - c) / a));
            for (std::uint64_t k = 1; k <= m; ++k) {
                const double t = c + a * static_cast<double>(k);
                if (std::fabs(b - t) < 1e-9) continue;
                double l = lo, u = hi;
                int halvings = 0;
                do {
                    const double mid = (u + l) * 0.5;
                    if (depth(mid) < t)
                        l = mid;
                    else
                        u = mid;
                } while (!(u - l < 1e-12) && ++halvings < 64);
                edges.push_back((l + u) * 0.5);
            }
        }
        edges.push_back(hi);
    }
    return edges;
}

// Drops edges closer than w to the last retained one; the last edge always stays.
std::vector<double> thin(const std::vector<double>& edges, double w) {
    if (!(w > 0.0) || edges.size() < 2) return edges;
    std::vector<double> kept{edges.front()};
    for (std::size_t i = 1; i + 1 < edges.size(); ++i)
        if (edges[i] - kept.back() >= w) kept.push_back(edges[i]);
    const double last = edges.back();
    if (last - kept.back() >= w)
        kept.push_back(last);
    else if (kept.size() > 1)
        kept.back() = last;
    else
        kept.push_back(last);
    return kept;
}

// Drops every edge not beyond the one before it: zero-thickness layers (and a stack without
// thickness) would otherwise give zero-width bins, which no Monte Carlo mesh accepts. The
// outermost edge is the largest, so it stays; a stack without thickness keeps only [0].
std::vector<double> strictly_increasing(const std::vector<double>& edges) {
    std::vector<double> kept;
    for (double e : edges)
        if (kept.empty() || e > kept.back()) kept.push_back(e);
    return kept;
}

}  // namespace

std::string MeshError::message() const {
    if (const auto* error = calc_error()) return error->message();
    if (const auto* invalid = std::get_if<InvalidArgument>(&error_)) return invalid->message;
    const auto& e = std::get<TooManyEdges>(error_);
    const std::string requested =
        e.requested_edges < 1e15 ? format_plain(e.requested_edges) : format_short_exp(e.requested_edges);
    return "log_ratio_per_bin = " + format_list_number(e.log_ratio_per_bin) + " asks for " + requested +
           " radial edges; a grid holds at most " + std::to_string(kMaxSubdivisionEdges);
}

MeshError MeshError::invalid_argument(std::string message) {
    return MeshError(InvalidArgument{std::move(message)});
}

MeshError MeshError::too_many_edges(double log_ratio_per_bin, double requested_edges) {
    return MeshError(TooManyEdges{log_ratio_per_bin, requested_edges});
}

Result<double> importance_at(std::span<const Layer> layers, const Source& source, const Quantity& quantity,
                             double r) {
    if (!std::isfinite(r)) return CalcError::invalid_radius(r);
    secondary_gamma::PhotonSourceCache photons;
    return importance_with(layers, source, quantity, r, photons);
}

std::array<double, 2> auto_energy_bounds(const Source& source, Particle target) {
    const double upper = 1.1 * max_source_energy(source);
    if (target == Particle::Neutron) return {1e-5, std::fmax(upper, 1e7)};
    if (source.particle == Particle::Photon) return {1000.0, upper};
    return {1000.0, std::fmax(upper, 1e7)};
}

MeshResult<std::vector<double>> build_radial_grid(std::span<const Layer> layers, const Source& source,
                                                  const Quantity& quantity, double log_ratio_per_bin,
                                                  double min_bin_width_cm) {
    std::vector<double> base{0.0};
    double total = 0.0;
    for (const Layer& layer : layers) {
        total = total + layer.thickness();
        base.push_back(total);
    }
    if (layers.empty()) return base;
    if (!std::isfinite(total))
        return MeshError(CalcError::result_out_of_range("the total thickness of the layers exceeds the largest double"));

    secondary_gamma::PhotonSourceCache photons;
    OMBREL_TRY(depth, sample_depth(layers, source, quantity, base[1], total, photons));

    const double a = log_ratio_per_bin;
    std::vector<double> edges;
    if (a > 0.0 && std::isfinite(a)) {
        // The edges the subdivision would place, counted before placing any of them.
        double requested = 0.0;
        for (std::size_t i = 0; i + 1 < base.size(); ++i) {
            const double span = depth(base[i + 1]) - depth(base[i]);
            if (span > a) requested += std::floor(span / a);
        }
        if (!(requested <= static_cast<double>(kMaxSubdivisionEdges)))
            return MeshError::too_many_edges(a, requested);
        edges = subdivide(base, depth, a);
    } else {
        edges = base;
    }
    return strictly_increasing(thin(edges, min_bin_width_cm));
}

GridDiagnostics grid_diagnostics(std::span<const double> r_grid, std::span<const Layer> layers) {
    GridDiagnostics d;
    d.n_bins = r_grid.empty() ? 0 : r_grid.size() - 1;
    double widest = 0.0;
    double narrowest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < r_grid.size(); ++i) {
        const double width = r_grid[i + 1] - r_grid[i];
        widest = std::fmax(widest, width);
        narrowest = std::fmin(narrowest, width);
        const double mid = (r_grid[i] + r_grid[i + 1]) * 0.5;
        double start = 0.0;
        for (const Layer& layer : layers) {
            if (start <= mid && mid < start + layer.thickness()) {
                if (!layer.has_material()) ++d.bins_in_voids;
                break;
            }
            start = start + layer.thickness();
        }
    }
    d.max_bin_width_cm = widest;
    d.min_bin_width_cm = std::isfinite(narrowest) ? narrowest : 0.0;
    for (const Layer& layer : layers) d.total_thickness_cm += layer.thickness();
    return d;
}

std::vector<std::vector<double>> lower_bounds_on_grid_energy(std::span<const Layer> layers, const Source& source,
                                                             const Quantity& quantity, std::span<const double> r_grid,
                                                             std::span<const double> energy_bounds) {
    std::vector<std::vector<double>> table;
    if (r_grid.size() < 2 || energy_bounds.size() < 2) return table;

    std::vector<double> source_energies;
    if (const auto* mono = std::get_if<types::Mono>(&source.energy))
        source_energies.push_back(mono->energy_ev);
    else
        for (const auto& [energy, weight] : std::get<types::Spectrum>(source.energy)) source_energies.push_back(energy);

    const std::size_t nr = r_grid.size() - 1;
    secondary_gamma::PhotonSourceCache photons;
    for (std::size_t g = 0; g + 1 < energy_bounds.size(); ++g) {
        const double lo = energy_bounds[g], hi = energy_bounds[g + 1];
        bool contains_source = false;
        for (double e : source_energies) contains_source = contains_source || (lo <= e && e <= hi);
        const Source group_source =
            contains_source ? source : Source{types::Mono{std::sqrt(lo * hi)}, source.particle};
        std::vector<double> row(nr);
        for (std::size_t i = 0; i < nr; ++i) {
            const double mid = (r_grid[i] + r_grid[i + 1]) * 0.5;
            const Result<double> v = importance_with(layers, group_source, quantity, mid, photons);
            row[i] = v.ok() ? std::fmax(v.value(), kTiny) : kTiny;
        }
        table.push_back(std::move(row));
    }

    double largest = kTiny;
    for (const auto& row : table)
        for (double x : row) largest = std::fmax(largest, x);
    for (auto& row : table)
        for (double& x : row) x = std::fmax(x, largest * 1e-6) / largest;
    return table;
}

MeshResult<std::optional<WeightWindowPlan>> build_weight_windows_maybe(std::span<const Layer> layers,
                                                                       const Source& source,
                                                                       const Quantity& quantity, Particle target,
                                                                       double log_ratio_per_bin,
                                                                       double min_bin_width_cm) {
    using Plan = std::optional<WeightWindowPlan>;
    double total = 0.0;
    for (const Layer& layer : layers) total = total + layer.thickness();
    if (layers.empty() || total <= 0.0) return Plan{};

    OMBREL_TRY(i_near, importance_at(layers, source, quantity, total * 1e-6));
    OMBREL_TRY(i_far, importance_at(layers, source, quantity, total));
    const double tau = std::log(std::fmax(i_near, kTiny) / std::fmax(i_far, kTiny));

    auto grid_result = build_radial_grid(layers, source, quantity, log_ratio_per_bin, min_bin_width_cm);
    if (!grid_result.ok()) return std::move(grid_result).error();
    std::vector<double> grid = std::move(grid_result).value();

    const double tau_total = std::fmax(tau, 0.0);
    if (tau_total < 3.0 || grid.size() < 4) return Plan{};

    const std::array<double, 2> bounds = auto_energy_bounds(source, target);
    WeightWindowPlan plan;
    plan.lower_bounds = lower_bounds_on_grid_energy(layers, source, quantity, grid, bounds);
    plan.r_grid = std::move(grid);
    plan.energy_bounds.assign(bounds.begin(), bounds.end());
    plan.tau_total = tau_total;
    plan.particle = target;
    return Plan{std::move(plan)};
}

}  // namespace ombrel::mesh
