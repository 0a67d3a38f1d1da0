#include "python/py_types.hpp"

#include <cmath>
#include <cstdio>

#include "kernel/buildup_gp.hpp"
#include "python/float_arrays.hpp"
#include "number_format.hpp"
#include "python/pickling.hpp"
#include "python/py_functions.hpp"
#include "python/py_material.hpp"
#include "sources/spectrum_arrays.hpp"

namespace ombrel::py {

namespace {

// Casts for the method and getter tables.
// Creates a class once; later calls return the same type object.
PyTypeObject* class_once(PyTypeObject*& slot, const ClassSpec& spec) {
    if (!slot) slot = create_class(spec);
    return slot;
}

// ---- Layer ------------------------------------------------------------------------

PyObject* layer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("Layer", {"thickness", "material"}, 1, args, kwargs);
        const double thickness = a.to_double(0);
        std::optional<material::Material> material =
            a.optional(1, [](PyObject* o) -> material::Material { return material_of(o); });
        return box(type, unwrap(types::Layer::create(thickness, std::move(material)))).release();
    });
}

PyObject* layer_thickness(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<types::Layer>(self).thickness()).release(); });
}

PyObject* layer_has_material(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<types::Layer>(self).has_material()).release(); });
}

PyObject* layer_material(PyObject* self, void*) {
    return guard([&] {
        const material::Material* material = unbox<types::Layer>(self).material();
        if (!material) return none().release();
        PyTypeObject* type = material_type();
        if (!type) throw PythonError{};
        return box(type, *material).release();
    });
}

PyObject* layer_repr(PyObject* self) {
    return guard([&] {
        const types::Layer& layer = unbox<types::Layer>(self);
        return to_py("Layer(thickness=" + format_plain(layer.thickness()) +
                     (layer.has_material() ? ", material=...)" : ", void)"))
            .release();
    });
}

PyObject* layer_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        Ref material = Ref::steal(layer_material(self, nullptr));
        return reduce_value(class_object(Py_TYPE(self)),
                            tuple_of({to_py(unbox<types::Layer>(self).thickness()), std::move(material)}))
            .release();
    });
}

Ref layer_key(PyObject* self) {
    const types::Layer& layer = unbox<types::Layer>(self);
    const material::Material* material = layer.material();
    return tuple_of({to_py(layer.thickness()), material ? material_key(*material) : none()});
}

PyMethodDef layer_methods[] = {
    {"__reduce__", layer_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef layer_getset[] = {
    {"thickness", layer_thickness, nullptr, "Get the layer thickness in cm.", nullptr},
    {"has_material", layer_has_material, nullptr, "Check if this layer has a material (False = void).", nullptr},
    {"material", layer_material, nullptr, "Get the material (None for void layers).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* layer_slot = nullptr;

// ---- Source -----------------------------------------------------------------------

types::Particle parse_particle(const std::string& particle) {
    if (particle == "photon") return types::Particle::Photon;
    if (particle == "neutron") return types::Particle::Neutron;
    raise(PyExc_ValueError, "particle must be 'neutron' or 'photon', got '" + particle + "'");
}

// Warnings on a source that is valid but probably not meant: a single energy that looks
// like MeV (a neutron of 0.1 eV to 1 keV, a photon below 1 keV) and negative line weights.
void warn_source(const types::Source& source) {
    const char* particle = types::particle_name(source.particle);
    if (const auto* mono = std::get_if<types::Mono>(&source.energy)) {
        const double e = mono->energy_ev;
        const double lowest = source.particle == types::Particle::Neutron ? 0.1 : 0.0;
        if (e >= lowest && e > 0.0 && e < 1e3)
            warn_user("Source('" + std::string(particle) + "', " + format_plain(e) + "): energies are in eV, so this is a " +
                      format_plain(e) + " eV " + particle + "; for " + format_plain(e) + " MeV write " +
                      format_plain(e) + "e6");
        return;
    }
    const types::Spectrum& lines = std::get<types::Spectrum>(source.energy);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].second < 0.0) {
            warn_user("Source: line " + std::to_string(i) + " (" + format_plain(lines[i].first) +
                      " eV) has a negative weight, " + format_plain(lines[i].second) +
                      ": its dose is subtracted from the others'; weights are relative yields");
            return;
        }
}

PyObject* source_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("Source", {"particle", "energy"}, 2, args, kwargs);
        const types::Particle p = parse_particle(a.to_string(0));
        std::optional<types::EnergySpec> energy = read_energy(a.get(1));
        if (!energy) raise(PyExc_TypeError, "energy must be a float or list of (energy_eV, weight) tuples");
        Ref source = box(type, types::Source{std::move(*energy), p});
        warn_source(unbox<types::Source>(source.get()));
        return source.release();
    });
}

PyObject* source_particle(PyObject* self, void*) {
    return guard([&] { return to_py(types::particle_name(unbox<types::Source>(self).particle)).release(); });
}

PyObject* source_energy(PyObject* self, void*) {
    return guard([&] {
        const types::EnergySpec& energy = unbox<types::Source>(self).energy;
        if (const auto* mono = std::get_if<types::Mono>(&energy)) return to_py(mono->energy_ev).release();
        return to_py_list(std::get<types::Spectrum>(energy), [](const std::pair<double, double>& point) {
                   return tuple_of({to_py(point.first), to_py(point.second)});
               })
            .release();
    });
}

// A spectrum source from two one-dimensional arrays or sequences; `particle` by keyword only.
PyObject* source_from_arrays(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        refuse_extra_positional("from_arrays", args, 2);
        Arguments a("from_arrays", {"energies", "weights", "particle"}, 2, args, kwargs);
        // Both lengths are known and compared before either array is read.
        const auto energy_array = a.convert(0, [](PyObject* o) { return std::make_unique<FloatArray>(o); });
        const auto weight_array = a.convert(1, [](PyObject* o) { return std::make_unique<FloatArray>(o); });
        if (const std::optional<std::string> problem = types::length_mismatch(energy_array->size(), weight_array->size()))
            raise(PyExc_ValueError, *problem);
        const std::vector<double> energies = a.convert(0, [&](PyObject*) { return energy_array->read(); });
        const std::vector<double> weights = a.convert(1, [&](PyObject*) { return weight_array->read(); });
        const types::Particle particle = a.get(2) ? parse_particle(a.to_string(2)) : types::Particle::Photon;
        auto spectrum = types::spectrum_from_arrays(energies, weights);
        if (const std::string* problem = std::get_if<std::string>(&spectrum)) raise(PyExc_ValueError, *problem);
        PyTypeObject* type = source_type();
        if (!type) throw PythonError{};
        return box(type, types::Source{std::move(std::get<types::Spectrum>(spectrum)), particle}).release();
    });
}

// The energies (first) or weights of the lines as a tuple; a single energy is one line of weight 1.
template <bool Energies>
PyObject* source_column(PyObject* self, void*) {
    return guard([&] {
        const types::EnergySpec& energy = unbox<types::Source>(self).energy;
        if (const auto* mono = std::get_if<types::Mono>(&energy))
            return tuple_of({to_py(Energies ? mono->energy_ev : 1.0)}).release();
        const types::Spectrum& spectrum = std::get<types::Spectrum>(energy);
        Ref out = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(spectrum.size())));
        for (std::size_t i = 0; i < spectrum.size(); ++i)
            PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i),
                             to_py(Energies ? spectrum[i].first : spectrum[i].second).release());
        return out.release();
    });
}

PyObject* source_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        Ref particle = Ref::steal(source_particle(self, nullptr));
        Ref energy = Ref::steal(source_energy(self, nullptr));
        return reduce_value(class_object(Py_TYPE(self)), tuple_of({std::move(particle), std::move(energy)})).release();
    });
}

// (particle, energy) with a spectrum as a tuple of pairs.
Ref source_key(PyObject* self) {
    Ref particle = Ref::steal(source_particle(self, nullptr));
    Ref energy = Ref::steal(source_energy(self, nullptr));
    if (PyList_Check(energy.get())) energy = Ref::steal(PyList_AsTuple(energy.get()));
    return tuple_of({std::move(particle), std::move(energy)});
}

PyObject* source_repr(PyObject* self) {
    return guard([&] {
        const types::Source& source = unbox<types::Source>(self);
        std::string energy;
        if (const auto* mono = std::get_if<types::Mono>(&source.energy); mono && std::isnan(mono->energy_ev)) {
            energy = "NaN eV";  // spelled as every other number rendering spells it
        } else if (mono) {
            // Rounded to the nearest whole number, ties to even; infinities print as "inf".
            const int n = std::snprintf(nullptr, 0, "%.0f", mono->energy_ev);
            energy.resize(static_cast<size_t>(n) + 1);
            std::snprintf(energy.data(), energy.size(), "%.0f", mono->energy_ev);
            energy.resize(static_cast<size_t>(n));
            energy += " eV";
        } else {
            energy = std::to_string(std::get<types::Spectrum>(source.energy).size()) + " lines";
        }
        return to_py("Source(particle='" + std::string(types::particle_name(source.particle)) + "', energy=" +
                     energy + ")")
            .release();
    });
}

PyGetSetDef source_getset[] = {
    {"particle", source_particle, nullptr, "Get the particle type (\"neutron\" or \"photon\").", nullptr},
    {"energy", source_energy, nullptr,
     "Get the energy specification (eV).\n\n"
     "Returns a float (eV) for monoenergetic, or list of (energy_eV, weight) for a spectrum.",
     nullptr},
    {"energies", source_column<true>, nullptr,
     "The line energies in eV as a tuple, in stored order (one for a single energy).", nullptr},
    {"weights", source_column<false>, nullptr,
     "The line weights as a tuple, as given (1.0 for a single energy).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef source_methods[] = {
    {"from_arrays", as_method(source_from_arrays), kStaticVarargsKeywords,
     "from_arrays(energies, weights, *, particle=\"photon\")\n--\n\n"
     "A spectrum source from two one-dimensional arrays or sequences of equal length:\n"
     "the line energies in eV and their relative weights (numpy arrays, lists, ...).\n\n"
     "Unlike a list of pairs, the values are checked at once: energies finite and > 0,\n"
     "weights finite and >= 0 with a positive sum; otherwise ValueError naming the entry."},
    {"__reduce__", source_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* source_slot = nullptr;

// ---- BuildupModel -----------------------------------------------------------------

// The analytic models at the depths they are used at, up to 40 mean free paths: one that
// falls below 1 there (a negative slope, Taylor coefficients with swapped signs, a constant
// below 1) is probably a mistake, and gets a warning when it is made.
Ref checked_model(types::BuildupModel model) {
    double worst_x = 0.0, worst = 1.0;
    for (int i = 1; i <= 400; ++i) {
        const double x = 0.1 * i;
        const double b = model.factor(x);
        if (b < worst || std::isnan(b)) {
            worst = b, worst_x = x;
            if (std::isnan(b)) break;
        }
    }
    Ref out = wrap(model);
    char value[32];
    std::snprintf(value, sizeof value, "%.4g", worst);
    if (worst < 1.0 - 1e-9 || std::isnan(worst))
        warn_user(model.repr() + " gives a build-up factor below 1 (" + value + " at " + format_plain(worst_x) +
                  " mfp): doses come out below the uncollided ones, and may be negative; check the coefficients "
                  "and their signs");
    return out;
}

PyObject* buildup_none(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("none", {}, 0, args, kwargs);
        return wrap(types::BuildupModel::none()).release();
    });
}

PyObject* buildup_linear(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("linear", {"a"}, 1, args, kwargs);
        return checked_model(types::BuildupModel::linear(a.to_double(0))).release();
    });
}

PyObject* buildup_polynomial(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("polynomial", {"coeffs"}, 1, args, kwargs);
        return checked_model(types::BuildupModel::polynomial(a.to_list(0, as_double))).release();
    });
}

PyObject* buildup_taylor(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("taylor", {"a", "alpha1", "alpha2"}, 3, args, kwargs);
        const double coefficient = a.to_double(0);
        const double alpha1 = a.to_double(1);
        const double alpha2 = a.to_double(2);
        return checked_model(types::BuildupModel::taylor(coefficient, alpha1, alpha2)).release();
    });
}

PyObject* buildup_constant(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("constant", {"value"}, 1, args, kwargs);
        return checked_model(types::BuildupModel::constant(a.to_double(0))).release();
    });
}

PyObject* buildup_gp(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("gp", {"material"}, 0, args, kwargs);
        types::BuildupModel::Gp model;
        if (a.given(0)) {
            PyObject* o = a.get(0);
            if (PyUnicode_Check(o)) {
                model.entry = a.to_string(0);
                if (!buildup_gp::find_entry(model.entry))
                    raise(PyExc_ValueError, "unknown G-P buildup material: '" + model.entry +
                                                "' (expected one of " + buildup_gp::entry_names() + ")");
            } else {
                types::Layer unit(1.0, a.convert(0, [](PyObject* m) -> material::Material { return material_of(m); }));
                if (!unit.expansion().ok()) raise_calc_error(unit.expansion().error());
                model.material = std::move(unit);
            }
        }
        return wrap(types::BuildupModel{std::move(model)}).release();
    });
}

PyObject* buildup_factor(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("factor", {"mfp", "energy_ev"}, 1, args, kwargs);
        const double mfp = a.to_double(0);
        const std::optional<double> energy = a.optional(1, as_double);
        if (!(mfp >= 0.0) || std::isinf(mfp))
            raise(PyExc_ValueError, "mfp must be a finite depth >= 0, got " + format_plain(mfp));
        return to_py(unwrap(buildup_gp::model_factor(unbox<types::BuildupModel>(self), mfp, energy))).release();
    });
}

// The form's static method and its arguments (a polynomial's coefficients as a list, a G-P
// model's table entry or Material).
std::pair<const char*, Ref> buildup_form(PyObject* self) {
    using M = types::BuildupModel;
    const M::Form& form = unbox<M>(self).form;
    const char* name = "none";
    Ref args = Ref::steal(PyTuple_New(0));
    if (const auto* f = std::get_if<M::Linear>(&form)) {
        name = "linear";
        args = tuple_of({to_py(f->a)});
    } else if (const auto* f = std::get_if<M::Polynomial>(&form)) {
        name = "polynomial";
        args = tuple_of({to_py_list(f->coeffs)});
    } else if (const auto* f = std::get_if<M::Taylor>(&form)) {
        name = "taylor";
        args = tuple_of({to_py(f->a), to_py(f->alpha1), to_py(f->alpha2)});
    } else if (const auto* f = std::get_if<M::Constant>(&form)) {
        name = "constant";
        args = tuple_of({to_py(f->value)});
    } else if (const auto* f = std::get_if<M::Gp>(&form)) {
        name = "gp";
        if (!f->entry.empty()) {
            args = tuple_of({to_py(f->entry)});
        } else if (f->material) {
            PyTypeObject* type = material_type();
            if (!type) throw PythonError{};
            args = tuple_of({box(type, *f->material->material())});
        }
    }
    return {name, std::move(args)};
}

// Rebuilt by the static method of its form.
PyObject* buildup_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        auto [name, args] = buildup_form(self);
        return reduce_value(class_attribute(Py_TYPE(self), name), std::move(args)).release();
    });
}

Ref buildup_key(PyObject* self) {
    auto [name, args] = buildup_form(self);
    if (std::string_view(name) == "polynomial")
        args = tuple_of({Ref::steal(PyList_AsTuple(PyTuple_GET_ITEM(args.get(), 0)))});
    return tuple_of({to_py(name), std::move(args)});
}

PyObject* buildup_repr(PyObject* self) {
    return guard([&] { return to_py(unbox<types::BuildupModel>(self).repr()).release(); });
}

PyMethodDef buildup_methods[] = {
    {"none", as_method(buildup_none), kStaticVarargsKeywords, "none()\n--\n\nNo build-up correction (B = 1)."},
    {"linear", as_method(buildup_linear), kStaticVarargsKeywords, "linear(a)\n--\n\nLinear build-up: B = 1 + a * mu_t."},
    {"polynomial", as_method(buildup_polynomial), kStaticVarargsKeywords,
     "polynomial(coeffs)\n--\n\nPolynomial build-up: B = 1 + a1*(mu_t) + a2*(mu_t)^2 + ..."},
    {"taylor", as_method(buildup_taylor), kStaticVarargsKeywords,
     "taylor(a, alpha1, alpha2)\n--\n\nTaylor build-up: B = A*exp(-alpha1*mu_t) + (1-A)*exp(-alpha2*mu_t)."},
    {"constant", as_method(buildup_constant), kStaticVarargsKeywords,
     "constant(value)\n--\n\nConstant build-up: B = value (fixed scalar, e.g. from MC-computed buildup)."},
    {"gp", as_method(buildup_gp), kStaticVarargsKeywords,
     "gp(material=None)\n--\n\n"
     "Photon exposure build-up of the geometric-progression form (ANSI/ANS-6.4.3-1991\n"
     "coefficients, point isotropic source, infinite medium).\n\n"
     "material: a table entry (\"Fe\", \"Pb\", ... for 23 elements; \"air\", \"water\",\n"
     "\"concrete\"), a Material (coefficients interpolated at its equivalent atomic number:\n"
     "its element's Z when one element makes up 99 % of it, else from its ratio of\n"
     "incoherent to total attenuation, kept clear of its elements' K edges; README,\n"
     "\"Photon buildup\"), or None: each\n"
     "layer's own material, combined by Broder's rule,\n"
     "B = B_n(x_n) + sum over i < n of [B_i(x_i) - B_(i+1)(x_i)], layers counted from the\n"
     "source, x_i the depth at the outer face of layer i; void layers are skipped.\n\n"
     "Each energy of a spectrum gets its own factor. The depth x is the stack's optical\n"
     "thickness in the standard's mean free paths, which leave coherent scattering out;\n"
     "the uncollided term keeps the full attenuation. Coefficients are interpolated in\n"
     "ln E and held at 15 keV and 15 MeV outside that range; beyond 40 mfp ln B continues\n"
     "the line through B(35) and B(40). B is never below 1. Photons only: a neutron\n"
     "calculation raises ValueError."},
    {"factor", as_method(buildup_factor), kVarargsKeywords,
     "factor($self, mfp, energy_ev=None)\n--\n\n"
     "Build-up factor at a depth of mfp mean free paths (the optical thickness mu_t of\n"
     "the analytic forms). A G-P model needs energy_ev and a material; gp() without one\n"
     "depends on the layers of a calculation and raises ValueError."},
    {"__reduce__", buildup_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* buildup_slot = nullptr;

// ---- CalcResult -------------------------------------------------------------------

template <double types::CalcResult::*field>
PyObject* calc_field(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<types::CalcResult>(self).*field).release(); });
}

PyObject* calc_dose(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<types::CalcResult>(self).dose).release(); });
}

PyObject* calc_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("scale", {"strength"}, 1, args, kwargs);
        return wrap(unwrap(unbox<types::CalcResult>(self).scale(a.to_double(0)))).release();
    });
}

// The fields in declaration order; the private counterpart of `__reduce__`.
PyObject* calc_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("_restore", {"dose", "flux", "optical_thickness", "transmission_fraction", "buildup_factor",
                                 "total_distance_cm", "source_strength"},
                    7, args, kwargs);
        types::CalcResult r;
        r.dose = a.optional(0, as_double);
        r.flux = a.to_double(1);
        r.optical_thickness = a.to_double(2);
        r.transmission_fraction = a.to_double(3);
        r.buildup_factor = a.to_double(4);
        r.total_distance_cm = a.to_double(5);
        r.source_strength = a.to_double(6);
        return wrap(std::move(r)).release();
    });
}

PyObject* calc_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const types::CalcResult& r = unbox<types::CalcResult>(self);
        return reduce_value(class_attribute(Py_TYPE(self), "_restore"),
                            tuple_of({to_py(r.dose), to_py(r.flux), to_py(r.optical_thickness),
                                      to_py(r.transmission_fraction), to_py(r.buildup_factor),
                                      to_py(r.total_distance_cm), to_py(r.source_strength)}))
            .release();
    });
}

PyObject* calc_repr(PyObject* self) {
    return guard([&] { return to_py(unbox<types::CalcResult>(self).repr()).release(); });
}

PyGetSetDef calc_getset[] = {
    {"flux", calc_field<&types::CalcResult::flux>, nullptr,
     "Flux at the outer surface (geometry \u00d7 transmission \u00d7 B). Per source\n"
     "particle when `source_strength == 1.0`; otherwise scaled by that\n"
     "strength.",
     nullptr},
    {"dose", calc_dose, nullptr,
     "Dose at the outer surface (None if dose conversion was not applied).\n"
     "Per source particle when `source_strength == 1.0`; otherwise scaled\n"
     "by that strength. The unit follows the unit of the strength supplied:\n"
     "particles/sec gives Sv/s, particles/hr gives Sv/hr, particles/shot\n"
     "gives Sv/shot.",
     nullptr},
    {"optical_thickness", calc_field<&types::CalcResult::optical_thickness>, nullptr,
     "Total optical thickness (sum of \u03a3_r,i \u00d7 t_i).\n\n"
     "For a spectrum: the mean of the lines' optical thicknesses, weighted by their\n"
     "normalised weights (not by their dose).",
     nullptr},
    {"transmission_fraction", calc_field<&types::CalcResult::transmission_fraction>, nullptr,
     "Transmission fraction exp(-optical_thickness).\n\n"
     "For a spectrum: the mean of the lines' exp(-\u03c4_i), weighted by their\n"
     "normalised weights; not exp(-optical_thickness), and not weighted by dose.",
     nullptr},
    {"buildup_factor", calc_field<&types::CalcResult::buildup_factor>, nullptr,
     "Build-up factor applied.\n\n"
     "For a spectrum: the mean of the lines' factors, weighted by their normalised\n"
     "weights; not dose / uncollided dose. That ratio is the dose of this result\n"
     "over the dose of the same calculation with buildup=None.",
     nullptr},
    {"total_distance_cm", calc_field<&types::CalcResult::total_distance_cm>, nullptr,
     "Total distance from source to outer surface (cm).", nullptr},
    {"source_strength", calc_field<&types::CalcResult::source_strength>, nullptr,
     "Source strength baked into `flux` and `dose`. 1.0 means per source\n"
     "particle (unscaled).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef calc_methods[] = {
    {"scale", as_method(calc_scale), kVarargsKeywords,
     "scale($self, strength)\n--\n\n"
     "Scale the per-source-particle flux and dose by an absolute source\n"
     "strength. Returns a new CalcResult; the original is unchanged. Calling\n"
     "`.scale()` again replaces the previous strength rather than compounding."},
    {"_restore", as_method(calc_restore), kStaticVarargsKeywords, nullptr},
    {"__reduce__", calc_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* calc_slot = nullptr;

// ---- SecondaryGammaResult ---------------------------------------------------------

template <double types::SecondaryGammaResult::*field>
PyObject* gamma_field(PyObject* self, void*) {
    return guard([&] { return to_py(unbox<types::SecondaryGammaResult>(self).*field).release(); });
}

PyObject* gamma_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("scale", {"strength"}, 1, args, kwargs);
        return wrap(unwrap(unbox<types::SecondaryGammaResult>(self).scale(a.to_double(0)))).release();
    });
}

PyObject* gamma_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("_restore",
                    {"neutron_dose", "secondary_photon_dose", "total_dose", "total_distance_cm", "source_strength"}, 5,
                    args, kwargs);
        types::SecondaryGammaResult r;
        r.neutron_dose = a.to_double(0);
        r.secondary_photon_dose = a.to_double(1);
        r.total_dose = a.to_double(2);
        r.total_distance_cm = a.to_double(3);
        r.source_strength = a.to_double(4);
        return wrap(std::move(r)).release();
    });
}

PyObject* gamma_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        const types::SecondaryGammaResult& r = unbox<types::SecondaryGammaResult>(self);
        return reduce_value(class_attribute(Py_TYPE(self), "_restore"),
                            tuple_of({to_py(r.neutron_dose), to_py(r.secondary_photon_dose), to_py(r.total_dose),
                                      to_py(r.total_distance_cm), to_py(r.source_strength)}))
            .release();
    });
}

PyObject* gamma_repr(PyObject* self) {
    return guard([&] { return to_py(unbox<types::SecondaryGammaResult>(self).repr()).release(); });
}

PyGetSetDef gamma_getset[] = {
    {"neutron_dose", gamma_field<&types::SecondaryGammaResult::neutron_dose>, nullptr,
     "Direct (uncollided) neutron dose at the detector. Per source particle\n"
     "when `source_strength == 1.0`.\n\n"
     "With a neutron buildup, the uncollided dose times that factor; without one,\n"
     "the neutrons that scattered in the shield are not in it.",
     nullptr},
    {"secondary_photon_dose", gamma_field<&types::SecondaryGammaResult::secondary_photon_dose>, nullptr,
     "Secondary gamma dose at the detector. Per source particle when\n"
     "`source_strength == 1.0`.",
     nullptr},
    {"total_dose", gamma_field<&types::SecondaryGammaResult::total_dose>, nullptr,
     "Total dose: neutron + secondary gamma. Per source particle when\n"
     "`source_strength == 1.0`.\n\n"
     "The sum of neutron_dose and secondary_photon_dose: without a neutron buildup\n"
     "it leaves out the dose of the neutrons that scattered in the shield.",
     nullptr},
    {"total_distance_cm", gamma_field<&types::SecondaryGammaResult::total_distance_cm>, nullptr,
     "Total distance from source to detector (cm).", nullptr},
    {"source_strength", gamma_field<&types::SecondaryGammaResult::source_strength>, nullptr,
     "Source strength baked into the dose fields. 1.0 means per source\n"
     "particle (unscaled).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef gamma_methods[] = {
    {"scale", as_method(gamma_scale), kVarargsKeywords,
     "scale($self, strength)\n--\n\n"
     "Scale the per-source-particle doses by an absolute source strength.\n"
     "Returns a new SecondaryGammaResult; calling `.scale()` again replaces\n"
     "the previous strength rather than compounding."},
    {"_restore", as_method(gamma_restore), kStaticVarargsKeywords, nullptr},
    {"__reduce__", gamma_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* gamma_slot = nullptr;

}  // namespace

// ---- Type objects ---------------------------------------------------------------------

PyTypeObject* layer_type() {
    return class_once(layer_slot, ClassSpec{
        .name = "Layer",
        .doc = "Layer(thickness, material=None)\n--\n\n"
               "A spherical shell layer with thickness (cm) and optional material.\n\n"
               "Layers stack outward from the source. A layer with no material is void.\n\n"
               "Args:\n"
               "    thickness: Layer thickness in cm.\n"
               "    material: Material filling the layer, or None for a void layer.",
        .methods = layer_methods,
        .getset = layer_getset,
        .new_fn = layer_new,
        .repr = layer_repr,
        .richcompare = compare_values<types::Layer>,
        .hash = hash_by_key<layer_key>,
        .dealloc = dealloc_boxed<types::Layer>,
        .basicsize = sizeof(PyLayer),
    });
}

PyTypeObject* source_type() {
    return class_once(source_slot, ClassSpec{
        .name = "Source",
        .doc = "Source(particle, energy)\n--\n\n"
               "A radiation source with particle type and energy (eV).\n\n"
               "Args:\n"
               "    particle: \"neutron\" or \"photon\".\n"
               "    energy: Energy in eV (float), or list of (energy_eV, weight) tuples for a spectrum.",
        .methods = source_methods,
        .getset = source_getset,
        .new_fn = source_new,
        .repr = source_repr,
        .richcompare = compare_values<types::Source>,
        .hash = hash_by_key<source_key>,
        .dealloc = dealloc_boxed<types::Source>,
        .basicsize = sizeof(PySource),
    });
}

PyTypeObject* buildup_model_type() {
    return class_once(buildup_slot, ClassSpec{
        .name = "BuildupModel",
        .doc = "Build-up factor model.",
        .methods = buildup_methods,
        .repr = buildup_repr,
        .richcompare = compare_values<types::BuildupModel>,
        .hash = hash_by_key<buildup_key>,
        .dealloc = dealloc_boxed<types::BuildupModel>,
        .basicsize = sizeof(PyBuildupModel),
    });
}

PyTypeObject* calc_result_type() {
    return class_once(calc_slot, ClassSpec{
        .name = "CalcResult",
        .doc = "Result of a flux or dose calculation.",
        .methods = calc_methods,
        .getset = calc_getset,
        .repr = calc_repr,
        .dealloc = dealloc_boxed<types::CalcResult>,
        .basicsize = sizeof(PyCalcResult),
    });
}

PyTypeObject* secondary_gamma_result_type() {
    return class_once(gamma_slot, ClassSpec{
        .name = "SecondaryGammaResult",
        .doc = "Result of a coupled neutron \u2192 gamma dose calculation.\n\n"
               "Without a neutron buildup, neutron_dose (and so total_dose) counts the\n"
               "uncollided neutrons only; see calculate_secondary_photon_dose.",
        .methods = gamma_methods,
        .getset = gamma_getset,
        .repr = gamma_repr,
        .dealloc = dealloc_boxed<types::SecondaryGammaResult>,
        .basicsize = sizeof(PySecondaryGammaResult),
    });
}

namespace {

PyTypeObject* checked(PyTypeObject* type) {
    if (!type) throw PythonError{};
    return type;
}

}  // namespace

Ref wrap(types::CalcResult value) { return box(checked(calc_result_type()), std::move(value)); }
Ref wrap(types::SecondaryGammaResult value) {
    return box(checked(secondary_gamma_result_type()), std::move(value));
}
Ref wrap(types::BuildupModel value) { return box(checked(buildup_model_type()), std::move(value)); }

}  // namespace ombrel::py
