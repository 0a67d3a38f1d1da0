// calculate_transport_dose and TransportResult; calculate_transport_importance and
// TransportImportance.
#include "python/py_transport.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "number_format.hpp"
#include "python/pickling.hpp"
#include "python/py_buildup.hpp"
#include "python/py_functions.hpp"
#include "python/py_types.hpp"

namespace ombrel::py {
namespace {

using transport::TransportImportance;
using transport::TransportResult;

PyTypeObject* transport_slot = nullptr;
PyTypeObject* importance_slot = nullptr;

std::string two_digits(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", x);
    return text;
}

PyTypeObject* checked(PyTypeObject* type) {
    if (!type) throw PythonError{};
    return type;
}

// An integer option: a whole number (int, or a float with no fraction).
int whole_number(PyObject* o) {
    if (PyBool_Check(o)) fail_conversion(o, "int");
    const double v = as_double(o);
    if (!(v == std::floor(v)) || std::abs(v) > 1e9) throw ConversionFailure{"expected a whole number, got " + std::to_string(v)};
    return static_cast<int>(v);
}

// ---- TransportResult ----------------------------------------------------------------

template <double TransportResult::*field>
PyObject* double_field(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<TransportResult>(self).*field).release(); });
}

template <std::vector<double> TransportResult::*field>
PyObject* list_field(PyObject* self, void*) {
    return guard([&] { return to_py_list(unbox<TransportResult>(self).*field).release(); });
}

PyObject* particle_field(PyObject* self, void*) {
    return guard([&] { return to_py(types::particle_name(unbox<TransportResult>(self).particle)).release(); });
}

PyObject* string_field(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<TransportResult>(self).geometry).release(); });
}

PyObject* solve_field(PyObject* self, void*) {
    return guard([&] {
        const TransportResult& r = unbox<TransportResult>(self);
        Ref d = Ref::steal(PyDict_New());
        auto put = [&](const char* key, Ref value) {
            if (PyDict_SetItemString(d.get(), key, value.get()) < 0) throw PythonError{};
        };
        put("residual", to_py(r.residual));
        put("tolerance", to_py(r.tolerance));
        put("sweeps", to_py(static_cast<long long>(r.sweeps)));
        put("cells", to_py(r.cells));
        put("quadrature_order", to_py(static_cast<long long>(r.quadrature_order)));
        put("legendre_order", to_py(static_cast<long long>(r.legendre_order)));
        return d.release();
    });
}

PyObject* result_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("scale", {"strength"}, 1, args, kwargs);
        return wrap(unwrap(unbox<TransportResult>(self).scale(a.to_double(0)))).release();
    });
}

constexpr const char* kFields[] = {"dose", "neutron_dose", "photon_dose", "uncollided_dose", "particle",
                                   "neutron_group_bounds", "photon_group_bounds", "neutron_group_flux",
                                   "photon_group_flux", "total_distance_cm", "residual", "tolerance", "sweeps",
                                   "cells", "quadrature_order", "legendre_order", "source_strength", "geometry",
                                   "optical_thickness", "uncollided_flux"};

PyObject* result_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("_restore",
                    {kFields[0], kFields[1], kFields[2], kFields[3], kFields[4], kFields[5], kFields[6], kFields[7],
                     kFields[8], kFields[9], kFields[10], kFields[11], kFields[12], kFields[13], kFields[14],
                     kFields[15], kFields[16], kFields[17], kFields[18], kFields[19]},
                    20, args, kwargs);
        TransportResult r;
        r.dose = a.to_double(0);
        r.neutron_dose = a.to_double(1);
        r.photon_dose = a.to_double(2);
        r.uncollided_dose = a.to_double(3);
        r.particle = a.to_string(4) == "photon" ? types::Particle::Photon : types::Particle::Neutron;
        r.neutron_bounds_ev = a.to_list(5, as_double);
        r.photon_bounds_ev = a.to_list(6, as_double);
        r.neutron_flux = a.to_list(7, as_double);
        r.photon_flux = a.to_list(8, as_double);
        r.total_distance_cm = a.to_double(9);
        r.residual = a.to_double(10);
        r.tolerance = a.to_double(11);
        r.sweeps = a.convert(12, whole_number);
        r.cells = static_cast<size_t>(a.convert(13, whole_number));
        r.quadrature_order = a.convert(14, whole_number);
        r.legendre_order = a.convert(15, whole_number);
        r.source_strength = a.to_double(16);
        r.geometry = a.to_string(17);
        r.optical_thickness = a.to_double(18);
        r.uncollided_flux = a.to_double(19);
        return wrap(std::move(r)).release();
    });
}

PyObject* result_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const TransportResult& r = unbox<TransportResult>(self);
        return reduce_value(class_attribute(Py_TYPE(self), "_restore"),
                            tuple_of({to_py(r.dose), to_py(r.neutron_dose), to_py(r.photon_dose),
                                      to_py(r.uncollided_dose), to_py(types::particle_name(r.particle)),
                                      to_py_list(r.neutron_bounds_ev), to_py_list(r.photon_bounds_ev),
                                      to_py_list(r.neutron_flux), to_py_list(r.photon_flux),
                                      to_py(r.total_distance_cm), to_py(r.residual), to_py(r.tolerance),
                                      to_py(static_cast<long long>(r.sweeps)), to_py(r.cells),
                                      to_py(static_cast<long long>(r.quadrature_order)),
                                      to_py(static_cast<long long>(r.legendre_order)), to_py(r.source_strength),
                                      to_py(r.geometry), to_py(r.optical_thickness), to_py(r.uncollided_flux)}))
            .release();
    });
}

// The transport answer as a Monte Carlo-like buildup record: "dose-<geometry>-<particle>" and
// "flux-<particle>" of the source particle, the transport value over the point kernel's.
PyObject* result_to_buildup(PyObject* self, PyObject*) {
    return guard([&] {
        const TransportResult& r = unbox<TransportResult>(self);
        const std::string particle = types::particle_name(r.particle);
        const double dose = r.particle == types::Particle::Photon ? r.photon_dose : r.neutron_dose;
        double flux = 0.0;
        for (double f : r.particle == types::Particle::Photon ? r.photon_flux : r.neutron_flux) flux += f;
        const std::string dose_key = "dose-" + r.geometry + "-" + particle, flux_key = "flux-" + particle;
        auto table = [&](double d, double f) {
            Ref t = Ref::steal(PyDict_New());
            if (PyDict_SetItemString(t.get(), dose_key.c_str(), to_py(d).get()) < 0 ||
                PyDict_SetItemString(t.get(), flux_key.c_str(), to_py(f).get()) < 0)
                throw PythonError{};
            return t;
        };
        Ref d = Ref::steal(PyDict_New());
        auto put = [&](const char* key, Ref value) {
            if (PyDict_SetItemString(d.get(), key, value.get()) < 0) throw PythonError{};
        };
        put("mc", table(dose, flux));
        put("mc_std_dev", table(0.0, 0.0));
        put("pk", table(r.uncollided_dose, r.uncollided_flux));
        put("buildup", table(r.uncollided_dose > 0.0 ? dose / r.uncollided_dose : 0.0,
                             r.uncollided_flux > 0.0 ? flux / r.uncollided_flux : 0.0));
        put("optical_thickness", to_py(r.optical_thickness));
        put("source_strength", to_py(r.source_strength));
        PyTypeObject* type = buildup_result_type();
        if (!type) throw PythonError{};
        Ref from_dict = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "from_dict"));
        return Ref::steal(PyObject_CallOneArg(from_dict.get(), d.get())).release();
    });
}

PyObject* result_repr(PyObject* self) {
    return guard([&] { return to_py(unbox<TransportResult>(self).repr()).release(); });
}

PyGetSetDef result_getset[] = {
    {"dose", double_field<&TransportResult::dose>, nullptr,
     "Dose at the outer surface, all particles (Sv per source particle when\n"
     "`source_strength == 1.0`).",
     nullptr},
    {"neutron_dose", double_field<&TransportResult::neutron_dose>, nullptr,
     "Neutron dose at the outer surface, collided and uncollided.", nullptr},
    {"photon_dose", double_field<&TransportResult::photon_dose>, nullptr,
     "Photon dose at the outer surface: the secondary photons of a neutron\n"
     "source, or all photons of a photon source.",
     nullptr},
    {"uncollided_dose", double_field<&TransportResult::uncollided_dose>, nullptr,
     "Dose of the source particles that cross the shield without a collision\n"
     "(the point kernel's exact value, as calculate_dose gives it without buildup).",
     nullptr},
    {"particle", particle_field, nullptr, "The source particle (\"neutron\" or \"photon\").", nullptr},
    {"neutron_group_bounds", list_field<&TransportResult::neutron_bounds_ev>, nullptr,
     "Neutron group bounds in eV, descending (groups + 1 values).", nullptr},
    {"photon_group_bounds", list_field<&TransportResult::photon_bounds_ev>, nullptr,
     "Photon group bounds in eV, descending (groups + 1 values).", nullptr},
    {"neutron_group_flux", list_field<&TransportResult::neutron_flux>, nullptr,
     "Neutron scalar flux at the outer surface per group (cm^-2 per source\n"
     "particle), collided and uncollided.",
     nullptr},
    {"photon_group_flux", list_field<&TransportResult::photon_flux>, nullptr,
     "Photon scalar flux at the outer surface per group (cm^-2 per source\n"
     "particle), collided and uncollided.",
     nullptr},
    {"total_distance_cm", double_field<&TransportResult::total_distance_cm>, nullptr,
     "Total distance from source to outer surface (cm).", nullptr},
    {"source_strength", double_field<&TransportResult::source_strength>, nullptr,
     "Source strength baked into the doses and fluxes. 1.0 means per source\n"
     "particle (unscaled).",
     nullptr},
    {"geometry", string_field, nullptr, "The dose geometry.", nullptr},
    {"solve", solve_field, nullptr,
     "How the solve went: residual (the largest relative residual reached),\n"
     "tolerance, sweeps, cells, quadrature_order and legendre_order.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef result_methods[] = {
    {"scale", as_method(result_scale), kVarargsKeywords,
     "scale($self, strength)\n--\n\n"
     "Scale the per-source-particle doses and fluxes by an absolute source\n"
     "strength. Returns a new TransportResult; calling `.scale()` again\n"
     "replaces the previous strength rather than compounding."},
    {"to_buildup_result", result_to_buildup, METH_NOARGS,
     "to_buildup_result($self)\n--\n\n"
     "The result as a BuildupResult: under \"dose-<geometry>-<particle>\" and\n"
     "\"flux-<particle>\" of the source particle, the transport value (mc), the\n"
     "point kernel's uncollided value (pk) and their ratio (buildup), for\n"
     "calculate_dose and BuildupFit as a Monte Carlo run would give them."},
    {"_restore", as_method(result_restore), kStaticVarargsKeywords, nullptr},
    {"__reduce__", result_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- TransportImportance ----------------------------------------------------------------

using PyTransportImportance = Boxed<TransportImportance>;

types::Particle particle_argument(const std::string& name) {
    if (name == "neutron") return types::Particle::Neutron;
    if (name == "photon") return types::Particle::Photon;
    raise(PyExc_ValueError, "particle must be 'neutron' or 'photon', got '" + name + "'");
}

transport::DoseResponse response_argument(const std::string& name) {
    if (name == "dose") return transport::DoseResponse::All;
    if (name == "neutron") return transport::DoseResponse::Neutron;
    if (name == "photon") return transport::DoseResponse::Photon;
    raise(PyExc_ValueError, "response must be 'dose' (all particles), 'neutron' or 'photon', got '" + name + "'");
}

// Rows of one particle's groups, one value per cell; no rows for groups that were not solved.
Ref importance_rows(const TransportImportance& t, bool neutron) {
    const size_t n = t.neutron_bounds_ev.empty() ? 0 : t.neutron_bounds_ev.size() - 1;
    const size_t p = t.photon_bounds_ev.empty() ? 0 : t.photon_bounds_ev.size() - 1;
    std::vector<size_t> groups;
    if (neutron) {
        if (t.particle == types::Particle::Neutron)
            for (size_t g = 0; g < n; ++g) groups.push_back(g);
    } else {
        for (size_t g = 0; g < p; ++g) groups.push_back(n + g);
    }
    return to_py_list(groups, [&](size_t g) { return to_py_list(t.scalar(g)); });
}

PyObject* importance_neutron(PyObject* self, void*) {
    return guard([&] { return importance_rows(unbox<TransportImportance>(self), true).release(); });
}

PyObject* importance_photon(PyObject* self, void*) {
    return guard([&] { return importance_rows(unbox<TransportImportance>(self), false).release(); });
}

template <std::vector<double> TransportImportance::*field>
PyObject* importance_list(PyObject* self, void*) {
    return guard([&] { return to_py_list(unbox<TransportImportance>(self).*field).release(); });
}

PyObject* importance_particle(PyObject* self, void*) {
    return guard([&] { return to_py(types::particle_name(unbox<TransportImportance>(self).particle)).release(); });
}

PyObject* importance_response(PyObject* self, void*) {
    return guard([&] { return to_py(transport::response_name(unbox<TransportImportance>(self).response)).release(); });
}

PyObject* importance_geometry(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<TransportImportance>(self).geometry).release(); });
}

PyObject* importance_distance(PyObject* self, void*) {
    return guard([&] {
        const auto& e = unbox<TransportImportance>(self).edges;
        return to_py(e.empty() ? 0.0 : e.back()).release();
    });
}

PyObject* importance_solve(PyObject* self, void*) {
    return guard([&] {
        const TransportImportance& t = unbox<TransportImportance>(self);
        Ref d = Ref::steal(PyDict_New());
        auto put = [&](const char* key, Ref value) {
            if (PyDict_SetItemString(d.get(), key, value.get()) < 0) throw PythonError{};
        };
        put("residual", to_py(t.residual));
        put("tolerance", to_py(t.options.tolerance));
        put("sweeps", to_py(static_cast<long long>(t.sweeps)));
        put("cells", to_py(t.cells()));
        put("quadrature_order", to_py(static_cast<long long>(t.options.quadrature_order)));
        put("legendre_order", to_py(static_cast<long long>(t.legendre_order)));
        return d.release();
    });
}

PyObject* importance_dose(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("dose", {"source"}, 1, args, kwargs);
        const types::Source source = a.convert(0, [](PyObject* o) { return source_of(o); });
        const TransportImportance& t = unbox<TransportImportance>(self);
        const transport::ConstantsLibrary* library = unwrap(transport::builtin_library());
        const TransportImportance::Dose dose = unwrap(without_gil([&] { return t.dose(source, *library); }));
        // calculate_transport_dose cuts cells to mfp_per_cell at the source energy; an
        // automatic mesh cut for the fastest group may be much coarser there.
        if (t.options.cells_per_layer.empty() && dose.largest_cell_mfp > 2.0 * t.options.mfp_per_cell)
            warn_user("the importance's cells reach " + two_digits(dose.largest_cell_mfp) +
                      " mean free paths at this source's energy (calculate_transport_dose cuts them to "
                      "mfp_per_cell = " + format_plain(t.options.mfp_per_cell) +
                      "): the dose may differ from its by a few percent; solve the importance with a smaller "
                      "mfp_per_cell or with cells_per_layer");
        return to_py(dose.dose).release();
    });
}

PyObject* importance_repr(PyObject* self) {
    return guard([&] { return to_py(unbox<TransportImportance>(self).repr()).release(); });
}

// The options as a dict of the calculate_transport_importance keywords.
Ref options_dict(const transport::TransportOptions& o) {
    Ref d = Ref::steal(PyDict_New());
    auto put = [&](const char* key, Ref value) {
        if (PyDict_SetItemString(d.get(), key, value.get()) < 0) throw PythonError{};
    };
    put("quadrature_order", to_py(static_cast<long long>(o.quadrature_order)));
    put("legendre_order", to_py(static_cast<long long>(o.legendre_order)));
    put("tolerance", to_py(o.tolerance));
    put("max_sweeps", to_py(static_cast<long long>(o.max_sweeps)));
    put("mfp_per_cell", to_py(o.mfp_per_cell));
    put("max_cell_cm", to_py(o.max_cell_cm));
    put("cells_per_layer", to_py_list(o.cells_per_layer, [](int v) { return to_py(static_cast<long long>(v)); }));
    put("omit_missing", to_py(o.omit_missing));
    return d;
}

transport::TransportOptions options_of(PyObject* o) {
    if (!PyDict_Check(o)) fail_conversion(o, "dict");
    auto item = [&](const char* key) {
        PyObject* v = PyDict_GetItemString(o, key);
        if (!v) throw ConversionFailure{std::string("missing option '") + key + "'"};
        return v;
    };
    transport::TransportOptions r;
    r.quadrature_order = whole_number(item("quadrature_order"));
    r.legendre_order = whole_number(item("legendre_order"));
    r.tolerance = as_double(item("tolerance"));
    r.max_sweeps = whole_number(item("max_sweeps"));
    r.mfp_per_cell = as_double(item("mfp_per_cell"));
    r.max_cell_cm = as_double(item("max_cell_cm"));
    r.cells_per_layer = as_list(item("cells_per_layer"), whole_number);
    r.omit_missing = as_bool(item("omit_missing"));
    return r;
}

constexpr const char* kImportanceFields[] = {"particle", "response", "geometry", "layers", "options", "r_grid",
                                             "cell_layer", "neutron_group_bounds", "photon_group_bounds",
                                             "legendre_order", "importance", "residual", "sweeps"};

PyObject* importance_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        const auto& f = kImportanceFields;
        Arguments a("_restore", {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]}, 13,
                    args, kwargs);
        TransportImportance t;
        t.particle = particle_argument(a.to_string(0));
        t.response = response_argument(a.to_string(1));
        t.geometry = a.to_string(2);
        t.layers = a.to_list(3, [](PyObject* o) { return layer_of(o); });
        t.options = a.convert(4, options_of);
        t.edges = a.to_list(5, as_double);
        t.cell_layer = a.to_list(6, whole_number);
        t.neutron_bounds_ev = a.to_list(7, as_double);
        t.photon_bounds_ev = a.to_list(8, as_double);
        t.legendre_order = a.convert(9, whole_number);
        t.importance = a.to_list(10, as_double);
        t.residual = a.to_double(11);
        t.sweeps = a.convert(12, whole_number);
        const size_t groups = (t.neutron_bounds_ev.empty() ? 0 : t.neutron_bounds_ev.size() - 1) +
                              (t.photon_bounds_ev.empty() ? 0 : t.photon_bounds_ev.size() - 1);
        if (t.legendre_order < 0 || t.edges.size() != t.cells() + 1 ||
            t.importance.size() != groups * (static_cast<size_t>(t.legendre_order) + 1) * t.cells())
            raise(PyExc_ValueError, "the importance's arrays do not match its mesh and groups");
        return box(checked(transport_importance_type()), std::move(t)).release();
    });
}

PyObject* importance_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const TransportImportance& t = unbox<TransportImportance>(self);
        Ref layers = to_py_list(t.layers, [](const types::Layer& l) { return box(checked(layer_type()), l); });
        return reduce_value(
                   class_attribute(Py_TYPE(self), "_restore"),
                   tuple_of({to_py(types::particle_name(t.particle)), to_py(transport::response_name(t.response)),
                             to_py(t.geometry), std::move(layers), options_dict(t.options), to_py_list(t.edges),
                             to_py_list(t.cell_layer, [](int v) { return to_py(static_cast<long long>(v)); }),
                             to_py_list(t.neutron_bounds_ev), to_py_list(t.photon_bounds_ev),
                             to_py(static_cast<long long>(t.legendre_order)), to_py_list(t.importance),
                             to_py(t.residual), to_py(static_cast<long long>(t.sweeps))}))
            .release();
    });
}

PyGetSetDef importance_getset[] = {
    {"particle", importance_particle, nullptr,
     "The source particle the importance serves: \"neutron\" (neutron and photon\n"
     "groups) or \"photon\" (photon groups only).",
     nullptr},
    {"response", importance_response, nullptr,
     "The dose it is the importance of: \"dose\" (all particles), \"neutron\" or\n\"photon\".", nullptr},
    {"geometry", importance_geometry, nullptr, "The dose geometry.", nullptr},
    {"r_grid", importance_list<&TransportImportance::edges>, nullptr,
     "Cell edges of the radial mesh (cm), strictly increasing, starting at 0.", nullptr},
    {"neutron_group_bounds", importance_list<&TransportImportance::neutron_bounds_ev>, nullptr,
     "Neutron group bounds in eV, descending (groups + 1 values).", nullptr},
    {"photon_group_bounds", importance_list<&TransportImportance::photon_bounds_ev>, nullptr,
     "Photon group bounds in eV, descending (groups + 1 values).", nullptr},
    {"neutron_importance", importance_neutron, nullptr,
     "Importance of the neutron groups, shape `(groups, cells)`: the dose at the\n"
     "outer surface (Sv) per neutron born isotropically in that group and cell.\n"
     "Empty when only the photon groups were solved.",
     nullptr},
    {"photon_importance", importance_photon, nullptr,
     "Importance of the photon groups, shape `(groups, cells)`: the dose at the\n"
     "outer surface (Sv) per photon born isotropically in that group and cell.",
     nullptr},
    {"total_distance_cm", importance_distance, nullptr, "Total distance from source to outer surface (cm).", nullptr},
    {"solve", importance_solve, nullptr,
     "How the adjoint solve went: residual (the largest relative residual\n"
     "reached), tolerance, sweeps, cells, quadrature_order and legendre_order.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef importance_methods[] = {
    {"dose", as_method(importance_dose), kVarargsKeywords,
     "dose($self, source)\n--\n\n"
     "Dose at the outer surface (Sv per source particle) of a point source at\n"
     "the centre, the part `response` names: its uncollided dose exactly plus\n"
     "its first-collision source weighted by the importance. On the same mesh\n"
     "it is calculate_transport_dose's dose to the solver tolerance."},
    {"_restore", as_method(importance_restore), kStaticVarargsKeywords, nullptr},
    {"__reduce__", importance_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- calculate_transport_dose --------------------------------------------------------

void warn_omitted(const std::vector<std::string>& omitted) {
    if (omitted.empty()) return;
    std::string names;
    for (const auto& n : omitted) names += (names.empty() ? "" : ", ") + n;
    warn_user("omit_missing=True left out " + names +
              ", which the multigroup library lacks: the collided flux is computed without them (the "
              "uncollided flux keeps them)");
}

// The transport options shared by the two functions, from argument `first` on.
void read_options(const Arguments& a, size_t first, transport::TransportOptions& options) {
    if (a.given(first)) options.quadrature_order = a.convert(first, whole_number);
    if (a.given(first + 1)) options.legendre_order = a.convert(first + 1, whole_number);
    if (a.given(first + 2)) options.tolerance = a.to_double(first + 2);
    if (a.given(first + 3)) options.max_sweeps = a.convert(first + 3, whole_number);
    if (a.given(first + 4)) options.mfp_per_cell = a.to_double(first + 4);
    if (a.given(first + 5)) options.max_cell_cm = a.to_double(first + 5);
    if (a.given(first + 6)) options.cells_per_layer = a.to_list(first + 6, whole_number);
    if (a.given(first + 7)) options.omit_missing = a.convert(first + 7, as_bool);
}

PyObject* calculate_transport_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        refuse_extra_positional("calculate_transport_dose", args, 3);
        Arguments a("calculate_transport_dose",
                    {"layers", "source", "geometry", "quadrature_order", "legendre_order", "tolerance", "max_sweeps",
                     "mfp_per_cell", "max_cell_cm", "cells_per_layer", "omit_missing"},
                    3, args, kwargs);
        std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::Source source = a.convert(1, [](PyObject* o) { return source_of(o); });
        const std::string geometry = a.to_string(2);
        transport::TransportOptions options;
        read_options(a, 3, options);
        validate_dose_geometry(geometry);
        unwrap(transport::check_options(options));
        const transport::ConstantsLibrary* library = unwrap(transport::builtin_library());
        TransportResult result = unwrap(without_gil([&] {
            return transport::calculate_transport_dose(layers, source, geometry, options, *library);
        }));
        warn_omitted(result.omitted);
        return wrap(std::move(result)).release();
    });
}

PyObject* calculate_transport_importance(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        refuse_extra_positional("calculate_transport_importance", args, 2);
        Arguments a("calculate_transport_importance",
                    {"layers", "geometry", "particle", "response", "quadrature_order", "legendre_order", "tolerance",
                     "max_sweeps", "mfp_per_cell", "max_cell_cm", "cells_per_layer", "omit_missing"},
                    2, args, kwargs);
        std::vector<types::Layer> layers = layers_argument(a, 0);
        const std::string geometry = a.to_string(1);
        const std::string particle = a.given(2) ? a.to_string(2) : "neutron";
        const std::string response = a.given(3) ? a.to_string(3) : "dose";
        transport::TransportOptions options;
        read_options(a, 4, options);
        validate_dose_geometry(geometry);
        const types::Particle p = particle_argument(particle);
        const transport::DoseResponse r = response_argument(response);
        unwrap(transport::check_options(options));
        const transport::ConstantsLibrary* library = unwrap(transport::builtin_library());
        std::vector<std::string> omitted;
        TransportImportance result = unwrap(without_gil([&] {
            return transport::calculate_transport_importance(layers, geometry, p, r, options, *library, &omitted);
        }));
        warn_omitted(omitted);
        return box(checked(transport_importance_type()), std::move(result)).release();
    });
}

}  // namespace

PyTypeObject* transport_importance_type() {
    if (!importance_slot)
        importance_slot = create_class(ClassSpec{
            .name = "TransportImportance",
            .doc = "Importance of the shell stack from the adjoint discrete-ordinates solve:\n"
                   "the dose at the outer surface per particle born in each group and cell.",
            .methods = importance_methods,
            .getset = importance_getset,
            .repr = importance_repr,
            .richcompare = compare_values<TransportImportance>,
            .dealloc = dealloc_boxed<TransportImportance>,
            .basicsize = sizeof(PyTransportImportance),
        });
    return importance_slot;
}

PyTypeObject* transport_result_type() {
    if (!transport_slot)
        transport_slot = create_class(ClassSpec{
            .name = "TransportResult",
            .doc = "Result of a discrete-ordinates transport dose calculation.",
            .methods = result_methods,
            .getset = result_getset,
            .repr = result_repr,
            .dealloc = dealloc_boxed<TransportResult>,
            .basicsize = sizeof(PyTransportResult),
        });
    return transport_slot;
}

const TransportImportance* transport_importance_of(PyObject* o) {
    PyTypeObject* type = transport_importance_type();
    if (!type) throw PythonError{};
    return Py_TYPE(o) == type ? &unbox<TransportImportance>(o) : nullptr;
}

Ref wrap(TransportResult value) {
    PyTypeObject* type = transport_result_type();
    if (!type) throw PythonError{};
    return box(type, std::move(value));
}

PyMethodDef calculate_transport_dose_def = {
    "calculate_transport_dose",
    as_method(calculate_transport_dose),
    kVarargsKeywords,
    "calculate_transport_dose(layers, source, geometry, *, quadrature_order=16, legendre_order=3, "
    "tolerance=1e-06, max_sweeps=3000, mfp_per_cell=0.1, max_cell_cm=1.0, cells_per_layer=None, omit_missing=False)\n"
    "--\n"
    "\n"
    "Neutron and photon dose per source particle by coupled multigroup\n"
    "discrete-ordinates transport of the shell stack.\n"
    "\n"
    "The source is a point at the centre; the dose is at the outer surface.\n"
    "Unlike the point kernel, no buildup factor is needed: scattered neutrons,\n"
    "the photons they make and scattered photons are all transported. Apply an\n"
    "absolute source strength via `TransportResult.scale(strength)` post-hoc.\n"
    "\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object (neutron or photon; one energy or a spectrum).\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    quadrature_order: Gauss-Legendre directions (even, 2 to 256).\n"
    "    legendre_order: Scattering order (at most the library's).\n"
    "    tolerance: Relative residual each group's solve must reach.\n"
    "    max_sweeps: Transport sweeps allowed per group (or upscatter block).\n"
    "    mfp_per_cell: Largest cell in mean free paths at the source energy.\n"
    "    max_cell_cm: Largest cell in cm.\n"
    "    cells_per_layer: Cells of each layer, overriding the two above.\n"
    "    omit_missing: Leave out the nuclides the multigroup library lacks, with a\n"
    "        UserWarning naming them (False: such a material is an error naming\n"
    "        them). A photon source needs only the elements' photon data.\n"
    "\n"
    "Returns:\n"
    "    TransportResult with dose, neutron_dose, photon_dose, uncollided_dose\n"
    "    (per source particle) and the surface group fluxes.\n"
    "\n"
    "Raises ValueError naming the group and the residual reached when a solve\n"
    "does not converge. See docs/transport.md for the method and its accuracy.",
};

PyMethodDef calculate_transport_importance_def = {
    "calculate_transport_importance",
    as_method(calculate_transport_importance),
    kVarargsKeywords,
    "calculate_transport_importance(layers, geometry, *, particle='neutron', response='dose', quadrature_order=16, "
    "legendre_order=3, tolerance=1e-06, max_sweeps=3000, mfp_per_cell=0.1, max_cell_cm=1.0, cells_per_layer=None, "
    "omit_missing=False)\n"
    "--\n"
    "\n"
    "Importance of the shell stack by the adjoint of calculate_transport_dose's\n"
    "discrete-ordinates solve: per energy group and radial cell, the dose at\n"
    "the outer surface per particle born there isotropically.\n"
    "\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\"; for\n"
    "        particle='photon' also the photon-only responses).\n"
    "    particle: \"neutron\" (neutron and photon groups) or \"photon\" (photon\n"
    "        groups only, for photon sources).\n"
    "    response: The dose whose importance is solved: \"dose\" (all particles),\n"
    "        \"neutron\" or \"photon\".\n"
    "    quadrature_order, legendre_order, tolerance, max_sweeps, mfp_per_cell,\n"
    "        max_cell_cm, cells_per_layer, omit_missing: as calculate_transport_dose;\n"
    "        the automatic mesh takes the mean free path of the particle's fastest\n"
    "        group.\n"
    "\n"
    "Returns:\n"
    "    TransportImportance; its dose(source) gives a centred point source's dose\n"
    "    (calculate_transport_dose's on the same mesh, to the solver tolerance).\n"
    "\n"
    "Raises ValueError naming the group and the residual reached when a solve\n"
    "does not converge. See docs/transport.md.",
};

}  // namespace ombrel::py
