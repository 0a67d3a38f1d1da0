// What the module registers, in registration order: the classes, then the functions.
// Each class and function is added at its place as it is built.
#include "registry.hpp"

#include <vector>

namespace ombrel::py {

std::span<const ClassEntry> registered_classes() {
    static const std::vector<ClassEntry> classes = {
    };
    return classes;
}

std::span<PyMethodDef* const> registered_functions() {
    static const std::vector<PyMethodDef*> functions = {
    };
    return functions;
}

}  // namespace ombrel::py
