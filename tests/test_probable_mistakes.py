"""Input that is valid but probably not meant gets a UserWarning, once, when the object is made;
what the input means, and the errors it already gives, stay as they were."""
import math
import pickle
import warnings

import pytest

from ombrel_core import (BuildupModel, BuildupResult, Layer, Material, Source, calculate_dose, calculate_flux)

LEAD = Material({"Pb": 1.0}, 11.35)
CONCRETE = Material({"H": 0.01, "O": 0.522, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01}, density=2.3)


def messages(record):
    return [str(w.message) for w in record if issubclass(w.category, UserWarning)]


def made_quietly(make):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return make()


# ---- Materials ----------------------------------------------------------------------------

@pytest.mark.parametrize("key, meant", [
    ("Co-60", "'Co60'"), ("60Co", "'Co60'"), ("co60", "'Co60'"), ("lead", "'Pb'"), ("Lead", "'Pb'"),
    ("pb", "'Pb'"), ("water", "'H2O'"), ("tungsten", "'W'"), ("U-235", "'U235'"),
])
def test_a_key_that_will_not_read_is_named_with_the_key_meant(key, meant):
    with pytest.warns(UserWarning) as record:
        material = Material({key: 1.0}, 8.9)
    (text,) = messages(record)
    assert text.startswith(f"composition key '{key}' cannot be read (")
    assert f"did you mean {meant}" in text
    assert record[0].filename == __file__  # points at the caller's line
    # The material is made as before, and fails at first use as before.
    with pytest.raises(ValueError):
        material.nuclide_mass_fractions()


def test_the_first_use_error_of_a_bad_key_is_unchanged():
    with pytest.warns(UserWarning, match="unexpected character '-' at position 2"):
        material = Material({"Co-60": 1.0}, 8.9)
    with pytest.raises(ValueError, match="unexpected character '-' at position 2"):
        material.nuclide_mass_fractions()


def test_a_key_without_a_near_miss_says_what_keys_are():
    with pytest.warns(UserWarning, match=r"a key is a nuclide \('Co60'\), an element \('Pb'\) or a chemical "
                                          r"formula \('H2O'\)"):
        Material({"unobtainium": 1.0}, 1.0)


@pytest.mark.parametrize("fraction, fix", [
    ("weight", 'write fraction="mass"'), ("wo", 'write fraction="mass"'), ("ao", 'write fraction="atom"'),
    ("volume", 'write fraction="mass" or fraction="atom"'),
])
def test_a_fraction_type_other_than_mass_or_atom(fraction, fix):
    with pytest.warns(UserWarning) as record:
        material = Material({"H2O": 1.0}, 1.0, fraction)
    (text,) = messages(record)
    assert text.startswith(f"fraction '{fraction}' is neither \"mass\" nor \"atom\"") and text.endswith(fix)
    assert material.fraction == fraction  # stored as given
    with pytest.raises(ValueError):
        material.nuclide_mass_fractions()


@pytest.mark.parametrize("composition, total, hint", [
    ({"Fe": 0.6, "Ni": 0.3}, "0.9", "is a component missing?"),
    ({"Fe": 0.9, "Cr": 0.3}, "1.2", "is a component missing?"),
    ({"Fe": 70.0, "Cr": 20.0, "Ni": 10.0}, "100", "percentages?"),
])
def test_fractions_that_do_not_sum_to_1(composition, total, hint):
    with pytest.warns(UserWarning) as record:
        material = Material(composition, 7.9)
    (text,) = messages(record)
    assert text == f"the composition's fractions sum to {total}, not 1; they are scaled to sum to 1 ({hint})"
    assert sum(material.nuclide_mass_fractions().values()) == pytest.approx(1.0)  # normalised as before


@pytest.mark.parametrize("composition, fraction", [
    ({"Fe": 0.7, "Cr": 0.2, "Ni": 0.1}, "mass"),
    ({"Fe": 0.7, "Cr": 0.2, "Ni": 0.105}, "mass"),  # within 1 %
    ({"H": 2, "O": 1}, "atom"),  # atom counts
    ({"H2O": 1.0}, "mass"),
    ({"H2": 1.0, "O": 1.0}, "atom"),
])
def test_plain_materials_make_no_warning(composition, fraction):
    if "H2" in composition:
        with pytest.warns(UserWarning, match="deuterium"):  # the one note this key has always had
            Material(composition, 1.0, fraction)
    else:
        made_quietly(lambda: Material(composition, 1.0, fraction))


def test_a_material_warns_once_not_on_copy_or_pickle():
    with pytest.warns(UserWarning):
        material = Material({"Co-60": 1.0}, 8.9)
    made_quietly(lambda: pickle.loads(pickle.dumps(material)))
    made_quietly(lambda: Layer(1.0, material))


# ---- Sources ------------------------------------------------------------------------------

@pytest.mark.parametrize("particle, energy", [("neutron", 14.1), ("neutron", 2.5), ("photon", 1.25),
                                              ("photon", 0.662)])
def test_a_single_energy_that_looks_like_mev(particle, energy):
    with pytest.warns(UserWarning) as record:
        source = Source(particle, energy)
    (text,) = messages(record)
    assert f"energies are in eV, so this is a {energy:g} eV {particle}; for {energy:g} MeV write {energy:g}e6" in text
    assert source.energy == energy  # kept as given


@pytest.mark.parametrize("particle, energy", [("neutron", 14.1e6), ("neutron", 0.0253), ("neutron", 0.05),
                                              ("neutron", 2e3), ("photon", 1.25e6), ("photon", 20e3),
                                              ("neutron", [(14.1, 1.0)])])
def test_energies_in_ev_make_no_warning(particle, energy):
    made_quietly(lambda: Source(particle, energy))


def test_a_negative_spectrum_weight_warns_and_still_counts_as_given():
    with pytest.warns(UserWarning, match=r"line 1 \(1332500 eV\) has a negative weight, -0.5"):
        source = Source("photon", [(1.1732e6, 1.0), (1.3325e6, -0.5)])
    lines = [(1.1732e6, 1.0), (1.3325e6, -0.5)]
    assert source.energy == lines
    layers = [Layer(5.0, LEAD), Layer(95.0)]
    d1 = calculate_dose(layers, made_quietly(lambda: Source("photon", 1.1732e6)), "AP").dose
    d2 = calculate_dose(layers, made_quietly(lambda: Source("photon", 1.3325e6)), "AP").dose
    assert calculate_dose(layers, source, "AP").dose == pytest.approx((d1 - 0.5 * d2) / 0.5)


# ---- Buildup models -----------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: BuildupModel.taylor(10, 0.09, 0.03),  # signs swapped
    lambda: BuildupModel.linear(-1),
    lambda: BuildupModel.constant(0.5),
    lambda: BuildupModel.polynomial([1.0, -0.1]),
])
def test_a_model_that_falls_below_1(make):
    with pytest.warns(UserWarning, match=r"gives a build-up factor below 1 \(.* mfp\): doses come out below "
                                          r"the uncollided ones"):
        model = make()
    assert min(model.factor(x) for x in (1.0, 5.0, 40.0)) < 1.0  # the model is as given


@pytest.mark.parametrize("make", [
    lambda: BuildupModel.taylor(10, -0.1, 0.03), lambda: BuildupModel.linear(0.5), lambda: BuildupModel.constant(2),
    lambda: BuildupModel.polynomial([1.0, 0.1]), lambda: BuildupModel.none(), lambda: BuildupModel.gp(),
])
def test_sound_models_make_no_warning(make):
    made_quietly(make)


# ---- Monte Carlo records ------------------------------------------------------------------

def record_for(layers, source, geometry="AP"):
    uncollided = calculate_dose(layers, source, geometry)
    record = BuildupResult()
    key = f"dose-{geometry}-{source.particle}"
    record.pk = {key: uncollided.dose}
    record.mc = {key: 2.0 * uncollided.dose}
    record.buildup = {key: 2.0}
    record.optical_thickness = uncollided.optical_thickness
    return record


def test_a_record_used_where_it_was_measured_makes_no_warning():
    layers = [Layer(60.0, CONCRETE)]
    source = Source("photon", 1.25e6)
    record = record_for(layers, source)
    made_quietly(lambda: calculate_dose(layers, source, "AP", record))


def test_a_record_used_at_another_depth_energy_and_material_warns_once():
    record = record_for([Layer(60.0, CONCRETE)], Source("photon", 1.25e6))
    lead = [Layer(10.0, LEAD)]
    with pytest.warns(UserWarning) as first:
        result = calculate_dose(lead, Source("photon", 0.3e6), "AP", record)
    (text,) = messages(first)
    assert text.startswith("the BuildupResult was measured at an optical thickness of ")
    assert "holds for the depth, energy and material it was measured for" in text
    assert result.buildup_factor == 2.0  # applied as given
    made_quietly(lambda: calculate_flux(lead, Source("photon", 0.3e6), BuildupResult.from_dict(
        {"buildup": {"flux-photon": 1.5}})))  # no optical thickness recorded: nothing to compare
    made_quietly(lambda: calculate_dose(lead, Source("photon", 0.3e6), "AP", record))  # once per record


def test_warnings_can_be_made_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            Source("neutron", 14.1)
        with pytest.raises(UserWarning):
            Material({"lead": 1.0}, 11.35)
        with pytest.raises(UserWarning):
            BuildupModel.linear(-1)
    assert math.isfinite(calculate_dose([Layer(1.0, LEAD)], made_quietly(lambda: Source("photon", 1e6)), "AP").dose)
