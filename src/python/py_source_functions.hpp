// The source-based calculation functions (calculate_transmission, calculate_flux,
// calculate_dose), for the registration table.
#pragma once

#include "python/binding.hpp"

namespace ombrel::py {

extern PyMethodDef calculate_transmission_def;
extern PyMethodDef calculate_flux_def;
extern PyMethodDef calculate_dose_def;

}  // namespace ombrel::py
