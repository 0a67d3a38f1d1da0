#include "python/py_planner.hpp"

#include <memory>
#include <string>

#include "python/py_functions.hpp"
#include "python/py_mesh.hpp"
#include "python/py_transport.hpp"
#include "python/py_types.hpp"
#include "planning/weight_window_planner.hpp"

namespace ombrel::py {
namespace {

using mesh::WeightWindowPlan;

// The importance table of a transport importance: cell centres, and per particle its groups'
// rows (none for the neutrons of a photon-only importance).
std::shared_ptr<const adjoint::ImportanceTable> importance_table(const transport::TransportImportance& t) {
    auto table = std::make_shared<adjoint::ImportanceTable>();
    const size_t cells = t.cells();
    for (size_t i = 0; i < cells; ++i) table->radii.push_back(0.5 * (t.edges[i] + t.edges[i + 1]));
    const size_t n = t.neutron_bounds_ev.empty() ? 0 : t.neutron_bounds_ev.size() - 1;
    const size_t p = t.photon_bounds_ev.empty() ? 0 : t.photon_bounds_ev.size() - 1;
    if (t.particle == types::Particle::Neutron) {
        table->neutron.bounds_ev = t.neutron_bounds_ev;
        for (size_t g = 0; g < n; ++g) table->neutron.values.push_back(t.scalar(g));
    }
    table->photon.bounds_ev = t.photon_bounds_ev;
    for (size_t g = 0; g < p; ++g) table->photon.values.push_back(t.scalar(n + g));
    return table;
}

// The transport importance the planner's quantity asks for: the target particle's dose, or
// for the secondary-photon dose the photon dose; the source particle's groups (and the
// photons'). Weight windows need only an approximate importance, so nuclides without
// multigroup data are left out.
transport::TransportImportance solve_importance(const std::vector<types::Layer>& layers, const types::Source& source,
                                                const mesh::Quantity& quantity, types::Particle target) {
    std::string geometry;
    transport::DoseResponse response =
        target == types::Particle::Photon ? transport::DoseResponse::Photon : transport::DoseResponse::Neutron;
    if (const auto* dose = std::get_if<mesh::Quantity::Dose>(&quantity.kind)) {
        geometry = dose->geometry;
    } else if (const auto* secondary = std::get_if<mesh::Quantity::SecondaryPhotonDose>(&quantity.kind)) {
        geometry = secondary->geometry;
        response = transport::DoseResponse::Photon;
    } else {
        raise(PyExc_ValueError, "importance='transport' takes a dose quantity (Quantity.dose or "
                                "Quantity.secondary_photon_dose), not the flux");
    }
    if (source.particle == types::Particle::Photon && target == types::Particle::Neutron)
        raise(PyExc_ValueError, "importance='transport' of a photon source has no neutron windows: photons make no "
                                "neutrons here");
    validate_dose_geometry(geometry);
    transport::TransportOptions options;
    options.omit_missing = true;
    const transport::ConstantsLibrary* library = unwrap(transport::builtin_library());
    return unwrap(without_gil([&] {
        return transport::calculate_transport_importance(layers, geometry, source.particle, response, options,
                                                         *library);
    }));
}

PyObject* plan_weight_windows(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        refuse_extra_positional("plan_weight_windows", args, 4);
        Arguments a("plan_weight_windows",
                    {"layers", "source", "quantity", "target_particle", "energy_bounds", "buildup",
                     "upper_bound_ratio", "log_ratio_per_bin", "min_bin_width_cm", "importance"},
                    4, args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::Source& source = a.convert(1, [](PyObject* o) -> const types::Source& { return source_of(o); });
        const mesh::Quantity& quantity = a.convert(2, [](PyObject* o) -> const mesh::Quantity& {
            PyTypeObject* type = quantity_type();
            if (!type) throw PythonError{};
            return instance_of<mesh::Quantity>(o, type);
        });
        const std::string target = a.to_string(3);
        planner::PlanOptions options;
        if (a.given(4)) options.energy_bounds = a.to_list(4, as_double);
        options.buildup = a.optional(5, [](PyObject* o) -> types::BuildupModel { return buildup_model_of(o); });
        if (a.given(6)) options.upper_bound_ratio = a.to_double(6);
        if (a.given(7)) options.log_ratio_per_bin = a.to_double(7);
        if (a.given(8)) options.min_bin_width_cm = a.to_double(8);
        const types::Particle particle = target_particle(target);
        // The longest calculation of the module: arguments copied, the lock released.
        const types::Source source_copy = source;
        const mesh::Quantity quantity_copy = quantity;
        // The importance: the point kernel's ("kernel", the default), a transport solve's
        // ("transport"), or a TransportImportance given.
        if (a.given(9)) {
            const transport::TransportImportance* solved = transport_importance_of(a.get(9));
            const std::string kind = solved ? "" : a.to_string(9);
            if (!solved && kind != "kernel" && kind != "transport")
                raise(PyExc_ValueError,
                      "importance must be 'kernel', 'transport' or a TransportImportance, got '" + kind + "'");
            if ((solved || kind == "transport") && options.buildup)
                raise(PyExc_ValueError, "buildup applies to the point-kernel importance; leave it out with a transport "
                                        "importance");
            if (solved) {
                if (!(solved->layers == layers))
                    raise(PyExc_ValueError, "importance: the TransportImportance was solved for other layers");
                options.importance = importance_table(*solved);
            } else if (kind == "transport") {
                options.importance = importance_table(solve_importance(layers, source_copy, quantity_copy, particle));
            }
        }
        auto plan = without_gil([&] {
            return planner::plan_weight_windows(layers, source_copy, quantity_copy, particle, options);
        });
        if (!plan.ok()) raise(PyExc_ValueError, plan.error().message());
        PyTypeObject* type = weight_window_plan_type();
        if (!type) throw PythonError{};
        return box(type, std::move(plan).value()).release();
    });
}

// openmc, or ImportError saying how to get it, chained to the original failure.
Ref import_openmc() {
    PyObject* module = PyImport_ImportModule("openmc");
    if (module) return Ref::steal(module);
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw PythonError{};
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    PyErr_SetString(PyExc_ImportError,
                    "WeightWindowPlan.to_openmc() needs OpenMC's Python package 'openmc' "
                    "(pip install 'ombrel_core[openmc]', Python 3.12 or later)");
    PyObject *new_type, *new_value, *new_traceback;
    PyErr_Fetch(&new_type, &new_value, &new_traceback);
    PyErr_NormalizeException(&new_type, &new_value, &new_traceback);
    if (value) {
        Py_INCREF(value);
        PyException_SetCause(new_value, value);  // steals the new reference
        PyException_SetContext(new_value, value);  // steals the one from the fetch
    }
    PyErr_Restore(new_type, new_value, new_traceback);
    throw PythonError{};
}

void set_item(PyObject* dict, const char* key, Ref value) {
    if (PyDict_SetItemString(dict, key, value.get()) < 0) throw PythonError{};
}

}  // namespace

PyObject* plan_to_openmc(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        refuse_extra_positional("to_openmc", args, 0);
        Arguments a("to_openmc",
                    {"upper_bound_ratio", "survival_ratio", "max_split", "weight_cutoff", "max_lower_bound_ratio"}, 0,
                    args, kwargs);
        const WeightWindowPlan& plan = unbox<WeightWindowPlan>(self);
        const double ratio = a.given(0) ? a.to_double(0) : plan.upper_bound_ratio;
        const double survival = a.given(1) ? a.to_double(1) : 3.0;
        const std::size_t max_split = a.given(2) ? a.convert(2, as_size) : 10;
        const double cutoff = a.given(3) ? a.to_double(3) : 1e-38;
        const std::optional<double> max_lower = a.optional(4, as_double);
        const std::size_t nr = plan.r_grid.size() < 2 ? 0 : plan.r_grid.size() - 1;
        const std::size_t ne = plan.energy_bounds.size() < 2 ? 0 : plan.energy_bounds.size() - 1;
        if (nr == 0 || ne == 0 || plan.lower_bounds.size() != ne)
            raise(PyExc_ValueError, "the plan has no weight windows to hand over");

        Ref openmc = import_openmc();
        Ref mesh_class = Ref::steal(PyObject_GetAttrString(openmc.get(), "SphericalMesh"));
        Ref mesh_kwargs = Ref::steal(PyDict_New());
        set_item(mesh_kwargs.get(), "r_grid", to_py_list(plan.r_grid));
        Ref no_args = Ref::steal(PyTuple_New(0));
        Ref mesh = Ref::steal(PyObject_Call(mesh_class.get(), no_args.get(), mesh_kwargs.get()));

        // Stored per energy group and radial bin; OpenMC wants (r, theta, phi, energy).
        Ref lower = Ref::steal(PyList_New(static_cast<Py_ssize_t>(nr)));
        for (std::size_t i = 0; i < nr; ++i) {
            Ref energies = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ne)));
            for (std::size_t g = 0; g < ne; ++g)
                PyList_SET_ITEM(energies.get(), static_cast<Py_ssize_t>(g), to_py(plan.lower_bounds[g][i]).release());
            Ref phi = Ref::steal(PyList_New(1));
            PyList_SET_ITEM(phi.get(), 0, energies.release());
            Ref theta = Ref::steal(PyList_New(1));
            PyList_SET_ITEM(theta.get(), 0, phi.release());
            PyList_SET_ITEM(lower.get(), static_cast<Py_ssize_t>(i), theta.release());
        }
        Ref windows_class = Ref::steal(PyObject_GetAttrString(openmc.get(), "WeightWindows"));
        Ref kw = Ref::steal(PyDict_New());
        set_item(kw.get(), "lower_ww_bounds", lower);
        set_item(kw.get(), "upper_bound_ratio", to_py(ratio));
        set_item(kw.get(), "energy_bounds", to_py_list(plan.energy_bounds));
        set_item(kw.get(), "particle_type", to_py(types::particle_name(plan.particle)));
        set_item(kw.get(), "survival_ratio", to_py(survival));
        set_item(kw.get(), "max_split", to_py(max_split));
        set_item(kw.get(), "weight_cutoff", to_py(cutoff));
        if (max_lower) set_item(kw.get(), "max_lower_bound_ratio", to_py(*max_lower));
        Ref call_args = tuple_of({mesh});
        return PyObject_Call(windows_class.get(), call_args.get(), kw.get());
    });
}

PyMethodDef plan_weight_windows_def = {
    "plan_weight_windows", as_method(plan_weight_windows), kVarargsKeywords,
    "plan_weight_windows(layers, source, quantity, target_particle, *, energy_bounds=None, buildup=None, "
    "upper_bound_ratio=5.0, log_ratio_per_bin=0.5, min_bin_width_cm=0.5, importance='kernel')\n--\n\n"
    "Weight windows from the point-kernel adjoint importance of `quantity` for\n"
    "`target_particle`: energy groups where the importance changes (or\n"
    "`energy_bounds`), radial bins of at most e**log_ratio_per_bin in the\n"
    "source group's importance, lower bounds ~ 1/importance with a source\n"
    "particle of weight 1 in the middle of its window. `buildup` (a\n"
    "BuildupModel) replaces the importance's default buildup of the target\n"
    "particle. `importance='transport'` takes the importance from the adjoint\n"
    "transport solve (calculate_transport_importance, nuclides without\n"
    "multigroup data left out) instead of the point kernel; a\n"
    "TransportImportance of the same layers may be given instead. Always\n"
    "returns a plan."};

}  // namespace ombrel::py
