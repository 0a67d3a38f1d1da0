// Identity data of elements and nuclides: symbols, atomic masses and natural
// isotopic compositions, compiled in and indexed lazily on first use.
#pragma once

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

}  // namespace ombrel::nuclide_data
