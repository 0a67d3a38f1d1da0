#include "planning/adjoint_importance.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "cancel.hpp"
#include "data/data.hpp"
#include "kernel/physics.hpp"
#include "kernel/secondary_gamma.hpp"
#include "number_format.hpp"

namespace ombrel::adjoint {
namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kPicoSievert = 1e-12;

// The dose coefficient (Sv cm2) at the energy, taken at the table's nearest end outside it.
Result<double> clamped_dose_coefficient(Particle particle, const std::string& geometry, double energy_ev) {
    std::string upper = geometry;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool photon = particle == Particle::Photon;
    const data::GridRecord* record =
        data::find_record(photon ? data::photon_dose_coefficients() : data::neutron_dose_coefficients(), upper);
    if (record == nullptr || record->grid().empty()) return CalcError::unknown_geometry(geometry);
    const double e = std::clamp(energy_ev, record->grid().front(), record->grid().back());
    OMBREL_TRY(h, data::get_dose_coefficient(photon, geometry, e));
    return h * kPicoSievert;
}

}  // namespace

BuildupModel default_buildup(Particle particle) {
    if (particle == Particle::Photon) return BuildupModel::linear(1.0);
    return BuildupModel::taylor(1.0, -0.55, 0.0);
}

AdjointImportance::AdjointImportance(std::span<const Layer> layers, Quantity quantity, Particle particle,
                                     BuildupModel buildup)
    : layers_(layers.begin(), layers.end()),
      quantity_(std::move(quantity)),
      particle_(particle),
      buildup_(std::move(buildup)) {
    for (const Layer& layer : layers_) {
        total_ += layer.thickness();
        outer_.push_back(total_);
    }
}

AdjointImportance::AdjointImportance(std::span<const Layer> layers, std::shared_ptr<const ImportanceTable> table,
                                     Particle particle)
    : AdjointImportance(layers, Quantity::flux(), particle, BuildupModel::none()) {
    table_ = std::move(table);
}

Result<std::vector<double>> AdjointImportance::table_at(double energy_ev, std::span<const double> radii) const {
    const ImportanceTable::Rows& rows = particle_ == Particle::Photon ? table_->photon : table_->neutron;
    const auto& b = rows.bounds_ev;
    const auto& x = table_->radii;
    if (rows.values.empty() || b.size() != rows.values.size() + 1 || x.empty())
        return CalcError::invalid_option(std::string("the importance holds no ") + types::particle_name(particle_) +
                                         " groups");
    std::size_t g = 0;
    while (g + 1 < rows.values.size() && energy_ev <= b[g + 1]) ++g;
    const std::vector<double>& v = rows.values[g];
    if (v.size() != x.size()) return CalcError::invalid_option("the importance table's rows do not match its radii");
    auto log_value = [&](std::size_t i) { return std::log(std::max(v[i], 1e-300)); };
    std::vector<double> out;
    out.reserve(radii.size());
    for (double r : radii) {
        if (r <= x.front()) {
            out.push_back(v.front());
        } else if (r >= x.back()) {
            out.push_back(v.back());
        } else {
            const std::size_t hi = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), r) - x.begin());
            const std::size_t lo = hi - 1;
            const double f = (r - x[lo]) / (x[hi] - x[lo]);
            out.push_back(std::exp(log_value(lo) + f * (log_value(hi) - log_value(lo))));
        }
    }
    return out;
}

Result<double> AdjointImportance::response_coefficient(double energy_ev) const {
    if (const auto* dose = std::get_if<Quantity::Dose>(&quantity_.kind))
        return clamped_dose_coefficient(particle_, dose->geometry, energy_ev);
    if (const auto* secondary = std::get_if<Quantity::SecondaryPhotonDose>(&quantity_.kind))
        return clamped_dose_coefficient(Particle::Photon, secondary->geometry, energy_ev);
    return 1.0;
}

Result<double> AdjointImportance::secondary_photon_importance(double energy_ev, double r) const {
    // The layers outside r, the first one cut at r.
    std::vector<Layer> outside;
    double start = 0.0;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        const double end = outer_[i];
        if (end > r + 1e-12) outside.push_back(start >= r ? layers_[i] : layers_[i].with_thickness(end - r));
        start = end;
    }
    const double d = total_ - r;
    if (outside.empty() || !(d > 0.0)) return 0.0;
    const auto& geometry = std::get<Quantity::SecondaryPhotonDose>(quantity_.kind).geometry;
    OMBREL_TRY(result, secondary_gamma::calculate_secondary_photon_dose_rate(outside, geometry, buildup_, energy_ev));
    return result.secondary_photon_dose * kFourPi * d * d;
}

namespace {

// What a cancelled calculation returns; whoever cancelled it discards it.
CalcError interrupted() { return CalcError::unsupported_buildup("the calculation was interrupted"); }

// Weight windows are bounds ~ 1 / importance: a buildup that makes it negative (allowed in a
// dose, which then takes its sign) or NaN leaves nothing to plan with.
Result<std::vector<double>> checked(std::vector<double> values, double energy_ev) {
    for (const double v : values)
        if (!(v >= 0.0))
            return CalcError::unsupported_buildup(
                "the buildup makes the importance " + format_list_number(v) + " at " + format_plain(energy_ev) +
                " eV; weight windows need a buildup factor > 0 (give a buildup model whose factor stays positive)");
    return values;
}

}  // namespace

Result<std::vector<double>> AdjointImportance::at(double energy_ev, std::span<const double> radii) const {
    OMBREL_TRY(values, unchecked_at(energy_ev, radii));
    return checked(std::move(values), energy_ev);
}

Result<std::vector<double>> AdjointImportance::unchecked_at(double energy_ev, std::span<const double> radii) const {
    if (table_) return table_at(energy_ev, radii);
    std::vector<double> values;
    values.reserve(radii.size());
    if (coupled()) {
        for (double r : radii) {
            if (cancel::cancelled()) return interrupted();
            OMBREL_TRY(v, secondary_photon_importance(energy_ev, std::clamp(r, 0.0, total_)));
            values.push_back(v);
        }
        return values;
    }
    OMBREL_TRY(h, response_coefficient(energy_ev));
    std::vector<double> sigma;
    sigma.reserve(layers_.size());
    for (const Layer& layer : layers_) {
        OMBREL_TRY(s, physics::layer_macro_xs(layer, particle_, energy_ev));
        sigma.push_back(s);
    }
    std::vector<Layer> outside;
    std::vector<double> outside_sigma;
    for (double r : radii) {
        if (cancel::cancelled()) return interrupted();
        double tau = 0.0;
        double start = 0.0;
        outside.clear();
        outside_sigma.clear();
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            const double from = std::max(start, r);
            if (outer_[i] > from) {
                tau += sigma[i] * (outer_[i] - from);
                // A G-P factor depends on the materials crossed: the layers outside r, the first cut at r.
                if (buildup_.is_gp()) {
                    outside.push_back(start >= r ? layers_[i] : layers_[i].with_thickness(outer_[i] - from));
                    outside_sigma.push_back(sigma[i]);
                }
            }
            start = outer_[i];
        }
        OMBREL_TRY(b, physics::buildup_through(buildup_, outside, outside_sigma, particle_, energy_ev, tau));
        values.push_back(h * b * std::exp(-tau));
    }
    return values;
}

}  // namespace ombrel::adjoint
