#include "python/py_radionuclide.hpp"

#include <cmath>

#include "python/py_types.hpp"

namespace ombrel::py {
namespace {

using radionuclide::DecayRecord;
using radionuclide::Options;

PyTypeObject* checked(PyTypeObject* type) {
    if (!type) throw PythonError{};
    return type;
}

// Python's repr of a float ("10000.0", "1e-05").
std::string float_repr(double v) {
    char* text = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!text) throw PythonError{};
    std::string out(text);
    PyMem_Free(text);
    return out;
}

std::string py_repr(PyObject* o) {
    Ref r = Ref::steal(PyObject_Repr(o));
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(r.get(), &n);
    if (!s) throw PythonError{};
    return std::string(s, static_cast<std::size_t>(n));
}

[[noreturn]] void raise_argument_value(const char* argument, const std::string& reason) {
    raise(PyExc_ValueError, std::string("argument '") + argument + "': " + reason);
}

// One positional parameter; the options after it are keyword-only.
void check_positional(const char* function, PyObject* args) { refuse_extra_positional(function, args, 1); }

// The options at positions 1..3 of the bound arguments.
Options read_options(const Arguments& a) {
    Options o;
    if (a.given(1)) o.progeny = a.convert(1, as_bool);
    if (a.given(2)) o.min_energy_ev = a.to_double(2);
    if (a.given(3)) o.min_yield = a.to_double(3);
    if (!(std::isfinite(o.min_energy_ev) && o.min_energy_ev >= 0.0))
        raise_argument_value("min_energy_ev", "must be finite and >= 0, got " + float_repr(o.min_energy_ev));
    if (!(std::isfinite(o.min_yield) && o.min_yield >= 0.0))
        raise_argument_value("min_yield", "must be finite and >= 0, got " + float_repr(o.min_yield));
    return o;
}

// The record of `name` (a str object), or ValueError naming the closest table names.
const DecayRecord& record_of(PyObject* name, const char* argument) {
    const std::string text = as_string(name);
    if (const DecayRecord* r = radionuclide::find(text)) {
        if (!r->photon_data)
            raise_argument_value(argument, "the decay data of '" + std::string(r->name) +
                                               "' (ENDF/B-VIII.1) give its half-life and decay modes but no photon "
                                               "spectrum, so it has no lines to give");
        return *r;
    }
    std::string closest;
    for (std::string_view n : radionuclide::closest_names(text, 3))
        closest += (closest.empty() ? "'" : ", '") + std::string(n) + "'";
    raise_argument_value(argument, "unknown radionuclide " + py_repr(name) + "; the closest names are " + closest);
}

std::string options_repr(const Options& o) {
    std::string out;
    if (o.progeny) out += ", progeny=True";
    if (o.min_energy_ev != Options{}.min_energy_ev) out += ", min_energy_ev=" + float_repr(o.min_energy_ev);
    if (o.min_yield != Options{}.min_yield) out += ", min_yield=" + float_repr(o.min_yield);
    return out;
}

Ref options_kwargs(const Options& o) {
    Ref kw = Ref::steal(PyDict_New());
    if (PyDict_SetItemString(kw.get(), "progeny", to_py(o.progeny).get()) < 0 ||
        PyDict_SetItemString(kw.get(), "min_energy_ev", to_py(o.min_energy_ev).get()) < 0 ||
        PyDict_SetItemString(kw.get(), "min_yield", to_py(o.min_yield).get()) < 0)
        throw PythonError{};
    return kw;
}

Ref options_tuple(const Options& o) { return tuple_of({to_py(o.progeny), to_py(o.min_energy_ev), to_py(o.min_yield)}); }

// (copyreg.__newobj_ex__, (cls, args, kwargs)): pickle and copy rebuild the object through
// its constructor, the keyword-only options included.
Ref reduce_through_constructor(PyObject* self, Ref args, Ref kwargs) {
    Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
    Ref newobj = Ref::steal(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
    return tuple_of({newobj, tuple_of({Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self))), args, kwargs})});
}

Ref lines_list(const types::Spectrum& lines) {
    return to_py_list(lines, [](const auto& l) { return tuple_of({to_py(l.first), to_py(l.second)}); });
}

Ref photon_source(const types::Spectrum& lines, const std::string& what, const Options& o) {
    if (lines.empty())
        raise(PyExc_ValueError, what + " has no photon lines at or above min_energy_ev=" + float_repr(o.min_energy_ev) +
                                    " with min_yield=" + float_repr(o.min_yield));
    return box(checked(source_type()), types::Source{lines, types::Particle::Photon});
}

// Equality by value for two instances of the same class; NotImplemented otherwise.
template <class T, class Eq>
PyObject* compare(PyObject* self, PyObject* other, int op, Eq equal) {
    return guard([&] {
        if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) return Ref::borrow(Py_NotImplemented).release();
        const bool same = equal(unbox<T>(self), unbox<T>(other));
        return to_py(op == Py_EQ ? same : !same).release();
    });
}

// ---- Radionuclide ---------------------------------------------------------------------

PyObject* nuclide_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        check_positional("Radionuclide", args);
        Arguments a("Radionuclide", {"name", "progeny", "min_energy_ev", "min_yield"}, 1, args, kwargs);
        a.convert(0, as_string);
        const DecayRecord& record = record_of(a.get(0), "name");
        const Options options = read_options(a);
        return box(type, radionuclide::make_radionuclide(record, options)).release();
    });
}

const radionuclide::Radionuclide& nuclide(PyObject* self) { return unbox<radionuclide::Radionuclide>(self); }

PyObject* nuclide_name(PyObject* self, void*) {
    return guard([&] { return to_py(nuclide(self).record->name).release(); });
}
PyObject* nuclide_half_life(PyObject* self, void*) {
    return guard([&] { return to_py(nuclide(self).record->half_life_s).release(); });
}
PyObject* nuclide_progeny(PyObject* self, void*) {
    return guard([&] { return to_py(nuclide(self).options.progeny).release(); });
}
PyObject* nuclide_min_energy(PyObject* self, void*) {
    return guard([&] { return to_py(nuclide(self).options.min_energy_ev).release(); });
}
PyObject* nuclide_min_yield(PyObject* self, void*) {
    return guard([&] { return to_py(nuclide(self).options.min_yield).release(); });
}
PyObject* nuclide_chain(PyObject* self, void*) {
    return guard([&] {
        return to_py_list(nuclide(self).chain, [](const radionuclide::ChainMember& m) {
                   return tuple_of({to_py(m.name), to_py(m.activity_ratio)});
               })
            .release();
    });
}
PyObject* nuclide_lines(PyObject* self, void*) {
    return guard([&] { return lines_list(nuclide(self).lines).release(); });
}
PyObject* nuclide_photons(PyObject* self, void*) {
    return guard([&] { return to_py(nuclide(self).photons_per_decay).release(); });
}
PyObject* nuclide_fissions(PyObject* self, void*) {
    return guard([&] { return to_py(nuclide(self).fissions_per_decay).release(); });
}
PyObject* nuclide_without_data(PyObject* self, void*) {
    return guard([&] {
        return to_py_list(nuclide(self).without_photon_data, [](std::string_view n) { return to_py(n); }).release();
    });
}
PyObject* nuclide_source(PyObject* self, void*) {
    return guard([&] {
        const auto& n = nuclide(self);
        return photon_source(n.lines, "'" + std::string(n.record->name) + "'", n.options).release();
    });
}

PyObject* nuclide_names(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("names", {}, 0, args, kwargs);
        return to_py_list(radionuclide::decay_records(), [](const DecayRecord& r) { return to_py(r.name); }).release();
    });
}

PyObject* nuclide_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const auto& n = nuclide(self);
        return reduce_through_constructor(self, tuple_of({to_py(n.record->name)}), options_kwargs(n.options)).release();
    });
}

PyObject* nuclide_repr(PyObject* self) {
    return guard([&] {
        const auto& n = nuclide(self);
        return to_py("Radionuclide('" + std::string(n.record->name) + "'" + options_repr(n.options) + ")").release();
    });
}

PyObject* nuclide_compare(PyObject* self, PyObject* other, int op) {
    return compare<radionuclide::Radionuclide>(self, other, op, [](const auto& a, const auto& b) {
        return a.record == b.record && a.options == b.options;
    });
}

Py_hash_t nuclide_hash(PyObject* self) {
    try {
        const auto& n = nuclide(self);
        return PyObject_Hash(tuple_of({to_py(n.record->name), options_tuple(n.options)}).get());
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

PyGetSetDef nuclide_getset[] = {
    {"name", nuclide_name, nullptr, "The radionuclide's name as the decay table writes it (\"Co-60\", \"Tc-99m\").",
     nullptr},
    {"half_life_s", nuclide_half_life, nullptr, "Half-life in seconds.", nullptr},
    {"progeny", nuclide_progeny, nullptr, "Whether short-lived progeny in equilibrium are included.", nullptr},
    {"min_energy_ev", nuclide_min_energy, nullptr, "Lines below this energy (eV) are dropped.", nullptr},
    {"min_yield", nuclide_min_yield, nullptr, "Lines with fewer photons per decay are dropped.", nullptr},
    {"chain", nuclide_chain, nullptr,
     "(name, activity per decay of this nuclide) of the nuclide itself, then of each\n"
     "short-lived progeny in equilibrium, in decay order.",
     nullptr},
    {"lines", nuclide_lines, nullptr,
     "Photon lines as (energy_eV, photons per decay), ascending energy; lines of equal\n"
     "energy from the nuclide and its progeny are summed.",
     nullptr},
    {"photons_per_decay", nuclide_photons, nullptr,
     "Photons per decay: the sum of the line yields. Times an activity in Bq it is the\n"
     "source strength in photons/s for `CalcResult.scale`.",
     nullptr},
    {"fissions_per_decay", nuclide_fissions, nullptr,
     "Spontaneous fissions per decay (over the chain with progeny=True), e.g. 0.0309 for\n"
     "Cf-252. Decay data hold no fission photons: the prompt and fission-product photons\n"
     "of these fissions are not in the lines.",
     nullptr},
    {"without_photon_data", nuclide_without_data, nullptr,
     "Names of the chain's progeny whose decay data give no photon spectrum (half-life and\n"
     "decay modes only): they add no lines. Usually empty.",
     nullptr},
    {"source", nuclide_source, nullptr,
     "A photon Source of the lines (weights in photons per decay). Raises ValueError\n"
     "when no line is left.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef nuclide_methods[] = {
    {"names", as_method(nuclide_names), kStaticVarargsKeywords,
     "names()\n--\n\nThe names of every radionuclide of the decay table, in byte order."},
    {"__reduce__", as_method(nuclide_reduce), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* nuclide_slot = nullptr;

// ---- RadionuclideMixture ------------------------------------------------------------------

PyObject* mixture_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        check_positional("RadionuclideMixture", args);
        Arguments a("RadionuclideMixture", {"activities", "progeny", "min_energy_ev", "min_yield"}, 1, args, kwargs);
        PyObject* activities = a.convert(0, [](PyObject* o) {
            if (!PyDict_Check(o)) fail_conversion(o, "dict");
            return o;
        });
        std::vector<std::pair<const DecayRecord*, double>> members;
        std::vector<PyObject*> keys;
        // A snapshot of the items: converting a value may run Python code that changes the dict.
        Ref items = Ref::steal(PyDict_Items(activities));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* key = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
            PyObject* value = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
            if (!PyUnicode_Check(key))
                a.raise_argument_error(0, "'" + type_name(key) + "' object cannot be converted to 'str'");
            const DecayRecord& record = record_of(key, "activities");
            const double bq = a.convert(0, [&](PyObject*) { return as_double(value); });
            if (!(std::isfinite(bq) && bq > 0.0))
                raise_argument_value("activities", "the activity of " + py_repr(key) +
                                                       " must be finite and > 0 Bq, got " + float_repr(bq));
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == &record)
                    raise_argument_value("activities", py_repr(keys[i]) + " and " + py_repr(key) +
                                                           " name the same radionuclide '" +
                                                           std::string(record.name) + "'");
            members.emplace_back(&record, bq);
            keys.push_back(key);
        }
        if (members.empty()) raise_argument_value("activities", "no radionuclide given");
        const Options options = read_options(a);
        radionuclide::Mixture made = radionuclide::make_mixture(std::move(members), options);
        // Every line finite can still sum past the largest double.
        if (!std::isfinite(made.photons_per_s))
            raise_argument_value("activities", "the photons per second of these activities sum to " +
                                                   float_repr(made.photons_per_s) +
                                                   ", which no finite double holds; give smaller activities "
                                                   "(scale the result instead)");
        return box(type, std::move(made)).release();
    });
}

const radionuclide::Mixture& mixture(PyObject* self) { return unbox<radionuclide::Mixture>(self); }

Ref activities_dict(const radionuclide::Mixture& m) {
    Ref d = Ref::steal(PyDict_New());
    for (const auto& [record, bq] : m.activities)
        if (PyDict_SetItem(d.get(), to_py(record->name).get(), to_py(bq).get()) < 0) throw PythonError{};
    return d;
}

PyObject* mixture_activities(PyObject* self, void*) {
    return guard([&] { return activities_dict(mixture(self)).release(); });
}
PyObject* mixture_progeny(PyObject* self, void*) {
    return guard([&] { return to_py(mixture(self).options.progeny).release(); });
}
PyObject* mixture_min_energy(PyObject* self, void*) {
    return guard([&] { return to_py(mixture(self).options.min_energy_ev).release(); });
}
PyObject* mixture_min_yield(PyObject* self, void*) {
    return guard([&] { return to_py(mixture(self).options.min_yield).release(); });
}
PyObject* mixture_lines(PyObject* self, void*) {
    return guard([&] { return lines_list(mixture(self).lines).release(); });
}
PyObject* mixture_photons(PyObject* self, void*) {
    return guard([&] { return to_py(mixture(self).photons_per_s).release(); });
}
PyObject* mixture_source(PyObject* self, void*) {
    return guard([&] {
        const auto& m = mixture(self);
        return photon_source(m.lines, "the mixture", m.options).release();
    });
}

PyObject* mixture_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const auto& m = mixture(self);
        return reduce_through_constructor(self, tuple_of({activities_dict(m)}), options_kwargs(m.options)).release();
    });
}

PyObject* mixture_repr(PyObject* self) {
    return guard([&] {
        const auto& m = mixture(self);
        return to_py("RadionuclideMixture(" + py_repr(activities_dict(m).get()) + options_repr(m.options) + ")")
            .release();
    });
}

PyObject* mixture_compare(PyObject* self, PyObject* other, int op) {
    return compare<radionuclide::Mixture>(self, other, op, [](const auto& a, const auto& b) {
        return a.activities == b.activities && a.options == b.options;
    });
}

Py_hash_t mixture_hash(PyObject* self) {
    try {
        const auto& m = mixture(self);
        Ref members = to_py_list(m.activities, [](const auto& p) { return tuple_of({to_py(p.first->name), to_py(p.second)}); });
        Ref frozen = Ref::steal(PyList_AsTuple(members.get()));
        return PyObject_Hash(tuple_of({frozen, options_tuple(m.options)}).get());
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

PyGetSetDef mixture_getset[] = {
    {"activities", mixture_activities, nullptr, "Activity in Bq of each radionuclide, by table name in byte order.",
     nullptr},
    {"progeny", mixture_progeny, nullptr, "Whether short-lived progeny in equilibrium are included.", nullptr},
    {"min_energy_ev", mixture_min_energy, nullptr, "Lines below this energy (eV) are dropped.", nullptr},
    {"min_yield", mixture_min_yield, nullptr, "Lines with fewer photons per decay of their nuclide are dropped.",
     nullptr},
    {"lines", mixture_lines, nullptr,
     "Photon lines as (energy_eV, photons/s), ascending energy; lines of equal energy\n"
     "are summed over the nuclides.",
     nullptr},
    {"photons_per_s", mixture_photons, nullptr,
     "Photons per second of the whole mixture: the source strength for `CalcResult.scale`.", nullptr},
    {"source", mixture_source, nullptr,
     "A photon Source of the summed lines (weights in photons/s). Raises ValueError when\n"
     "no line is left.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef mixture_methods[] = {
    {"__reduce__", as_method(mixture_reduce), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* mixture_slot = nullptr;

}  // namespace

PyTypeObject* radionuclide_type() {
    if (!nuclide_slot)
        nuclide_slot = create_class(ClassSpec{
            .name = "Radionuclide",
            .doc = "Radionuclide(name, *, progeny=False, min_energy_ev=10000.0, min_yield=0.0)\n--\n\n"
                   "The photon emissions of a radionuclide (ENDF/B-VIII.1 decay data).\n\n"
                   "`source` is a photon Source of its lines and `photons_per_decay` their sum, so\n"
                   "`calculate_dose(layers, nuclide.source, geometry).scale(nuclide.photons_per_decay\n"
                   "* activity_bq).dose` is a dose rate in Sv/s.\n\n"
                   "Args:\n"
                   "    name: \"Co-60\", \"Co60\", \"60Co\", \"Tc-99m\", \"Tc99m\", \"99mTc\" and the like.\n"
                   "    progeny: Add the short-lived progeny (half-life shorter than the nuclide's and\n"
                   "        at most half a year) in equilibrium, e.g. Ba-137m with Cs-137.\n"
                   "    min_energy_ev: Drop lines below this energy (default 10 keV, where the photon\n"
                   "        dose coefficients start).\n"
                   "    min_yield: Drop lines with fewer photons per decay.\n\n"
                   "The table holds the gamma, X-ray and annihilation lines from 1 keV up, those of\n"
                   "short-lived isomeric states the decay passes through included (Y-89m's 909 keV\n"
                   "with Zr-89). Spontaneous fission photons are not in decay data and not in the\n"
                   "lines (see `fissions_per_decay`). A name whose decay data give no photon spectrum\n"
                   "raises ValueError.",
            .methods = nuclide_methods,
            .getset = nuclide_getset,
            .new_fn = nuclide_new,
            .repr = nuclide_repr,
            .richcompare = nuclide_compare,
            .hash = nuclide_hash,
            .dealloc = dealloc_boxed<radionuclide::Radionuclide>,
            .basicsize = sizeof(PyRadionuclide),
        });
    return nuclide_slot;
}

PyTypeObject* radionuclide_mixture_type() {
    if (!mixture_slot)
        mixture_slot = create_class(ClassSpec{
            .name = "RadionuclideMixture",
            .doc = "RadionuclideMixture(activities, *, progeny=False, min_energy_ev=10000.0, min_yield=0.0)\n--\n\n"
                   "The summed photon lines of radionuclides of given activities.\n\n"
                   "`source` is a photon Source of the lines and `photons_per_s` their sum, so\n"
                   "`calculate_dose(layers, mixture.source, geometry).scale(mixture.photons_per_s).dose`\n"
                   "is a dose rate in Sv/s.\n\n"
                   "Args:\n"
                   "    activities: dict of radionuclide name to activity in Bq (> 0).\n"
                   "    progeny, min_energy_ev, min_yield: as for Radionuclide, for every nuclide.",
            .methods = mixture_methods,
            .getset = mixture_getset,
            .new_fn = mixture_new,
            .repr = mixture_repr,
            .richcompare = mixture_compare,
            .hash = mixture_hash,
            .dealloc = dealloc_boxed<radionuclide::Mixture>,
            .basicsize = sizeof(PyRadionuclideMixture),
        });
    return mixture_slot;
}

}  // namespace ombrel::py
