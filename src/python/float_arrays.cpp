#include "python/float_arrays.hpp"

#include <cstring>
#include <optional>
#include <string_view>

namespace ombrel::py {
namespace {

// A buffer of doubles in native byte order: "d", or "@d"/"=d" (and "<d" on little-endian
// machines, which are the only ones the module is built for).
bool native_double_format(const char* format) {
    if (!format) return false;  // unsigned bytes, never doubles
    const std::string_view f(format);
    return f == "d" || f == "@d" || f == "=d" || f == "<d";
}

// The buffer's doubles, or nothing when `o` offers no buffer of native doubles.
std::optional<std::vector<double>> read_double_buffer(PyObject* o) {
    if (!PyObject_CheckBuffer(o)) return std::nullopt;
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_RECORDS_RO) < 0) {
        // An exporter that cannot describe itself this way is read as a sequence instead.
        if (!PyErr_ExceptionMatches(PyExc_BufferError) && !PyErr_ExceptionMatches(PyExc_TypeError))
            throw PythonError{};
        PyErr_Clear();
        return std::nullopt;
    }
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    if (view.ndim != 1)
        throw ConversionFailure{"expected a one-dimensional array, got " + std::to_string(view.ndim) + " dimensions"};
    if (!native_double_format(view.format) || view.itemsize != sizeof(double)) return std::nullopt;
    std::vector<double> out(static_cast<std::size_t>(view.shape[0]));
    const char* item = static_cast<const char*>(view.buf);
    for (double& v : out) {
        std::memcpy(&v, item, sizeof v);
        item += view.strides[0];
    }
    return out;
}

}  // namespace

std::vector<double> as_float_array(PyObject* o) {
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o))
        fail_conversion(o, "one-dimensional array of float");
    if (std::optional<std::vector<double>> values = read_double_buffer(o)) return std::move(*values);
    return as_list(o, as_double);
}

}  // namespace ombrel::py
