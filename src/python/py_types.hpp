// Python classes Layer, Source, BuildupModel, CalcResult and SecondaryGammaResult:
// each owns one core value of types.hpp.
#pragma once

#include "python/binding.hpp"
#include "kernel/types.hpp"

namespace ombrel::py {

using PyLayer = Boxed<types::Layer>;
using PySource = Boxed<types::Source>;
using PyBuildupModel = Boxed<types::BuildupModel>;
using PyCalcResult = Boxed<types::CalcResult>;
using PySecondaryGammaResult = Boxed<types::SecondaryGammaResult>;

// The type objects, created once; borrowed, or NULL with an error set.
PyTypeObject* layer_type();
PyTypeObject* source_type();
PyTypeObject* buildup_model_type();
PyTypeObject* calc_result_type();
PyTypeObject* secondary_gamma_result_type();

// The core value of an instance (ConversionFailure "'x' object cannot be converted to 'Name'"
// for anything else).
inline types::Layer& layer_of(PyObject* o) { return instance_of<types::Layer>(o, layer_type()); }
inline types::Source& source_of(PyObject* o) { return instance_of<types::Source>(o, source_type()); }
inline types::BuildupModel& buildup_model_of(PyObject* o) {
    return instance_of<types::BuildupModel>(o, buildup_model_type());
}

// New Python objects holding these values.
Ref wrap(types::CalcResult value);
Ref wrap(types::SecondaryGammaResult value);
Ref wrap(types::BuildupModel value);

}  // namespace ombrel::py
