"""Discrete-ordinates transport of the shell stack: what the result holds, how it agrees with
the point kernel where both are exact or both are good, and which error a bad call reports."""
import math
import pickle

import pytest

import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Source

# Oxygen as O16 alone: the multigroup library leaves out trace isotopes.
WATER = Material({"H": 0.111894, "O16": 0.888106}, 1.0)
IRON = Material({"Fe": 1.0}, 7.874)
LEAD = Material({"Pb": 1.0}, 11.35)
CONCRETE = Material({"H": 0.01, "O16": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "C": 0.011}, 2.3)


def transport(layers, source, geometry="AP", **options):
    try:
        return oc.calculate_transport_dose(layers, source, geometry, **options)
    except ValueError as e:
        if "multigroup library is not built" in str(e) or "no multigroup data for" in str(e):
            pytest.skip(f"the module's multigroup library cannot take this case: {e}")
        raise


@pytest.mark.parametrize("options, message", [
    ({"quadrature_order": 7}, "quadrature_order must be an even number"),
    ({"quadrature_order": 0}, "quadrature_order must be an even number"),
    ({"legendre_order": -1}, "legendre_order must be >= 0"),
    ({"tolerance": 0.0}, "tolerance must lie between 0 and 0.1"),
    ({"tolerance": float("nan")}, "tolerance must lie between 0 and 0.1"),
    ({"max_sweeps": 0}, "max_sweeps must be >= 1"),
    ({"mfp_per_cell": -1.0}, "mfp_per_cell must be > 0"),
    ({"max_cell_cm": float("inf")}, "max_cell_cm must be > 0"),
    ({"cells_per_layer": [-3]}, "cells_per_layer entries"),
])
def test_impossible_options_name_the_option(options, message):
    with pytest.raises(ValueError, match=message):
        oc.calculate_transport_dose([Layer(10.0, WATER)], Source("photon", 1.25e6), "AP", **options)


@pytest.mark.parametrize("call, error, message", [
    (lambda: oc.calculate_transport_dose([Layer(1.0)], Source("photon", 1e6), "ap"), ValueError, "invalid geometry"),
    (lambda: oc.calculate_transport_dose([Layer(1.0)], Source("photon", 1e6), "AP", 16), TypeError,
     "positional argument"),
    (lambda: oc.calculate_transport_dose([Layer(1.0)], 1e6, "AP"), TypeError, "argument 'source'"),
    (lambda: oc.calculate_transport_dose([Layer(1.0)], Source("photon", 1e6), "AP", quadrature_order=8.5),
     TypeError, "argument 'quadrature_order'"),
])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("layers, source, message", [
    ([Layer(10.0, WATER)], Source("photon", 5e10), "outside"),
    ([Layer(10.0, WATER)], Source("photon", -1.0), "invalid energy"),
    ([Layer(0.0, WATER)], Source("photon", 1e6), "no thickness"),
    ([Layer(10.0, WATER), Layer(5.0)], Source("neutron", 2e6), "cells_per_layer needs one entry per layer"),
])
def test_impossible_problems(layers, source, message):
    options = {"cells_per_layer": [10]} if "cells" in message else {}
    with pytest.raises(ValueError, match=message):
        transport(layers, source, **options)


def test_result_holds_scales_and_pickles():
    r = transport([Layer(10.0, WATER)], Source("photon", 1.25e6), "AP")
    assert r.particle == "photon"
    assert r.dose == r.neutron_dose + r.photon_dose
    assert r.neutron_dose == 0.0
    assert len(r.photon_group_flux) + 1 == len(r.photon_group_bounds)
    assert len(r.neutron_group_flux) + 1 == len(r.neutron_group_bounds)
    assert r.photon_group_bounds == sorted(r.photon_group_bounds, reverse=True)
    assert r.solve["residual"] <= r.solve["tolerance"] == 1e-6
    assert r.total_distance_cm == 10.0
    s = r.scale(1e6).scale(2.0)
    assert s.dose == pytest.approx(2.0 * r.dose, rel=1e-15, abs=0)
    assert s.photon_group_flux[0] == pytest.approx(2.0 * r.photon_group_flux[0], rel=1e-15, abs=0)
    assert s.source_strength == 2.0 and r.source_strength == 1.0
    with pytest.raises(ValueError, match="invalid source strength"):
        r.scale(0.0)
    back = pickle.loads(pickle.dumps(s))
    assert (back.dose, back.photon_group_flux, back.solve, back.particle, back.geometry) == (
        s.dose, s.photon_group_flux, s.solve, s.particle, s.geometry)
    assert back.to_buildup_result().to_dict() == s.to_buildup_result().to_dict()
    assert repr(r).startswith("TransportResult(dose=")


@pytest.mark.parametrize("layers, source", [
    ([Layer(20.0, WATER)], Source("photon", 1.25e6)),
    ([Layer(3.0, LEAD), Layer(10.0), Layer(20.0, WATER)], Source("photon", [(1.173e6, 1.0), (1.332e6, 1.0)])),
    ([Layer(30.0, CONCRETE)], Source("neutron", 14.1e6)),
])
def test_uncollided_dose_is_the_point_kernels(layers, source):
    r = transport(layers, source, "AP")
    assert r.uncollided_dose == pytest.approx(oc.calculate_dose(layers, source, "AP").dose, rel=1e-12, abs=0)
    # Scattering only adds: the transport dose of the source particle lies above its uncollided part.
    assert (r.photon_dose if source.particle == "photon" else r.neutron_dose) > r.uncollided_dose
    # Diamond difference without fixup may leave a trace of negative flux in a thick-celled group.
    fluxes = r.photon_group_flux + r.neutron_group_flux
    assert r.neutron_dose >= 0.0 and r.photon_dose >= 0.0
    assert -sum(min(f, 0.0) for f in fluxes) <= 1e-3 * sum(abs(f) for f in fluxes)
    # As a BuildupResult the transport answer goes back into the point kernel unchanged.
    b = r.to_buildup_result()
    assert b.pk[f"dose-AP-{source.particle}"] == r.uncollided_dose
    again = oc.calculate_dose(layers, source, "AP", b).dose
    assert again == pytest.approx(r.photon_dose if source.particle == "photon" else r.neutron_dose, rel=1e-12, abs=0)


# The G-P dose over the Monte Carlo dose as the README states it for single shields at 1-7 mfp,
# widened by the transport's own +-5 %.
@pytest.mark.parametrize("material, thickness, low, high", [
    (WATER, 30.0, 1.09, 1.15), (IRON, 10.0, 1.02, 1.03), (LEAD, 5.0, 0.82, 0.94), (CONCRETE, 20.0, 1.06, 1.14),
])
def test_photon_dose_beside_gp_buildup(material, thickness, low, high):
    layers = [Layer(thickness, material)]
    source = Source("photon", 1.25e6)
    r = transport(layers, source, "AP")
    gp = oc.calculate_dose(layers, source, "AP", BuildupModel.gp(material)).dose
    assert low / 1.05 <= gp / r.photon_dose <= high / 0.95


def test_survey_responses():
    layers = [Layer(10.0, WATER)]
    photon = {g: transport(layers, Source("photon", 1.25e6), g) for g in ("air kerma", "exposure", "H*(10)")}
    # Exposure is air kerma in roentgen: the same transport, one factor apart.
    assert photon["exposure"].dose == pytest.approx(photon["air kerma"].dose / 0.00876, rel=1e-12, abs=0)
    assert all(r.neutron_dose == 0.0 and r.dose == r.photon_dose > r.uncollided_dose > 0.0 for r in photon.values())
    assert transport(layers, Source("neutron", 14.1e6), "H*(10)").neutron_dose > 0.0
    with pytest.raises(ValueError, match="air kerma"):
        transport(layers, Source("neutron", 14.1e6), "air kerma")


def test_neutron_source_makes_secondary_photons_and_converges_with_the_mesh():
    layers = [Layer(40.0, CONCRETE)]
    coarse = transport(layers, Source("neutron", 14.1e6), "AP", max_cell_cm=2.0, mfp_per_cell=1.0)
    fine = transport(layers, Source("neutron", 14.1e6), "AP", max_cell_cm=0.5, mfp_per_cell=1.0)
    assert fine.photon_dose > 0.0 and fine.neutron_dose > 3.0 * fine.uncollided_dose
    assert coarse.neutron_dose == pytest.approx(fine.neutron_dose, rel=0.05, abs=0)
    assert coarse.photon_dose == pytest.approx(fine.photon_dose, rel=0.05, abs=0)
    assert fine.solve["cells"] == 80 and coarse.solve["cells"] == 20


def test_no_convergence_names_group_and_residual():
    with pytest.raises(ValueError, match=r"transport did not converge: no convergence in .*group \d+.*"
                                         r"relative residual"):
        transport([Layer(60.0, WATER)], Source("neutron", 2e6), "AP", max_sweeps=2)


def test_thick_absorbing_cells_keep_fluxes_positive_and_converged():
    # Cells sized for 14 MeV neutrons are hundreds of mean free paths thick for the lead's
    # low-energy photons; plain diamond difference gave negative group fluxes there and a
    # photon dose 15 % low.
    layers = [Layer(10.0, LEAD)]
    coarse = oc.calculate_transport_dose(layers, Source("neutron", 14.1e6), "AP")
    fine = oc.calculate_transport_dose(layers, Source("neutron", 14.1e6), "AP", max_cell_cm=0.02)
    assert min(coarse.photon_group_flux) >= 0.0
    assert min(coarse.neutron_group_flux) >= 0.0
    assert coarse.photon_dose == pytest.approx(fine.photon_dose, rel=0.03, abs=0)
    assert coarse.neutron_dose == pytest.approx(fine.neutron_dose, rel=0.01, abs=0)


# OpenMC on the same spheres (bench/transport_vs_openmc.py; Monte Carlo errors below 1.3 %),
# held to the accuracy the transport claims: neutrons 10 %, secondary photons 15 %, photon
# sources 5 %. The 6 MeV line gets 7 % of its dose from bremsstrahlung of the electrons
# it sets in motion; lead's secondary photons need non-negative fluxes in thick cells.
@pytest.mark.parametrize("layers, source, neutron, photon, rel_n, rel_g", [
    ([Layer(10.0, LEAD)], Source("neutron", 14.1e6), 5.367e-13, 6.847e-16, 0.10, 0.15),
    ([Layer(10.0, IRON)], Source("photon", 6e6), 0.0, 2.301e-15, 0.0, 0.05),
    ([Layer(10.0, IRON)], Source("photon", 1.25e6), 0.0, 3.138e-16, 0.0, 0.05),
])
def test_against_monte_carlo(layers, source, neutron, photon, rel_n, rel_g):
    r = oc.calculate_transport_dose(layers, source, "AP")
    assert r.neutron_dose == pytest.approx(neutron, rel=rel_n, abs=0)
    assert r.photon_dose == pytest.approx(photon, rel=rel_g, abs=0)


def test_materials_mixed_before_are_told_apart():
    # Mixed constants are kept between calls; a material differing only in density, fraction
    # convention or one component must not take another's.
    source = Source("neutron", 14.1e6)
    variants = [Material({"H": 0.111894, "O16": 0.888106}, d) for d in (1.0, 0.9)]
    variants.append(Material({"H": 0.111894, "O16": 0.888106}, 1.0, fraction="atom"))
    variants.append(Material({"H": 0.111894, "O17": 0.888106}, 1.0))
    first = [oc.calculate_transport_dose([Layer(20.0, m)], source, "AP").dose for m in variants]
    assert len(set(first)) == len(first)
    again = [oc.calculate_transport_dose([Layer(20.0, m)], source, "AP").dose for m in reversed(variants)]
    assert again[::-1] == first
