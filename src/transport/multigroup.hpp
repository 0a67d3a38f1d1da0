// The coupled neutron-photon multigroup library and its mixing into a material's
// macroscopic constants.
//
// The library holds, per nuclide, broad-group totals, banded P_L transfer matrices
// (scattering with multiplicities, thermal upscatter, photon production) and Bondarenko
// self-shielding factors, and, per element, the photon interaction constants; both were
// collapsed from a fine NJOY set (tables/MULTIGROUP_PROVENANCE.md). Records are decoded on
// first use and stay decoded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "error.hpp"
#include "materials/material.hpp"
#include "transport/macro_constants.hpp"

namespace ombrel::transport {

struct MixOptions {
    // Legendre order of the constants; at most library_legendre_order().
    size_t legendre_order = 3;
    // Bondarenko self-shielding with the narrow-resonance background of the mixture,
    // iterated; false gives infinite-dilution constants.
    bool self_shielding = true;
    // Nuclides without multigroup data: false (the default) makes them an error naming
    // them; true leaves them out and lists them in `omitted`.
    bool omit_missing = false;
    // Only the photon interaction constants (the neutron block left zero): what a photon
    // source needs, so that nuclides without neutron data do not stand in its way.
    bool photons_only = false;
};

// What a mixing left out (only when MixOptions::omit_missing is set).
struct MixReport {
    std::vector<std::string> omitted;
};

// The library's broad coupled group structure (neutron groups, then photon groups).
const GroupStructure& group_structure();
size_t library_legendre_order();

// Whether the library holds neutron data of a nuclide.
bool has_multigroup_nuclide(const std::string& nuclide);

// Macroscopic constants of a material, per cm.
Result<MacroConstants> macro_constants(const material::Material& material, const MixOptions& options = {},
                                       MixReport* report = nullptr);

// The first-collision row of a neutron source at an exact energy: the total and the transfer
// moments into every broad group, taken from the finest data held for the source energy's
// fine group (fine source groups above kFineRowMinEv; the broad row below, taken from `broad`
// when the caller holds the material's constants, mixed afresh otherwise).
Result<FirstCollisionRow> neutron_first_collision(const material::Material& material, double energy_ev,
                                                  const MixOptions& options = {}, MixReport* report = nullptr,
                                                  const MacroConstants* broad = nullptr);

// Microscopic infinite-dilution values of one nuclide (barns) for checks: the broad-group
// total, and the self-shielded total at a background cross section sigma0 (b).
Result<std::vector<double>> nuclide_group_total(const std::string& nuclide, double sigma0_b = 1e10);

}  // namespace ombrel::transport
