// What the module registers, in registration order: the classes, then the functions.
// Each class and function is added at its place as it is built.
#include "registry.hpp"

#include <vector>

#include "py_material.hpp"

namespace ombrel::py {

std::span<const ClassEntry> registered_classes() {
    static const std::vector<ClassEntry> classes = {
        {material_type},
    };
    return classes;
}

std::span<PyMethodDef* const> registered_functions() {
    static const std::vector<PyMethodDef*> functions = {
    };
    return functions;
}

}  // namespace ombrel::py
