"""Spectra from arrays, and numpy scalars wherever a float is taken."""
import array
import math

import pytest

import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Source

np = pytest.importorskip("numpy")

LEAD = Material({"Pb": 1.0}, 11.35)
SHIELD = [Layer(2.5, LEAD), Layer(40.0)]
LINES = [(1.173228e6, 0.9985), (1.332492e6, 0.999826), (3.47e5, 7.5e-5)]
E = [e for e, _ in LINES]
W = [w for _, w in LINES]


def same(a, b):
    return (a.dose, a.flux, a.buildup_factor, a.transmission_fraction) == \
        (b.dose, b.flux, b.buildup_factor, b.transmission_fraction)


@pytest.mark.parametrize("energies, weights", [
    (np.array(E), np.array(W)),
    (np.array(E[::-1])[::-1], np.array(W, dtype=">f8")),  # a negative stride, non-native byte order
    (np.array([E, E])[0], np.array(W).reshape(3, 1)[:, 0]),  # strided views of 2-D arrays
    (E, tuple(W)),
    (array.array("d", E), memoryview(array.array("d", W))),
])
def test_arrays_give_exactly_the_result_of_the_pairs(energies, weights):
    source = Source.from_arrays(energies, weights)
    reference = Source("photon", LINES)
    assert source == reference
    assert source.energies == tuple(E) and source.weights == tuple(W)
    model = BuildupModel.taylor(4.0, -0.05, 0.06)
    assert same(oc.calculate_dose(SHIELD, source, "AP", model), oc.calculate_dose(SHIELD, reference, "AP", model))


@pytest.mark.parametrize("dtype", ["float32", "int64", "uint16", "float16"])
def test_other_dtypes_convert_item_by_item(dtype):
    energies = np.array([1e3, 5e3, 6e4]).astype(dtype)
    source = Source.from_arrays(energies, np.ones(3, dtype=dtype), particle="neutron")
    assert source.particle == "neutron"
    assert source.energies == tuple(float(e) for e in energies)
    assert source.weights == (1.0, 1.0, 1.0)


def test_single_energy_reads_as_one_line():
    assert Source("photon", 6.617e5).energies == (6.617e5,)
    assert Source("photon", 6.617e5).weights == (1.0,)
    assert Source("photon", []).energies == ()


@pytest.mark.parametrize("energies, weights, message", [
    ([1e6, 2e6], [1.0], r"same length, got 2 and 1"),
    ([], [], "must not be empty"),
    ([1e6, math.nan], [1.0, 1.0], r"energies\[1\] must be a finite energy > 0 eV, got NaN"),
    ([1e6, 0.0], [1.0, 1.0], r"energies\[1\] .* got 0$"),
    ([-1e6], [1.0], r"energies\[0\] .* got -1000000$"),
    ([math.inf], [1.0], r"energies\[0\] .* got inf$"),
    ([1e6, 2e6], [1.0, -0.5], r"weights\[1\] must be a finite weight >= 0, got -0.5"),
    ([1e6], [math.nan], r"weights\[0\] .* got NaN"),
    ([1e6, 2e6], [0.0, 0.0], r"weights must have a finite sum > 0, got 0"),
    ([1e6, 2e6], [1.5e308, 1.5e308], r"weights must have a finite sum > 0, got inf"),
])
def test_bad_values_name_the_entry(energies, weights, message):
    with pytest.raises(ValueError, match=message):
        Source.from_arrays(np.array(energies, dtype=float), weights)


@pytest.mark.parametrize("call, error, message", [
    (lambda: Source.from_arrays(np.ones((2, 2)), [1.0, 1.0]), TypeError,
     "argument 'energies': expected a one-dimensional array, got 2 dimensions"),
    (lambda: Source.from_arrays([1e6], np.float64(1.0)), TypeError, "argument 'weights'"),
    (lambda: Source.from_arrays("12", [1.0, 1.0]), TypeError, "argument 'energies'"),
    (lambda: Source.from_arrays(b"\x01", [1.0]), TypeError, "argument 'energies'"),
    (lambda: Source.from_arrays([1e6, "x"], [1.0, 1.0]), TypeError, "argument 'energies'"),
    (lambda: Source.from_arrays([1e6], [1.0], "photon"), TypeError, "takes 2 positional arguments but 3"),
    (lambda: Source.from_arrays([1e6], [1.0], particle="gamma"), ValueError, "got 'gamma'"),
])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_pairs_reading_is_unchanged():
    with pytest.raises(TypeError, match="energy must be a float or list"):
        Source("photon", np.array([[1e6, 1.0]]))
    with pytest.raises(TypeError, match="energy must be a float or list"):
        Source("photon", [[1e6, 1.0]])


@pytest.mark.parametrize("scalar", [np.float64, np.float32, np.int64, np.int32, np.uint32])
def test_numpy_scalars_work_wherever_a_float_is_taken(scalar):
    layers = [Layer(scalar(3), Material({"Fe": scalar(1)}, scalar(7)))]
    source = Source("photon", [(scalar(1000000), scalar(1))])
    plain = [Layer(float(scalar(3)), Material({"Fe": 1.0}, float(scalar(7))))]
    model = BuildupModel.linear(scalar(1))
    a = oc.calculate_dose(layers, source, "AP", model).scale(scalar(2))
    b = oc.calculate_dose(plain, Source("photon", [(1e6, 1.0)]), "AP", BuildupModel.linear(1.0)).scale(2.0)
    assert same(a, b)
    assert oc.calculate_photon_transmission_fraction(layers, scalar(1000000)) == \
        oc.calculate_photon_transmission_fraction(plain, 1e6)
