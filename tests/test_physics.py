"""Attenuation physics: cross sections of layers, uncollided flux, dose and spectra."""
import math

import pytest

import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Source

FOUR_PI = 12.566370614359172

WATER = Material({"H2O": 1.0}, 1.0)
IRON = Material({"Fe": 1.0}, 7.874)
LEAD = Material({"Pb": 1.0}, 11.35)
POLYETHYLENE = Material({"CH2": 1.0}, 0.94)
CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)


def geometric(r):
    """1 / (4 pi R^2) evaluated the way the kernel does."""
    return 1.0 / (r * (r * FOUR_PI))


def mu_rho(material, density, thickness, energy):
    t = oc.calculate_photon_transmission_fraction([Layer(thickness, material)], energy)
    return -math.log(t) / (density * thickness)


# ---- Geometry and the shape of the result -----------------------------------------

def test_void_layer_gives_inverse_square_exactly():
    r = oc.calculate_photon_uncollided_flux([Layer(10.0)], 1e6)
    assert r.flux == 7.957747154594767e-4
    assert (r.optical_thickness, r.transmission_fraction, r.buildup_factor, r.total_distance_cm) == (0, 1, 1, 10)
    n = oc.calculate_neutron_uncollided_flux([Layer(3.0), Layer(0.0), Layer(4.5)], 2.0)
    assert n.flux == geometric(7.5) and n.total_distance_cm == 7.5


def test_empty_stack_gives_infinite_flux():
    r = oc.calculate_photon_uncollided_flux([], 1e6)
    assert r.flux == math.inf and r.total_distance_cm == 0.0
    assert oc.calculate_photon_transmission_fraction([], 1e6) == 1.0
    assert oc.calculate_neutron_transmission_fraction((), 1e6) == 1.0


@pytest.mark.parametrize("particle", ["photon", "neutron"])
@pytest.mark.parametrize("energy", [1e5, 1e6, 1.41e7])
def test_flux_is_transmission_over_inverse_square(particle, energy):
    layers = [Layer(20.0, CONCRETE), Layer(1.5), Layer(3.0, IRON), Layer(2.0, LEAD)]
    flux = getattr(oc, f"calculate_{particle}_uncollided_flux")(layers, energy)
    transmission = getattr(oc, f"calculate_{particle}_transmission_fraction")(layers, energy)
    assert flux.transmission_fraction == math.exp(-flux.optical_thickness) == transmission
    assert flux.total_distance_cm == 26.5
    assert flux.flux == flux.transmission_fraction * geometric(26.5) * 1.0
    assert 0.0 < transmission < 1.0


def test_optical_thickness_adds_over_layers():
    one = oc.calculate_photon_uncollided_flux([Layer(5.0, IRON)], 1e6).optical_thickness
    two = oc.calculate_photon_uncollided_flux([Layer(5.0, IRON), Layer(5.0, IRON)], 1e6).optical_thickness
    ten = oc.calculate_photon_uncollided_flux([Layer(10.0, IRON)], 1e6).optical_thickness
    assert two == one + one
    assert ten == pytest.approx(2 * one, rel=1e-15)


# ---- Photon attenuation against NIST XCOM (total with coherent scattering) --------

XCOM = [  # material, density, thickness cm, energy eV, mu/rho cm2/g
    (WATER, 1.0, 10.0, 1e5, 0.1707), (WATER, 1.0, 10.0, 5e5, 0.09687), (WATER, 1.0, 10.0, 1e6, 0.07072),
    (WATER, 1.0, 10.0, 2e6, 0.04942), (WATER, 1.0, 10.0, 1e7, 0.02219),
    (IRON, 7.874, 5.0, 1e5, 0.3717), (IRON, 7.874, 5.0, 5e5, 0.08414), (IRON, 7.874, 5.0, 1e6, 0.05995),
    (IRON, 7.874, 5.0, 2e6, 0.04265), (IRON, 7.874, 5.0, 1e7, 0.02994),
    (LEAD, 11.35, 2.0, 1e5, 5.549), (LEAD, 11.35, 2.0, 5e5, 0.1614), (LEAD, 11.35, 2.0, 1e6, 0.07102),
    (LEAD, 11.35, 2.0, 2e6, 0.04606), (LEAD, 11.35, 2.0, 1e7, 0.04972),
]


@pytest.mark.parametrize("material, density, thickness, energy, expected", XCOM)
def test_photon_attenuation_matches_xcom(material, density, thickness, energy, expected):
    assert mu_rho(material, density, thickness, energy) == pytest.approx(expected, rel=0.015)


def test_photon_compound_uses_each_nuclide_mass():
    # Water by formula and water from its elements by atom fraction give the same layer.
    by_atoms = Material({"H": 2, "O": 1}, 1.0, "atom")
    a = oc.calculate_photon_transmission_fraction([Layer(10.0, WATER)], 1e6)
    b = oc.calculate_photon_transmission_fraction([Layer(10.0, by_atoms)], 1e6)
    assert a == pytest.approx(b, rel=1e-13)


# ---- Neutron attenuation of hydrogenous layers ------------------------------------

@pytest.mark.parametrize("material, density, molar_mass, barns", [
    # 14.1 MeV totals: H1 0.69 b, O16 1.60 b, C 1.30 b.
    (WATER, 1.0, 18.015, 2 * 0.69 + 1.60),
    (POLYETHYLENE, 0.94, 14.027, 2 * 0.69 + 1.30),
])
def test_neutron_attenuation_follows_total_cross_section(material, density, molar_mass, barns):
    sigma = density / molar_mass * 6.02214076e23 * barns * 1e-24
    previous = 1.0
    for thickness in (5.0, 10.0, 20.0, 40.0):
        t = oc.calculate_neutron_transmission_fraction([Layer(thickness, material)], 1.41e7)
        assert t < previous
        assert -math.log(t) / thickness == pytest.approx(sigma, rel=0.03)
        previous = t
    thin = oc.calculate_neutron_transmission_fraction([Layer(10.0, material)], 1.41e7)
    thick = oc.calculate_neutron_transmission_fraction([Layer(20.0, material)], 1.41e7)
    assert thick == pytest.approx(thin * thin, rel=1e-13)


def test_hydrogen_dominates_at_low_energy():
    # Hydrogen's cross section rises steeply towards low energy: 1 MeV attenuates far more than 14 MeV.
    low = oc.calculate_neutron_transmission_fraction([Layer(10.0, POLYETHYLENE)], 1e6)
    high = oc.calculate_neutron_transmission_fraction([Layer(10.0, POLYETHYLENE)], 1.41e7)
    assert low < high ** 2


# ---- Buildup ----------------------------------------------------------------------

@pytest.mark.parametrize("model, factor", [
    (BuildupModel.none(), lambda tau: 1.0),
    (BuildupModel.linear(0.5), lambda tau: tau * 0.5 + 1.0),
    (BuildupModel.polynomial([0.5, 0.01]), lambda tau: 1.0 + tau * 0.5 + (tau * tau) * 0.01),
    (BuildupModel.polynomial([]), lambda tau: 1.0),
    (BuildupModel.taylor(10.0, -0.1, 0.05), lambda tau: 10.0 * math.exp(-(-0.1 * tau)) + (1.0 - 10.0) * math.exp(-(0.05 * tau))),
    (BuildupModel.taylor(1.0, 0.0, 5.0), lambda tau: 1.0),
    (BuildupModel.constant(2.0), lambda tau: 2.0),
])
@pytest.mark.parametrize("particle", ["photon", "neutron"])
def test_buildup_factor_scales_flux(model, factor, particle):
    layers = [Layer(30.0, CONCRETE), Layer(5.0, IRON)]
    calc = getattr(oc, f"calculate_{particle}_uncollided_flux")
    bare = calc(layers, 1e6)
    r = calc(layers, 1e6, buildup=model)
    assert r.optical_thickness == bare.optical_thickness and r.transmission_fraction == bare.transmission_fraction
    assert r.buildup_factor == factor(r.optical_thickness)
    assert r.flux == bare.transmission_fraction * geometric(35.0) * r.buildup_factor


def test_buildup_argument_must_be_a_model():
    for bad in (2.0, {"flux-photon": 2.0}, "none"):
        with pytest.raises(TypeError) as err:
            oc.calculate_photon_uncollided_flux([Layer(1.0)], 1e6, bad)
        assert str(err.value) == (
            f"argument 'buildup': '{type(bad).__name__}' object cannot be converted to 'BuildupModel'")
    assert oc.calculate_photon_uncollided_flux([Layer(1.0)], 1e6, None).buildup_factor == 1.0


# ---- Dose -------------------------------------------------------------------------

@pytest.mark.parametrize("particle, energy, geometry, coefficient", [
    ("photon", 1e6, "AP", 4.49),
    ("photon", 1e4, "AP", 0.0685),
    ("neutron", 1e-3, "AP", 3.09),
])
def test_dose_is_flux_times_coefficient(particle, energy, geometry, coefficient):
    r = getattr(oc, f"calculate_{particle}_dose_rate")([Layer(10.0)], energy, geometry)
    # At a grid point the log-log interpolant returns the tabulated value to within rounding.
    assert r.dose == pytest.approx((geometric(10.0) * coefficient) * 1e-12, rel=1e-14)


def test_dose_geometries_and_shielding():
    layers = [Layer(20.0, CONCRETE), Layer(2.0, IRON), Layer(1.0, LEAD)]
    doses = {g: oc.calculate_photon_dose_rate(layers, 1.25e6, g).dose for g in ("AP", "PA", "RLAT", "LLAT", "ROT", "ISO")}
    assert len(set(doses.values())) == 6 and all(d > 0 for d in doses.values())
    assert doses["AP"] > doses["ISO"]  # frontal irradiation is the most effective geometry
    flux = oc.calculate_photon_uncollided_flux(layers, 1.25e6)
    dose = oc.calculate_photon_dose_rate(layers, 1.25e6, "ROT")
    assert (dose.flux, dose.optical_thickness, dose.transmission_fraction, dose.total_distance_cm) == \
        (flux.flux, flux.optical_thickness, flux.transmission_fraction, flux.total_distance_cm)


def test_dose_matches_source_based_function():
    if not hasattr(oc, "calculate_dose"):
        pytest.skip("source-based functions not built")
    layers = [Layer(20.0, CONCRETE), Layer(2.0, IRON)]
    for energy in (6.617e5, [(1.17e6, 1.0), (1.33e6, 1.0)]):
        a = oc.calculate_photon_dose_rate(layers, energy, "AP")
        b = oc.calculate_dose(layers, Source("photon", energy), "AP")
        assert (a.dose, a.flux, a.optical_thickness, a.transmission_fraction, a.buildup_factor,
                a.total_distance_cm) == (b.dose, b.flux, b.optical_thickness, b.transmission_fraction,
                                         b.buildup_factor, b.total_distance_cm)


# ---- Spectra ----------------------------------------------------------------------

FIELDS = ("dose", "flux", "optical_thickness", "transmission_fraction", "buildup_factor")


def test_one_point_spectrum_equals_single_energy():
    layers = [Layer(10.0, WATER), Layer(1.0, LEAD)]
    single = oc.calculate_photon_dose_rate(layers, 1e6, "AP", BuildupModel.linear(0.3))
    spectrum = oc.calculate_photon_dose_rate(layers, [(1e6, 2.0)], "AP", BuildupModel.linear(0.3))
    for name in FIELDS + ("total_distance_cm",):
        assert getattr(spectrum, name) == getattr(single, name)


@pytest.mark.parametrize("weights, p", [((1.0, 1.0), (0.5, 0.5)), ((1.0, 3.0), (0.25, 0.75))])
def test_spectrum_is_weighted_mean(weights, p):
    layers = [Layer(10.0, WATER), Layer(2.0, IRON)]
    energies = (1e6, 2e6)
    parts = [oc.calculate_neutron_dose_rate(layers, e, "PA") for e in energies]
    mixed = oc.calculate_neutron_dose_rate(layers, list(zip(energies, weights)), "PA")
    for name in FIELDS:
        expected = getattr(parts[0], name) * p[0] + getattr(parts[1], name) * p[1]
        assert getattr(mixed, name) == pytest.approx(expected, rel=1e-14)
    assert mixed.total_distance_cm == 12.0
    flux = oc.calculate_neutron_uncollided_flux(layers, list(zip(energies, weights)))
    assert flux.dose is None and flux.flux == mixed.flux
    t = oc.calculate_neutron_transmission_fraction(layers, list(zip(energies, weights)))
    assert t == pytest.approx(mixed.transmission_fraction, rel=1e-15)
    assert t != pytest.approx(math.exp(-mixed.optical_thickness), rel=1e-6)


def test_spectrum_transmission_without_layers_sums_weights():
    assert oc.calculate_photon_transmission_fraction([], [(1e6, 1.0), (2e6, 3.0)]) == 1.0
    assert oc.calculate_photon_transmission_fraction([], [(1e6, -1.0), (2e6, 3.0)]) == 1.0


# ---- Errors -----------------------------------------------------------------------

ZERO = "invalid energy: 0 eV (must be > 0)"


@pytest.mark.parametrize("call, message", [
    (lambda: oc.calculate_photon_transmission_fraction([], 0), ZERO),
    (lambda: oc.calculate_photon_transmission_fraction([], -1.0), "invalid energy: -1 eV (must be > 0)"),
    (lambda: oc.calculate_neutron_uncollided_flux([], -1.0), "invalid energy: -1 eV (must be > 0)"),
    (lambda: oc.calculate_neutron_dose_rate([Layer(1.0)], [], "AP"), ZERO),
    (lambda: oc.calculate_photon_uncollided_flux([Layer(1.0)], [(1e6, 1.0), (2e6, -1.0)]), ZERO),
    (lambda: oc.calculate_photon_transmission_fraction([], [(1e6, 0.0)]), ZERO),
    (lambda: oc.calculate_photon_dose_rate([Layer(1.0)], [(1e6, 1.0), (-5.0, 1.0)], "AP"),
     "invalid energy: -5 eV (must be > 0)"),
    (lambda: oc.calculate_photon_transmission_fraction([], [(1e6, 1.0), (-5.0, 1.0)]),
     "invalid energy: -5 eV (must be > 0)"),
    (lambda: oc.calculate_photon_transmission_fraction([Layer(1.0, WATER)], 1e12),
     "energy 1000000000000 eV is outside data range [1, 100000000000] for nuclide H"),
    (lambda: oc.calculate_neutron_uncollided_flux([Layer(1.0), Layer(1.0, WATER)], 3e7),
     "energy 30000000 eV is outside data range [0.00001, 20000000] for nuclide H1"),
    (lambda: oc.calculate_photon_dose_rate([Layer(1.0)], 5e3, "AP"),
     "energy 5000 eV is outside data range [10000, 10000000000] for nuclide photon dose AP"),
    (lambda: oc.calculate_photon_dose_rate([Layer(1.0, WATER)], 0.5, "AP"),
     "energy 0.5 eV is outside data range [1, 100000000000] for nuclide H"),
    (lambda: oc.calculate_photon_uncollided_flux([Layer(1.0, Material({"Xx": 1.0}, 1.0))], 1e6),
     "unknown element: Xx"),
    (lambda: oc.calculate_neutron_transmission_fraction([Layer(1.0, Material({"Fe": 1.0}, 1.0, "volume"))], 1e6),
     "invalid composition: fractions must be > 0"),
])
def test_calculation_errors(call, message):
    with pytest.raises(ValueError) as err:
        call()
    assert err.value.args == (message,)


def test_void_layers_never_look_anything_up():
    assert oc.calculate_photon_transmission_fraction([Layer(1.0), Layer(2.0)], 1e12) == 1.0
    assert oc.calculate_neutron_uncollided_flux([Layer(2.0)], 3e7).flux == geometric(2.0)


def test_first_failing_layer_decides():
    bad_element = Layer(1.0, Material({"Xx": 1.0}, 1.0))
    bad_fraction = Layer(1.0, Material({"Fe": 1.0}, 1.0, "volume"))
    with pytest.raises(ValueError, match="invalid composition"):
        oc.calculate_photon_transmission_fraction([Layer(1.0, WATER), bad_fraction, bad_element], 1e6)
    with pytest.raises(ValueError, match="unknown element: Xx"):
        oc.calculate_photon_transmission_fraction([bad_element, bad_fraction], 1e6)


@pytest.mark.parametrize("call", [
    lambda: oc.calculate_photon_dose_rate([Layer(1.0)], "bad", "XX"),
    lambda: oc.calculate_neutron_dose_rate([Layer(1.0)], 1e6, "ap"),
    lambda: oc.calculate_neutron_dose_rate([Layer(1.0)], 1e6, "AP "),
])
def test_geometry_is_checked_before_the_energy(call):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value).startswith("invalid geometry \"")
    assert str(err.value).endswith(': must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]')


def test_geometry_message_escapes():
    with pytest.raises(ValueError) as err:
        oc.calculate_photon_dose_rate([], 1e6, 'a"b\\c\n')
    assert str(err.value) == 'invalid geometry "a\\"b\\\\c\\n": must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]'


@pytest.mark.parametrize("energy", ["1e6", [[1e6, 1.0]], [(1e6,)], {1e6: 1.0}, None, [(1e6, "x")]])
def test_unreadable_energy(energy):
    with pytest.raises(TypeError) as err:
        oc.calculate_photon_uncollided_flux([Layer(1.0)], energy)
    assert err.value.args == ("energy_ev must be a float or list of (energy_eV, weight) tuples",)


def test_energy_forms():
    layers = [Layer(5.0, WATER)]
    mono = oc.calculate_photon_transmission_fraction(layers, 1000000)
    assert mono == oc.calculate_photon_transmission_fraction(layers, 1e6)
    assert oc.calculate_photon_transmission_fraction(layers, ((1e6, 1.0),)) == mono
    assert oc.calculate_photon_transmission_fraction(layers, [(1e6, 1.0)]) == mono


class _NoLength:
    def __getitem__(self, i):
        raise IndexError(i)


class _BadItem:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise TypeError("no item here")


@pytest.mark.parametrize("layers, prefix", [
    ("abc", "argument 'layers': Can't extract `str` to `Vec`"),
    # A sequence that cannot give its length or an item fails as a conversion of the argument.
    (_NoLength(), "argument 'layers': object of type '_NoLength' has no len()"),
    (_BadItem(), "argument 'layers': no item here"),
    ([Layer(1.0), 2.0], "argument 'layers': "),
    ({Layer(1.0)}, "argument 'layers': "),
    (Layer(1.0), "argument 'layers': "),
    (None, "argument 'layers': "),
])
def test_layers_argument(layers, prefix):
    with pytest.raises(TypeError) as err:
        oc.calculate_photon_transmission_fraction(layers, 1e6)
    assert str(err.value).startswith(prefix)


def test_binding_errors_name_the_function():
    with pytest.raises(TypeError, match="calculate_photon_dose_rate"):
        oc.calculate_photon_dose_rate([], 1e6)
    with pytest.raises(TypeError):
        oc.calculate_photon_transmission_fraction([], 1e6, None)
    with pytest.raises(TypeError):
        oc.calculate_neutron_uncollided_flux([], 1e6, buildup=None, geometry="AP")
    r = oc.calculate_neutron_dose_rate(layers=[Layer(1.0)], energy_ev=1e6, geometry="ISO", buildup=None)
    assert r.dose > 0


def test_inputs_are_never_changed():
    layers = [Layer(10.0, WATER), Layer(1.0)]
    source_lines = [(1e6, 1.0), (-5.0, 1.0)]
    before = [(repr(l), l.thickness, l.material and l.material.nuclide_mass_fractions()) for l in layers]
    with pytest.raises(ValueError):
        oc.calculate_photon_dose_rate(layers, source_lines, "AP")
    oc.calculate_photon_dose_rate(layers, 1e6, "AP", BuildupModel.linear(1.0))
    after = [(repr(l), l.thickness, l.material and l.material.nuclide_mass_fractions()) for l in layers]
    assert before == after and source_lines == [(1e6, 1.0), (-5.0, 1.0)]
    source = Source("photon", [(1e6, 1.0), (2e6, 1.0)])
    if hasattr(oc, "calculate_dose"):
        oc.calculate_dose(layers, source, "AP")
    assert source.energy == [(1e6, 1.0), (2e6, 1.0)]


def test_function_docs_and_registration():
    names = [n for n in oc.__all__ if n.startswith(("calculate_neutron", "calculate_photon"))]
    assert names == ["calculate_neutron_transmission_fraction", "calculate_photon_transmission_fraction",
                     "calculate_neutron_uncollided_flux", "calculate_photon_uncollided_flux",
                     "calculate_neutron_dose_rate", "calculate_photon_dose_rate"]
    assert oc.calculate_photon_dose_rate.__text_signature__ == "(layers, energy_ev, geometry, buildup=None)"
    assert oc.calculate_photon_transmission_fraction.__doc__ == (
        "Calculate photon transmission fraction through layers.\n\nArgs:\n"
        "    layers: List of Layer objects defining the shield geometry.\n"
        "    energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.\n\n"
        "Returns:\n    Transmission fraction (float).")
    assert oc.calculate_neutron_transmission_fraction.__doc__.splitlines()[2:4] == [
        "Returns a float in [0, 1] representing exp(-Σ(Σ_r,i × t_i)),",
        "the pure material attenuation without geometric spreading."]
    neutron = oc.calculate_neutron_dose_rate.__doc__.splitlines()
    assert len(neutron) == 21 and neutron[2:5] == [
        "Apply an absolute source strength via `CalcResult.scale(strength)` to land",
        "in the unit you want (Sv/s for particles/s, Sv/shot for particles/shot,",
        "etc.)."]
    assert neutron[13] == "    CalcResult with dose (per source particle), flux, transmission,"
    # Every neutron calculation says that without a buildup its dose is the uncollided one.
    for function in (oc.calculate_neutron_dose_rate, oc.calculate_neutron_uncollided_flux):
        assert "without a buildup this is the uncollided neutrons only" in function.__doc__
        assert "calculate_transport_dose" in function.__doc__
    flux = oc.calculate_neutron_uncollided_flux.__doc__.splitlines()
    assert flux[0] == "Calculate neutron uncollided flux per source particle at the outer surface."
    assert flux[2] == "Returns 1 / (4πR²) × exp(-Σ(Σ_r,i × t_i)) × B, normalised to a unit source."
    assert flux[7] == "    energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples."


class _Interrupting:
    def __float__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("energy", [_Interrupting(), [(_Interrupting(), 1.0)]])
def test_interrupt_while_reading_the_energy_is_not_swallowed(energy):
    with pytest.raises(KeyboardInterrupt):
        oc.calculate_photon_transmission_fraction([], energy)
    with pytest.raises(KeyboardInterrupt):
        Source("photon", energy)
