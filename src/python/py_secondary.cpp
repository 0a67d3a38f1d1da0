// calculate_secondary_photon_dose: the coupled neutron and secondary photon dose of a
// monoenergetic neutron source.
#include "python/py_secondary.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "python/py_buildup.hpp"
#include "python/py_functions.hpp"
#include "python/py_types.hpp"
#include "kernel/secondary_gamma.hpp"

namespace ombrel::py {
namespace {

PyObject* calculate_secondary_photon_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        // photon_buildup is keyword-only.
        refuse_extra_positional("calculate_secondary_photon_dose", args, 4);
        Arguments a("calculate_secondary_photon_dose",
                    {"layers", "source", "geometry", "neutron_buildup", "photon_buildup"}, 3, args, kwargs);
        std::vector<types::Layer> layers = layers_argument(a, 0);
        // Sources are immutable; the copy keeps the call independent of the object.
        const types::Source source = a.convert(1, [](PyObject* o) { return source_of(o); });
        const std::string geometry = a.to_string(2);
        PyObject* neutron_buildup = a.given(3) ? a.get(3) : nullptr;
        PyObject* photon_buildup = a.given(4) ? a.get(4) : nullptr;

        validate_dose_geometry(geometry);
        if (source.particle == types::Particle::Photon)
            raise(PyExc_ValueError, "calculate_secondary_photon_dose requires a neutron source");
        const auto* mono = std::get_if<types::Mono>(&source.energy);
        if (mono == nullptr) raise(PyExc_ValueError, "calculate_secondary_photon_dose requires a monoenergetic source");
        const double energy_ev = mono->energy_ev;

        const types::BuildupModel model = resolve_buildup_py(neutron_buildup, "dose-" + geometry + "-neutron");
        std::optional<types::BuildupModel> photon_model;
        if (photon_buildup) photon_model = resolve_buildup_py(photon_buildup, "dose-" + geometry + "-photon");
        // Every layer's capture lines cross the later layers: long enough to release the lock.
        const types::SecondaryGammaResult result = unwrap(without_gil([&] {
            return secondary_gamma::calculate_secondary_photon_dose_rate(layers, geometry, model, energy_ev,
                                                                         photon_model ? &*photon_model : nullptr);
        }));
        return wrap(result).release();
    });
}

}  // namespace

PyMethodDef calculate_secondary_photon_dose_def = {
    "calculate_secondary_photon_dose",
    as_method(calculate_secondary_photon_dose),
    kVarargsKeywords,
    "calculate_secondary_photon_dose(layers, source, geometry, neutron_buildup=None, *, photon_buildup=None)\n"
    "--\n"
    "\n"
    "Calculate coupled neutron \xe2\x86\x92 secondary photon dose per source particle.\n"
    "\n"
    "Apply an absolute source strength via\n"
    "`SecondaryGammaResult.scale(strength)` post-hoc.\n"
    "\n"
    "Args:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Monoenergetic neutron Source object.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    neutron_buildup: Optional BuildupModel, BuildupResult, or InterpolationResult\n"
    "        applied to the neutron component.\n"
    "    photon_buildup: Optional BuildupModel, BuildupResult, or InterpolationResult\n"
    "        (keyword only) applied to the secondary photons at the optical depth each\n"
    "        crosses; by default they reach the detector uncollided. BuildupModel.gp()\n"
    "        takes the factors of the outermost filled layer.\n"
    "\n"
    "Returns:\n"
    "    SecondaryGammaResult with neutron_dose, secondary_photon_dose, total_dose\n"
    "    (all per source particle) and total_distance_cm.\n"
    "\n"
    "The photons are born throughout each layer, in proportion to the uncollided\n"
    "neutron flux there times the neutron buildup, and reach the detector along\n"
    "straight rays through every layer. Photons of neutrons that scattered first are\n"
    "counted only as far as the neutron buildup stands in for them: where neutrons\n"
    "slow down before they are captured (hydrogenous and thick shields), the estimate\n"
    "is a lower bound, often by an order of magnitude. See docs/secondary_photons.md.\n"
    "\n"
    "Without neutron_buildup, neutron_dose is the dose of the uncollided neutrons only\n"
    "and total_dose is that plus the secondary photons': the neutrons that scattered\n"
    "in the shield are left out, and behind hydrogenous shields they give most of the\n"
    "dose. For an estimate with them pass a Monte Carlo BuildupResult (or a fit of\n"
    "them) as neutron_buildup, or use the transport estimate calculate_transport_dose.",
};

}  // namespace ombrel::py
