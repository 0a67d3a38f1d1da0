// Planning a Monte Carlo run of the shell geometry: the importance function of a tally
// quantity, radial grids of equal importance ratio per bin, grid diagnostics, automatic
// energy bounds and the weight-window plan.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "kernel/types.hpp"

namespace ombrel::mesh {

using types::Layer;
using types::Particle;
using types::Source;

// ---- Tally quantity -------------------------------------------------------------------

// The quantity whose importance drives the grid and the lower bounds. The geometry of the
// dose kinds is stored as given and checked only by the calculation that uses it.
struct Quantity {
    struct Flux {
        bool operator==(const Flux&) const = default;
    };
    struct Dose {
        std::string geometry;
        bool operator==(const Dose&) const = default;
    };
    struct SecondaryPhotonDose {
        std::string geometry;
        bool operator==(const SecondaryPhotonDose&) const = default;
    };
    // Alternative order is the kind's tag: flux 0, dose 1, secondary photon dose 2.
    using Kind = std::variant<Flux, Dose, SecondaryPhotonDose>;

    Kind kind = Flux{};

    bool operator==(const Quantity&) const = default;

    static Quantity flux() { return {Flux{}}; }
    static Quantity dose(std::string geometry) { return {Dose{std::move(geometry)}}; }
    static Quantity secondary_photon_dose(std::string geometry) { return {SecondaryPhotonDose{std::move(geometry)}}; }
};

// ---- Failures of grids and plans --------------------------------------------------------

// The subdivision places at most this many edges in one grid (over all layers together);
// a per-bin log ratio asking for more is refused, not coarsened. The depth of a stack is
// bounded (importance values are clamped to 1e-300, so it stays below about 1400), hence
// only ratios far finer than any useful weight-window mesh are refused, while the cost of a
// plan (one importance evaluation per radial bin) stays bounded.
inline constexpr std::size_t kMaxSubdivisionEdges = 10000;

// Why a grid or plan could not be made: the importance function's calculation error, or a
// per-bin log ratio asking for more edges than a grid may hold.
class MeshError {
public:
    MeshError(CalcError error) : error_(std::move(error)) {}
    static MeshError too_many_edges(double log_ratio_per_bin, double requested_edges);
    // An argument refused before any calculation; the message names the argument.
    static MeshError invalid_argument(std::string message);

    // The calculation error, or nullptr for a refused subdivision.
    const CalcError* calc_error() const { return std::get_if<CalcError>(&error_); }
    // The display text: the calculation error's message, or
    // "log_ratio_per_bin = <a> asks for <n> radial edges; a grid holds at most 10000".
    std::string message() const;

private:
    struct TooManyEdges {
        double log_ratio_per_bin;
        double requested_edges;
    };
    struct InvalidArgument {
        std::string message;
    };
    explicit MeshError(TooManyEdges e) : error_(e) {}
    explicit MeshError(InvalidArgument e) : error_(std::move(e)) {}
    std::variant<CalcError, TooManyEdges, InvalidArgument> error_;
};

// Value or MeshError.
template <class T>
class [[nodiscard]] MeshResult {
public:
    MeshResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    MeshResult(MeshError error) : state_(std::in_place_index<1>, std::move(error)) {}
    MeshResult(CalcError error) : state_(std::in_place_index<1>, MeshError(std::move(error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const MeshError& error() const& { return std::get<1>(state_); }
    MeshError&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, MeshError> state_;
};

// ---- Importance and energy bounds ---------------------------------------------------------

// The quantity at radius r of the stack truncated at r, with the point-source spreading
// 1/(4 pi r^2) taken out; no buildup. Exactly 1.0 for r <= 0 and for an empty truncated stack.
Result<double> importance_at(std::span<const Layer> layers, const Source& source, const Quantity& quantity,
                             double r);

// [lower, upper] in eV of the single energy group for the tallied particle; never fails and
// does not reorder the two values.
std::array<double, 2> auto_energy_bounds(const Source& source, Particle target);

// ---- Radial grid --------------------------------------------------------------------------

// Bin edges from 0 to the outer surface: every layer boundary, plus edges inside each layer
// so that a bin spans a depth (log importance ratio) of `log_ratio_per_bin`, then bins
// narrower than `min_bin_width_cm` merged. Fails with the importance function's first
// error, or when the subdivision asks for more than kMaxSubdivisionEdges edges.
MeshResult<std::vector<double>> build_radial_grid(std::span<const Layer> layers, const Source& source,
                                                  const Quantity& quantity, double log_ratio_per_bin,
                                                  double min_bin_width_cm);

struct GridDiagnostics {
    std::uint64_t n_bins = 0;
    double min_bin_width_cm = 0.0;
    double max_bin_width_cm = 0.0;
    std::uint64_t bins_in_voids = 0;
    double total_thickness_cm = 0.0;
};

// Summary of any list of edges against a stack; never fails, needs no ordering.
GridDiagnostics grid_diagnostics(std::span<const double> r_grid, std::span<const Layer> layers);

// ---- Weight-window plan -----------------------------------------------------------------

struct WeightWindowPlan {
    std::vector<double> r_grid;                     // cm, nr + 1 edges from 0
    std::vector<double> energy_bounds;              // eV, nE + 1 edges
    std::vector<std::vector<double>> lower_bounds;  // nE rows of nr values in [1e-6, 1], maximum 1
    double tau_total = 0.0;                         // depth of the whole stack, >= 0
    Particle particle = Particle::Photon;           // the particle the windows apply to
    double upper_bound_ratio = 5.0;                 // upper bound / lower bound
};

// Normalised lower bounds per energy group (rows) and radial bin (columns); failed
// importance evaluations take the floor value. Never fails.
std::vector<std::vector<double>> lower_bounds_on_grid_energy(std::span<const Layer> layers, const Source& source,
                                                             const Quantity& quantity, std::span<const double> r_grid,
                                                             std::span<const double> energy_bounds);

// A plan, or none when the stack is too thin to benefit from weight windows.
MeshResult<std::optional<WeightWindowPlan>> build_weight_windows_maybe(std::span<const Layer> layers,
                                                                       const Source& source,
                                                                       const Quantity& quantity, Particle target,
                                                                       double log_ratio_per_bin,
                                                                       double min_bin_width_cm);

}  // namespace ombrel::mesh
