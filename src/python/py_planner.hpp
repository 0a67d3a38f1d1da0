// Python function plan_weight_windows and the OpenMC bridge of WeightWindowPlan.
#pragma once

#include "python/binding.hpp"

namespace ombrel::py {

// WeightWindowPlan.to_openmc(*, ...): openmc.WeightWindows on an openmc.SphericalMesh.
PyObject* plan_to_openmc(PyObject* self, PyObject* args, PyObject* kwargs);

// Function definition, for the registration table.
extern PyMethodDef plan_weight_windows_def;

}  // namespace ombrel::py
