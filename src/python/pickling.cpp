#include "python/pickling.hpp"

namespace ombrel::py {

Ref reduce_value(Ref callable, Ref args) { return tuple_of({std::move(callable), std::move(args)}); }

Ref class_attribute(PyTypeObject* type, const char* name) {
    if (!type) throw PythonError{};
    return Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), name));
}

}  // namespace ombrel::py
