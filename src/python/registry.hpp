// The ordered registration table: classes first, then functions, in the order Python sees
// them in __all__.
#pragma once

#include <span>

#include "python/binding.hpp"

namespace ombrel::py {

struct ClassEntry {
    PyTypeObject* (*get_type)();  // creates the type once; borrowed result, NULL with an error set
};

std::span<const ClassEntry> registered_classes();
std::span<PyMethodDef* const> registered_functions();
// Classes added beyond the original set, registered after the functions so that __all__
// keeps the original names first and in order.
std::span<const ClassEntry> registered_added_classes();
// Functions added beyond the original set, registered last.
std::span<PyMethodDef* const> registered_added_functions();

}  // namespace ombrel::py
