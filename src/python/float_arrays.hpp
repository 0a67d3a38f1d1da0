// One-dimensional arrays of floats from Python, without depending on numpy.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "python/binding.hpp"

namespace ombrel::py {

// An array argument opened for reading: its length is known before anything is allocated,
// so that two arrays can be compared first. A buffer of native doubles (a float64 numpy
// array, array('d'), ctypes arrays, a memoryview of them) is read directly, strides
// included when the exporter gives them; any other sequence (lists, tuples, arrays of other
// types) item by item with the interpreter's float conversion. str, bytes, bytearray and
// complex values are refused. Failures are ConversionFailure.
class FloatArray {
public:
    explicit FloatArray(PyObject* o);
    ~FloatArray();
    FloatArray(const FloatArray&) = delete;
    FloatArray& operator=(const FloatArray&) = delete;

    std::size_t size() const { return size_; }
    std::vector<double> read();

private:
    PyObject* object_;
    std::unique_ptr<Py_buffer> view_;  // set for a buffer of native doubles
    std::size_t size_ = 0;
};

// The whole array at once.
std::vector<double> as_float_array(PyObject* o);

}  // namespace ombrel::py
