"""Weight windows from the adjoint importance, and their hand-over to OpenMC."""
import math
import sys

import pytest

import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Quantity, Source

CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)
IRON = Material({"Fe": 1.0}, 7.874)
SHIELD = [Layer(10.0, IRON), Layer(5.0), Layer(60.0, CONCRETE)]
T = 75.0
PHOTON = Source("photon", 1.25e6)
NEUTRON = Source("neutron", 1.41e7)
DOSE = Quantity.dose("AP")


def importance(energy, r, buildup):
    """Dose per photon moving outward from r, spreading over the remaining distance taken out."""
    outer, start = [], 0.0
    for layer in SHIELD:
        end = start + layer.thickness
        if end > r:
            outer.append(Layer(end - max(start, r), layer.material) if layer.has_material else Layer(end - max(start, r)))
        start = end
    d = T - r
    return oc.calculate_dose(outer, Source("photon", energy), "AP", buildup=buildup).dose * 4 * math.pi * d * d


@pytest.fixture(scope="module")
def photon_plan():
    return oc.plan_weight_windows(SHIELD, PHOTON, DOSE, "photon")


def test_photon_plan_layout(photon_plan):
    plan = photon_plan
    r, e, lower = plan.r_grid, plan.energy_bounds, plan.lower_bounds
    assert r[0] == 0.0 and r[-1] == T and {10.0, 15.0} <= set(r)
    assert all(b - a >= 0.5 for a, b in zip(r, r[1:]))
    assert e[0] == 1000.0 and e[-1] == pytest.approx(1.1 * 1.25e6, rel=1e-12, abs=0)
    assert all(b > a for a, b in zip(e, e[1:])) and len(e) > 4
    assert 0.95 * 1.25e6 in e  # the source line has a group of its own
    assert (plan.particle, plan.upper_bound_ratio) == ("photon", 5.0)
    assert len(lower) == len(e) - 1 and all(len(row) == len(r) - 1 for row in lower)
    assert all(math.isfinite(x) and x > 0 for row in lower for x in row)
    assert repr(plan).startswith(f"WeightWindowPlan(n_r_bins={len(r) - 1}, n_e_bins={len(e) - 1}, ")


def test_bounds_are_shaped_against_heavy_scores(photon_plan):
    lower = photon_plan.lower_bounds
    source_group = photon_plan.energy_bounds.index(0.95 * 1.25e6)
    # A source photon of weight 1 starts in the middle of its window.
    assert lower[source_group][0] == pytest.approx(2.0 / 6.0, rel=1e-12, abs=0)
    for i in range(len(photon_plan.r_grid) - 1):
        column = [row[i] for row in lower]
        assert max(column) <= 100.0 * min(column) * (1 + 1e-12)
        if i:
            assert all(row[i] >= row[i - 1] / 10.0 * (1 - 1e-12) for row in lower)
    # The source group's bounds fall outward (not in the void), by about e**0.5 from bin to bin
    # (a bin closing a layer may be up to min_bin_width_cm wider).
    row = lower[source_group]
    assert all(1.0 <= a / b <= math.exp(0.5) * 1.1 for a, b in zip(row, row[1:]))
    assert sum(a / b > 1.6 for a, b in zip(row, row[1:])) > len(row) // 2


@pytest.mark.parametrize("buildup, model", [(None, BuildupModel.linear(1.0)),
                                            (BuildupModel.constant(1.0), BuildupModel.constant(1.0)),
                                            (BuildupModel.linear(2.5), BuildupModel.linear(2.5)),
                                            (BuildupModel.gp(), BuildupModel.gp())])
def test_bounds_follow_the_inverse_adjoint_importance(buildup, model):
    # One group whose most important member is its top: bounds ~ 1 / importance(1.25 MeV, mid).
    plan = oc.plan_weight_windows(SHIELD, PHOTON, DOSE, "photon", energy_bounds=[1.2e6, 1.25e6], buildup=buildup)
    assert plan.energy_bounds == [1.2e6, 1.25e6]
    r, row = plan.r_grid, plan.lower_bounds[0]
    mids = [(a + b) / 2 for a, b in zip(r, r[1:])]
    for i in (1, len(row) // 2, len(row) - 1):
        expected = importance(1.25e6, mids[0], model) / importance(1.25e6, mids[i], model)
        assert row[i] / row[0] == pytest.approx(expected, rel=1e-9, abs=0)


def test_neutron_plan_groups_the_whole_range():
    plan = oc.plan_weight_windows([Layer(100.0, CONCRETE)], NEUTRON, DOSE, "neutron")
    e = plan.energy_bounds
    assert e[0] == 1e-5 and e[-1] == pytest.approx(1.1 * 1.41e7, rel=1e-12, abs=0)
    assert all(b / a <= 10.0 * (1 + 1e-9) for a, b in zip(e, e[1:]))  # at most a decade per group
    assert 0.95 * 1.41e7 in e
    assert plan.lower_bounds[-1][0] == pytest.approx(2.0 / 6.0, rel=1e-12, abs=0)
    assert plan.tau_total > 3.0 and plan.particle == "neutron"


def test_secondary_photon_tallies_get_plans_for_both_particles():
    layers = [Layer(100.0, CONCRETE)]
    quantity = Quantity.secondary_photon_dose("AP")
    # The forward importance of a secondary photon dose grows outward, so the gate never opens.
    assert oc.build_weight_windows_maybe(layers, NEUTRON, quantity, "photon") is None
    for target in ("photon", "neutron"):
        plan = oc.plan_weight_windows(layers, NEUTRON, quantity, target)
        assert plan.particle == target and len(plan.r_grid) > 3
        lower = plan.lower_bounds
        assert all(math.isfinite(x) and x > 0 for row in lower for x in row)
        # Particles near the source are worth less than near the detector: higher bounds.
        assert max(row[0] for row in lower) > max(row[-1] for row in lower)


@pytest.mark.parametrize("args, kwargs, error, match", [
    (([], PHOTON, DOSE, "photon"), {}, ValueError, r"^layers must have a positive finite total thickness"),
    ((SHIELD, Source("photon", []), DOSE, "photon"), {}, ValueError, r"^source must have at least one energy$"),
    ((SHIELD, Source("photon", 500.0), DOSE, "photon"), {}, ValueError, r"below the automatic energy range"),
    ((SHIELD, PHOTON, DOSE, "Photon"), {}, ValueError, r"^target_particle must be 'neutron' or 'photon', got 'Photon'$"),
    ((SHIELD, PHOTON, DOSE, "photon"), {"energy_bounds": [2e6, 1e6]}, ValueError, r"^energy_bounds must hold"),
    ((SHIELD, PHOTON, DOSE, "photon"), {"energy_bounds": [1e6]}, ValueError, r"^energy_bounds must hold"),
    ((SHIELD, PHOTON, DOSE, "photon"), {"upper_bound_ratio": 1.0}, ValueError, r"^upper_bound_ratio must be"),
    ((SHIELD, PHOTON, DOSE, "photon"), {"log_ratio_per_bin": 0.0}, ValueError, r"^log_ratio_per_bin must be"),
    ((SHIELD, PHOTON, DOSE, "photon"), {"min_bin_width_cm": float("nan")}, ValueError, r"^min_bin_width_cm must"),
    ((SHIELD, PHOTON, Quantity.dose("XX"), "photon"), {}, ValueError, r"XX"),
    ((SHIELD, PHOTON, DOSE, "photon"), {"buildup": 1.0}, TypeError, r"^argument 'buildup': "),
    ((SHIELD, NEUTRON, DOSE, "neutron"), {"buildup": BuildupModel.gp()}, ValueError, r"G-P buildup factors are for photons"),
    ((SHIELD, PHOTON, DOSE, "photon", None), {}, TypeError, r"takes 4 positional arguments but 5 were given"),
])
def test_refused_arguments(args, kwargs, error, match):
    with pytest.raises(error, match=match):
        oc.plan_weight_windows(*args, **kwargs)


def test_to_openmc_without_openmc(photon_plan, monkeypatch):
    monkeypatch.setitem(sys.modules, "openmc", None)  # import openmc now raises ImportError
    with pytest.raises(ImportError, match=r"needs OpenMC's Python package 'openmc'") as info:
        photon_plan.to_openmc()
    assert isinstance(info.value.__cause__, ImportError)
    with pytest.raises(TypeError):
        photon_plan.to_openmc(3.0)


def test_to_openmc_round_trips_through_xml(photon_plan, tmp_path):
    openmc = pytest.importorskip("openmc")
    np = pytest.importorskip("numpy")
    plan = photon_plan
    windows = plan.to_openmc(survival_ratio=2.5, max_split=7)
    settings = openmc.Settings()
    settings.weight_windows = windows
    settings.export_to_xml(tmp_path / "settings.xml")
    back = openmc.Settings.from_xml(tmp_path / "settings.xml").weight_windows[0]
    nr, ne = len(plan.r_grid) - 1, len(plan.energy_bounds) - 1
    expected = np.array(plan.lower_bounds).T.reshape(nr, 1, 1, ne)
    assert np.array_equal(np.asarray(back.lower_ww_bounds).reshape(nr, 1, 1, ne), expected)
    assert np.allclose(np.asarray(back.upper_ww_bounds).reshape(nr, 1, 1, ne), 5.0 * expected, rtol=1e-15, atol=0)
    assert list(back.energy_bounds) == plan.energy_bounds
    assert list(back.mesh.r_grid) == plan.r_grid
    assert (back.particle_type, back.survival_ratio, back.max_split) == ("photon", 2.5, 7)
