// Identity data of elements and nuclides: symbols, atomic masses and natural
// isotopic compositions, compiled in and indexed lazily on first use.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace ombrel::nuclide_data {

// Atomic mass in g/mol of a nuclide name ("Fe56").
Result<double> atomic_mass(std::string_view name);
bool is_nuclide_name(std::string_view name);
bool is_element_symbol(std::string_view name);
// (nuclide, atom fraction) pairs of a naturally occurring element, ascending mass number.
Result<std::vector<std::pair<std::string, double>>> natural_abundances(std::string_view symbol);
// Element symbol of a plain nuclide name ("Fe56" -> "Fe"); anything else is returned unchanged.
std::string nuclide_to_element(std::string_view name);
// True for an element symbol followed by a mass number within the range of that element's
// known nuclides ("C22", "Fe56"), whether or not the name has an atomic mass here; "C60" and
// "O2" are not.
bool looks_like_nuclide_name(std::string_view name);

// The constant source arrays behind the lookups, in their fixed order.
struct MassRecord {
    std::string_view name;
    double mass;
};
struct AbundancePair {
    std::string_view nuclide;
    double fraction;
};
struct MassNumberRange {
    unsigned lowest;
    unsigned highest;
};
struct ElementRecord {
    std::string_view symbol;
    std::span<const AbundancePair> nuclides;
};
// 119 entries indexed by atomic number; entry 0 is "".
std::span<const std::string_view> element_symbols();
// The atomic number of an element symbol ("Fe" -> 26), 0 if it names no element.
int atomic_number(std::string_view symbol);
// Every nuclide name, ascending Z then mass number; the 306 of the original list keep their
// masses, the others come from AME2020 or their evaluation.
std::span<const MassRecord> atomic_mass_records();
// 83 naturally occurring elements, ascending Z.
std::span<const ElementRecord> natural_abundance_records();

}  // namespace ombrel::nuclide_data
