// Python class BuildupFit: owns one core fit::BuildupFit and what the Python side
// keeps beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/binding.hpp"
#include "fit.hpp"

namespace ombrel::py {

struct BuildupFitValue {
    fit::BuildupFit core;
    std::vector<std::string> available_quantities;  // ascending byte order
    std::optional<std::string> default_quantity;    // the only quantity, if there is one
    std::uint64_t n_points = 0;
};

using PyBuildupFit = Boxed<BuildupFitValue>;

// The BuildupFit type object, created once; borrowed, or NULL with an error set.
PyTypeObject* buildup_fit_type();

}  // namespace ombrel::py
