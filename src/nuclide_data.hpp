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

// The constant source arrays behind the lookups, in their fixed order.
struct MassRecord {
    std::string_view name;
    double mass;
};
struct AbundancePair {
    std::string_view nuclide;
    double fraction;
};
struct ElementRecord {
    std::string_view symbol;
    std::span<const AbundancePair> nuclides;
};
// 119 entries indexed by atomic number; entry 0 is "".
std::span<const std::string_view> element_symbols();
// 306 records, ascending Z then mass number.
std::span<const MassRecord> atomic_mass_records();
// 83 naturally occurring elements, ascending Z.
std::span<const ElementRecord> natural_abundance_records();

}  // namespace ombrel::nuclide_data
