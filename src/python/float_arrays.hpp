// One-dimensional arrays of floats from Python, without depending on numpy.
#pragma once

#include <vector>

#include "python/binding.hpp"

namespace ombrel::py {

// The floats of a one-dimensional array or sequence: a buffer of native doubles (a float64
// numpy array, array('d'), a memoryview of them) is read directly, strides included; any
// other sequence (lists, tuples, arrays of other types) item by item with the interpreter's
// float conversion. str, bytes and bytearray are refused. Failures are ConversionFailure.
std::vector<double> as_float_array(PyObject* o);

}  // namespace ombrel::py
