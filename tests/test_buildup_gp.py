"""G-P exposure buildup: the tabulated factors, materials by equivalent atomic number,
the stack rule, and what the calculations do with them."""
import math

import pytest

from ombrel_core import (BuildupModel, Layer, Material, Source, calculate_dose, calculate_photon_dose_rate,
                         calculate_photon_transmission_fraction, calculate_secondary_photon_dose)

WATER = Material({"H2O": 1.0}, density=1.0)
IRON = Material({"Fe": 1.0}, density=7.874)
LEAD = Material({"Pb": 1.0}, density=11.35)
CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, density=2.3)
GP = BuildupModel.gp()


def mfp_thickness(material, energy, mfp):
    """Thickness (cm) of `mfp` mean free paths of the library's full attenuation."""
    return mfp / -math.log(calculate_photon_transmission_fraction([Layer(1.0, material)], energy))


def stack_b(layers, energy, model=GP):
    return calculate_photon_dose_rate(layers, energy, "AP", model).buildup_factor


def depth_of(model, b, energy):
    """The depth at which a (rising) factor reaches b, by bisection."""
    lo, hi = 0.0, 100.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if model.factor(mid, energy) < b else (lo, mid)
    return 0.5 * (lo + hi)


@pytest.mark.parametrize("mfp, expected", [(1, 2.10), (2, 3.60), (4, 7.58), (7, 15.8), (10, 26.4), (20, 73.5),
                                           (40, 217.0)])
def test_water_at_1_mev_matches_the_standard(mfp, expected):
    assert BuildupModel.gp("water").factor(mfp, 1e6) == pytest.approx(expected, rel=0.01, abs=0)


@pytest.mark.parametrize("name", ["Be", "O", "Al", "Fe", "Cu", "Sn", "W", "Pb", "U", "air", "water", "concrete"])
def test_factor_is_one_at_zero_depth_and_rises_with_depth(name):
    model = BuildupModel.gp(name)
    depths = [0.0, 0.5, 1, 2, 5, 10, 20, 35, 40, 45, 60, 100]
    for energy in (5e5, 1e6, 3e6, 1e7):
        b = [model.factor(x, energy) for x in depths]
        assert b[0] == 1.0
        assert all(later > earlier for earlier, later in zip(b, b[1:])), (name, energy, b)


def test_beyond_40_mfp_ln_b_continues_the_line_through_35_and_40():
    model = BuildupModel.gp("concrete")
    b35, b40 = model.factor(35, 2e6), model.factor(40, 2e6)
    assert model.factor(50, 2e6) == pytest.approx(b40 * (b40 / b35) ** 2, rel=1e-12, abs=0)
    assert model.factor(1e6, 2e6) == pytest.approx(1.7976931348623157e308, rel=1e-12, abs=0)


def test_energies_outside_the_table_take_its_end_coefficients():
    model = BuildupModel.gp("Fe")
    assert model.factor(5, 1e3) == model.factor(5, 1.5e4)
    assert model.factor(5, 1e9) == model.factor(5, 1.5e7)


@pytest.mark.parametrize("material, name, rel", [(IRON, "Fe", 1e-3), (WATER, "water", 0.08),
                                                 (Material({"Pb": 1.0}, density=1.0), "Pb", 1e-3)])
def test_a_material_gives_nearly_the_factor_of_its_named_entry(material, name, rel):
    for energy in (3e4, 1e5, 3e5, 1e6, 3e6, 1e7):
        for x in (1, 4, 10):
            assert BuildupModel.gp(material).factor(x, energy) == pytest.approx(
                BuildupModel.gp(name).factor(x, energy), rel=rel, abs=0)


def test_depth_leaves_coherent_scattering_out():
    # Lead at 0.3 MeV: coherent scattering is a few percent of the attenuation.
    energy = 3e5
    t = mfp_thickness(LEAD, energy, 4)
    model = BuildupModel.gp("Pb")
    b = stack_b([Layer(t, LEAD)], energy, model)
    assert model.factor(3.6, energy) < b < model.factor(3.95, energy)


def test_one_material_in_several_layers_and_voids_gives_the_same_factor():
    energy = 1.25e6
    whole = stack_b([Layer(20.0, CONCRETE)], energy)
    split = stack_b([Layer(5.0, CONCRETE), Layer(3.0), Layer(15.0, CONCRETE), Layer(2.0)], energy)
    assert split == pytest.approx(whole, rel=1e-12, abs=0)
    assert stack_b([Layer(4.0)], energy) == 1.0


@pytest.mark.parametrize("inner, outer", [(WATER, LEAD), (LEAD, WATER), (CONCRETE, IRON)])
def test_stacks_follow_broders_rule(inner, outer):
    energy = 6.62e5
    t1, t2 = mfp_thickness(inner, energy, 2), mfp_thickness(outer, energy, 2)
    b_inner, b_outer = BuildupModel.gp(inner), BuildupModel.gp(outer)
    # B_1(x_1) and B_2(x_2) from one-model runs; x_1 recovered from B_1(x_1).
    b1_x1 = stack_b([Layer(t1, inner)], energy, b_inner)
    b2_x2 = stack_b([Layer(t1, inner), Layer(t2, outer)], energy, b_outer)
    x1 = depth_of(b_inner, b1_x1, energy)
    expected = b2_x2 + b1_x1 - b_outer.factor(x1, energy)
    assert stack_b([Layer(t1, inner), Layer(t2, outer)], energy) == pytest.approx(expected, rel=1e-9, abs=0)


def test_every_line_of_a_spectrum_gets_its_own_factor():
    layers = [Layer(10.0, CONCRETE), Layer(1.0, LEAD)]
    lines = [(3e5, 1.0), (1.25e6, 3.0)]
    total = calculate_dose(layers, Source("photon", lines), "AP", GP).dose
    by_line = sum(w / 4.0 * calculate_dose(layers, Source("photon", e), "AP", GP).dose for e, w in lines)
    assert total == pytest.approx(by_line, rel=1e-12, abs=0)


# B = total / uncollided from analog coupled-transport runs of spheres (point source at the centre,
# AP dose at the surface) at 1, 2, 4 and 7 mean free paths.
MONTE_CARLO = [(WATER, 1.25e6, [1.82, 2.90, 5.61, 10.6]), (IRON, 1.25e6, [1.75, 2.63, 4.79, 8.78]),
               (LEAD, 1.25e6, [1.44, 1.83, 2.61, 3.80]), (CONCRETE, 1.25e6, [1.80, 2.81, 5.30, 9.92]),
               (CONCRETE, 6.62e5, [1.97, 3.33, 7.13, 15.3])]


@pytest.mark.parametrize("material, energy, b_mc", MONTE_CARLO)
def test_single_materials_stay_near_monte_carlo(material, energy, b_mc):
    for mfp, expected in zip((1, 2, 4, 7), b_mc):
        ratio = stack_b([Layer(mfp_thickness(material, energy, mfp), material)], energy) / expected
        assert 0.8 <= ratio <= 1.35, (mfp, ratio)


# Two-layer spheres (inner, outer, energy, mean free paths of each, B_MC from the same kind of runs).
TWO_LAYERS = [(WATER, LEAD, 6.62e5, 2, 2, 2.47), (LEAD, WATER, 6.62e5, 2, 2, 5.37),
              (WATER, LEAD, 1.25e6, 3, 1, 3.10), (LEAD, WATER, 1.25e6, 1, 3, 5.46),
              (CONCRETE, IRON, 1.25e6, 3, 1, 4.81), (IRON, CONCRETE, 6.62e5, 2, 2, 7.32)]


@pytest.mark.parametrize("inner, outer, energy, mfp_inner, mfp_outer, b_mc", TWO_LAYERS)
def test_the_stack_rule_stays_near_monte_carlo_on_two_layers(inner, outer, energy, mfp_inner, mfp_outer, b_mc):
    layers = [Layer(mfp_thickness(inner, energy, mfp_inner), inner),
              Layer(mfp_thickness(outer, energy, mfp_outer), outer)]
    assert 0.9 <= stack_b(layers, energy) / b_mc <= 2.0


@pytest.mark.parametrize("energy", [1.0, 1e3, 1e5, 1e8])
def test_factors_are_finite_and_at_least_one_at_any_energy_and_thickness(energy):
    for t in (1e-9, 1.0, 1e3):
        layers = [Layer(t, WATER), Layer(t, LEAD)]
        for model in (GP, BuildupModel.gp("Pb"), BuildupModel.gp(CONCRETE)):
            b = calculate_photon_dose_rate(layers, max(energy, 1e4), "AP", model).buildup_factor
            assert 1.0 <= b < math.inf
            b = BuildupModel.gp("U").factor(t, energy)
            assert 1.0 <= b < math.inf


def test_neutron_calculations_refuse_gp():
    layers = [Layer(10.0, WATER)]
    with pytest.raises(ValueError, match="for photons"):
        calculate_dose(layers, Source("neutron", 1e6), "AP", GP)
    with pytest.raises(ValueError, match="for photons"):
        calculate_secondary_photon_dose(layers, Source("neutron", 1e6), "AP", BuildupModel.gp("water"))


def test_reprs():
    assert repr(BuildupModel.gp()) == "BuildupModel.gp()"
    assert repr(BuildupModel.gp(material="Fe")) == "BuildupModel.gp(material='Fe')"
    assert repr(BuildupModel.gp(IRON)) == "BuildupModel.gp(material=...)"


def test_factor_of_the_analytic_forms_is_their_formula():
    assert BuildupModel.linear(0.5).factor(3.0) == 2.5
    assert BuildupModel.polynomial([1.0, 0.5]).factor(2.0, energy_ev=1e6) == 5.0
    assert BuildupModel.none().factor(7.0) == 1.0


def test_errors():
    with pytest.raises(ValueError, match=r"unknown G-P buildup material: 'fe' \(expected one of Be, B, .*, concrete\)"):
        BuildupModel.gp("fe")
    with pytest.raises(TypeError, match="argument 'material'"):
        BuildupModel.gp(material=26)
    with pytest.raises(ValueError, match="from the layers of a calculation"):
        GP.factor(2.0, 1e6)
    with pytest.raises(ValueError, match="needs energy_ev"):
        BuildupModel.gp("Fe").factor(2.0)
    with pytest.raises(ValueError, match="invalid energy"):
        BuildupModel.gp("Fe").factor(2.0, -1.0)
    for bad in (-1.0, math.nan, math.inf):
        with pytest.raises(ValueError, match="mfp must be"):
            BuildupModel.gp("Fe").factor(bad, 1e6)
    with pytest.raises(TypeError, match="argument 'mfp'"):
        BuildupModel.linear(1.0).factor("2")
