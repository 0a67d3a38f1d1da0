#include "transport/multigroup.hpp"

namespace ombrel::transport {

namespace {
const GroupStructure kEmpty{};
CalcError not_built() { return CalcError::data_load("the multigroup library is not built into this module"); }
}  // namespace

const GroupStructure& group_structure() { return kEmpty; }
size_t library_legendre_order() { return 0; }
std::vector<std::string> multigroup_nuclides() { return {}; }
bool has_multigroup_nuclide(const std::string&) { return false; }
Result<std::vector<std::string>> missing_multigroup_nuclides(const material::Material&) { return not_built(); }
Result<MacroConstants> macro_constants(const material::Material&, const MixOptions&, MixReport*) { return not_built(); }
Result<FirstCollisionRow> neutron_first_collision(const material::Material&, double, const MixOptions&, MixReport*) {
    return not_built();
}
Result<std::vector<double>> nuclide_group_total(const std::string&, double) { return not_built(); }

}  // namespace ombrel::transport
