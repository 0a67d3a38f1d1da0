// The source-based calculation functions: calculate_dose, calculate_flux and
// calculate_transmission take a Source (particle and one energy or a spectrum) and accept
// any kind of buildup (model, Monte Carlo record, fit result), resolved to a model under the
// quantity key of what is computed.
#include "python/py_source_functions.hpp"

#include <string>
#include <vector>

#include "kernel/physics.hpp"
#include "python/py_buildup.hpp"
#include "python/py_functions.hpp"
#include "python/py_types.hpp"

namespace ombrel::py {
namespace {

// The Source argument; the object outlives the call and its value is immutable.
const types::Source& source_argument(const Arguments& a, std::size_t i) {
    return *a.convert(i, [](PyObject* o) -> const types::Source* { return &source_of(o); });
}

PyObject* py_calculate_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("calculate_dose", {"layers", "source", "geometry", "buildup"}, 3, args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::Source& source = source_argument(a, 1);
        const std::string geometry = a.to_string(2);
        validate_dose_geometry(geometry);
        const std::string key = "dose-" + geometry + "-" + types::particle_name(source.particle);
        const types::BuildupModel model = resolve_buildup_py(a.get(3), key);
        const types::CalcResult result = unwrap(without_gil_if(long_calculation(layers, energy_count(source.energy)), [&] {
            return physics::calculate_dose(layers, source, geometry, model);
        }));
        check_record_use(a.get(3), result.optical_thickness);
        return wrap(result).release();
    });
}

PyObject* py_calculate_flux(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("calculate_flux", {"layers", "source", "buildup"}, 2, args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::Source& source = source_argument(a, 1);
        const std::string key = std::string("flux-") + types::particle_name(source.particle);
        const types::BuildupModel model = resolve_buildup_py(a.get(2), key);
        const types::CalcResult result = unwrap(without_gil_if(long_calculation(layers, energy_count(source.energy)), [&] {
            if (const auto* mono = std::get_if<types::Mono>(&source.energy))
                return physics::calculate_uncollided_flux(layers, source.particle, model, mono->energy_ev);
            return physics::calculate_uncollided_flux_spectrum(layers, std::get<types::Spectrum>(source.energy),
                                                               source.particle, model);
        }));
        check_record_use(a.get(2), result.optical_thickness);
        return wrap(result).release();
    });
}

PyObject* py_calculate_transmission(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("calculate_transmission", {"layers", "source"}, 2, args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::Source& source = source_argument(a, 1);
        const double fraction = unwrap(without_gil_if(long_calculation(layers, energy_count(source.energy)), [&] {
            if (const auto* mono = std::get_if<types::Mono>(&source.energy))
                return physics::calculate_transmission_fraction(layers, source.particle, mono->energy_ev);
            return physics::calculate_transmission_fraction_spectrum(layers, std::get<types::Spectrum>(source.energy),
                                                                     source.particle);
        }));
        return to_py(fraction).release();
    });
}

}  // namespace

PyMethodDef calculate_transmission_def = {
    "calculate_transmission", as_method(py_calculate_transmission), kVarargsKeywords,
    "calculate_transmission(layers, source)\n--\n\n"
    "Calculate transmission fraction for a Source.\n"
    "\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "\n"
    "Returns:\n"
    "    Transmission fraction (float in [0, 1])."};

PyMethodDef calculate_flux_def = {
    "calculate_flux", as_method(py_calculate_flux), kVarargsKeywords,
    "calculate_flux(layers, source, buildup=None)\n--\n\n"
    "Calculate uncollided flux per source particle for a Source.\n"
    "\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n"
    "\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.\n"
    "\n"
    "Returns:\n"
    "    CalcResult with flux (per source particle), transmission_fraction, etc.\n"
    "\n"
    "Neutrons: without a buildup the flux of the uncollided neutrons only; see\n"
    "calculate_dose."};

PyMethodDef calculate_dose_def = {
    "calculate_dose", as_method(py_calculate_dose), kVarargsKeywords,
    "calculate_dose(layers, source, geometry, buildup=None)\n--\n\n"
    "Calculate dose per source particle for a Source.\n"
    "\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n"
    "\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.\n"
    "\n"
    "Returns:\n"
    "    CalcResult with dose (per source particle), flux, transmission, etc.\n"
    "\n"
    "Neutrons: without a buildup this is the uncollided neutrons only; those that\n"
    "scattered in the shield are left out, and behind hydrogenous shields they give\n"
    "most of the dose. For an estimate with them pass a Monte Carlo BuildupResult\n"
    "(or a BuildupFit's InterpolationResult) as buildup, or use the transport\n"
    "estimate calculate_transport_dose.\n"
    "\n"
    "For a spectrum the dose and flux are sums over the lines (weights normalised\n"
    "to 1); optical_thickness, transmission_fraction and buildup_factor are the\n"
    "means of the lines' values with those weights (see CalcResult)."};

}  // namespace ombrel::py
