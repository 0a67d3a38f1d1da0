#include "materials/material.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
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

std::vector<std::string> Material::reading_notes(const Composition& composition, std::string_view fraction) {
    std::vector<std::string> notes;
    for (const auto& [key, share] : composition)
        if (auto note = composition::reading_note(key); !note.empty()) notes.push_back(std::move(note));
    if (fraction != "mass" && fraction != "atom") {
        std::string lowered(fraction);
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool by_mass = lowered == "weight" || lowered == "wo" || lowered == "w" || lowered == "wt" ||
                             lowered == "mass" || lowered == "mass fraction" || lowered == "weight fraction";
        const bool by_atom = lowered == "ao" || lowered == "a" || lowered == "atomic" || lowered == "atom" ||
                             lowered == "mole" || lowered == "molar" || lowered == "number";
        notes.push_back("fraction '" + std::string(fraction) +
                        "' is neither \"mass\" nor \"atom\", so the material fails when first used; " +
                        (by_mass   ? std::string("write fraction=\"mass\"")
                         : by_atom ? std::string("write fraction=\"atom\"")
                                   : std::string("write fraction=\"mass\" or fraction=\"atom\"")));
    }
    if (!composition.empty() && fractions_positive(composition)) {
        double sum = 0.0;
        bool counts = fraction == "atom";
        for (const auto& [key, share] : composition) {
            sum += share;
            counts = counts && share == std::floor(share);
        }
        char total[32];
        std::snprintf(total, sizeof total, "%.6g", sum);
        if (!counts && std::abs(sum - 1.0) > 0.01)
            notes.push_back("the composition's fractions sum to " + std::string(total) +
                            ", not 1; they are scaled to sum to 1" +
                            (std::abs(sum - 100.0) <= 1.0 ? std::string(" (percentages?)")
                                                          : std::string(" (is a component missing?)")));
    }
    return notes;
}

Result<composition::NuclideList> Material::mass_fractions() const {
    if (!fractions_positive(composition_)) return CalcError::invalid_composition();
    const bool by_mass = fraction_ == "mass";
    if (!by_mass && fraction_ != "atom") return CalcError::invalid_composition();

    // Fractions near the largest double overflow the sums: then they are taken over the
    // largest one first (the ratios are what counts), and the result is the same mix.
    double largest = 0.0;
    for (const auto& entry : composition_) largest = std::max(largest, entry.second);
    composition::NuclideList work;
    for (const double scale : {1.0, 1.0 / largest}) {
        work.clear();
        for (const auto& [key, given] : composition_) {
            const double f = scale == 1.0 ? given : given * scale;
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
        if (!std::isfinite(total) && scale == 1.0) continue;
        if (!by_mass && total <= 0) return CalcError::invalid_composition();
        if (!std::isfinite(total)) return CalcError::invalid_composition();
        for (auto& [nuclide, v] : work) v /= total;
        break;
    }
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
