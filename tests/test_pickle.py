"""Values pickle and copy exactly; the immutable ones compare and hash by value."""
import copy
import inspect
import math
import pickle
import types
import warnings

import pytest

import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Quantity, Source

LEAD = Material({"Pb": 1.0}, 11.35)
CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029, "Fe": 0.014},
                    2.3)
WATER_BY_ATOM = Material({"H": 2.0, "O": 1.0}, 0.998, "atom")
SHIELD = [Layer(0.1 + 0.2, LEAD), Layer(3.0), Layer(7.3, CONCRETE)]
SPECTRUM = Source("photon", [(6.617e5, 0.851), (1.1732e6, 1.0 / 3.0)])


def state(x):
    """Everything a value shows through its properties, rendered exactly (floats by repr)."""
    cls = type(x)
    names = [n for n in dir(cls)
             if not n.startswith("_") and isinstance(inspect.getattr_static(cls, n), types.GetSetDescriptorType)]
    shown = repr(x) if cls.__repr__ is not object.__repr__ else ""
    return shown + repr([(n, getattr(x, n)) for n in names])


def fit_record(buildup):
    record = oc.BuildupResult()
    record.buildup = buildup
    record.pk = {key: 1.0 for key in buildup}
    record.mc_std_dev = {key: 0.03 * value for key, value in buildup.items()}
    return record


def fits():
    """One fit of each form: Shin-Ishii and the power saturator on one axis (with a composite
    total), a thin-plate spline on two."""
    xs = [1.0, 2.5, 4.0, 7.0, 11.0]
    one_axis = oc.BuildupFit([{"t": x} for x in xs], [fit_record({
        "dose-AP-neutron": 1.0 + 0.3 * x,
        "dose-AP-coupled-photon": 0.2 * x ** 0.8,
        "dose-AP-total": 1.0 + 0.5 * x,
    }) for x in xs])
    points = [{"a": a, "b": b} for a in (1.0, 3.0, 6.0) for b in (0.5, 2.0)]
    two_axes = oc.BuildupFit(points, [fit_record({"flux-photon": 1.0 + 0.2 * p["a"] + 0.1 * p["a"] * p["b"]})
                                      for p in points])
    return {"fit-1d": one_axis, "fit-2d": two_axes}


FITS = fits()


def samples():
    record = oc.BuildupResult()
    record.mc = {"dose-AP": 1.25e-13}
    record.pk = {"dose-AP": 1.0e-13}
    record.mc_std_dev = {"dose-AP": 3.1e-15}
    record.buildup = {"dose-AP": 1.25}
    record.optical_thickness = 2.0 / 3.0
    plan = oc.build_weight_windows_maybe([Layer(80.0, CONCRETE)], Source("photon", 1.25e6), Quantity.dose("AP"),
                                         "photon")
    assert plan is not None
    return {
        "material": LEAD,
        "material-atom": WATER_BY_ATOM,
        "material-mix": Material.volume_mix(LEAD, 0.3, CONCRETE, 0.7),
        "layer": SHIELD[0],
        "layer-void": SHIELD[1],
        "source-mono": Source("neutron", 2.45e6),
        "source-nan": Source("photon", math.nan),
        "source-spectrum": SPECTRUM,
        "source-empty": Source("photon", []),
        "model-none": BuildupModel.none(),
        "model-linear": BuildupModel.linear(0.1),
        "model-polynomial": BuildupModel.polynomial([0.5, 1e-3 / 3]),
        "model-taylor": BuildupModel.taylor(10.0, -0.09, 0.03),
        "model-constant": BuildupModel.constant(-0.0),
        "model-gp": BuildupModel.gp(),
        "model-gp-entry": BuildupModel.gp("Pb"),
        "model-gp-material": BuildupModel.gp(CONCRETE),
        "calc": oc.calculate_dose(SHIELD, SPECTRUM, "AP").scale(3.7e10),
        "calc-no-dose": oc.calculate_flux(SHIELD, SPECTRUM, BuildupModel.linear(0.7)),
        "secondary": oc.calculate_secondary_photon_dose([Layer(20.0, CONCRETE)], Source("neutron", 1.41e7), "AP"),
        "record": record,
        "record-scaled": record.scale(1e9),
        "interpolation": oc.InterpolationResult(1.5, math.nan, True, {"t": (9.0, 1.0, 4.0)}),
        "quantity-flux": Quantity.flux(),
        "quantity-dose": Quantity.dose("ISO"),
        "quantity-secondary": Quantity.secondary_photon_dose("PA"),
        "plan": plan,
        "plan-adjoint": oc.plan_weight_windows([Layer(40.0, CONCRETE)], Source("neutron", 14.1e6), Quantity.dose("AP"),
                                               "neutron", upper_bound_ratio=4.0),
        "diagnostics": oc.grid_diagnostics([0.0, 1.0 / 3.0, 5.0, 12.5], SHIELD),
        **FITS,
    }


SAMPLES = samples()


@pytest.mark.parametrize("name", SAMPLES)
@pytest.mark.parametrize("how", [
    lambda x: pickle.loads(pickle.dumps(x, protocol=0)),
    lambda x: pickle.loads(pickle.dumps(x, protocol=pickle.HIGHEST_PROTOCOL)),
    copy.copy,
    copy.deepcopy,
], ids=["pickle-0", "pickle-highest", "copy", "deepcopy"])
def test_round_trip_is_exact(name, how):
    x = SAMPLES[name]
    y = how(x)
    assert type(y) is type(x)
    assert state(y) == state(x)


@pytest.mark.parametrize("name", [n for n in SAMPLES if n.startswith(("material", "layer", "source-", "model-",
                                                                      "quantity-"))])
def test_immutable_values_compare_and_hash_by_value(name):
    x = SAMPLES[name]
    y = pickle.loads(pickle.dumps(x))
    assert y is not x
    if name == "source-nan":
        assert y != x  # NaN energies compare unequal, as floats do
    else:
        assert y == x and not (y != x)
        assert hash(y) == hash(x)
        assert len({x, y}) == 1


@pytest.mark.parametrize("a, b", [
    (Material({"Fe": 1.0}, 7.874), Material({"Fe": 1.0}, 7.8740000000000006)),
    (Material({"Fe": 1.0}, 7.874), Material({"Fe": 1.0}, 7.874, "atom")),
    (Material({"H": 2.0, "O": 1.0}, 1.0), Material({"O": 1.0, "H": 2.0}, 1.0)),  # order is summation order
    (Layer(1.0, LEAD), Layer(1.0)),
    (Layer(1.0, LEAD), Layer(2.0, LEAD)),
    (Layer(1.0, LEAD), Layer(1.0, Material({"Pb": 1.0}, 11.34))),
    (Source("photon", 1e6), Source("neutron", 1e6)),
    (Source("photon", 1e6), Source("photon", [(1e6, 1.0)])),
    (Source("photon", [(1e6, 1.0), (2e6, 1.0)]), Source("photon", [(2e6, 1.0), (1e6, 1.0)])),
    (BuildupModel.linear(0.1), BuildupModel.linear(0.2)),
    (BuildupModel.linear(0.1), BuildupModel.constant(0.1)),
    (BuildupModel.polynomial([1.0]), BuildupModel.polynomial([1.0, 0.0])),
    (BuildupModel.taylor(1.0, 2.0, 3.0), BuildupModel.taylor(1.0, 3.0, 2.0)),
    (BuildupModel.gp("Pb"), BuildupModel.gp()),
    (BuildupModel.gp("Pb"), BuildupModel.gp(LEAD)),
    (Quantity.dose("AP"), Quantity.dose("PA")),
    (Quantity.dose("AP"), Quantity.secondary_photon_dose("AP")),
])
def test_different_values_are_unequal(a, b):
    assert a != b and not (a == b)


def test_equal_values_built_apart():
    assert Material({"Fe": 1.0}, 7.874) == Material({"Fe": 1}, 7.874)
    assert Layer(0.0, LEAD) == Layer(-0.0, Material({"Pb": 1.0}, 11.35))
    assert hash(Layer(0.0)) == hash(Layer(-0.0))
    assert Source("photon", [(1e6, 1)]) == Source("photon", [(1e6, 1.0)])
    assert {LEAD: 1}[Material({"Pb": 1.0}, 11.35)] == 1
    assert BuildupModel.polynomial((0.5, 1)) == BuildupModel.polynomial([0.5, 1.0])
    assert hash(BuildupModel.polynomial((0.5, 1))) == hash(BuildupModel.polynomial([0.5, 1.0]))
    assert len({BuildupModel.none(), BuildupModel.none(), Quantity.flux(), Quantity.flux()}) == 2


@pytest.mark.parametrize("x", [LEAD, SHIELD[0], SPECTRUM, Quantity.flux()])
def test_comparisons_with_other_types_are_not_implemented(x):
    assert x != 1.0 and x != "x" and x != None  # noqa: E711
    with pytest.raises(TypeError):
        x < x  # noqa: B015


def test_records_with_settable_fields_keep_identity_equality():
    record = SAMPLES["record"]
    twin = copy.deepcopy(record)
    assert twin != record and hash(twin) != hash(record)
    twin.buildup["dose-AP"] = 2.0
    assert record.buildup == {"dose-AP": 1.25}
    shallow = copy.copy(record)
    assert shallow.buildup is record.buildup  # a shallow copy shares the tables, as for any object


def test_unpickled_values_calculate_the_same_to_the_last_bit():
    shield, source, model = pickle.loads(pickle.dumps((SHIELD, SPECTRUM, BuildupModel.taylor(10.0, -0.09, 0.03))))
    a = oc.calculate_dose(SHIELD, SPECTRUM, "ISO", BuildupModel.taylor(10.0, -0.09, 0.03))
    b = oc.calculate_dose(shield, source, "ISO", model)
    assert (a.dose, a.flux, a.buildup_factor) == (b.dose, b.flux, b.buildup_factor)


@pytest.mark.parametrize("name, quantities, points", [
    ("fit-1d", ["dose-AP-neutron", "dose-AP-coupled-photon", "dose-AP-total"], [{"t": 0.3}, {"t": 5.5}, {"t": 20.0}]),
    ("fit-2d", ["flux-photon"], [{"a": 2.0, "b": 1.0}, {"a": 9.0, "b": 0.1}]),
])
def test_restored_fits_predict_the_same_to_the_last_bit(name, quantities, points):
    fit = FITS[name]
    restored = pickle.loads(pickle.dumps(fit))
    for quantity in quantities:
        for point in points:
            a = fit.interpolate(quantity, warn=False, **point)
            b = restored.interpolate(quantity, warn=False, **point)
            assert state(a) == state(b)


@pytest.mark.parametrize("cls, args, message", [
    (oc.CalcResult, (None, "x", 1.0, 1.0, 1.0, 1.0, 1.0), "argument 'flux'"),
    (oc.WeightWindowPlan, ([0.0, 1.0], [1.0, 2.0], [[1.0, "x"]], 0.5), "argument 'lower_bounds'"),
    (oc.WeightWindowPlan, ([0.0, 1.0, 2.0], [1.0, 2.0], [[1.0]], 0.5), "must have 1 rows of 2 values"),
    (oc.GridDiagnostics, (-1, 1.0, 1.0, 0, 1.0), "argument 'n_bins'"),
    (oc.BuildupFit, (["t"], [(1.0, 2.0)], {"q": ("cubic", 1.0)}, {}, 0, ["q"], "q", 2), "argument 'fits'"),
    (oc.BuildupFit, (["t"], [(1.0, 2.0)], {"q": ("thin_plate_spline", [0.0], [1.0], [0.0], [], 1, 1, True)}, {},
                     2, ["q"], "q", 2), "spline arrays do not match n=1 and d=1"),
    (oc.BuildupFit, (["t"], [], {}, {}, 0, [], None, 2), "0 axis ranges for 1 axes"),
    (oc.BuildupFit, (["t"], [(1.0, 2.0)], {}, {}, 3, [], None, 2), "no model 3"),
])
def test_restore_names_the_bad_field(cls, args, message):
    with pytest.raises((TypeError, OverflowError, ValueError), match=message):
        cls._restore(*args)


def test_plans_keep_their_particle_and_window_ratio():
    plan = pickle.loads(pickle.dumps(SAMPLES["plan-adjoint"]))
    assert (plan.particle, plan.upper_bound_ratio) == ("neutron", 4.0)
    old = oc.WeightWindowPlan._restore(plan.r_grid, plan.energy_bounds, plan.lower_bounds, plan.tau_total)
    assert (old.particle, old.upper_bound_ratio) == ("photon", 5.0)  # pickles made before these fields


def test_unpickling_a_material_repeats_no_reading_warning():
    with pytest.warns(UserWarning, match="deuterium"):
        heavy_water = Material({"H2": 2.0, "O": 1.0}, 1.107, "atom")
    mix = Material.volume_mix(heavy_water, 0.5, WATER_BY_ATOM, 0.5)  # nuclide keys such as 'H2'
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for x in (heavy_water, mix):
            assert pickle.loads(pickle.dumps(x)) == x
            assert copy.deepcopy(x) == x
