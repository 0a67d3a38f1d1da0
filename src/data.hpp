// The constant nuclear-data tables compiled into the module and their accessors.
//
// Every table is an array of records sorted by name in ascending byte order and
// searched by bisection on the exact name. The numeric arrays live in read-only
// memory of the module; records refer to them without copying.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "interpolation.hpp"

namespace ombrel::data {

// A tabulated function of energy: ascending grid in eV and one value per grid point.
struct GridRecord {
    std::string_view name;
    std::span<const double> grid;
    std::span<const double> values;
};

// The record with exactly this name in a name-sorted table, or nullptr.
const GridRecord* find_record(std::span<const GridRecord> table, std::string_view name);

// The record's tabulated function at an energy (interpolation::interpolate_on_grid, with
// the record's logarithms and interval buckets prepared on first use), or none outside it.
std::optional<double> evaluate_record(const GridRecord& record, double energy_ev);
// The prepared form of a record of the four tables above (built on first use), or nullptr
// for any other record.
const interpolation::IndexedGrid* prepared_record(const GridRecord& record);

// Tables (each sorted by name).
std::span<const GridRecord> photon_removal_xs();         // per element, Z = 1..100
std::span<const GridRecord> neutron_removal_xs();        // per nuclide with evaluated data
std::span<const GridRecord> photon_dose_coefficients();  // per geometry, pSv cm2
std::span<const GridRecord> neutron_dose_coefficients(); // per geometry, pSv cm2

// Photon cross section per atom of an element, barns.
Result<double> get_photon_removal_xs(std::string_view element, double energy_ev);
// Neutron removal (total) cross section per nucleus, barns.
Result<double> get_removal_cross_section(std::string_view nuclide, double energy_ev);
// ICRP 116 fluence-to-effective-dose coefficient, pSv cm2; the geometry is upper-cased first.
Result<double> get_dose_coefficient(bool photon, std::string_view geometry, double energy_ev);

// ---- Secondary photons from neutron reactions -------------------------------------

// A continuum photon spectrum that applies at one incident neutron energy.
struct ContinuumSpectrum {
    std::span<const double> energies;  // photon energies, eV, ascending
    std::span<const double> values;    // spectral density per eV
    double incident_energy;            // eV
};

// One continuum component: production cross section and its spectra by incident energy.
struct ContinuumComponent {
    std::span<const double> yield_grid;    // incident neutron energies, eV
    std::span<const double> yield_values;  // production cross section, barns
    std::span<const ContinuumSpectrum> spectra;  // ascending in incident energy
};

struct GammaNuclideRecord {
    std::string_view name;
    std::span<const ContinuumComponent> continuum;
    std::optional<std::span<const double>> line_grid;  // incident energies shared by all lines
    std::span<const double> line_energies;             // eV
    std::span<const std::span<const double>> line_yields;  // barns, one array per line on line_grid
};

// A continuum evaluated at one neutron energy.
struct GammaContinuum {
    std::vector<double> energies;  // eV
    std::vector<double> values;    // per eV
    double yield;                  // barns
};

std::span<const GammaNuclideRecord> gamma_nuclides();
const GammaNuclideRecord* lookup_gamma_nuclide(std::string_view name);
// (photon energy eV, production cross section barns) of the lines produced at this neutron energy.
Result<std::vector<std::pair<double, double>>> get_gamma_lines(std::string_view nuclide, double neutron_energy_ev);
Result<std::vector<GammaContinuum>> get_gamma_continuum(std::string_view nuclide, double neutron_energy_ev);

}  // namespace ombrel::data
