"""Materials the multigroup library covers only in part: refused by name, left out with a
warning on request, and never in the way of a photon source (photons need element data only)."""
import warnings

import pytest

import ombrel_core as oc
from ombrel_core import Layer, Material, Source

# Ni58 has no evaluation the library could be made from (tables/MULTIGROUP_PROVENANCE.md).
NICKEL_IRON = Material({"Fe56": 0.9, "Ni58": 0.1}, 8.0)
IRON_PART = Material({"Fe56": 1.0}, 8.0 * 0.9)
STEEL = Material({"Fe": 0.70, "Cr": 0.18, "Ni": 0.10, "Mn": 0.02}, 7.9)


def test_a_nuclide_without_data_is_refused_by_name():
    with pytest.raises(ValueError, match=r"Ni58.*omit_missing"):
        oc.calculate_transport_dose([Layer(10.0, NICKEL_IRON)], Source("neutron", 14.1e6), "AP")


def test_omit_missing_warns_and_leaves_them_out_of_the_collided_flux_only():
    source = Source("neutron", 14.1e6)
    for _ in range(2):  # the second call takes the mixed constants from the cache: same warning
        with pytest.warns(UserWarning, match=r"left out Ni58"):
            r = oc.calculate_transport_dose([Layer(10.0, NICKEL_IRON)], source, "AP", omit_missing=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ref = oc.calculate_transport_dose([Layer(10.0, IRON_PART)], source, "AP")
    kernel = oc.calculate_dose([Layer(10.0, NICKEL_IRON)], source, "AP").dose
    assert r.uncollided_dose == pytest.approx(kernel, rel=1e-12, abs=0)
    assert r.uncollided_dose < 0.97 * ref.uncollided_dose
    # the first collisions follow the full material's total, what comes out of them the rest's
    assert r.neutron_dose == pytest.approx(ref.neutron_dose, rel=0.02, abs=0)


def test_photon_source_needs_no_neutron_data():
    layers = [Layer(5.0, STEEL)]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = oc.calculate_transport_dose(layers, Source("photon", 1.25e6), "AP")
        omitted = oc.calculate_transport_dose(layers, Source("photon", 1.25e6), "AP", omit_missing=True)
    assert r.photon_dose == omitted.photon_dose
    # Fe, Cr, Ni and Mn scatter 1.25 MeV photons alike: steel's buildup sits close to iron's.
    gp = oc.calculate_dose(layers, Source("photon", 1.25e6), "AP", oc.BuildupModel.gp("Fe")).dose
    assert r.photon_dose == pytest.approx(gp, rel=0.1, abs=0)
