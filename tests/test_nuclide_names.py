"""Composition keys that name nuclides, and the warnings on keys that read otherwise than
they look."""
import warnings

import pytest

import ombrel_core as oc


@pytest.mark.parametrize("key", ["Co60", "I131", "Sr90", "Cs137", "Ni58", "U241", "Bk248"])
def test_nuclide_name_is_that_nuclide(key):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert oc.Material({key: 1.0}, 1.0).nuclide_mass_fractions() == {key: 1.0}


def test_new_nuclide_masses_come_from_the_mass_evaluation():
    # Equal atom shares: mass fractions in the ratio of the two atomic masses.
    f = oc.Material({"Co60": 1.0, "Co59": 1.0}, 1.0, "atom").nuclide_mass_fractions()
    assert f["Co60"] / f["Co59"] == pytest.approx(59.933816 / 58.933194, rel=1e-12, abs=0)


@pytest.mark.parametrize("key", ["O2", "C60", "S8", "H2O", "CH2", "CO2", "H", "Pb", "Fe56", "H1"])
def test_ordinary_keys_do_not_warn(key):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        oc.Material({key: 1.0}, 1.0)


@pytest.mark.parametrize("key, says", [
    ("H2", r"nuclide H2 \(deuterium\); write 'H' for natural hydrogen"),
    ("H3", r"nuclide H3 \(tritium\); write 'H' for natural hydrogen"),
    ("C22", r"chemical formula, 22 atoms of C: there is no nuclide C22"),
    ("PB", r"formula of P and B; for the element Pb write 'Pb'"),
    ("NI", r"formula of N and I; for the element Ni write 'Ni'"),
    ("CO", r"formula of C and O; for the element Co write 'Co'"),
    ("SN", r"formula of S and N; for the element Sn write 'Sn'"),
])
def test_surprising_keys_warn_and_stay_valid(key, says):
    with pytest.warns(UserWarning, match=f"composition key '{key}' is read as .*{says}"):
        m = oc.Material({key: 0.5, "O": 0.5}, 1.0)
    assert sum(m.nuclide_mass_fractions().values()) == pytest.approx(1.0, rel=1e-12, abs=0)


def test_formula_like_a_nuclide_keeps_its_formula_reading():
    with pytest.warns(UserWarning):
        c22 = oc.Material({"C22": 1.0}, 1.0).nuclide_mass_fractions()
    carbon = oc.Material({"C": 1.0}, 1.0).nuclide_mass_fractions()
    assert c22 == pytest.approx(carbon, rel=1e-12, abs=0)


def test_nuclide_without_neutron_data_fails_neutron_calculation_only():
    layers = [oc.Layer(1.0, oc.Material({"Co60": 1.0}, 8.9))]
    assert 0 < oc.calculate_photon_transmission_fraction(layers, 1e6) < 1
    with pytest.raises(Exception, match="unknown nuclide: Co60"):
        oc.calculate_neutron_transmission_fraction(layers, 1e6)


def test_warning_as_error_refuses_the_material():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            oc.Material({"HF": 1.0}, 1.0)
