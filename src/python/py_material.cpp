#include "python/py_material.hpp"
#include "python/quoting.hpp"

#include <cstdio>
#include <stdexcept>

#include "materials/composition.hpp"
#include "number_format.hpp"
#include "python/pickling.hpp"
#include "python/py_material_openmc.hpp"

namespace ombrel::py {
namespace {

using material::Material;


Ref pairs_to_dict(const std::vector<std::pair<std::string, double>>& pairs) {
    Ref dict = Ref::steal(PyDict_New());
    for (const auto& [key, value] : pairs) {
        Ref k = to_py(key), v = to_py(value);
        if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) throw PythonError{};
    }
    return dict;
}

PyObject* require_dict(PyObject* o) {
    if (!PyDict_Check(o)) fail_conversion(o, "PyDict");
    return o;
}

// The dict's items in dict order; keys must be str, values floats. A value's __float__ may
// run arbitrary code, so the keys are taken first and the dict must keep its size and key
// set until every item has been read.
Material::Composition read_composition(PyObject* dict) {
    Ref keys = Ref::steal(PyDict_Keys(dict));
    const Py_ssize_t size = PyList_GET_SIZE(keys.get());
    Material::Composition out;
    out.reserve(static_cast<size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref key = Ref::borrow(PyList_GET_ITEM(keys.get(), i));
        std::string name = as_string(key.get());
        Ref value = Ref::borrow(PyDict_GetItemWithError(dict, key.get()));
        if (!value) {
            check_python_error();
            throw std::runtime_error("dictionary keys changed during iteration");
        }
        const double fraction = as_double(value.get());
        if (PyDict_GET_SIZE(dict) != size) throw std::runtime_error("dictionary changed size during iteration");
        out.emplace_back(std::move(name), fraction);
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        const int present = PyDict_Contains(dict, PyList_GET_ITEM(keys.get(), i));
        if (present < 0) throw PythonError{};
        if (present == 0) throw std::runtime_error("dictionary keys changed during iteration");
    }
    return out;
}

// The constructor's reading; `warn` says what in the input is probably not meant (Material::reading_notes).
PyObject* make_material(PyTypeObject* type, const char* name, PyObject* args, PyObject* kwargs, bool warn) {
    Arguments a(name, {"composition", "density", "fraction"}, 2, args, kwargs);
    PyObject* dict = a.convert(0, require_dict);
    const double density = a.to_double(1);
    // An explicit None is not the default: it must be a str like any other value.
    std::string fraction = a.get(2) ? a.to_string(2) : std::string("mass");
    Material::Composition composition = read_composition(dict);
    std::vector<std::string> notes;
    if (warn) notes = Material::reading_notes(composition, fraction);
    Ref material = box(type, unwrap(Material::create(std::move(composition), std::move(fraction), density)));
    // Valid input that may not mean what it seems: said once, when the material is made.
    for (const auto& note : notes) warn_user(note);
    return material.release();
}

PyObject* material_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] { return make_material(type, "Material", args, kwargs, true); });
}

// Unpickling and copying: the material was read (and any warning given) when it was first made;
// a mix's nuclide keys ("H2") are meant as written.
PyObject* material_restore(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] { return make_material(material_type(), "_restore", args, kwargs, false); });
}

PyObject* material_repr(PyObject* self) {
    return guard([&] {
        SharedBorrow borrow(borrow_flag<Material>(self));
        const Material& m = unbox<Material>(self);
        std::string text = "Material(composition=[";
        bool first = true;
        for (const auto& [key, fraction] : m.composition()) {
            if (!first) text += ", ";
            first = false;
            text += '(';
            text += debug_quoted(key);
            text += ", ";
            text += format_list_number(fraction);
            text += ')';
        }
        text += "], density=" + format_plain(m.density()) + ", fraction='" + m.fraction() + "')";
        return to_py(text).release();
    });
}

PyObject* get_density(PyObject* self, void*) {
    return guard([&] {
        SharedBorrow borrow(borrow_flag<Material>(self));
        return to_py(unbox<Material>(self).density()).release();
    });
}

PyObject* get_composition(PyObject* self, void*) {
    return guard([&] {
        SharedBorrow borrow(borrow_flag<Material>(self));
        return pairs_to_dict(unbox<Material>(self).composition()).release();
    });
}

PyObject* get_fraction(PyObject* self, void*) {
    return guard([&] {
        SharedBorrow borrow(borrow_flag<Material>(self));
        return to_py(unbox<Material>(self).fraction()).release();
    });
}

PyObject* nuclide_mass_fractions(PyObject* self, PyObject*) {
    return guard([&] {
        SharedBorrow borrow(borrow_flag<Material>(self));
        return pairs_to_dict(unwrap(unbox<Material>(self).mass_fractions())).release();
    });
}

template <Result<Material> (*Mix)(const Material&, double, const Material&, double)>
PyObject* mix(const char* name, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a(name, {"mat_a", "frac_a", "mat_b", "frac_b"}, 4, args, kwargs);
        const Material mat_a = a.convert(0, material_of);
        const double frac_a = a.to_double(1);
        const Material mat_b = a.convert(2, material_of);
        const double frac_b = a.to_double(3);
        return box(material_type(), unwrap(Mix(mat_a, frac_a, mat_b, frac_b))).release();
    });
}

PyObject* mass_mix(PyObject*, PyObject* args, PyObject* kwargs) {
    return mix<&Material::mass_mix>("mass_mix", args, kwargs);
}

PyObject* volume_mix(PyObject*, PyObject* args, PyObject* kwargs) {
    return mix<&Material::volume_mix>("volume_mix", args, kwargs);
}

// Rebuilt like the constructor (without its reading warnings) from the stored composition (a dict keeps its order), density
// and fraction type.
PyObject* material_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        SharedBorrow borrow(borrow_flag<Material>(self));
        const Material& m = unbox<Material>(self);
        return reduce_value(class_attribute(Py_TYPE(self), "_restore"),
                            tuple_of({pairs_to_dict(m.composition()), to_py(m.density()), to_py(m.fraction())}))
            .release();
    });
}

Ref material_hash_key(PyObject* self) { return material_key(unbox<Material>(self)); }

PyGetSetDef getset[] = {
    {"density", get_density, nullptr, "Get the density in g/cm\u00b3.", nullptr},
    {"composition", get_composition, nullptr, "Get the composition as a dict.", nullptr},
    {"fraction", get_fraction, nullptr, "Get the fraction type (\"mass\" or \"atom\").", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"nuclide_mass_fractions", nuclide_mass_fractions, METH_NOARGS,
     "nuclide_mass_fractions($self)\n--\n\n"
     "Get the resolved nuclide-level mass fractions as a dict.\n\n"
     "All composition entries (elements, nuclides, formulas) are expanded\n"
     "to individual nuclides with normalized mass fractions summing to 1.0."},
    {"__reduce__", material_reduce, METH_NOARGS, nullptr},
    {"_restore", as_method(material_restore), kStaticVarargsKeywords, nullptr},
    {"from_openmc", as_method(material_from_openmc), kStaticVarargsKeywords, kMaterialFromOpenmcDoc},
    {"mass_mix", as_method(mass_mix),
     kStaticVarargsKeywords,
     "mass_mix(mat_a, frac_a, mat_b, frac_b)\n--\n\n"
     "Mix two materials by mass fraction.\n\n"
     "The density follows the volume-additive rule (1 / rho_mix = w_a / rho_a + w_b / rho_b).\n"
     "Fractions are normalized if they do not sum to 1."},
    {"volume_mix", as_method(volume_mix),
     kStaticVarargsKeywords,
     "volume_mix(mat_a, frac_a, mat_b, frac_b)\n--\n\n"
     "Mix two materials by volume fraction.\n\n"
     "A volume-weighted combination: the density is the volume-averaged density.\n"
     "Fractions are normalized if they do not sum to 1."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

Ref material_key(const Material& m) {
    Ref pairs = to_py_list(m.composition(), [](const std::pair<std::string, double>& pair) {
        return tuple_of({to_py(pair.first), to_py(pair.second)});
    });
    return tuple_of({Ref::steal(PyList_AsTuple(pairs.get())), to_py(m.density()), to_py(m.fraction())});
}

PyTypeObject* material_type() {
    static PyTypeObject* type = create_class(ClassSpec{
        .name = "Material",
        .doc = "Material(composition, density, fraction=\"mass\")\n--\n\n"
               "A shield material: a composition of nuclides, elements or chemical formulas\n"
               "by mass or atom fraction, and a density in g/cm\u00b3.",
        .methods = methods,
        .getset = getset,
        .new_fn = material_new,
        .repr = material_repr,
        .richcompare = compare_values<Material>,
        .hash = hash_by_key<material_hash_key>,
        .dealloc = dealloc_boxed<Material>,
        .basicsize = static_cast<int>(sizeof(PyMaterial)),
    });
    return type;
}

}  // namespace ombrel::py
