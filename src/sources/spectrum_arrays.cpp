#include "sources/spectrum_arrays.hpp"

#include <cmath>

#include "number_format.hpp"

namespace ombrel::types {

std::optional<std::string> length_mismatch(std::size_t energies, std::size_t weights) {
    if (energies == weights) return std::nullopt;
    return "energies and weights must have the same length, got " + std::to_string(energies) + " and " +
           std::to_string(weights);
}

std::variant<Spectrum, std::string> spectrum_from_arrays(std::span<const double> energies,
                                                         std::span<const double> weights) {
    if (std::optional<std::string> problem = length_mismatch(energies.size(), weights.size())) return *problem;
    if (energies.empty()) return std::string("energies and weights must not be empty");
    double total = 0.0;
    for (std::size_t i = 0; i < energies.size(); ++i) {
        if (!(energies[i] > 0.0) || std::isinf(energies[i]))
            return "energies[" + std::to_string(i) + "] must be a finite energy > 0 eV, got " +
                   format_plain(energies[i]);
        if (!(weights[i] >= 0.0) || std::isinf(weights[i]))
            return "weights[" + std::to_string(i) + "] must be a finite weight >= 0, got " + format_plain(weights[i]);
        total = total + weights[i];
    }
    // The sum the calculations normalise by: zero or overflowing would give no finite result.
    if (!(total > 0.0) || std::isinf(total))
        return "weights must have a finite sum > 0, got " + format_plain(total);
    Spectrum spectrum;
    spectrum.reserve(energies.size());
    for (std::size_t i = 0; i < energies.size(); ++i) spectrum.emplace_back(energies[i], weights[i]);
    return spectrum;
}

}  // namespace ombrel::types
