// The small binding layer between CPython and the core.
//
// Inside the Python layer, failures travel as C++ exceptions and are turned into
// Python exceptions at each entry point (`guard`):
//   - PythonError: a Python exception is already set; return NULL.
//   - ConversionFailure: an argument could not be converted; the argument binder
//     prefixes it with "argument '<name>': " and raises TypeError.
//   - anything else (std::exception, ...): an internal fault, raised as InternalFault,
//     a BaseException subclass, so that faults never crash the interpreter.
// A CalcError of the core becomes ValueError(message) through `unwrap`/`raise_calc_error`.
//
// Usage sketch for a function:
//   PyObject* py_f(PyObject*, PyObject* args, PyObject* kwargs) {
//       return guard([&] {
//           Arguments a("f", {"layers", "energy_ev"}, 2, args, kwargs);
//           auto layers = a.list("layers", 0, [](PyObject* o) { return instance<PyLayer>(o).value; });
//           double e = a.to_double(1);
//           return to_py(unwrap(core_call(layers, e))).release();
//       });
//   }
// and for a class: `Boxed<T>` object layout, `ClassSpec` + `make_class<T>()`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "error.hpp"

namespace ombrel::py {

// ---- Failure transport ----------------------------------------------------------

// A Python exception is set; unwind to the entry point and return NULL.
struct PythonError {};

// A TypeError-kind conversion failure; the reason is the text after "argument '<name>': ".
struct ConversionFailure {
    std::string reason;
    PyObject* kind = nullptr;  // the exception raised for it; nullptr: TypeError
};

// Sets the Python error and throws PythonError.
[[noreturn]] void raise(PyObject* exception_type, const std::string& message);
// ValueError(message of the error).
[[noreturn]] void raise_calc_error(const CalcError& error);
// A UserWarning pointing at the caller's line (an error if warnings are made errors: throws
// PythonError then).
void warn_user(const std::string& message);
// Keyword-only parameters after the first `positional` ones: TypeError "f() takes N positional
// arguments but M were given", as Python words it.
void refuse_extra_positional(const char* function, PyObject* args, Py_ssize_t positional);
// Raises the internal-fault exception (a BaseException subclass) with this message.
void set_internal_fault(const std::string& message);
// The internal-fault exception class (created once).
PyObject* internal_fault_type();

// Throws PythonError if a Python exception is pending.
inline void check_python_error() {
    if (PyErr_Occurred()) throw PythonError{};
}

template <class T>
T unwrap(Result<T> result) {
    if (!result.ok()) raise_calc_error(result.error());
    return std::move(result).value();
}
inline void unwrap(Status status) {
    if (!status.ok()) raise_calc_error(status.error());
}

// Converts exceptions escaping `body` into a pending Python exception.
void translate_current_exception() noexcept;

// Runs an entry point body; returns its PyObject* or NULL with an exception set.
template <class F>
PyObject* guard(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

// The same for int-returning slots (-1 on failure).
template <class F>
int guard_int(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

// ---- The interpreter lock ------------------------------------------------------------

// Releases the interpreter lock for its lifetime: other Python threads run meanwhile. The
// lock is taken back on leaving the scope, also when an exception unwinds it, so that
// `guard` always translates with the lock held. Nothing inside may touch a Python object,
// a reference count or a borrow flag: only core values copied (or borrowed from immutable
// objects that the caller's arguments keep alive) before the release.
// Meanwhile the core's cancellation polls come here: every 50 ms the lock is taken back for
// a moment so that the interpreter runs its signal handlers; a Ctrl-C (KeyboardInterrupt, or
// whatever a handler raises) stops the calculation and stays set for the caller.
class GilReleased : private cancel::Check {
public:
    GilReleased() : state_(PyEval_SaveThread()), scope_(*this) {}
    ~GilReleased() override { PyEval_RestoreThread(state_); }
    GilReleased(const GilReleased&) = delete;
    GilReleased& operator=(const GilReleased&) = delete;

    // A signal handler raised: its exception is pending, the calculation's result void.
    bool interrupted() const { return interrupted_; }

private:
    bool requested() override {
        PyEval_RestoreThread(state_);
        interrupted_ = PyErr_CheckSignals() < 0;
        state_ = PyEval_SaveThread();
        return interrupted_;
    }

    PyThreadState* state_;
    bool interrupted_ = false;
    cancel::Scope scope_;
};

// Runs `work` (core code only) without the interpreter lock and returns its result; an
// interruption raises its pending exception instead.
template <class F>
auto without_gil(F&& work) {
    using R = decltype(work());
    bool interrupted = false;
    if constexpr (std::is_void_v<R>) {
        {
            GilReleased released;
            work();
            interrupted = released.interrupted();
        }
        if (interrupted) throw PythonError{};
    } else {
        std::optional<R> result;
        {
            GilReleased released;
            result.emplace(work());
            interrupted = released.interrupted();
        }
        if (interrupted) throw PythonError{};
        return std::move(*result);
    }
}

// The same, but only when `long_enough`: for a short call the switch costs more than it gains.
template <class F>
auto without_gil_if(bool long_enough, F&& work) {
    if (!long_enough) return work();
    return without_gil(std::forward<F>(work));
}

// ---- Method tables -----------------------------------------------------------------

// An entry point taking (self, args, kwargs) as the PyCFunction a PyMethodDef stores; the
// interpreter calls it with the signature its flags name.
template <class F>
PyCFunction as_method(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

inline constexpr int kVarargsKeywords = METH_VARARGS | METH_KEYWORDS;
inline constexpr int kStaticVarargsKeywords = METH_VARARGS | METH_KEYWORDS | METH_STATIC;

// ---- Owned references -------------------------------------------------------------

class Ref {
public:
    Ref() = default;
    // Takes ownership of a new reference; throws PythonError on NULL.
    static Ref steal(PyObject* p) {
        if (!p) throw PythonError{};
        return Ref(p);
    }
    // Takes ownership of a new reference that may be NULL without an error meaning failure.
    static Ref steal_or_null(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

// ---- Conversions to Python ----------------------------------------------------------

inline Ref to_py(double v) { return Ref::steal(PyFloat_FromDouble(v)); }
inline Ref to_py(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref to_py(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }
inline Ref to_py(std::size_t v) { return Ref::steal(PyLong_FromSize_t(v)); }
inline Ref to_py(std::string_view s) { return Ref::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()))); }
inline Ref to_py(const std::string& s) { return to_py(std::string_view(s)); }
inline Ref to_py(const char* s) { return to_py(std::string_view(s)); }
inline Ref none() { return Ref::borrow(Py_None); }
template <class T>
Ref to_py(const std::optional<T>& v) {
    return v ? to_py(*v) : none();
}
// A list of floats.
Ref to_py_list(std::span<const double> values);
// A list built by converting each item with `convert` (returning Ref).
template <class Seq, class F>
Ref to_py_list(const Seq& items, F convert) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
    Py_ssize_t i = 0;
    for (const auto& item : items) PyList_SET_ITEM(list.get(), i++, convert(item).release());
    return list;
}
Ref tuple_of(std::initializer_list<Ref> items);

// ---- Conversions from Python ----------------------------------------------------------

// Reason texts for conversion failures (without the "argument" prefix).
std::string type_name(PyObject* o);
[[noreturn]] void fail_conversion(PyObject* o, std::string_view expected);  // "'x' object cannot be converted to 'T'"

// Turns a pending TypeError into a ConversionFailure carrying its message; other errors stay set
// and travel as PythonError.
[[noreturn]] void rethrow_pending_as_conversion();

// A float (anything the interpreter converts with __float__/__index__); TypeError -> ConversionFailure.
double as_double(PyObject* o);
// A str; anything else -> ConversionFailure.
std::string as_string(PyObject* o);
// A bool (only True/False).
bool as_bool(PyObject* o);
// A non-negative integer (usize-like).
std::size_t as_size(PyObject* o);
// The length of a sequence about to be read into items of `item_size` bytes each. A length
// that no memory of this machine could hold is MemoryError; a failing len() a conversion failure.
Py_ssize_t sequence_length(PyObject* o, std::size_t item_size);
// Items reserved up front for a sequence said to hold n.
inline std::size_t initial_capacity(Py_ssize_t n) { return static_cast<std::size_t>(std::min<Py_ssize_t>(n, 4096)); }
// Item i of a sequence of length n could not be read: a sequence that shrank while it was read
// is a conversion failure saying so; any other TypeError one too; other errors pass through.
[[noreturn]] void item_missing(PyObject* o, Py_ssize_t n, Py_ssize_t i);
// A sequence whose length is no longer n after its items were read changed while it was read.
void check_length_kept(PyObject* o, Py_ssize_t n);
// A non-string sequence whose items are converted by `convert` in order.
template <class F>
auto as_list(PyObject* o, F convert) -> std::vector<decltype(convert(o))> {
    if (PyUnicode_Check(o)) throw ConversionFailure{"Can't extract `str` to `Vec`"};
    if (!PySequence_Check(o)) fail_conversion(o, "Sequence");
    // A sequence that cannot tell its length or give an item fails as a conversion too.
    const Py_ssize_t n = sequence_length(o, sizeof(decltype(convert(o))));
    std::vector<decltype(convert(o))> out;
    // Grown as items arrive: a length that lies costs no more than the items really given.
    out.reserve(initial_capacity(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal_or_null(PySequence_GetItem(o, i));
        if (!item) item_missing(o, n, i);
        out.push_back(convert(item.get()));
    }
    check_length_kept(o, n);
    return out;
}

// ---- Argument binding -------------------------------------------------------------------

// Binds positional-or-keyword arguments by name; `required` leading parameters are mandatory.
// Items are borrowed references (NULL when absent).
class Arguments {
public:
    Arguments(const char* function, std::initializer_list<const char*> names, std::size_t required, PyObject* args,
              PyObject* kwargs);

    // The bound object, or NULL when not given.
    PyObject* get(std::size_t i) const { return values_[i]; }
    // Given and not None.
    bool given(std::size_t i) const { return values_[i] && values_[i] != Py_None; }

    // Converts argument i with `convert`, reporting TypeError "argument '<name>': <reason>".
    template <class F>
    auto convert(std::size_t i, F convert) const -> decltype(convert(static_cast<PyObject*>(nullptr))) {
        try {
            return convert(values_[i]);
        } catch (const ConversionFailure& failure) {
            raise_argument_error(i, failure.reason, failure.kind);
        }
    }
    double to_double(std::size_t i) const { return convert(i, as_double); }
    std::string to_string(std::size_t i) const { return convert(i, as_string); }
    template <class F>
    auto to_list(std::size_t i, F item) const {
        return convert(i, [&](PyObject* o) { return as_list(o, item); });
    }
    // Converts only when given and not None.
    template <class F>
    auto optional(std::size_t i, F convert_fn) const -> std::optional<decltype(convert_fn(static_cast<PyObject*>(nullptr)))> {
        if (!given(i)) return std::nullopt;
        return convert(i, convert_fn);
    }

    [[noreturn]] void raise_argument_error(std::size_t i, const std::string& reason, PyObject* kind = nullptr) const;

private:
    std::vector<const char*> names_;
    std::vector<PyObject*> values_;
};

// ---- Classes --------------------------------------------------------------------------------

// Shared/exclusive borrow state of an object whose methods may call back into Python.
struct BorrowFlag {
    std::int64_t shared = 0;
    bool exclusive = false;
};

class SharedBorrow {
public:
    explicit SharedBorrow(BorrowFlag& flag);
    ~SharedBorrow() { --flag_.shared; }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag);
    ~ExclusiveBorrow() { flag_.exclusive = false; }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

// Object layout of a class that owns a core value.
template <class T>
struct Boxed {
    PyObject_HEAD
    T value;
    BorrowFlag borrow;
};

// What a class looks like to Python.
struct ClassSpec {
    const char* name;        // the Python name, also the type's name
    const char* doc;         // "Name(sig)\n--\n\nbody" for constructible classes, else the body
    PyMethodDef* methods = nullptr;   // NULL-terminated or NULL
    PyGetSetDef* getset = nullptr;    // NULL-terminated or NULL; read-only properties
    newfunc new_fn = nullptr;         // NULL: "No constructor defined for <name>"
    reprfunc repr = nullptr;
    richcmpfunc richcompare = nullptr;
    hashfunc hash = nullptr;
    // Extra flags and slots (e.g. GC support for classes holding Python objects).
    unsigned long extra_flags = 0;
    std::vector<PyType_Slot> extra_slots = {};
    destructor dealloc = nullptr;     // required; use dealloc_boxed<T>
    int basicsize = 0;                // required; sizeof(Boxed<T>)
};

// Creates the heap type: final (not subclassable), no instance __dict__ or weakref slot,
// __module__ "ombrel_core". Returns a new reference or NULL with the error printed and an
// internal fault "failed to create type object for <name>" set.
PyTypeObject* create_class(const ClassSpec& spec);

template <class T>
void dealloc_boxed(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Boxed<T>*>(self)->value.~T();
    type->tp_free(self);
    Py_DECREF(type);
}

// A new instance of `type` (a Boxed<T> class) holding `value`.
template <class T>
Ref box(PyTypeObject* type, T value) {
    Ref obj = Ref::steal(type->tp_alloc(type, 0));
    auto* boxed = reinterpret_cast<Boxed<T>*>(obj.get());
    new (&boxed->value) T(std::move(value));
    new (&boxed->borrow) BorrowFlag();
    return obj;
}

template <class T>
T& unbox(PyObject* o) {
    return reinterpret_cast<Boxed<T>*>(o)->value;
}

template <class T>
BorrowFlag& borrow_flag(PyObject* o) {
    return reinterpret_cast<Boxed<T>*>(o)->borrow;
}

// The value of an instance of exactly `type` (classes are final), or ConversionFailure
// "'<type>' object cannot be converted to '<class name>'".
template <class T>
T& instance_of(PyObject* o, PyTypeObject* type) {
    if (Py_TYPE(o) != type) fail_conversion(o, type->tp_name);
    return unbox<T>(o);
}

// tp_new of classes that Python may not construct.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace ombrel::py
