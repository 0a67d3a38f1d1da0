"""Radionuclide photon sources: the decay table, names, progeny in equilibrium, mixtures,
and the objects as Python values."""
import copy
import math
import pickle
from pathlib import Path

import pytest

from ombrel_core import (Layer, Material, Radionuclide, RadionuclideMixture, Source, calculate_dose,
                         calculate_photon_dose_rate)

LEAD = Material({"Pb": 1.0}, density=11.35)


@pytest.mark.parametrize("spelling, name", [
    ("Co-60", "Co-60"), ("Co60", "Co-60"), ("co60", "Co-60"), ("CO-60", "Co-60"), ("60Co", "Co-60"),
    ("Tc-99m", "Tc-99m"), ("Tc99m", "Tc-99m"), ("99mTc", "Tc-99m"), ("tc-99M", "Tc-99m"),
    ("Ag110_m1", "Ag-110m"), ("Eu152m2", "Eu-152n"), ("Eu-152n", "Eu-152n"), ("cs137", "Cs-137"),
])
def test_usual_spellings_name_the_table_record(spelling, name):
    assert Radionuclide(spelling).name == name


# ENDF numbers isomeric states by excitation; the names keep the states known by their half-life
@pytest.mark.parametrize("name, half_life_s", [
    ("Au-196m", 9.6 * 3600), ("Hf-178m", 31.0 * 365.25 * 86400), ("Ir-194m", 171.0 * 86400),
    ("Tc-99m", 6.0 * 3600), ("Eu-152m", 9.3 * 3600), ("Eu-152n", 96.0 * 60), ("Ir-191m", 4.9),
    ("Pr-134m", 17.0 * 60), ("Y-84m", 39.5 * 60), ("Ag-110m", 249.8 * 86400),
])
def test_isomers_paired_by_half_life(name, half_life_s):
    assert Radionuclide(name).half_life_s == pytest.approx(half_life_s, rel=0.02, abs=0)


@pytest.mark.parametrize("spelling", ["Co-61x", "Co", "60", "", "Co-60-", "Xx-60", "60Com"])
def test_unknown_names_suggest_the_closest(spelling):
    with pytest.raises(ValueError, match=r"^argument 'name': unknown radionuclide .*; the closest names are '"):
        Radionuclide(spelling)


def test_unknown_name_message():
    with pytest.raises(ValueError) as e:
        Radionuclide("Co-61x")
    assert str(e.value) == ("argument 'name': unknown radionuclide 'Co-61x'; "
                            "the closest names are 'Co-61', 'Co-60', 'Co-60m'")


def test_co60_lines_as_evaluated():
    co = Radionuclide("Co-60")
    assert co.chain == [("Co-60", 1.0)]
    assert co.lines == [(347140.0, 7.5e-05), (826100.0, 7.6e-05), (1173228.0, 0.9985), (1332492.0, 0.999826),
                        (2158570.0, 1.2e-05), (2505692.0, 2e-08)]
    assert co.photons_per_decay == pytest.approx(sum(y for _, y in co.lines), rel=1e-15, abs=0)
    assert co.photons_per_decay == pytest.approx(1.998, rel=3e-3, abs=0)
    assert co.half_life_s == 166344200.0
    assert co.fissions_per_decay == 0.0 and co.without_photon_data == []


# Each ENDF file holds its own state's emissions; a nuclide carries those of the short-lived
# isomeric state its decay passes through, weighted by the branching to it
@pytest.mark.parametrize("name, energy, per_decay", [
    ("Zr-89", 908960.0, 0.9987719 * 0.9916258),     # Y-89m (16 s)
    ("Cd-109", 88033.6, 0.037),                      # Ag-109m (40 s)
    ("Os-191", 129431.0, 0.265),                     # Ir-191m (4.9 s)
    ("Hf-178m", 426360.0, 0.970171),                 # the 4 s state
])
def test_short_lived_daughter_states_are_folded_in(name, energy, per_decay):
    line = dict(Radionuclide(name).lines)[energy]
    assert line == pytest.approx(per_decay, rel=1e-6, abs=0)
    assert Radionuclide(name, progeny=True).chain[0] == (name, 1.0)


def test_progeny_in_equilibrium():
    cs = Radionuclide("Cs-137", progeny=True)
    ba = Radionuclide("Ba-137m")
    ratio = 0.9469945 * cs.half_life_s / (cs.half_life_s - ba.half_life_s)
    assert cs.chain == [("Cs-137", 1.0), ("Ba-137m", pytest.approx(ratio, rel=1e-15, abs=0))]
    line = dict(cs.lines)[661657.0]
    assert line == pytest.approx(dict(ba.lines)[661657.0] * ratio, rel=1e-15, abs=0)
    assert line == pytest.approx(0.851, rel=1e-3, abs=0)
    assert 661657.0 not in dict(Radionuclide("Cs-137").lines)
    # transient equilibrium: more than the branching fraction of Tc-99m per Mo-99 decay
    mo = Radionuclide("Mo-99", progeny=True)
    tc = Radionuclide("Tc-99m")
    assert dict(mo.chain)["Tc-99m"] == pytest.approx(
        0.8788641 * mo.half_life_s / (mo.half_life_s - tc.half_life_s), rel=1e-15, abs=0)


@pytest.mark.parametrize("parent, chain", [
    ("U-238", ["U-238", "Th-234", "Pa-234m", "Pa-234"]),              # stops before U-234
    ("Ru-106", ["Ru-106", "Rh-106"]),
    ("Ra-226", ["Ra-226", "Rn-222", "Po-218", "At-218", "Rn-218", "Pb-214", "Bi-214", "Tl-210", "Pb-209",
                "Po-214"]),
    ("Ra-228", ["Ra-228", "Ac-228"]),                                   # Th-228 lives too long
])
def test_progeny_stop_at_a_long_lived_member(parent, chain):
    assert [n for n, _ in Radionuclide(parent, progeny=True).chain] == chain


def test_branches_that_meet_again_add_up():
    # Bi-212 feeds Pb-208 through both Po-212 and Tl-208; each keeps its own branch
    th = dict(Radionuclide("Th-228", progeny=True).chain)
    assert th["Po-212"] + th["Tl-208"] == pytest.approx(th["Bi-212"], rel=2e-3, abs=0)


def test_thresholds_drop_lines():
    full = Radionuclide("Eu-152", min_energy_ev=0.0).lines
    assert min(e for e, _ in full) >= 1000.0        # the table's own lower bound
    assert [e for e, _ in full] == sorted({e for e, _ in full})
    assert Radionuclide("Eu-152").lines == [l for l in full if l[0] >= 1e4]
    assert Radionuclide("Eu-152", min_energy_ev=5e5, min_yield=0.01).lines == [
        l for l in full if l[0] >= 5e5 and l[1] >= 0.01]


def test_dose_rate_is_the_sum_of_its_lines():
    # Co-60, 1 Ci behind 5 cm of lead at 1 m, line by line by hand
    co = Radionuclide("Co-60")
    layers = [Layer(5.0, LEAD), Layer(95.0)]
    activity = 3.7e10
    rate = calculate_dose(layers, co.source, "AP").scale(co.photons_per_decay * activity).dose
    by_hand = sum(calculate_photon_dose_rate(layers, e, "AP").dose * y * activity for e, y in co.lines)
    assert rate == pytest.approx(by_hand, rel=1e-12, abs=0)
    assert rate * 3.6e9 == pytest.approx(413.0, rel=1e-2, abs=0)    # µSv/h


NO_PHOTON_DATA = ("the decay data of '{}' (ENDF/B-VIII.1) give its half-life and decay modes but no photon "
                  "spectrum, so it has no lines to give")


def test_every_name_gives_a_source_or_says_why_not():
    layers = [Layer(1.0, LEAD), Layer(99.0)]
    counts = {"dose": 0, "no lines": 0, "no photon data": 0}
    for name in Radionuclide.names():
        try:
            nuclide = Radionuclide(name, progeny=True)
        except ValueError as e:
            assert str(e) == "argument 'name': " + NO_PHOTON_DATA.format(name)
            counts["no photon data"] += 1
            continue
        if nuclide.lines:
            counts["dose"] += 1
            assert math.isfinite(calculate_dose(layers, nuclide.source, "AP").dose)
        else:
            counts["no lines"] += 1
            with pytest.raises(ValueError, match=f"^'{name}' has no photon lines at or above min_energy_ev="):
                nuclide.source
    assert len(Radionuclide.names()) == 1252
    assert counts == {"dose": 1101, "no lines": 38, "no photon data": 113}


@pytest.mark.parametrize("name", ["Ag-99", "Tc-91m", "Cf-254", "Tl-190"])
def test_names_without_photon_data_say_so(name):
    with pytest.raises(ValueError) as e:
        Radionuclide(name)
    assert str(e.value) == "argument 'name': " + NO_PHOTON_DATA.format(name)
    with pytest.raises(ValueError) as e:
        RadionuclideMixture({"Co-60": 1.0, name: 1.0})
    assert str(e.value) == "argument 'activities': " + NO_PHOTON_DATA.format(name)


def test_spontaneous_fission_is_counted_not_in_the_lines():
    cf = Radionuclide("Cf-252")
    assert cf.fissions_per_decay == pytest.approx(0.03092, rel=1e-12, abs=0)
    assert cf.photons_per_decay < 0.1        # no fission photons: the few alpha-decay lines only
    assert Radionuclide("Cm-248").fissions_per_decay == pytest.approx(0.0839, rel=1e-12, abs=0)
    u = Radionuclide("U-238", progeny=True)
    assert u.fissions_per_decay == pytest.approx(5.46e-07, rel=1e-12, abs=0)
    assert Radionuclide("Cs-137", progeny=True).fissions_per_decay == 0.0


def test_a_nuclide_without_lines_has_no_source():
    h3 = Radionuclide("H-3")
    assert h3.lines == [] and h3.photons_per_decay == 0.0
    with pytest.raises(ValueError, match="'H-3' has no photon lines"):
        h3.source


def test_mixture_sums_its_nuclides_in_any_order():
    a = RadionuclideMixture({"Co60": 3.7e10, "Cs-137": 2.0e9}, progeny=True)
    b = RadionuclideMixture({"Cs137": 2.0e9, "Co-60": 3.7e10}, progeny=True)
    assert a == b and hash(a) == hash(b) and a.lines == b.lines
    assert a.activities == {"Co-60": 3.7e10, "Cs-137": 2.0e9}
    co, cs = Radionuclide("Co-60", progeny=True), Radionuclide("Cs-137", progeny=True)
    expected = {}
    for nuclide, bq in ((co, 3.7e10), (cs, 2.0e9)):
        for e, y in nuclide.lines:
            expected[e] = expected.get(e, 0.0) + y * bq
    assert dict(a.lines) == pytest.approx(expected, rel=1e-15, abs=0)
    assert a.photons_per_s == pytest.approx(co.photons_per_decay * 3.7e10 + cs.photons_per_decay * 2.0e9,
                                            rel=1e-14, abs=0)
    layers = [Layer(10.0, LEAD)]
    mixed = calculate_dose(layers, a.source, "ISO").scale(a.photons_per_s).dose
    alone = sum(calculate_dose(layers, n.source, "ISO").scale(n.photons_per_decay * bq).dose
                for n, bq in ((co, 3.7e10), (cs, 2.0e9)))
    assert mixed == pytest.approx(alone, rel=1e-12, abs=0)


@pytest.mark.parametrize("call, error, text", [
    (lambda: RadionuclideMixture({"Co-60": 1.0, "Co60": 2.0}), ValueError,
     "argument 'activities': 'Co-60' and 'Co60' name the same radionuclide 'Co-60'"),
    (lambda: RadionuclideMixture({"Co-60": -1.0}), ValueError,
     "argument 'activities': the activity of 'Co-60' must be finite and > 0 Bq, got -1.0"),
    (lambda: RadionuclideMixture({"Co-60": float("nan")}), ValueError,
     "argument 'activities': the activity of 'Co-60' must be finite and > 0 Bq, got nan"),
    (lambda: RadionuclideMixture({}), ValueError, "argument 'activities': no radionuclide given"),
    (lambda: RadionuclideMixture({"Xx-1": 1.0}), ValueError, "argument 'activities': unknown radionuclide 'Xx-1'"),
    (lambda: RadionuclideMixture([("Co-60", 1.0)]), TypeError,
     "argument 'activities': 'list' object cannot be converted to 'dict'"),
    (lambda: RadionuclideMixture({60: 1.0}), TypeError, "argument 'activities': 'int' object cannot be converted"),
    (lambda: Radionuclide("Co-60", min_energy_ev=-1.0), ValueError,
     "argument 'min_energy_ev': must be finite and >= 0, got -1.0"),
    (lambda: Radionuclide("Co-60", min_yield=float("inf")), ValueError,
     "argument 'min_yield': must be finite and >= 0, got inf"),
    (lambda: Radionuclide("Co-60", True), TypeError, "Radionuclide() takes 1 positional argument but 2 were given"),
    (lambda: Radionuclide("Co-60", progeny=1), TypeError, "argument 'progeny'"),
    (lambda: Radionuclide(60), TypeError, "argument 'name'"),
])
def test_bad_arguments(call, error, text):
    with pytest.raises(error) as e:
        call()
    assert str(e.value).startswith(text)


VALUES = [
    Radionuclide("Co-60"),
    Radionuclide("Cs-137", progeny=True, min_energy_ev=5e4, min_yield=1e-3),
    RadionuclideMixture({"Co-60": 3.7e10, "Ir-192": 1e12}, progeny=True, min_yield=1e-6),
]


@pytest.mark.parametrize("value", VALUES, ids=repr)
def test_values_pickle_copy_and_compare(value):
    for other in (pickle.loads(pickle.dumps(value)), pickle.loads(pickle.dumps(value, protocol=0)),
                  copy.copy(value), copy.deepcopy(value), eval(repr(value))):
        assert type(other) is type(value)
        assert other == value and not (other != value) and hash(other) == hash(value)
        assert other.lines == value.lines
    assert value != Radionuclide("Co-60", min_yield=0.5) and value != 1.0


def test_source_is_a_photon_spectrum_of_the_lines():
    mix = VALUES[2]
    assert repr(mix) == ("RadionuclideMixture({'Co-60': 37000000000.0, 'Ir-192': 1000000000000.0}, "
                         "progeny=True, min_yield=1e-06)")
    source = mix.source
    assert isinstance(source, Source) and source.particle == "photon" and source.energy == mix.lines


# ---- the table against the evaluation, when the decay files are at hand ----------------------------

ROOT = Path(__file__).resolve().parents[1]
DECAY_DIR = ROOT.parent / "shared" / "ndata" / "decay" / "ENDF-B-VIII.1"


@pytest.fixture(scope="module")
def endf():
    """(reader of the decay files, {table name: (Z, A, isomeric state)}), or skip."""
    import sys
    if not DECAY_DIR.is_dir() or not (ROOT / "tools" / "gen_decay_photons.py").is_file():
        pytest.skip("no ENDF/B-VIII.1 decay files")
    sys.path.insert(0, str(ROOT / "tools"))
    gen = pytest.importorskip("gen_decay_photons")
    table = gen.DecayTable(DECAY_DIR)
    names, given = gen.read_keys()
    return table, table.pair(names, given)


@pytest.mark.parametrize("name", ["Co-60", "Ir-192", "I-131", "Eu-152", "Ba-137m", "Am-241"])
def test_table_holds_the_evaluated_lines(endf, name):
    table, keys = endf
    state = table.state(keys[name])
    expected = {}
    for e, y in state.lines:
        if e >= 1000:
            expected[float(e)] = expected.get(float(e), 0.0) + float(y)
    got = dict(Radionuclide(name, min_energy_ev=0.0).lines)
    assert got.keys() == expected.keys()
    for e, y in expected.items():
        assert got[e] == pytest.approx(y, rel=1e-6, abs=0), e
    assert Radionuclide(name).half_life_s == state.half_life_s


def test_table_half_lives_and_branches_as_evaluated(endf):
    table, keys = endf
    for parent, daughter in (("Cs-137", "Ba-137m"), ("Mo-99", "Tc-99m"), ("Sr-90", "Y-90"), ("Ge-68", "Ga-68"),
                             ("Ba-140", "La-140")):
        state = table.state(keys[parent])
        fraction = sum(float(m.fraction) for m in state.modes if state.daughter(m) == keys[daughter])
        p = Radionuclide(parent, progeny=True)
        t = Radionuclide(daughter).half_life_s
        assert p.half_life_s == state.half_life_s
        assert dict(p.chain)[daughter] == pytest.approx(fraction * p.half_life_s / (p.half_life_s - t),
                                                        rel=1e-15, abs=0)


@pytest.mark.parametrize("parent, missing", [
    ("Th-224", ["Rn-216"]),      # its daughter's decay data give no spectrum
    ("Th-228", []),
    ("Ra-226", []),
])
def test_progeny_without_photon_data_are_named(parent, missing):
    nuclide = Radionuclide(parent, progeny=True)
    assert nuclide.without_photon_data == missing
    assert set(missing) <= {n for n, _ in nuclide.chain}
    assert Radionuclide(parent).without_photon_data == []
