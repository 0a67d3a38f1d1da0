#include "materials/material.hpp"

#include <cmath>
#include <unordered_map>

namespace ombrel::material {
namespace {

bool fractions_positive(const Material::Composition& composition) {
    for (const auto& [key, f] : composition)
        if (!(f > 0) || std::isinf(f)) return false;  // nor is not-a-number or infinity
    return true;
}

// Accumulates weighted nuclide fractions; pairs keep the order of their first appearance.
// Nuclides that end with nothing (those of a side mixed in with a zero share) are left
// out, so that the mix stays a valid composition of positive fractions.
class MixAccumulator {
public:
    void add(const composition::NuclideList& list, double weight) {
        for (const auto& [name, x] : list) {
            const auto [it, inserted] = index_.try_emplace(name, pairs_.size());
            if (inserted) pairs_.emplace_back(name, 0.0);
            pairs_[it->second].second += weight * x;
        }
    }
    Material::Composition take() {
        std::erase_if(pairs_, [](const auto& pair) { return !(pair.second > 0); });
        return std::move(pairs_);
    }

private:
    std::unordered_map<std::string, size_t> index_;
    Material::Composition pairs_;
};

Status check_mix_fractions(double frac_a, double frac_b) {
    if (frac_a < 0 || frac_b < 0 || frac_a + frac_b <= 0) return CalcError::invalid_composition();
    return ok_status();
}

}  // namespace

Result<Material> Material::create(Composition composition, std::string fraction, double density) {
    // Not-a-number and infinite densities are refused too: they only lead to NaN results.
    if (!(density > 0) || std::isinf(density)) return CalcError::invalid_density(density);
    if (composition.empty() || !fractions_positive(composition)) return CalcError::invalid_composition();
    return Material(std::move(composition), std::move(fraction), density);
}

Result<composition::NuclideList> Material::mass_fractions() const {
    if (!fractions_positive(composition_)) return CalcError::invalid_composition();
    const bool by_mass = fraction_ == "mass";
    if (!by_mass && fraction_ != "atom") return CalcError::invalid_composition();

    composition::NuclideList work;
    for (const auto& [key, f] : composition_) {
        OMBREL_TRY(expansion, composition::expand_entry(key));
        double m = 0.0;
        for (const auto& [nuclide, w] : expansion) m += w;
        // A key whose unit weighs nothing ("H0") holds no mass to share out by mass; by atom
        // its nuclides contribute nothing. A count so large that the weight is not finite
        // (one with hundreds of digits) is no composition either.
        const bool weightless = m == 0.0;
        if (!std::isfinite(m) || (by_mass && !(m > 0))) return CalcError::invalid_composition();
        for (auto& [nuclide, w] : expansion) {
            // By mass, the key's share is split in proportion to each nuclide's mass in one
            // unit of the key; by atom, the key's atom fraction times that mass.
            const double value = by_mass ? (f * w) / m : weightless ? f * w : m * ((f * w) / m);
            work.emplace_back(std::move(nuclide), value);
        }
    }
    double total = 0.0;
    for (const auto& [nuclide, v] : work) total += v;
    if (!by_mass && total <= 0) return CalcError::invalid_composition();
    for (auto& [nuclide, v] : work) v /= total;
    return composition::merge_nuclides(std::move(work));
}

Result<Material> Material::mass_mix(const Material& a, double frac_a, const Material& b, double frac_b) {
    OMBREL_CHECK(check_mix_fractions(frac_a, frac_b));
    OMBREL_TRY(fa, a.mass_fractions());
    OMBREL_TRY(fb, b.mass_fractions());
    const double s = frac_a + frac_b;
    const double w_a = frac_a / s;
    const double w_b = frac_b / s;
    MixAccumulator mix;
    mix.add(fa, w_a);
    mix.add(fb, w_b);
    Composition composition = mix.take();
    if (composition.empty()) return CalcError::invalid_composition();
    return Material(std::move(composition), "mass", 1.0 / (w_a / a.density_ + w_b / b.density_));
}

Result<Material> Material::volume_mix(const Material& a, double frac_a, const Material& b, double frac_b) {
    OMBREL_CHECK(check_mix_fractions(frac_a, frac_b));
    OMBREL_TRY(fa, a.mass_fractions());
    OMBREL_TRY(fb, b.mass_fractions());
    const double s = frac_a + frac_b;
    const double x_a = (frac_a / s) * a.density_;
    const double x_b = (frac_b / s) * b.density_;
    const double m_a = x_a / (x_a + x_b);
    const double m_b = x_b / (x_a + x_b);
    MixAccumulator mix;
    mix.add(fa, m_a);
    mix.add(fb, m_b);
    Composition composition = mix.take();
    if (composition.empty()) return CalcError::invalid_composition();
    return Material(std::move(composition), "mass", x_a + x_b);
}

}  // namespace ombrel::material
