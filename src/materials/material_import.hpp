// Materials stated the way Monte Carlo codes state them (OpenMC's in particular): nuclide
// amounts by atom or by weight, and a density that may be a mass or an atom density.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "materials/material.hpp"

namespace ombrel::material {

enum class DensityUnit {
    GramPerCm3,
    KilogramPerM3,
    AtomPerBarnCm,
    AtomPerCm3,
    Sum,  // no density: the amounts are atom densities in atom/b-cm and the density is their sum
};

struct NuclideAmount {
    std::string key;  // a nuclide ("Fe56") or an element ("Fe") of this library
    double amount;    // a fraction (any scale) or, with DensityUnit::Sum, an atom density
};

// A Material of the same keys and amounts (fraction "atom", or "mass" when by weight), its
// density in g/cm3. Atom densities become mass densities with this library's atomic masses.
// Otherwise the text of the problem: no amounts, an amount or density that is not finite
// and > 0, an unknown key, or weights with DensityUnit::Sum.
std::variant<Material, std::string> material_from_amounts(std::vector<NuclideAmount> amounts, bool by_weight,
                                                          double density, DensityUnit unit);

}  // namespace ombrel::material
