#include "planning/weight_window_planner.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "planning/adjoint_importance.hpp"
#include "number_format.hpp"

namespace ombrel::planner {
namespace {

using adjoint::AdjointImportance;
using mesh::MeshError;
using types::Particle;

constexpr double kTiny = 1e-300;
constexpr double kHuge = 1e300;
// Automatic groups: candidate energies per decade, the ln importance change at any of the
// sample depths that closes a group, and the widest group (a decade).
constexpr double kCandidatesPerDecade = 40.0;
constexpr double kCoupledCandidatesPerDecade = 10.0;
constexpr double kGroupLogChange = 1.0;
constexpr double kWidestGroup = 10.0;
constexpr double kSampleDepths[] = {0.0, 0.25, 0.5, 0.75, 1.0};
// A source line of at least this share of the weight gets a group of its own from 0.95 E up.
constexpr double kStrongLine = 0.01;
constexpr double kLineGroupBottom = 0.95;
// Energies sampled in each group; the group takes its most important member's value.
constexpr int kGroupMembers = 8;
constexpr int kCoupledGroupMembers = 3;
// Depth profile of the radial grid: samples over [0, T].
constexpr int kProfileIntervals = 256;
// Coupled importances (a secondary photon calculation per value) are sampled more coarsely.
constexpr int kCoupledProfileIntervals = 32;
constexpr std::size_t kMaxEdges = mesh::kMaxSubdivisionEdges;

struct Line {
    double energy;
    double weight;  // share of the total
};

// The source's energies with their shares, strongest first.
std::vector<Line> source_lines(const types::Source& source) {
    std::vector<Line> lines;
    if (const auto* mono = std::get_if<types::Mono>(&source.energy)) return {{mono->energy_ev, 1.0}};
    double sum = 0.0;
    for (const auto& [energy, weight] : std::get<types::Spectrum>(source.energy)) sum += weight;
    for (const auto& [energy, weight] : std::get<types::Spectrum>(source.energy))
        lines.push_back({energy, sum > 0.0 ? weight / sum : 0.0});
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.weight > b.weight; });
    return lines;
}

std::optional<MeshError> check_options(std::span<const types::Layer> layers, const types::Source& source,
                                       const PlanOptions& o) {
    double total = 0.0;
    for (const auto& layer : layers) total += layer.thickness();
    if (!(total > 0.0) || !std::isfinite(total))
        return MeshError::invalid_argument("layers must have a positive finite total thickness, got " +
                                           format_list_number(total) + " cm");
    const std::vector<Line> lines = source_lines(source);
    if (lines.empty()) return MeshError::invalid_argument("source must have at least one energy");
    for (const Line& line : lines)
        if (!(line.energy > 0.0) || !std::isfinite(line.energy) || !(line.weight >= 0.0))
            return MeshError::invalid_argument("source energies must be positive and finite with weights >= 0");
    if (!(o.upper_bound_ratio > 1.0) || !std::isfinite(o.upper_bound_ratio))
        return MeshError::invalid_argument("upper_bound_ratio must be finite and greater than 1, got " +
                                           format_list_number(o.upper_bound_ratio));
    if (!(o.log_ratio_per_bin > 0.0) || !std::isfinite(o.log_ratio_per_bin))
        return MeshError::invalid_argument("log_ratio_per_bin must be positive and finite, got " +
                                           format_list_number(o.log_ratio_per_bin));
    if (!(o.min_bin_width_cm >= 0.0) || !std::isfinite(o.min_bin_width_cm))
        return MeshError::invalid_argument("min_bin_width_cm must be finite and >= 0, got " +
                                           format_list_number(o.min_bin_width_cm));
    const auto& e = o.energy_bounds;
    if (!e.empty()) {
        bool ok = e.size() >= 2;
        for (std::size_t i = 0; ok && i < e.size(); ++i)
            ok = e[i] > 0.0 && std::isfinite(e[i]) && (i == 0 || e[i] > e[i - 1]);
        if (!ok)
            return MeshError::invalid_argument(
                "energy_bounds must hold at least 2 positive, finite, strictly increasing energies");
    }
    return std::nullopt;
}

// ln of the importance at the sample depths, or none where the calculation fails.
std::optional<std::vector<double>> log_importance(const AdjointImportance& importance, double energy,
                                                  std::span<const double> radii) {
    const Result<std::vector<double>> values = importance.at(energy, radii);
    if (!values.ok()) return std::nullopt;
    std::vector<double> logs;
    for (double v : values.value()) logs.push_back(std::log(std::fmax(v, kTiny)));
    return logs;
}

// Group edges over [lo, hi], ascending: from the top down, a group closes where the
// importance at any sample depth has changed by a factor e or the group spans a decade;
// each strong source line gets [0.95 E, next edge above].
std::vector<double> automatic_groups(const AdjointImportance& importance, double lo, double hi,
                                     std::span<const Line> lines) {
    const double total = importance.outer_radius();
    std::vector<double> radii;
    for (double f : kSampleDepths) radii.push_back(f * total);
    const double per_decade = importance.coupled() ? kCoupledCandidatesPerDecade : kCandidatesPerDecade;
    const int n = std::max(1, static_cast<int>(std::ceil(std::log10(hi / lo) * per_decade)));
    std::vector<double> candidates;
    for (int j = 0; j <= n; ++j) candidates.push_back(j == n ? lo : hi * std::pow(lo / hi, double(j) / n));

    // Bounds more than kGroupSpread above the lowest of their bin are capped, so differences
    // among importances that far below the most important energy at a depth do not count.
    std::vector<std::optional<std::vector<double>>> all_logs;
    std::vector<double> ceiling(radii.size(), -kHuge);
    for (int j = 0; j <= n; ++j) {
        all_logs.push_back(log_importance(importance, candidates[j], radii));
        if (all_logs.back())
            for (std::size_t k = 0; k < radii.size(); ++k) ceiling[k] = std::fmax(ceiling[k], (*all_logs.back())[k]);
    }
    for (auto& logs : all_logs)
        if (logs)
            for (std::size_t k = 0; k < radii.size(); ++k)
                (*logs)[k] = std::fmax((*logs)[k], ceiling[k] - std::log(kGroupSpread) - kGroupLogChange);

    std::vector<double> edges{hi};  // descending
    std::optional<std::vector<double>> ref = all_logs[0];
    double previous = hi;
    std::optional<std::vector<double>> previous_logs = ref;
    for (int j = 1; j < n; ++j) {
        const double e = candidates[j];
        const std::optional<std::vector<double>>& logs = all_logs[j];
        if (!logs) continue;
        if (!ref) {
            ref = logs;
            previous = e;
            previous_logs = logs;
            continue;
        }
        bool close = e < edges.back() / kWidestGroup;
        for (std::size_t k = 0; !close && k < logs->size(); ++k)
            close = std::fabs((*logs)[k] - (*ref)[k]) > kGroupLogChange;
        if (close) {
            // The last candidate still inside the group closes it (the current one if that
            // is the group's own top).
            const bool at_top = previous >= edges.back();
            edges.push_back(at_top ? e : previous);
            ref = at_top ? logs : previous_logs;
        }
        previous = e;
        previous_logs = logs;
    }
    edges.push_back(lo);
    std::reverse(edges.begin(), edges.end());

    // Source lines, highest first; a line inside the group of a higher line shares it.
    std::vector<double> line_energies;
    for (const Line& line : lines)
        if (line.weight >= kStrongLine && line.energy * kLineGroupBottom > lo && line.energy < hi)
            line_energies.push_back(line.energy);
    std::sort(line_energies.rbegin(), line_energies.rend());
    double last_bottom = kHuge;
    for (double e : line_energies) {
        if (e >= last_bottom) continue;
        const double bottom = e * kLineGroupBottom;
        std::erase_if(edges, [&](double x) { return x > bottom * 0.99 && x <= e * 1.01 && x != lo && x != hi; });
        edges.insert(std::upper_bound(edges.begin(), edges.end(), bottom), bottom);
        last_bottom = bottom;
    }
    return edges;
}

// The importance of each group at each radius: the largest over the group's members (log-spaced
// energies and the source lines inside it). Members whose calculation fails are left out; a
// group without any member fails with the last error.
Result<std::vector<std::vector<double>>> group_importance(const AdjointImportance& importance,
                                                          std::span<const double> groups,
                                                          std::span<const Line> lines,
                                                          std::span<const double> radii) {
    std::vector<std::vector<double>> table;
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        const double a = groups[g], b = groups[g + 1];
        const int m = importance.coupled() ? kCoupledGroupMembers : kGroupMembers;
        std::vector<double> members;
        for (int k = 0; k < m; ++k) members.push_back(a * std::pow(b / a, double(k) / (m - 1)));
        members.back() = b;
        for (const Line& line : lines)
            if (line.energy >= a && line.energy <= b) members.push_back(line.energy);
        std::vector<double> best(radii.size(), 0.0);
        std::optional<CalcError> failure;
        bool any = false;
        for (double e : members) {
            Result<std::vector<double>> values = importance.at(e, radii);
            if (!values.ok()) {
                failure = values.error();
                continue;
            }
            any = true;
            for (std::size_t i = 0; i < radii.size(); ++i) best[i] = std::fmax(best[i], values.value()[i]);
        }
        if (!any) return *failure;
        table.push_back(std::move(best));
    }
    return table;
}

// The group holding the energy (the highest one when it sits on an edge), or none outside.
std::optional<std::size_t> group_of(std::span<const double> groups, double energy) {
    for (std::size_t g = groups.size() - 1; g-- > 0;)
        if (groups[g] <= energy && energy <= groups[g + 1]) return g;
    return std::nullopt;
}

// Edges at every `a` of depth inside each layer, then interior edges closer than w to the
// previous edge or the next layer boundary dropped; every layer boundary stays.
mesh::MeshResult<std::vector<double>> radial_grid(std::span<const types::Layer> layers,
                                                  std::span<const double> s, std::span<const double> depth, double a,
                                                  double w) {
    auto depth_at = [&](double x) {
        if (x <= s.front()) return depth.front();
        if (x >= s.back()) return depth.back();
        const auto it = std::upper_bound(s.begin(), s.end(), x);
        const std::size_t hi = static_cast<std::size_t>(it - s.begin()), lo = hi - 1;
        return depth[lo] + (x - s[lo]) / std::fmax(s[hi] - s[lo], 1e-30) * (depth[hi] - depth[lo]);
    };
    std::vector<double> boundaries{0.0};
    double total = 0.0;
    for (const auto& layer : layers) {
        total += layer.thickness();
        if (total > boundaries.back()) boundaries.push_back(total);
    }
    double requested = 0.0;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i)
        requested += std::floor((depth_at(boundaries[i + 1]) - depth_at(boundaries[i])) / a);
    if (!(requested <= static_cast<double>(kMaxEdges))) return MeshError::too_many_edges(a, requested);

    std::vector<double> edges{0.0};
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const double lo = boundaries[i], hi = boundaries[i + 1];
        const double c = depth_at(lo), b = depth_at(hi);
        for (double t = c + a; t < b - 1e-9; t += a) {
            double l = lo, u = hi;
            for (int k = 0; k < 64 && u - l >= 1e-12; ++k) {
                const double mid = 0.5 * (l + u);
                (depth_at(mid) < t ? l : u) = mid;
            }
            const double x = 0.5 * (l + u);
            if (x - edges.back() >= w && hi - x >= w) edges.push_back(x);
        }
        edges.push_back(hi);
    }
    return edges;
}

}  // namespace

mesh::MeshResult<mesh::WeightWindowPlan> plan_weight_windows(std::span<const types::Layer> layers,
                                                             const types::Source& source,
                                                             const mesh::Quantity& quantity, Particle target,
                                                             const PlanOptions& options) {
    if (auto error = check_options(layers, source, options)) return std::move(*error);
    const AdjointImportance importance =
        options.importance ? AdjointImportance(layers, options.importance, target)
                           : AdjointImportance(layers, quantity, target,
                                               options.buildup ? *options.buildup : adjoint::default_buildup(target));
    const double total = importance.outer_radius();
    const std::vector<Line> lines = source_lines(source);
    const bool same_particle = source.particle == target;
    const std::vector<Line> target_lines = same_particle ? lines : std::vector<Line>{};

    std::vector<double> groups = options.energy_bounds;
    if (groups.empty()) {
        const std::array<double, 2> range = mesh::auto_energy_bounds(source, target);
        if (!(range[1] > range[0]))
            return MeshError::invalid_argument("the source's energies lie below the automatic energy range from " +
                                               format_list_number(range[0]) + " eV: give energy_bounds");
        groups = automatic_groups(importance, range[0], range[1], target_lines);
    }

    // The source group: the one holding the line that contributes most; for another target
    // particle (or groups given without the source's energies), the envelope of all groups
    // drives the radial grid.
    std::optional<std::size_t> source_group;
    double source_contribution = -1.0;
    const double origin[] = {0.0};
    for (const Line& line : target_lines) {
        const auto g = group_of(groups, line.energy);
        const Result<std::vector<double>> v = importance.at(line.energy, origin);
        if (!g || !v.ok()) continue;
        if (line.weight * v.value()[0] > source_contribution) {
            source_contribution = line.weight * v.value()[0];
            source_group = g;
        }
    }

    // Depth profile of the grid.
    const int intervals = importance.coupled() ? kCoupledProfileIntervals : kProfileIntervals;
    std::vector<double> s(intervals + 1);
    for (int j = 0; j <= intervals; ++j) s[j] = total * j / intervals;
    const std::span<const double> profile_groups =
        source_group ? std::span<const double>(groups).subspan(*source_group, 2) : std::span<const double>(groups);
    OMBREL_TRY(profile_table, group_importance(importance, profile_groups, target_lines, s));
    std::vector<double> profile(s.size(), 0.0);
    for (const auto& row : profile_table)
        for (std::size_t j = 0; j < s.size(); ++j) profile[j] = std::fmax(profile[j], row[j]);
    std::vector<double> depth(s.size());
    for (std::size_t j = 0; j < s.size(); ++j) {
        depth[j] = std::log(std::fmax(profile[j], kTiny) / std::fmax(profile[0], kTiny));
        if (j > 0) depth[j] = std::fmax(depth[j], depth[j - 1]);
    }
    auto grid_result = radial_grid(layers, s, depth, options.log_ratio_per_bin, options.min_bin_width_cm);
    if (!grid_result.ok()) return std::move(grid_result).error();
    std::vector<double> grid = std::move(grid_result).value();

    // Lower bounds ~ 1 / importance at the bin midpoints.
    const std::size_t nr = grid.size() - 1;
    std::vector<double> mids(nr);
    for (std::size_t i = 0; i < nr; ++i) mids[i] = 0.5 * (grid[i] + grid[i + 1]);
    OMBREL_TRY(table, group_importance(importance, groups, target_lines, mids));
    const std::size_t ng = table.size();
    for (auto& row : table)
        for (double& x : row) x = 1.0 / std::fmax(x, kTiny);
    for (std::size_t i = 0; i < nr; ++i) {
        double lowest = kHuge;
        for (std::size_t g = 0; g < ng; ++g) lowest = std::fmin(lowest, table[g][i]);
        for (std::size_t g = 0; g < ng; ++g) table[g][i] = std::fmin(table[g][i], lowest * kGroupSpread);
        if (i > 0)
            for (std::size_t g = 0; g < ng; ++g) table[g][i] = std::fmax(table[g][i], table[g][i - 1] / kOutwardDrop);
    }

    // Weight 1 in the middle of the source particle's window: the source group in the first
    // bin; without one, the bounds the source particle's importance gives, in the same units
    // (a coupled run's neutrons and photons share one scale).
    const double middle = 2.0 / (1.0 + options.upper_bound_ratio);
    double scale = 1.0;
    if (source_group) {
        scale = middle / table[*source_group][0];
    } else {
        const AdjointImportance source_importance =
            options.importance
                ? AdjointImportance(layers, options.importance, source.particle)
                : AdjointImportance(layers, quantity, source.particle,
                                    same_particle ? (options.buildup ? *options.buildup : adjoint::default_buildup(target))
                                                  : adjoint::default_buildup(source.particle));
        double worth = 0.0;
        for (const Line& line : lines) {
            const Result<std::vector<double>> v = source_importance.at(line.energy, origin);
            if (v.ok()) worth += line.weight * v.value()[0];
        }
        if (worth > 0.0 && std::isfinite(worth)) {
            scale = middle * worth;
        } else {  // nothing to compare with: the most important group starts mid-window
            double lowest = kHuge;
            for (std::size_t g = 0; g < ng; ++g) lowest = std::fmin(lowest, table[g][0]);
            scale = middle / lowest;
        }
    }
    for (auto& row : table)
        for (double& x : row) x = std::clamp(x * scale, kTiny, kHuge);

    mesh::WeightWindowPlan plan;
    plan.tau_total = std::fmax(depth.back(), 0.0);
    plan.r_grid = std::move(grid);
    plan.energy_bounds = std::move(groups);
    plan.lower_bounds = std::move(table);
    plan.particle = target;
    plan.upper_bound_ratio = options.upper_bound_ratio;
    return plan;
}

}  // namespace ombrel::planner
