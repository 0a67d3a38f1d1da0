// The constant nuclear-data tables compiled into the module and their accessors.
//
// Every table is an array of records sorted by name in ascending byte order and
// searched by bisection on the exact name. The numeric arrays live coded in read-only
// memory of the module (table_blob.hpp: exact, about half the size of doubles); a record
// is decoded to doubles on its first use, together with its prepared logarithms, and stays
// decoded in process memory.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "interpolation.hpp"
#include "data/table_blob.hpp"

namespace ombrel::data {

// A tabulated function of energy: ascending grid in eV and one value per grid point,
// decoded from the module's blob on first use (thread-safe).
struct GridRecord {
    std::string_view name;
    const unsigned char* blob;
    CodedArray grid_code;
    CodedArray values_code;
    std::size_t size;

    std::span<const double> grid() const;
    std::span<const double> values() const;
};

// The record with exactly this name in a name-sorted table, or nullptr.
const GridRecord* find_record(std::span<const GridRecord> table, std::string_view name);

// The record's tabulated function at an energy (interpolation::interpolate_on_grid, with
// the record's logarithms and interval buckets prepared on first use), or none outside it.
std::optional<double> evaluate_record(const GridRecord& record, double energy_ev);
// The prepared form of a record of the four tables below (built on first use).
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
// The responses of `Response` are found by the same lookup ("air kerma", "H*(10)",
// "exposure"), their coefficients in pGy cm2, pSv cm2 and pR cm2.
Result<double> get_dose_coefficient(bool photon, std::string_view geometry, double energy_ev);

// Responses beside the effective dose (ICRP Publication 74, tables/RESPONSE_PROVENANCE.md):
// air kerma free-in-air (photons), exposure (air kerma / 0.00876 Gy/R, photons) and the
// ambient dose equivalent H*(10) (photons and neutrons).
enum class Response { AirKerma, Exposure, AmbientDoseEquivalent };
// The response of an upper-cased name ("AIR KERMA", "EXPOSURE", "H*(10)"), or none.
std::optional<Response> find_response(std::string_view upper_name);
// Whether the response has coefficients for the particle.
bool response_has_particle(Response response, bool photon);
// Its coefficient per unit fluence (pGy cm2, pR cm2 or pSv cm2), log-log between the tabulated
// energies; `name` labels the errors.
Result<double> get_response_coefficient(Response response, bool photon, std::string_view name, double energy_ev);

// ---- Secondary photons from neutron reactions -------------------------------------

// An array of production cross sections or spectral densities. The generator rounds them to
// 20 mantissa bits, so single precision holds almost every array exactly and halves the
// table; most arrays span at most 31 binary orders and take three bytes a value (`packed`:
// 0 for zero, else 1 + ((M - 2^19) << 5) + k, the value M * 2^(qmin + k), exact); the few
// arrays with values beyond the float exponent range stay in double.
class StoredValues {
public:
    constexpr StoredValues() = default;
    constexpr StoredValues(const float* single, std::size_t size) : single_(single), size_(size) {}
    constexpr StoredValues(const double* wide, std::size_t size) : wide_(wide), size_(size) {}
    constexpr StoredValues(const unsigned char* packed, std::size_t size, int qmin)
        : packed_(packed), size_(size), qmin_(qmin) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double operator[](std::size_t i) const {
        if (packed_) return unpack(packed_ + 3 * i);
        return single_ ? static_cast<double>(single_[i]) : wide_[i];
    }
    std::vector<double> to_vector() const;

private:
    double unpack(const unsigned char* p) const {
        std::uint32_t c = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        if (c == 0) return 0.0;
        --c;
        const int q = qmin_ + static_cast<int>(c & 31u);  // the generator keeps 2^q normal
        const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(q + 1023) << 52);
        return static_cast<double>((c >> 5) | (1u << 19)) * scale;
    }

    const float* single_ = nullptr;
    const double* wide_ = nullptr;
    const unsigned char* packed_ = nullptr;
    std::size_t size_ = 0;
    int qmin_ = 0;
};

// A continuum photon spectrum that applies at one incident neutron energy.
struct ContinuumSpectrum {
    std::span<const double> energies;  // photon energies, eV, ascending
    StoredValues values;               // spectral density per eV
    double incident_energy;            // eV
};

// One continuum component: production cross section and its spectra by incident energy.
struct ContinuumComponent {
    std::span<const double> yield_grid;  // incident neutron energies, eV
    StoredValues yield_values;           // production cross section, barns
    std::span<const ContinuumSpectrum> spectra;  // ascending in incident energy
};

// The production cross section of one line on its nuclide's line grid, stored over the run of
// grid points [first, first + values.size()) outside which it is 0.0 (the run keeps the zero
// next to each end, so the interpolation inside it is unchanged).
struct LineYields {
    std::size_t first;
    StoredValues values;  // barns
    double at(std::size_t i) const { return i >= first && i - first < values.size() ? values[i - first] : 0.0; }
};

struct GammaNuclideRecord {
    std::string_view name;
    std::span<const ContinuumComponent> continuum;
    std::optional<std::span<const double>> line_grid;  // incident energies shared by all lines
    std::span<const double> line_energies;             // eV
    std::span<const LineYields> line_yields;           // one per line, on line_grid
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
