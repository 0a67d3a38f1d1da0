#include "secondary_gamma.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buildup_gp.hpp"
#include "data.hpp"
#include "number_format.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"
#include "shell_source.hpp"

namespace ombrel::secondary_gamma {

using types::BuildupModel;
using types::Layer;
using types::Particle;
using types::SecondaryGammaResult;

// The photon part is formed in three passes. The first walks layers, nuclides, lines and
// continuum bins in summation order and records each emission: its photon energy, the
// shell it is born in and its production coefficient. The second evaluates, for every
// distinct photon energy in ascending order, the layers' photon cross sections and the
// photon dose coefficient; walking each table once in ascending order replaces a search
// per evaluation. Then the geometry (shell_source) gives each shell's photon flux at the
// detector per unit production at each energy that reaches the dose, and the third pass
// adds the emissions' doses in summation order.
namespace {

constexpr double kBarn = 1e-24;                 // cm^2 per barn
constexpr double kAvogadro = 6.02214076e23;     // per mol
constexpr double kPi = 3.141592653589793;       // pi, in the shell source terms
constexpr double kPicoSievert = 1e-12;          // Sv per pSv
constexpr size_t kNoShell = static_cast<size_t>(-1);

// Whether two layers hold the same material (or are both void).
bool same_filling(const Layer& a, const Layer& b) {
    const material::Material* x = a.material();
    const material::Material* y = b.material();
    if (x == y) return true;
    if (x == nullptr || y == nullptr) return false;
    return x->density() == y->density() && x->fraction() == y->fraction() && x->composition() == y->composition();
}

// A cross-section or dose-coefficient record evaluated at ascending energies (see
// interpolation::AscendingWalk), with the logarithms its prepared form took once. The
// caller supplies ln(x), which one photon energy shares among all tables.
class AscendingEvaluator {
public:
    explicit AscendingEvaluator(const data::GridRecord* record)
        : prepared_(record ? data::prepared_record(*record) : nullptr),
          walk_(prepared_ ? prepared_->walk() : interpolation::AscendingWalk({}, {}, {}, {})) {}

    void restart() { walk_.restart(); }
    // The value at x, or none where there is none; x must not be below the previous x.
    std::optional<double> next(double x, double log_x) { return walk_.next(x, log_x); }

private:
    const interpolation::IndexedGrid* prepared_;
    interpolation::AscendingWalk walk_;
};

// Distinct photon energies of a calculation, each with a dense index in order of first
// appearance. Keys are the bit patterns of the doubles (open addressing, linear probing).
class EnergyIndex {
public:
    // The index of `energy`, and whether it was added now (it gets index size()).
    std::pair<size_t, bool> find_or_add(double energy) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        const std::uint64_t key = std::bit_cast<std::uint64_t>(energy);
        size_t i = position(key);
        while (slots_[i].used) {
            if (slots_[i].key == key) return {slots_[i].index, false};
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = Slot{key, size_, true};
        return {size_++, true};
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        size_t index = 0;
        bool used = false;
    };

    size_t position(std::uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        bits_ = old.empty() ? 10 : bits_ + 1;
        slots_.assign(size_t{1} << bits_, Slot{});
        for (const Slot& slot : old) {
            if (!slot.used) continue;
            size_t i = position(slot.key);
            while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
    int bits_ = 0;
};

// One nuclide of a layer's material with its energy-independent constants.
struct NuclideTerm {
    std::string nuclide;
    double mass_fraction;
    double atomic_mass;  // g/mol
    size_t element;      // index into PhotonTables' elements
};

struct LayerTerms {
    bool filled = false;
    double density = 0.0;
    std::vector<NuclideTerm> terms;  // mass-fraction order
};

// One photon line or continuum bin, in summation order.
struct Emission {
    size_t energy;  // index into PhotonTables' energies
    size_t shell;   // the shell (run of like layers) it is born in
    double amount;  // production coefficient, cm^-1: of the line, or of the bin's photons
    bool line;
};

// The photon side of a calculation: the layers' materials, the distinct photon energies
// of the emissions, and, per energy, the layers' photon cross sections and the photon
// dose coefficient.
class PhotonTables {
public:
    PhotonTables(std::span<const Layer> layers, std::string_view geometry)
        : layers_(layers), geometry_(geometry),
          coefficient_record_(find_coefficients(geometry)) {}

    // Expands every distinct filled material of the layers; the first error (in layer and
    // mass-fraction order) is returned. Layers of equal materials share one slot.
    Status prepare() {
        slot_.assign(layers_.size(), 0);
        for (size_t j = 0; j < layers_.size(); ++j) {
            size_t s = 0;
            while (s < slot_layer_.size() && !same_filling(layers_[slot_layer_[s]], layers_[j])) ++s;
            slot_[j] = s;
            if (s < slot_layer_.size()) continue;
            slot_layer_.push_back(j);
            LayerTerms& out = prepared_.emplace_back();
            const material::Material* material = layers_[j].material();
            if (material == nullptr) continue;
            out.filled = true;
            out.density = material->density();
            OMBREL_TRY(fractions, material->mass_fractions());
            out.terms.reserve(fractions.size());
            for (auto& [nuclide, w] : fractions) {
                OMBREL_TRY(mass, nuclide_data::atomic_mass(nuclide));
                const size_t element = element_index(nuclide_data::nuclide_to_element(nuclide));
                out.terms.push_back(NuclideTerm{std::move(nuclide), w, mass, element});
            }
        }
        return ok_status();
    }

    const LayerTerms& layer(size_t j) const { return prepared_[slot_[j]]; }
    // Whether layer j is the first of its material.
    bool first_of_material(size_t j) const { return slot_layer_[slot_[j]] == j; }

    // Takes up a calculation on `layers`: the first layers of the prepared stack (the same
    // materials), each with its own thickness. Per-energy values stay.
    void bind(std::span<const Layer> layers) { layers_ = layers; }

    // The index of a photon energy.
    size_t energy(double energy_ev) {
        const auto [index, added] = energies_.find_or_add(energy_ev);
        if (added) {
            energy_values_.push_back(energy_ev);
            evaluated_ = false;
        }
        return index;
    }

    size_t energy_count() const { return energy_values_.size(); }
    double energy_value(size_t e) const { return energy_values_[e]; }

    // Evaluates, at every energy, the cross sections of the materials and the photon dose
    // coefficient (unless no energy has come since the last evaluation).
    void evaluate() {
        if (evaluated_) return;
        evaluated_ = true;
        const size_t m = energy_values_.size();
        const size_t n = prepared_.size();  // slots
        std::vector<size_t> ascending(m);
        std::iota(ascending.begin(), ascending.end(), size_t{0});
        // Not-a-number energies (which no table knows) sort last.
        std::sort(ascending.begin(), ascending.end(), [&](size_t a, size_t b) {
            const double x = energy_values_[a], y = energy_values_[b];
            return x < y || (!std::isnan(x) && std::isnan(y));
        });
        log_energy_.resize(m);
        for (size_t e = 0; e < m; ++e) log_energy_[e] = std::log(energy_values_[e]);

        // Element cross sections, each table walked once.
        const size_t elements = element_tables_.size();
        std::vector<double> element_sigma(elements * m, 0.0);
        std::vector<std::uint8_t> element_ok(elements * m, 0);
        for (size_t k = 0; k < elements; ++k) {
            AscendingEvaluator& table = element_tables_[k];
            table.restart();
            for (size_t e : ascending) {
                if (const std::optional<double> value = table.next(energy_values_[e], log_energy_[e])) {
                    element_sigma[k * m + e] = *value;
                    element_ok[k * m + e] = 1;
                }
            }
        }

        // Layer sums, term by term in mass-fraction order, as physics::layer_macro_xs forms them.
        sigma_.assign(m * n, 0.0);
        state_.assign(m * n, kUnknown);
        for (size_t e = 0; e < m; ++e) {
            for (size_t j = 0; j < n; ++j) {
                const LayerTerms& layer = prepared_[j];
                if (!layer.filled) {
                    sigma_[e * n + j] = 0.0;
                    state_[e * n + j] = kKnown;
                    continue;
                }
                double sum = 0.0;
                bool ok = true;
                for (const NuclideTerm& term : layer.terms) {
                    if (!element_ok[term.element * m + e]) {
                        ok = false;
                        break;
                    }
                    const double sigma = element_sigma[term.element * m + e];
                    sum = sum + ((sigma * kBarn) * term.mass_fraction * kAvogadro) / term.atomic_mass;
                }
                state_[e * n + j] = ok ? kKnown : kUndefined;
                sigma_[e * n + j] = ok ? layer.density * sum : 0.0;
            }
        }

        // Photon dose coefficients.
        coefficient_.assign(m, std::nullopt);
        if (coefficient_record_ != nullptr) {
            AscendingEvaluator table(coefficient_record_);
            for (size_t e : ascending) coefficient_[e] = table.next(energy_values_[e], log_energy_[e]);
        } else {
            for (size_t e = 0; e < m; ++e) {
                const Result<double> value = data::get_dose_coefficient(true, geometry_, energy_values_[e]);
                if (value.ok()) coefficient_[e] = value.value();
            }
        }
    }

    const std::optional<double>& coefficient(size_t e) const { return coefficient_[e]; }

    // Sigma of layer j at energy e, or the error of the layer calculation.
    Result<double> sigma(size_t e, size_t j) const {
        const size_t at = e * prepared_.size() + slot_[j];
        if (state_[at] == kKnown) return sigma_[at];
        return physics::layer_macro_xs(layers_[j], Particle::Photon, energy_values_[e]);
    }

private:
    enum : std::uint8_t { kUnknown, kKnown, kUndefined };

    size_t element_index(const std::string& symbol) {
        for (size_t k = 0; k < element_names_.size(); ++k) {
            if (element_names_[k] == symbol) {
                return k;
            }
        }
        element_names_.push_back(symbol);
        element_tables_.emplace_back(data::find_record(data::photon_removal_xs(), symbol));
        return element_names_.size() - 1;
    }

    // The coefficient record of the geometry when plain ASCII upper-casing names it (what
    // data::get_dose_coefficient then evaluates); otherwise none, and each coefficient is
    // asked of data::get_dose_coefficient.
    static const data::GridRecord* find_coefficients(std::string_view geometry) {
        std::string upper(geometry);
        for (char& c : upper) {
            if (static_cast<unsigned char>(c) >= 0x80) return nullptr;
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return data::find_record(data::photon_dose_coefficients(), upper);
    }

    std::span<const Layer> layers_;
    bool evaluated_ = false;
    std::string geometry_;
    const data::GridRecord* coefficient_record_;
    std::vector<size_t> slot_;        // per layer: its material's slot
    std::vector<size_t> slot_layer_;  // per slot: its first layer
    std::vector<LayerTerms> prepared_;  // per slot

    std::vector<std::string> element_names_;
    std::vector<AscendingEvaluator> element_tables_;

    EnergyIndex energies_;
    std::vector<double> energy_values_;  // by energy index
    std::vector<double> log_energy_;
    std::vector<double> sigma_;          // by energy index, then slot
    std::vector<std::uint8_t> state_;    // likewise
    std::vector<std::optional<double>> coefficient_;
};

// The lines and continua of the nuclides at the neutron energy, asked of the data tables
// once per nuclide: a nuclide found in several layers gets the same lists each time.
class NuclidePhotons {
public:
    struct Photons {
        std::vector<std::pair<double, double>> lines;
        std::vector<data::GammaContinuum> continuum;
    };

    Result<const Photons*> of(const std::string& nuclide, double energy_ev) {
        for (const auto& [name, photons] : known_)
            if (name == nuclide) return photons.get();
        OMBREL_TRY(lines, data::get_gamma_lines(nuclide, energy_ev));
        OMBREL_TRY(continuum, data::get_gamma_continuum(nuclide, energy_ev));
        known_.emplace_back(nuclide, std::make_unique<Photons>(Photons{std::move(lines), std::move(continuum)}));
        return known_.back().second.get();
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<Photons>>> known_;
};

// Photon energies at which the shells' detector flux is computed when a calculation has
// many (continuum bins): anchors spaced evenly in ln E, and the flux interpolated to each
// energy by a cubic in ln E through ln(flux) at the four nearest anchors. Absorption edges
// of the elements split the range, with anchors on both sides.
constexpr size_t kDirectLimit = 48;
constexpr double kAnchorsPerDecade = 6.0;

// The energies (eV) where an element's photon cross section jumps: repeated grid points.
void collect_edges(std::span<const Layer> layers, double lo, double hi, std::vector<double>& edges) {
    for (const Layer& layer : layers) {
        if (!layer.has_material() || !layer.expansion().ok()) continue;
        for (const types::ElementTerm& element : layer.expansion().value().elements) {
            if (element.photon_xs == nullptr) continue;
            const std::span<const double> grid = element.photon_xs->grid();
            for (size_t p = 1; p < grid.size(); ++p)
                if (grid[p] == grid[p - 1] && grid[p] > lo && grid[p] <= hi) edges.push_back(grid[p]);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

// flux[e * m + k]: the detector flux of shell k at energies[e]; `direct_mu` holds the
// shells' attenuation at those energies (same layout).
// The photon buildup as a function of the depth a photon crosses, at each of `energies`.
// The analytic forms take the depth as it is. A G-P model takes it in the standard's mean
// free paths (coherent scattering left out) with the coherent share of the outermost filled
// layer, the medium the photons leave through; gp() takes that layer's own factors (the
// chords cross several materials, which a single stack rule does not describe).
Result<shell_source::PhotonBuildup> photon_buildup_for(const BuildupModel& model, std::span<const Layer> layers,
                                                       std::span<const double> energies) {
    const auto* gp = std::get_if<BuildupModel::Gp>(&model.form);
    if (!gp) return shell_source::PhotonBuildup([&model](size_t, double depth) { return model.factor(depth); });
    const Layer* outer = nullptr;
    for (const Layer& layer : layers)
        if (layer.has_material() && layer.thickness() > 0.0) outer = &layer;
    struct AtEnergy {
        buildup_gp::Coefficients k;
        double share;  // of the library's attenuation that the standard's depth counts
    };
    std::vector<AtEnergy> table;
    table.reserve(energies.size());
    for (const double e : energies) {
        AtEnergy at{{}, 1.0};
        if (outer) {
            const auto& expansion = outer->expansion();
            if (!expansion.ok()) return expansion.error();
            OMBREL_TRY(sigma, physics::layer_macro_xs(*outer, Particle::Photon, e));
            const double coherent = outer->material()->density() * buildup_gp::coherent_mass_attenuation(expansion.value(), e);
            if (sigma > 0.0) at.share = std::clamp(1.0 - coherent / sigma, 0.0, 1.0);
        }
        if (!gp->entry.empty()) {
            at.k = buildup_gp::entry_coefficients(*buildup_gp::find_entry(gp->entry), e);
        } else {
            const Layer* own = gp->material ? &*gp->material : outer;
            if (!own) return shell_source::PhotonBuildup([](size_t, double) { return 1.0; });
            const auto& expansion = own->expansion();
            if (!expansion.ok()) return expansion.error();
            OMBREL_TRY(k, buildup_gp::material_coefficients(expansion.value(), e));
            at.k = k;
        }
        table.push_back(at);
    }
    return shell_source::PhotonBuildup([table = std::move(table)](size_t e, double depth) {
        return buildup_gp::factor(table[e].k, depth * table[e].share);
    });
}

Status detector_flux_at(std::span<const shell_source::Shell> shells, std::span<const Layer> layers,
                        std::span<const size_t> first_layer, const BuildupModel& neutron_buildup,
                        const BuildupModel* photon_buildup, std::span<const double> energies,
                        std::span<const double> direct_mu, std::vector<double>& flux) {
    const size_t m = shells.size();
    const size_t count = energies.size();
    flux.assign(count * m, 0.0);
    if (count <= kDirectLimit) {
        std::optional<shell_source::PhotonBuildup> buildup;
        if (photon_buildup) {
            OMBREL_TRY(b, photon_buildup_for(*photon_buildup, layers, energies));
            buildup = std::move(b);
        }
        shell_source::detector_flux(shells, neutron_buildup, direct_mu, count, buildup ? &*buildup : nullptr, flux);
        return ok_status();
    }
    const auto [lo_it, hi_it] = std::minmax_element(energies.begin(), energies.end());
    const double lo = *lo_it, hi = *hi_it;
    std::vector<double> edges;
    collect_edges(layers, lo, hi, edges);

    // Segments between edges, each with its anchors (evenly spaced in ln E, both ends included).
    struct Segment {
        double lo, hi;
        size_t first, count;  // anchors
    };
    std::vector<Segment> segments;
    std::vector<double> anchors;
    double start = lo;
    for (size_t s = 0; s <= edges.size(); ++s) {
        // Below an edge the anchors stop just short of it; the edge itself takes the value above.
        const double end = s < edges.size() ? edges[s] * (1.0 - 1e-9) : hi;
        const double span = std::log(std::max(end, start) / start);
        const size_t n = std::max<size_t>(4, static_cast<size_t>(std::ceil(kAnchorsPerDecade * span / std::log(10.0))) + 1);
        segments.push_back(Segment{start, std::max(end, start), anchors.size(), n});
        for (size_t a = 0; a < n; ++a)
            anchors.push_back(start * std::exp(span * static_cast<double>(a) / static_cast<double>(n - 1)));
        if (s < edges.size()) start = edges[s];
    }

    std::vector<double> mu(anchors.size() * m, 0.0);
    for (size_t a = 0; a < anchors.size(); ++a) {
        for (size_t k = 0; k < m; ++k) {
            const Result<double> sigma = physics::layer_macro_xs(layers[first_layer[k]], Particle::Photon, anchors[a]);
            mu[a * m + k] = sigma.ok() ? sigma.value() : 0.0;
        }
    }
    std::vector<double> at_anchor(anchors.size() * m, 0.0);
    std::optional<shell_source::PhotonBuildup> buildup;
    if (photon_buildup) {
        OMBREL_TRY(b, photon_buildup_for(*photon_buildup, layers, anchors));
        buildup = std::move(b);
    }
    shell_source::detector_flux(shells, neutron_buildup, mu, anchors.size(), buildup ? &*buildup : nullptr, at_anchor);
    // What is interpolated is the flux over a simpler model that moves with the tables'
    // wiggles and with the steep photoelectric attenuation at low energies: photons born
    // in the shell with the radial neutron attenuation, going straight out. The ratio is
    // smooth in ln E; so is the model, which is all it needs to be.
    std::vector<double> thickness(m);
    for (size_t k = 0; k < m; ++k) thickness[k] = shells[k].outer - (k == 0 ? 0.0 : shells[k - 1].outer);
    auto model = [&](std::span<const double> row, size_t k) {
        double tau = 0.0;
        for (size_t j = k + 1; j < m; ++j) tau += row[j] * thickness[j];
        // ln of int_0^t exp(-sigma x - mu (t - x)) dx up to ln t, ln(1 + z/2) standing in
        // for ln(z / (1 - e^-z)).
        const double a = shells[k].sigma, b = row[k];
        return -tau - std::min(a, b) * thickness[k] - std::log1p(0.5 * std::fabs(a - b) * thickness[k]);
    };
    for (size_t a = 0; a < anchors.size(); ++a) {
        const std::span<const double> row(mu.data() + a * m, m);
        for (size_t k = 0; k < m; ++k) {
            if (!shells[k].emits) continue;
            double& g = at_anchor[a * m + k];
            g = g > 0.0 ? std::log(g) - model(row, k) : -std::numeric_limits<double>::infinity();
        }
    }

    for (size_t e = 0; e < count; ++e) {
        const double x = energies[e];
        size_t s = 0;
        while (s + 1 < segments.size() && x >= edges[s]) ++s;
        const Segment& seg = segments[s];
        const double span = std::log(seg.hi / seg.lo);
        const double position = span > 0.0 ? std::log(x / seg.lo) / span * static_cast<double>(seg.count - 1) : 0.0;
        const double floor = std::floor(position);
        const size_t below = static_cast<size_t>(std::clamp(floor, 0.0, static_cast<double>(seg.count - 2)));
        const size_t first = std::min(below == 0 ? 0 : below - 1, seg.count - 4);
        // Lagrange weights in ln E over four equally spaced anchors at 0, 1, 2, 3.
        const double p = position - static_cast<double>(first);
        const double weight[4] = {-(p - 1) * (p - 2) * (p - 3) / 6, p * (p - 2) * (p - 3) / 2,
                                  -p * (p - 1) * (p - 3) / 2, p * (p - 1) * (p - 2) / 6};
        const double fraction = std::clamp(position - static_cast<double>(below), 0.0, 1.0);
        const std::span<const double> row(direct_mu.data() + e * m, m);
        for (size_t k = 0; k < m; ++k) {
            if (!shells[k].emits) continue;
            const double* g = at_anchor.data() + (seg.first + first) * m + k;
            bool finite = true;
            for (size_t i = 0; i < 4; ++i) finite = finite && std::isfinite(g[i * m]);
            double log_value;
            if (finite) {
                log_value = 0.0;
                for (size_t i = 0; i < 4; ++i) log_value += weight[i] * g[i * m];
            } else {
                // Some flux underflowed: linear between the two neighbours, or none.
                const double* pair = at_anchor.data() + (seg.first + below) * m + k;
                const bool both = std::isfinite(pair[0]) && std::isfinite(pair[m]);
                log_value = both ? pair[0] + fraction * (pair[m] - pair[0]) : -std::numeric_limits<double>::infinity();
            }
            flux[e * m + k] = std::isfinite(log_value) ? std::exp(log_value + model(row, k)) : 0.0;
        }
    }
    return ok_status();
}

}  // namespace

struct PhotonSourceCache::State {
    bool valid = false;
    std::string geometry;
    double energy_ev = 0.0;
    std::vector<const material::Material*> materials;  // of the stack prepared; nullptr for a void
    std::unique_ptr<PhotonTables> tables;
    NuclidePhotons gamma;

    // Whether `layers` are the first layers of the prepared stack, at the same energy and geometry.
    bool fits(std::span<const Layer> layers, std::string_view geometry_now, double energy_now) const {
        if (!valid || energy_now != energy_ev || geometry_now != geometry || layers.size() > materials.size())
            return false;
        for (size_t j = 0; j < layers.size(); ++j)
            if (layers[j].material() != materials[j]) return false;
        return true;
    }
};

PhotonSourceCache::PhotonSourceCache() : state_(std::make_unique<State>()) {}
PhotonSourceCache::~PhotonSourceCache() = default;

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer> layers,
                                                                  std::string_view geometry,
                                                                  const BuildupModel& neutron_buildup,
                                                                  double energy_ev,
                                                                  const BuildupModel* photon_buildup) {
    PhotonSourceCache cache;
    return calculate_secondary_photon_dose_rate(layers, geometry, neutron_buildup, energy_ev, cache, photon_buildup);
}

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer> layers,
                                                                  std::string_view geometry,
                                                                  const BuildupModel& neutron_buildup,
                                                                  double energy_ev, PhotonSourceCache& cache,
                                                                  const BuildupModel* photon_buildup) {
    if (energy_ev <= 0.0) return CalcError::invalid_energy(energy_ev);

    double total_distance = 0.0;
    for (const Layer& layer : layers) total_distance = total_distance + layer.thickness();

    // Neutrons at the detector.
    OMBREL_TRY(detector, physics::calculate_uncollided_flux(layers, Particle::Neutron, neutron_buildup, energy_ev));
    OMBREL_TRY(neutron_coefficient, data::get_dose_coefficient(false, geometry, energy_ev));
    const double neutron_dose = (detector.flux * neutron_coefficient) * kPicoSievert;

    // Neutron optical depth and radius at the layer boundaries.
    const size_t n = layers.size();
    std::vector<double> depth(n + 1, 0.0), radius(n + 1, 0.0), sigma_neutron(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = layers[i].thickness();
        OMBREL_TRY(sigma, physics::layer_macro_xs(layers[i], Particle::Neutron, energy_ev));
        sigma_neutron[i] = sigma;
        depth[i + 1] = depth[i] + t * sigma;
        radius[i + 1] = radius[i] + t;
    }

    // The photon side: kept from an earlier calculation on a longer stack of the same
    // materials, or prepared for these layers (where its errors surface).
    PhotonSourceCache::State& kept = cache.state();
    if (kept.fits(layers, geometry, energy_ev)) {
        kept.tables->bind(layers);
    } else {
        kept.valid = false;
        kept.tables = std::make_unique<PhotonTables>(layers, geometry);
        kept.gamma = NuclidePhotons{};
        OMBREL_CHECK(kept.tables->prepare());
        kept.geometry.assign(geometry);
        kept.energy_ev = energy_ev;
        kept.materials.clear();
        for (const Layer& layer : layers) kept.materials.push_back(layer.material());
        kept.valid = true;
    }
    PhotonTables& tables = *kept.tables;
    NuclidePhotons& gamma = kept.gamma;

    // The shells the photons are born in and cross: runs of adjacent layers of one material
    // (or of void), zero thicknesses left out. A run is one shell: the neutron flux and the
    // photon attenuation run on smoothly across its inner boundaries.
    std::vector<shell_source::Shell> shells;
    std::vector<size_t> shell_of(n, kNoShell), first_layer;
    for (size_t i = 0; i < n; ++i) {
        if (!(layers[i].thickness() > 0.0)) continue;
        if (!shells.empty() && same_filling(layers[first_layer.back()], layers[i])) {
            shells.back().outer = radius[i + 1];
        } else {
            shells.push_back(shell_source::Shell{radius[i + 1], layers[i].has_material(), depth[i], sigma_neutron[i]});
            first_layer.push_back(i);
        }
        shell_of[i] = shells.size() - 1;
    }

    // First pass: the emissions in summation order (layers inside out, nuclides in
    // mass-fraction order, lines, then continuum bins). A run of like layers emits once,
    // from its first layer; every layer's nuclides are still looked up, for their errors.
    std::vector<Emission> emissions;
    for (size_t i = 0; i < n; ++i) {
        const LayerTerms& layer = tables.layer(i);
        if (!layer.filled) continue;
        const bool emits = shell_of[i] != kNoShell && first_layer[shell_of[i]] == i;
        // A material met before has had its nuclides and lines looked at.
        if (!emits && !tables.first_of_material(i)) continue;
        const size_t shell = emits ? shell_of[i] : kNoShell;
        const double rho = layer.density;
        for (const NuclideTerm& term : layer.terms) {
            const double number_density = (term.mass_fraction * rho * kAvogadro) / term.atomic_mass;
            OMBREL_TRY(photons, gamma.of(term.nuclide, energy_ev));
            // A line's photons must be able to cross every layer, so every line is kept for
            // that check, even where it is not emitted.
            for (const auto& [line_energy, line_xs] : photons->lines)
                emissions.push_back(Emission{tables.energy(line_energy), shell, (line_xs * number_density) * kBarn, true});
            if (!emits) continue;
            for (const data::GammaContinuum& component : photons->continuum) {
                const std::vector<double>& e = component.energies;
                const std::vector<double>& v = component.values;
                if (e.size() < 2) continue;
                const size_t points = std::min(e.size(), v.size());
                const double strength = (component.yield * number_density) * kBarn;
                for (size_t k = 0; k + 1 < points; ++k) {
                    const double width = e[k + 1] - e[k];
                    const double mid = (e[k] + e[k + 1]) * 0.5;
                    if (width <= 0 || mid <= 0) continue;
                    const double bin = strength * (width * ((v[k] + v[k + 1]) * 0.5));
                    emissions.push_back(Emission{tables.energy(mid), shell, bin, false});
                }
            }
        }
    }

    // Second pass: cross sections and coefficients per distinct photon energy.
    tables.evaluate();

    // The photon energies that reach the dose, each with its row of the shells' flux.
    const size_t m = shells.size();
    std::vector<size_t> row(tables.energy_count(), kNoShell);
    std::vector<double> energies;
    for (const Emission& emission : emissions) {
        if (emission.shell == kNoShell || !tables.coefficient(emission.energy)) continue;
        if (row[emission.energy] != kNoShell) continue;
        row[emission.energy] = energies.size();
        energies.push_back(tables.energy_value(emission.energy));
    }
    std::vector<double> mu(energies.size() * m, 0.0);
    for (size_t e = 0; e < row.size(); ++e) {
        if (row[e] == kNoShell) continue;
        for (size_t k = 0; k < m; ++k) {
            // A layer whose cross section cannot be formed attenuates nothing (a continuum
            // bin's rule; a line there is an error below).
            const Result<double> sigma = tables.sigma(e, first_layer[k]);
            mu[row[e] * m + k] = sigma.ok() ? sigma.value() : 0.0;
        }
    }
    std::vector<double> flux;
    OMBREL_CHECK(detector_flux_at(shells, layers, first_layer, neutron_buildup, photon_buildup, energies, mu, flux));

    // Third pass: the doses, in summation order.
    std::vector<std::uint8_t> crossed(tables.energy_count(), 0);
    double photon_dose = 0.0;
    for (const Emission& emission : emissions) {
        if (emission.line) {
            // A line's way out must be computable through every layer its rays reach, even
            // when the line adds nothing.
            if (!crossed[emission.energy]) {
                for (size_t j = 0; j < n; ++j) {
                    const Result<double> sigma = tables.sigma(emission.energy, j);
                    if (!sigma.ok()) return sigma.error();
                }
                crossed[emission.energy] = 1;
            }
        }
        const std::optional<double>& c = tables.coefficient(emission.energy);
        if (!c || emission.shell == kNoShell) continue;
        const double phi = flux[row[emission.energy] * m + emission.shell];
        photon_dose = photon_dose + (*c * (emission.amount * phi)) * kPicoSievert;
    }

    SecondaryGammaResult result{neutron_dose, photon_dose, photon_dose + neutron_dose, total_distance, 1.0};
    // The neutron dose keeps the infinite flux of a zero distance; nothing else may leave non-finite.
    const bool at_source = total_distance == 0.0;
    if (!std::isfinite(result.secondary_photon_dose) ||
        !(std::isfinite(result.total_dose) || (at_source && std::isinf(result.total_dose))))
        return CalcError::result_out_of_range("the secondary photon dose at " + format_list_number(total_distance) +
                                              " cm comes out as " + format_plain(result.secondary_photon_dose) +
                                              ", which no finite double holds");
    return result;
}

}  // namespace ombrel::secondary_gamma
