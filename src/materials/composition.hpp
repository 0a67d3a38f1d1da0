// Expansion of composition keys (nuclide, element or chemical formula) into nuclides.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace ombrel::composition {

// (nuclide name, value) pairs; for expansions the value is the nuclide's mass (g/mol)
// within one unit of the key.
using NuclideList = std::vector<std::pair<std::string, double>>;

Result<NuclideList> expand_entry(std::string_view key);
Result<NuclideList> expand_element(std::string_view symbol);
// A note for the user when the key is valid but may not mean what it seems to ("H2" is
// deuterium, "C22" is 22 carbon atoms, "PB" is phosphorus and boron); empty otherwise.
std::string reading_note(std::string_view key);
// One pair per distinct nuclide (values summed in list order), sorted by name.
NuclideList merge_nuclides(NuclideList list);

}  // namespace ombrel::composition
