#include "kernel/physics.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "kernel/attenuation.hpp"
#include "kernel/buildup_gp.hpp"
#include "data/data.hpp"
#include "kernel/energy_memo.hpp"
#include "number_format.hpp"

namespace ombrel::physics {

namespace {

constexpr double kBarn = 1e-24;                 // cm^2 per barn
constexpr double kAvogadro = 6.02214076e23;     // per mol
constexpr double kPicoSievert = 1e-12;          // Sv per pSv

// The value of a cross-section record at an energy: the tabulated function where it is
// defined; otherwise the accessor's answer, which carries the error for the caller.
template <class Accessor>
Result<double> tabulated(const data::GridRecord* record, std::string_view key, double energy_ev, Accessor accessor) {
    if (record) {
        if (const auto value = data::evaluate_record(*record, energy_ev))
            return *value;
    }
    return accessor(key, energy_ev);
}

// Sum of (sigma x 1e-24) x w x N_A / A over the nuclides, in mass-fraction order.
template <class SigmaOf>
Result<double> attenuation_sum(const types::MaterialExpansion& expansion, SigmaOf&& sigma_of) {
    double sum = 0.0;
    for (const auto& term : expansion.terms) {
        OMBREL_TRY(sigma, sigma_of(term));
        if (!term.atomic_mass.ok()) return term.atomic_mass.error();
        sum = sum + ((sigma * kBarn) * term.mass_fraction * kAvogadro) / term.atomic_mass.value();
    }
    return sum;
}

Result<double> photon_sum(const types::MaterialExpansion& expansion, double energy_ev) {
    // The element cross section is looked up once per element; every nuclide of the
    // element gets the same value the lookup would give again.
    const size_t n = expansion.elements.size();
    std::array<double, 24> inline_sigma;
    std::array<bool, 24> inline_known{};
    std::unique_ptr<double[]> heap_sigma;
    std::unique_ptr<bool[]> heap_known;
    double* sigma = inline_sigma.data();
    bool* known = inline_known.data();
    if (n > inline_sigma.size()) {
        heap_sigma = std::make_unique<double[]>(n);
        heap_known = std::make_unique<bool[]>(n);  // value-initialised: false
        sigma = heap_sigma.get();
        known = heap_known.get();
    }
    return attenuation_sum(expansion, [&](const types::NuclideTerm& term) -> Result<double> {
        const size_t e = term.element_index;
        if (!known[e]) {
            const types::ElementTerm& element = expansion.elements[e];
            OMBREL_TRY(value, tabulated(element.photon_xs, element.symbol, energy_ev, data::get_photon_removal_xs));
            sigma[e] = value;
            known[e] = true;
        }
        return sigma[e];
    });
}

Result<double> neutron_sum(const types::MaterialExpansion& expansion, double energy_ev) {
    return attenuation_sum(expansion, [&](const types::NuclideTerm& term) {
        return tabulated(term.neutron_xs, term.nuclide, energy_ev, data::get_removal_cross_section);
    });
}

// Normalised spectrum: (E_i, w_i / W); InvalidEnergy(0) when empty or W <= 0.
Result<Spectrum> normalise(const Spectrum& spectrum) {
    for (const auto& point : spectrum)
        if (!std::isfinite(point.second)) return CalcError::invalid_weight(point.second);
    double total = 0.0;
    for (const auto& point : spectrum) total = total + point.second;
    if (std::isinf(total)) {
        // Finite weights whose sum overflows: their shares are those of the weights scaled down.
        Spectrum scaled = spectrum;
        for (auto& point : scaled) point.second = std::ldexp(point.second, -64);
        return normalise(scaled);
    }
    if (spectrum.empty() || total <= 0.0) return CalcError::invalid_energy(0.0);
    Spectrum out;
    out.reserve(spectrum.size());
    for (const auto& [energy, weight] : spectrum) out.emplace_back(energy, weight / total);
    return out;
}

Result<double> optical_thickness(std::span<const Layer> layers, Particle particle, double energy_ev) {
    double tau = 0.0;
    for (const Layer& layer : layers) {
        OMBREL_TRY(sigma, layer_macro_xs(layer, particle, energy_ev));
        tau = tau + sigma * layer.thickness();
    }
    return tau;
}

// A material's microscopic sum at one energy, found without the per-element table searches
// when the same energy came before (energy_memo.hpp).
using PhotonSums = EnergyMemo<double, 0>;
using NeutronSums = EnergyMemo<double, 1>;

Result<double> remembered_sum(const types::MaterialExpansion& expansion, Particle particle, double energy_ev) {
    if (particle == Particle::Photon) {
        OMBREL_TRY(sum, PhotonSums::get(expansion, energy_ev, [&] { return photon_sum(expansion, energy_ev); }));
        return *sum;
    }
    OMBREL_TRY(sum, NeutronSums::get(expansion, energy_ev, [&] { return neutron_sum(expansion, energy_ev); }));
    return *sum;
}

// Refuses a result that doubles cannot hold. A zero distance keeps its infinite flux and
// dose (the point source itself), as the kernel defines it.
Status check_in_range(const CalcResult& result) {
    const double r = result.total_distance_cm;
    if (!std::isfinite(r))
        return CalcError::result_out_of_range("the total distance of the layers exceeds the largest double");
    const bool at_source = r == 0.0;
    auto refuse = [r](const char* field, double value) {
        return CalcError::result_out_of_range("the " + std::string(field) + " at " + format_list_number(r) +
                                              " cm comes out as " + format_plain(value) +
                                              ", which no finite double holds");
    };
    auto fits = [at_source](double x) { return std::isfinite(x) || (at_source && std::isinf(x)); };
    if (!fits(result.flux)) return refuse("flux", result.flux);
    if (result.dose && !fits(*result.dose)) return refuse("dose", *result.dose);
    return ok_status();
}

}  // namespace

Result<double> layer_macro_xs(const Layer& layer, Particle particle, double energy_ev) {
    const material::Material* material = layer.material();
    if (material == nullptr) return 0.0;
    const auto& expansion = layer.expansion();
    if (!expansion.ok()) return expansion.error();
    OMBREL_TRY(sum, remembered_sum(expansion.value(), particle, energy_ev));
    return material->density() * sum;
}

Result<double> buildup_through(const BuildupModel& buildup, std::span<const Layer> layers,
                               std::span<const double> sigma, Particle particle, double energy_ev, double tau) {
    const auto* gp = std::get_if<BuildupModel::Gp>(&buildup.form);
    if (!gp) return buildup.factor(tau);
    if (particle != Particle::Photon)
        return CalcError::unsupported_buildup(
            "G-P buildup factors are for photons; a neutron calculation needs another buildup model");
    return buildup_gp::stack_factor(*gp, layers, sigma, energy_ev);
}

Result<CalcResult> calculate_uncollided_flux(std::span<const Layer> layers, Particle particle,
                                             const BuildupModel& buildup, double energy_ev) {
    if (energy_ev <= 0.0) return CalcError::invalid_energy(energy_ev);
    // The layers' cross sections, kept for a buildup model that looks at them.
    const bool keep = buildup.is_gp();
    std::array<double, 16> inline_sigma;
    std::vector<double> heap_sigma;
    std::span<double> sigmas;
    if (keep) {
        if (layers.size() > inline_sigma.size()) heap_sigma.resize(layers.size());
        sigmas = layers.size() > inline_sigma.size() ? std::span<double>(heap_sigma)
                                                     : std::span<double>(inline_sigma.data(), layers.size());
    }
    double tau = 0.0;
    double r = 0.0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        OMBREL_TRY(sigma, layer_macro_xs(layer, particle, energy_ev));
        if (keep) sigmas[i] = sigma;
        tau = tau + sigma * layer.thickness();
        r = r + layer.thickness();
    }
    OMBREL_TRY(b, buildup_through(buildup, layers, sigmas, particle, energy_ev, tau));
    const Attenuated kernel = attenuated(tau, r, buildup, b);
    CalcResult result{std::nullopt, kernel.flux, tau, kernel.transmission, kernel.buildup, r, 1.0};
    OMBREL_CHECK(check_in_range(result));
    return result;
}

Result<CalcResult> calculate_dose(std::span<const Layer> layers, const Source& source, std::string_view geometry,
                                  const BuildupModel& buildup) {
    if (const auto* spectrum = std::get_if<Spectrum>(&source.energy))
        return calculate_dose_rate_spectrum(layers, *spectrum, source.particle, buildup, geometry);
    const double energy = std::get<types::Mono>(source.energy).energy_ev;
    OMBREL_TRY(result, calculate_uncollided_flux(layers, source.particle, buildup, energy));
    OMBREL_TRY(h, data::get_dose_coefficient(source.particle == Particle::Photon, geometry, energy));
    result.dose = (result.flux * h) * kPicoSievert;
    OMBREL_CHECK(check_in_range(result));
    return result;
}

Result<CalcResult> calculate_dose_rate_spectrum(std::span<const Layer> layers, const Spectrum& spectrum,
                                                Particle particle, const BuildupModel& buildup,
                                                std::string_view geometry) {
    OMBREL_TRY(points, normalise(spectrum));
    double dose = 0.0, flux = 0.0, tau = 0.0, transmission = 0.0, b = 0.0, r = 0.0;
    for (const auto& [energy, p] : points) {
        OMBREL_TRY(point, calculate_uncollided_flux(layers, particle, buildup, energy));
        OMBREL_TRY(h, data::get_dose_coefficient(particle == Particle::Photon, geometry, energy));
        dose += ((point.flux * h) * kPicoSievert) * p;
        flux += point.flux * p;
        tau += point.optical_thickness * p;
        transmission += point.transmission_fraction * p;
        b += point.buildup_factor * p;
        r = point.total_distance_cm;
    }
    CalcResult result{dose, flux, tau, transmission, b, r, 1.0};
    OMBREL_CHECK(check_in_range(result));
    return result;
}

Result<CalcResult> calculate_uncollided_flux_spectrum(std::span<const Layer> layers, const Spectrum& spectrum,
                                                      Particle particle, const BuildupModel& buildup) {
    OMBREL_TRY(points, normalise(spectrum));
    double flux = 0.0, tau = 0.0, transmission = 0.0, b = 0.0, r = 0.0;
    for (const auto& [energy, p] : points) {
        OMBREL_TRY(point, calculate_uncollided_flux(layers, particle, buildup, energy));
        flux += point.flux * p;
        tau += point.optical_thickness * p;
        transmission += point.transmission_fraction * p;
        b += point.buildup_factor * p;
        r = point.total_distance_cm;
    }
    CalcResult result{std::nullopt, flux, tau, transmission, b, r, 1.0};
    OMBREL_CHECK(check_in_range(result));
    return result;
}

Result<double> calculate_transmission_fraction(std::span<const Layer> layers, Particle particle, double energy_ev) {
    if (energy_ev <= 0.0) return CalcError::invalid_energy(energy_ev);
    if (layers.empty()) return std::exp(-0.0);
    OMBREL_TRY(tau, optical_thickness(layers, particle, energy_ev));
    return std::exp(-tau);
}

Result<double> calculate_transmission_fraction_spectrum(std::span<const Layer> layers, const Spectrum& spectrum,
                                                        Particle particle) {
    OMBREL_TRY(points, normalise(spectrum));
    double sum = 0.0;
    for (const auto& [energy, p] : points) {
        if (energy <= 0.0) return CalcError::invalid_energy(energy);
        OMBREL_TRY(tau, optical_thickness(layers, particle, energy));
        sum += std::exp(-tau) * p;
    }
    return sum;
}

}  // namespace ombrel::physics
