#include "python/float_arrays.hpp"

#include <cstring>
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

bool complex_format(const char* format) { return format && std::string_view(format).find('Z') != std::string_view::npos; }

[[noreturn]] void refuse_complex() {
    throw ConversionFailure{"complex values are not accepted (the imaginary part would be lost); pass the real part"};
}

// A float of a sequence item; complex numbers (Python's, numpy's) are refused rather than
// losing their imaginary part to __float__.
double item_as_double(PyObject* item) {
    if (PyFloat_CheckExact(item) || PyLong_CheckExact(item)) return as_double(item);
    if (PyComplex_Check(item)) refuse_complex();
    const int complex_like = PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(item)), "__complex__");
    if (complex_like && !PyFloat_Check(item)) refuse_complex();
    return as_double(item);
}

}  // namespace

FloatArray::FloatArray(PyObject* o) : object_(o) {
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o))
        fail_conversion(o, "one-dimensional array of float");
    if (PyObject_CheckBuffer(o)) {
        auto view = std::make_unique<Py_buffer>();
        if (PyObject_GetBuffer(o, view.get(), PyBUF_RECORDS_RO) < 0) {
            // An exporter that cannot describe itself this way is read as a sequence instead.
            if (!PyErr_ExceptionMatches(PyExc_BufferError) && !PyErr_ExceptionMatches(PyExc_TypeError))
                throw PythonError{};
            PyErr_Clear();
        } else {
            const Py_buffer& v = *view;
            bool keep = false;
            try {
                if (v.ndim != 1)
                    throw ConversionFailure{"expected a one-dimensional array, got " + std::to_string(v.ndim) +
                                            " dimensions"};
                if (complex_format(v.format)) refuse_complex();
                keep = native_double_format(v.format) && v.itemsize == static_cast<Py_ssize_t>(sizeof(double));
            } catch (...) {
                PyBuffer_Release(view.get());
                throw;
            }
            if (keep) {
                // Without a shape the buffer is its bytes as items (the protocol's rule).
                const Py_ssize_t n = v.shape ? v.shape[0] : v.len / v.itemsize;
                size_ = static_cast<std::size_t>(n < 0 ? 0 : n);
                view_ = std::move(view);
                return;
            }
            PyBuffer_Release(view.get());
        }
    }
    if (PyComplex_Check(o)) refuse_complex();
    if (!PySequence_Check(o)) fail_conversion(o, "Sequence");
    size_ = static_cast<std::size_t>(sequence_length(o, sizeof(double)));
}

FloatArray::~FloatArray() {
    if (view_) PyBuffer_Release(view_.get());
}

std::vector<double> FloatArray::read() {
    std::vector<double> out;
    if (view_) {
        out.resize(size_);
        // No strides: contiguous, one item after the other.
        const Py_ssize_t stride = view_->strides ? view_->strides[0] : view_->itemsize;
        const char* item = static_cast<const char*>(view_->buf);
        for (double& v : out) {
            std::memcpy(&v, item, sizeof v);
            item += stride;
        }
        return out;
    }
    const Py_ssize_t n = static_cast<Py_ssize_t>(size_);
    out.reserve(initial_capacity(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal_or_null(PySequence_GetItem(object_, i));
        if (!item) item_missing(object_, n, i);
        out.push_back(item_as_double(item.get()));
    }
    check_length_kept(object_, n);
    return out;
}

std::vector<double> as_float_array(PyObject* o) { return FloatArray(o).read(); }

}  // namespace ombrel::py
