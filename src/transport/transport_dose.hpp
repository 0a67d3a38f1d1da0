// Neutron and photon doses of a point source at the centre of the shell stack by coupled
// multigroup discrete-ordinates transport (sn_solver.hpp): the layers' materials mixed into
// macroscopic constants, a radial mesh from the fastest group's mean free path, the
// first-collision source at every source energy, one coupled solve (neutron groups, then the
// photons they make, then photon scattering), and the surface flux folded with group-averaged
// dose coefficients plus the exact uncollided dose of the source lines.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "kernel/types.hpp"
#include "transport/macro_constants.hpp"

namespace ombrel::transport {

// Where the multigroup constants come from: the module's library, or constants made up
// for a check.
struct ConstantsLibrary {
    GroupStructure structure;
    size_t legendre_order = 0;  // the highest order the library holds
    // `omit_missing`: nuclides and elements without data are left out instead of refused, and
    // listed in `omitted` when given; `photons_only`: the photon block alone (a photon
    // source needs no neutron data).
    std::function<Result<MacroConstants>(const material::Material&, size_t legendre_order, bool omit_missing,
                                         bool photons_only, std::vector<std::string>* omitted)>
        macro;
    // The first-collision row of a neutron source at an exact energy; `broad` are the
    // material's constants from `macro` (below the fine rows the row is one of their columns).
    std::function<Result<FirstCollisionRow>(const material::Material&, const MacroConstants& broad,
                                             double energy_ev, size_t legendre_order, bool omit_missing)>
        neutron_row;
};

// The library built into the module, or the error saying why there is none.
Result<const ConstantsLibrary*> builtin_library();

struct TransportOptions {
    int quadrature_order = 16;  // Gauss-Legendre directions, even
    int legendre_order = 3;     // scattering order, at most the library's
    double tolerance = 1e-6;    // relative residual of every group block
    int max_sweeps = 3000;      // per group block
    double mfp_per_cell = 0.1;  // largest cell in mean free paths at the source energy
    double max_cell_cm = 1.0;   // largest cell in cm
    std::vector<int> cells_per_layer;  // explicit cells per layer (zero-thickness layers: 0); empty: automatic
    bool omit_missing = false;  // leave out nuclides the library lacks instead of refusing the material
    bool operator==(const TransportOptions&) const = default;
};

// Checks the options alone; the message names the option and what it takes.
Status check_options(const TransportOptions& options);

struct TransportResult {
    double dose = 0.0;             // Sv per source particle at the outer surface, all particles
    double neutron_dose = 0.0;     // neutrons, collided and uncollided
    double photon_dose = 0.0;      // photons: secondary ones, or all of a photon source
    double uncollided_dose = 0.0;  // the source particles that crossed without collision (point kernel)
    types::Particle particle = types::Particle::Neutron;  // the source's particle
    std::vector<double> neutron_bounds_ev;  // descending, groups + 1
    std::vector<double> photon_bounds_ev;
    std::vector<double> neutron_flux;  // surface scalar flux per group, cm^-2 per source particle
    std::vector<double> photon_flux;
    double total_distance_cm = 0.0;
    std::string geometry;             // the dose geometry
    double optical_thickness = 0.0;   // of the source particle at its (first) energy, as the kernel has it
    double uncollided_flux = 0.0;     // of the source particle at the outer surface (point kernel)
    // How the solve went.
    double residual = 0.0;   // largest relative residual reached
    double tolerance = 0.0;  // the one asked for
    int sweeps = 0;
    size_t cells = 0;
    int quadrature_order = 0;
    int legendre_order = 0;
    double source_strength = 1.0;
    std::vector<std::string> omitted;  // what omit_missing left out, for the caller's warning

    // The result for an absolute source strength (> 0); replaces, never compounds.
    Result<TransportResult> scale(double strength) const;
    std::string repr() const;
};

Result<TransportResult> calculate_transport_dose(std::span<const types::Layer> layers, const types::Source& source,
                                                 std::string_view geometry, const TransportOptions& options,
                                                 const ConstantsLibrary& library);

// Which dose an importance is the importance of.
enum class DoseResponse { All, Neutron, Photon };
const char* response_name(DoseResponse response);

// The importance of the shell stack by the adjoint of the same discrete-ordinates solve: per
// coupled group and cell, the dose at the outer surface per particle born in that cell and
// group (Legendre moments: l = 0 for a particle born isotropically, l > 0 weigh the
// anisotropy of a source). A point source's dose follows from it as the forward solve gives
// it: its uncollided dose exactly, plus its first-collision source times the importance.
struct TransportImportance {
    types::Particle particle = types::Particle::Neutron;  // the source particle it serves
    DoseResponse response = DoseResponse::All;
    std::string geometry;
    std::vector<types::Layer> layers;
    TransportOptions options;              // as solved; the mesh they chose is in `edges`
    std::vector<double> edges;             // cell edges in cm, from 0
    std::vector<int> cell_layer;           // the layer of every cell
    std::vector<double> neutron_bounds_ev;  // descending, groups + 1
    std::vector<double> photon_bounds_ev;
    int legendre_order = 0;
    // Sv per particle: [(g * (legendre_order + 1) + l) * cells + i], g over the coupled groups
    // (neutron groups zero when only photons were solved).
    std::vector<double> importance;
    double residual = 0.0;
    int sweeps = 0;

    size_t cells() const { return cell_layer.size(); }
    // The importance of a group's particles born isotropically, per cell.
    std::vector<double> scalar(size_t coupled_group) const;
    // The dose at the outer surface of a point source at the centre (Sv per source particle),
    // the part of it this importance answers for, and the largest cell of the mesh in mean
    // free paths at the source lines (calculate_transport_dose keeps it at mfp_per_cell).
    struct Dose {
        double dose = 0.0;
        double largest_cell_mfp = 0.0;
    };
    Result<Dose> dose(const types::Source& source, const ConstantsLibrary& library) const;
    std::string repr() const;
    bool operator==(const TransportImportance&) const = default;
};

// `omitted` (when given) receives what omit_missing left out.
Result<TransportImportance> calculate_transport_importance(std::span<const types::Layer> layers,
                                                           std::string_view geometry, types::Particle particle,
                                                           DoseResponse response, const TransportOptions& options,
                                                           const ConstantsLibrary& library,
                                                           std::vector<std::string>* omitted = nullptr);

// The first-collision row of a photon line at its exact energy in a material: incoherent
// scattering as Klein-Nishina on free electrons scaled to the tabulated incoherent cross
// section, pair production as two 511 keV photons, photoelectric absorption; coherent
// scattering is taken as straight ahead, so it is left out of the total as well (the beam
// goes on uncollided).
Result<FirstCollisionRow> photon_first_collision(const types::Layer& layer, double energy_ev,
                                                 const GroupStructure& structure, size_t legendre_order);

// Adds to a material's photon block the bremsstrahlung of the electrons its photon
// interactions set in motion (P0, thick-target; transport/bremsstrahlung.hpp).
Status add_group_bremsstrahlung(MacroConstants& constants, const types::Layer& layer, const GroupStructure& structure);

// Group-averaged fluence-to-dose coefficients (Sv cm2) of a particle's groups: 1/E weight,
// a Maxwellian at 293.6 K in the lowest neutron group.
Result<std::vector<double>> group_dose_coefficients(types::Particle particle, std::string_view geometry,
                                                    std::span<const double> bounds_ev);

}  // namespace ombrel::transport
