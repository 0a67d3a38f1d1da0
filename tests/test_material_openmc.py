"""Material.from_openmc: OpenMC materials read by duck typing, densities converted to g/cm3."""
import pickle
from typing import NamedTuple

import pytest

from ombrel_core import Material

AVOGADRO = 6.02214076e23
H1, O16 = 1.00782503223, 15.99491461957  # g/mol (AME2020; the module's table agrees to 1e-7)


class Nuclide(NamedTuple):  # the shape of openmc.material.NuclideTuple
    name: str
    percent: float
    percent_type: str


class FakeMaterial:
    """What Material.from_openmc reads of an openmc.Material."""

    def __init__(self, nuclides, density, density_units):
        self.nuclides = [Nuclide(*n) for n in nuclides]
        self.density = density
        self.density_units = density_units


def water(density, units, percent_type="ao", amounts=(2.0, 1.0)):
    return FakeMaterial([("H1", amounts[0], percent_type), ("O16", amounts[1], percent_type)], density, units)


@pytest.mark.parametrize("units, density", [("g/cm3", 7.874), ("g/cc", 7.874), ("kg/m3", 7874.0)])
def test_mass_densities_are_taken_as_given(units, density):
    iron = FakeMaterial([("Fe54", 5.845, "ao"), ("Fe56", 91.754, "ao"), ("Fe57", 2.119, "ao"),
                         ("Fe58", 0.282, "ao")], density, units)
    m = Material.from_openmc(iron)
    assert m.fraction == "atom"
    assert m.composition == {"Fe54": 5.845, "Fe56": 91.754, "Fe57": 2.119, "Fe58": 0.282}
    assert m.density == pytest.approx(7.874, rel=1e-15, abs=0)
    natural = Material({"Fe": 1.0}, 7.874).nuclide_mass_fractions()
    assert m.nuclide_mass_fractions() == pytest.approx(natural, rel=2e-3, abs=0)


def test_weight_percents_give_a_mass_fraction_material():
    m = Material.from_openmc(water(1.0, "g/cm3", "wo", (11.19, 88.81)))
    assert (m.fraction, m.composition) == ("mass", {"H1": 11.19, "O16": 88.81})
    assert m.nuclide_mass_fractions() == pytest.approx({"H1": 0.1119, "O16": 0.8881}, rel=1e-12, abs=0)


def test_atom_densities_become_mass_densities():
    by_hand = (0.0668 * H1 + 0.0334 * O16) * 1e24 / AVOGADRO
    densities = [
        Material.from_openmc(water(None, "sum", amounts=(0.0668, 0.0334))).density,
        Material.from_openmc(water(0.1002, "atom/b-cm")).density,
        Material.from_openmc(water(0.1002e24, "atom/cm3")).density,
        Material.from_openmc(water(0.1002e24, "atom/cc")).density,
    ]
    assert densities == pytest.approx([by_hand] * 4, rel=1e-7, abs=0)
    assert len(set(densities)) == 1


def test_weight_percents_with_an_atom_density():
    m = Material.from_openmc(water(0.1, "atom/b-cm", "wo", (1.0, 8.0)))
    mean_mass = 9.0 / (1.0 / H1 + 8.0 / O16)
    assert m.density == pytest.approx(0.1e24 * mean_mass / AVOGADRO, rel=1e-7, abs=0)


def test_natural_elements_and_repeated_nuclides():
    m = Material.from_openmc(FakeMaterial([("C0", 1.0, "ao"), ("H1", 1.0, "ao"), ("H1", 1.0, "ao")], 0.9, "g/cc"))
    assert list(m.composition.items()) == [("C", 1.0), ("H1", 2.0)]
    assert pickle.loads(pickle.dumps(m)) == m


@pytest.mark.parametrize("mat, message", [
    (FakeMaterial([("H1", 2.0, "ao"), ("O16", 1.0, "wo")], 1.0, "g/cm3"), r"mixes atom \('ao'\) and weight"),
    (FakeMaterial([("Am242_m1", 1.0, "ao")], 1.0, "g/cm3"), "metastable nuclide 'Am242_m1'"),
    (FakeMaterial([], 1.0, "macro"), "macroscopic data"),
    (water(1.0, "lb/ft3"), "unknown density units 'lb/ft3'"),
    (water(None, "sum", "wo"), "'sum' need atom amounts"),
    (water(0.0, "g/cm3"), "density must be finite and > 0, got 0"),
    (water(float("nan"), "atom/b-cm"), "got NaN"),
    (water(1.0, "g/cm3", amounts=(2.0, 0.0)), "amount of 'O16' must be finite and > 0, got 0"),
    (FakeMaterial([], 1.0, "g/cm3"), "has no nuclides"),
    (FakeMaterial([("Xx99", 1.0, "ao")], 1.0, "g/cm3"), "Xx"),
    (FakeMaterial([("H1", 1.0, "vo")], 1.0, "g/cm3"), "must be 'ao' or 'wo', got 'vo'"),
])
def test_refused_materials(mat, message):
    with pytest.raises(ValueError, match=message):
        Material.from_openmc(mat)


@pytest.mark.parametrize("mat, message", [
    (1.0, "argument 'mat': expected an openmc.Material"),
    (water(None, "g/cm3"), "argument 'mat': the material has no density"),
    (FakeMaterial([("H1", "x", "ao")], 1.0, "g/cm3"), "argument 'mat'"),
])
def test_objects_of_another_shape(mat, message):
    with pytest.raises(TypeError, match=message):
        Material.from_openmc(mat)


def test_nuclides_must_have_the_named_fields():
    mat = water(1.0, "g/cm3")
    mat.nuclides = [("H1", 1.0, "ao")]
    with pytest.raises(TypeError, match="expected nuclides of .name, percent, percent_type., got 'tuple'"):
        Material.from_openmc(mat)


def test_a_real_openmc_material():
    openmc = pytest.importorskip("openmc")
    concrete = openmc.Material()
    concrete.add_elements_from_formula("H2O", percent_type="ao")
    concrete.add_element("Ca", 0.1, "ao")
    concrete.set_density("atom/b-cm", 0.1)
    m = Material.from_openmc(concrete)
    assert m.density == pytest.approx(concrete.get_mass_density(), rel=1e-4, abs=0)
