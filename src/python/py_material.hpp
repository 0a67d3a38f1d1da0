// Python class Material: owns one core material::Material.
#pragma once

#include "python/binding.hpp"
#include "materials/material.hpp"

namespace ombrel::py {

using PyMaterial = Boxed<material::Material>;

// The Material type object, created once; borrowed, or NULL with an error set.
PyTypeObject* material_type();

// The core value of a Material instance (ConversionFailure for anything else).
inline material::Material& material_of(PyObject* o) { return instance_of<material::Material>(o, material_type()); }

// The fields a material is compared and hashed by: ((key, fraction) pairs in order, density,
// fraction type).
Ref material_key(const material::Material& m);

}  // namespace ombrel::py
