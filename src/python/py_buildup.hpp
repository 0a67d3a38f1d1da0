// Monte Carlo build-up records (`BuildupResult`), fit query results (`InterpolationResult`)
// and the reduction of any `buildup` argument to a core BuildupModel.
//
// BuildupResult is the one class whose data are Python objects: its four tables are the
// caller's dicts, held by reference. Both classes take part in cyclic garbage collection.
#pragma once

#include <string_view>

#include "python/binding.hpp"
#include "kernel/types.hpp"

namespace ombrel::py {

// ---- BuildupResult --------------------------------------------------------------------

// The four tables, in field order.
enum BuildupTable { kMc = 0, kMcStdDev = 1, kPk = 2, kBuildup = 3 };
inline constexpr int kBuildupTableCount = 4;

struct BuildupResultFields {
    Ref tables[kBuildupTableCount];  // dicts: quantity key -> number
    double optical_thickness = 0.0;
    double source_strength = 1.0;
    bool warned_use = false;  // check_record_use has warned about this record
};

using PyBuildupResult = Boxed<BuildupResultFields>;

// The class object (created once; borrowed, NULL with an error set on failure).
PyTypeObject* buildup_result_type();

inline bool is_buildup_result(PyObject* o) { return Py_TYPE(o) == buildup_result_type(); }

// ---- InterpolationResult --------------------------------------------------------------

struct InterpolationResultFields {
    Ref extrapolated_axes;  // dict: axis name -> (x, lo, hi)
    double value = 0.0;
    double sigma = 0.0;
    bool is_extrapolated = false;
};

using PyInterpolationResult = Boxed<InterpolationResultFields>;

PyTypeObject* interpolation_result_type();

inline bool is_interpolation_result(PyObject* o) { return Py_TYPE(o) == interpolation_result_type(); }

// A new InterpolationResult; `extrapolated_axes` must be a dict (a new empty one when null).
Ref new_interpolation_result(double value, double sigma, bool is_extrapolated, Ref extrapolated_axes);

// A Python bool, or a numpy boolean scalar; anything else -> ConversionFailure (PyBool).
bool as_bool_or_numpy_bool(PyObject* o);

// ---- Buildup resolution ---------------------------------------------------------------

// Reduces a `buildup` argument (NULL or None: no build-up; BuildupModel: a copy;
// InterpolationResult: constant `value`; BuildupResult: constant `buildup[key]`) to a core
// model. Anything else is TypeError "buildup must be BuildupModel, BuildupResult, or
// InterpolationResult". Raises through the binding layer's exceptions.
types::BuildupModel resolve_buildup_py(PyObject* argument, std::string_view key);
// After a calculation with that argument: a BuildupResult whose optical thickness is set and
// differs by more than 10 % from the calculation's was measured for another depth, energy or
// material, and gets a UserWarning (once per record).
void check_record_use(PyObject* argument, double optical_thickness);

}  // namespace ombrel::py
