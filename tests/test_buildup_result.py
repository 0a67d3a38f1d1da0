"""BuildupResult (Monte Carlo build-up record and its JSON file) and InterpolationResult."""
import gc
import json
import math
import os
import pathlib
from decimal import Decimal

import pytest

import ombrel_core
from ombrel_core import BuildupResult, InterpolationResult

NOT_CONVERTIBLE = ("BuildupResult.mc value at key 'flux-neutron' must be float, got str")


def record(mc=None, mc_std_dev=None, pk=None, buildup=None, optical_thickness=0.0):
    r = BuildupResult()
    r.mc = mc if mc is not None else {}
    r.mc_std_dev = mc_std_dev if mc_std_dev is not None else {}
    r.pk = pk if pk is not None else {}
    r.buildup = buildup if buildup is not None else {}
    r.optical_thickness = optical_thickness
    return r


def tables(r):
    return [r.mc, r.mc_std_dev, r.pk, r.buildup]


# ---- shape and plain fields ---------------------------------------------------------------

def test_fresh_record():
    r = BuildupResult()
    assert repr(r) == ("BuildupResult(mc={}, mc_std_dev={}, pk={}, buildup={}, optical_thickness=0, "
                       "source_strength=1)")
    assert tables(r) == [{}, {}, {}, {}]
    assert len({id(t) for t in tables(r)}) == 4
    assert (r.optical_thickness, r.source_strength) == (0.0, 1.0)
    assert BuildupResult.__text_signature__ == "()"
    assert BuildupResult.__doc__.startswith("Result of a single Monte Carlo build-up factor computation.\n\n")
    assert BuildupResult.source_strength.__doc__ == (
        "Source strength baked into `mc`, `mc_std_dev`, and `pk`. 1.0 means per source particle (unscaled). "
        "Set via `scale()`.")
    with pytest.raises(TypeError):
        BuildupResult(1)


@pytest.mark.parametrize("method, signature, doc", [
    ("scale", "($self, strength)", None),
    ("to_dict", "($self)", "Convert to a plain dict."),
    ("from_dict", "(d)", "Construct from a dict produced by to_dict."),
    ("synthesize_dose_totals", "($self)", None),
    ("save", "(results, path)", "Save a list of BuildupResult to a JSON file."),
    ("load", "(path)", "Load a list of BuildupResult from a JSON file."),
])
def test_method_signatures_and_docs(method, signature, doc):
    m = getattr(BuildupResult, method)
    assert m.__text_signature__ == signature
    if doc is not None:
        assert m.__doc__.startswith(doc)


def test_tables_are_held_by_reference():
    d = {"flux-neutron": 1}
    r = BuildupResult()
    r.mc = d
    assert r.mc is d
    d["flux-photon"] = 2.5
    assert r.mc == {"flux-neutron": 1, "flux-photon": 2.5}
    assert type(r.mc["flux-neutron"]) is int
    r.to_dict()["buildup"]["x"] = 3.0
    assert r.buildup == {"x": 3.0}
    out = r.to_dict()
    assert list(out) == ["mc", "mc_std_dev", "pk", "buildup", "optical_thickness", "source_strength"]
    assert out["mc"] is d


def test_setters_validate_and_leave_the_record_unchanged_on_failure():
    r = record(mc={"flux-neutron": 1.0})
    old = r.mc
    with pytest.raises(TypeError, match=NOT_CONVERTIBLE):
        r.mc = {"flux-neutron": "x"}
    assert r.mc is old
    with pytest.raises(TypeError, match=r"^argument 'value': 'list' object cannot be converted to 'PyDict'$"):
        r.pk = []
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        r.optical_thickness = "thick"
    r.optical_thickness = 3  # any float-convertible value
    assert r.optical_thickness == 3.0 and type(r.optical_thickness) is float
    with pytest.raises(AttributeError):
        r.source_strength = 2.0


@pytest.mark.parametrize("name", ["mc", "mc_std_dev", "pk", "buildup", "optical_thickness", "source_strength"])
def test_deleting_a_property_is_refused(name):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(BuildupResult(), name)


class BadRepr:
    def __repr__(self):
        raise RuntimeError("no repr")

    def __hash__(self):
        return 1


def test_validation_message_names_table_key_and_type():
    r = BuildupResult()
    with pytest.raises(TypeError, match=r"^BuildupResult.buildup value at key 3 must be float, got NoneType$"):
        r.buildup = {"ok": 1.0, 3: None}
    with pytest.raises(TypeError, match=r"^BuildupResult.pk value at key <unrepr> must be float, got list$"):
        r.pk = {BadRepr(): []}
    # keys are not validated; values only need a float conversion
    r.mc = {1: True, ("a", 2): Decimal("1.5")}


# ---- from_dict -----------------------------------------------------------------------------

MISSING_ALL = ("BuildupResult.from_dict: dict missing all of 'mc', 'mc_std_dev', 'pk', 'buildup' - "
               "looks like a malformed or wrong-shape payload.")


class RaisingContains(dict):
    def __contains__(self, key):
        raise KeyError(key)


@pytest.mark.parametrize("payload, exc, message", [
    ({}, ValueError, MISSING_ALL),
    ({"optical_thickness": 1.0}, ValueError, MISSING_ALL),
    (RaisingContains(mc={}), ValueError, MISSING_ALL),
    ({"mc": {"flux-neutron": "x"}}, TypeError, NOT_CONVERTIBLE),
    ({"mc": []}, TypeError, "'list' object cannot be converted to 'PyDict'"),
    ({"pk": {}, "optical_thickness": None}, TypeError, None),
    ({"pk": {}, "source_strength": "2"}, TypeError, None),
])
def test_from_dict_errors(payload, exc, message):
    with pytest.raises(exc) as info:
        BuildupResult.from_dict(payload)
    if message is not None:
        assert str(info.value) == message


def test_from_dict_defaults_and_references():
    r = BuildupResult.from_dict({"buildup": {}})
    assert tables(r) == [{}, {}, {}, {}]
    assert (r.optical_thickness, r.source_strength) == (0.0, 1.0)

    mc = {"flux-neutron": 2}
    r = BuildupResult.from_dict({"mc": mc, "source_strength": -4, "optical_thickness": 1, "extra": object()})
    assert r.mc is mc and r.source_strength == -4.0 and r.optical_thickness == 1.0
    with pytest.raises(TypeError, match=r"^argument 'd': 'list' object cannot be converted to 'PyDict'$"):
        BuildupResult.from_dict([])


# ---- scale ---------------------------------------------------------------------------------

def test_scale_replaces_the_strength():
    r = BuildupResult.from_dict({
        "mc": {"a": 1, "b": 2.0}, "mc_std_dev": {"a": 0.5}, "pk": {"a": 4.0},
        "buildup": {"a": 0.25}, "optical_thickness": 1.5, "source_strength": 2.0})
    s = r.scale(6.0)
    assert s.mc == {"a": 3.0, "b": 6.0} and type(s.mc["a"]) is float
    assert s.mc_std_dev == {"a": 1.5} and s.pk == {"a": 12.0}
    assert s.buildup == r.buildup and s.buildup is not r.buildup
    assert (s.optical_thickness, s.source_strength) == (1.5, 6.0)
    assert r.mc == {"a": 1, "b": 2.0} and r.source_strength == 2.0
    assert r.scale(10.0).scale(5.0).mc == pytest.approx(r.scale(5.0).mc)


@pytest.mark.parametrize("strength, shown", [(0, "0"), (-1, "-1"), (float("nan"), "NaN"), (-2.5, "-2.5")])
def test_scale_refuses_non_positive_strength(strength, shown):
    r = record(mc={"a": 1.0})
    with pytest.raises(ValueError, match=rf"^invalid source strength: {shown} \(must be > 0\)$"):
        r.scale(strength)
    assert r.mc == {"a": 1.0} and r.source_strength == 1.0


def test_scale_conversion_errors():
    with pytest.raises(TypeError, match=r"^argument 'strength': "):
        BuildupResult().scale("2")
    r = BuildupResult()
    r.mc = {"a": 1.0}
    r.mc["b"] = "x"  # the stored dict is the caller's: it can hold anything after validation
    with pytest.raises(TypeError):
        r.scale(2.0)


# ---- synthesize_dose_totals ------------------------------------------------------------------

def ap_record(pk_neutron):
    return record(mc={"dose-AP-neutron": 2, "dose-AP-coupled-photon": 1},
                  mc_std_dev={"dose-AP-neutron": 0.3, "dose-AP-coupled-photon": 0.4},
                  pk={"dose-AP-neutron": pk_neutron})


def test_synthesize_dose_totals():
    r = ap_record(4)
    assert r.synthesize_dose_totals() is None
    assert r.mc["dose-AP-total"] == 3.0
    assert r.mc_std_dev["dose-AP-total"] == pytest.approx(0.5)
    assert r.pk == {"dose-AP-neutron": 4, "dose-AP-total": 4.0, "dose-AP-coupled-photon": 4.0}
    assert r.buildup == {"dose-AP-total": 0.75, "dose-AP-coupled-photon": 0.25}
    before = repr(r)
    r.synthesize_dose_totals()
    assert repr(r) == before


def test_synthesize_without_positive_neutron_pk_or_parts():
    r = ap_record(0)
    r.synthesize_dose_totals()
    assert r.mc["dose-AP-total"] == 3.0 and "dose-AP-total" in r.mc_std_dev
    assert r.pk == {"dose-AP-neutron": 0, "dose-AP-total": 0.0}
    assert r.buildup == {}

    r = record(mc={"dose-PA-neutron": 1.0, "dose-ISO-coupled-photon": 1.0})
    r.synthesize_dose_totals()
    assert list(r.mc) == ["dose-PA-neutron", "dose-ISO-coupled-photon"]


# ---- JSON file --------------------------------------------------------------------------------

def rich_record():
    r = BuildupResult()
    r.mc = {"flux-neutron": 3, "dose-AP-neutron": 1.0, "zebra": 2.5e-300, "alpha": -0.0}
    r.mc_std_dev = {"\u00e9t\u00e9-\u65e5\u672c": float("nan"), "inf": float("inf"), "-inf": float("-inf")}
    r.pk = {"flux-neutron": 1e16, "b": 0.1}
    r.buildup = {"flux-neutron": True}
    r.optical_thickness = 7
    return r.scale(2.0)


def assert_same_values(a, b):
    for x, y in zip(tables(a) + [a.optical_thickness, a.source_strength],
                    tables(b) + [b.optical_thickness, b.source_strength]):
        if isinstance(x, dict):
            assert list(x) == list(y)
            for k in x:
                assert type(x[k]) is type(y[k])
                assert repr(x[k]) == repr(y[k])  # also NaN and the sign of zero
        else:
            assert repr(x) == repr(y)


def test_round_trip_through_a_file_keeps_every_value(tmp_path):
    first, second = rich_record(), BuildupResult()
    second.mc = {"n": 1}
    path = tmp_path / "cache.json"
    BuildupResult.save([first, second], path)
    text = path.read_bytes().decode("ascii")  # non-ASCII keys are escaped
    assert text == json.dumps([first.to_dict(), second.to_dict()], indent=2)
    assert not text.endswith("\n")
    loaded = BuildupResult.load(str(path))
    assert [type(x) for x in loaded] == [BuildupResult, BuildupResult]
    assert_same_values(loaded[0], first)
    assert_same_values(loaded[1], second)
    assert loaded[0].mc is not first.mc


def test_exact_file_text(tmp_path):
    r = record(mc={"flux-photon": 2, "\u00e9": float("nan")}, buildup={"flux-photon": 1.0})
    path = tmp_path / "one.json"
    BuildupResult.save((r,), path)
    assert path.read_text() == (
        '[\n'
        '  {\n'
        '    "mc": {\n'
        '      "flux-photon": 2,\n'
        '      "\\u00e9": NaN\n'
        '    },\n'
        '    "mc_std_dev": {},\n'
        '    "pk": {},\n'
        '    "buildup": {\n'
        '      "flux-photon": 1.0\n'
        '    },\n'
        '    "optical_thickness": 0.0,\n'
        '    "source_strength": 1.0\n'
        '  }\n'
        ']')
    BuildupResult.save([], path)
    assert path.read_text() == "[]"
    assert BuildupResult.load(path) == []


def test_save_replaces_an_existing_file_and_follows_links(tmp_path):
    target = tmp_path / "real.json"
    target.write_text("x" * 10000)
    target.chmod(0o640)
    link = tmp_path / "link.json"
    link.symlink_to(target.name)
    BuildupResult.save([BuildupResult()], link)
    assert link.is_symlink()
    assert len(BuildupResult.load(target)) == 1
    assert target.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.json", "real.json"]


def test_save_writes_devices_in_place():
    import stat
    BuildupResult.save([BuildupResult()], os.devnull)
    assert stat.S_ISCHR(os.stat(os.devnull).st_mode)


def unserialisable():
    r = BuildupResult()
    r.mc = {"a": Decimal("1.5")}  # converts to float, but JSON cannot write it
    return r


@pytest.mark.parametrize("make_path, results, exc, message", [
    (lambda d: d / "missing" / "out.json", [BuildupResult()], OSError, "No such file or directory (os error 2)"),
    (lambda d: str(d / "out.json") + "\0x", [BuildupResult()], OSError, "file name contained an unexpected NUL byte"),
    (lambda d: d, [BuildupResult()], OSError, "Is a directory (os error 21)"),
    (lambda d: str(d / "new.json") + "/", [BuildupResult()], OSError, "Is a directory (os error 21)"),
    (lambda d: d / "out.json", [unserialisable()], TypeError, "Object of type Decimal is not JSON serializable"),
])
def test_failed_save_leaves_no_file(tmp_path, make_path, results, exc, message):
    keep = tmp_path / "keep.json"
    keep.write_text("[]")
    with pytest.raises(exc) as info:
        BuildupResult.save(results, make_path(tmp_path))
    assert info.value.args == (message,)
    assert [p.name for p in tmp_path.iterdir()] == ["keep.json"]
    assert keep.read_text() == "[]"


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() == 0, reason="permissions do not bind root")
def test_save_refuses_to_overwrite_in_place_in_a_read_only_directory(tmp_path):
    path = tmp_path / "cache.json"
    path.write_text("[]")
    tmp_path.chmod(0o555)
    try:
        with pytest.raises(PermissionError, match=r"^Permission denied \(os error 13\): cannot create a temporary "
                                                  r"file beside '.*cache\.json' to replace it safely; the file was "
                                                  r"left unchanged$"):
            BuildupResult.save([record(mc={"a": 1.0})], path)
    finally:
        tmp_path.chmod(0o755)
    assert path.read_text() == "[]"
    assert [p.name for p in tmp_path.iterdir()] == ["cache.json"]


def test_failed_save_keeps_the_previous_file(tmp_path):
    path = tmp_path / "cache.json"
    BuildupResult.save([record(mc={"a": 1.0})], path)
    good = path.read_text()
    with pytest.raises(TypeError):
        BuildupResult.save([record(mc={"a": 2.0}), unserialisable()], path)
    assert path.read_text() == good
    assert [p.name for p in tmp_path.iterdir()] == ["cache.json"]


@pytest.mark.parametrize("results, path, message", [
    ("abc", "x.json", "argument 'results': Can't extract `str` to `Vec`"),
    ([BuildupResult(), 1], "x.json", "argument 'results': 'int' object cannot be converted to 'BuildupResult'"),
    ([], 3, "argument 'path': "),
])
def test_save_argument_errors(tmp_path, monkeypatch, results, path, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as info:
        BuildupResult.save(results, path)
    assert str(info.value).startswith(message)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("content, exc, message", [
    (b"{}", TypeError, "'dict' object cannot be converted to 'PyList'"),
    (b"[1]", TypeError, "'int' object cannot be converted to 'PyDict'"),
    (b'[{"mc": {}}, {"nothing": 1}]', ValueError, MISSING_ALL),
    (b'[{"mc": {"flux-neutron": "x"}}]', TypeError, NOT_CONVERTIBLE),
    (b'["\xff"]', OSError, "stream did not contain valid UTF-8"),
    (b"[", json.JSONDecodeError, None),
])
def test_load_errors(tmp_path, content, exc, message):
    path = tmp_path / "bad.json"
    path.write_bytes(content)
    with pytest.raises(exc) as info:
        BuildupResult.load(path)
    if message is not None:
        assert info.value.args == (message,)


def test_load_reads_any_matching_json(tmp_path):
    path = tmp_path / "hand.json"
    path.write_text('[{"pk": {"k": 1e400}, "source_strength": 5, "other": [1, 2]}, {"mc": {}}]', encoding="utf-8")
    a, b = BuildupResult.load(pathlib.PurePath(path))
    assert a.pk == {"k": math.inf} and a.source_strength == 5.0 and a.mc == {}
    assert b.optical_thickness == 0.0
    with pytest.raises(OSError, match=r"^No such file or directory \(os error 2\)$"):
        BuildupResult.load(tmp_path / "absent.json")


# ---- re-entrant calls ---------------------------------------------------------------------------

class Callback:
    """A number whose float conversion or repr runs `action` (and records its error)."""

    def __init__(self, action, value=1.0):
        self.action, self.value, self.errors = action, value, []

    def _run(self):
        try:
            self.action()
        except BaseException as e:  # noqa: B902 - internal faults are BaseException
            self.errors.append(e)
            raise

    def __float__(self):
        self._run()
        return self.value

    def __repr__(self):
        self._run()
        return "Callback()"


def test_setter_callback_meets_the_exclusive_borrow():
    r = record(mc={"old": 1.0})
    old = r.mc
    cb = Callback(lambda: setattr(r, "mc", {}))
    with pytest.raises(TypeError, match=r"^BuildupResult.mc value at key 'k' must be float, got Callback$"):
        r.mc = {"k": cb}
    assert [str(e) for e in cb.errors] == ["Already borrowed"]
    assert r.mc is old
    cb = Callback(lambda: r.pk)
    with pytest.raises(TypeError):
        r.buildup = {"k": cb}
    assert [type(e) for e in cb.errors] == [RuntimeError] and str(cb.errors[0]) == "Already mutably borrowed"


def test_interrupts_in_a_conversion_are_not_swallowed():
    def interrupt():
        raise KeyboardInterrupt
    r = record(mc={"old": 1.0})
    old = r.mc
    with pytest.raises(KeyboardInterrupt):
        r.mc = {"k": Callback(interrupt)}
    assert r.mc is old


def test_synthesize_callback_meets_the_exclusive_borrow():
    r = ap_record(4)
    r.mc["dose-AP-neutron"] = Callback(lambda: repr(r))
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        r.synthesize_dose_totals()
    assert "dose-AP-total" not in r.mc


def test_save_of_a_record_under_mutation_is_an_internal_fault(tmp_path):
    r = ap_record(4)
    cb = Callback(lambda: BuildupResult.save([r], tmp_path / "x.json"))
    r.mc["dose-AP-neutron"] = cb
    with pytest.raises(BaseException) as info:
        r.synthesize_dose_totals()
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "Already mutably borrowed"
    assert list(tmp_path.iterdir()) == []


def test_readers_meet_the_shared_borrow():
    r = record(mc={"a": 1.0})
    r.mc["a"] = Callback(lambda: setattr(r, "pk", {"x": 1.0}))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        r.scale(2.0)
    # a failing table repr leaves its place empty
    assert repr(r).startswith("BuildupResult(mc=, mc_std_dev={}, pk={}")
    assert r.pk == {}


def test_callbacks_that_change_the_walked_dict_do_not_crash():
    d = {}
    d.update({f"k{i}": Callback(lambda: d.clear()) for i in range(3)})
    r = BuildupResult()
    r.mc = d  # validation walks a snapshot of the items
    assert r.mc is d and d == {}
    r.mc = {"a": 1.0}
    r.mc["b"] = Callback(lambda: r.mc.update({f"new{i}": 1.0 for i in range(100)}))
    s = r.scale(2.0)
    assert list(s.mc) == ["a", "b"]


# ---- garbage collection --------------------------------------------------------------------------

class Marker:
    collected = 0

    def __del__(self):
        Marker.collected += 1


@pytest.mark.parametrize("make_cycle", [
    lambda: _record_cycle(),
    lambda: _interpolation_cycle(),
])
def test_reference_cycles_are_collected(make_cycle):
    gc.collect()
    Marker.collected = 0
    make_cycle()
    gc.collect()
    assert Marker.collected == 1


def _record_cycle():
    r = BuildupResult()
    r.buildup[(Marker(), r)] = 1.0


def _interpolation_cycle():
    i = InterpolationResult(1.0, 0.0)
    i.extrapolated_axes["x"] = (Marker(), i)


# ---- InterpolationResult -------------------------------------------------------------------------

def test_interpolation_result_defaults_and_repr():
    r = InterpolationResult(1.5, 0.1)
    assert (r.value, r.sigma, r.is_extrapolated, r.extrapolated_axes) == (1.5, 0.1, False, {})
    assert repr(r) == "InterpolationResult(value=1.5, sigma=0.1, is_extrapolated=false)"
    r = InterpolationResult(2.0, float("nan"), True)
    assert repr(r) == "InterpolationResult(value=2, sigma=NaN, is_extrapolated=true)"
    r = InterpolationResult(sigma=1, value=1e-5, extrapolated_axes=None, is_extrapolated=False)
    assert repr(r) == "InterpolationResult(value=0.00001, sigma=1, is_extrapolated=false)"
    assert InterpolationResult.__text_signature__ == "(value, sigma, is_extrapolated=False, extrapolated_axes=None)"
    assert InterpolationResult.__doc__ == "Result of a BuildupTable interpolation query."


def test_interpolation_result_holds_its_dict_by_reference():
    axes = {"t": (9.0, 1.0, 5.0)}
    r = InterpolationResult(1.0, 0.0, True, axes)
    assert r.extrapolated_axes is axes
    r.extrapolated_axes["u"] = 1
    assert axes["u"] == 1
    other = {}
    r.extrapolated_axes = other
    assert r.extrapolated_axes is other


@pytest.mark.parametrize("kwargs, message", [
    ({"value": 1.0, "sigma": 0.0, "extrapolated_axes": []},
     "argument 'extrapolated_axes': 'list' object cannot be converted to 'PyDict'"),
    ({"value": 1.0, "sigma": 0.0, "is_extrapolated": 1},
     "argument 'is_extrapolated': 'int' object cannot be converted to 'PyBool'"),
    ({"value": 1.0, "sigma": 0.0, "is_extrapolated": None},
     "argument 'is_extrapolated': 'NoneType' object cannot be converted to 'PyBool'"),
    ({"value": "1", "sigma": 0.0}, "argument 'value': "),
    ({"value": 1.0}, None),
])
def test_interpolation_result_constructor_errors(kwargs, message):
    with pytest.raises(TypeError) as info:
        InterpolationResult(**kwargs)
    if message is not None:
        assert str(info.value).startswith(message)


def test_interpolation_result_setters():
    r = InterpolationResult(1.0, 0.0)
    r.value, r.sigma, r.is_extrapolated = 2, float("nan"), True
    assert repr(r) == "InterpolationResult(value=2, sigma=NaN, is_extrapolated=true)"
    for name, bad, arg in [("value", "x", "value"), ("sigma", None, "sigma"),
                           ("is_extrapolated", 0, "is_extrapolated"), ("extrapolated_axes", (), "value")]:
        with pytest.raises(TypeError, match=rf"^argument '{arg}': "):
            setattr(r, name, bad)
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(r, name)
    assert repr(r) == "InterpolationResult(value=2, sigma=NaN, is_extrapolated=true)"


def test_numpy_bool_is_accepted():
    np = pytest.importorskip("numpy")
    r = InterpolationResult(1.0, 0.0, np.bool_(True))
    assert r.is_extrapolated is True
    r.is_extrapolated = np.False_
    assert r.is_extrapolated is False
    with pytest.raises(TypeError):
        r.is_extrapolated = np.int64(1)
