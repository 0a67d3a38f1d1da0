#include "python/py_fit_state.hpp"

#include "python/pickling.hpp"
#include "python/py_fit.hpp"

namespace ombrel::py {
namespace {

using fit::FitForm;
using fit::FitModel;

template <class Map, class F>
Ref map_to_dict(const Map& map, F convert) {
    Ref dict = Ref::steal(PyDict_New());
    for (const auto& [key, value] : map)
        if (PyDict_SetItem(dict.get(), to_py(key).get(), convert(value).get()) < 0) throw PythonError{};
    return dict;
}

Ref strings(const std::vector<std::string>& items) {
    return to_py_list(items, [](const std::string& s) { return to_py(s); });
}

Ref form_state(const FitForm& form) {
    if (const auto* f = std::get_if<fit::ShinIshii>(&form.variant()))
        return tuple_of({to_py("shin_ishii"), to_py(f->a), to_py(f->a1), to_py(f->a2)});
    if (const auto* f = std::get_if<fit::PowerSaturator>(&form.variant()))
        return tuple_of({to_py("power_saturator"), to_py(f->a), to_py(f->p), to_py(f->c)});
    const auto& f = std::get<fit::ThinPlateSpline>(form.variant());
    return tuple_of({to_py("thin_plate_spline"), to_py_list(f.centres), to_py_list(f.weights), to_py_list(f.poly),
                     to_py_list(f.scales), to_py(f.n), to_py(f.d), to_py(f.log)});
}

std::vector<Ref> items_of(PyObject* o) {
    return as_list(o, [](PyObject* item) { return Ref::borrow(item); });
}

FitForm read_form(PyObject* o) {
    const std::vector<Ref> items = items_of(o);
    const std::string tag = items.empty() ? std::string() : as_string(items[0].get());
    auto number = [&](std::size_t i) { return as_double(items[i].get()); };
    if ((tag == "shin_ishii" || tag == "power_saturator") && items.size() == 4) {
        if (tag == "shin_ishii") return fit::ShinIshii{number(1), number(2), number(3)};
        return fit::PowerSaturator{number(1), number(2), number(3)};
    }
    if (tag == "thin_plate_spline" && items.size() == 8) {
        fit::ThinPlateSpline f;
        f.centres = as_list(items[1].get(), as_double);
        f.weights = as_list(items[2].get(), as_double);
        f.poly = as_list(items[3].get(), as_double);
        f.scales = as_list(items[4].get(), as_double);
        f.n = as_size(items[5].get());
        f.d = as_size(items[6].get());
        f.log = as_bool(items[7].get());
        return f;
    }
    throw ConversionFailure{"not a fitted form"};
}

// A dict of str keys, each value read by `convert`.
template <class F>
auto read_dict(PyObject* o, F convert) {
    if (!PyDict_Check(o)) fail_conversion(o, "PyDict");
    std::unordered_map<std::string, decltype(convert(o))> out;
    for (const Ref& pair : items_of(Ref::steal(PyDict_Items(o)).get())) {
        out.emplace(as_string(PyTuple_GET_ITEM(pair.get(), 0)), convert(PyTuple_GET_ITEM(pair.get(), 1)));
    }
    return out;
}

std::pair<double, double> read_range(PyObject* o) {
    const std::vector<double> v = as_list(o, as_double);
    if (v.size() != 2) throw ConversionFailure{"expected (lo, hi) pairs"};
    return {v[0], v[1]};
}

}  // namespace

PyObject* buildup_fit_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const BuildupFitValue& value = unbox<BuildupFitValue>(self);
        const fit::BuildupFit& core = value.core;
        Ref ranges = to_py_list(core.axis_ranges(), [](const std::pair<double, double>& range) {
            return tuple_of({to_py(range.first), to_py(range.second)});
        });
        Ref state = tuple_of({strings(core.axis_names()), std::move(ranges), map_to_dict(core.fits(), form_state),
                              map_to_dict(core.composites(), strings),
                              to_py(static_cast<long long>(core.model())), strings(value.available_quantities),
                              to_py(value.default_quantity), to_py(static_cast<std::size_t>(value.n_points))});
        return reduce_value(class_attribute(Py_TYPE(self), "_restore"), std::move(state)).release();
    });
}

PyObject* buildup_fit_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("_restore", {"axis_names", "axis_ranges", "fits", "composites", "model", "available_quantities",
                                 "default_quantity", "n_points"},
                    8, args, kwargs);
        std::vector<std::string> axis_names = a.to_list(0, as_string);
        std::vector<std::pair<double, double>> axis_ranges = a.to_list(1, read_range);
        auto fits = a.convert(2, [](PyObject* o) { return read_dict(o, read_form); });
        auto composites = a.convert(3, [](PyObject* o) {
            return read_dict(o, [](PyObject* parts) { return as_list(parts, as_string); });
        });
        const std::size_t model = a.convert(4, as_size);
        if (model > static_cast<std::size_t>(FitModel::ThinPlateSpline))
            raise(PyExc_ValueError, "fit state has no model " + std::to_string(model));
        std::vector<std::string> available = a.to_list(5, as_string);
        std::optional<std::string> default_quantity = a.optional(6, as_string);
        const std::size_t n_points = a.convert(7, as_size);

        auto made = fit::BuildupFit::restore(std::move(axis_names), std::move(axis_ranges), std::move(fits),
                                             std::move(composites), static_cast<FitModel>(model));
        if (auto* error = std::get_if<std::string>(&made)) raise(PyExc_ValueError, *error);
        PyTypeObject* type = buildup_fit_type();
        if (!type) throw PythonError{};
        return box(type, BuildupFitValue{std::move(std::get<fit::BuildupFit>(made)), std::move(available),
                                         std::move(default_quantity), static_cast<std::uint64_t>(n_points)})
            .release();
    });
}

}  // namespace ombrel::py
