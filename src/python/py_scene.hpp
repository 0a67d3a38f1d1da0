// Python classes of shielding scenes: the shapes (Point, Line, Sphere, SphericalShell, Box,
// Cylinder, CylindricalShell, Slab), Scene and its per-point result SceneDose.
#pragma once

#include "python/binding.hpp"

namespace ombrel::py {

// The type objects, created once; borrowed, or NULL with an error set.
PyTypeObject* point_type();
PyTypeObject* line_type();
PyTypeObject* sphere_type();
PyTypeObject* spherical_shell_type();
PyTypeObject* box_type();
PyTypeObject* cylinder_type();
PyTypeObject* cylindrical_shell_type();
PyTypeObject* slab_type();
PyTypeObject* scene_type();
PyTypeObject* scene_dose_type();

}  // namespace ombrel::py
