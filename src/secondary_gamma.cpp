#include "secondary_gamma.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data.hpp"
#include "interpolation.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"

namespace ombrel::secondary_gamma {

using types::BuildupModel;
using types::Layer;
using types::Particle;
using types::SecondaryGammaResult;

namespace {

constexpr double kBarn = 1e-24;                 // cm^2 per barn
constexpr double kAvogadro = 6.02214076e23;     // per mol
constexpr double kFourPi = 12.566370614359172;  // 4 pi, in the geometric factors
constexpr double kPi = 3.141592653589793;       // pi, in the shell source terms
constexpr double kPicoSievert = 1e-12;          // Sv per pSv

// A tabulated function of energy evaluated exactly as interpolation::interpolate_on_grid
// evaluates it, with the logarithms of the table points taken once per calculation
// instead of at every evaluation (the logarithm of a double is always the same double,
// so the results are identical). The caller supplies ln(x) so that one logarithm of a
// photon energy serves every table evaluated at it.
class GridEvaluator {
public:
    explicit GridEvaluator(const data::GridRecord* record) : record_(record) {
        if (record_) {
            log_grid_.assign(record_->grid.size(), kUnset);
            log_values_.assign(record_->grid.size(), kUnset);
        }
    }

    // Whether `at` gives a value at x.
    bool defined_at(double x) const {
        if (!record_) return false;
        const size_t n = record_->grid.size();
        return n >= 2 && record_->values.size() >= n && x >= record_->grid[0] && x <= record_->grid[n - 1];
    }

    // The value at x, or none without a record or outside the grid.
    std::optional<double> at(double x, double log_x) {
        if (!record_) return std::nullopt;
        const std::span<const double> grid = record_->grid;
        const std::span<const double> values = record_->values;
        const size_t n = grid.size();
        if (n < 2 || values.size() < n) return std::nullopt;
        if (!(x >= grid[0] && x <= grid[n - 1])) return std::nullopt;

        size_t l;
        if (x == grid[n - 1]) {
            l = n - 2;
        } else {
            const size_t k = rightmost_not_above(grid, x);
            l = k < n - 2 ? k : n - 2;
        }

        const double x0 = grid[l], x1 = grid[l + 1], y0 = values[l], y1 = values[l + 1];
        if (x0 <= 0 || x1 <= 0 || y0 <= 0 || y1 <= 0) return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
        return std::exp(log_value(l) + (log_x - log_grid(l)) / (log_grid(l + 1) - log_grid(l)) *
                                           (log_value(l + 1) - log_value(l)));
    }

private:
    // The right-most k with grid[k] <= x, for grid[0] <= x < grid[n - 1]. Successive
    // photon energies are mostly close together and ascending, so the search starts from
    // the previous answer and gallops forward; otherwise it bisects the whole grid.
    size_t rightmost_not_above(std::span<const double> grid, double x) {
        const size_t n = grid.size();
        size_t k = hint_ < n ? hint_ : 0;
        if (!(grid[k] <= x)) k = 0;
        size_t step = 1;
        while (k + step < n && grid[k + step] <= x) {
            k += step;
            step *= 2;
        }
        size_t above = k + step < n ? k + step : n;  // first index known to lie above x, or n
        while (above - k > 1) {
            const size_t mid = k + (above - k) / 2;
            if (grid[mid] <= x)
                k = mid;
            else
                above = mid;
        }
        hint_ = k;
        return k;
    }

    // Logarithms of positive numbers are never NaN, so NaN marks "not yet taken".
    static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

    double log_grid(size_t k) {
        if (std::isnan(log_grid_[k])) log_grid_[k] = std::log(record_->grid[k]);
        return log_grid_[k];
    }
    double log_value(size_t k) {
        if (std::isnan(log_values_[k])) log_values_[k] = std::log(record_->values[k]);
        return log_values_[k];
    }

    const data::GridRecord* record_;
    std::vector<double> log_grid_;
    std::vector<double> log_values_;
    size_t hint_ = 0;
};

// One nuclide of a layer's material with its energy-independent constants.
struct NuclideTerm {
    std::string nuclide;
    double mass_fraction;
    double atomic_mass;  // g/mol
    size_t element;      // index into PhotonAttenuation::elements_
};

struct LayerTerms {
    bool filled = false;
    double thickness = 0.0;
    double density = 0.0;
    std::vector<NuclideTerm> terms;  // mass-fraction order
    std::vector<size_t> elements;    // the distinct elements of the terms
};

// Photon macroscopic cross sections of the layers at one photon energy after another.
// The per-layer sum is the one of physics::layer_macro_xs, term by term in mass-fraction
// order; each element's cross section is evaluated once per energy and shared by all of
// its nuclides in all layers. Whenever a value cannot be formed, physics::layer_macro_xs
// itself decides the outcome, so errors are exactly those of the layer calculation.
class PhotonAttenuation {
public:
    explicit PhotonAttenuation(std::span<const Layer> layers) : layers_(layers) {}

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
                const size_t element = element_index(nuclide_data::nuclide_to_element(nuclide));
                out.terms.push_back(NuclideTerm{std::move(nuclide), w, mass, element});
                if (std::find(out.elements.begin(), out.elements.end(), element) == out.elements.end())
                    out.elements.push_back(element);
            }
        }
        element_sigma_.assign(elements_.size(), 0.0);
        element_stamp_.assign(elements_.size(), 0);
        element_ok_.assign(elements_.size(), false);
        return ok_status();
    }

    const LayerTerms& layer(size_t j) const { return prepared_[j]; }
    size_t size() const { return prepared_.size(); }

    // Moves to a new photon energy.
    void set_energy(double energy_ev) {
        energy_ = energy_ev;
        log_energy_ = std::log(energy_ev);
        ++stamp_;
    }
    double log_energy() const { return log_energy_; }

    // Sigma of layer j at the current energy (0 for a void layer), or none when a
    // cross section of its material cannot be evaluated there.
    std::optional<double> try_sigma(size_t j) {
        const LayerTerms& layer = prepared_[j];
        if (!layer.filled) return 0.0;
        double sum = 0.0;
        for (const NuclideTerm& term : layer.terms) {
            const std::optional<double> sigma = element_sigma(term.element);
            if (!sigma) return std::nullopt;
            sum = sum + ((*sigma * kBarn) * term.mass_fraction * kAvogadro) / term.atomic_mass;
        }
        return layer.density * sum;
    }

    // Whether the cross sections of layers i, i+1, ... can all be evaluated at the current
    // energy (a cheap test: nothing is interpolated).
    bool defined_from(size_t i) const {
        for (size_t j = i; j < prepared_.size(); ++j)
            for (size_t k : prepared_[j].elements)
                if (!elements_[k].defined_at(energy_)) return false;
        return true;
    }

    // Sigma of layer j at the current energy, or the error of the layer calculation.
    Result<double> sigma(size_t j) {
        if (const std::optional<double> value = try_sigma(j)) return *value;
        return physics::layer_macro_xs(layers_[j], Particle::Photon, energy_);
    }

private:
    size_t element_index(const std::string& symbol) {
        for (size_t k = 0; k < elements_.size(); ++k)
            if (element_names_[k] == symbol) return k;
        element_names_.push_back(symbol);
        elements_.emplace_back(data::find_record(data::photon_removal_xs(), symbol));
        return elements_.size() - 1;
    }

    std::optional<double> element_sigma(size_t k) {
        if (element_stamp_[k] != stamp_) {
            const std::optional<double> value = elements_[k].at(energy_, log_energy_);
            element_stamp_[k] = stamp_;
            element_ok_[k] = value.has_value();
            element_sigma_[k] = value.value_or(0.0);
        }
        if (!element_ok_[k]) return std::nullopt;
        return element_sigma_[k];
    }

    std::span<const Layer> layers_;
    std::vector<LayerTerms> prepared_;
    std::vector<std::string> element_names_;
    std::vector<GridEvaluator> elements_;
    std::vector<double> element_sigma_;
    std::vector<std::uint64_t> element_stamp_;
    std::vector<bool> element_ok_;
    std::uint64_t stamp_ = 0;
    double energy_ = 0.0;
    double log_energy_ = 0.0;
};

// The photon dose coefficient of one geometry: the record of the coefficient table when
// the geometry names one directly (what data::get_dose_coefficient evaluates), otherwise
// data::get_dose_coefficient at each energy.
class PhotonDoseCoefficient {
public:
    explicit PhotonDoseCoefficient(std::string_view geometry)
        : geometry_(geometry), record_(find(geometry)), evaluator_(record_) {}

    // The coefficient in pSv cm2, or none where there is none.
    std::optional<double> at(double energy_ev, double log_energy) {
        if (record_) return evaluator_.at(energy_ev, log_energy);
        Result<double> value = data::get_dose_coefficient(true, geometry_, energy_ev);
        if (!value.ok()) return std::nullopt;
        return value.value();
    }

private:
    // Upper-casing plain ASCII text is all that full upper-casing does to it.
    static const data::GridRecord* find(std::string_view geometry) {
        std::string upper(geometry);
        for (char& c : upper) {
            if (static_cast<unsigned char>(c) >= 0x80) return nullptr;
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return data::find_record(data::photon_dose_coefficients(), upper);
    }

    std::string geometry_;
    const data::GridRecord* record_;
    GridEvaluator evaluator_;
};

}  // namespace

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer> layers,
                                                                  std::string_view geometry,
                                                                  const BuildupModel& neutron_buildup,
                                                                  double energy_ev) {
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

    PhotonAttenuation photon(layers);
    OMBREL_CHECK(photon.prepare());
    PhotonDoseCoefficient photon_coefficient(geometry);

    double photon_dose = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const LayerTerms& layer = photon.layer(i);
        if (!layer.filled) continue;
        const double t = layer.thickness;
        const double rho = layer.density;

        // Neutron flux at the mid-radius, where the layer's photons are born.
        const double mid_depth = depth[i] + t * (sigma_neutron[i] * 0.5);
        const double buildup = neutron_buildup.factor(mid_depth);
        const double r = radius[i] + t * 0.5;
        const double d = total_distance - r;
        const double g = 1.0 / (d * (kFourPi * d));
        const double phi = buildup * (std::exp(-mid_depth) * (1.0 / (r * (r * kFourPi))));

        for (const NuclideTerm& term : layer.terms) {
            const double number_density = (term.mass_fraction * rho * kAvogadro) / term.atomic_mass;

            OMBREL_TRY(lines, data::get_gamma_lines(term.nuclide, energy_ev));
            for (const auto& [line_energy, line_xs] : lines) {
                photon.set_energy(line_energy);
                const std::optional<double> c = photon_coefficient.at(line_energy, photon.log_energy());
                if (!c) {
                    // The line adds nothing; only an error on its way out can still surface.
                    if (!photon.defined_from(i))
                        for (size_t j = i; j < n; ++j) OMBREL_CHECK(photon.sigma(j));
                    continue;
                }
                OMBREL_TRY(sigma_here, photon.sigma(i));
                double tau = t * (sigma_here * 0.5);
                for (size_t j = i + 1; j < n; ++j) {
                    OMBREL_TRY(sigma_later, photon.sigma(j));
                    tau = tau + sigma_later * photon.layer(j).thickness;
                }
                const double source = t * (r * (r * ((phi * ((line_xs * number_density) * kBarn)) * 4 * kPi))) * g;
                photon_dose = photon_dose + (*c * (source * std::exp(-tau))) * kPicoSievert;
            }

            OMBREL_TRY(continuum, data::get_gamma_continuum(term.nuclide, energy_ev));
            for (const data::GammaContinuum& component : continuum) {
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
                    photon.set_energy(mid);
                    // A bin without a dose coefficient adds nothing, and nothing on its
                    // way can fail, so its attenuation need not be formed.
                    const std::optional<double> c = photon_coefficient.at(mid, photon.log_energy());
                    if (!c) continue;
                    // A layer whose cross section cannot be evaluated adds nothing.
                    double tau = 0.0;
                    if (const Result<double> sigma_here = photon.sigma(i); sigma_here.ok())
                        tau = t * (sigma_here.value() * 0.5);
                    for (size_t j = i + 1; j < n; ++j) {
                        if (const Result<double> sigma_later = photon.sigma(j); sigma_later.ok())
                            tau = tau + sigma_later.value() * photon.layer(j).thickness;
                    }
                    const double bin_source = strength * (width * ((v[k] + v[k + 1]) * 0.5));
                    photon_dose = photon_dose + ((g * bin_source) * std::exp(-tau)) * *c * kPicoSievert;
                }
            }
        }
    }

    return SecondaryGammaResult{neutron_dose, photon_dose, photon_dose + neutron_dose, total_distance, 1.0};
}

}  // namespace ombrel::secondary_gamma
