"""calculate_dose, calculate_flux and calculate_transmission: Source-based calculations and the
resolution of their buildup argument."""
import math

import pytest

from ombrel_core import (BuildupModel, BuildupResult, CalcResult, InterpolationResult, Layer, Material, Source,
                         calculate_dose, calculate_flux, calculate_transmission)

BUILDUP_TYPE_ERROR = "buildup must be BuildupModel, BuildupResult, or InterpolationResult"


@pytest.fixture(scope="module")
def layers():
    iron = Material({"Fe": 1.0}, 7.874)
    return [Layer(2.0, iron), Layer(10.0), Layer(3.0, iron)]


def buildup_result(**buildup):
    r = BuildupResult()
    r.buildup = buildup
    return r


NEUTRON = Source("neutron", 1e6)
PHOTON = Source("photon", 2e6)


# ---- the functions' shape -----------------------------------------------------------------------

@pytest.mark.parametrize("function, signature, first_line, lines", [
    (calculate_transmission, "(layers, source)", "Calculate transmission fraction for a Source.", 8),
    (calculate_flux, "(layers, source, buildup=None)",
     "Calculate uncollided flux per source particle for a Source.", 14),
    (calculate_dose, "(layers, source, geometry, buildup=None)", "Calculate dose per source particle for a Source.",
     22),
])
def test_signatures_and_docstrings(function, signature, first_line, lines):
    assert function.__text_signature__ == signature
    doc = function.__doc__.split("\n")
    assert doc[0] == first_line and len(doc) == lines
    if function is calculate_dose:
        assert doc[7] == '    geometry: Dose geometry ("AP", "PA", "RLAT", "LLAT", "ROT", or "ISO").'
        assert doc[11] == "    CalcResult with dose (per source particle), flux, transmission, etc."
        assert "without a buildup this is the uncollided neutrons only" in function.__doc__
        assert "means of the lines' values with those weights" in function.__doc__


# ---- buildup resolution ---------------------------------------------------------------------------

@pytest.mark.parametrize("source, geometry", [(NEUTRON, "AP"), (PHOTON, "ISO"), (Source("photon", 1e6), "RLAT")])
def test_every_kind_of_buildup_gives_the_same_constant_factor(layers, source, geometry):
    plain = calculate_dose(layers, source, geometry)
    assert plain.buildup_factor == 1.0
    particle = source.particle
    key = f"dose-{geometry}-{particle}"
    equivalents = [
        BuildupModel.constant(2.0),
        InterpolationResult(2.0, float("nan"), True, {"t": (1.0, 2.0, 3.0)}),
        buildup_result(**{key: 2, "flux-" + particle: 7.0}),
    ]
    for buildup in equivalents:
        r = calculate_dose(layers, source, geometry, buildup=buildup)
        assert r.buildup_factor == 2.0
        assert r.dose == pytest.approx(2.0 * plain.dose, rel=1e-15)
        assert r.flux == pytest.approx(2.0 * plain.flux, rel=1e-15)
        assert r.transmission_fraction == plain.transmission_fraction
    assert calculate_flux(layers, source, equivalents[2]).buildup_factor == 7.0


@pytest.mark.parametrize("call", [
    lambda layers, b: calculate_dose(layers, NEUTRON, "PA", b),
    lambda layers, b: calculate_flux(layers, PHOTON, b),
])
def test_none_and_omitted_buildup_mean_no_buildup(layers, call):
    a, b, c = call(layers, None), call(layers, BuildupModel.none()), call(layers, InterpolationResult(1.0, 0.0))
    assert repr(a) == repr(b) == repr(c)
    assert a.buildup_factor == 1.0


def test_analytic_model_is_evaluated_at_the_optical_thickness(layers):
    r = calculate_flux(layers, NEUTRON, BuildupModel.linear(0.5))
    assert r.buildup_factor == pytest.approx(1.0 + 0.5 * r.optical_thickness)
    plain = calculate_flux(layers, NEUTRON)
    assert r.optical_thickness == plain.optical_thickness
    assert r.flux == pytest.approx(plain.flux * r.buildup_factor)


@pytest.mark.parametrize("buildup, message", [
    ({}, "BuildupResult doesn't contain 'flux-photon'. Available: []"),
    ({"flux-neutron": 2.5}, "BuildupResult doesn't contain 'flux-photon'. Available: [\"flux-neutron\"]"),
    ({"z": 1.0, 'a"b\\': 1.0, "M\n": 1.0, "\u00e9": 1.0},
     "BuildupResult doesn't contain 'flux-photon'. Available: [\"M\\n\", \"a\\\"b\\\\\", \"z\", \"\u00e9\"]"),
])
def test_missing_key_lists_the_available_keys_sorted(layers, buildup, message):
    with pytest.raises(ValueError) as info:
        calculate_flux(layers, PHOTON, buildup_result(**buildup))
    assert str(info.value) == message


def test_record_errors_under_the_key(layers):
    r = buildup_result()
    r.buildup[3] = 1.0  # keys are not validated by the record
    with pytest.raises(TypeError, match="'int' object cannot be converted to 'PyString'"):
        calculate_flux(layers, PHOTON, r)
    r.buildup["flux-photon"] = 2.0
    assert calculate_flux(layers, PHOTON, r).buildup_factor == 2.0  # only the key's value is read
    r.buildup["flux-photon"] = "2"
    with pytest.raises(TypeError):
        calculate_flux(layers, PHOTON, r)


@pytest.mark.parametrize("buildup", [1.0, 2, {"flux-neutron": 2.0}, "linear", BuildupResult, Layer(1.0)])
def test_other_buildup_types_are_refused(layers, buildup):
    with pytest.raises(TypeError, match=f"^{BUILDUP_TYPE_ERROR}$"):
        calculate_flux(layers, NEUTRON, buildup)
    with pytest.raises(TypeError, match=f"^{BUILDUP_TYPE_ERROR}$"):
        calculate_dose(layers, NEUTRON, "AP", buildup=buildup)


def test_geometry_is_checked_before_the_buildup(layers):
    for geometry in ["ap", " AP", "AP ", ""]:
        with pytest.raises(ValueError, match=r"^invalid geometry .*: must be one of \[\"AP\", \"PA\""):
            calculate_dose(layers, NEUTRON, geometry, buildup=1.0)


class Callback:
    def __init__(self, action):
        self.action = action

    def __float__(self):
        self.action()
        return 1.0


def test_reentrant_buildup_record(layers):
    r = buildup_result()
    r.buildup["flux-neutron"] = Callback(lambda: setattr(r, "buildup", {}))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        calculate_flux(layers, NEUTRON, r)
    assert "flux-neutron" in r.buildup

    r = BuildupResult()
    r.mc = {"dose-AP-neutron": 1.0, "dose-AP-coupled-photon": 1.0}
    r.mc["dose-AP-neutron"] = Callback(lambda: calculate_flux(layers, NEUTRON, r))
    with pytest.raises(BaseException) as info:
        r.synthesize_dose_totals()
    assert not isinstance(info.value, Exception) and str(info.value) == "Already mutably borrowed"


# ---- the calculations -------------------------------------------------------------------------------

def test_flux_and_transmission_agree(layers):
    for source in [NEUTRON, PHOTON]:
        flux = calculate_flux(layers, source)
        assert isinstance(flux, CalcResult) and flux.dose is None
        assert flux.total_distance_cm == 15.0
        t = calculate_transmission(layers, source)
        assert type(t) is float and 0.0 < t < 1.0
        assert t == pytest.approx(math.exp(-flux.optical_thickness), rel=1e-14)
        assert flux.flux == pytest.approx(t / (4 * math.pi * 15.0 ** 2), rel=1e-14)
        dose = calculate_dose(layers, source, "AP")
        assert dose.flux == flux.flux and dose.dose > 0


def test_spectrum_sources_weigh_their_points(layers):
    e1, e2 = 1e6, 3e6
    for particle in ["neutron", "photon"]:
        f1 = calculate_flux(layers, Source(particle, e1)).flux
        f2 = calculate_flux(layers, Source(particle, e2)).flux
        spectrum = Source(particle, [(e1, 1.0), (e2, 3.0)])
        assert calculate_flux(layers, spectrum).flux == pytest.approx(0.25 * f1 + 0.75 * f2, rel=1e-12)
        t1 = calculate_transmission(layers, Source(particle, e1))
        t2 = calculate_transmission(layers, Source(particle, e2))
        assert calculate_transmission(layers, spectrum) == pytest.approx(0.25 * t1 + 0.75 * t2, rel=1e-12)
        d1 = calculate_dose(layers, Source(particle, e1), "ROT").dose
        d2 = calculate_dose(layers, Source(particle, e2), "ROT").dose
        assert calculate_dose(layers, spectrum, "ROT").dose == pytest.approx(0.25 * d1 + 0.75 * d2, rel=1e-12)
        doubled = calculate_dose(layers, spectrum, "ROT", buildup_result(**{f"dose-ROT-{particle}": 2.0}))
        assert doubled.dose == pytest.approx(2 * (0.25 * d1 + 0.75 * d2), rel=1e-12)


def test_transmission_without_layers():
    assert calculate_transmission([], Source("photon", 1e6)) == 1.0
    assert calculate_transmission((), Source("neutron", [(1e6, 2.0)])) == 1.0


@pytest.mark.parametrize("call, message", [
    (lambda: calculate_transmission([], Source("photon", -1.0)), "invalid energy: -1 eV (must be > 0)"),
    (lambda: calculate_flux([Layer(1.0)], Source("neutron", 0.0)), "invalid energy: 0 eV (must be > 0)"),
    (lambda: calculate_dose([Layer(1.0)], Source("photon", -2.5), "AP"), "invalid energy: -2.5 eV (must be > 0)"),
    (lambda: calculate_flux([Layer(1.0)], Source("photon", [])), None),
    (lambda: calculate_dose([Layer(1.0)], Source("photon", [(1e6, 0.0)]), "AP"), None),
])
def test_calculation_errors_are_value_errors(call, message):
    with pytest.raises(ValueError) as info:
        call()
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("call, message", [
    (lambda l: calculate_dose(l, 1.0, "AP"), "argument 'source': 'float' object cannot be converted to 'Source'"),
    (lambda l: calculate_flux("layers", NEUTRON), "argument 'layers': Can't extract `str` to `Vec`"),
    (lambda l: calculate_transmission([1.0], NEUTRON),
     "argument 'layers': 'float' object cannot be converted to 'Layer'"),
    (lambda l: calculate_dose(l, NEUTRON, 1), "argument 'geometry': "),
    (lambda l: calculate_dose(l, NEUTRON), None),
    (lambda l: calculate_flux(l, NEUTRON, None, None), None),
    (lambda l: calculate_transmission(l, NEUTRON, buildup=None), None),
    (lambda l: calculate_flux(layers=l, source=NEUTRON, geometry="AP"), None),
])
def test_argument_errors(layers, call, message):
    with pytest.raises(TypeError) as info:
        call(layers)
    if message is not None:
        assert str(info.value).startswith(message)


def test_keywords_and_inputs_unchanged(layers):
    source = Source("photon", [(1e6, 0.5), (2e6, 0.5)])
    before = (repr(source), source.energy, [repr(layer) for layer in layers])
    a = calculate_dose(layers=layers, source=source, geometry="LLAT", buildup=None)
    b = calculate_dose(layers, source, "LLAT")
    assert repr(a) == repr(b)
    assert (repr(source), source.energy, [repr(layer) for layer in layers]) == before
