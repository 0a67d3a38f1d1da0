// Argument readers shared by the calculation functions: energies, dose geometries and
// lists of layers.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "python/binding.hpp"
#include "kernel/types.hpp"

namespace ombrel::py {

// A float, or a non-string sequence of (float, float) tuples; none when neither.
std::optional<types::EnergySpec> read_energy(PyObject* o);
// read_energy, or TypeError "energy_ev must be a float or list of (energy_eV, weight) tuples".
types::EnergySpec extract_energy(PyObject* o);
// Accepts exactly "AP", "PA", "RLAT", "LLAT", "ROT", "ISO"; otherwise ValueError.
void validate_dose_geometry(std::string_view geometry);
// Argument i as a list of layers (copies of the layers' core values, in sequence order).
std::vector<types::Layer> layers_argument(const Arguments& arguments, std::size_t i);

// Whether a calculation over these layers at this many energies (a spectrum's points, or 1)
// runs long enough (about 128 layer-energy evaluations, some 0.1 ms and more) to be worth
// releasing the interpreter lock for.
bool long_calculation(std::span<const types::Layer> layers, std::size_t energies);
// The number of energies an energy specification asks for.
std::size_t energy_count(const types::EnergySpec& energy);

// Function definitions, for the registration table.
extern PyMethodDef calculate_neutron_transmission_fraction_def;
extern PyMethodDef calculate_photon_transmission_fraction_def;
extern PyMethodDef calculate_neutron_uncollided_flux_def;
extern PyMethodDef calculate_photon_uncollided_flux_def;
extern PyMethodDef calculate_neutron_dose_rate_def;
extern PyMethodDef calculate_photon_dose_rate_def;

}  // namespace ombrel::py
