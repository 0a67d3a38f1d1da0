// Pickling of BuildupFit: the fitted forms and what the Python side keeps beside them, as
// plain Python values, and back (no refit, so a restored record predicts to the last bit
// what the original predicts).
#pragma once

#include "python/binding.hpp"

namespace ombrel::py {

// BuildupFit.__reduce__: (BuildupFit._restore, state).
PyObject* buildup_fit_reduce(PyObject* self, PyObject*);

// BuildupFit._restore(axis_names, axis_ranges, fits, composites, model, available_quantities,
// default_quantity, n_points). A fit is ("shin_ishii", a, a1, a2), ("power_saturator", a, p,
// c) or ("thin_plate_spline", centres, weights, poly, scales, n, d, log).
PyObject* buildup_fit_restore(PyObject*, PyObject* args, PyObject* kwargs);

}  // namespace ombrel::py
