#include "python/py_fit.hpp"
#include "python/quoting.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "number_format.hpp"
#include "python/py_buildup.hpp"
#include "python/py_fit_state.hpp"

namespace ombrel::py {
namespace {

const char kClassDoc[] =
    "BuildupFit(points, results)\n--\n\n"
    "Analytical-form fit of build-up factor across a set of MC points.\n"
    "\n"
    "Supports 1D (single layer thickness) and multi-D (multi-layer\n"
    "thicknesses) inputs. Form is selected automatically based on\n"
    "dimensionality: Shin-Ishii double-exponential in 1D, thin-plate-spline\n"
    "RBF in multi-D.\n"
    "\n"
    "Per-point Monte Carlo statistical uncertainties are pulled from each\n"
    "`BuildupResult.mc_std_dev[quantity] / pk[quantity]` and used as\n"
    "weights in the Shin-Ishii weighted-least-squares fit (low-sigma\n"
    "points pull harder). The thin-plate-spline RBF used for multi-D\n"
    "inputs is currently exact-on-training and does not use the weights.";

const char kInterpolateDoc[] =
    "interpolate($self, quantity=None, warn=True, **kwargs)\n--\n\n"
    "Predict the build-up factor at the query point.\n"
    "\n"
    "`quantity` selects which fit to use; required if multiple quantities\n"
    "are available. Axis names must match those given at construction\n"
    "(passed as keyword arguments).";

const char kNoQuantityMessage[] =
    "BuildupFit has no quantity with all-points non-zero build-up values. Either MC tallies returned 0 (re-run "
    "with more particles or use variance reduction), or the points dropped per quantity differ (this "
    "implementation requires the same kept-set across quantities).";


// ["a", "b"]
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted(items[i]);
    }
    return out + "]";
}

PyObject* require_dict(PyObject* o) {
    if (!PyDict_Check(o)) fail_conversion(o, "PyDict");
    return o;
}

// The dict's keys as strings, sorted by byte order.
std::vector<std::string> sorted_keys(PyObject* dict) {
    std::vector<std::string> keys;
    Ref list = Ref::steal(PyDict_Keys(dict));
    const Py_ssize_t n = PyList_GET_SIZE(list.get());
    keys.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) keys.push_back(as_string(PyList_GET_ITEM(list.get(), i)));
    std::stable_sort(keys.begin(), keys.end());
    return keys;
}

// dict[key] converted to a double, or nothing when the key is absent.
std::optional<double> lookup_double(PyObject* dict, const Ref& key) {
    Ref value = Ref::steal_or_null(PyObject_GetItem(dict, key.get()));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PythonError{};
        PyErr_Clear();
        return std::nullopt;
    }
    return as_double(value.get());
}

// A BuildupResult's fields, read under a shared borrow; the tables are new references to
// the very dicts the record holds.
BuildupResultFields record_tables(PyObject* record) {
    SharedBorrow borrow(borrow_flag<BuildupResultFields>(record));
    return unbox<BuildupResultFields>(record);
}

Ref py_str(const std::string& s) { return to_py(s); }

// ---- Constructor ------------------------------------------------------------------------

PyObject* buildup_fit_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("BuildupFit", {"points", "results"}, 2, args, kwargs);
        const std::vector<Ref> points = a.to_list(0, [](PyObject* o) { return Ref::borrow(require_dict(o)); });
        const std::vector<Ref> results = a.to_list(1, [](PyObject* o) {
            if (!is_buildup_result(o)) fail_conversion(o, "BuildupResult");
            return Ref::borrow(o);
        });

        if (points.size() != results.size())
            raise(PyExc_ValueError, "points (" + std::to_string(points.size()) + ") and results (" +
                                        std::to_string(results.size()) + ") must have same length");
        if (points.size() < 2) raise(PyExc_ValueError, "Need at least 2 data points for interpolation");
        const std::size_t n_points = points.size();

        std::vector<std::string> axes = sorted_keys(points[0].get());
        std::vector<Ref> axis_keys;
        for (const std::string& name : axes) axis_keys.push_back(py_str(name));
        std::vector<double> coords;
        coords.reserve(n_points * axes.size());
        for (const Ref& point : points) {
            const std::vector<std::string> keys = sorted_keys(point.get());
            if (keys != axes)
                raise(PyExc_ValueError,
                      "All points must have the same axes. Expected " + debug_list(axes) + ", got " + debug_list(keys));
            for (const Ref& key : axis_keys) {
                PyObject* found = PyDict_GetItemWithError(point.get(), key.get());  // borrowed
                if (!found) {
                    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.get());
                    throw PythonError{};
                }
                Ref value = Ref::borrow(found);
                coords.push_back(as_double(value.get()));
            }
        }

        // Every record's tables, read once.
        std::vector<Ref> buildups, pks, std_devs;
        for (const Ref& r : results) {
            BuildupResultFields fields = record_tables(r.get());
            buildups.push_back(std::move(fields.tables[kBuildup]));
            pks.push_back(std::move(fields.tables[kPk]));
            std_devs.push_back(std::move(fields.tables[kMcStdDev]));
        }

        std::vector<std::string> candidates;
        for (std::string& q : sorted_keys(buildups[0].get())) {
            Ref key = py_str(q);
            bool everywhere = true;
            for (const Ref& table : buildups) {
                const int has = PySequence_Contains(table.get(), key.get());
                if (has < 0) PyErr_Clear();
                if (has != 1) {
                    everywhere = false;
                    break;
                }
            }
            if (everywhere) candidates.push_back(std::move(q));
        }

        fit::FitData data;
        std::vector<std::string> available;
        for (const std::string& q : candidates) {
            Ref key = py_str(q);
            std::vector<double> ys, sigmas;
            bool kept = true;
            for (std::size_t i = 0; i < n_points; ++i) {
                const std::optional<double> b = lookup_double(buildups[i].get(), key);
                if (!b || *b == 0.0) {
                    kept = false;
                    break;
                }
                const double pk = lookup_double(pks[i].get(), key).value_or(0.0);
                const double sd = lookup_double(std_devs[i].get(), key).value_or(0.01);
                const double sigma = (pk <= 0.0 || std::isnan(pk)) ? 0.01 : std::fmax(sd / pk, 1e-10);
                ys.push_back(*b);
                sigmas.push_back(sigma);
            }
            if (!kept) continue;
            data.emplace(q, std::make_pair(std::move(ys), std::move(sigmas)));
            available.push_back(q);
        }
        if (data.empty()) raise(PyExc_ValueError, kNoQuantityMessage);

        std::optional<std::string> default_quantity;
        if (available.size() == 1) default_quantity = available[0];
        const std::size_t n_dims = axes.size();
        // Fitting is pure core work on copied data.
        auto made = without_gil([&] {
            return fit::BuildupFit::create(std::move(axes), coords, n_points, n_dims, std::move(data),
                                           fit::FitModel::Auto);
        });
        if (auto* error = std::get_if<std::string>(&made)) raise(PyExc_ValueError, *error);
        return box(type, BuildupFitValue{std::move(std::get<fit::BuildupFit>(made)), std::move(available),
                                         std::move(default_quantity), static_cast<std::uint64_t>(n_points)})
            .release();
    });
}

// ---- interpolate ----------------------------------------------------------------------------

void issue_warning(const std::string& message) {
    Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    Ref category = Ref::steal(PyObject_GetAttrString(builtins.get(), "UserWarning"));
    Ref warn = Ref::steal(PyObject_GetAttrString(warnings.get(), "warn"));
    Ref text = to_py(message);
    Ref call_args = tuple_of({text, category});
    Ref result = Ref::steal(PyObject_Call(warn.get(), call_args.get(), nullptr));
}

PyObject* buildup_fit_interpolate(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        const BuildupFitValue& fit = unbox<BuildupFitValue>(self);

        // quantity and warn by position or keyword; every other keyword is an axis coordinate.
        PyObject* bound[2] = {nullptr, nullptr};
        static const char* const names[2] = {"quantity", "warn"};
        const Py_ssize_t n_args = PyTuple_GET_SIZE(args);
        if (n_args > 2) {
            PyErr_Format(PyExc_TypeError, "interpolate() takes at most 2 positional arguments (%zd given)", n_args);
            throw PythonError{};
        }
        for (Py_ssize_t i = 0; i < n_args; ++i) bound[i] = PyTuple_GET_ITEM(args, i);
        std::vector<std::pair<std::string, Ref>> axis_args;
        if (kwargs) {
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                std::string name = as_string(key);
                const int slot = name == names[0] ? 0 : name == names[1] ? 1 : -1;
                if (slot < 0) {
                    axis_args.emplace_back(std::move(name), Ref::borrow(value));
                    continue;
                }
                if (bound[slot]) {
                    PyErr_Format(PyExc_TypeError, "interpolate() got multiple values for argument '%s'", names[slot]);
                    throw PythonError{};
                }
                bound[slot] = value;
            }
        }
        std::optional<std::string> quantity;
        if (bound[0] && bound[0] != Py_None) {
            try {
                quantity = as_string(bound[0]);
            } catch (const ConversionFailure& failure) {
                raise(PyExc_TypeError, "argument 'quantity': " + failure.reason);
            }
        }
        bool warn = true;
        if (bound[1]) {
            try {
                warn = as_bool_or_numpy_bool(bound[1]);
            } catch (const ConversionFailure& failure) {
                raise(PyExc_TypeError, "argument 'warn': " + failure.reason);
            }
        }

        if (!quantity) quantity = fit.default_quantity;
        if (!quantity)
            raise(PyExc_ValueError,
                  "Fit has multiple quantities " + debug_list(fit.available_quantities) + "; pass quantity= to disambiguate.");
        if (std::find(fit.available_quantities.begin(), fit.available_quantities.end(), *quantity) ==
            fit.available_quantities.end())
            raise(PyExc_ValueError,
                  "Quantity '" + *quantity + "' not available. Available: " + debug_list(fit.available_quantities));

        const std::vector<std::string>& axes = fit.core.axis_names();
        if (axis_args.empty()) raise(PyExc_ValueError, "Expected axes " + debug_list(axes) + ", got none");
        std::vector<std::string> given;
        for (const auto& [name, value] : axis_args) given.push_back(name);
        std::stable_sort(given.begin(), given.end());
        if (given != axes) raise(PyExc_ValueError, "Expected axes " + debug_list(axes) + ", got " + debug_list(given));

        std::vector<double> point;
        point.reserve(axes.size());
        for (const std::string& axis : axes) {
            const auto it = std::find_if(axis_args.begin(), axis_args.end(), [&](const auto& e) { return e.first == axis; });
            point.push_back(as_double(it->second.get()));
        }

        const std::vector<fit::ExtrapolatedAxis> outside = fit.core.is_extrapolated(point);
        if (!outside.empty() && warn) {
            std::string parts;
            for (const fit::ExtrapolatedAxis& e : outside) {
                if (!parts.empty()) parts += "; ";
                parts += axes[e.axis] + "=" + format_plain(e.x) + " is outside simulated range [" + format_plain(e.lo) +
                         ", " + format_plain(e.hi) + "]";
            }
            issue_warning("Extrapolating: " + parts + ". Build-up factor may be inaccurate.");
        }

        // A spline over many points is a long sum; the fit is immutable, the object kept by `self`.
        const std::optional<double> value =
            without_gil_if(fit.n_points >= 512, [&] { return fit.core.predict(*quantity, point); });
        if (!value) raise(PyExc_ValueError, "Quantity '" + *quantity + "' not in fits");

        Ref extrapolated = Ref::steal(PyDict_New());
        for (const fit::ExtrapolatedAxis& e : outside) {
            Ref key = py_str(axes[e.axis]);
            Ref entry = tuple_of({to_py(e.x), to_py(e.lo), to_py(e.hi)});
            if (PyDict_SetItem(extrapolated.get(), key.get(), entry.get()) < 0) throw PythonError{};
        }
        return new_interpolation_result(*value, std::numeric_limits<double>::quiet_NaN(), !outside.empty(),
                                        std::move(extrapolated))
            .release();
    });
}

// ---- Properties and repr ------------------------------------------------------------------

Ref string_list(const std::vector<std::string>& items) {
    return to_py_list(items, [](const std::string& s) { return to_py(s); });
}

PyObject* get_axis_names(PyObject* self, void*) {
    return guard([&] { return string_list(unbox<BuildupFitValue>(self).core.axis_names()).release(); });
}

PyObject* get_axis_ranges(PyObject* self, void*) {
    return guard([&] {
        const fit::BuildupFit& core = unbox<BuildupFitValue>(self).core;
        Ref dict = Ref::steal(PyDict_New());
        for (std::size_t i = 0; i < core.axis_names().size(); ++i) {
            Ref key = py_str(core.axis_names()[i]);
            const auto [lo, hi] = core.axis_ranges()[i];
            Ref range = tuple_of({to_py(lo), to_py(hi)});
            if (PyDict_SetItem(dict.get(), key.get(), range.get()) < 0) throw PythonError{};
        }
        return dict.release();
    });
}

PyObject* get_available_quantities(PyObject* self, void*) {
    return guard([&] { return string_list(unbox<BuildupFitValue>(self).available_quantities).release(); });
}

PyObject* buildup_fit_repr(PyObject* self) {
    return guard([&] {
        const BuildupFitValue& fit = unbox<BuildupFitValue>(self);
        return to_py("BuildupFit(axes=" + debug_list(fit.core.axis_names()) + ", n_points=" +
                     std::to_string(fit.n_points) + ", quantities=" + debug_list(fit.available_quantities) + ")")
            .release();
    });
}

PyMethodDef methods[] = {
    {"interpolate", as_method(buildup_fit_interpolate),
     kVarargsKeywords, kInterpolateDoc},
    {"_restore", as_method(buildup_fit_restore), kStaticVarargsKeywords, nullptr},
    {"__reduce__", buildup_fit_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"axis_names", get_axis_names, nullptr, nullptr, nullptr},
    {"axis_ranges", get_axis_ranges, nullptr, nullptr, nullptr},
    {"available_quantities", get_available_quantities, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* buildup_fit_type() {
    static PyTypeObject* type = [] {
        ClassSpec spec;
        spec.name = "BuildupFit";
        spec.doc = kClassDoc;
        spec.methods = methods;
        spec.getset = getset;
        spec.new_fn = buildup_fit_new;
        spec.repr = buildup_fit_repr;
        spec.dealloc = dealloc_boxed<BuildupFitValue>;
        spec.basicsize = static_cast<int>(sizeof(PyBuildupFit));
        return create_class(spec);
    }();
    return type;
}

}  // namespace ombrel::py
