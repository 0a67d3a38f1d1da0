"""Monte Carlo planning: importance, radial grids, diagnostics, energy bounds, weight-window plans."""
import math

import pytest

import ombrel_core as oc
from ombrel_core import GridDiagnostics, Layer, Material, Quantity, Source, WeightWindowPlan

CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)
IRON = Material({"Fe": 1.0}, 7.874)

PHOTON = Source("photon", 1e6)
FLUX = Quantity.flux()
DOSE = Quantity.dose("AP")


def depth_between(layers, source, quantity, r_near, r_far):
    """ln(I(r_near) / I(r_far)) with the importance clamped as the planner clamps it."""
    near = max(oc.importance_at(layers, source, quantity, r_near), 1e-300)
    far = max(oc.importance_at(layers, source, quantity, r_far), 1e-300)
    return math.log(near / far)


def total(layers):
    return sum(layer.thickness for layer in layers)


def assert_grid_invariants(grid, layers, min_width):
    t = total(layers)
    assert grid[0] == 0.0 and grid[-1] == t
    widths = [b - a for a, b in zip(grid, grid[1:])]
    assert all(w > 0.0 for w in widths), grid
    if t >= min_width:
        assert min(widths) >= min_width


# ---- Quantity -----------------------------------------------------------------------

@pytest.mark.parametrize("quantity, text", [
    (Quantity.flux(), "Quantity.flux()"),
    (Quantity.dose("AP"), 'Quantity.dose("AP")'),
    (Quantity.secondary_photon_dose("ROT"), 'Quantity.secondary_photon_dose("ROT")'),
    (Quantity.dose('a"b\\c\n\x01\u00e9'), 'Quantity.dose("a\\"b\\\\c\\n\\u{1}\u00e9")'),
])
def test_quantity_repr(quantity, text):
    assert repr(quantity) == text


def test_quantity_construction():
    assert Quantity.__doc__ == ("The tally quantity driving the WW map.\n\n"
                                "Construct via classmethods: Quantity.flux(), Quantity.dose(\"AP\"),\n"
                                "Quantity.secondary_photon_dose(\"AP\").")
    assert repr(Quantity.dose(geometry="nonsense")) == 'Quantity.dose("nonsense")'
    with pytest.raises(TypeError, match=r"^argument 'geometry': "):
        Quantity.dose(1)
    with pytest.raises(TypeError):
        Quantity.secondary_photon_dose()


@pytest.mark.parametrize("cls", [Quantity, WeightWindowPlan, GridDiagnostics])
def test_mesh_classes_have_no_constructor(cls):
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
        cls()


# ---- Importance ----------------------------------------------------------------------

@pytest.mark.parametrize("quantity", [FLUX, DOSE, Quantity.dose("XX"), Quantity.secondary_photon_dose("XX")])
@pytest.mark.parametrize("r", [0.0, -3.0])
def test_importance_is_one_at_and_below_the_source(quantity, r):
    assert oc.importance_at([Layer(10.0, CONCRETE)], PHOTON, quantity, r) == 1.0


def test_importance_is_one_for_an_empty_truncated_stack():
    assert oc.importance_at([], PHOTON, DOSE, 5.0) == 1.0
    assert oc.importance_at([Layer(10.0, CONCRETE)], PHOTON, Quantity.dose("XX"), 5e-13) == 1.0
    # shells without thickness shield nothing either
    assert oc.importance_at([Layer(0.0, CONCRETE)] * 2, PHOTON, DOSE, 5.0) == 1.0


@pytest.mark.parametrize("r", [0.3, 10.0, 10.0 + 5e-13, 17.5, 25.0])
def test_flux_importance_is_transmission_of_the_truncated_stack(r):
    layers = [Layer(10.0, CONCRETE), Layer(5.0), Layer(10.0, IRON)]
    kept, start = [], 0.0
    for layer in layers:
        if start + layer.thickness <= r + 1e-12:
            kept.append(layer)
            start += layer.thickness
        else:
            if start < r - 1e-12:
                kept.append(Layer(r - start, layer.material))
            break
    expected = oc.calculate_photon_transmission_fraction(kept, 1e6)
    assert oc.importance_at(layers, PHOTON, FLUX, r) == pytest.approx(expected, rel=1e-12)


def test_importance_grows_as_r_squared_beyond_the_outer_surface():
    layers = [Layer(10.0, CONCRETE)]
    for quantity in (FLUX, DOSE):
        at_surface = oc.importance_at(layers, PHOTON, quantity, 10.0)
        assert oc.importance_at(layers, PHOTON, quantity, 30.0) == pytest.approx(9.0 * at_surface, rel=1e-13)


def test_dose_importance_is_dose_times_four_pi_r_squared():
    layers = [Layer(4.0, IRON), Layer(2.0)]
    dose = oc.calculate_photon_dose_rate(layers, 1e6, "PA").dose
    assert oc.importance_at(layers, PHOTON, Quantity.dose("PA"), 6.0) == dose * 4 * math.pi * 6.0 * 6.0


@pytest.mark.parametrize("source", [
    Source("neutron", 1.41e7),
    Source("photon", 1.41e7),                                # the particle is not passed on
    Source("neutron", [(2e6, 0.9), (1.41e7, 0.1), (1e5, 0.0)]),  # the largest energy stands for a spectrum
])
def test_secondary_importance_is_the_capture_photon_dose_at_the_largest_energy(source):
    layers = [Layer(20.0, CONCRETE), Layer(5.0), Layer(10.0, IRON)]
    r = 30.0
    truncated = [Layer(20.0, CONCRETE), Layer(5.0), Layer(5.0, IRON)]
    dose = oc.calculate_secondary_photon_dose(truncated, Source("neutron", 1.41e7), "ISO").secondary_photon_dose
    quantity = Quantity.secondary_photon_dose("ISO")
    assert oc.importance_at(layers, source, quantity, r) == dose * 4 * math.pi * r * r


def test_importance_reports_the_calculation_error():
    # the quantity's geometry reaches the core unvalidated, where the table lookup ignores case
    assert oc.importance_at([Layer(10.0, CONCRETE)], PHOTON, Quantity.dose("ap"), 5.0) == \
        oc.importance_at([Layer(10.0, CONCRETE)], PHOTON, Quantity.dose("AP"), 5.0)
    with pytest.raises(ValueError, match=r"^unknown dose geometry: XX \(expected"):
        oc.importance_at([Layer(10.0, CONCRETE)], PHOTON, Quantity.dose("XX"), 5.0)
    with pytest.raises(ValueError, match=r"^energy 0.5 eV is outside data range"):
        oc.importance_at([Layer(10.0, CONCRETE)], Source("photon", 0.5), FLUX, 5.0)


# ---- Energy bounds -------------------------------------------------------------------

@pytest.mark.parametrize("source, target, bounds", [
    (Source("photon", 500.0), "photon", [1000.0, 1.1 * 500.0]),
    (Source("photon", 1e6), "photon", [1000.0, 1.1 * 1e6]),
    (Source("photon", 1e6), "neutron", [1e-5, 1e7]),
    (Source("neutron", 1.41e7), "photon", [1000.0, 1.1 * 1.41e7]),
    (Source("neutron", 1.41e7), "neutron", [1e-5, 1.1 * 1.41e7]),
    (Source("neutron", 0.0253), "photon", [1000.0, 1e7]),
    (Source("photon", [(3e6, 0.1), (2e7, 0.0), (1e5, 0.9)]), "photon", [1000.0, 1.1 * 2e7]),
])
def test_auto_energy_bounds(source, target, bounds):
    assert oc.auto_energy_bounds(source, target) == bounds


@pytest.mark.parametrize("call", [
    lambda p: oc.auto_energy_bounds(PHOTON, p),
    # the particle is checked before anything is calculated (this quantity would fail)
    lambda p: oc.build_weight_windows_maybe([Layer(50.0, CONCRETE)], PHOTON, Quantity.dose("XX"), p),
])
@pytest.mark.parametrize("particle", ["Photon", "gamma", ""])
def test_target_particle_is_checked_first(call, particle):
    with pytest.raises(ValueError) as info:
        call(particle)
    assert str(info.value) == f"target_particle must be 'neutron' or 'photon', got '{particle}'"


# ---- Radial grid ---------------------------------------------------------------------

def test_grid_of_no_layers():
    assert oc.build_radial_grid([], PHOTON, DOSE) == [0.0]
    d = oc.grid_diagnostics([0.0], [])
    assert (d.n_bins, d.min_bin_width_cm, d.max_bin_width_cm, d.bins_in_voids, d.total_thickness_cm) == (0, 0, 0, 0, 0)


def test_grid_defaults_and_keywords():
    layers = [Layer(40.0, CONCRETE)]
    assert oc.build_radial_grid(layers, PHOTON, DOSE) == oc.build_radial_grid(layers, PHOTON, DOSE, 1.0, 0.5) == \
        oc.build_radial_grid(min_bin_width_cm=0.5, quantity=DOSE, source=PHOTON, layers=layers)
    assert oc.build_radial_grid(layers, PHOTON, DOSE, 2.0) != oc.build_radial_grid(layers, PHOTON, DOSE)


def test_homogeneous_layer_gets_equal_bins_of_one_mean_free_path_per_log_ratio():
    # For the flux of a monoenergetic source in one layer the depth is mu * r, so bins are
    # equally wide: log_ratio_per_bin / mu (the first is shifted by the reference radius).
    mu = -math.log(oc.calculate_photon_transmission_fraction([Layer(1.0, CONCRETE)], 1e6))
    layers = [Layer(60.0, CONCRETE)]
    grid = oc.build_radial_grid(layers, PHOTON, FLUX, 0.5, 0.0)
    widths = [b - a for a, b in zip(grid, grid[1:])]
    assert len(grid) - 2 == math.floor(depth_between(layers, PHOTON, FLUX, 60e-3 + 1e-6, 60.0) / 0.5)
    assert widths[1:-1] == pytest.approx([0.5 / mu] * (len(widths) - 2), rel=1e-6)
    assert widths[-1] <= 0.5 / mu * (1 + 1e-6)


def test_exact_multiple_of_the_log_ratio_gets_no_edge_at_the_boundary():
    layers = [Layer(30.0, CONCRETE)]
    span = depth_between(layers, PHOTON, FLUX, 30.0 * 0.001 + 1e-6, 30.0)
    grid = oc.build_radial_grid(layers, PHOTON, FLUX, span / 4, 0.0)
    assert len(grid) == 5
    assert grid[3] == pytest.approx(0.75 * 30.0, rel=1e-2)


@pytest.mark.parametrize("quantity", [FLUX, DOSE])
def test_void_layer_gets_no_interior_edges(quantity):
    layers = [Layer(10.0, CONCRETE), Layer(20.0), Layer(10.0, CONCRETE)]
    grid = oc.build_radial_grid(layers, PHOTON, quantity, 0.25, 0.0)
    assert 10.0 in grid and 30.0 in grid
    assert not [r for r in grid if 10.0 < r < 30.0]
    assert len([r for r in grid if r < 10.0]) > 5


@pytest.mark.parametrize("log_ratio", [0.0, -1.0, math.nan, math.inf, -math.inf])
def test_disabled_subdivision_keeps_the_layer_boundaries(log_ratio):
    layers = [Layer(10.0, CONCRETE), Layer(0.3), Layer(5.0, IRON), Layer(0.0, IRON), Layer(2.0)]
    assert oc.build_radial_grid(layers, PHOTON, DOSE, log_ratio, 0.0) == [0.0, 10.0, 10.3, 15.3, 17.3]  # no zero-width bin
    assert oc.build_radial_grid(layers, PHOTON, DOSE, log_ratio, 0.5) == [0.0, 10.0, 15.3, 17.3]
    assert oc.build_radial_grid(layers, PHOTON, DOSE, log_ratio, 3.0) == [0.0, 10.0, 17.3]


@pytest.mark.parametrize("layers, min_width, expected", [
    ([Layer(10.0, CONCRETE), Layer(0.2)], 0.5, [0.0, 10.2]),  # last bin merged into the previous one
    ([Layer(1.0, CONCRETE)], 2.0, [0.0, 1.0]),                # wider than the stack: one bin
    ([Layer(0.2), Layer(0.2)], 0.5, [0.0, 0.4]),
])
def test_minimum_width_thinning(layers, min_width, expected):
    assert oc.build_radial_grid(layers, PHOTON, DOSE, math.nan, min_width) == expected


STACKS = {
    "concrete": [Layer(100.0, CONCRETE)],
    "layered": [Layer(20.0, CONCRETE), Layer(5.0), Layer(8.0, IRON), Layer(0.0, IRON), Layer(30.0, CONCRETE)],
    "thin slices": [Layer(0.1, IRON)] * 40 + [Layer(30.0, CONCRETE)],
}


@pytest.mark.parametrize("name", STACKS)
@pytest.mark.parametrize("log_ratio, min_width", [(1.0, 0.5), (0.3, 2.0), (2.5, 0.05), (0.05, 1.0)])
def test_grid_invariants(name, log_ratio, min_width):
    layers = STACKS[name]
    grid = oc.build_radial_grid(layers, PHOTON, DOSE, log_ratio, min_width)
    assert_grid_invariants(grid, layers, min_width)


def test_tiny_log_ratio_is_refused_with_a_clear_error():
    layers = [Layer(100.0, CONCRETE)]
    with pytest.raises(ValueError, match=r"^log_ratio_per_bin = 1e-9 asks for \d+ radial edges; "
                                         r"a grid holds at most 10000$"):
        oc.build_radial_grid(layers, PHOTON, DOSE, 1e-9, 0.5)
    with pytest.raises(ValueError, match="^log_ratio_per_bin = 5e-324 asks for"):
        oc.build_weight_windows_maybe(layers, PHOTON, DOSE, "photon", 5e-324, 0.5)
    # a fine but reasonable ratio still works
    assert len(oc.build_radial_grid(layers, PHOTON, DOSE, 0.01, 0.0)) > 1000


@pytest.mark.parametrize("layers, r_cm, log_ratio, min_width", [
    ([Layer(1.7e308, CONCRETE)], 1.0, 1.0, 0.5),
    ([Layer(1.7e308)] * 2, math.inf, 1.0, 0.5),
    ([Layer(10.0, CONCRETE), Layer(1.7e308)], math.inf, 0.1, 0.0),
    ([Layer(0.0, CONCRETE), Layer(0.0)], 1.0, 1.0, 0.5),
    ([Layer(0.0, CONCRETE)] * 3 + [Layer(20.0, CONCRETE)], 1e-300, 1e-3, 0.0),
    ([Layer(50.0, CONCRETE)], math.nan, math.nan, math.nan),
    ([Layer(50.0, CONCRETE)], -math.inf, 1e-300, math.inf),
    ([Layer(50.0, CONCRETE)], 5.0, 1.0, -math.inf),
    ([Layer(1e300, CONCRETE)], 1e300, 1.0, 0.5),
    ([Layer(1e-300, CONCRETE)], 1e-300, 1e-300, 5e-324),
])
def test_planner_stays_bounded_on_degenerate_input(layers, r_cm, log_ratio, min_width):
    # Each call either answers or raises ValueError; none hangs or crashes.
    for call in (
        lambda: oc.importance_at(layers, PHOTON, DOSE, r_cm),
        lambda: oc.build_radial_grid(layers, PHOTON, DOSE, log_ratio, min_width),
        lambda: oc.build_weight_windows_maybe(layers, PHOTON, DOSE, "photon", log_ratio, min_width),
        lambda: oc.grid_diagnostics([0.0, r_cm, math.nan, -r_cm], layers),
    ):
        try:
            call()
        except ValueError:
            pass


def test_grid_errors_are_those_of_the_importance_function():
    with pytest.raises(ValueError, match=r"^unknown dose geometry: ISO2 \(expected"):
        oc.build_radial_grid([Layer(10.0, CONCRETE)], PHOTON, Quantity.dose("ISO2"))
    with pytest.raises(TypeError, match=r"^argument 'layers': Can't extract `str` to `Vec`$"):
        oc.build_radial_grid("layers", PHOTON, DOSE)
    with pytest.raises(TypeError, match=r"^argument 'quantity': "):
        oc.build_radial_grid([Layer(1.0)], PHOTON, "dose")
    with pytest.raises(TypeError, match=r"^argument 'source': "):
        oc.importance_at([Layer(1.0)], DOSE, DOSE, 1.0)


# ---- Grid diagnostics ------------------------------------------------------------------

@pytest.mark.parametrize("grid, layers, expected", [
    ([0.0, 1.0, 3.0], [Layer(1.0, CONCRETE), Layer(2.0)], (2, 1.0, 2.0, 1, 3.0)),
    ([], [Layer(2.0)], (0, 0.0, 0.0, 0, 2.0)),
    ([0.0, 3.0, 1.0, 1.0], [Layer(2.0), Layer(1.0, CONCRETE)], (3, -2.0, 3.0, 2, 3.0)),
    ([0.0, math.nan, 2.0, 2.5, 4.0], [Layer(4.0)], (4, 0.5, 1.5, 2, 4.0)),
    ([-2.0, -1.0, 3.0, 5.0], [Layer(3.0)], (3, 1.0, 4.0, 1, 3.0)),
])
def test_grid_diagnostics(grid, layers, expected):
    d = oc.grid_diagnostics(grid, layers)
    assert (d.n_bins, d.min_bin_width_cm, d.max_bin_width_cm, d.bins_in_voids, d.total_thickness_cm) == expected


def test_grid_diagnostics_repr():
    d = oc.grid_diagnostics([0.0, 1.0, 3.0], [Layer(1.0, CONCRETE), Layer(2.0)])
    assert repr(d) == ("GridDiagnostics(n_bins=2, min_bin_width_cm=1, max_bin_width_cm=2, bins_in_voids=1, "
                       "total_thickness_cm=3)")


# ---- Weight-window plan ----------------------------------------------------------------

@pytest.mark.parametrize("layers", [[], [Layer(0.0, CONCRETE), Layer(0.0)]])
def test_no_plan_without_thickness(layers):
    assert oc.build_weight_windows_maybe(layers, PHOTON, Quantity.dose("not checked"), "photon") is None


@pytest.mark.parametrize("thickness", [5.0, 10.0, 15.0, 20.0, 25.0, 60.0])
def test_skip_gate_follows_the_depth_of_the_stack(thickness):
    layers = [Layer(thickness, CONCRETE)]
    tau = depth_between(layers, PHOTON, DOSE, thickness * 1e-6, thickness)
    plan = oc.build_weight_windows_maybe(layers, PHOTON, DOSE, "photon", 0.1, 0.5)
    assert (plan is None) == (tau < 3.0)
    if plan is not None:
        assert plan.tau_total == tau


def test_deep_stack_with_only_three_edges_gets_no_plan():
    layers = [Layer(50.0, CONCRETE), Layer(50.0, CONCRETE)]
    assert oc.build_weight_windows_maybe(layers, PHOTON, DOSE, "photon", math.nan, 0.0) is None
    assert oc.build_weight_windows_maybe(layers, PHOTON, DOSE, "photon", 1.0, 40.0) is None  # bins >= 40 of 100 cm
    three_bins = [Layer(30.0, CONCRETE), Layer(30.0, CONCRETE), Layer(40.0, CONCRETE)]
    assert oc.build_weight_windows_maybe(three_bins, PHOTON, DOSE, "photon", math.nan, 0.0) is not None


@pytest.mark.parametrize("source, quantity, target", [
    (PHOTON, DOSE, "photon"),
    (PHOTON, FLUX, "neutron"),
    (Source("photon", [(6.617e5, 0.85), (1.1732e6, 0.5), (1.3325e6, 0.5)]), Quantity.dose("ISO"), "photon"),
    (Source("neutron", 1.41e7), Quantity.dose("AP"), "neutron"),
    (Source("neutron", 2e6), FLUX, "photon"),
])
def test_plan_invariants(source, quantity, target):
    layers = [Layer(30.0, CONCRETE), Layer(10.0), Layer(15.0, IRON), Layer(60.0, CONCRETE)]
    plan = oc.build_weight_windows_maybe(layers, source, quantity, target, 1.0, 0.5)
    assert plan is not None
    assert plan.r_grid == oc.build_radial_grid(layers, source, quantity, 1.0, 0.5)
    assert_grid_invariants(plan.r_grid, layers, 0.5)
    assert plan.energy_bounds == oc.auto_energy_bounds(source, target)
    rows = plan.lower_bounds
    assert len(rows) == 1 and len(rows[0]) == len(plan.r_grid) - 1
    values = rows[0]
    assert max(values) == 1.0
    assert all(1e-6 <= v <= 1.0 for v in values)
    assert plan.tau_total >= 3.0
    assert repr(plan) == (f"WeightWindowPlan(n_r_bins={len(plan.r_grid) - 1}, n_e_bins=1, "
                          f"tau_total={plan.tau_total:.3f})")


@pytest.mark.parametrize("energy, group_energy", [
    (1.41e7, 1.41e7),     # the group [1 keV, 15.51 MeV] holds the source energy
    (0.0253, 1e5),        # no source energy in [1 keV, 10 MeV]: the geometric mean
])
def test_lower_bounds_use_the_group_source(energy, group_energy):
    layers = [Layer(80.0, CONCRETE)]
    plan = oc.build_weight_windows_maybe(layers, Source("neutron", energy), FLUX, "photon", 1.0, 2.0)
    assert plan is not None
    group_source = Source("neutron", group_energy)
    mids = [(a + b) * 0.5 for a, b in zip(plan.r_grid, plan.r_grid[1:])]
    raw = [max(oc.importance_at(layers, group_source, FLUX, m), 1e-300) for m in mids]
    top = max(raw)
    assert plan.lower_bounds == [[max(v, top * 1e-6) / top for v in raw]]


def test_plan_properties_return_fresh_lists():
    plan = oc.build_weight_windows_maybe([Layer(60.0, CONCRETE)], PHOTON, DOSE, "photon")
    edges = plan.r_grid
    edges[0] = -1.0
    plan.lower_bounds[0].clear()
    assert plan.r_grid[0] == 0.0 and plan.r_grid is not plan.r_grid
    assert len(plan.lower_bounds[0]) == len(edges) - 1
    with pytest.raises(AttributeError):
        plan.tau_total = 0.0


def test_plan_errors_are_raised():
    with pytest.raises(ValueError, match=r"^unknown dose geometry: A P \(expected"):
        oc.build_weight_windows_maybe([Layer(60.0, CONCRETE)], PHOTON, Quantity.dose("A P"), "photon")
    with pytest.raises(ValueError, match=r"^energy 0.5 eV is outside data range"):
        oc.build_weight_windows_maybe([Layer(60.0, CONCRETE)], Source("photon", 0.5), FLUX, "photon")
