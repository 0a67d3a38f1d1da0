// A spectrum from two parallel arrays: energies in eV and their weights.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "kernel/types.hpp"

namespace ombrel::types {

// The (energy, weight) pairs in array order, checked up front (unlike a spectrum given as
// pairs, which is checked when a calculation uses it): equal non-zero lengths, energies
// finite and > 0, weights finite and >= 0 with a finite positive sum. Otherwise the text of
// the first problem, naming the entry ("energies[2] must be ...").
// The problem of arrays of these lengths, if any: checked before they are read.
std::optional<std::string> length_mismatch(std::size_t energies, std::size_t weights);

std::variant<Spectrum, std::string> spectrum_from_arrays(std::span<const double> energies,
                                                         std::span<const double> weights);

}  // namespace ombrel::types
