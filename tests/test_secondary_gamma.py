"""Secondary photon dose of a neutron source: where the photons come from, how the doses
scale with the neutron buildup, and which error a bad call reports."""
import math

import pytest

import ombrel_core as oc
from ombrel_core import BuildupModel, BuildupResult, InterpolationResult, Layer, Material, Source

FOUR_PI = 12.566370614359172
AVOGADRO = 6.02214076e23
H1_MASS = 1.00782503223  # g/mol
THERMAL = 0.0253
H_CAPTURE_LINE = 2.2246e6  # eV
H_CAPTURE_XS = 0.332  # barns at 0.0253 eV

HYDROGEN = Material({"H1": 1.0}, 0.0708)
WATER = Material({"H2O": 1.0}, 1.0)
POLYETHYLENE = Material({"CH2": 1.0}, 0.94)
IRON56 = Material({"Fe56": 1.0}, 7.874)
STEEL = Material({"Fe": 0.98, "Mn": 0.01, "Si": 0.005, "C": 0.005}, 7.85)  # carbon steel
CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)
# He4 has no photon-producing reactions; the density is only there to make it a photon filter.
HELIUM4 = Material({"He4": 1.0}, 100.0)


def secondary(layers, energy, geometry="AP", buildup=None):
    return oc.calculate_secondary_photon_dose(layers, Source("neutron", energy), geometry, buildup)


def photon_coefficient(energy, geometry="AP"):
    """Photon dose coefficient in pSv cm2, read back from a dose through a 1 cm void."""
    return oc.calculate_photon_dose_rate([Layer(1.0)], energy, geometry).dose * FOUR_PI * 1e12


def photon_mu(material, energy):
    """Photon macroscopic cross section (1/cm) of a material."""
    return -math.log(oc.calculate_photon_transmission_fraction([Layer(1.0, material)], energy))


def shell_flux(a, b, outer):
    """Flux at radius `outer` per unit production of the source 1/(4 pi r^2) between radii a
    and b in void: int_a^b ln((L + r)/(L - r)) / (8 pi L r) dr, in closed form."""
    def chi2(x):  # sum over odd n of x^n / n^2
        if x >= 1.0:
            return math.pi ** 2 / 8
        return sum(x ** n / n ** 2 for n in range(1, 20001, 2))
    return (chi2(b / outer) - chi2(a / outer)) / (4 * math.pi * outer)


# Thin enough that neither neutrons nor photons are attenuated: doses are pure geometry.
LIGHT_HYDROGEN = Material({"H1": 1.0}, 1e-6)
LIGHT_WATER = Material({"H2O": 1.0}, 1e-6)


# ---- Physics ----------------------------------------------------------------------

def test_hydrogen_capture_line_at_2_2_mev():
    # A light hydrogen sphere: the only photon source is the capture line, spread as the
    # neutron flux 1/(4 pi r^2); the dose gives its cross section back.
    r = secondary([Layer(10.0, LIGHT_HYDROGEN)], THERMAL)
    n_h1 = LIGHT_HYDROGEN.density * AVOGADRO / H1_MASS
    per_barn = photon_coefficient(H_CAPTURE_LINE) * n_h1 * 1e-24 * shell_flux(0.0, 10.0, 10.0) * 1e-12
    assert r.secondary_photon_dose / per_barn == pytest.approx(H_CAPTURE_XS, rel=0.03)


def test_light_layers_are_pure_geometry():
    # 10 cm around the source against the same 10 cm behind 100 cm of void.
    near = secondary([Layer(10.0, LIGHT_WATER)], THERMAL).secondary_photon_dose
    far = secondary([Layer(100.0), Layer(10.0, LIGHT_WATER)], THERMAL).secondary_photon_dose
    assert near / far == pytest.approx(shell_flux(0, 10, 10) / shell_flux(100, 110, 110), rel=1e-3, abs=0)
    # A thin layer moved from the source towards the detector (the last 0.01 cm from it):
    # a thin shell of radius r gives ln((L + r)/(L - r)) / (8 pi L r).
    doses = []
    thin = lambda r: math.log((100 + r) / (100 - r)) / r  # noqa: E731
    for r in [0.01, 10.0, 50.0, 90.0, 99.0, 99.99 - 1e-4]:
        dose = secondary([Layer(r), Layer(1e-4, LIGHT_WATER), Layer(100.0 - r - 1e-4)], THERMAL).secondary_photon_dose
        doses.append(dose)
        assert dose / doses[0] == pytest.approx(thin(r + 5e-5) / thin(0.01005), rel=1e-4, abs=0)
    assert doses == sorted(doses)


def test_doses_are_linear_in_density_of_light_layers():
    thin = Material({"H2O": 1.0}, 2e-6)
    layers = lambda m: [Layer(20.0), Layer(10.0, m), Layer(5.0)]  # noqa: E731
    ratio = secondary(layers(thin), THERMAL).secondary_photon_dose / secondary(layers(LIGHT_WATER), THERMAL).secondary_photon_dose
    assert ratio == pytest.approx(2.0, rel=1e-4, abs=0)


def test_iron_capture_photons_near_7_6_mev():
    # Behind a thick photon filter that makes no photons itself, the dose of an iron sphere
    # falls off with the attenuation of its hardest photons: the 7.63/7.65 MeV capture lines.
    t = 1.0
    mu_76 = photon_mu(HELIUM4, 7.64e6)
    x1, x2 = 10.0 / mu_76, 20.0 / mu_76
    d1 = secondary([Layer(t, IRON56), Layer(x1, HELIUM4)], THERMAL).secondary_photon_dose
    d2 = secondary([Layer(t, IRON56), Layer(x2, HELIUM4)], THERMAL).secondary_photon_dose
    # Undo the inverse-square spreading to the outer surface.
    mu_eff = math.log(d1 * (t + x1) ** 2 / (d2 * (t + x2) ** 2)) / (x2 - x1)
    assert photon_mu(HELIUM4, 7.7e6) * 0.999 < mu_eff < photon_mu(HELIUM4, 7.0e6)


def test_inner_void_lowers_the_dose():
    bare = secondary([Layer(50.0, CONCRETE)], 14.1e6)
    behind = secondary([Layer(100.0), Layer(50.0, CONCRETE)], 14.1e6)
    assert bare.secondary_photon_dose / behind.secondary_photon_dose > 5.0


@pytest.mark.parametrize("parts", [2, 10, 1000])
def test_splitting_a_layer_changes_nothing(parts):
    one = secondary([Layer(50.0, CONCRETE)], 14.1e6).secondary_photon_dose
    split = secondary([Layer(50.0 / parts, CONCRETE) for _ in range(parts)], 14.1e6).secondary_photon_dose
    # The same to the rounding of the summed thicknesses.
    assert split == pytest.approx(one, rel=1e-9, abs=0)


def test_splitting_into_distinct_materials_keeps_the_dose():
    # Densities a hair apart keep the layers apart, so the rays cross ten shells.
    one = secondary([Layer(50.0, CONCRETE)], 14.1e6).secondary_photon_dose
    fractions = {"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029, "Fe": 0.014,
                 "K": 0.01, "C": 0.001}
    layers = [Layer(5.0, Material(fractions, 2.3 * (1 + 1e-12 * (i % 2)))) for i in range(10)]
    assert secondary(layers, 14.1e6).secondary_photon_dose == pytest.approx(one, rel=1e-3, abs=0)


@pytest.mark.parametrize("layers", [
    [Layer(50.0, CONCRETE), Layer(1e-6, STEEL)],                      # a layer touching the detector
    [Layer(0.0, CONCRETE), Layer(20.0, CONCRETE)],                    # zero thickness first
    [Layer(20.0, WATER), Layer(0.0, STEEL), Layer(0.0)],              # and last
    [Layer(500.0, CONCRETE), Layer(300.0, STEEL), Layer(500.0, WATER)],  # far too thick to matter
    [Layer(10.0, WATER), Layer(1.7e308, CONCRETE)],                   # as thick as a double holds
])
def test_doses_stay_finite_and_non_negative(layers):
    r = secondary(layers, 14.1e6)
    assert math.isfinite(r.secondary_photon_dose) and r.secondary_photon_dose >= 0.0
    assert math.isfinite(r.total_dose)


@pytest.mark.parametrize("layers", [
    [Layer(10.0, STEEL)],
    [Layer(50.0, CONCRETE)],
    [Layer(50.0, CONCRETE), Layer(10.0, STEEL), Layer(20.0, POLYETHYLENE)],
])
@pytest.mark.parametrize("energy", [THERMAL, 2e6, 14.1e6])
def test_shields_make_secondary_photons(layers, energy):
    r = secondary(layers, energy)
    assert r.secondary_photon_dose > 0.0 and r.neutron_dose > 0.0


def test_nuclide_without_photon_data_adds_nothing_but_attenuates():
    void = secondary([Layer(5.0), Layer(10.0)], 1e6)
    helium = secondary([Layer(5.0), Layer(10.0, HELIUM4)], 1e6)
    assert helium.secondary_photon_dose == 0.0
    assert helium.neutron_dose < void.neutron_dose
    # Behind an iron shell the helium only filters the iron's photons.
    iron = secondary([Layer(1.0, IRON56), Layer(10.0)], THERMAL)
    filtered = secondary([Layer(1.0, IRON56), Layer(10.0, HELIUM4)], THERMAL)
    assert 0.0 < filtered.secondary_photon_dose < iron.secondary_photon_dose


def test_void_stack_gives_the_neutron_dose_only():
    layers = [Layer(3.0), Layer(0.0), Layer(7.0)]
    r = secondary(layers, 1e6, "ISO")
    assert r.secondary_photon_dose == 0.0
    assert r.neutron_dose == oc.calculate_neutron_dose_rate(layers, 1e6, "ISO").dose
    assert r.total_dose == r.neutron_dose
    assert (r.total_distance_cm, r.source_strength) == (10.0, 1.0)


@pytest.mark.parametrize("geometry", ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"])
def test_result_fields(geometry):
    layers = [Layer(20.0, WATER), Layer(5.0, STEEL)]
    r = secondary(layers, 2e6, geometry)
    assert r.neutron_dose == oc.calculate_neutron_dose_rate(layers, 2e6, geometry).dose
    assert r.total_dose == r.secondary_photon_dose + r.neutron_dose
    assert (r.total_distance_cm, r.source_strength) == (25.0, 1.0)
    assert isinstance(r, oc.SecondaryGammaResult)


# ---- Neutron buildup ----------------------------------------------------------------

LAYERS = [Layer(20.0, CONCRETE), Layer(5.0, STEEL)]


def test_constant_buildup_scales_both_doses():
    base = secondary(LAYERS, 1e6)
    r = secondary(LAYERS, 1e6, buildup=BuildupModel.constant(2.5))
    assert r.neutron_dose == pytest.approx(2.5 * base.neutron_dose, rel=1e-14)
    assert r.secondary_photon_dose == pytest.approx(2.5 * base.secondary_photon_dose, rel=1e-13)


@pytest.mark.parametrize("buildup", [
    InterpolationResult(2.5, float("nan")),
    BuildupResult.from_dict({"buildup": {"dose-AP-neutron": 2.5, "dose-AP-photon": 9.0}}),
])
def test_recorded_buildup_acts_as_a_constant(buildup):
    expected = secondary(LAYERS, 1e6, buildup=BuildupModel.constant(2.5))
    r = secondary(LAYERS, 1e6, buildup=buildup)
    assert (r.neutron_dose, r.secondary_photon_dose) == (expected.neutron_dose, expected.secondary_photon_dose)


def test_photon_source_follows_the_neutron_buildup_inside_the_layer():
    # The neutrons make photons at every depth from 0 to tau with buildup 1 + a U.
    layers = [Layer(30.0, WATER)]
    tau = -math.log(oc.calculate_neutron_transmission_fraction(layers, 1e6))
    base = secondary(layers, 1e6)
    r = secondary(layers, 1e6, buildup=BuildupModel.linear(0.3))
    assert r.neutron_dose / base.neutron_dose == pytest.approx(1 + 0.3 * tau, rel=1e-12)
    assert 1.05 < r.secondary_photon_dose / base.secondary_photon_dose < 1 + 0.3 * tau / 2


def test_none_and_omitted_buildup_agree():
    a = secondary(LAYERS, 1e6)
    b = oc.calculate_secondary_photon_dose(LAYERS, Source("neutron", 1e6), "AP")
    c = secondary(LAYERS, 1e6, buildup=BuildupModel.none())
    assert (a.total_dose, a.secondary_photon_dose) == (b.total_dose, b.secondary_photon_dose) == (
        c.total_dose, c.secondary_photon_dose)


# ---- Photon buildup -------------------------------------------------------------------

@pytest.mark.parametrize("photon_buildup, factor", [
    (BuildupModel.none(), 1.0),
    (BuildupModel.constant(2.5), 2.5),
    (BuildupResult.from_dict({"buildup": {"dose-AP-neutron": 9.0, "dose-AP-photon": 1.7}}), 1.7),
    (InterpolationResult(3.0, float("nan")), 3.0),
])
def test_constant_photon_buildup_scales_the_photon_dose_only(photon_buildup, factor):
    base = secondary(LAYERS, 14.1e6)
    r = oc.calculate_secondary_photon_dose(LAYERS, Source("neutron", 14.1e6), "AP", photon_buildup=photon_buildup)
    assert r.neutron_dose == base.neutron_dose
    assert r.secondary_photon_dose == pytest.approx(factor * base.secondary_photon_dose, rel=1e-9, abs=0)


def test_photon_buildup_grows_with_the_depth_crossed():
    # In a light shield the photons cross almost nothing: no buildup to speak of.
    def gain(layers):
        kw = {"photon_buildup": BuildupModel.linear(1.0)}
        with_b = oc.calculate_secondary_photon_dose(layers, Source("neutron", 14.1e6), "AP", **kw)
        return with_b.secondary_photon_dose / secondary(layers, 14.1e6).secondary_photon_dose
    assert gain([Layer(10.0, LIGHT_WATER)]) == pytest.approx(1.0, rel=1e-5, abs=0)
    thin, thick = gain([Layer(5.0, CONCRETE)]), gain([Layer(50.0, CONCRETE)])
    assert 1.0 < thin < thick


def test_gp_photon_buildup_takes_the_factors_of_the_layer_the_photons_leave_through():
    src = Source("neutron", 14.1e6)
    layers = [Layer(20.0, WATER), Layer(30.0, CONCRETE)]

    def photon_dose(model=None):
        return oc.calculate_secondary_photon_dose(layers, src, "AP", photon_buildup=model).secondary_photon_dose

    plain, stack = photon_dose(), photon_dose(BuildupModel.gp())
    assert stack == pytest.approx(photon_dose(BuildupModel.gp(CONCRETE)), rel=1e-12, abs=0)
    assert 1.2 < stack / plain < 20.0
    # The standard's own concrete is close to this one.
    assert photon_dose(BuildupModel.gp("concrete")) == pytest.approx(stack, rel=0.15, abs=0)


def test_photon_buildup_is_keyword_only_and_checked():
    args = (LAYERS, Source("neutron", 1e6), "AP", None)
    with pytest.raises(TypeError, match="takes 4 positional arguments but 5 were given"):
        oc.calculate_secondary_photon_dose(*args, BuildupModel.none())
    with pytest.raises(TypeError, match="buildup must be BuildupModel, BuildupResult, or InterpolationResult"):
        oc.calculate_secondary_photon_dose(*args, photon_buildup=2.0)
    with pytest.raises(ValueError, match="doesn't contain 'dose-ISO-photon'"):
        oc.calculate_secondary_photon_dose(LAYERS, Source("neutron", 1e6), "ISO", photon_buildup=BuildupResult.from_dict(
            {"buildup": {"dose-ISO-neutron": 2.0}}))


# ---- Errors ---------------------------------------------------------------------------

NEUTRON = Source("neutron", 1e6)
PHOTON = Source("photon", 1e6)
GEOMETRY_ERROR = 'invalid geometry "ap": must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]'


@pytest.mark.parametrize("args, kwargs, exc, message", [
    (("abc", NEUTRON, "AP"), {}, TypeError, "argument 'layers': Can't extract `str` to `Vec`"),
    (([1.0], NEUTRON, "AP"), {}, TypeError, "argument 'layers': 'float' object cannot be converted to 'Layer'"),
    (([], 1e6, "ap"), {}, TypeError, "argument 'source': 'float' object cannot be converted to 'Source'"),
    (([], NEUTRON, 3), {}, TypeError, None),
    # The geometry is checked before the source and the buildup are looked at.
    (([], PHOTON, "ap"), {"neutron_buildup": 1.0}, ValueError, GEOMETRY_ERROR),
    (([], PHOTON, "AP"), {"neutron_buildup": 1.0}, ValueError,
     "calculate_secondary_photon_dose requires a neutron source"),
    (([], Source("neutron", [(1e6, 1.0)]), "AP"), {"neutron_buildup": 1.0}, ValueError,
     "calculate_secondary_photon_dose requires a monoenergetic source"),
    (([], NEUTRON, "AP"), {"neutron_buildup": 1.0}, TypeError,
     "buildup must be BuildupModel, BuildupResult, or InterpolationResult"),
    (([], Source("neutron", 0.0), "ISO"), {"neutron_buildup": BuildupResult.from_dict({"buildup": {"dose-AP-neutron": 2.0}})},
     ValueError, "BuildupResult doesn't contain 'dose-ISO-neutron'. Available: [\"dose-AP-neutron\"]"),
    (([Layer(1.0, WATER)], Source("neutron", 0.0), "AP"), {}, ValueError, "invalid energy: 0 eV (must be > 0)"),
    (([Layer(1.0, WATER)], Source("neutron", -2.0), "AP"), {}, ValueError, "invalid energy: -2 eV (must be > 0)"),
    (([Layer(1.0)], Source("neutron", 2e10), "AP"), {}, ValueError,
     "energy 20000000000 eV is outside data range [0.001, 10000000000] for nuclide neutron dose AP"),
])
def test_errors_in_order(args, kwargs, exc, message):
    with pytest.raises(exc) as err:
        oc.calculate_secondary_photon_dose(*args, **kwargs)
    if message is None:
        assert str(err.value).startswith("argument 'geometry': ")
    else:
        assert err.value.args == (message,)


def test_neutron_cross_section_range_error_of_the_first_nuclide():
    # Above the hydrogen table the flux fails first, naming the first nuclide of the material.
    with pytest.raises(ValueError, match=r"^energy 30000000 eV is outside data range \[.*\] for nuclide H1$"):
        secondary([Layer(5.0), Layer(1.0, WATER)], 3e7)


def test_binding_by_keyword():
    r = oc.calculate_secondary_photon_dose(geometry="AP", source=NEUTRON, layers=[Layer(1.0, WATER)],
                                           neutron_buildup=None)
    assert r.total_dose > 0.0
    with pytest.raises(TypeError):
        oc.calculate_secondary_photon_dose([Layer(1.0)], NEUTRON)
    with pytest.raises(TypeError):
        oc.calculate_secondary_photon_dose([Layer(1.0)], NEUTRON, "AP", None, None)


def test_docstring():
    doc = oc.calculate_secondary_photon_dose.__doc__.splitlines()
    assert oc.calculate_secondary_photon_dose.__text_signature__ == (
        "(layers, source, geometry, neutron_buildup=None, *, photon_buildup=None)")
    assert doc[:5] == ["Calculate coupled neutron → secondary photon dose per source particle.", "",
                       "Apply an absolute source strength via", "`SecondaryGammaResult.scale(strength)` post-hoc.", ""]
    assert "neutron_dose is the dose of the uncollided neutrons only" in oc.calculate_secondary_photon_dose.__doc__
    assert "calculate_transport_dose" in oc.calculate_secondary_photon_dose.__doc__
