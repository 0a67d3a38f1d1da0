#include "python/py_mesh.hpp"

#include <cmath>
#include <cstdio>

#include "number_format.hpp"
#include "python/py_functions.hpp"
#include "python/pickling.hpp"
#include "python/py_planner.hpp"
#include "python/py_types.hpp"
#include "python/quoting.hpp"

namespace ombrel::py {

// "neutron" or "photon" exactly; checked after every argument is converted.
types::Particle target_particle(const std::string& name) {
    if (name == "neutron") return types::Particle::Neutron;
    if (name == "photon") return types::Particle::Photon;
    raise(PyExc_ValueError, "target_particle must be 'neutron' or 'photon', got '" + name + "'");
}

namespace {

using mesh::GridDiagnostics;
using mesh::Quantity;
using mesh::WeightWindowPlan;

PyTypeObject* checked(PyTypeObject* type) {
    if (!type) throw PythonError{};
    return type;
}

// Raises ValueError with the error's display text.
template <class T>
T unwrap_mesh(mesh::MeshResult<T> result) {
    if (!result.ok()) raise(PyExc_ValueError, result.error().message());
    return std::move(result).value();
}

// ---- Quantity -----------------------------------------------------------------------

PyObject* quantity_flux(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("flux", {}, 0, args, kwargs);
        return box(checked(quantity_type()), Quantity::flux()).release();
    });
}

PyObject* quantity_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("dose", {"geometry"}, 1, args, kwargs);
        return box(checked(quantity_type()), Quantity::dose(a.to_string(0))).release();
    });
}

PyObject* quantity_secondary_photon_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("secondary_photon_dose", {"geometry"}, 1, args, kwargs);
        return box(checked(quantity_type()), Quantity::secondary_photon_dose(a.to_string(0))).release();
    });
}

PyObject* quantity_repr(PyObject* self) {
    return guard([&] {
        const Quantity& q = unbox<Quantity>(self);
        std::string text;
        if (const auto* dose = std::get_if<Quantity::Dose>(&q.kind))
            text = "Quantity.dose(" + debug_quoted(dose->geometry) + ")";
        else if (const auto* secondary = std::get_if<Quantity::SecondaryPhotonDose>(&q.kind))
            text = "Quantity.secondary_photon_dose(" + debug_quoted(secondary->geometry) + ")";
        else
            text = "Quantity.flux()";
        return to_py(text).release();
    });
}

// Rebuilt by the static method of its kind.
PyObject* quantity_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const Quantity& q = unbox<Quantity>(self);
        if (const auto* dose = std::get_if<Quantity::Dose>(&q.kind))
            return reduce_value(class_attribute(Py_TYPE(self), "dose"), tuple_of({to_py(dose->geometry)})).release();
        if (const auto* secondary = std::get_if<Quantity::SecondaryPhotonDose>(&q.kind))
            return reduce_value(class_attribute(Py_TYPE(self), "secondary_photon_dose"),
                                tuple_of({to_py(secondary->geometry)}))
                .release();
        return reduce_value(class_attribute(Py_TYPE(self), "flux"), Ref::steal(PyTuple_New(0))).release();
    });
}

Ref quantity_key(PyObject* self) {
    const Quantity& q = unbox<Quantity>(self);
    if (const auto* dose = std::get_if<Quantity::Dose>(&q.kind)) return tuple_of({to_py(1LL), to_py(dose->geometry)});
    if (const auto* secondary = std::get_if<Quantity::SecondaryPhotonDose>(&q.kind))
        return tuple_of({to_py(2LL), to_py(secondary->geometry)});
    return tuple_of({to_py(0LL)});
}

PyMethodDef quantity_methods[] = {
    {"flux", as_method(quantity_flux), kStaticVarargsKeywords, "flux()\n--\n\n"},
    {"dose", as_method(quantity_dose), kStaticVarargsKeywords, "dose(geometry)\n--\n\n"},
    {"secondary_photon_dose", as_method(quantity_secondary_photon_dose), kStaticVarargsKeywords,
     "secondary_photon_dose(geometry)\n--\n\n"},
    {"__reduce__", quantity_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- WeightWindowPlan ---------------------------------------------------------------

PyObject* plan_r_grid(PyObject* self, void*) {
    return guard([&] { return to_py_list(unbox<WeightWindowPlan>(self).r_grid).release(); });
}

PyObject* plan_energy_bounds(PyObject* self, void*) {
    return guard([&] { return to_py_list(unbox<WeightWindowPlan>(self).energy_bounds).release(); });
}

PyObject* plan_lower_bounds(PyObject* self, void*) {
    return guard([&] {
        return to_py_list(unbox<WeightWindowPlan>(self).lower_bounds,
                          [](const std::vector<double>& row) { return to_py_list(row); })
            .release();
    });
}

PyObject* plan_tau_total(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<WeightWindowPlan>(self).tau_total).release(); });
}

PyObject* plan_particle(PyObject* self, void*) {
    return guard([&] { return to_py(types::particle_name(unbox<WeightWindowPlan>(self).particle)).release(); });
}

PyObject* plan_upper_bound_ratio(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<WeightWindowPlan>(self).upper_bound_ratio).release(); });
}

// Fixed-point with three decimals; "NaN", "inf", "-inf" for the non-finite values.
std::string fixed3(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[400];  // the longest finite double has 309 integer digits
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

PyObject* plan_repr(PyObject* self) {
    return guard([&] {
        const WeightWindowPlan& plan = unbox<WeightWindowPlan>(self);
        auto bins = [](const std::vector<double>& edges) { return edges.empty() ? 0 : edges.size() - 1; };
        return to_py("WeightWindowPlan(n_r_bins=" + std::to_string(bins(plan.r_grid)) +
                     ", n_e_bins=" + std::to_string(bins(plan.energy_bounds)) +
                     ", tau_total=" + fixed3(plan.tau_total) + ")")
            .release();
    });
}

// The fields in declaration order; the private counterpart of `__reduce__`. Fields added
// later come as further arguments, so that older pickles keep loading.
PyObject* plan_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        // The particle and the ratio came later: pickles without them still load.
        Arguments a("_restore", {"r_grid", "energy_bounds", "lower_bounds", "tau_total", "particle",
                                 "upper_bound_ratio"}, 4, args, kwargs);
        WeightWindowPlan plan;
        plan.r_grid = a.to_list(0, as_double);
        plan.energy_bounds = a.to_list(1, as_double);
        plan.lower_bounds = a.to_list(2, [](PyObject* row) { return as_list(row, as_double); });
        plan.tau_total = a.to_double(3);
        if (a.given(4)) {
            const std::string particle = a.to_string(4);
            if (particle == "neutron") plan.particle = types::Particle::Neutron;
            else if (particle != "photon") raise(PyExc_ValueError, "particle must be 'neutron' or 'photon', got '" + particle + "'");
        }
        if (a.given(5)) plan.upper_bound_ratio = a.to_double(5);
        // The shape every plan has, which readers of the bounds rely on: one row per energy bin,
        // one value per radial bin.
        const std::size_t n_r = plan.r_grid.empty() ? 0 : plan.r_grid.size() - 1;
        const std::size_t n_e = plan.energy_bounds.empty() ? 0 : plan.energy_bounds.size() - 1;
        bool shaped = plan.lower_bounds.size() == n_e;
        for (const std::vector<double>& row : plan.lower_bounds) shaped = shaped && row.size() == n_r;
        if (!shaped)
            raise(PyExc_ValueError, "lower_bounds must have " + std::to_string(n_e) + " rows of " +
                                        std::to_string(n_r) + " values");
        return box(checked(weight_window_plan_type()), std::move(plan)).release();
    });
}

PyObject* plan_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        Ref r_grid = Ref::steal(plan_r_grid(self, nullptr));
        Ref energy_bounds = Ref::steal(plan_energy_bounds(self, nullptr));
        Ref lower_bounds = Ref::steal(plan_lower_bounds(self, nullptr));
        Ref tau_total = Ref::steal(plan_tau_total(self, nullptr));
        Ref particle = Ref::steal(plan_particle(self, nullptr));
        Ref ratio = Ref::steal(plan_upper_bound_ratio(self, nullptr));
        return reduce_value(class_attribute(Py_TYPE(self), "_restore"),
                            tuple_of({std::move(r_grid), std::move(energy_bounds), std::move(lower_bounds),
                                      std::move(tau_total), std::move(particle), std::move(ratio)}))
            .release();
    });
}

PyMethodDef plan_methods[] = {
    {"_restore", as_method(plan_restore), kStaticVarargsKeywords, nullptr},
    {"__reduce__", plan_reduce, METH_NOARGS, nullptr},
    {"to_openmc", as_method(plan_to_openmc), kVarargsKeywords,
     "to_openmc($self, *, upper_bound_ratio=None, survival_ratio=3.0, max_split=10, weight_cutoff=1e-38, "
     "max_lower_bound_ratio=None)\n--\n\n"
     "The plan as openmc.WeightWindows on an openmc.SphericalMesh centred at the\n"
     "origin (lower bounds transposed to (nr, 1, 1, nE), energies in eV);\n"
     "`upper_bound_ratio` None takes the plan's. Needs the openmc package\n"
     "(ImportError otherwise). OpenMC checks windows at collisions and surface\n"
     "crossings, never at mesh boundaries: cut the shield into cells at\n"
     "`r_grid` and set settings.weight_window_checkpoints = {'collision': True,\n"
     "'surface': True}; this method cannot change the model's geometry."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef plan_getset[] = {
    {"r_grid", plan_r_grid, nullptr, "Radial bin edges (cm), strictly increasing, starting at 0.", nullptr},
    {"energy_bounds", plan_energy_bounds, nullptr, "Energy bin edges (eV), strictly increasing.", nullptr},
    {"lower_bounds", plan_lower_bounds, nullptr,
     "Lower WW bounds, shape `(nE, nr)`. Python transposes to\n`(nr, 1, 1, nE)` for OpenMC.", nullptr},
    {"tau_total", plan_tau_total, nullptr, "Effective \u03c4 across the shield (for diagnostics).", nullptr},
    {"particle", plan_particle, nullptr, "The particle the windows apply to, 'neutron' or 'photon'.", nullptr},
    {"upper_bound_ratio", plan_upper_bound_ratio, nullptr, "Upper bound / lower bound of every window.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};


// ---- GridDiagnostics ----------------------------------------------------------------

PyObject* diag_n_bins(PyObject* self, void*) {
    return guard([&] { return to_py(static_cast<std::size_t>(unbox<GridDiagnostics>(self).n_bins)).release(); });
}

PyObject* diag_bins_in_voids(PyObject* self, void*) {
    return guard(
        [&] { return to_py(static_cast<std::size_t>(unbox<GridDiagnostics>(self).bins_in_voids)).release(); });
}

PyObject* diag_max_bin_width(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<GridDiagnostics>(self).max_bin_width_cm).release(); });
}

PyObject* diag_min_bin_width(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<GridDiagnostics>(self).min_bin_width_cm).release(); });
}

PyObject* diag_total_thickness(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<GridDiagnostics>(self).total_thickness_cm).release(); });
}

PyObject* diag_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("_restore", {"n_bins", "min_bin_width_cm", "max_bin_width_cm", "bins_in_voids", "total_thickness_cm"},
                    5, args, kwargs);
        GridDiagnostics d;
        d.n_bins = a.convert(0, as_size);
        d.min_bin_width_cm = a.to_double(1);
        d.max_bin_width_cm = a.to_double(2);
        d.bins_in_voids = a.convert(3, as_size);
        d.total_thickness_cm = a.to_double(4);
        return box(checked(grid_diagnostics_type()), d).release();
    });
}

PyObject* diag_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const GridDiagnostics& d = unbox<GridDiagnostics>(self);
        return reduce_value(class_attribute(Py_TYPE(self), "_restore"),
                            tuple_of({to_py(static_cast<std::size_t>(d.n_bins)), to_py(d.min_bin_width_cm),
                                      to_py(d.max_bin_width_cm), to_py(static_cast<std::size_t>(d.bins_in_voids)),
                                      to_py(d.total_thickness_cm)}))
            .release();
    });
}

PyObject* diag_repr(PyObject* self) {
    return guard([&] {
        const GridDiagnostics& d = unbox<GridDiagnostics>(self);
        return to_py("GridDiagnostics(n_bins=" + std::to_string(d.n_bins) +
                     ", min_bin_width_cm=" + format_plain(d.min_bin_width_cm) +
                     ", max_bin_width_cm=" + format_plain(d.max_bin_width_cm) +
                     ", bins_in_voids=" + std::to_string(d.bins_in_voids) +
                     ", total_thickness_cm=" + format_plain(d.total_thickness_cm) + ")")
            .release();
    });
}

PyMethodDef diag_methods[] = {
    {"_restore", as_method(diag_restore), kStaticVarargsKeywords, nullptr},
    {"__reduce__", diag_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef diag_getset[] = {
    {"n_bins", diag_n_bins, nullptr, nullptr, nullptr},
    {"bins_in_voids", diag_bins_in_voids, nullptr, nullptr, nullptr},
    {"max_bin_width_cm", diag_max_bin_width, nullptr, nullptr, nullptr},
    {"min_bin_width_cm", diag_min_bin_width, nullptr, nullptr, nullptr},
    {"total_thickness_cm", diag_total_thickness, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Functions ----------------------------------------------------------------------

const Quantity& quantity_argument(const Arguments& a, std::size_t i) {
    return a.convert(i, [](PyObject* o) -> const Quantity& {
        return instance_of<Quantity>(o, checked(quantity_type()));
    });
}

const types::Source& source_argument(const Arguments& a, std::size_t i) {
    return a.convert(i, [](PyObject* o) -> const types::Source& { return source_of(o); });
}

double double_or(const Arguments& a, std::size_t i, double fallback) { return a.get(i) ? a.to_double(i) : fallback; }

PyObject* importance_at(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("importance_at", {"layers", "source", "quantity", "r_cm"}, 4, args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::Source& source = source_argument(a, 1);
        const Quantity& quantity = quantity_argument(a, 2);
        const double r = a.to_double(3);
        const bool long_enough = std::holds_alternative<Quantity::SecondaryPhotonDose>(quantity.kind) ||
                                 long_calculation(layers, energy_count(source.energy));
        return to_py(unwrap(without_gil_if(long_enough, [&] { return mesh::importance_at(layers, source, quantity, r); })))
            .release();
    });
}

PyObject* grid_diagnostics(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("grid_diagnostics", {"r_grid", "layers"}, 2, args, kwargs);
        const std::vector<double> r_grid = a.to_list(0, as_double);
        const std::vector<types::Layer> layers = layers_argument(a, 1);
        // An infinite edge is refused; a NaN edge only gives NaN widths, which the folds skip.
        for (double r : r_grid)
            if (std::isinf(r)) raise_calc_error(CalcError::invalid_radius(r));
        const GridDiagnostics diagnostics = without_gil_if(r_grid.size() * layers.size() >= 4096, [&] {
            return mesh::grid_diagnostics(r_grid, layers);
        });
        return box(checked(grid_diagnostics_type()), diagnostics).release();
    });
}

PyObject* build_radial_grid(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("build_radial_grid", {"layers", "source", "quantity", "log_ratio_per_bin", "min_bin_width_cm"}, 3,
                    args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::Source& source = source_argument(a, 1);
        const Quantity& quantity = quantity_argument(a, 2);
        const double log_ratio = double_or(a, 3, 1.0);
        const double min_width = double_or(a, 4, 0.5);
        // A grid costs a thousand importance evaluations: always worth releasing the lock.
        return to_py_list(unwrap_mesh(without_gil([&] {
                   return mesh::build_radial_grid(layers, source, quantity, log_ratio, min_width);
               })))
            .release();
    });
}

PyObject* auto_energy_bounds(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("auto_energy_bounds", {"source", "target_particle"}, 2, args, kwargs);
        const types::Source& source = source_argument(a, 0);
        const std::string target = a.to_string(1);
        const std::array<double, 2> bounds = mesh::auto_energy_bounds(source, target_particle(target));
        return to_py_list(bounds).release();
    });
}

PyObject* build_weight_windows_maybe(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("build_weight_windows_maybe",
                    {"layers", "source", "quantity", "target_particle", "log_ratio_per_bin", "min_bin_width_cm"}, 4,
                    args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::Source& source = source_argument(a, 1);
        const Quantity& quantity = quantity_argument(a, 2);
        const std::string target = a.to_string(3);
        const double log_ratio = double_or(a, 4, 1.0);
        const double min_width = double_or(a, 5, 0.5);
        const types::Particle particle = target_particle(target);
        std::optional<WeightWindowPlan> plan = unwrap_mesh(without_gil([&] {
            return mesh::build_weight_windows_maybe(layers, source, quantity, particle, log_ratio, min_width);
        }));
        if (!plan) return none().release();
        return box(checked(weight_window_plan_type()), std::move(*plan)).release();
    });
}

}  // namespace

PyTypeObject* quantity_type() {
    static PyTypeObject* type = create_class(ClassSpec{
        .name = "Quantity",
        .doc = "The tally quantity driving the WW map.\n\n"
               "Construct via classmethods: Quantity.flux(), Quantity.dose(\"AP\"),\n"
               "Quantity.secondary_photon_dose(\"AP\").",
        .methods = quantity_methods,
        .repr = quantity_repr,
        .richcompare = compare_values<Quantity>,
        .hash = hash_by_key<quantity_key>,
        .dealloc = dealloc_boxed<Quantity>,
        .basicsize = static_cast<int>(sizeof(PyQuantity)),
    });
    return type;
}

PyTypeObject* weight_window_plan_type() {
    static PyTypeObject* type = create_class(ClassSpec{
        .name = "WeightWindowPlan",
        .doc = "Concrete, ready-to-attach WW plan returned by `plan_weight_windows` and\n"
               "`build_weight_windows_maybe` (docs/weight_windows.md says what it holds).",
        .methods = plan_methods,
        .getset = plan_getset,
        .repr = plan_repr,
        .dealloc = dealloc_boxed<WeightWindowPlan>,
        .basicsize = static_cast<int>(sizeof(PyWeightWindowPlan)),
    });
    return type;
}

PyTypeObject* grid_diagnostics_type() {
    static PyTypeObject* type = create_class(ClassSpec{
        .name = "GridDiagnostics",
        .doc = nullptr,
        .methods = diag_methods,
        .getset = diag_getset,
        .repr = diag_repr,
        .dealloc = dealloc_boxed<GridDiagnostics>,
        .basicsize = static_cast<int>(sizeof(PyGridDiagnostics)),
    });
    return type;
}

PyMethodDef build_radial_grid_def = {
    "build_radial_grid", as_method(build_radial_grid), kVarargsKeywords,
    "build_radial_grid(layers, source, quantity, log_ratio_per_bin=1.0, min_bin_width_cm=0.5)\n--\n\n"
    "Build the radial mesh only."};

PyMethodDef importance_at_def = {
    "importance_at", as_method(importance_at), kVarargsKeywords,
    "importance_at(layers, source, quantity, r_cm)\n--\n\n"
    "Evaluate the importance function at a single radius (for debugging /\ndiagnostics)."};

PyMethodDef auto_energy_bounds_def = {
    "auto_energy_bounds", as_method(auto_energy_bounds), kVarargsKeywords,
    "auto_energy_bounds(source, target_particle)\n--\n\n"
    "Auto energy bounds \u2014 [lower, upper] in eV of the energy range a plan's\n"
    "groups span: up to 1.1 times the highest source energy (at least 10 MeV when\n"
    "neutrons are involved), down to 1e-5 eV for neutrons and 1 keV for photons\n"
    "(docs/weight_windows.md, \"Groups, bins and bounds\")."};

PyMethodDef build_weight_windows_maybe_def = {
    "build_weight_windows_maybe", as_method(build_weight_windows_maybe), kVarargsKeywords,
    "build_weight_windows_maybe(layers, source, quantity, target_particle, log_ratio_per_bin=1.0, "
    "min_bin_width_cm=0.5)\n--\n\n"
    "Top-level plan builder \u2014 returns None if the geometry is too thin to\n"
    "benefit from WW (skip-gate: the importance falls by less than e^3 across the\n"
    "stack, or the grid has fewer than three bins). plan_weight_windows gives the\n"
    "plan with its options (docs/weight_windows.md)."};

PyMethodDef grid_diagnostics_def = {
    "grid_diagnostics", as_method(grid_diagnostics), kVarargsKeywords,
    "grid_diagnostics(r_grid, layers)\n--\n\n"
    "Diagnostics on a grid. `r_grid` is a list of bin edges; `layers` is the\n"
    "original layer list (used to count void bins)."};

}  // namespace ombrel::py
