#include "python/py_functions.hpp"
#include "python/quoting.hpp"

#include <array>
#include <cstdio>

#include "kernel/physics.hpp"
#include "python/py_types.hpp"

namespace ombrel::py {

// ---- Argument readers -------------------------------------------------------------

namespace {

// Drops the pending error of a reading whose failure is tolerated. Interrupts, exits and
// internal faults (exceptions not derived from Exception) are never dropped.
void drop_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PythonError{};
    PyErr_Clear();
}

// A float by the interpreter's conversion; none (and no pending error) otherwise.
std::optional<double> read_float(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        drop_error();
        return std::nullopt;
    }
    return v;
}

// A non-string sequence of 2-tuples of floats; none (and no pending error) otherwise.
std::optional<types::Spectrum> read_spectrum(PyObject* o) {
    if (PyUnicode_Check(o) || !PySequence_Check(o)) return std::nullopt;
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) {
        drop_error();
        return std::nullopt;
    }
    types::Spectrum spectrum;
    spectrum.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal_or_null(PySequence_GetItem(o, i));
        if (!item) {
            drop_error();
            return std::nullopt;
        }
        if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) return std::nullopt;
        const std::optional<double> energy = read_float(PyTuple_GET_ITEM(item.get(), 0));
        if (!energy) return std::nullopt;
        const std::optional<double> weight = read_float(PyTuple_GET_ITEM(item.get(), 1));
        if (!weight) return std::nullopt;
        spectrum.emplace_back(*energy, *weight);
    }
    return spectrum;
}

constexpr std::array<std::string_view, 6> kGeometries = {"AP", "PA", "RLAT", "LLAT", "ROT", "ISO"};
// Responses taken beside the effective dose of the geometries: air kerma (Gy), exposure (R) and
// the ambient dose equivalent (Sv).
constexpr std::array<std::string_view, 3> kOtherResponses = {"air kerma", "H*(10)", "exposure"};


}  // namespace

std::optional<types::EnergySpec> read_energy(PyObject* o) {
    if (const std::optional<double> mono = read_float(o)) return types::EnergySpec{types::Mono{*mono}};
    if (std::optional<types::Spectrum> spectrum = read_spectrum(o)) return types::EnergySpec{std::move(*spectrum)};
    return std::nullopt;
}

types::EnergySpec extract_energy(PyObject* o) {
    std::optional<types::EnergySpec> energy = read_energy(o);
    if (!energy) raise(PyExc_TypeError, "energy_ev must be a float or list of (energy_eV, weight) tuples");
    return std::move(*energy);
}

void validate_dose_geometry(std::string_view geometry) {
    for (std::string_view name : kGeometries)
        if (geometry == name) return;
    for (std::string_view name : kOtherResponses)
        if (geometry == name) return;
    std::string names;
    for (std::string_view name : kGeometries) names += (names.empty() ? "" : ", ") + debug_quoted(name);
    raise(PyExc_ValueError, "invalid geometry " + debug_quoted(geometry) + ": must be one of [" + names + "]");
}

std::vector<types::Layer> layers_argument(const Arguments& arguments, std::size_t i) {
    return arguments.to_list(i, [](PyObject* o) -> types::Layer { return layer_of(o); });
}

bool long_calculation(std::span<const types::Layer> layers, std::size_t energies) {
    return layers.size() * energies >= 128;
}

std::size_t energy_count(const types::EnergySpec& energy) {
    if (const auto* spectrum = std::get_if<types::Spectrum>(&energy)) return spectrum->size();
    return 1;
}

// ---- The particle-specific calculation functions ----------------------------------

namespace {

using types::Particle;

types::BuildupModel buildup_argument(const Arguments& a, std::size_t i) {
    std::optional<types::BuildupModel> model =
        a.optional(i, [](PyObject* o) -> types::BuildupModel { return buildup_model_of(o); });
    return model ? std::move(*model) : types::BuildupModel::none();
}

template <Particle P>
PyObject* transmission_fraction(const char* name, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a(name, {"layers", "energy_ev"}, 2, args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::EnergySpec energy = extract_energy(a.get(1));
        const double t = unwrap(without_gil_if(long_calculation(layers, energy_count(energy)), [&] {
            if (const auto* mono = std::get_if<types::Mono>(&energy))
                return physics::calculate_transmission_fraction(layers, P, mono->energy_ev);
            return physics::calculate_transmission_fraction_spectrum(layers, std::get<types::Spectrum>(energy), P);
        }));
        return to_py(t).release();
    });
}

template <Particle P>
PyObject* uncollided_flux(const char* name, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a(name, {"layers", "energy_ev", "buildup"}, 2, args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const types::BuildupModel model = buildup_argument(a, 2);
        const types::EnergySpec energy = extract_energy(a.get(1));
        return wrap(unwrap(without_gil_if(long_calculation(layers, energy_count(energy)), [&] {
                   if (const auto* mono = std::get_if<types::Mono>(&energy))
                       return physics::calculate_uncollided_flux(layers, P, model, mono->energy_ev);
                   return physics::calculate_uncollided_flux_spectrum(layers, std::get<types::Spectrum>(energy), P,
                                                                      model);
               })))
            .release();
    });
}

template <Particle P>
PyObject* dose_rate(const char* name, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a(name, {"layers", "energy_ev", "geometry", "buildup"}, 3, args, kwargs);
        const std::vector<types::Layer> layers = layers_argument(a, 0);
        const std::string geometry = a.to_string(2);
        const types::BuildupModel model = buildup_argument(a, 3);
        validate_dose_geometry(geometry);
        types::Source source{extract_energy(a.get(1)), P};
        return wrap(unwrap(without_gil_if(long_calculation(layers, energy_count(source.energy)), [&] {
                   return physics::calculate_dose(layers, source, geometry, model);
               })))
            .release();
    });
}

PyObject* py_neutron_transmission(PyObject*, PyObject* args, PyObject* kwargs) {
    return transmission_fraction<Particle::Neutron>("calculate_neutron_transmission_fraction", args, kwargs);
}
PyObject* py_photon_transmission(PyObject*, PyObject* args, PyObject* kwargs) {
    return transmission_fraction<Particle::Photon>("calculate_photon_transmission_fraction", args, kwargs);
}
PyObject* py_neutron_flux(PyObject*, PyObject* args, PyObject* kwargs) {
    return uncollided_flux<Particle::Neutron>("calculate_neutron_uncollided_flux", args, kwargs);
}
PyObject* py_photon_flux(PyObject*, PyObject* args, PyObject* kwargs) {
    return uncollided_flux<Particle::Photon>("calculate_photon_uncollided_flux", args, kwargs);
}
PyObject* py_neutron_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return dose_rate<Particle::Neutron>("calculate_neutron_dose_rate", args, kwargs);
}
PyObject* py_photon_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return dose_rate<Particle::Photon>("calculate_photon_dose_rate", args, kwargs);
}

}  // namespace

PyMethodDef calculate_neutron_transmission_fraction_def = {
    "calculate_neutron_transmission_fraction", as_method(py_neutron_transmission), kVarargsKeywords,
    "calculate_neutron_transmission_fraction(layers, energy_ev)\n--\n\n"
    "Calculate neutron transmission fraction through layers.\n\n"
    "Returns a float in [0, 1] representing exp(-\u03a3(\u03a3_r,i \u00d7 t_i)),\n"
    "the pure material attenuation without geometric spreading.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.\n\n"
    "Returns:\n"
    "    Transmission fraction (float)."};

PyMethodDef calculate_photon_transmission_fraction_def = {
    "calculate_photon_transmission_fraction", as_method(py_photon_transmission), kVarargsKeywords,
    "calculate_photon_transmission_fraction(layers, energy_ev)\n--\n\n"
    "Calculate photon transmission fraction through layers.\n\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.\n\n"
    "Returns:\n"
    "    Transmission fraction (float)."};

#define OMBREL_FLUX_DOC(particle, Particle)                                                     \
    "Calculate " particle " uncollided flux per source particle at the outer surface.\n\n"      \
    "Returns 1 / (4\u03c0R\u00b2) \u00d7 exp(-\u03a3(\u03a3_r,i \u00d7 t_i)) \u00d7 B, "       \
    "normalised to a unit source.\n"                                                            \
    "Apply an absolute strength via `CalcResult.scale(strength)` post-hoc.\n\n"                 \
    "Args:\n"                                                                                   \
    "    layers: List of Layer objects defining the shield geometry.\n"                         \
    "    energy_ev: " Particle " energy in eV, or list of (energy_eV, weight) tuples.\n"        \
    "    buildup: Optional BuildupModel (default: no buildup, B=1).\n\n"                        \
    "Returns:\n"                                                                                \
    "    CalcResult with flux, transmission_fraction, optical_thickness,\n"                     \
    "    buildup_factor, and total_distance_cm (dose None)."

// Said of every neutron calculation: what the dose without a buildup leaves out.
#define OMBREL_NEUTRON_NOTE                                                                     \
    "\n\n"                                                                                      \
    "Neutrons: without a buildup this is the uncollided neutrons only; those that\n"           \
    "scattered in the shield are left out, and behind hydrogenous shields they give\n"        \
    "most of the dose. For an estimate with them pass a Monte Carlo BuildupResult\n"          \
    "(or a BuildupFit's InterpolationResult) as buildup, or use the transport\n"              \
    "estimate calculate_transport_dose."

PyMethodDef calculate_neutron_uncollided_flux_def = {
    "calculate_neutron_uncollided_flux", as_method(py_neutron_flux), kVarargsKeywords,
    "calculate_neutron_uncollided_flux(layers, energy_ev, buildup=None)\n--\n\n" OMBREL_FLUX_DOC("neutron", "Neutron")
        OMBREL_NEUTRON_NOTE};

PyMethodDef calculate_photon_uncollided_flux_def = {
    "calculate_photon_uncollided_flux", as_method(py_photon_flux), kVarargsKeywords,
    "calculate_photon_uncollided_flux(layers, energy_ev, buildup=None)\n--\n\n" OMBREL_FLUX_DOC("photon", "Photon")};

#define OMBREL_DOSE_DOC_TAIL(Particle)                                                          \
    "Args:\n"                                                                                   \
    "    layers: List of Layer objects defining the shield geometry.\n"                         \
    "    energy_ev: " Particle " energy in eV, or list of (energy_eV, weight) tuples.\n"        \
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"  \
    "    buildup: Optional BuildupModel (default: no buildup).\n\n"                             \
    "Returns:\n"                                                                                \
    "    CalcResult with dose (per source particle), flux, transmission,\n"                     \
    "    and other details."

PyMethodDef calculate_neutron_dose_rate_def = {
    "calculate_neutron_dose_rate", as_method(py_neutron_dose), kVarargsKeywords,
    "calculate_neutron_dose_rate(layers, energy_ev, geometry, buildup=None)\n--\n\n"
    "Calculate neutron dose per source particle at the outer surface.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` to land\n"
    "in the unit you want (Sv/s for particles/s, Sv/shot for particles/shot,\n"
    "etc.).\n\n" OMBREL_DOSE_DOC_TAIL("Neutron") OMBREL_NEUTRON_NOTE};

PyMethodDef calculate_photon_dose_rate_def = {
    "calculate_photon_dose_rate", as_method(py_photon_dose), kVarargsKeywords,
    "calculate_photon_dose_rate(layers, energy_ev, geometry, buildup=None)\n--\n\n"
    "Calculate photon dose per source particle at the outer surface.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n\n" OMBREL_DOSE_DOC_TAIL("Photon")};

}  // namespace ombrel::py
