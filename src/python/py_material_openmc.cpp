#include "python/py_material_openmc.hpp"

#include <cstring>

#include "materials/material_import.hpp"
#include "python/py_material.hpp"

namespace ombrel::py {
namespace {

using material::DensityUnit;

const char kMaterial[] = "an openmc.Material (with nuclides, density and density_units)";
const char kNuclide[] = "nuclides of (name, percent, percent_type)";

// o.<name>; a missing attribute is the argument's conversion failure.
Ref attribute(PyObject* o, const char* name, const char* expected = kMaterial) {
    Ref value = Ref::steal_or_null(PyObject_GetAttrString(o, name));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
        PyErr_Clear();
        throw ConversionFailure{std::string("expected ") + expected + ", got '" + Py_TYPE(o)->tp_name +
                                "' without '" + name + "'"};
    }
    return value;
}

DensityUnit density_unit(const std::string& units) {
    if (units == "g/cm3" || units == "g/cc") return DensityUnit::GramPerCm3;
    if (units == "kg/m3") return DensityUnit::KilogramPerM3;
    if (units == "atom/b-cm") return DensityUnit::AtomPerBarnCm;
    if (units == "atom/cm3" || units == "atom/cc") return DensityUnit::AtomPerCm3;
    if (units == "sum") return DensityUnit::Sum;
    if (units == "macro") raise(PyExc_ValueError, "macroscopic data (density units 'macro') cannot be converted");
    raise(PyExc_ValueError, "unknown density units '" + units + "'");
}

// OpenMC's nuclide name as a key of this library: "Fe56" as it is, a natural element "C0"
// as "C"; metastable states ("Am242_m1") have no data here.
std::string key_of(const std::string& name) {
    if (name.find("_m") != std::string::npos)
        raise(PyExc_ValueError, "metastable nuclide '" + name + "' is not supported (data are for ground states)");
    if (name.size() >= 2 && name.back() == '0' && name.find_first_of("0123456789") == name.size() - 1)
        return name.substr(0, name.size() - 1);
    return name;
}

}  // namespace

const char kMaterialFromOpenmcDoc[] =
    "from_openmc(mat)\n--\n\n"
    "A Material from an openmc.Material: its nuclides (OpenMC expands elements into\n"
    "them) by atom ('ao') or weight ('wo') percent, and its density in g/cm3, g/cc or\n"
    "kg/m3, or as atom/b-cm, atom/cm3, atom/cc or 'sum', converted to g/cm3 with this\n"
    "library's atomic masses. OpenMC itself is not imported.\n\n"
    "Refused with ValueError: mixed 'ao' and 'wo' percents, metastable nuclides,\n"
    "macroscopic data, and nuclides this library does not know.";

PyObject* material_from_openmc(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        Arguments a("from_openmc", {"mat"}, 1, args, kwargs);
        const std::string units = a.convert(0, [](PyObject* o) { return as_string(attribute(o, "density_units").get()); });
        const DensityUnit unit = density_unit(units);
        Ref density_obj = a.convert(0, [](PyObject* o) { return attribute(o, "density"); });
        const double density = unit == DensityUnit::Sum ? 0.0 : a.convert(0, [&](PyObject*) {
            if (density_obj.get() == Py_None) throw ConversionFailure{"the material has no density"};
            return as_double(density_obj.get());
        });
        Ref nuclides = a.convert(0, [](PyObject* o) { return attribute(o, "nuclides"); });

        std::vector<material::NuclideAmount> amounts;
        std::string percent_type;
        a.convert(0, [&](PyObject*) {
            as_list(nuclides.get(), [&](PyObject* item) {
                const std::string name = as_string(attribute(item, "name", kNuclide).get());
                const double percent = as_double(attribute(item, "percent", kNuclide).get());
                const std::string type = as_string(attribute(item, "percent_type", kNuclide).get());
                if (type != "ao" && type != "wo")
                    raise(PyExc_ValueError, "percent type of '" + name + "' must be 'ao' or 'wo', got '" + type + "'");
                if (percent_type.empty()) percent_type = type;
                if (type != percent_type)
                    raise(PyExc_ValueError, "the material mixes atom ('ao') and weight ('wo') percents (at '" + name +
                                                "'); give them all one way");
                amounts.push_back({key_of(name), percent});
                return 0;
            });
            return 0;
        });
        auto made = material::material_from_amounts(std::move(amounts), percent_type == "wo", density, unit);
        if (const std::string* problem = std::get_if<std::string>(&made)) raise(PyExc_ValueError, *problem);
        PyTypeObject* type = material_type();
        if (!type) throw PythonError{};
        return box(type, std::move(std::get<material::Material>(made))).release();
    });
}

}  // namespace ombrel::py
