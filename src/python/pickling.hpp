// What pickling, copying and value comparison of the classes share.
//
// Every class pickles through `__reduce__`, giving back a callable of the module and its
// arguments: the constructor where it takes the stored values as they are, otherwise a
// static method of the class (a public one, or a private `_restore` taking the fields in
// order). Floats travel as Python floats, so a round trip is exact to the last bit.
#pragma once

#include "python/binding.hpp"

namespace ombrel::py {

// `(callable, args)`, the value `__reduce__` returns.
Ref reduce_value(Ref callable, Ref args);

// The class's attribute `name` (a static method such as `_restore`).
Ref class_attribute(PyTypeObject* type, const char* name);

// The class object as a new reference (a constructor to reduce to).
inline Ref class_object(PyTypeObject* type) {
    if (!type) throw PythonError{};
    return Ref::borrow(reinterpret_cast<PyObject*>(type));
}

// tp_richcompare of an immutable value class: == and != by the core value's operator==;
// any other operator or another type gives NotImplemented.
template <class T>
PyObject* compare_values(PyObject* self, PyObject* other, int op) noexcept {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = unbox<T>(self) == unbox<T>(other);
    return PyBool_FromLong(equal == (op == Py_EQ));
}

// tp_hash of an immutable value class: the hash of a tuple of its fields, so that values
// that compare equal (0.0 and -0.0 included) hash alike.
template <Ref (*Key)(PyObject*)>
Py_hash_t hash_by_key(PyObject* self) noexcept {
    try {
        Ref key = Key(self);
        return PyObject_Hash(key.get());
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

}  // namespace ombrel::py
