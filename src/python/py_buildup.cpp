// BuildupResult, InterpolationResult and the buildup resolution.
//
// Re-entrancy: dict values are the caller's objects, and converting one (__float__) or
// rendering one (__repr__) runs Python code that may call back into the same record. Such
// calls meet the record's borrow flag ("Already borrowed" / "Already mutably borrowed"),
// and the tables are always walked over a snapshot of their items holding strong
// references, so a callback that changes a dict cannot invalidate the walk.
#include "python/py_buildup.hpp"
#include "python/quoting.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error.hpp"
#include "python/file_io.hpp"
#include "number_format.hpp"
#include "python/pickling.hpp"
#include "python/py_types.hpp"

namespace ombrel::py {
namespace {

constexpr const char* kTableNames[kBuildupTableCount] = {"mc", "mc_std_dev", "pk", "buildup"};
constexpr const char* kGeometries[] = {"AP", "PA", "RLAT", "LLAT", "ROT", "ISO"};

// ---- Small Python helpers ------------------------------------------------------------

// A float conversion whose failure propagates as the interpreter raised it.
double to_double(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw PythonError{};
    return v;
}

// Drops the pending error of an operation whose failure is tolerated. Interrupts, exits
// and internal faults (exceptions not derived from Exception) are never dropped.
void drop_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PythonError{};
    PyErr_Clear();
}

// A float conversion that reports failure instead of raising (the error is dropped).
bool try_to_double(PyObject* o, double& out) {
    out = PyFloat_AsDouble(o);
    if (out == -1.0 && PyErr_Occurred()) {
        drop_error();
        return false;
    }
    return true;
}

Ref new_dict() { return Ref::steal(PyDict_New()); }

Ref py_str(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }

// The (key, value) pairs of a dict in order, as a list of 2-tuples holding strong references.
Ref dict_items(PyObject* dict) { return Ref::steal(PyDict_Items(dict)); }

// dict[key] as a new reference, or an empty Ref when absent; lookup errors propagate.
Ref dict_get(PyObject* dict, PyObject* key) {
    PyObject* value = PyDict_GetItemWithError(dict, key);  // borrowed
    if (!value && PyErr_Occurred()) throw PythonError{};
    return Ref::borrow(value);
}

void dict_set(PyObject* dict, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(dict, key, value) < 0) throw PythonError{};
}

void dict_set_double(PyObject* dict, PyObject* key, double value) { dict_set(dict, key, to_py(value).get()); }

// Argument converter: a dict instance (or subclass), taken by reference.
Ref as_dict(PyObject* o) {
    if (!PyDict_Check(o)) fail_conversion(o, "PyDict");
    return Ref::borrow(o);
}

// Argument converter: a str or path-like object, as the bytes of the file-system name.
std::string as_path(PyObject* o) {
    PyObject* fspath = PyOS_FSPath(o);
    if (!fspath) {
        // "expected str, bytes or os.PathLike object, not int" becomes the argument's reason.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonError{};
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        Ref t = Ref::steal_or_null(type), v = Ref::steal_or_null(value), tb = Ref::steal_or_null(traceback);
        Ref text = Ref::steal_or_null(v ? PyObject_Str(v.get()) : nullptr);
        const char* reason = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
        if (!reason) throw PythonError{};
        throw ConversionFailure{reason};
    }
    Ref name = Ref::steal(fspath);
    if (!PyUnicode_Check(name.get())) fail_conversion(name.get(), "PyString");
    Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(name.get()));
    return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

// Imports `module` and returns its attribute `name`.
Ref module_attribute(const char* module, const char* name) {
    Ref m = Ref::steal(PyImport_ImportModule(module));
    return Ref::steal(PyObject_GetAttrString(m.get(), name));
}

[[noreturn]] void raise_os_error(const std::string& message) { raise(PyExc_OSError, message); }

// ---- BuildupResult fields ---------------------------------------------------------------

BuildupResultFields& fields_of(PyObject* self) { return unbox<BuildupResultFields>(self); }
BorrowFlag& borrow_of(PyObject* self) { return borrow_flag<BuildupResultFields>(self); }

// The stored dict of a table. A record emptied by the cycle collector gets a new empty
// dict, so that a record resurrected by a finaliser stays usable.
PyObject* table(PyObject* self, int i) {
    Ref& slot = fields_of(self).tables[i];
    if (!slot) slot = new_dict();
    return slot.get();
}

// The first value of `dict` that does not convert to a double gives TypeError
// "BuildupResult.<name> value at key <key repr> must be float, got <type name>".
void validate_float_dict(const char* name, PyObject* dict) {
    Ref items = dict_items(dict);
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        PyObject* value = PyTuple_GET_ITEM(pair, 1);
        double ignored;
        if (try_to_double(value, ignored)) continue;

        Ref key_repr = Ref::steal_or_null(PyObject_Repr(key));
        if (!key_repr) {
            drop_error();
            key_repr = py_str("<unrepr>");
        }
        Ref type_name_obj = Ref::steal_or_null(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
        if (!type_name_obj || !PyUnicode_Check(type_name_obj.get())) {
            if (PyErr_Occurred()) drop_error();
            type_name_obj = py_str("<unknown>");
        }
        Ref message = Ref::steal(PyUnicode_FromFormat("BuildupResult.%s value at key %U must be float, got %U", name,
                                                      key_repr.get(), type_name_obj.get()));
        PyErr_SetObject(PyExc_TypeError, message.get());
        throw PythonError{};
    }
}

// The dict under `key` of `d`, or a new empty dict when absent; a non-dict is refused.
Ref dict_get_or_new(PyObject* d, PyObject* key) {
    Ref value = dict_get(d, key);
    if (!value) return new_dict();
    if (!PyDict_Check(value.get())) fail_conversion(value.get(), "PyDict");
    return value;
}

// A new record holding these tables (not validated).
Ref make_record(BuildupResultFields fields) {
    PyTypeObject* type = buildup_result_type();
    if (!type) throw PythonError{};
    return box(type, std::move(fields));
}

Ref from_dict_impl(PyObject* d) {
    bool any_table = false;
    for (const char* name : kTableNames) {
        Ref key = py_str(name);
        const int present = PySequence_Contains(d, key.get());
        if (present < 0) drop_error();  // a failing membership test counts as absent
        if (present == 1) {
            any_table = true;
            break;
        }
    }
    if (!any_table) {
        raise(PyExc_ValueError,
              "BuildupResult.from_dict: dict missing all of 'mc', 'mc_std_dev', 'pk', 'buildup' - looks like a "
              "malformed or wrong-shape payload.");
    }

    BuildupResultFields fields;
    Ref optical = dict_get(d, py_str("optical_thickness").get());
    fields.optical_thickness = optical ? to_double(optical.get()) : 0.0;
    Ref strength = dict_get(d, py_str("source_strength").get());
    fields.source_strength = strength ? to_double(strength.get()) : 1.0;
    for (int i = 0; i < kBuildupTableCount; ++i) fields.tables[i] = dict_get_or_new(d, py_str(kTableNames[i]).get());
    for (int i = 0; i < kBuildupTableCount; ++i) validate_float_dict(kTableNames[i], fields.tables[i].get());
    return make_record(std::move(fields));
}

// The plain dict form: the four stored tables and the two numbers as new floats.
Ref to_dict_impl(PyObject* self) {
    Ref d = new_dict();
    for (int i = 0; i < kBuildupTableCount; ++i) {
        if (PyDict_SetItemString(d.get(), kTableNames[i], table(self, i)) < 0) throw PythonError{};
    }
    const BuildupResultFields& f = fields_of(self);
    if (PyDict_SetItemString(d.get(), "optical_thickness", to_py(f.optical_thickness).get()) < 0) throw PythonError{};
    if (PyDict_SetItemString(d.get(), "source_strength", to_py(f.source_strength).get()) < 0) throw PythonError{};
    return d;
}

// A dict of `key: factor * float(value)` over the items of `dict`, in order.
Ref scaled_table(PyObject* dict, double factor) {
    Ref out = new_dict();
    Ref items = dict_items(dict);
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        const double v = to_double(PyTuple_GET_ITEM(pair, 1));
        dict_set_double(out.get(), PyTuple_GET_ITEM(pair, 0), factor * v);
    }
    return out;
}

// ---- BuildupResult methods ------------------------------------------------------------------

PyObject* buildup_result_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("BuildupResult.__new__", {}, 0, args, kwargs);
        BuildupResultFields fields;
        for (Ref& t : fields.tables) t = new_dict();
        return make_record(std::move(fields)).release();
    });
}

PyObject* get_table(PyObject* self, void* closure) {
    return guard([&] {
        SharedBorrow borrow(borrow_of(self));
        return Ref::borrow(table(self, static_cast<int>(reinterpret_cast<std::intptr_t>(closure)))).release();
    });
}

[[noreturn]] void raise_cannot_delete() { raise(PyExc_AttributeError, "can't delete attribute"); }

// Raises "argument 'value': <reason>" for a setter's failed conversion.
template <class F>
auto convert_setter_value(const char* name, PyObject* value, F convert) -> decltype(convert(value)) {
    try {
        return convert(value);
    } catch (const ConversionFailure& failure) {
        raise(PyExc_TypeError, std::string("argument '") + name + "': " + failure.reason);
    }
}

int set_table(PyObject* self, PyObject* value, void* closure) {
    return guard_int([&] {
        if (!value) raise_cannot_delete();
        const int i = static_cast<int>(reinterpret_cast<std::intptr_t>(closure));
        Ref dict = convert_setter_value("value", value, as_dict);
        Ref previous;
        {
            ExclusiveBorrow borrow(borrow_of(self));
            validate_float_dict(kTableNames[i], dict.get());
            previous = std::move(fields_of(self).tables[i]);
            fields_of(self).tables[i] = std::move(dict);
        }
        return 0;  // `previous` is released after the borrow ends
    });
}

PyObject* get_optical_thickness(PyObject* self, void*) {
    return guard([&] {
        SharedBorrow borrow(borrow_of(self));
        return to_py(fields_of(self).optical_thickness).release();
    });
}

int set_optical_thickness(PyObject* self, PyObject* value, void*) {
    return guard_int([&] {
        if (!value) raise_cannot_delete();
        const double v = convert_setter_value("value", value, as_double);
        ExclusiveBorrow borrow(borrow_of(self));
        fields_of(self).optical_thickness = v;
        return 0;
    });
}

PyObject* get_source_strength(PyObject* self, void*) {
    return guard([&] {
        SharedBorrow borrow(borrow_of(self));
        return to_py(fields_of(self).source_strength).release();
    });
}

int set_source_strength(PyObject*, PyObject* value, void*) {
    return guard_int([&]() -> int {
        if (!value) raise_cannot_delete();
        raise(PyExc_AttributeError, "attribute 'source_strength' of 'BuildupResult' objects is not writable");
    });
}

PyObject* buildup_result_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("scale", {"strength"}, 1, args, kwargs);
        const double strength = a.to_double(0);
        SharedBorrow borrow(borrow_of(self));
        if (!(strength > 0) || std::isinf(strength)) raise_calc_error(CalcError::invalid_source_strength(strength));
        const BuildupResultFields& f = fields_of(self);
        const double factor = strength / f.source_strength;

        BuildupResultFields scaled;
        scaled.tables[kBuildup] = Ref::steal(PyDict_Copy(table(self, kBuildup)));
        for (int i : {kMc, kMcStdDev, kPk}) scaled.tables[i] = scaled_table(table(self, i), factor);
        scaled.optical_thickness = fields_of(self).optical_thickness;
        scaled.source_strength = strength;
        return make_record(std::move(scaled)).release();
    });
}

PyObject* buildup_result_to_dict(PyObject* self, PyObject*) {
    return guard([&] {
        SharedBorrow borrow(borrow_of(self));
        return to_dict_impl(self).release();
    });
}

PyObject* buildup_result_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("from_dict", {"d"}, 1, args, kwargs);
        Ref d = a.convert(0, as_dict);
        return from_dict_impl(d.get()).release();
    });
}

PyObject* buildup_result_synthesize_dose_totals(PyObject* self, PyObject*) {
    return guard([&] {
        ExclusiveBorrow borrow(borrow_of(self));
        Ref mc = Ref::borrow(table(self, kMc));
        Ref sd = Ref::borrow(table(self, kMcStdDev));
        Ref pk = Ref::borrow(table(self, kPk));
        Ref bu = Ref::borrow(table(self, kBuildup));
        for (const char* g : kGeometries) {
            Ref n = Ref::steal(PyUnicode_FromFormat("dose-%s-neutron", g));
            Ref p = Ref::steal(PyUnicode_FromFormat("dose-%s-coupled-photon", g));
            Ref t = Ref::steal(PyUnicode_FromFormat("dose-%s-total", g));

            Ref mc_n_obj = dict_get(mc.get(), n.get());
            if (!mc_n_obj) continue;
            const double mc_n = to_double(mc_n_obj.get());
            Ref mc_p_obj = dict_get(mc.get(), p.get());
            if (!mc_p_obj) continue;
            const double mc_p = to_double(mc_p_obj.get());
            Ref s_n_obj = dict_get(sd.get(), n.get());
            const double s_n = s_n_obj ? to_double(s_n_obj.get()) : 0.0;
            Ref s_p_obj = dict_get(sd.get(), p.get());
            const double s_p = s_p_obj ? to_double(s_p_obj.get()) : 0.0;

            const double total = mc_n + mc_p;
            dict_set_double(mc.get(), t.get(), total);
            dict_set_double(sd.get(), t.get(), std::sqrt(s_n * s_n + s_p * s_p));

            Ref w_obj = dict_get(pk.get(), n.get());
            if (!w_obj) continue;
            const double w = to_double(w_obj.get());
            dict_set_double(pk.get(), t.get(), w);
            if (w > 0) {
                // Coupled photons are re-expressed against the neutron uncollided value, so
                // that the total's build-up is the sum of the two parts' build-ups.
                dict_set_double(bu.get(), t.get(), total / w);
                dict_set_double(pk.get(), p.get(), w);
                dict_set_double(bu.get(), p.get(), mc_p / w);
            }
        }
        return none().release();
    });
}

// The record behind a save/load/resolve step: reading one that is being mutated is a fault.
void check_not_mutably_borrowed(PyObject* record) {
    if (borrow_of(record).exclusive) throw std::runtime_error("Already mutably borrowed");
}

PyObject* buildup_result_save(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("save", {"results", "path"}, 2, args, kwargs);
        std::vector<Ref> results = a.to_list(0, [](PyObject* o) {
            if (!is_buildup_result(o)) fail_conversion(o, "BuildupResult");
            return Ref::borrow(o);
        });
        const std::string path = a.convert(1, as_path);

        Ref list = Ref::steal(PyList_New(0));
        for (const Ref& record : results) {
            check_not_mutably_borrowed(record.get());
            SharedBorrow borrow(borrow_of(record.get()));
            if (PyList_Append(list.get(), to_dict_impl(record.get()).get()) < 0) throw PythonError{};
        }

        Ref dumps = module_attribute("json", "dumps");
        Ref positional = tuple_of({list});
        Ref keywords = new_dict();
        if (PyDict_SetItemString(keywords.get(), "indent", to_py(2LL).get()) < 0) throw PythonError{};
        Ref text_obj = Ref::steal(PyObject_Call(dumps.get(), positional.get(), keywords.get()));
        const std::string text = as_string(text_obj.get());

        auto written = without_gil([&] { return file_io::write_file_atomically(path, text); });
        if (auto* error = std::get_if<file_io::IoError>(&written))
            raise(error->permission ? PyExc_PermissionError : PyExc_OSError, error->message);
        return none().release();
    });
}

PyObject* buildup_result_load(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("load", {"path"}, 1, args, kwargs);
        const std::string path = a.convert(0, as_path);

        auto read = without_gil([&] { return file_io::read_file(path); });
        if (auto* error = std::get_if<file_io::IoError>(&read)) raise_os_error(error->message);
        const std::string& bytes = std::get<std::string>(read);
        Ref text = Ref::steal_or_null(
            PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
        if (!text) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw PythonError{};
            PyErr_Clear();
            raise_os_error("stream did not contain valid UTF-8");
        }

        Ref loads = module_attribute("json", "loads");
        Ref parsed = Ref::steal(PyObject_CallOneArg(loads.get(), text.get()));
        if (!PyList_Check(parsed.get())) fail_conversion(parsed.get(), "PyList");

        // The records are built into a list of our own, returned only when all succeeded.
        Ref records = Ref::steal(PyList_New(0));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parsed.get()); ++i) {
            Ref element = Ref::borrow(PyList_GET_ITEM(parsed.get(), i));
            if (!PyDict_Check(element.get())) fail_conversion(element.get(), "PyDict");
            if (PyList_Append(records.get(), from_dict_impl(element.get()).get()) < 0) throw PythonError{};
        }
        return records.release();
    });
}

// The repr of a table, or an empty string when its repr raises (the error is dropped).
Ref table_repr(PyObject* dict) {
    Ref r = Ref::steal_or_null(PyObject_Repr(dict));
    if (!r) {
        drop_error();
        r = py_str("");
    }
    return r;
}

PyObject* buildup_result_repr(PyObject* self) {
    return guard([&] {
        SharedBorrow borrow(borrow_of(self));
        Ref reprs[kBuildupTableCount];
        for (int i = 0; i < kBuildupTableCount; ++i) reprs[i] = table_repr(Ref::borrow(table(self, i)).get());
        const BuildupResultFields& f = fields_of(self);
        const std::string optical = format_plain(f.optical_thickness);
        const std::string strength = format_plain(f.source_strength);
        return PyUnicode_FromFormat(
            "BuildupResult(mc=%U, mc_std_dev=%U, pk=%U, buildup=%U, optical_thickness=%s, source_strength=%s)",
            reprs[0].get(), reprs[1].get(), reprs[2].get(), reprs[3].get(), optical.c_str(), strength.c_str());
    });
}

// ---- Garbage-collector support ---------------------------------------------------------------

int buildup_result_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    for (const Ref& t : fields_of(self).tables) Py_VISIT(t.get());
    return 0;
}

int buildup_result_clear(PyObject* self) {
    for (Ref& t : fields_of(self).tables) {
        Ref dropped = std::move(t);  // the slot is empty before the dict is released
    }
    return 0;
}

template <class T>
void dealloc_gc_boxed(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Boxed<T>*>(self)->value.~T();
    type->tp_free(self);
    Py_DECREF(type);
}

// ---- BuildupResult class ----------------------------------------------------------------------

const char kBuildupResultDoc[] =
    "BuildupResult()\n--\n\n"
    "Result of a single Monte Carlo build-up factor computation.\n"
    "\n"
    "`mc`, `mc_std_dev`, `pk` and `buildup` are dicts keyed by quantity string\n"
    "(e.g. \"flux-neutron\", \"dose-AP-neutron\"). `mc`, `mc_std_dev` and `pk` are\n"
    "per source particle when `source_strength == 1.0`; `buildup` is a\n"
    "dimensionless ratio (mc / pk) unaffected by scaling.";

// Rebuilt by `from_dict` from the dict form; the tables travel as they are.
PyObject* buildup_result_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        SharedBorrow borrow(borrow_of(self));
        return reduce_value(class_attribute(Py_TYPE(self), "from_dict"), tuple_of({to_dict_impl(self)})).release();
    });
}

PyMethodDef buildup_result_methods[] = {
    {"scale", as_method(buildup_result_scale),
     kVarargsKeywords,
     "scale($self, strength)\n--\n\n"
     "Re-express `mc`, `mc_std_dev` and `pk` for an absolute source strength.\n"
     "Returns a new BuildupResult; the original is unchanged. Calling `.scale()`\n"
     "again replaces the previous strength rather than compounding."},
    {"to_dict", buildup_result_to_dict, METH_NOARGS, "to_dict($self)\n--\n\nConvert to a plain dict."},
    {"__reduce__", buildup_result_reduce, METH_NOARGS, nullptr},
    {"from_dict", as_method(buildup_result_from_dict),
     kStaticVarargsKeywords,
     "from_dict(d)\n--\n\n"
     "Construct from a dict produced by to_dict.\n"
     "\n"
     "At least one of the tables 'mc', 'mc_std_dev', 'pk' or 'buildup' must be\n"
     "present; missing tables become empty, a missing 'optical_thickness' is 0.0\n"
     "and a missing 'source_strength' is 1.0."},
    {"synthesize_dose_totals", buildup_result_synthesize_dose_totals, METH_NOARGS,
     "synthesize_dose_totals($self)\n--\n\n"
     "Add \"dose-<geometry>-total\" entries (neutron + coupled photon) for every\n"
     "geometry that has both parts in `mc`. Where the neutron `pk` is positive,\n"
     "the coupled-photon `pk` and `buildup` are re-expressed against it, so that\n"
     "the total's build-up is the sum of the two build-ups. Mutates the record."},
    {"save", as_method(buildup_result_save),
     kStaticVarargsKeywords,
     "save(results, path)\n--\n\nSave a list of BuildupResult to a JSON file."},
    {"load", as_method(buildup_result_load),
     kStaticVarargsKeywords,
     "load(path)\n--\n\nLoad a list of BuildupResult from a JSON file."},
    {nullptr, nullptr, 0, nullptr},
};

void* table_index(int i) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(i)); }

PyGetSetDef buildup_result_getset[] = {
    {"mc", get_table, set_table, "Monte Carlo tally value per quantity key.", table_index(kMc)},
    {"mc_std_dev", get_table, set_table, "Standard deviation of the Monte Carlo value per quantity key.",
     table_index(kMcStdDev)},
    {"pk", get_table, set_table, "Uncollided (point-kernel) value per quantity key.", table_index(kPk)},
    {"buildup", get_table, set_table, "Build-up factor (mc / pk) per quantity key; dimensionless.",
     table_index(kBuildup)},
    {"optical_thickness", get_optical_thickness, set_optical_thickness,
     "Optical thickness of the configuration (dimensionless).", nullptr},
    {"source_strength", get_source_strength, set_source_strength,
     "Source strength baked into `mc`, `mc_std_dev`, and `pk`. 1.0 means per source particle (unscaled). Set via "
     "`scale()`.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- InterpolationResult ------------------------------------------------------------------

InterpolationResultFields& interp_of(PyObject* self) { return unbox<InterpolationResultFields>(self); }
BorrowFlag& interp_borrow(PyObject* self) { return borrow_flag<InterpolationResultFields>(self); }

PyObject* axes_of(PyObject* self) {
    Ref& slot = interp_of(self).extrapolated_axes;
    if (!slot) slot = new_dict();
    return slot.get();
}

PyObject* interpolation_result_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("InterpolationResult.__new__", {"value", "sigma", "is_extrapolated", "extrapolated_axes"}, 2, args,
                    kwargs);
        const double value = a.to_double(0);
        const double sigma = a.to_double(1);
        const bool extrapolated = a.get(2) ? a.convert(2, as_bool_or_numpy_bool) : false;
        Ref axes = a.given(3) ? a.convert(3, as_dict) : Ref();
        return new_interpolation_result(value, sigma, extrapolated, std::move(axes)).release();
    });
}

enum InterpolationField { kValue = 0, kSigma = 1 };

PyObject* get_interp_number(PyObject* self, void* closure) {
    return guard([&] {
        SharedBorrow borrow(interp_borrow(self));
        const InterpolationResultFields& f = interp_of(self);
        return to_py(closure == table_index(kValue) ? f.value : f.sigma).release();
    });
}

int set_interp_number(PyObject* self, PyObject* value, void* closure) {
    return guard_int([&] {
        if (!value) raise_cannot_delete();
        const bool is_value = closure == table_index(kValue);
        const double v = convert_setter_value(is_value ? "value" : "sigma", value, as_double);
        ExclusiveBorrow borrow(interp_borrow(self));
        (is_value ? interp_of(self).value : interp_of(self).sigma) = v;
        return 0;
    });
}

PyObject* get_is_extrapolated(PyObject* self, void*) {
    return guard([&] {
        SharedBorrow borrow(interp_borrow(self));
        return to_py(interp_of(self).is_extrapolated).release();
    });
}

int set_is_extrapolated(PyObject* self, PyObject* value, void*) {
    return guard_int([&] {
        if (!value) raise_cannot_delete();
        const bool v = convert_setter_value("is_extrapolated", value, as_bool_or_numpy_bool);
        ExclusiveBorrow borrow(interp_borrow(self));
        interp_of(self).is_extrapolated = v;
        return 0;
    });
}

PyObject* get_extrapolated_axes(PyObject* self, void*) {
    return guard([&] {
        SharedBorrow borrow(interp_borrow(self));
        return Ref::borrow(axes_of(self)).release();
    });
}

int set_extrapolated_axes(PyObject* self, PyObject* value, void*) {
    return guard_int([&] {
        if (!value) raise_cannot_delete();
        Ref dict = convert_setter_value("value", value, as_dict);
        Ref previous;
        {
            ExclusiveBorrow borrow(interp_borrow(self));
            previous = std::move(interp_of(self).extrapolated_axes);
            interp_of(self).extrapolated_axes = std::move(dict);
        }
        return 0;
    });
}

PyObject* interpolation_result_repr(PyObject* self) {
    return guard([&] {
        SharedBorrow borrow(interp_borrow(self));
        const InterpolationResultFields& f = interp_of(self);
        const std::string text = "InterpolationResult(value=" + format_plain(f.value) +
                                 ", sigma=" + format_plain(f.sigma) +
                                 ", is_extrapolated=" + (f.is_extrapolated ? "true" : "false") + ")";
        return to_py(text).release();
    });
}

int interpolation_result_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(interp_of(self).extrapolated_axes.get());
    return 0;
}

int interpolation_result_clear(PyObject* self) {
    Ref dropped = std::move(interp_of(self).extrapolated_axes);
    return 0;
}

const char kInterpolationResultDoc[] =
    "InterpolationResult(value, sigma, is_extrapolated=False, extrapolated_axes=None)\n--\n\n"
    "Result of a BuildupTable interpolation query.";

PyObject* interpolation_result_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        SharedBorrow borrow(interp_borrow(self));
        const InterpolationResultFields& f = interp_of(self);
        return reduce_value(class_object(Py_TYPE(self)),
                            tuple_of({to_py(f.value), to_py(f.sigma), to_py(f.is_extrapolated),
                                      Ref::borrow(axes_of(self))}))
            .release();
    });
}

PyMethodDef interpolation_result_methods[] = {
    {"__reduce__", interpolation_result_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef interpolation_result_getset[] = {
    {"value", get_interp_number, set_interp_number, "Predicted build-up factor.", table_index(kValue)},
    {"sigma", get_interp_number, set_interp_number, "Uncertainty of `value` (NaN when not estimated).",
     table_index(kSigma)},
    {"is_extrapolated", get_is_extrapolated, set_is_extrapolated,
     "True when the query point lies outside the training range on at least one axis.", nullptr},
    {"extrapolated_axes", get_extrapolated_axes, set_extrapolated_axes,
     "Axis name to (x, lo, hi) for each axis on which the query point lies outside the training range.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Buildup resolution helpers ------------------------------------------------------------


// The build-up factor a record gives for `key`: its `buildup[key]` as a double.
double buildup_for_key(PyObject* record, std::string_view key) {
    check_not_mutably_borrowed(record);
    SharedBorrow borrow(borrow_of(record));
    Ref buildup = Ref::borrow(table(record, kBuildup));
    Ref key_obj = to_py(key);
    if (Ref value = dict_get(buildup.get(), key_obj.get())) return to_double(value.get());

    std::vector<std::string> keys;
    Ref items = dict_items(buildup.get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i)
        keys.push_back(as_string(PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0)));
    std::sort(keys.begin(), keys.end());
    std::string available;
    for (const std::string& k : keys) available += (available.empty() ? "" : ", ") + debug_quoted(k);
    raise(PyExc_ValueError,
          "BuildupResult doesn't contain '" + std::string(key) + "'. Available: [" + available + "]");
}

// Creates a class once; a failed creation is retried on the next use.
PyTypeObject* create_once(PyTypeObject*& slot, const ClassSpec& spec) {
    if (!slot) slot = create_class(spec);
    return slot;
}

}  // namespace

// ---- Public interface ---------------------------------------------------------------------------

PyTypeObject* buildup_result_type() {
    static PyTypeObject* type = nullptr;
    if (type) return type;
    ClassSpec spec{};
    spec.name = "BuildupResult";
    spec.doc = kBuildupResultDoc;
    spec.methods = buildup_result_methods;
    spec.getset = buildup_result_getset;
    spec.new_fn = buildup_result_new;
    spec.repr = buildup_result_repr;
    spec.extra_flags = Py_TPFLAGS_HAVE_GC;
    spec.extra_slots = {{Py_tp_traverse, reinterpret_cast<void*>(buildup_result_traverse)},
                        {Py_tp_clear, reinterpret_cast<void*>(buildup_result_clear)}};
    spec.dealloc = dealloc_gc_boxed<BuildupResultFields>;
    spec.basicsize = sizeof(PyBuildupResult);
    return create_once(type, spec);
}

PyTypeObject* interpolation_result_type() {
    static PyTypeObject* type = nullptr;
    if (type) return type;
    ClassSpec spec{};
    spec.name = "InterpolationResult";
    spec.doc = kInterpolationResultDoc;
    spec.methods = interpolation_result_methods;
    spec.getset = interpolation_result_getset;
    spec.new_fn = interpolation_result_new;
    spec.repr = interpolation_result_repr;
    spec.extra_flags = Py_TPFLAGS_HAVE_GC;
    spec.extra_slots = {{Py_tp_traverse, reinterpret_cast<void*>(interpolation_result_traverse)},
                        {Py_tp_clear, reinterpret_cast<void*>(interpolation_result_clear)}};
    spec.dealloc = dealloc_gc_boxed<InterpolationResultFields>;
    spec.basicsize = sizeof(PyInterpolationResult);
    return create_once(type, spec);
}

Ref new_interpolation_result(double value, double sigma, bool is_extrapolated, Ref extrapolated_axes) {
    PyTypeObject* type = interpolation_result_type();
    if (!type) throw PythonError{};
    InterpolationResultFields fields;
    fields.extrapolated_axes = extrapolated_axes ? std::move(extrapolated_axes) : new_dict();
    fields.value = value;
    fields.sigma = sigma;
    fields.is_extrapolated = is_extrapolated;
    return box(type, std::move(fields));
}

types::BuildupModel resolve_buildup_py(PyObject* argument, std::string_view key) {
    if (!argument || argument == Py_None) return types::BuildupModel::none();
    if (PyTypeObject* model_type = buildup_model_type(); model_type && Py_TYPE(argument) == model_type)
        return unbox<types::BuildupModel>(argument);
    if (is_interpolation_result(argument)) {
        SharedBorrow borrow(interp_borrow(argument));
        return types::BuildupModel::constant(interp_of(argument).value);
    }
    if (is_buildup_result(argument)) return types::BuildupModel::constant(buildup_for_key(argument, key));
    if (PyErr_Occurred()) throw PythonError{};  // a class could not be created
    raise(PyExc_TypeError, "buildup must be BuildupModel, BuildupResult, or InterpolationResult");
}

void check_record_use(PyObject* argument, double optical_thickness) {
    if (!argument || !is_buildup_result(argument)) return;
    BuildupResultFields& f = fields_of(argument);
    if (f.warned_use || !(f.optical_thickness > 0.0) || !std::isfinite(optical_thickness)) return;
    if (std::abs(optical_thickness / f.optical_thickness - 1.0) <= 0.1) return;
    f.warned_use = true;
    warn_user("the BuildupResult was measured at an optical thickness of " + format_plain(f.optical_thickness) +
              " mean free paths and is used at " + format_plain(optical_thickness) +
              ": its factor holds for the depth, energy and material it was measured for; fit records of "
              "several depths (BuildupFit) or use a BuildupModel");
}

bool as_bool_or_numpy_bool(PyObject* o) {
    if (PyBool_Check(o)) return o == Py_True;
    const char* name = Py_TYPE(o)->tp_name;
    if (std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0) {
        const int truth = PyObject_IsTrue(o);
        if (truth < 0) throw PythonError{};
        return truth == 1;
    }
    fail_conversion(o, "PyBool");
}

}  // namespace ombrel::py
