// Coupled neutron-photon multigroup constants of one material, macroscopic (per cm), as the
// transport solver takes them. The multigroup library mixes a Material into this form; the
// solver never sees nuclides.
#pragma once

#include <cstddef>
#include <vector>

namespace ombrel::transport {

// Group bounds in eV, descending (bounds[0] is the top of group 0), size groups + 1 each.
// Coupled group index: neutron groups 0 .. n-1, then photon groups n .. n+p-1.
struct GroupStructure {
    std::vector<double> neutron_bounds_ev;
    std::vector<double> photon_bounds_ev;
    size_t neutron_groups() const { return neutron_bounds_ev.empty() ? 0 : neutron_bounds_ev.size() - 1; }
    size_t photon_groups() const { return photon_bounds_ev.empty() ? 0 : photon_bounds_ev.size() - 1; }
    size_t groups() const { return neutron_groups() + photon_groups(); }
};

// Transfer moments: transfer[l][to * groups + from] is Sigma_l(from -> to) per cm (the
// Legendre moment of the differential cross section, without the (2l+1) factor), for
// l = 0 .. legendre_order. Neutron scattering (with multiplicities such as (n,2n) folded
// in), thermal upscatter, photon production (neutron -> photon, per cm, photons per
// neutron times the production cross section) and photon scattering all sit in the one
// matrix.
struct MacroConstants {
    size_t groups = 0;
    size_t legendre_order = 0;
    std::vector<double> total;                  // Sigma_t per group, per cm
    std::vector<std::vector<double>> transfer;  // [l][to * groups + from]
};

// The first-collision row at an exact source energy (not a group average): the total cross
// section at that energy and the transfer moments from it into every group,
// row[l][to]. Neutron sources take it from the finest data the library holds; photon lines
// from Klein-Nishina, coherent scattering and pair production at the line energy.
struct FirstCollisionRow {
    double total = 0.0;
    std::vector<std::vector<double>> row;  // [l][to]
};

}  // namespace ombrel::transport
