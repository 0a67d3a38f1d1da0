// The module's entry point and the registration of its classes and functions.
#include <atomic>
#include <cstdint>

#include "python/binding.hpp"
#include "python/registry.hpp"

namespace ombrel::py {
namespace {

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "ombrel_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// The interpreter that first initialised the module; -1 until then.
std::atomic<std::int64_t> owner_interpreter{-1};
// The module object, cached after the first successful initialisation (never released).
PyObject* cached_module = nullptr;

// Appends `name` to the module's __all__ (created on first use); failing is an internal fault.
void append_to_all(PyObject* module, PyObject* name) {
    PyObject* all = PyDict_GetItemString(PyModule_GetDict(module), "__all__");  // borrowed
    if (!all) {
        Ref list = Ref::steal(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", list.get()) < 0) throw PythonError{};
        all = list.get();  // the module's dict holds it now
    }
    if (!PyList_Check(all) || PyList_Append(all, name) < 0) {
        PyErr_Clear();
        throw std::runtime_error("could not append __name__ to __all__");
    }
}

void register_class(PyObject* module, PyTypeObject* (*get_type)()) {
    PyTypeObject* type = get_type();
    if (!type) throw PythonError{};
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    append_to_all(module, name.get());
    if (PyObject_SetAttr(module, name.get(), reinterpret_cast<PyObject*>(type)) < 0) throw PythonError{};
}

void register_function(PyObject* module, PyMethodDef* def) {
    Ref module_name = Ref::steal(PyUnicode_FromString("ombrel_core"));
    Ref function = Ref::steal(PyCFunction_NewEx(def, module, module_name.get()));
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    append_to_all(module, name.get());
    if (PyObject_SetAttr(module, name.get(), function.get()) < 0) throw PythonError{};
}

PyObject* initialise() {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    const std::int64_t id = PyInterpreterState_GetID(interpreter);
    if (id == -1) throw PythonError{};
    std::int64_t expected = -1;
    if (!owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        raise(PyExc_ImportError,
              "ombrel_core does not support sub-interpreters: it is already loaded in another interpreter");
    }
    if (cached_module) return Ref::borrow(cached_module).release();

    Ref module = Ref::steal(PyModule_Create(&module_def));
    for (const ClassEntry& entry : registered_classes()) register_class(module.get(), entry.get_type);
    for (PyMethodDef* def : registered_functions()) register_function(module.get(), def);
    for (const ClassEntry& entry : registered_added_classes()) register_class(module.get(), entry.get_type);
    for (PyMethodDef* def : registered_added_functions()) register_function(module.get(), def);
    if (PyModule_AddStringConstant(module.get(), "__version__", OMBREL_VERSION) < 0) throw PythonError{};
    cached_module = Ref(module).release();
    return module.release();
}

}  // namespace
}  // namespace ombrel::py

PyMODINIT_FUNC PyInit_ombrel_core() {
    return ombrel::py::guard([] { return ombrel::py::initialise(); });
}
