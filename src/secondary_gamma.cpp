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

#include "attenuation.hpp"
#include "data.hpp"
#include "number_format.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"

namespace ombrel::secondary_gamma {

using types::BuildupModel;
using types::Layer;
using types::Particle;
using types::SecondaryGammaResult;

// The photon part is formed in three passes. The first walks layers, nuclides, lines and
// continuum bins in summation order and records each emission: its photon energy and its
// source term, up to the attenuation and the dose coefficient. The second evaluates, for
// every distinct photon energy in ascending order, the layers' photon cross sections and
// the photon dose coefficient; walking each table once in ascending order replaces a
// search per evaluation. The third adds the emissions' doses in summation order. Every
// value is formed with the operations and operand order of the one-emission-at-a-time
// evaluation, so the result is the same to the last bit; errors too, since a cross
// section that cannot be formed is handed to physics::layer_macro_xs for its error.
namespace {

constexpr double kBarn = 1e-24;                 // cm^2 per barn
constexpr double kAvogadro = 6.02214076e23;     // per mol
constexpr double kFourPi = 12.566370614359172;  // 4 pi, in the geometric factors
constexpr double kPi = 3.141592653589793;       // pi, in the shell source terms
constexpr double kPicoSievert = 1e-12;          // Sv per pSv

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
    double thickness = 0.0;
    double density = 0.0;
    std::vector<NuclideTerm> terms;  // mass-fraction order
};

// One photon line or continuum bin, in summation order.
struct Emission {
    size_t energy;  // index into PhotonTables' energies
    size_t layer;   // the layer it is born in
    double amount;  // line: its shell source S; bin: g x W
    bool line;
};

// The photon side of a calculation: the layers' materials, the distinct photon energies
// of the emissions, and, per energy, the layers' photon cross sections and the photon
// dose coefficient.
class PhotonTables {
public:
    PhotonTables(std::span<const Layer> layers, std::string_view geometry)
        : layers_(layers), active_(layers.size()), geometry_(geometry),
          coefficient_record_(find_coefficients(geometry)) {}

    // Expands every filled layer's material; the first error (in layer and mass-fraction
    // order) is returned.
    Status prepare() {
        prepared_.resize(layers_.size());
        for (size_t j = 0; j < layers_.size(); ++j) {
            LayerTerms& out = prepared_[j];
            out.thickness = layers_[j].thickness();
            const material::Material* material = layers_[j].material();
            if (material == nullptr) continue;
            out.filled = true;
            out.density = material->density();
            OMBREL_TRY(fractions, material->mass_fractions());
            out.terms.reserve(fractions.size());
            for (auto& [nuclide, w] : fractions) {
                OMBREL_TRY(mass, nuclide_data::atomic_mass(nuclide));
                const size_t element = element_index(nuclide_data::nuclide_to_element(nuclide), j);
                out.terms.push_back(NuclideTerm{std::move(nuclide), w, mass, element});
            }
        }
        return ok_status();
    }

    const LayerTerms& layer(size_t j) const { return prepared_[j]; }

    // Takes up a calculation on `layers`: the first layers of the prepared stack (the same
    // materials), each with its own thickness. Per-energy values stay; the ways out are
    // formed afresh.
    void bind(std::span<const Layer> layers) {
        layers_ = layers;
        active_ = layers.size();
        for (size_t j = 0; j < active_; ++j) prepared_[j].thickness = layers[j].thickness();
        std::fill(transmission_state_.begin(), transmission_state_.end(), kUnknown);
    }

    // The index of a photon energy emitted in layer i.
    size_t energy(double energy_ev, size_t i) {
        const auto [index, added] = energies_.find_or_add(energy_ev);
        if (added) {
            energy_values_.push_back(energy_ev);
            first_layer_.push_back(i);
            evaluated_ = false;
        } else if (i < first_layer_[index]) {
            first_layer_[index] = i;
            evaluated_ = false;
        }
        return index;
    }

    // Evaluates, at every energy, the cross sections of the layers from the first one that
    // emits at that energy outward, and the photon dose coefficient (unless no energy or
    // emitting layer has come since the last evaluation).
    void evaluate() {
        if (evaluated_) return;
        evaluated_ = true;
        const size_t m = energy_values_.size();
        const size_t n = prepared_.size();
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
                if (first_layer_[e] > element_last_layer_[k]) continue;  // no layer needs it here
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
            for (size_t j = first_layer_[e]; j < n; ++j) {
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

        transmission_.assign(m * n, 0.0);
        transmission_state_.assign(m * n, kUnknown);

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

    // exp(-tau) for photons of energy e from the mid-radius of layer i to the outer
    // surface (tau: half of layer i, then each later layer in order), or none when a
    // layer's cross section on the way cannot be evaluated. Kept per energy and layer.
    std::optional<double> transmission(size_t e, size_t i) {
        const size_t n = prepared_.size();
        const size_t at = e * n + i;
        if (transmission_state_[at] == kKnown) return transmission_[at];
        if (transmission_state_[at] == kUndefined) return std::nullopt;
        transmission_state_[at] = kUndefined;
        for (size_t j = i; j < active_; ++j)
            if (state_[e * n + j] != kKnown) return std::nullopt;
        double tau = prepared_[i].thickness * (sigma_[at] * 0.5);
        for (size_t j = i + 1; j < active_; ++j) tau = tau + sigma_[e * n + j] * prepared_[j].thickness;
        transmission_state_[at] = kKnown;
        transmission_[at] = std::exp(-tau);
        return transmission_[at];
    }

    // Sigma of layer j at energy e (j not below the first layer emitting at e), or the
    // error of the layer calculation.
    Result<double> sigma(size_t e, size_t j) const {
        const size_t at = e * prepared_.size() + j;
        if (state_[at] == kKnown) return sigma_[at];
        return physics::layer_macro_xs(layers_[j], Particle::Photon, energy_values_[e]);
    }

private:
    enum : std::uint8_t { kUnknown, kKnown, kUndefined };

    size_t element_index(const std::string& symbol, size_t layer) {
        for (size_t k = 0; k < element_names_.size(); ++k) {
            if (element_names_[k] == symbol) {
                element_last_layer_[k] = layer;
                return k;
            }
        }
        element_names_.push_back(symbol);
        element_tables_.emplace_back(data::find_record(data::photon_removal_xs(), symbol));
        element_last_layer_.push_back(layer);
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
    size_t active_;  // the layers of the current calculation: the first active_ prepared ones
    bool evaluated_ = false;
    std::string geometry_;
    const data::GridRecord* coefficient_record_;
    std::vector<LayerTerms> prepared_;

    std::vector<std::string> element_names_;
    std::vector<AscendingEvaluator> element_tables_;
    std::vector<size_t> element_last_layer_;  // the outermost layer holding the element

    EnergyIndex energies_;
    std::vector<double> energy_values_;  // by energy index
    std::vector<size_t> first_layer_;    // the innermost layer emitting at the energy
    std::vector<double> log_energy_;
    std::vector<double> sigma_;          // by energy index, then layer
    std::vector<std::uint8_t> state_;    // likewise
    std::vector<std::optional<double>> coefficient_;
    std::vector<double> transmission_;             // by energy index, then layer
    std::vector<std::uint8_t> transmission_state_;  // likewise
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

namespace {

// Optical depth of the photons of an emission from the mid-radius of layer i to the outer
// surface: half of layer i, then each later layer in order.
template <class OnUndefined>
Result<double> photon_depth(const PhotonTables& tables, size_t e, size_t i, size_t n, OnUndefined on_undefined) {
    double tau = 0.0;
    Result<double> here = tables.sigma(e, i);
    if (here.ok()) {
        tau = tables.layer(i).thickness * (here.value() * 0.5);
    } else if (auto error = on_undefined(std::move(here).error())) {
        return std::move(*error);
    }
    for (size_t j = i + 1; j < n; ++j) {
        Result<double> later = tables.sigma(e, j);
        if (later.ok()) {
            tau = tau + later.value() * tables.layer(j).thickness;
        } else if (auto error = on_undefined(std::move(later).error())) {
            return std::move(*error);
        }
    }
    return tau;
}

}  // namespace

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer> layers,
                                                                  std::string_view geometry,
                                                                  const BuildupModel& neutron_buildup,
                                                                  double energy_ev) {
    PhotonSourceCache cache;
    return calculate_secondary_photon_dose_rate(layers, geometry, neutron_buildup, energy_ev, cache);
}

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer> layers,
                                                                  std::string_view geometry,
                                                                  const BuildupModel& neutron_buildup,
                                                                  double energy_ev, PhotonSourceCache& cache) {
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

    // First pass: the emissions in summation order.
    std::vector<Emission> emissions;
    for (size_t i = 0; i < n; ++i) {
        const LayerTerms& layer = tables.layer(i);
        // A shell without thickness holds no material to emit from.
        if (!layer.filled || layer.thickness == 0.0) continue;
        const double t = layer.thickness;
        const double rho = layer.density;

        // Neutron flux at the mid-radius, where the layer's photons are born.
        const double mid_depth = depth[i] + t * (sigma_neutron[i] * 0.5);
        const double r = radius[i] + t * 0.5;
        const double d = total_distance - r;
        const double g = 1.0 / (d * (kFourPi * d));
        const double phi = physics::attenuated(mid_depth, r, neutron_buildup).flux;

        for (const NuclideTerm& term : layer.terms) {
            const double number_density = (term.mass_fraction * rho * kAvogadro) / term.atomic_mass;

            OMBREL_TRY(photons, gamma.of(term.nuclide, energy_ev));
            for (const auto& [line_energy, line_xs] : photons->lines) {
                const double source = t * (r * (r * ((phi * ((line_xs * number_density) * kBarn)) * 4 * kPi))) * g;
                emissions.push_back(Emission{tables.energy(line_energy, i), i, source, true});
            }

            for (const data::GammaContinuum& component : photons->continuum) {
                const std::vector<double>& e = component.energies;
                const std::vector<double>& v = component.values;
                if (e.size() < 2) continue;
                const size_t points = std::min(e.size(), v.size());
                const double strength =
                    t * (r * (r * ((((component.yield * number_density) * kBarn) * phi) * 4) * kPi));
                for (size_t k = 0; k + 1 < points; ++k) {
                    const double width = e[k + 1] - e[k];
                    const double mid = (e[k] + e[k + 1]) * 0.5;
                    if (width <= 0 || mid <= 0) continue;
                    const double bin_source = strength * (width * ((v[k] + v[k + 1]) * 0.5));
                    emissions.push_back(Emission{tables.energy(mid, i), i, g * bin_source, false});
                }
            }
        }
    }

    // Second pass: cross sections and coefficients per distinct photon energy.
    tables.evaluate();

    // Third pass: the doses, in summation order.
    auto strict = [](CalcError error) { return std::optional<CalcError>(std::move(error)); };
    auto lenient = [](CalcError) { return std::optional<CalcError>(); };
    double photon_dose = 0.0;
    for (const Emission& emission : emissions) {
        const std::optional<double>& c = tables.coefficient(emission.energy);
        std::optional<double> through = tables.transmission(emission.energy, emission.layer);
        if (emission.line) {
            // A line's way out must be computable even when the line adds nothing.
            if (!through) {
                OMBREL_TRY(tau, photon_depth(tables, emission.energy, emission.layer, n, strict));
                through = std::exp(-tau);
            }
            if (!c) continue;
            photon_dose = photon_dose + (*c * (emission.amount * *through)) * kPicoSievert;
        } else {
            // A bin adds nothing without a coefficient; on its way out a layer whose cross
            // section cannot be evaluated adds nothing.
            if (!c) continue;
            if (!through) {
                OMBREL_TRY(tau, photon_depth(tables, emission.energy, emission.layer, n, lenient));
                through = std::exp(-tau);
            }
            photon_dose = photon_dose + ((emission.amount * *through) * *c) * kPicoSievert;
        }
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
