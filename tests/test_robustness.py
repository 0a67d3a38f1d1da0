"""Hostile input: every result is a finite number or a clear exception."""
import math
import os
import re
import time

import pytest

import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Quantity, Source

LEAD = Material({"Pb": 1.0}, 11.35)
PHOTON = Source("photon", 1e6)
NEUTRON = Source("neutron", 1e6)
README_BUILDUP = BuildupModel.taylor(10.0, -0.09, 0.03)
FOUR_PI = 12.566370614359172


def dose(layers, source=PHOTON, buildup=None):
    return oc.calculate_dose(layers, source, "AP", buildup).dose


# Each reproducer gives a finite non-negative number, or raises the exception shown.
REPRODUCERS = {
    "buildup overflow times underflowing transmission":
        (lambda: dose([Layer(1e30, LEAD)], buildup=README_BUILDUP), None),
    "README buildup beyond 1e4 mean free paths":
        (lambda: dose([Layer(2e4, LEAD)], Source("photon", [(1.1732e6, 1.0), (1.3325e6, 1.0)]), README_BUILDUP),
         None),
    "secondary photons through a buildup overflow":
        (lambda: oc.calculate_secondary_photon_dose([Layer(2e3, LEAD)], NEUTRON, "AP", README_BUILDUP).total_dose,
         None),
    "NaN spectrum weight":
        (lambda: dose([Layer(1.0, LEAD)], Source("photon", [(1e6, math.nan)])),
         (ValueError, r"^invalid spectrum weight: NaN \(must be finite\)$")),
    "infinite spectrum weight":
        (lambda: oc.calculate_flux([Layer(1.0, LEAD)], Source("photon", [(1e6, 1.0), (2e6, math.inf)])),
         (ValueError, r"^invalid spectrum weight: inf \(must be finite\)$")),
    "infinite weight in a transmission":
        (lambda: oc.calculate_transmission([Layer(1.0, LEAD)], Source("photon", [(1e6, -math.inf)])),
         (ValueError, r"^invalid spectrum weight: -inf \(must be finite\)$")),
    "infinite thickness":
        (lambda: Layer(math.inf), (ValueError, r"^invalid layer thickness: inf \(must be > 0\)$")),
    "infinite strength":
        (lambda: oc.calculate_flux([Layer(1.0)], PHOTON).scale(math.inf),
         (ValueError, r"^invalid source strength: inf \(must be > 0\)$")),
    "infinite strength of a secondary result":
        (lambda: oc.calculate_secondary_photon_dose([Layer(1.0, LEAD)], NEUTRON, "AP").scale(math.inf),
         (ValueError, r"^invalid source strength: inf \(must be > 0\)$")),
    "infinite strength of a record":
        (lambda: oc.BuildupResult().scale(math.inf), (ValueError, r"^invalid source strength: inf \(must be > 0\)$")),
    "strength scaling past the largest double":
        (lambda: oc.calculate_flux([Layer(1e-150)], PHOTON).scale(1e300),
         (ValueError, r"^result out of range: the flux scaled to a source strength of 1")),
    "infinite radius":
        (lambda: oc.importance_at([Layer(1.0, LEAD)], PHOTON, Quantity.flux(), math.inf),
         (ValueError, r"^invalid radius: inf cm \(must be finite\)$")),
    "NaN radius":
        (lambda: oc.importance_at([Layer(1.0, LEAD)], PHOTON, Quantity.flux(), math.nan),
         (ValueError, r"^invalid radius: NaN cm \(must be finite\)$")),
    "infinite grid edge":
        (lambda: oc.grid_diagnostics([0.0, -math.inf], [Layer(1.0)]),
         (ValueError, r"^invalid radius: -inf cm \(must be finite\)$")),
    "zero-thickness secondary photon source":
        (lambda: oc.calculate_secondary_photon_dose([Layer(1.0, LEAD), Layer(0.0, LEAD)], NEUTRON, "AP").total_dose,
         None),
    "shell too thin for the inverse square":
        (lambda: oc.calculate_secondary_photon_dose([Layer(1e-300, LEAD)], NEUTRON, "AP"),
         (ValueError, r"^result out of range: the flux at 1e-300 cm comes out as inf, which no finite double holds$")),
    "dose at a distance whose square underflows":
        (lambda: dose([Layer(1e-170)]),
         (ValueError, r"^result out of range: the flux at 1e-170 cm comes out as inf")),
    "NaN buildup parameter":
        (lambda: dose([Layer(1.0, LEAD)], buildup=BuildupModel.taylor(math.nan, 0.0, 0.0)),
         (ValueError, r"^result out of range: the flux at 1\.0 cm comes out as NaN, which no finite double holds$")),
    "distance past the largest double":
        (lambda: oc.calculate_flux([Layer(1e308)] * 2, PHOTON),
         (ValueError, r"^result out of range: the total distance of the layers exceeds the largest double$")),
    "importance of shells without thickness":
        (lambda: oc.importance_at([Layer(0.0, LEAD)], NEUTRON, Quantity.secondary_photon_dose("AP"), 2.0), None),
}


@pytest.fixture(params=sorted(REPRODUCERS))
def reproducer(request):
    return REPRODUCERS[request.param]


def test_reproducer_gives_a_finite_value_or_a_clear_error(reproducer):
    call, expected = reproducer
    if expected is None:
        value = call()
        assert math.isfinite(value) and value >= 0.0
    else:
        exception, message = expected
        with pytest.raises(exception, match=message):
            call()


# ---- The kernel where a factor leaves the range of doubles ------------------------------

def optical_thickness(thickness):
    return oc.calculate_photon_uncollided_flux([Layer(thickness, LEAD)], 1e6).optical_thickness


@pytest.mark.parametrize("buildup, log_b", [
    # B = 10 e^(0.9 tau) - 9 e^(-0.03 tau): e^-tau underflows, B overflows, e^-tau B = 10 e^(-0.1 tau)
    (BuildupModel.taylor(10.0, -0.9, 0.03), lambda tau: math.log(10.0) + 0.9 * tau),
    # B = 1 + 1e300 tau^3 overflows while e^-tau B is about 1e-126
    (BuildupModel.polynomial([0.0, 0.0, 1e300]), lambda tau: math.log(1e300) + 3 * math.log(tau)),
])
def test_flux_keeps_its_value_where_the_factors_leave_the_double_range(buildup, log_b):
    thickness = 1000.0 / optical_thickness(1.0)  # tau = 1000: e^-tau is no double
    tau = optical_thickness(thickness)
    r = oc.calculate_photon_uncollided_flux([Layer(thickness, LEAD)], 1e6, buildup)
    expected = math.exp(log_b(tau) - tau) / (FOUR_PI * thickness * thickness)
    assert 1e-300 < expected < 1e-30
    assert r.flux == pytest.approx(expected, rel=1e-10, abs=0)
    assert r.transmission_fraction == 0.0


@pytest.mark.parametrize("buildup", [BuildupModel.taylor(1.0, 0.0, -5.0), BuildupModel.polynomial([0.0] * 200)])
def test_a_zero_term_of_a_buildup_stays_zero_where_its_growth_overflows(buildup):
    r = oc.calculate_photon_uncollided_flux([Layer(1000.0, LEAD)], 1e6, buildup)
    assert r.buildup_factor == 1.0 and r.flux == 0.0


def test_zero_distance_keeps_its_infinite_flux():
    r = oc.calculate_flux([Layer(0.0, LEAD)], PHOTON, BuildupModel.constant(2.0))
    assert r.flux == math.inf and r.total_distance_cm == 0.0
    assert oc.calculate_flux([], PHOTON, BuildupModel.constant(0.0)).flux == 0.0


def test_zero_thickness_shells_add_no_secondary_photons():
    inner = [Layer(3.0, LEAD), Layer(2.0, LEAD)]
    with_empty = [Layer(0.0, LEAD), Layer(3.0, LEAD), Layer(0.0, LEAD), Layer(2.0, LEAD), Layer(0.0, LEAD)]
    a = oc.calculate_secondary_photon_dose(inner, NEUTRON, "AP")
    b = oc.calculate_secondary_photon_dose(with_empty, NEUTRON, "AP")
    assert (a.neutron_dose, a.secondary_photon_dose) == (b.neutron_dose, b.secondary_photon_dose)


@pytest.mark.parametrize("layers, min_width, expected", [
    ([Layer(0.0, LEAD)], 0.5, [0.0]),
    ([Layer(0.0, LEAD), Layer(0.0)], 0.0, [0.0]),
    ([Layer(1.0, LEAD), Layer(0.0, LEAD), Layer(0.0), Layer(2.0)], 0.0, [0.0, 1.0, 3.0]),
])
def test_radial_grid_edges_strictly_increase(layers, min_width, expected):
    assert oc.build_radial_grid(layers, PHOTON, Quantity.flux(), 0.0, min_width) == expected


# ---- Threads ------------------------------------------------------------------------------

def test_other_threads_run_during_a_long_calculation():
    # A secondary photon dose through 200 layers takes a tenth of a second or more; the
    # interpreter lock is released meanwhile, so this thread keeps counting.
    import threading
    layers = [Layer(0.5, LEAD), Layer(0.5, Material({"CH2": 1.0}, 0.94))] * 100
    started, done = threading.Event(), threading.Event()
    results = []

    def work():
        started.set()
        results.append(oc.calculate_secondary_photon_dose(layers, NEUTRON, "AP"))
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    ticks = 0
    while not done.is_set():
        ticks += 1
    worker.join()
    assert ticks > 1000
    assert results[0].total_dose == oc.calculate_secondary_photon_dose(layers, NEUTRON, "AP").total_dose


def test_threads_sharing_objects_get_the_serial_answers():
    from concurrent.futures import ThreadPoolExecutor
    layers = [Layer(5.0, LEAD), Layer(20.0, Material({"H2O": 1.0}, 1.0)), Layer(3.0, LEAD)] * 20
    calls = [
        lambda: oc.calculate_secondary_photon_dose(layers, NEUTRON, "AP").total_dose,
        lambda: oc.calculate_dose(layers, Source("photon", [(6e5, 1.0), (1.2e6, 2.0)] * 40), "ISO").dose,
        lambda: tuple(oc.build_radial_grid(layers[:6], PHOTON, Quantity.dose("AP"))),
        lambda: oc.importance_at(layers, NEUTRON, Quantity.secondary_photon_dose("AP"), 100.0),
    ]
    serial = [call() for call in calls]
    with ThreadPoolExecutor(max_workers=4) as pool:
        parallel = list(pool.map(lambda i: calls[i % 4](), range(16)))
    assert parallel == serial * 4


# ---- Saves under kill -9 and in directories that refuse new files --------------------------

SAVER = """
import sys, ombrel_core as oc
path, n = sys.argv[1], int(sys.argv[2])
versions = [[oc.BuildupResult.from_dict({"mc": {f"k{i}": float(i + v) for i in range(n)}})] for v in (1, 2)]
try:
    oc.BuildupResult.save(versions[1], path)  # one whole save first: the kill lands in a later one
except PermissionError:
    pass
print("ready", flush=True)
while True:
    for records in versions:
        oc.BuildupResult.save(records, path)
"""


def leftovers(directory):
    return sorted(p.name for p in directory.iterdir() if p.name.endswith(".tmp"))


def test_a_killed_save_leaves_old_or_new_content_and_the_next_save_cleans_up(tmp_path):
    import random
    import signal
    import subprocess
    import sys
    path = tmp_path / "cache.json"
    n = 20000  # about 0.6 MB of JSON: a save takes a few milliseconds
    oc.BuildupResult.save([oc.BuildupResult.from_dict({"mc": {"k0": 0.0}})], path)
    rng = random.Random(17)
    for _ in range(4):
        child = subprocess.Popen([sys.executable, "-c", SAVER, str(path), str(n)], stdout=subprocess.PIPE)
        assert child.stdout.readline() == b"ready\n"
        time.sleep(rng.uniform(0.0, 0.05))
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
        (record,) = oc.BuildupResult.load(path)  # never torn, never empty
        assert record.mc["k0"] in (0.0, 1.0, 2.0)
        assert len(record.mc) in (1, n)
        oc.BuildupResult.save([record], path)
        assert leftovers(tmp_path) == []


def test_a_save_keeps_the_temporary_files_of_saves_in_progress(tmp_path):
    import fcntl
    path = tmp_path / "cache.json"
    held = tmp_path / ".cache.json.00000000000000aa.tmp"
    stale = tmp_path / ".cache.json.00000000000000bb.tmp"
    other = tmp_path / ".other.json.00000000000000cc.tmp"
    for p in (held, stale, other):
        p.write_text("partial")
    with open(held) as f:
        fcntl.flock(f, fcntl.LOCK_EX)  # a writer still at work
        oc.BuildupResult.save([oc.BuildupResult()], path)
        assert leftovers(tmp_path) == [held.name, other.name]
    assert oc.BuildupResult.load(path)[0].mc == {}


@pytest.fixture
def refused_file(tmp_path):
    """A saved file in a directory where the current user may write it but create no file."""
    import subprocess
    path = tmp_path / "cache.json"
    oc.BuildupResult.save([oc.BuildupResult.from_dict({"mc": {"a": 1.0}})], path)
    if os.geteuid() != 0:
        tmp_path.chmod(0o555)
        yield path
        tmp_path.chmod(0o755)
        return
    # Permission bits do not bind root; an immutable directory does.
    if subprocess.run(["chattr", "+i", str(tmp_path)], capture_output=True).returncode != 0:
        pytest.skip("no way to make a directory refuse new files for root here")
    try:
        yield path
    finally:
        subprocess.run(["chattr", "-i", str(tmp_path)], check=True)


def test_a_directory_that_refuses_new_files_keeps_the_old_content(refused_file):
    import re
    before = refused_file.read_bytes()
    with pytest.raises(PermissionError, match=r"^(Permission denied \(os error 13\)|Operation not permitted \(os "
                                              r"error 1\)): cannot create a temporary file beside '"
                                              + re.escape(str(refused_file)) +
                                              "' to replace it safely; the file was left unchanged$"):
        oc.BuildupResult.save([oc.BuildupResult.from_dict({"mc": {"a": 2.0}})], refused_file)
    assert refused_file.read_bytes() == before
    assert sorted(p.name for p in refused_file.parent.iterdir()) == ["cache.json"]


# ---- Properties: finite and non-negative, or a clear exception ------------------------------

hypothesis = pytest.importorskip("hypothesis")
st = hypothesis.strategies
PROPERTY = hypothesis.settings(max_examples=40, deadline=None, database=None,
                               suppress_health_check=list(hypothesis.HealthCheck))

WATER = Material({"H2O": 1.0}, 1.0)
MATERIALS = [None, LEAD, WATER]
ANY_FLOAT = st.floats(allow_nan=True, allow_infinity=True)
THICKNESS = st.one_of(st.sampled_from([0.0, 1e-300, 1e-6, 1.0, 30.0, 1e4, 1e30, 1e308]), ANY_FLOAT)
ENERGY = st.one_of(st.sampled_from([0.0253, 1e3, 6.617e5, 1e6, 1.41e7, 2e7]), ANY_FLOAT)
WEIGHT = st.one_of(st.sampled_from([0.0, 1.0, 1e308]), ANY_FLOAT)
NON_NEGATIVE = st.floats(min_value=0.0, max_value=1e300)
# Buildup models whose factor is never negative: parameters are not validated, so a negative
# factor (and so a negative dose) stays the caller's choice.
BUILDUP = st.one_of(
    st.none(),
    st.builds(BuildupModel.linear, NON_NEGATIVE),
    st.builds(BuildupModel.constant, NON_NEGATIVE),
    st.builds(BuildupModel.polynomial, st.lists(NON_NEGATIVE, max_size=4)),
    st.builds(BuildupModel.taylor, st.floats(0.0, 1.0), st.floats(-1e3, 1e3), st.floats(-1e3, 1e3)),
)
CLEAR = (ValueError, TypeError)


@st.composite
def stacks(draw):
    layers = []
    for thickness, material in draw(st.lists(st.tuples(THICKNESS, st.sampled_from(MATERIALS)), max_size=4)):
        try:
            layers.append(Layer(thickness, material))
        except ValueError as e:
            assert "invalid layer thickness" in str(e)
    return layers


def sources(particles=("photon", "neutron")):
    energy = st.one_of(ENERGY, st.lists(st.tuples(ENERGY, WEIGHT), max_size=3))
    return st.builds(Source, st.sampled_from(particles), energy)


def assert_sound(*values, at_source=False):
    for v in values:
        assert v >= 0.0 and (math.isfinite(v) or (at_source and v == math.inf)), values


@PROPERTY
@hypothesis.given(stacks(), sources(), BUILDUP, st.one_of(NON_NEGATIVE, ANY_FLOAT))
def test_calculations_are_finite_and_non_negative_or_refused(layers, source, buildup, strength):
    try:
        r = oc.calculate_dose(layers, source, "AP", buildup)
    except CLEAR:
        pass
    else:
        at_source = r.total_distance_cm == 0.0
        assert_sound(r.dose, r.flux, at_source=at_source)
        assert_sound(r.transmission_fraction, r.optical_thickness, r.total_distance_cm)
        try:
            s = r.scale(strength)
        except CLEAR:
            pass
        else:
            assert_sound(s.dose, s.flux, at_source=at_source)
    try:
        t = oc.calculate_transmission(layers, source)
    except CLEAR:
        pass
    else:
        assert_sound(t)


@PROPERTY
@hypothesis.given(stacks(), ENERGY, BUILDUP)
def test_secondary_photon_doses_are_finite_and_non_negative_or_refused(layers, energy, buildup):
    try:
        r = oc.calculate_secondary_photon_dose(layers, Source("neutron", energy), "AP", buildup)
    except CLEAR:
        return
    assert_sound(r.secondary_photon_dose)
    assert_sound(r.neutron_dose, r.total_dose, at_source=r.total_distance_cm == 0.0)


@PROPERTY
@hypothesis.given(stacks(), sources(("photon",)), ANY_FLOAT, st.sampled_from([Quantity.flux(), Quantity.dose("AP")]))
def test_importance_and_grids_are_finite_or_refused(layers, source, r_cm, quantity):
    try:
        assert_sound(oc.importance_at(layers, source, quantity, r_cm))
    except CLEAR:
        pass
    try:
        grid = oc.build_radial_grid(layers, source, quantity, 1.0, 0.0)
    except CLEAR:
        return
    assert grid[0] == 0.0 and all(math.isfinite(e) for e in grid)
    assert all(a < b for a, b in zip(grid, grid[1:]))


# ---- Hostile input in a child process with a memory cap ------------------------------------
#
# Each case runs in a fresh interpreter whose address space may grow by at most 200 MB past
# what the import took: a crash, a runaway allocation or an escaping fault shows as the
# child's death or a MemoryError instead of taking the test run (or the machine) with it.

HOSTILE_CHILD = r"""
import math, re, resource, sys
import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Quantity, Source
with open("/proc/self/status") as status:
    vm = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (vm + (200 << 20), resource.RLIM_INFINITY))
WATER = Material({"H2O": 1.0}, 1.0)
CONCRETE = Material({"O": 0.53, "Si": 0.34, "Ca": 0.044, "Al": 0.034, "H": 0.01, "Fe": 0.014, "Na": 0.024}, 2.3)
N14 = Source("neutron", 14.1e6)
def secondary(buildup=None, photon_buildup=None, material=WATER):
    r = oc.calculate_secondary_photon_dose([Layer(10.0, material)], N14, "AP", buildup, photon_buildup=photon_buildup)
    return (r.neutron_dose, r.secondary_photon_dose)
class Lying:
    def __len__(self): return 2**62
    def __getitem__(self, i): return 1e6
class Shrinking(list):
    def __getitem__(self, i):
        del self[1:]
        return list.__getitem__(self, i)
class Nuclide:
    def __init__(self, name, percent=1.0): self.name, self.percent, self.percent_type = name, percent, "ao"
class OpenmcMaterial:
    density, density_units = 7.8, "g/cm3"
    def __init__(self, nuclides): self.nuclides = nuclides
try:
    value = eval(sys.argv[1])
except Exception as error:
    print("RAISED", type(error).__name__, error)
else:
    print("VALUE", repr(value))
"""

# What each input gives: a value checked by a predicate, or the exception and a pattern of its text.
finite = lambda *values: all(math.isfinite(v) for v in values)  # noqa: E731
HOSTILE = {
    "ctypes energies without strides":
        ("Source.from_arrays((__import__('ctypes').c_double * 2)(1e6, 2e6), [1.0, 1.0]).energies",
         lambda v: v == (1e6, 2e6)),
    "ctypes weights without strides":
        ("Source.from_arrays([1e6, 2e6], (__import__('ctypes').c_double * 2)(1.0, 3.0)).weights",
         lambda v: v == (1.0, 3.0)),
    "negative constant neutron buildup":
        ("secondary(BuildupModel.constant(-2.0))", lambda v: finite(*v) and v[0] < 0 and v[1] < 0),
    "negative linear neutron buildup": ("secondary(BuildupModel.linear(-1.0))", lambda v: finite(*v)),
    "negative Taylor neutron buildup in concrete":
        ("secondary(BuildupModel.taylor(2.0, 0.5, -0.1), material=CONCRETE)", lambda v: finite(*v)),
    "negative interpolated neutron buildup":
        ("secondary(oc.InterpolationResult(-2.0, 0.1))", lambda v: finite(*v) and v[1] < 0),
    "planner with a negative buildup":
        ("oc.plan_weight_windows([Layer(100.0, WATER)], N14, Quantity.secondary_photon_dose('AP'), 'neutron', "
         "buildup=BuildupModel.constant(-2.0))",
         ("ValueError", r"^the buildup makes the importance -.* weight windows need a buildup factor > 0")),
    "length beyond memory":
        ("Source.from_arrays(Lying(), [1.0])", ("MemoryError", r"^argument 'energies': len\(\) gives 4611686018427387904 items")),
    "broadcast array against one weight":
        ("Source.from_arrays(__import__('numpy').broadcast_to(__import__('numpy').ones(1), (2**31,)), [1.0])",
         ("ValueError", r"^energies and weights must have the same length, got 2147483648 and 1$")),
    "list shrinking while read":
        ("Source.from_arrays(Shrinking([1e6, 2e6, 3e6]), [1.0, 1.0, 1.0])",
         ("ValueError", r"^argument 'energies': the Shrinking changed size while it was read")),
    "OpenMC nuclides shrinking while read":
        ("Material.from_openmc(OpenmcMaterial(Shrinking([Nuclide('Fe56'), Nuclide('Fe54')])))",
         ("ValueError", r"^argument 'mat': the Shrinking changed size while it was read")),
    "complex array":
        ("Source.from_arrays(__import__('numpy').array([1e6, 2e6], dtype=complex), [1.0, 1.0])",
         ("TypeError", r"^argument 'energies': complex values are not accepted")),
    "complex numpy items":
        ("Source.from_arrays([__import__('numpy').complex64(1e6)], [1.0])",
         ("TypeError", r"^argument 'energies': complex values are not accepted")),
    "fractions near the largest double":
        ("list(Material({'Fe56': 1e308, 'Fe54': 1e308}, 7.8).nuclide_mass_fractions().values())",
         lambda v: finite(*v) and abs(sum(v) - 1.0) < 1e-12),
    "transmission through such a material":
        ("oc.calculate_transmission([Layer(1.0, Material({'Fe56': 1e308, 'Fe54': 1e308}, 7.8))], "
         "Source('photon', 1e6))", lambda v: 0.0 < v < 1.0),
    "OpenMC amounts near the largest double":
        ("list(Material.from_openmc(OpenmcMaterial([Nuclide('Fe56', 1e308), Nuclide('Fe54', 1e308)]))"
         ".nuclide_mass_fractions().values())", lambda v: finite(*v) and abs(sum(v) - 1.0) < 1e-12),
    "OpenMC amounts of one nuclide summing past the largest double":
        ("Material.from_openmc(OpenmcMaterial([Nuclide('Fe56', 1e308), Nuclide('Fe56', 1e308)]))",
         ("ValueError", r"^amounts of 'Fe56' given more than once sum to inf")),
    "activities summing past the largest double":
        ("oc.RadionuclideMixture({'Co-60': 1e308}).photons_per_s",
         ("ValueError", r"^argument 'activities': the photons per second of these activities sum to inf")),
    "NaN photon buildup":
        ("secondary(photon_buildup=BuildupModel.constant(math.nan))",
         ("ValueError", r"^result out of range: the photon buildup factor at 1 mean free path comes out as NaN")),
    "negative photon buildup":
        ("secondary(photon_buildup=BuildupModel.constant(-2.0))", lambda v: finite(*v) and v[0] > 0 and v[1] < 0),
    "infinite G-P energy":
        ("BuildupModel.gp('Pb').factor(1.0, math.inf)", ("ValueError", r"^invalid energy: inf eV \(must be > 0\)$")),
}


@pytest.mark.parametrize("name", sorted(HOSTILE))
def test_hostile_input_in_a_capped_child(name):
    import subprocess
    import sys
    code, expected = HOSTILE[name]
    child = subprocess.run([sys.executable, "-c", HOSTILE_CHILD, code], capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    kind, _, rest = child.stdout.strip().partition(" ")
    if callable(expected):
        assert kind == "VALUE", child.stdout
        assert expected(eval(rest, {"nan": math.nan, "inf": math.inf}))
    else:
        assert kind == "RAISED", child.stdout
        exception, _, message = rest.partition(" ")
        assert exception == expected[0], child.stdout
        assert re.search(expected[1], message), message


INTERRUPTED_CHILD = r"""
import os, signal, threading
import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Quantity, Source
CONCRETE = Material({"O": 0.53, "Si": 0.34, "Ca": 0.044, "Al": 0.034, "H": 0.01, "Fe": 0.014, "Na": 0.024}, 2.3)
LEAD = Material({"Pb": 1.0}, 11.35)
layers = [Layer(0.5, CONCRETE if i % 2 == 0 else LEAD) for i in range(400)]
N14 = Source("neutron", 14.1e6)
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    {call}
except KeyboardInterrupt:
    print("interrupted")
else:
    print("finished")
"""


@pytest.mark.parametrize("call", [
    "oc.calculate_secondary_photon_dose(layers, N14, 'AP', photon_buildup=BuildupModel.gp())",
    "oc.plan_weight_windows(layers, N14, Quantity.secondary_photon_dose('AP'), 'neutron')",
    "oc.calculate_transport_dose(layers, N14, 'AP', quadrature_order=64, max_cell_cm=0.02)",
    "oc.calculate_transport_importance(layers, 'AP', quadrature_order=64, max_cell_cm=0.02)",
    "scene = oc.Scene(); scene.add_source(oc.Box((0, 0, 0), (100, 100, 100)), Source('photon', 1e6), 1.0, CONCRETE); "
    "scene.dose([(150.0 + i, 50.0, 50.0) for i in range(20000)], 'AP', BuildupModel.gp('concrete'), threads=2)",
])
def test_ctrl_c_interrupts_a_long_calculation(call):
    import subprocess
    import sys
    child = subprocess.run([sys.executable, "-c", INTERRUPTED_CHILD.replace("{call}", call)],
                           capture_output=True, text=True, timeout=600)
    assert child.stdout.strip() == "interrupted", child.stdout + child.stderr[-2000:]
