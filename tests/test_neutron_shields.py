"""Neutron calculations through metal shields whose nuclides take their totals from the
published pointwise files."""
import lzma
import math
import pathlib

import pytest

import ombrel_core as oc

STAINLESS = {"Fe": 0.70, "Cr": 0.18, "Ni": 0.10, "Mn": 0.02}
TUNGSTEN_ALLOY = {"W": 0.95, "Ni": 0.035, "Fe": 0.015}
CSV_DIR = pathlib.Path(__file__).resolve().parents[2] / "shared" / "ndata" / "neutrons" / "imagingreso-endf-b-viii.0"


@pytest.mark.parametrize("composition, density", [(STAINLESS, 7.9), (TUNGSTEN_ALLOY, 18.0),
                                                  ({"Ta": 1.0}, 16.6), ({"Re": 1.0}, 21.0),
                                                  ({"Gd": 1.0}, 7.9)])
def test_metal_shields_answer_every_neutron_calculation(composition, density):
    layers = [oc.Layer(0.1, oc.Material(composition, density)), oc.Layer(20.0)]
    source = oc.Source("neutron", [(0.0253, 0.5), (14.1e6, 0.5)])
    for energy in (0.0253, 1e3, 2.45e6, 14.1e6):
        assert 0 < oc.calculate_neutron_transmission_fraction(layers, energy) < 1
        assert oc.calculate_neutron_dose_rate(layers, energy, "AP").dose > 0
    assert oc.calculate_dose(layers, source, "ISO").dose > 0
    for energy in (0.0253, 14.1e6):
        r = oc.calculate_secondary_photon_dose(layers, oc.Source("neutron", energy), "AP")
        assert math.isfinite(r.total_dose) and r.secondary_photon_dose >= 0


def test_nuclides_with_totals_only_add_no_capture_photons():
    # Ta180/Ta181 come from files of totals only; iron beside them still produces photons.
    tantalum = [oc.Layer(2.0, oc.Material({"Ta": 1.0}, 16.6))]
    steel = [oc.Layer(2.0, oc.Material(STAINLESS, 7.9))]
    source = oc.Source("neutron", 1e3)
    assert oc.calculate_secondary_photon_dose(tantalum, source, "AP").secondary_photon_dose == 0.0
    assert oc.calculate_secondary_photon_dose(steel, source, "AP").secondary_photon_dose > 0


def csv_points(name):
    path = CSV_DIR / f"{name}.csv.xz"
    if not path.exists():
        pytest.skip(f"{path} not available")
    points = []
    for line in lzma.open(path, "rt").read().splitlines():
        try:
            energy, sigma = map(float, line.split(","))
        except ValueError:
            continue  # the "Sy,A" line and the header
        points.append((energy, sigma))
    return points


@pytest.mark.parametrize("nuclide, name, mass", [("Ni58", "Ni-58", 57.935342), ("W184", "W-184", 183.950931)])
def test_published_totals_are_reproduced_within_the_thinning_tolerance(nuclide, name, mass):
    points = csv_points(name)
    # isolated points (no neighbour at an equal energy), spread over the whole range
    picks = [points[i] for i in range(1, len(points) - 1, len(points) // 40)
             if points[i - 1][0] < points[i][0] < points[i + 1][0]]
    density, thickness = 1e-3, 1.0
    atoms = density / mass * 0.602214076  # per barn cm
    layers = [oc.Layer(thickness, oc.Material({nuclide: 1.0}, density))]
    for energy, sigma in picks:
        t = oc.calculate_neutron_transmission_fraction(layers, energy)
        assert -math.log(t) / (atoms * thickness) == pytest.approx(sigma, rel=0.005 * (1 + 1e-6), abs=0)
