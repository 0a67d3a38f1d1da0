"""Layer, Source, BuildupModel and the result records as Python sees them."""
import math

import pytest

import ombrel_core as oc
from ombrel_core import BuildupModel, CalcResult, Layer, Material, SecondaryGammaResult, Source


@pytest.fixture(scope="module")
def water():
    return Material({"H2O": 1.0}, 1.0)


# ---- Layer ------------------------------------------------------------------------

def test_layer_void_and_filled(water):
    void = Layer(5)
    assert void.thickness == 5.0 and isinstance(void.thickness, float)
    assert not void.has_material and void.material is None
    assert repr(void) == "Layer(thickness=5, void)"

    filled = Layer(10.0, water)
    assert filled.has_material
    assert repr(filled) == "Layer(thickness=10, material=...)"
    assert repr(Layer(thickness=2.5, material=water)) == "Layer(thickness=2.5, material=...)"
    assert repr(Layer(0.00001)) == "Layer(thickness=0.00001, void)"


def test_layer_material_is_a_fresh_copy(water):
    layer = Layer(1.0, water)
    first, second = layer.material, layer.material
    assert isinstance(first, Material)
    assert first is not second and first is not water
    assert repr(first) == repr(water)
    assert first.nuclide_mass_fractions() == water.nuclide_mass_fractions()


@pytest.mark.parametrize("thickness, message", [
    (-1.0, "invalid layer thickness: -1 (must be > 0)"),
    (-0.5, "invalid layer thickness: -0.5 (must be > 0)"),
    (float("nan"), "invalid layer thickness: NaN (must be > 0)"),
])
def test_layer_refuses_negative_thickness(thickness, message):
    with pytest.raises(ValueError) as err:
        Layer(thickness)
    assert err.value.args == (message,)


def test_layer_accepts_zero_thickness():
    assert Layer(0.0).thickness == 0.0


@pytest.mark.parametrize("args, kwargs, prefix", [
    (("thick",), {}, "argument 'thickness': "),
    ((None,), {}, "argument 'thickness': "),
    ((1.0, 3), {}, "argument 'material': 'int' object cannot be converted to 'Material'"),
    ((1.0,), {"material": "H2O"}, "argument 'material': 'str' object cannot be converted to 'Material'"),
])
def test_layer_argument_errors(args, kwargs, prefix):
    with pytest.raises(TypeError) as err:
        Layer(*args, **kwargs)
    assert str(err.value).startswith(prefix)


def test_layer_binding_errors():
    for args, kwargs in [((), {}), ((1.0, None, 3), {}), ((1.0,), {"thickness": 2.0}), ((1.0,), {"colour": 1})]:
        with pytest.raises(TypeError):
            Layer(*args, **kwargs)


def test_layer_class_shape():
    assert Layer.__name__ == "Layer"
    assert Layer.__text_signature__ == "(thickness, material=None)"
    assert Layer.__doc__ == (
        "A spherical shell layer with thickness (cm) and optional material.\n\n"
        "Layers stack outward from the source. A layer with no material is void.\n\n"
        "Args:\n"
        "    thickness: Layer thickness in cm.\n"
        "    material: Material filling the layer, or None for a void layer.")
    assert Layer.thickness.__doc__ == "Get the layer thickness in cm."
    assert Layer.has_material.__doc__ == "Check if this layer has a material (False = void)."
    assert Layer.material.__doc__ == "Get the material (None for void layers)."
    layer = Layer(1.0)
    for name in ("thickness", "has_material", "material"):
        with pytest.raises(AttributeError):
            setattr(layer, name, 2.0)
    with pytest.raises(AttributeError):
        layer.colour = "red"
    with pytest.raises(TypeError):
        type("ThickLayer", (Layer,), {})


# ---- Source -----------------------------------------------------------------------

@pytest.mark.parametrize("particle, energy, shown, value", [
    ("photon", 661700.0, "Source(particle='photon', energy=661700 eV)", 661700.0),
    ("neutron", 0.0253, "Source(particle='neutron', energy=0 eV)", 0.0253),
    ("neutron", 14100000, "Source(particle='neutron', energy=14100000 eV)", 14100000.0),
    ("photon", 2.5, "Source(particle='photon', energy=2 eV)", 2.5),
    ("photon", 3.5, "Source(particle='photon', energy=4 eV)", 3.5),
    ("neutron", -1.0, "Source(particle='neutron', energy=-1 eV)", -1.0),
    ("photon", float("inf"), "Source(particle='photon', energy=inf eV)", float("inf")),
])
def test_source_mono(particle, energy, shown, value):
    source = Source(particle, energy)
    assert source.particle == particle
    assert source.energy == value and isinstance(source.energy, float)
    assert repr(source) == shown


def test_source_nan_energy_repr():
    assert repr(Source("photon", float("nan"))) == "Source(particle='photon', energy=NaN eV)"


def test_source_spectrum():
    lines = [(1e6, 0.5), (2e6, 0.5)]
    source = Source(particle="photon", energy=lines)
    assert source.energy == [(1000000.0, 0.5), (2000000.0, 0.5)]
    assert source.energy is not source.energy
    assert repr(source) == "Source(particle='photon', energy=2 lines)"
    assert Source("photon", ((1e6, 1.0),)).energy == [(1e6, 1.0)]
    assert Source("photon", [(1, -3)]).energy == [(1.0, -3.0)]  # weights kept as given
    assert repr(Source("neutron", [])) == "Source(particle='neutron', energy=0 lines)"
    source.energy.append((3e6, 1.0))
    assert len(source.energy) == 2


@pytest.mark.parametrize("args, exc, message", [
    (("Photon", 1e6), ValueError, "particle must be 'neutron' or 'photon', got 'Photon'"),
    ((" photon", 1e6), ValueError, "particle must be 'neutron' or 'photon', got ' photon'"),
    (("alpha", "bad"), ValueError, "particle must be 'neutron' or 'photon', got 'alpha'"),
    (("photon", "1e6"), TypeError, "energy must be a float or list of (energy_eV, weight) tuples"),
    (("photon", [[1e6, 1.0]]), TypeError, "energy must be a float or list of (energy_eV, weight) tuples"),
    (("photon", [(1e6, 1.0, 2.0)]), TypeError, "energy must be a float or list of (energy_eV, weight) tuples"),
    (("photon", {(1e6, 1.0)}), TypeError, "energy must be a float or list of (energy_eV, weight) tuples"),
    (("photon", None), TypeError, "energy must be a float or list of (energy_eV, weight) tuples"),
])
def test_source_errors(args, exc, message):
    with pytest.raises(exc) as err:
        Source(*args)
    assert err.value.args == (message,)


def test_source_particle_must_be_str():
    with pytest.raises(TypeError) as err:
        Source(1, 1e6)
    assert str(err.value).startswith("argument 'particle': ")


def test_source_class_shape():
    assert Source.__text_signature__ == "(particle, energy)"
    assert Source.__doc__ == (
        "A radiation source with particle type and energy (eV).\n\n"
        "Args:\n"
        '    particle: "neutron" or "photon".\n'
        "    energy: Energy in eV (float), or list of (energy_eV, weight) tuples for a spectrum.")
    assert Source.particle.__doc__ == 'Get the particle type ("neutron" or "photon").'
    assert Source.energy.__doc__ == (
        "Get the energy specification (eV).\n\n"
        "Returns a float (eV) for monoenergetic, or list of (energy_eV, weight) for a spectrum.")
    with pytest.raises(AttributeError):
        Source("photon", 1e6).energy = 2e6


# ---- BuildupModel -----------------------------------------------------------------

@pytest.mark.parametrize("model, shown", [
    (BuildupModel.none(), "BuildupModel.none()"),
    (BuildupModel.linear(0.5), "BuildupModel.linear(a=0.5)"),
    (BuildupModel.linear(a=2), "BuildupModel.linear(a=2)"),
    (BuildupModel.polynomial([0.5, 0.01]), "BuildupModel.polynomial(coeffs=[0.5, 0.01])"),
    (BuildupModel.polynomial((1, 1e-5, 1e16)), "BuildupModel.polynomial(coeffs=[1.0, 1e-5, 1e16])"),
    (BuildupModel.polynomial([]), "BuildupModel.polynomial(coeffs=[])"),
    (BuildupModel.taylor(1.0, 0.0, 5.0), "BuildupModel.taylor(a=1, alpha1=0, alpha2=5)"),
    (BuildupModel.taylor(a=10.5, alpha1=-0.1, alpha2=0.05), "BuildupModel.taylor(a=10.5, alpha1=-0.1, alpha2=0.05)"),
    (BuildupModel.constant(value=2.0), "BuildupModel.constant(value=2)"),
    (BuildupModel.constant(float("nan")), "BuildupModel.constant(value=NaN)"),
])
def test_buildup_model_repr(model, shown):
    assert repr(model) == shown


@pytest.mark.parametrize("call, name", [
    (lambda: BuildupModel.linear("x"), "a"),
    (lambda: BuildupModel.polynomial("0.5"), "coeffs"),
    (lambda: BuildupModel.polynomial([0.5, "x"]), "coeffs"),
    (lambda: BuildupModel.polynomial(5.0), "coeffs"),
    (lambda: BuildupModel.taylor(1.0, None, 2.0), "alpha1"),
    (lambda: BuildupModel.taylor(1.0, 2.0, "x"), "alpha2"),
    (lambda: BuildupModel.constant([]), "value"),
])
def test_buildup_model_argument_errors(call, name):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value).startswith(f"argument '{name}': ")


def test_buildup_model_class_shape():
    assert BuildupModel.__doc__ == "Build-up factor model."
    with pytest.raises(TypeError) as err:
        BuildupModel()
    assert str(err.value) == "No constructor defined for BuildupModel"
    docs = {
        "none": ("none()", "No build-up correction (B = 1)."),
        "linear": ("linear(a)", "Linear build-up: B = 1 + a * mu_t."),
        "polynomial": ("polynomial(coeffs)", "Polynomial build-up: B = 1 + a1*(mu_t) + a2*(mu_t)^2 + ..."),
        "taylor": ("taylor(a, alpha1, alpha2)",
                   "Taylor build-up: B = A*exp(-alpha1*mu_t) + (1-A)*exp(-alpha2*mu_t)."),
        "constant": ("constant(value)",
                     "Constant build-up: B = value (fixed scalar, e.g. from MC-computed buildup)."),
    }
    for name, (signature, body) in docs.items():
        method = getattr(BuildupModel, name)
        assert method.__doc__ == body
        assert method.__text_signature__ == signature[len(name):]
    assert [n for n in vars(BuildupModel) if n in docs] == list(docs)


# ---- Result records ---------------------------------------------------------------

@pytest.fixture
def flux_result():
    return oc.calculate_photon_uncollided_flux([Layer(10.0)], 1e6)


def test_calc_result_fields_and_repr(flux_result):
    r = flux_result
    assert (r.flux, r.dose, r.optical_thickness, r.transmission_fraction, r.buildup_factor,
            r.total_distance_cm, r.source_strength) == (1 / (10 * (10 * 12.566370614359172)), None,
                                                        0.0, 1.0, 1.0, 10.0, 1.0)
    assert repr(r) == "CalcResult(flux=7.958e-4, transmission=1.000e0, source_strength=1.000e0)"
    d = oc.calculate_photon_dose_rate([Layer(10.0)], 1e6, "AP")
    assert repr(d) == "CalcResult(flux=7.958e-4, dose=3.573e-15, transmission=1.000e0, source_strength=1.000e0)"


def test_calc_result_scale(flux_result):
    r = flux_result
    s = r.scale(3.0)
    assert s.flux == 3.0 * r.flux and s.source_strength == 3.0 and s.dose is None
    assert (s.optical_thickness, s.transmission_fraction, s.buildup_factor, s.total_distance_cm) == \
        (r.optical_thickness, r.transmission_fraction, r.buildup_factor, r.total_distance_cm)
    assert r.source_strength == 1.0 and r.flux == 1 / (10 * (10 * 12.566370614359172))
    assert "dose=" not in repr(s)
    twice = r.scale(10.0).scale(5.0)
    assert twice.flux == pytest.approx(r.flux * 5.0, rel=1e-15) and twice.source_strength == 5.0
    assert r.scale(strength=2).source_strength == 2.0

    d = oc.calculate_photon_dose_rate([Layer(10.0)], 1e6, "AP")
    assert d.scale(1e9).dose == 1e9 * d.dose


@pytest.mark.parametrize("strength, message", [
    (0.0, "invalid source strength: 0 (must be > 0)"),
    (-2.5, "invalid source strength: -2.5 (must be > 0)"),
    (float("nan"), "invalid source strength: NaN (must be > 0)"),
    (-math.inf, "invalid source strength: -inf (must be > 0)"),
])
def test_calc_result_scale_errors(flux_result, strength, message):
    with pytest.raises(ValueError) as err:
        flux_result.scale(strength)
    assert err.value.args == (message,)
    with pytest.raises(TypeError) as err:
        flux_result.scale("1e9")
    assert str(err.value).startswith("argument 'strength': ")


def test_calc_result_class_shape(flux_result):
    assert CalcResult.__doc__ == "Result of a flux or dose calculation."
    assert CalcResult.__text_signature__ is None
    with pytest.raises(TypeError) as err:
        CalcResult()
    assert str(err.value) == "No constructor defined for CalcResult"
    assert CalcResult.scale.__text_signature__ == "($self, strength)"
    assert CalcResult.scale.__doc__ == (
        "Scale the per-source-particle flux and dose by an absolute source\n"
        "strength. Returns a new CalcResult; the original is unchanged. Calling\n"
        "`.scale()` again replaces the previous strength rather than compounding.")
    assert CalcResult.buildup_factor.__doc__.startswith("Build-up factor applied.\n\nFor a spectrum: the mean")
    assert "not dose / uncollided dose" in CalcResult.buildup_factor.__doc__
    assert "not exp(-optical_thickness)" in CalcResult.transmission_fraction.__doc__
    assert "weighted by their\nnormalised weights" in CalcResult.optical_thickness.__doc__
    assert CalcResult.flux.__doc__ == (
        "Flux at the outer surface (geometry × transmission × B). Per source\n"
        "particle when `source_strength == 1.0`; otherwise scaled by that\n"
        "strength.")
    for name in ("flux", "dose", "optical_thickness", "transmission_fraction", "buildup_factor",
                 "total_distance_cm", "source_strength"):
        with pytest.raises(AttributeError):
            setattr(flux_result, name, 1.0)
    with pytest.raises(TypeError):
        type("Sub", (CalcResult,), {})


def test_secondary_gamma_result_class_shape():
    assert SecondaryGammaResult.__doc__.startswith("Result of a coupled neutron → gamma dose calculation.\n\n")
    assert "uncollided neutrons only" in SecondaryGammaResult.__doc__
    assert "without a neutron buildup" in SecondaryGammaResult.total_dose.__doc__
    with pytest.raises(TypeError) as err:
        SecondaryGammaResult()
    assert str(err.value) == "No constructor defined for SecondaryGammaResult"
    assert SecondaryGammaResult.total_dose.__doc__.startswith(
        "Total dose: neutron + secondary gamma. Per source particle when\n`source_strength == 1.0`.\n\n")
    assert SecondaryGammaResult.scale.__text_signature__ == "($self, strength)"
