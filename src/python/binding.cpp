#include "python/binding.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <unistd.h>

namespace ombrel::py {

// ---- Failure transport ----------------------------------------------------------

void raise(PyObject* exception_type, const std::string& message) {
    PyErr_SetString(exception_type, message.c_str());
    throw PythonError{};
}

void raise_calc_error(const CalcError& error) {
    // The message is rendered first and the error released before raising.
    const std::string message = error.message();
    raise(PyExc_ValueError, message);
}

PyObject* internal_fault_type() {
    // Created once per process and never released.
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "ombrel_core.InternalFault",
        "An internal fault of ombrel_core (a programming error detected at run time).", PyExc_BaseException, nullptr);
    return type;
}

void warn_user(const std::string& message) {
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) < 0) throw PythonError{};
}

void set_internal_fault(const std::string& message) {
    PyObject* type = internal_fault_type();
    if (!type) return;  // the creation error stays set
    PyErr_SetString(type, message.c_str());
}

void translate_current_exception() noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        if (!PyErr_Occurred()) set_internal_fault("an error was signalled without a Python exception");
    } catch (const ConversionFailure& failure) {
        PyErr_SetString(failure.kind ? failure.kind : PyExc_TypeError, failure.reason.c_str());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_internal_fault(e.what());
    } catch (...) {
        set_internal_fault("unknown internal fault");
    }
}

// ---- Conversions ------------------------------------------------------------------

Ref to_py_list(std::span<const double> values) {
    return to_py_list(values, [](double v) { return to_py(v); });
}

Ref tuple_of(std::initializer_list<Ref> items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (const Ref& item : items) PyTuple_SET_ITEM(tuple.get(), i++, Ref(item).release());
    return tuple;
}

std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

void fail_conversion(PyObject* o, std::string_view expected) {
    // Short type name, as Python shows it ("int", "Layer").
    const char* full = Py_TYPE(o)->tp_name;
    const char* dot = std::strrchr(full, '.');
    throw ConversionFailure{"'" + std::string(dot ? dot + 1 : full) + "' object cannot be converted to '" +
                            std::string(expected) + "'"};
}

void rethrow_pending_as_conversion() {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonError{};
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref t = Ref::steal_or_null(type), v = Ref::steal_or_null(value), tb = Ref::steal_or_null(traceback);
    Ref text = Ref::steal_or_null(v ? PyObject_Str(v.get()) : nullptr);
    if (!text) throw PythonError{};
    const char* utf8 = PyUnicode_AsUTF8(text.get());
    if (!utf8) throw PythonError{};
    throw ConversionFailure{utf8};
}

Py_ssize_t sequence_length(PyObject* o, std::size_t item_size) {
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) rethrow_pending_as_conversion();
    static const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    const double bytes = static_cast<double>(n) * static_cast<double>(item_size);
    if (memory > 0.0 && bytes > memory)
        throw ConversionFailure{"len() gives " + std::to_string(n) + " items, " + std::to_string(static_cast<long long>(bytes / (1 << 30))) +
                                    " GiB to hold, more than this machine's memory (" +
                                    std::to_string(static_cast<long long>(memory / (1 << 30))) + " GiB)",
                                PyExc_MemoryError};
    return n;
}

void item_missing(PyObject* o, Py_ssize_t n, Py_ssize_t i) {
    if (PyErr_ExceptionMatches(PyExc_IndexError)) {
        PyErr_Clear();
        throw ConversionFailure{"the " + type_name(o) + " changed size while it was read: len() gave " + std::to_string(n) +
                                    " items but item " + std::to_string(i) + " is missing",
                                PyExc_ValueError};
    }
    rethrow_pending_as_conversion();
}

void check_length_kept(PyObject* o, Py_ssize_t n) {
    const Py_ssize_t now = PySequence_Size(o);
    if (now < 0) rethrow_pending_as_conversion();
    if (now != n)
        throw ConversionFailure{"the " + type_name(o) + " changed size while it was read: len() gave " + std::to_string(n) +
                                    " items, then " + std::to_string(now),
                                PyExc_ValueError};
}

double as_double(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) rethrow_pending_as_conversion();
    return v;
}

std::string as_string(PyObject* o) {
    if (!PyUnicode_Check(o)) fail_conversion(o, "PyString");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
    if (!utf8) throw PythonError{};  // e.g. lone surrogates: UnicodeEncodeError passes through
    return std::string(utf8, static_cast<std::size_t>(size));
}

bool as_bool(PyObject* o) {
    if (!PyBool_Check(o)) fail_conversion(o, "PyBool");
    return o == Py_True;
}

std::size_t as_size(PyObject* o) {
    if (!PyLong_Check(o)) {
        Ref index = Ref::steal_or_null(PyNumber_Index(o));
        if (!index) rethrow_pending_as_conversion();
        return as_size(index.get());
    }
    const std::size_t v = PyLong_AsSize_t(o);
    if (v == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyObject *t, *val, *tb;
            PyErr_Fetch(&t, &val, &tb);
            Py_XDECREF(t);
            Py_XDECREF(val);
            Py_XDECREF(tb);
            throw ConversionFailure{"can't convert negative or too large int to usize"};
        }
        throw PythonError{};
    }
    return v;
}

// ---- Argument binding ---------------------------------------------------------------

Arguments::Arguments(const char* function, std::initializer_list<const char*> names, std::size_t required,
                     PyObject* args, PyObject* kwargs)
    : names_(names), values_(names.size(), nullptr) {
    const std::size_t n_params = names_.size();
    const std::size_t n_args = args ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
    if (n_args > n_params) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zu were given", function, n_params,
                     n_args);
        throw PythonError{};
    }
    for (std::size_t i = 0; i < n_args; ++i) values_[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) raise(PyExc_TypeError, std::string(function) + "() keywords must be strings");
            const char* name = PyUnicode_AsUTF8(key);
            if (!name) throw PythonError{};
            std::size_t i = 0;
            while (i < n_params && std::strcmp(names_[i], name) != 0) ++i;
            if (i == n_params) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function, name);
                throw PythonError{};
            }
            if (values_[i]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, name);
                throw PythonError{};
            }
            values_[i] = value;
        }
    }
    for (std::size_t i = 0; i < required; ++i) {
        if (!values_[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, names_[i], i + 1);
            throw PythonError{};
        }
    }
}

void Arguments::raise_argument_error(std::size_t i, const std::string& reason, PyObject* kind) const {
    raise(kind ? kind : PyExc_TypeError, "argument '" + std::string(names_[i]) + "': " + reason);
}

// ---- Classes ------------------------------------------------------------------------------

SharedBorrow::SharedBorrow(BorrowFlag& flag) : flag_(flag) {
    if (flag.exclusive) raise(PyExc_RuntimeError, "Already mutably borrowed");
    ++flag.shared;
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
    if (flag.exclusive || flag.shared > 0) raise(PyExc_RuntimeError, "Already borrowed");
    flag.exclusive = true;
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", type->tp_name);
    return nullptr;
}

PyTypeObject* create_class(const ClassSpec& spec) {
    std::vector<PyType_Slot> slots;
    // A class without a docstring gives no doc slot (Python 3.9 cannot take a NULL one).
    if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.new_fn ? spec.new_fn : no_constructor)});
    if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.getset) slots.push_back({Py_tp_getset, spec.getset});
    if (spec.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    if (spec.richcompare) slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(spec.richcompare)});
    if (spec.hash) slots.push_back({Py_tp_hash, reinterpret_cast<void*>(spec.hash)});
    for (const PyType_Slot& slot : spec.extra_slots) slots.push_back(slot);
    slots.push_back({0, nullptr});

    // No Py_TPFLAGS_BASETYPE: the class is final. No dict or weakref offset.
    // The qualified name gives the class its __module__; the type's own name stays unqualified
    // ("Layer"), as Python's messages show it. Types live for the whole process.
    const char* qualified = (new std::string(std::string("ombrel_core.") + spec.name))->c_str();
    // Immutable where the interpreter supports it (3.10 on): class attributes cannot be
    // reassigned from Python.
#ifdef Py_TPFLAGS_IMMUTABLETYPE
    constexpr unsigned long immutable = Py_TPFLAGS_IMMUTABLETYPE;
#else
    constexpr unsigned long immutable = 0;
#endif
    PyType_Spec type_spec{qualified, spec.basicsize, 0,
                          static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | immutable | spec.extra_flags),
                          slots.data()};
    if (PyObject* type = PyType_FromSpec(&type_spec)) {
        auto* t = reinterpret_cast<PyTypeObject*>(type);
        t->tp_name = spec.name;
#if PY_VERSION_HEX < 0x030A0000
        // Python 3.9 keeps only the docstring body in tp_doc (__doc__ is already set from it);
        // the full text gives __text_signature__ its "(...)" line back.
        if (spec.doc) {
            const std::size_t size = std::strlen(spec.doc) + 1;
            auto* doc = static_cast<char*>(PyObject_Malloc(size));
            if (!doc) {
                Py_DECREF(type);
                PyErr_NoMemory();
                return nullptr;
            }
            std::memcpy(doc, spec.doc, size);
            PyObject_Free(const_cast<char*>(t->tp_doc));
            t->tp_doc = doc;
        }
#endif
        PyType_Modified(t);
        return t;
    }
    PyErr_Print();
    set_internal_fault(std::string("failed to create type object for ") + spec.name);
    return nullptr;
}

void refuse_extra_positional(const char* function, PyObject* args, Py_ssize_t positional) {
    const Py_ssize_t given = args ? PyTuple_GET_SIZE(args) : 0;
    if (given > positional)
        raise(PyExc_TypeError, std::string(function) + "() takes " + std::to_string(positional) +
                                   " positional argument" + (positional == 1 ? "" : "s") + " but " +
                                   std::to_string(given) + " were given");
}

}  // namespace ombrel::py
