"""BuildupFit: fitting Monte Carlo build-up factors across shield configurations."""
import math
import warnings

import pytest

import ombrel_core

from ombrel_core import BuildupFit


def record(buildup, pk=None, sd=None):
    r = ombrel_core.BuildupResult()
    r.buildup = dict(buildup)
    if pk is not None:
        r.pk = dict(pk)
    if sd is not None:
        r.mc_std_dev = dict(sd)
    return r


def taylor(x, a=10.0, a1=-0.09, a2=0.03):
    return a * math.exp(-a1 * x) + (1 - a) * math.exp(-a2 * x)


def fit_1d(xs, values, rel_sd=0.02, key="flux-photon"):
    """A one-axis fit of one quantity, pk 1 and absolute sd rel_sd * value."""
    results = [record({key: v}, {key: 1.0}, {key: rel_sd * v}) for v in values]
    return BuildupFit([{"t": x} for x in xs], results)


@pytest.fixture
def simple():
    return fit_1d([1.0, 2.0, 4.0], [taylor(1), taylor(2), taylor(4)])


# ---- construction ------------------------------------------------------------------------

def test_class_text():
    assert BuildupFit.__text_signature__ == "(points, results)"
    assert BuildupFit.__doc__.startswith("Analytical-form fit of build-up factor across a set of MC points.\n\n"
                                         "Supports 1D (single layer thickness)")
    assert BuildupFit.__doc__.endswith("inputs is currently exact-on-training and does not use the weights.")
    assert BuildupFit.interpolate.__text_signature__ == "($self, quantity=None, warn=True, **kwargs)"
    assert BuildupFit.interpolate.__doc__.startswith("Predict the build-up factor at the query point.\n\n`quantity`")


@pytest.mark.parametrize("points, results, message", [
    ([{"t": 1}], [{"flux-photon": 2}], "Need at least 2 data points for interpolation"),
    ([{"t": 1}, {"t": 2}], [{"flux-photon": 2}] * 3, "points (2) and results (3) must have same length"),
    ([{"b": 1, "a": 2}, {"a": 1, "c": 2}], [{"flux-photon": 2}] * 2,
     'All points must have the same axes. Expected ["a", "b"], got ["a", "c"]'),
    ([{"t": 1}, {"t": 2}], [{"flux-photon": 2}, {"flux-photon": 0.0}],
     "BuildupFit has no quantity with all-points non-zero build-up values. Either MC tallies returned 0 (re-run "
     "with more particles or use variance reduction), or the points dropped per quantity differ (this "
     "implementation requires the same kept-set across quantities)."),
    ([{"t": 1}, {"t": 2}], [{"flux-photon": 2}, {"flux-neutron": 2}],
     "BuildupFit has no quantity with all-points non-zero build-up values."),
])
def test_construction_errors(points, results, message):
    with pytest.raises(ValueError) as err:
        BuildupFit(points, [record(b) for b in results])
    assert str(err.value).startswith(message)


@pytest.mark.parametrize("points, results, argument", [
    ([{"t": 1}, [("t", 2)]], None, "points"),
    ("tt", None, "points"),
    ([{"t": 1}, {"t": 2}], [{"flux-photon": 2}] * 2, "results"),  # dicts, not BuildupResult
    ([{"t": 1}, {"t": 2}], "rr", "results"),
])
def test_argument_type_errors(points, results, argument):
    good = [record({"flux-photon": 2.0})] * 2
    with pytest.raises(TypeError, match=f"^argument '{argument}': "):
        BuildupFit(points, good if results is None else results)


def test_coordinate_and_key_conversion_errors():
    good = [record({"flux-photon": 2.0})] * 2
    with pytest.raises(TypeError):
        BuildupFit([{"t": "x"}, {"t": 2}], good)
    with pytest.raises(TypeError):
        BuildupFit([{1: 1.0}, {1: 2.0}], good)
    with pytest.raises(TypeError):
        BuildupFit([{"t": 1}, {"t": 2}], [record({"flux-photon": 2.0}), record({"flux-photon": "x"})])


def test_quantities_kept_only_when_nonzero_everywhere():
    results = [record({"flux-photon": 2.0, "flux-neutron": 3.0, "dose-AP-photon": 1.5}),
               record({"flux-photon": 0.0, "flux-neutron": 4.0, "dose-AP-photon": 2.5, "extra": 1.0})]
    fit = BuildupFit([{"t": 1}, {"t": 2}], results)
    assert fit.available_quantities == ["dose-AP-photon", "flux-neutron"]
    with pytest.raises(ValueError, match=r'^Fit has multiple quantities \["dose-AP-photon", "flux-neutron"\]; '
                                         r'pass quantity= to disambiguate\.$'):
        fit.interpolate(t=1.5)
    with pytest.raises(ValueError, match=r"^Quantity 'flux-photon' not available\. Available: "
                                         r'\["dose-AP-photon", "flux-neutron"\]$'):
        fit.interpolate("flux-photon", t=1.5)


NOISY = [1.1, 1.9, 4.3, 7.6, 13.0, 19.5]


@pytest.mark.parametrize("implicit, explicit", [
    # pk absent: sigma 0.01, as a record with pk 1 and sd 0.01
    ((None, None), (1.0, 0.01)),
    # pk present, sd absent: sigma 0.01 / pk
    ((2.0, None), (1.0, 0.005)),
    # pk not positive: sigma 0.01 whatever the sd
    ((-1.0, 5.0), (1.0, 0.01)),
    # tiny sd: floored at 1e-10
    ((1.0, 0.0), (1.0, 1e-10)),
])
def test_sigma_derivation(implicit, explicit):
    # The first point's sigma comes from the case; the others are fixed and larger, so
    # that the first point's weight shows in the fit.
    def results(pk, sd):
        first = record({"flux-photon": NOISY[0]}, None if pk is None else {"flux-photon": pk},
                       None if sd is None else {"flux-photon": sd})
        return [first] + [record({"flux-photon": v}, {"flux-photon": 1.0}, {"flux-photon": 0.2}) for v in NOISY[1:]]
    points = [{"t": x} for x in (1, 2, 3, 4, 5, 6)]
    a = BuildupFit(points, results(*implicit)).interpolate(t=1.0).value
    b = BuildupFit(points, results(*explicit)).interpolate(t=1.0).value
    c = BuildupFit(points, results(1.0, 0.1)).interpolate(t=1.0).value
    assert a == b
    assert a != pytest.approx(c, rel=1e-6)  # the weights do matter


def test_record_being_mutated_is_not_read():
    r, other = record({"flux-photon": 2.0}), record({"flux-photon": 3.0})
    seen = []

    class Reentrant:
        def __float__(self):
            try:
                BuildupFit([{"t": 1}, {"t": 2}], [r, other])
            except RuntimeError as err:
                seen.append(str(err))
            return 1.0

    r.mc = {"x": Reentrant()}  # the setter holds r exclusively while it converts the value
    assert seen == ["Already mutably borrowed"]


def test_properties_and_repr():
    results = [record({"flux-photon": 1.5 + i}) for i in range(3)]
    fit = BuildupFit([{"b": 3.0, "a\"x": 1.0}, {"b": 1.0, "a\"x": 5.0}, {"b": 2.0, "a\"x": 2.0}], results)
    assert fit.axis_names == ['a"x', "b"]
    assert fit.axis_names is not fit.axis_names
    assert list(fit.axis_ranges.items()) == [('a"x', (1.0, 5.0)), ("b", (1.0, 3.0))]
    assert fit.available_quantities == ["flux-photon"]
    assert repr(fit) == 'BuildupFit(axes=["a\\"x", "b"], n_points=3, quantities=["flux-photon"])'
    with pytest.raises(AttributeError):
        fit.axis_names = []


def test_axes_sorted_by_byte_order():
    results = [record({"flux-photon": 1.5}), record({"flux-photon": 2.5})]
    fit = BuildupFit([{"b": 1, "B": 2, "é": 3}, {"é": 4, "B": 5, "b": 6}], results)
    assert fit.axis_names == ["B", "b", "é"]


# ---- interpolate -----------------------------------------------------------------------------

def test_interpolate_result(simple):
    r = simple.interpolate(t=3.0)
    assert isinstance(r, ombrel_core.InterpolationResult)
    assert math.isnan(r.sigma)
    assert r.is_extrapolated is False and r.extrapolated_axes == {}
    assert r.value == pytest.approx(taylor(3.0), rel=0.05)
    assert simple.interpolate("flux-photon", t=3.0).value == r.value
    assert simple.interpolate(None, True, t=3.0).value == r.value


@pytest.mark.parametrize("kwargs, message", [
    ({}, 'Expected axes ["t"], got none'),
    ({"s": 1.0}, 'Expected axes ["t"], got ["s"]'),
    ({"t": 1.0, "u": 2.0}, 'Expected axes ["t"], got ["t", "u"]'),
    ({"quantity": "dose-AP-photon", "t": 1.0}, "Quantity 'dose-AP-photon' not available. Available: [\"flux-photon\"]"),
])
def test_interpolate_errors(simple, kwargs, message):
    with pytest.raises(ValueError) as err:
        simple.interpolate(**kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("kwargs, argument", [
    ({"quantity": 1, "t": 1.0}, "quantity"),
    ({"warn": 1, "t": 1.0}, "warn"),
    ({"warn": None, "t": 1.0}, "warn"),
])
def test_interpolate_argument_errors(simple, kwargs, argument):
    with pytest.raises(TypeError, match=f"^argument '{argument}': "):
        simple.interpolate(**kwargs)


def test_interpolate_binding_errors(simple):
    with pytest.raises(TypeError):
        simple.interpolate("flux-photon", True, 3)
    with pytest.raises(TypeError):
        simple.interpolate("flux-photon", quantity="flux-photon", t=1.0)
    with pytest.raises(TypeError):
        simple.interpolate(t="deep")


def test_numpy_bool_is_accepted_for_warn(simple):
    np = pytest.importorskip("numpy")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert simple.interpolate(warn=np.bool_(False), t=9.0).is_extrapolated is True
        with pytest.raises(UserWarning):
            simple.interpolate(warn=np.bool_(True), t=9.0)


@pytest.mark.parametrize("t, part", [
    (4.0, None),
    (1.0, None),
    (5.0, "t=5 is outside simulated range [1, 4]"),
    (0.5, "t=0.5 is outside simulated range [1, 4]"),
    (0.00001, "t=0.00001 is outside simulated range [1, 4]"),
])
def test_extrapolation_flags_and_warning(simple, t, part):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = simple.interpolate(t=t)
    if part is None:
        assert not caught and r.is_extrapolated is False and r.extrapolated_axes == {}
        return
    assert [(w.category, str(w.message)) for w in caught] == [
        (UserWarning, f"Extrapolating: {part}. Build-up factor may be inaccurate.")]
    assert r.is_extrapolated is True
    assert r.extrapolated_axes == {"t": (t, 1.0, 4.0)}
    # warn=False: no warning, same flags and value
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quiet = simple.interpolate(warn=False, t=t)
    assert quiet.is_extrapolated is True and quiet.extrapolated_axes == r.extrapolated_axes
    assert quiet.value == r.value


def test_extrapolation_on_several_axes_and_warnings_as_errors():
    results = [record({"flux-photon": v}) for v in (1.5, 2.0, 2.5, 3.0)]
    fit = BuildupFit([{"a": 1, "b": 10}, {"a": 2, "b": 20}, {"a": 1, "b": 20}, {"a": 2, "b": 10}], results)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = fit.interpolate(a=3, b=float("nan"))
    assert str(caught[0].message) == ("Extrapolating: a=3 is outside simulated range [1, 2]; b=NaN is outside "
                                      "simulated range [10, 20]. Build-up factor may be inaccurate.")
    assert list(r.extrapolated_axes) == ["a", "b"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^Extrapolating: a=0 is outside"):
            fit.interpolate(a=0, b=15)
        assert fit.interpolate(a=1.5, b=15).is_extrapolated is False


# ---- what the fits do -----------------------------------------------------------------------------

DEPTHS = [1, 2, 4, 7, 10, 15, 20, 30, 40]


def test_noisy_double_exponential_is_recovered_within_its_noise():
    rng = pytest.importorskip("numpy").random.default_rng(20261212)
    truth = [taylor(x, 0.6, -0.12, 0.05) for x in DEPTHS]
    noisy = [v * (1 + 0.05 * rng.standard_normal()) for v in truth]
    fit = BuildupFit([{"t": x} for x in DEPTHS],
                     [record({"flux-photon": v}, {"flux-photon": 1.0}, {"flux-photon": 0.05 * t})
                      for v, t in zip(noisy, truth)])
    pred = [fit.interpolate(t=x).value for x in DEPTHS]
    chi2_fit_data = sum(((p - v) / (0.05 * t)) ** 2 for p, v, t in zip(pred, noisy, truth))
    chi2_truth_data = sum(((t - v) / (0.05 * t)) ** 2 for v, t in zip(noisy, truth))
    chi2_fit_truth = sum(((p - t) / (0.05 * t)) ** 2 for p, t in zip(pred, truth))
    assert chi2_fit_data <= chi2_truth_data * (1 + 1e-9)  # a true least-squares minimum
    assert chi2_fit_truth < len(DEPTHS)  # within the noise of the truth, point for point on average


def test_realistic_taylor_case_with_two_percent_noise(capsys):
    """B grows from about 2 to 360 over 1..40 mfp; 2% noise. Reported: largest relative errors."""
    rng = pytest.importorskip("numpy").random.default_rng(7)
    truth = [taylor(x) for x in DEPTHS]
    noisy = [v * (1 + 0.02 * rng.standard_normal()) for v in truth]
    fit = BuildupFit([{"mfp": x} for x in DEPTHS],
                     [record({"flux-photon": v}, {"flux-photon": 1.0}, {"flux-photon": 0.02 * t})
                      for v, t in zip(noisy, truth)])
    at_points = max(abs(fit.interpolate(mfp=x).value / t - 1) for x, t in zip(DEPTHS, truth))
    mids = [(a + b) / 2 for a, b in zip(DEPTHS, DEPTHS[1:])]
    halfway = max(abs(fit.interpolate(mfp=x).value / taylor(x) - 1) for x in mids)
    with capsys.disabled():
        print(f"\n[taylor 2% noise] max rel err vs truth: training {at_points:.4f}, halfway {halfway:.4f}")
    assert at_points < 0.04 and halfway < 0.04


def test_composite_total_is_sum_of_parts_in_one_dimension():
    xs = [1.0, 2.0, 4.0, 7.0, 10.0]
    results = []
    for x in xs:
        n, p = taylor(x, 1.4, -0.05, 0.1), 0.03 * x ** 1.2 * (1 - math.exp(-0.8 * x))
        results.append(record({"dose-AP-neutron": n, "dose-AP-coupled-photon": p, "dose-AP-total": n + p},
                              {"dose-AP-neutron": 1.0, "dose-AP-coupled-photon": 1.0, "dose-AP-total": 1.0},
                              {"dose-AP-neutron": 0.02 * n, "dose-AP-coupled-photon": 0.05 * p,
                               "dose-AP-total": 0.02 * (n + p)}))
    fit = BuildupFit([{"t": x} for x in xs], results)
    assert fit.available_quantities == ["dose-AP-coupled-photon", "dose-AP-neutron", "dose-AP-total"]
    for t in (0.0, 0.5, 1.0, 3.3, 10.0, 25.0):
        part = {q: fit.interpolate(q, False, t=t).value for q in fit.available_quantities}
        assert part["dose-AP-total"] == part["dose-AP-neutron"] + part["dose-AP-coupled-photon"]
    # The coupled photons grow from zero (power saturator); the neutron part starts at 1 (Shin-Ishii).
    assert fit.interpolate("dose-AP-coupled-photon", False, t=0.0).value == 0.0
    assert fit.interpolate("dose-AP-neutron", False, t=0.0).value == pytest.approx(1.0)
    for x, r in zip(xs, results):
        assert fit.interpolate("dose-AP-coupled-photon", t=x).value == pytest.approx(
            r.buildup["dose-AP-coupled-photon"], rel=0.05)


def grid_2d():
    return [{"a": a, "b": b} for a in (1.0, 2.0, 4.0) for b in (0.5, 1.5, 3.0)]


def test_composite_total_is_sum_of_parts_in_two_dimensions():
    points = grid_2d()
    results = []
    for pt in points:
        n, p = math.exp(0.2 * pt["a"] + 0.1 * pt["b"]), 0.1 * pt["a"] * pt["b"]
        results.append(record({"dose-ISO-neutron": n, "dose-ISO-coupled-photon": p, "dose-ISO-total": n + 2 * p}))
    fit = BuildupFit(points, results)
    for a, b in ((1.5, 1.0), (3.0, 2.2), (4.0, 3.0), (6.0, 0.1)):
        part = {q: fit.interpolate(q, False, a=a, b=b).value for q in fit.available_quantities}
        assert part["dose-ISO-total"] == part["dose-ISO-neutron"] + part["dose-ISO-coupled-photon"]


def test_total_without_coupled_photon_keeps_its_own_fit():
    xs = [1.0, 2.0, 4.0, 7.0]
    fit = BuildupFit([{"t": x} for x in xs],
                     [record({"dose-AP-neutron": taylor(x, 1.4, -0.05, 0.1), "dose-AP-total": taylor(x, 3, -0.1, 0)})
                      for x in xs])
    for x in xs:
        assert fit.interpolate("dose-AP-total", t=x).value == pytest.approx(taylor(x, 3, -0.1, 0), rel=1e-3)


def test_spline_with_negligible_sigmas_passes_through_training_points():
    points = grid_2d() + [{"a": 3.1, "b": 0.7}, {"a": 1.7, "b": 2.6}]
    values = [1.0 + math.exp(0.3 * p["a"]) * (1 + 0.2 * math.sin(3 * p["b"])) for p in points]
    fit = BuildupFit(points, [record({"flux-photon": v}, {"flux-photon": 1.0}, {"flux-photon": 0.0})
                              for v in values])
    for p, v in zip(points, values):
        assert fit.interpolate(**p).value == pytest.approx(v, rel=1e-9)


@pytest.mark.parametrize("points", [
    # the second axis never changes: its slope is undetermined
    [{"a": a, "b": 5.0} for a in (1.0, 2.0, 4.0, 7.0)],
    # every point on one line through the plane
    [{"a": a, "b": 2 * a} for a in (1.0, 2.0, 4.0, 7.0)],
])
def test_singular_spline_system_gives_finite_fit(points):
    values = [1.5, 2.5, 5.0, 11.0]
    fit = BuildupFit(points, [record({"flux-photon": v}, {"flux-photon": 1.0}, {"flux-photon": 0.0})
                              for v in values])
    for p, v in zip(points, values):
        assert fit.interpolate(**p).value == pytest.approx(v, rel=1e-8)
    for a, b in ((3.0, 5.0), (3.0, 6.0), (8.0, 1.0)):
        value = fit.interpolate(warn=False, a=a, b=b).value
        assert math.isfinite(value) and 0.5 < value < 100


def test_duplicate_points_with_conflicting_values_give_finite_fit():
    points = [{"a": 1.0, "b": 1.0}, {"a": 1.0, "b": 1.0}, {"a": 2.0, "b": 1.0}, {"a": 1.0, "b": 2.0}]
    values = [2.0, 8.0, 5.0, 6.0]
    fit = BuildupFit(points, [record({"flux-photon": v}, {"flux-photon": 1.0}, {"flux-photon": 0.0})
                              for v in values])
    # the least-squares answer at the doubled point is the geometric mean of its two values
    assert fit.interpolate(a=1.0, b=1.0).value == pytest.approx(4.0, rel=1e-8)
    assert math.isfinite(fit.interpolate(a=1.5, b=1.5).value)


def test_nan_build_up_at_one_point_counts_as_the_floor_in_the_spline():
    # A 0/0 build-up (no tally and no uncollided value) is not zero, so the quantity is kept;
    # the spline takes ln of the 1e-30 floor there instead of turning every prediction into NaN.
    points = grid_2d()
    values = [math.nan if i == 4 else 1.0 + 0.5 * p["a"] + 0.2 * p["b"] for i, p in enumerate(points)]
    fit = BuildupFit(points, [record({"flux-photon": v}, {"flux-photon": 1.0}, {"flux-photon": 0.0})
                              for v in values])
    for p, v in zip(points, values):
        value = fit.interpolate(**p).value
        if math.isnan(v):
            assert 0.0 <= value < 1e-20
        else:
            assert value == pytest.approx(v, rel=1e-6)
