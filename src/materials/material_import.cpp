#include "materials/material_import.hpp"

#include <algorithm>
#include <cmath>

#include "materials/composition.hpp"
#include "number_format.hpp"

namespace ombrel::material {
namespace {

constexpr double kAvogadro = 6.02214076e23;  // per mol
constexpr double kCm2PerBarn = 1e-24;

bool finite_positive(double v) { return v > 0.0 && !std::isinf(v); }

}  // namespace

std::variant<Material, std::string> material_from_amounts(std::vector<NuclideAmount> amounts, bool by_weight,
                                                          double density, DensityUnit unit) {
    if (amounts.empty()) return std::string("the material has no nuclides");
    // A key given twice (as OpenMC allows) is one composition entry with the amounts summed.
    std::vector<NuclideAmount> merged;
    for (NuclideAmount& item : amounts) {
        if (!finite_positive(item.amount))
            return "amount of '" + item.key + "' must be finite and > 0, got " + format_plain(item.amount);
        auto same = std::find_if(merged.begin(), merged.end(), [&](const NuclideAmount& m) { return m.key == item.key; });
        if (same == merged.end())
            merged.push_back(std::move(item));
        else if (!finite_positive(same->amount += item.amount))
            return "amounts of '" + same->key + "' given more than once sum to " + format_plain(same->amount) +
                   ", which no finite double holds; scale the amounts down";
    }
    amounts = std::move(merged);
    if (unit == DensityUnit::Sum && by_weight)
        return std::string("density units 'sum' need atom amounts ('ao'), not weights");
    if (unit != DensityUnit::Sum && !finite_positive(density))
        return "density must be finite and > 0, got " + format_plain(density);

    // Sums over the keys: amounts, and amount times (by atom) or over (by weight) molar mass.
    // Amounts near the largest double overflow the sums: then they are summed over the largest
    // one (only the mean molar mass and, for 'sum', the total, come out of them).
    double largest = 0.0;
    for (const NuclideAmount& item : amounts) largest = std::max(largest, item.amount);
    double total = 0.0;
    double weighted = 0.0;
    double scale = 1.0;
    for (const NuclideAmount& item : amounts) {
        Result<composition::NuclideList> expansion = composition::expand_entry(item.key);
        if (!expansion.ok()) return expansion.error().message();
        double molar_mass = 0.0;  // g/mol of one atom of the key (an element: its natural mix)
        for (const auto& [nuclide, mass] : expansion.value()) molar_mass += mass;
        if (!(molar_mass > 0.0)) return "no atomic mass for '" + item.key + "'";
        total += item.amount;
        weighted += by_weight ? item.amount / molar_mass : item.amount * molar_mass;
    }
    if (!std::isfinite(total) || !std::isfinite(weighted)) {
        scale = largest;
        total = weighted = 0.0;
        for (const NuclideAmount& item : amounts) {
            double molar_mass = 0.0;
            for (const auto& [nuclide, mass] : composition::expand_entry(item.key).value()) molar_mass += mass;
            const double amount = item.amount / largest;
            total += amount;
            weighted += by_weight ? amount / molar_mass : amount * molar_mass;
        }
    }
    // Mean molar mass of one atom of the mix.
    const double mean_mass = by_weight ? total / weighted : weighted / total;

    double grams_per_cm3 = 0.0;
    switch (unit) {
        case DensityUnit::GramPerCm3: grams_per_cm3 = density; break;
        case DensityUnit::KilogramPerM3: grams_per_cm3 = density * 1e-3; break;
        case DensityUnit::AtomPerBarnCm: grams_per_cm3 = density / kCm2PerBarn * mean_mass / kAvogadro; break;
        case DensityUnit::AtomPerCm3: grams_per_cm3 = density * mean_mass / kAvogadro; break;
        case DensityUnit::Sum: grams_per_cm3 = total * scale / kCm2PerBarn * mean_mass / kAvogadro; break;
    }
    if (!std::isfinite(grams_per_cm3))
        return "the density comes out as " + format_plain(grams_per_cm3) + " g/cm3, which no finite double holds";
    Material::Composition composition;
    composition.reserve(amounts.size());
    for (NuclideAmount& item : amounts) composition.emplace_back(std::move(item.key), item.amount);
    Result<Material> made = Material::create(std::move(composition), by_weight ? "mass" : "atom", grams_per_cm3);
    if (!made.ok()) return made.error().message();
    return std::move(made).value();
}

}  // namespace ombrel::material
