// A shield material: the composition as written, its fraction type and density,
// and the nuclide mass fractions derived from them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "materials/composition.hpp"
#include "error.hpp"

namespace ombrel::material {

class Material {
public:
    using Composition = std::vector<std::pair<std::string, double>>;

    // Validates density (> 0) and fractions (non-empty, all > 0).
    static Result<Material> create(Composition composition, std::string fraction, double density);
    static Result<Material> mass_mix(const Material& a, double frac_a, const Material& b, double frac_b);
    static Result<Material> volume_mix(const Material& a, double frac_a, const Material& b, double frac_b);

    // Notes for the user on input that is valid but probably not meant, one per problem, for
    // a warning when the material is made: a key that will not read or may not mean what it
    // seems (composition::reading_note), a fraction type other than "mass" or "atom", and
    // fractions whose sum is off 1 by more than 1 % (whole-number atom counts excepted).
    static std::vector<std::string> reading_notes(const Composition& composition, std::string_view fraction);

    // Nuclide mass fractions summing to 1, sorted by nuclide name.
    Result<composition::NuclideList> mass_fractions() const;

    const Composition& composition() const { return composition_; }
    const std::string& fraction() const { return fraction_; }
    double density() const { return density_; }

    // The same composition (in the same order), fraction type and density.
    bool operator==(const Material&) const = default;

private:
    Material(Composition composition, std::string fraction, double density)
        : composition_(std::move(composition)), fraction_(std::move(fraction)), density_(density) {}

    Composition composition_;
    std::string fraction_;
    double density_;
};

}  // namespace ombrel::material
