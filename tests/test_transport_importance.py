"""The adjoint transport solve: its importance gives back the forward dose of a centred point
source (reciprocity, to the solver tolerance), what the result holds, and the errors and
warnings a call can meet."""
import pickle
import warnings

import pytest

import ombrel_core as oc
from ombrel_core import Layer, Material, Source

WATER = Material({"H": 0.111894, "O16": 0.888106}, 1.0)
LEAD = Material({"Pb": 1.0}, 11.35)
CONCRETE = Material({"H": 0.01, "O16": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014}, 2.3)

# Multi-layer stacks with a void shell, each on a fixed mesh so that forward and adjoint
# solve the same discrete problem.
NEUTRON_STACK = ([Layer(20.0, WATER), Layer(10.0), Layer(20.0, CONCRETE)], [40, 4, 40])
PHOTON_STACK = ([Layer(3.0, LEAD), Layer(10.0), Layer(20.0, WATER)], [30, 4, 40])
TIGHT = {"tolerance": 1e-9}


def guarded(call, *args, **kwargs):
    try:
        return call(*args, **kwargs)
    except ValueError as e:
        if "multigroup library is not built" in str(e) or "no multigroup data for" in str(e):
            pytest.skip(f"the module's multigroup library cannot take this case: {e}")
        raise


def importance(layers, geometry="AP", **options):
    return guarded(oc.calculate_transport_importance, layers, geometry, **options)


def forward(layers, source, geometry="AP", **options):
    return guarded(oc.calculate_transport_dose, layers, source, geometry, **options)


@pytest.mark.parametrize("stack, source, particle", [
    (NEUTRON_STACK, Source("neutron", 14.1e6), "neutron"),
    (PHOTON_STACK, Source("photon", [(1.173e6, 1.0), (1.332e6, 1.0)]), "photon"),
    # The photon groups of a neutron importance serve a photon source as well.
    (PHOTON_STACK, Source("photon", 0.662e6), "neutron"),
])
def test_reciprocity_with_the_forward_solve(stack, source, particle):
    layers, cells = stack
    f = forward(layers, source, cells_per_layer=cells, **TIGHT)
    parts = {}
    for response, expected in [("dose", f.dose), ("neutron", f.neutron_dose), ("photon", f.photon_dose)]:
        if particle == "photon" and response == "neutron":
            continue
        imp = importance(layers, particle=particle, response=response, cells_per_layer=cells, **TIGHT)
        assert imp.solve["residual"] <= 1e-9
        parts[response] = imp.dose(source)
        assert parts[response] == pytest.approx(expected, rel=1e-6, abs=0 if expected else 1e-30)
    if source.particle == "neutron":
        # Neutrons through 50 cm: the collided neutrons and the secondary photons both count.
        assert parts["neutron"] > 3.0 * f.uncollided_dose and parts["photon"] > 0.01 * parts["neutron"]
        assert parts["dose"] == pytest.approx(parts["neutron"] + parts["photon"], rel=1e-6, abs=0)


def test_reciprocity_to_about_the_solver_tolerance_at_default_settings():
    layers, cells = NEUTRON_STACK
    source = Source("neutron", 14.1e6)
    f = forward(layers, source, cells_per_layer=cells)
    imp = importance(layers, cells_per_layer=cells)
    assert imp.dose(source) == pytest.approx(f.dose, rel=1e-4, abs=0)


def test_result_holds_compares_and_pickles():
    layers, cells = PHOTON_STACK
    imp = importance(layers, particle="photon", cells_per_layer=cells)
    n_cells = sum(cells)
    assert imp.particle == "photon" and imp.response == "dose" and imp.geometry == "AP"
    assert imp.r_grid[0] == 0.0 and imp.r_grid[-1] == imp.total_distance_cm == 33.0
    assert len(imp.r_grid) == n_cells + 1 == imp.solve["cells"] + 1
    assert imp.neutron_importance == []
    assert len(imp.photon_importance) + 1 == len(imp.photon_group_bounds)
    assert all(len(row) == n_cells for row in imp.photon_importance)
    # The top photon group outside the lead is worth more than inside it, and everything is positive.
    top = imp.photon_importance[0]
    assert top[-1] > top[35] > top[0] > 0.0
    assert repr(imp) == ("TransportImportance(particle=photon, response=dose, geometry=AP, cells=74, "
                         "total_distance_cm=33)")
    back = pickle.loads(pickle.dumps(imp))
    assert back == imp and back.photon_importance == imp.photon_importance and back.solve == imp.solve
    source = Source("photon", 1.25e6)
    assert back.dose(source) == imp.dose(source)
    assert imp != importance(layers, particle="photon", response="photon", cells_per_layer=cells)
    with pytest.raises(TypeError, match="unhashable"):
        hash(imp)


def test_rows_go_into_numpy():
    np = pytest.importorskip("numpy")
    imp = importance([Layer(10.0, WATER)], cells_per_layer=[10])
    n = np.asarray(imp.neutron_importance)
    assert n.shape == (len(imp.neutron_group_bounds) - 1, 10)
    assert np.all(np.isfinite(n))


@pytest.mark.parametrize("options, error, message", [
    ({"particle": "Neutron"}, ValueError, "particle must be 'neutron' or 'photon', got 'Neutron'"),
    ({"response": "total"}, ValueError, "response must be 'dose'"),
    ({"particle": "photon", "response": "neutron"}, ValueError, "a photon source makes no neutrons"),
    ({"quadrature_order": 5}, ValueError, "quadrature_order must be an even number"),
    ({"cells_per_layer": [3, 4]}, ValueError, "cells_per_layer needs one entry per layer"),
    ({"max_sweeps": 2}, ValueError, r"no convergence in the adjoint of .*group \d+.*relative residual"),
    ({"particle": 1}, TypeError, "argument 'particle'"),
])
def test_bad_calls(options, error, message):
    with pytest.raises(error, match=message):
        importance([Layer(30.0, WATER)], **options)


def test_bad_arguments():
    with pytest.raises(TypeError, match="positional argument"):
        oc.calculate_transport_importance([Layer(1.0, WATER)], "AP", "neutron")
    with pytest.raises(ValueError, match="invalid geometry"):
        oc.calculate_transport_importance([Layer(1.0, WATER)], "ap")
    with pytest.raises(ValueError, match="no thickness"):
        oc.calculate_transport_importance([Layer(0.0, WATER)], "AP")
    photons = importance([Layer(5.0, WATER)], particle="photon")
    with pytest.raises(ValueError, match="particle='neutron'"):
        photons.dose(Source("neutron", 2e6))
    with pytest.raises(TypeError, match="argument 'source'"):
        photons.dose(1.25e6)
    with pytest.raises(ValueError, match="outside"):
        photons.dose(Source("photon", 5e10))


def test_coarse_automatic_mesh_warns_and_a_given_mesh_does_not():
    # The automatic mesh follows the fastest neutron group; 2 MeV neutrons in water see cells
    # of about 0.25 mean free path where calculate_transport_dose cuts 0.1.
    layers = [Layer(30.0, WATER)]
    source = Source("neutron", 2e6)
    coarse = importance(layers)
    with pytest.warns(UserWarning, match="mean free paths at this source's energy"):
        coarse.dose(source)
    given = importance(layers, cells_per_layer=[120])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        d = given.dose(source)
    assert d == pytest.approx(forward(layers, source).dose, rel=0.01, abs=0)


# ---- weight windows from the transport importance ---------------------------------------

DEEP = [Layer(100.0, CONCRETE)]


def test_plan_weight_windows_from_the_transport_importance():
    source = Source("neutron", 14.1e6)
    kernel = oc.plan_weight_windows(DEEP, source, oc.Quantity.dose("AP"), "neutron")
    assert repr(oc.plan_weight_windows(DEEP, source, oc.Quantity.dose("AP"), "neutron", importance="kernel")) == \
        repr(kernel)
    plan = guarded(oc.plan_weight_windows, DEEP, source, oc.Quantity.dose("AP"), "neutron", importance="transport")
    assert plan.particle == "neutron" and plan.r_grid[0] == 0.0 and plan.r_grid[-1] == 100.0
    assert plan.tau_total > 3.0
    # The source neutron starts in the middle of its window at the centre.
    g = next(k for k in range(len(plan.energy_bounds) - 1) if plan.energy_bounds[k] <= 14.1e6 <=
             plan.energy_bounds[k + 1])
    assert plan.lower_bounds[g][0] == pytest.approx(2.0 / 6.0, rel=1e-12, abs=0)
    # Deeper bins of the source group get lower bounds: the importance grows outward.
    row = plan.lower_bounds[g]
    assert all(b <= a * (1 + 1e-12) for a, b in zip(row, row[1:])) and row[-1] < 1e-2 * row[0]
    # A TransportImportance of the same layers gives the same plan as importance="transport".
    imp = importance(DEEP, response="neutron", omit_missing=True)
    given = oc.plan_weight_windows(DEEP, source, oc.Quantity.dose("AP"), "neutron", importance=imp)
    assert (given.r_grid, given.energy_bounds, given.lower_bounds) == (plan.r_grid, plan.energy_bounds,
                                                                       plan.lower_bounds)


@pytest.mark.parametrize("source, quantity, target, options, message", [
    (Source("neutron", 14.1e6), oc.Quantity.dose("AP"), "neutron",
     {"importance": "adjoint", "buildup": oc.BuildupModel.linear(1.0)},
     "importance must be 'kernel', 'transport' or a TransportImportance, got 'adjoint'"),
    (Source("neutron", 14.1e6), oc.Quantity.dose("AP"), "neutron",
     {"importance": "transport", "buildup": oc.BuildupModel.linear(1.0)}, "buildup applies to the point-kernel"),
    (Source("neutron", 14.1e6), oc.Quantity.flux(), "neutron", {"importance": "transport"}, "not the flux"),
    (Source("photon", 1.25e6), oc.Quantity.dose("AP"), "neutron", {"importance": "transport"}, "no neutron windows"),
])
def test_plan_weight_windows_refuses(source, quantity, target, options, message):
    with pytest.raises(ValueError, match=message):
        oc.plan_weight_windows([Layer(30.0, WATER)], source, quantity, target, **options)


def test_plan_weight_windows_refuses_an_importance_of_other_layers():
    imp = importance([Layer(20.0, WATER)], cells_per_layer=[10])
    with pytest.raises(ValueError, match="solved for other layers"):
        oc.plan_weight_windows([Layer(30.0, WATER)], Source("neutron", 2e6), oc.Quantity.dose("AP"), "neutron",
                               importance=imp)
