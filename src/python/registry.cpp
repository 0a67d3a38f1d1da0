// What the module registers, in registration order: the classes, then the functions.
// Each class and function is added at its place as it is built.
#include "python/registry.hpp"

#include <vector>

#include "python/py_buildup.hpp"
#include "python/py_fit.hpp"
#include "python/py_functions.hpp"
#include "python/py_material.hpp"
#include "python/py_mesh.hpp"
#include "python/py_planner.hpp"
#include "python/py_radionuclide.hpp"
#include "python/py_scene.hpp"
#include "python/py_secondary.hpp"
#include "python/py_source_functions.hpp"
#include "python/py_transport.hpp"
#include "python/py_types.hpp"

namespace ombrel::py {

std::span<const ClassEntry> registered_classes() {
    static const std::vector<ClassEntry> classes = {
        {material_type},
        {layer_type},
        {calc_result_type},
        {buildup_model_type},
        {secondary_gamma_result_type},
        {source_type},
        {buildup_result_type},
        {interpolation_result_type},
        {buildup_fit_type},
        {quantity_type},
        {weight_window_plan_type},
        {grid_diagnostics_type},
    };
    return classes;
}

std::span<PyMethodDef* const> registered_functions() {
    static const std::vector<PyMethodDef*> functions = {
        &calculate_neutron_transmission_fraction_def,
        &calculate_photon_transmission_fraction_def,
        &calculate_neutron_uncollided_flux_def,
        &calculate_photon_uncollided_flux_def,
        &calculate_neutron_dose_rate_def,
        &calculate_photon_dose_rate_def,
        &calculate_secondary_photon_dose_def,
        &calculate_transmission_def,
        &calculate_flux_def,
        &calculate_dose_def,
        &build_radial_grid_def,
        &importance_at_def,
        &auto_energy_bounds_def,
        &build_weight_windows_maybe_def,
        &grid_diagnostics_def,
        &plan_weight_windows_def,
    };
    return functions;
}

std::span<const ClassEntry> registered_added_classes() {
    static const std::vector<ClassEntry> classes = {
        {radionuclide_type},
        {radionuclide_mixture_type},
        {point_type},
        {line_type},
        {sphere_type},
        {spherical_shell_type},
        {box_type},
        {cylinder_type},
        {cylindrical_shell_type},
        {slab_type},
        {scene_type},
        {scene_dose_type},
        {transport_result_type},
        {transport_importance_type},
    };
    return classes;
}

std::span<PyMethodDef* const> registered_added_functions() {
    static const std::vector<PyMethodDef*> functions = {
        &calculate_transport_dose_def,
        &calculate_transport_importance_def,
    };
    return functions;
}

}  // namespace ombrel::py
