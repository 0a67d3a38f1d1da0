"""G-P buildup of materials across absorption edges: a pure element takes its own factors, a
mixture's equivalent atomic number never jumps at one of its edges, and the heavy-element
sources of everyday use (Am-241 and I-125 behind lead) get lead's factors."""
import math

import pytest

from ombrel_core import BuildupModel, Layer, Material, Radionuclide, calculate_dose

ELEMENTS = {"Gd": 7.9, "W": 19.3, "Pb": 11.35, "U": 19.1}
# 15 keV to 15 MeV, 12 a decade, plus energies on both sides of each K edge.
K_EDGES_EV = {"Gd": 50239.0, "W": 69525.0, "Pb": 88005.0, "U": 115606.0}
ENERGIES = sorted({1.5e4 * 10 ** (k / 12) for k in range(37)}
                  | {e * f for e in K_EDGES_EV.values() for f in (0.97, 0.995, 1.005, 1.03)})
DEPTHS = [0.5, 1, 2, 5, 5.8, 10, 20, 40]
# Lead glass: 65 % PbO by mass.
LEAD_GLASS = Material({"PbO": 0.65, "SiO2": 0.30, "K2O": 0.05}, density=4.8)


@pytest.mark.parametrize("symbol", ELEMENTS)
def test_a_pure_element_material_has_its_named_factors_at_every_energy_and_depth(symbol):
    material = BuildupModel.gp(Material({symbol: 1.0}, ELEMENTS[symbol]))
    named = BuildupModel.gp(symbol)
    for e in ENERGIES:
        for x in DEPTHS:
            assert material.factor(x, e) == pytest.approx(named.factor(x, e), rel=0.03), (symbol, e, x)


@pytest.mark.parametrize("material, mfp, energy, expected", [
    (Material({"Pb": 1}, 11.35), 5.0, 59.54e3, 1.06),  # was 3.47: tin's factors
    (Material({"Pb": 1}, 11.35), 5.8, 87e3, 1.14),  # was 16.1
    (Material({"W": 1}, 19.3), 20.0, 68e3, 1.19),  # was 2160
])
def test_heavy_elements_just_below_their_k_edge(material, mfp, energy, expected):
    assert BuildupModel.gp(material).factor(mfp, energy) == pytest.approx(expected, rel=0.01)


def test_a_nearly_pure_element_takes_the_elements_factors():
    # Lead with 0.5 % antimony by mass.
    hard_lead = BuildupModel.gp(Material({"Pb": 0.995, "Sb": 0.005}, 11.3))
    for e in (30e3, 59.54e3, 87e3, 100e3, 662e3):
        assert hard_lead.factor(5, e) == pytest.approx(BuildupModel.gp("Pb").factor(5, e), rel=1e-12)


def test_an_element_between_table_entries_is_interpolated_by_z_on_its_side_of_the_edge():
    # Bismuth (Z 83, K edge 90.5 keV) between lead and uranium.
    bismuth = BuildupModel.gp(Material({"Bi": 1.0}, 9.78))
    pb, u = BuildupModel.gp("Pb"), BuildupModel.gp("U")
    # Below its edge, above lead's: like uranium, which is below its own, not like lead.
    assert bismuth.factor(5, 89.5e3) == pytest.approx(u.factor(5, 89.5e3), rel=1e-12)
    # Far from the edges: between its neighbours, much nearer lead.
    for e in (0.5e6, 1e6, 5e6):
        lo, hi = sorted((pb.factor(5, e), u.factor(5, e)))
        assert lo <= bismuth.factor(5, e) <= hi
        assert abs(bismuth.factor(5, e) - pb.factor(5, e)) < 0.2 * (hi - lo)


def test_lead_glass_lies_between_its_neighbouring_elements():
    # Its equivalent atomic number lies between molybdenum and lead at every energy (its oxygen
    # and silicon weigh most where pair production counts): its factor lies among those of the
    # table's elements from molybdenum to lead.
    glass = BuildupModel.gp(LEAD_GLASS)
    neighbours = [BuildupModel.gp(name) for name in ("Mo", "Sn", "La", "Gd", "W", "Pb")]
    for e in ENERGIES:
        if 88e3 < e < 89e3:
            continue  # lead's own table interpolates across its edge between these two rows
        for x in DEPTHS:
            factors = [model.factor(x, e) for model in neighbours]
            assert min(factors) / 1.02 <= glass.factor(x, e) <= max(factors) * 1.02, (e, x)


def test_lead_glass_below_leads_k_edge_builds_up_like_lead_not_like_a_fluorescing_element():
    # Below 88 keV its absorber, lead, emits no K fluorescence: the factors stay near lead's
    # (the old share matching gave 9.7 at 30 keV and 2.8 at 60 keV, 5 mfp).
    glass = BuildupModel.gp(LEAD_GLASS)
    pb = BuildupModel.gp("Pb")
    for e in [e for e in ENERGIES if e < 88e3]:
        for x in DEPTHS:
            assert glass.factor(x, e) <= 1.25 * pb.factor(x, e), (e, x)


def test_a_mixtures_factor_does_not_jump_except_at_an_edge_of_its_elements():
    glass = BuildupModel.gp(LEAD_GLASS)
    energies = [1.5e4 * 1.01 ** k for k in range(700) if 1.5e4 * 1.01 ** (k + 1) <= 1.5e7]
    for e0, e1 in zip(energies, energies[1:]):
        if e0 <= K_EDGES_EV["Pb"] <= e1:
            continue
        b0, b1 = glass.factor(5, e0), glass.factor(5, e1)
        # 1 % in energy moves the factor by a few per cent at most (the table's own steps
        # around the edges of the elements it interpolates between are the largest).
        assert b1 == pytest.approx(b0, rel=0.25), (e0, e1, b0, b1)


def _behind_lead(nuclide, thickness_cm, buildup):
    source = Radionuclide(nuclide)
    lead = Material({"Pb": 1.0}, density=11.35)
    layers = [Layer(thickness_cm, lead), Layer(100.0 - thickness_cm)]
    return calculate_dose(layers, source.source, "AP", buildup).dose


@pytest.mark.parametrize("nuclide, thickness_cm", [("Am-241", 0.1), ("I-125", 0.05)])
def test_everyday_sources_behind_lead_with_the_default_gp(nuclide, thickness_cm):
    default = _behind_lead(nuclide, thickness_cm, BuildupModel.gp())
    named = _behind_lead(nuclide, thickness_cm, BuildupModel.gp("Pb"))
    assert default == pytest.approx(named, rel=0.10)
    assert math.isfinite(default) and default > 0
