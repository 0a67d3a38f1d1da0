// Python classes Quantity, WeightWindowPlan and GridDiagnostics and the five mesh functions.
#pragma once

#include <string>

#include "python/binding.hpp"
#include "planning/mesh.hpp"

namespace ombrel::py {

using PyQuantity = Boxed<mesh::Quantity>;
using PyWeightWindowPlan = Boxed<mesh::WeightWindowPlan>;
using PyGridDiagnostics = Boxed<mesh::GridDiagnostics>;

// The type objects, created once; borrowed, or NULL with an error set.
PyTypeObject* quantity_type();
PyTypeObject* weight_window_plan_type();
PyTypeObject* grid_diagnostics_type();

// The target_particle argument: "neutron" or "photon" exactly, ValueError otherwise.
types::Particle target_particle(const std::string& name);

// Function definitions, for the registration table.
extern PyMethodDef build_radial_grid_def;
extern PyMethodDef importance_at_def;
extern PyMethodDef auto_energy_bounds_def;
extern PyMethodDef build_weight_windows_maybe_def;
extern PyMethodDef grid_diagnostics_def;

}  // namespace ombrel::py
