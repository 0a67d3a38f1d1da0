// Python classes Radionuclide and RadionuclideMixture: photon sources of named radionuclides.
#pragma once

#include "python/binding.hpp"
#include "sources/radionuclide.hpp"

namespace ombrel::py {

using PyRadionuclide = Boxed<radionuclide::Radionuclide>;
using PyRadionuclideMixture = Boxed<radionuclide::Mixture>;

// The type objects, created once; borrowed, or NULL with an error set.
PyTypeObject* radionuclide_type();
PyTypeObject* radionuclide_mixture_type();

}  // namespace ombrel::py
