// The photon side of a secondary photon calculation: the layers' materials and their nuclide
// terms, the distinct photon energies of the emissions, and per energy the layers' photon
// cross sections and the photon dose coefficient; the capture-gamma lists asked of the data
// tables once per nuclide.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data.hpp"
#include "data/nuclide_data.hpp"
#include "error.hpp"
#include "interpolation.hpp"
#include "kernel/physics.hpp"
#include "kernel/types.hpp"

namespace ombrel::secondary_gamma::photon_side {

using types::Layer;
using types::Particle;

constexpr double kBarn = 1e-24;                 // cm^2 per barn
constexpr double kAvogadro = 6.02214076e23;     // per mol
constexpr double kPi = 3.141592653589793;       // pi, in the shell source terms
constexpr double kPicoSievert = 1e-12;          // Sv per pSv
constexpr size_t kNoShell = static_cast<size_t>(-1);

// Whether two layers hold the same material (or are both void).
inline bool same_filling(const Layer& a, const Layer& b) {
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

}  // namespace ombrel::secondary_gamma::photon_side
