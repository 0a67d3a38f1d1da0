// The module function calculate_secondary_photon_dose.
#pragma once

#include "python/binding.hpp"

namespace ombrel::py {

// Its definition, for the registration table.
extern PyMethodDef calculate_secondary_photon_dose_def;

}  // namespace ombrel::py
