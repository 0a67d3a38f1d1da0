// Discrete-ordinates transport: calculate_transport_dose and its TransportResult,
// calculate_transport_importance and its TransportImportance.
#pragma once

#include "python/binding.hpp"
#include "transport/transport_dose.hpp"

namespace ombrel::py {

using PyTransportResult = Boxed<transport::TransportResult>;

PyTypeObject* transport_result_type();
Ref wrap(transport::TransportResult value);

extern PyMethodDef calculate_transport_dose_def;

PyTypeObject* transport_importance_type();
// The importance an object holds, or nullptr when it is not a TransportImportance.
const transport::TransportImportance* transport_importance_of(PyObject* o);
extern PyMethodDef calculate_transport_importance_def;

}  // namespace ombrel::py
