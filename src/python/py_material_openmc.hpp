// Material.from_openmc: a Material from an openmc.Material, read by duck typing (OpenMC is
// never imported).
#pragma once

#include "python/binding.hpp"

namespace ombrel::py {

PyObject* material_from_openmc(PyObject*, PyObject* args, PyObject* kwargs);

extern const char kMaterialFromOpenmcDoc[];

}  // namespace ombrel::py
