"""Material: composition expansion to nuclide mass fractions, mixing, errors and reprs."""
import math
import re

import pytest

from ombrel_core import Material

# Atomic masses and natural abundances of hydrogen and oxygen, for hand-computed fractions.
H = {"H1": (1.007825, 0.999885), "H2": (2.014102, 0.000115)}
O = {"O16": (15.994915, 0.99757), "O17": (16.999132, 0.00038), "O18": (17.99916, 0.00205)}

CONCRETE = {  # "Concrete, Ordinary" (NIST), mass fractions, 2.3 g/cm3
    "H": 0.0221, "C": 0.002484, "O": 0.57493, "Na": 0.015208, "Mg": 0.001266, "Al": 0.019953,
    "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435,
}
STEEL = {  # stainless steel 304, mass fractions, 8.0 g/cm3
    "C": 0.0004, "Si": 0.005, "P": 0.00023, "S": 0.00015, "Cr": 0.19, "Mn": 0.01, "Fe": 0.70173, "Ni": 0.0925,
}


def element_of(nuclide):
    return re.match(r"[A-Z][a-z]*", nuclide).group(0)


def by_element(fractions):
    out = {}
    for nuclide, x in fractions.items():
        out[element_of(nuclide)] = out.get(element_of(nuclide), 0.0) + x
    return out


def assert_same_fractions(a, b, rel=1e-12):
    assert a.keys() == b.keys()
    for k in a:
        assert a[k] == pytest.approx(b[k], rel=rel, abs=1e-15), k


def test_water_by_hand():
    weights = {n: 2 * m * f for n, (m, f) in H.items()} | {n: m * f for n, (m, f) in O.items()}
    total = sum(weights.values())
    got = Material({"H2O": 1.0}, 1.0).nuclide_mass_fractions()
    assert_same_fractions(got, {n: w / total for n, w in weights.items()})
    assert sorted(got) == list(got) == ["H1", "H2", "O16", "O17", "O18"]
    assert math.fsum(got.values()) == pytest.approx(1.0, abs=1e-15)


@pytest.mark.parametrize("composition", [CONCRETE, STEEL], ids=["concrete", "steel"])
def test_element_mass_fractions_are_preserved(composition):
    got = Material(composition, 2.3).nuclide_mass_fractions()
    total = sum(composition.values())
    assert math.fsum(got.values()) == pytest.approx(1.0, abs=1e-14)
    assert_same_fractions(by_element(got), {e: x / total for e, x in composition.items()}, rel=1e-12)
    assert all(x > 0 for x in got.values())


@pytest.mark.parametrize("a, b", [
    (({"H": 2, "O": 1}, "atom"), ({"H2O": 1}, "mass")),
    (({"H2O": 1}, "atom"), ({"H2O": 1}, "mass")),
    (({"Fe": 2, "C": 2}, "mass"), ({"Fe": 1, "C": 1}, "mass")),
    (({"Fe": 2, "C": 2}, "atom"), ({"Fe": 1, "C": 1}, "atom")),
    (({"CH3CH3": 1}, "mass"), ({"C2H6": 1}, "mass")),
    (({"O2": 1}, "mass"), ({"O": 1}, "mass")),
], ids=["atoms-vs-formula", "single-key", "mass-scale", "atom-scale", "repeated-element", "diatomic"])
def test_equivalent_compositions(a, b):
    fa = Material(a[0], 1.0, a[1]).nuclide_mass_fractions()
    fb = Material(b[0], 1.0, b[1]).nuclide_mass_fractions()
    assert_same_fractions(fa, fb)


def test_atom_fractions_weigh_by_mass():
    # One atom of H per atom of Pb: hydrogen carries about 1/209 of the mass.
    got = by_element(Material({"H": 1, "Pb": 1}, 1.0, "atom").nuclide_mass_fractions())
    assert got["H"] == pytest.approx(1.00794 / (1.00794 + 207.2), rel=1e-4)
    assert by_element(Material({"H": 1, "Pb": 1}, 1.0, "mass").nuclide_mass_fractions())["H"] == pytest.approx(0.5)


def test_nuclide_and_element_of_same_nuclide_merge():
    got = Material({"Fe": 0.5, "Fe56": 0.5}, 7.9).nuclide_mass_fractions()
    fe = Material({"Fe": 1.0}, 7.9).nuclide_mass_fractions()
    assert list(got) == ["Fe54", "Fe56", "Fe57", "Fe58"]
    assert got["Fe56"] == pytest.approx(0.5 + 0.5 * fe["Fe56"], rel=1e-14)


@pytest.mark.parametrize("key, nuclides", [
    ("H2", ["H2"]),               # a nuclide name is never a formula
    ("C12", ["C12"]),
    ("Tc99", ["Tc99"]),
    ("C13H", ["C12", "C13", "H1", "H2"]),  # not a nuclide name: 13 carbon, 1 hydrogen
    ("Co", ["Co59"]),             # cobalt, not carbon and oxygen
    ("CO", ["C12", "C13", "O16", "O17", "O18"]),
    ("O.5Fe.5", ["Fe54", "Fe56", "Fe57", "Fe58", "O16", "O17", "O18"]),
])
@pytest.mark.filterwarnings("ignore:composition key:UserWarning")  # "H2" and "CO" warn, as they should
def test_key_reading(key, nuclides):
    assert list(Material({key: 1.0}, 1.0).nuclide_mass_fractions()) == nuclides


PARSE = "failed to parse chemical formula: "


@pytest.mark.parametrize("key, message", [
    ("", PARSE + "empty formula: ''"),
    ("h2o", PARSE + "unexpected character 'h' at position 0 in 'h2o'"),
    ("H2 O", PARSE + "unexpected character ' ' at position 2 in 'H2 O'"),
    ("Fe(OH)3", PARSE + "unexpected character '(' at position 2 in 'Fe(OH)3'"),
    ("Ag110_m1", PARSE + "unexpected character '_' at position 5 in 'Ag110_m1'"),
    ("H1.2.3", PARSE + "invalid number '1.2.3' in 'H1.2.3'"),
    ("O.", PARSE + "invalid number '.' in 'O.'"),
    # Positions count characters, and the whole character is quoted.
    ("H₂O", PARSE + "unexpected character '₂' at position 1 in 'H₂O'"),
    ("ÅlO", PARSE + "unexpected character 'Å' at position 0 in 'ÅlO'"),
    ("Fe₂O😀", PARSE + "unexpected character '₂' at position 2 in 'Fe₂O😀'"),
    ("H2O😀", PARSE + "unexpected character '😀' at position 3 in 'H2O😀'"),
    ("CaCO3·H2O", PARSE + "unexpected character '·' at position 5 in 'CaCO3·H2O'"),
    # A parse error wins over an element without natural composition earlier in the key.
    ("TcH2 O", PARSE + "unexpected character ' ' at position 4 in 'TcH2 O'"),
    ("Xx2", "unknown element: Xx"),
    ("H2Xx", "unknown element: Xx"),
    ("Xx", "unknown element: Xx"),
    ("Tc", "unknown element: Tc"),
    ("PuO2", "unknown element: Pu"),
])
def test_expansion_errors_surface_at_first_use(key, message):
    m = Material({"H2O": 1.0, key: 0.5}, 1.0)  # keys are not expanded by the constructor
    with pytest.raises(ValueError) as err:
        m.nuclide_mass_fractions()
    assert err.value.args == (message,)


@pytest.mark.parametrize("args, kwargs, message", [
    (({}, 1.0), {}, "invalid composition: fractions must be > 0"),
    (({"Fe": 0.0}, 1.0), {}, "invalid composition: fractions must be > 0"),
    (({"Fe": 1.0, "C": -1.0}, 1.0), {}, "invalid composition: fractions must be > 0"),
    (({"Fe": 1.0}, 0.0), {}, "invalid density: 0 g/cm³ (must be > 0)"),
    (({"Fe": 1.0}, -1.5), {}, "invalid density: -1.5 g/cm³ (must be > 0)"),
    (({"Fe": 1.0}, 1e-5 * -1), {}, "invalid density: -0.00001 g/cm³ (must be > 0)"),
    (({}, 0.0), {}, "invalid density: 0 g/cm³ (must be > 0)"),  # density is checked first
    # Not-a-number and infinity are neither densities nor fractions.
    (({"Fe": 1.0}, math.nan), {}, "invalid density: NaN g/cm³ (must be > 0)"),
    (({"Fe": 1.0}, math.inf), {}, "invalid density: inf g/cm³ (must be > 0)"),
    (({"Fe": 1.0, "C": math.nan}, 1.0), {}, "invalid composition: fractions must be > 0"),
    (({"Fe": math.inf}, 1.0), {}, "invalid composition: fractions must be > 0"),
])
def test_constructor_value_errors(args, kwargs, message):
    with pytest.raises(ValueError) as err:
        Material(*args, **kwargs)
    assert err.value.args == (message,)


@pytest.mark.parametrize("args, kwargs, message", [
    (([("Fe", 1.0)], 1.0), {}, "argument 'composition': 'list' object cannot be converted to 'PyDict'"),
    (({"Fe": 1.0}, "dense"), {}, "argument 'density': must be real number, not str"),
    (({"Fe": 1.0}, 1.0, None), {}, "argument 'fraction': 'NoneType' object cannot be converted to 'PyString'"),
    (({"Fe": 1.0}, 1.0), {"fraction": 1}, "argument 'fraction': 'int' object cannot be converted to 'PyString'"),
    (({1: 1.0}, 1.0), {}, "'int' object cannot be converted to 'PyString'"),
    (({"Fe": 1.0, "C": "x"}, 1.0), {}, "must be real number, not str"),
    # Argument checks run before the items are read.
    (({1: 1.0}, "dense"), {}, "argument 'density': must be real number, not str"),
])
def test_constructor_type_errors(args, kwargs, message):
    with pytest.raises(TypeError) as err:
        Material(*args, **kwargs)
    assert str(err.value) == message


def test_constructor_binding_errors():
    for args, kwargs in [((), {}), (({"Fe": 1},), {}), (({"Fe": 1}, 1.0, "mass", 1), {}),
                         (({"Fe": 1}, 1.0), {"unit": "g"}), (({"Fe": 1}, 1.0), {"composition": {}})]:
        with pytest.raises(TypeError):
            Material(*args, **kwargs)
    assert Material(density=2.0, composition={"C": 1}).density == 2.0


class Mutating:
    def __init__(self, target, change):
        self.target, self.change = target, change

    def __float__(self):
        self.change(self.target)
        return 1.0


@pytest.mark.parametrize("slot, change", [
    ("Fe", lambda d: d.__setitem__("O", 1.0)),
    ("Fe", lambda d: d.clear()),
    ("Fe", lambda d: (d.pop("C"), d.__setitem__("N", 1.0))),
    ("C", lambda d: (d.pop("Fe"), d.__setitem__("N", 1.0))),  # an item already read goes away
], ids=["grows", "clears", "same-size-new-key", "read-key-replaced"])
def test_dict_changed_while_read_is_an_internal_fault(slot, change):
    d = {"Fe": 1.0, "C": 1.0}
    d[slot] = Mutating(d, change)
    with pytest.raises(BaseException) as err:
        Material(d, 1.0)
    assert not isinstance(err.value, Exception)
    assert "changed" in str(err.value)


def test_dict_values_may_change_while_read():
    d = {"Fe": 1.0, "C": 1.0}
    d["Fe"] = Mutating(d, lambda d: d.__setitem__("C", 3.0))
    assert Material(d, 1.0).composition == {"Fe": 1.0, "C": 3.0}


def test_properties_and_fraction_default():
    m = Material({"Fe": 1.0}, 7.5)
    assert (m.fraction, m.density, m.composition) == ("mass", 7.5, {"Fe": 1.0})
    assert Material({"Fe": 1.0}, 7.5, "atom").fraction == "atom"
    assert Material({"Fe": 1, "C": 2}, 7.5).composition == {"Fe": 1.0, "C": 2.0}
    for name in ("density", "composition", "fraction"):
        with pytest.raises(AttributeError):
            setattr(m, name, None)
    with pytest.raises(AttributeError):
        m.other = 1
    d = {"Fe": 1.0}
    m = Material(d, 7.5)
    d["C"] = 1.0  # the material holds its own copy
    assert m.composition == {"Fe": 1.0}
    assert m.composition is not m.composition


@pytest.mark.parametrize("composition, fraction, expected", [
    ({"H0": 1.0}, "mass", None),
    ({"H0": 1.0}, "atom", None),
    ({"H0": 1.0, "Fe": 1.0}, "mass", None),
    ({"H" + "9" * 400: 1.0}, "mass", None),
    ({"H" + "9" * 400: 1.0}, "atom", None),
    # By atom, zero atoms of hydrogen per unit add nothing to the iron.
    ({"H0": 1.0, "Fe": 1.0}, "atom", {"Fe": 1.0}),
])
def test_keys_without_finite_mass(composition, fraction, expected):
    m = Material(composition, 1.0, fraction)
    if expected is None:
        with pytest.raises(ValueError, match=r"^invalid composition: fractions must be > 0$"):
            m.nuclide_mass_fractions()
        return
    got = m.nuclide_mass_fractions()
    assert got["H1"] == got["H2"] == 0.0
    assert_same_fractions(by_element(got), {"H": 0.0, **expected})


def test_unrecognised_fraction_type_fails_at_use():
    for fraction in ("volume", "Mass", ""):
        m = Material({"Fe": 1.0}, 7.5, fraction)
        assert m.fraction == fraction
        with pytest.raises(ValueError, match=r"^invalid composition: fractions must be > 0$"):
            m.nuclide_mass_fractions()


@pytest.mark.parametrize("args, text", [
    (({"H2O": 1.0}, 1.0), "Material(composition=[(\"H2O\", 1.0)], density=1, fraction='mass')"),
    (({"Fe": 0.25, "C": 1e-5, "Ni": 3}, 7.5, "atom"),
     "Material(composition=[(\"Fe\", 0.25), (\"C\", 1e-5), (\"Ni\", 3.0)], density=7.5, fraction='atom')"),
    (({"U": 2e16}, 1e-5, "vol'ume"),
     "Material(composition=[(\"U\", 2e16)], density=0.00001, fraction='vol'ume')"),
    (({'a"b\\c\nd\te\x01': 1.0}, 19.1),
     "Material(composition=[(\"a\\\"b\\\\c\\nd\\te\\u{1}\", 1.0)], density=19.1, fraction='mass')"),
    (({"H₂O": 0.1}, 1.0), "Material(composition=[(\"H₂O\", 0.1)], density=1, fraction='mass')"),
])
def test_repr(args, text):
    assert repr(Material(*args)) == text


def test_class_shape_and_docs():
    assert Material.__text_signature__ == '(composition, density, fraction="mass")'
    assert Material.density.__doc__ == "Get the density in g/cm³."
    assert Material.composition.__doc__ == "Get the composition as a dict."
    assert Material.fraction.__doc__ == 'Get the fraction type ("mass" or "atom").'
    assert Material.nuclide_mass_fractions.__text_signature__ == "($self)"
    assert Material.nuclide_mass_fractions.__doc__.splitlines() == [
        "Get the resolved nuclide-level mass fractions as a dict.", "",
        "All composition entries (elements, nuclides, formulas) are expanded",
        "to individual nuclides with normalized mass fractions summing to 1.0."]
    assert "(1 / rho_mix = w_a / rho_a + w_b / rho_b)" in Material.mass_mix.__doc__
    assert "normalized" in Material.mass_mix.__doc__ and "normalized" in Material.volume_mix.__doc__
    assert "volume" in Material.volume_mix.__doc__


@pytest.fixture
def water():
    return Material({"H2O": 1.0}, 1.0)


@pytest.fixture
def iron():
    return Material({"Fe": 1.0}, 3.0)


def weighted(a, wa, b, wb):
    out = {}
    for fractions, w in ((a.nuclide_mass_fractions(), wa), (b.nuclide_mass_fractions(), wb)):
        for n, x in fractions.items():
            out[n] = out.get(n, 0.0) + w * x
    return out


def test_mass_mix(water, iron):
    mix = Material.mass_mix(water, 1, iron, 3)
    assert isinstance(mix, Material) and mix.fraction == "mass"
    assert mix.density == pytest.approx(1 / (0.25 / 1.0 + 0.75 / 3.0), rel=1e-15)
    assert_same_fractions(mix.composition, weighted(water, 0.25, iron, 0.75), rel=1e-15)
    # The mix reads back as nuclides with the same mass fractions.
    assert_same_fractions(mix.nuclide_mass_fractions(), mix.composition)


def test_volume_mix(water, iron):
    mix = Material.volume_mix(mat_a=water, frac_a=1.0, mat_b=iron, frac_b=1.0)
    assert mix.fraction == "mass"
    assert mix.density == pytest.approx(2.0, rel=1e-15)
    assert_same_fractions(mix.composition, weighted(water, 0.25, iron, 0.75), rel=1e-15)
    # Fractions need not sum to 1.
    assert_same_fractions(Material.volume_mix(water, 2, iron, 2).composition, mix.composition, rel=1e-15)


def test_mix_of_overlapping_materials(water):
    steam = Material({"H": 2, "O": 1}, 0.0006, "atom")
    mix = Material.mass_mix(water, 0.5, steam, 0.5)
    assert_same_fractions(mix.nuclide_mass_fractions(), water.nuclide_mass_fractions())


@pytest.mark.parametrize("mix", [Material.mass_mix, Material.volume_mix])
def test_mix_with_zero_share_passes(mix, water, iron):
    # The side with no share adds nothing, and the mix stays usable.
    mixed = mix(water, 1.0, iron, 0.0)
    assert mixed.density == pytest.approx(1.0)
    assert "Fe56" not in mixed.composition
    assert_same_fractions(mixed.nuclide_mass_fractions(), water.nuclide_mass_fractions())


@pytest.mark.parametrize("mix", [Material.mass_mix, Material.volume_mix])
@pytest.mark.parametrize("fa, fb", [(0.0, 0.0), (-1.0, 2.0), (1.0, -0.5)])
def test_mix_fraction_errors(mix, fa, fb, water, iron):
    with pytest.raises(ValueError, match=r"^invalid composition: fractions must be > 0$"):
        mix(water, fa, iron, fb)


@pytest.mark.parametrize("mix", [Material.mass_mix, Material.volume_mix])
def test_mix_argument_errors(mix, water):
    with pytest.raises(TypeError, match=r"^argument 'mat_a': 'dict' object cannot be converted to 'Material'$"):
        mix({"H2O": 1.0}, 1.0, water, 1.0)
    with pytest.raises(TypeError, match=r"^argument 'frac_b': "):
        mix(water, 1.0, water, "half")
    with pytest.raises(TypeError):
        mix(water, 1.0, water)
    bad = Material({"H2O": 1.0}, 1.0, "volume")
    with pytest.raises(ValueError, match=r"^invalid composition"):
        mix(water, 1.0, bad, 1.0)
    with pytest.raises(ValueError, match=r"^unknown element: Xx$"):
        mix(Material({"Xx": 1.0}, 1.0), 1.0, water, 1.0)
