"""Shielding scenes: shapes, sources spread over points, lines and solids, detectors anywhere."""
import copy
import math
import pickle

import pytest

import ombrel_core as oc
from ombrel_core import (Box, BuildupModel, Cylinder, CylindricalShell, Layer, Line, Material, Point, Scene,
                         SceneDose, Slab, Source, Sphere, SphericalShell)

MEV = 1e6
KERMA_1MEV = 4.47e-12  # Gy cm2, ICRP 74 air kerma per fluence at 1 MeV
PHOTON = Source("photon", MEV)
LEAD = Material({"Pb": 1.0}, density=11.35)
CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029, "Fe": 0.014},
                    density=2.3)
WATER = Material({"H": 0.111894, "O": 0.888106}, density=1.0)


def scene_with(shape, strength=1e6, source=PHOTON, material=None, filler=None):
    sc = Scene(filler)
    sc.add_source(shape, source, strength, material)
    return sc


def sigma(material, energy=MEV):
    return -math.log(oc.calculate_photon_transmission_fraction([Layer(1.0, material)], energy))


# ---- Exact cases ---------------------------------------------------------------------------

@pytest.mark.parametrize("tolerance", [1e-3, 1e-5])
@pytest.mark.parametrize("d", [10.5, 12.0, 20.0, 100.0])
def test_void_sphere_seen_from_outside(d, tolerance):
    radius, strength = 10.0, 1e6
    s_v = strength / (4.0 / 3.0 * math.pi * radius**3)
    exact = s_v / 2 * (radius - (d * d - radius * radius) / (2 * d) * math.log((d + radius) / (d - radius)))
    r = scene_with(Sphere((1.0, 2.0, 3.0), radius), strength).dose([(1.0, 2.0 + d, 3.0)], "air kerma",
                                                                     tolerance=tolerance)[0]
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=tolerance, abs=0)
    assert r.uncollided_dose == r.dose
    assert r.relative_error <= tolerance


@pytest.mark.parametrize("x, z", [(10.0, 25.0), (3.0, -5.0), (0.5, 0.1), (40.0, 120.0)])
def test_void_line_seen_from_outside(x, z):
    length, strength = 50.0, 1e6
    theta = math.atan((length - z) / x) - math.atan(-z / x)
    exact = strength / length / (4 * math.pi * x) * theta
    r = scene_with(Line((0, 0, 0), (0, 0, length)), strength).dose([(0, x, z)], "air kerma")[0]
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=1e-3, abs=0)


def test_void_line_on_its_extension():
    r = scene_with(Line((0, 0, 0), (0, 0, 50.0)), 1e6).dose([(0, 0, 100.0)], "air kerma")[0]
    exact = 1e6 / 50 / (4 * math.pi) * (1 / 50.0 - 1 / 100.0)
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=1e-3, abs=0)


@pytest.mark.parametrize("radius, height", [(20.0, 30.0), (28.6, 88.0), (5.0, 100.0)])
@pytest.mark.parametrize("end", [0, 1])
def test_void_cylinder_on_axis_at_end_face(radius, height, end):
    strength = 1e6
    s_v = strength / (math.pi * radius**2 * height)
    exact = s_v / 4 * (height * math.log(1 + radius**2 / height**2) + 2 * radius * math.atan(height / radius))
    sc = scene_with(Cylinder((1, 1, 1), (1, 1 + height, 1), radius), strength)
    r = sc.dose([(1, 1 + end * height, 1)], "air kerma")[0]
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=1e-3, abs=0)


def sphere_flux(s_v, radius, d):
    return s_v / 2 * (radius - (d * d - radius * radius) / (2 * d) * math.log((d + radius) / (d - radius)))


def cylinder_end_flux(s_v, radius, height):
    return s_v / 4 * (height * math.log(1 + radius**2 / height**2) + 2 * radius * math.atan(height / radius))


@pytest.mark.parametrize("d", [12.0, 30.0])
def test_void_spherical_shell_seen_from_outside(d):
    inner, outer, strength = 4.0, 10.0, 1e6
    s_v = strength / (4.0 / 3.0 * math.pi * (outer**3 - inner**3))
    exact = sphere_flux(s_v, outer, d) - sphere_flux(s_v, inner, d)
    r = scene_with(SphericalShell((0, 0, 0), inner, outer), strength).dose([(d, 0, 0)], "air kerma")[0]
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=1e-3, abs=0)


def test_void_cylindrical_shell_on_axis_at_end_face():
    inner, outer, height, strength = 5.0, 12.0, 40.0, 1e6
    s_v = strength / (math.pi * (outer**2 - inner**2) * height)
    exact = cylinder_end_flux(s_v, outer, height) - cylinder_end_flux(s_v, inner, height)
    sc = scene_with(CylindricalShell((0, 0, 0), (height, 0, 0), inner, outer), strength)
    r = sc.dose([(0, 0, 0)], "air kerma")[0]
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=1e-3, abs=0)


@pytest.mark.parametrize("shape", [Box((-5, -5, -5), (5, 5, 5)), Cylinder((0, -5, 0), (0, 5, 0), 5.0),
                                   Sphere((0, 0, 0), 5.0)], ids=repr)
def test_a_small_source_far_away_is_a_point(shape):
    d, strength = 2000.0, 1e6
    r = scene_with(shape, strength).dose([(0, 0, d)], "air kerma")[0]
    assert r.dose == pytest.approx(strength / (4 * math.pi * d * d) * KERMA_1MEV, rel=1e-3, abs=0)


def test_attenuating_sphere_seen_from_its_centre():
    radius, strength = 10.0, 1e6
    s_v = strength / (4.0 / 3.0 * math.pi * radius**3)
    mu = sigma(WATER)
    exact = s_v * (1 - math.exp(-mu * radius)) / mu
    r = scene_with(Sphere((0, 0, 0), radius), strength, material=WATER).dose([(0, 0, 0)], "air kerma")[0]
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=1e-3, abs=0)


@pytest.mark.parametrize("radius", [0.2, 3.0, 10.0, 60.0])
@pytest.mark.parametrize("a", [0.0, 0.7])
def test_attenuating_sphere_with_linear_buildup_seen_from_its_centre(radius, a):
    strength = 1e6
    s_v = strength / (4.0 / 3.0 * math.pi * radius**3)
    mu = sigma(WATER)
    x = mu * radius
    exact = s_v / mu * ((1 - math.exp(-x)) + a * (1 - (1 + x) * math.exp(-x)))
    sc = scene_with(Sphere((0, 0, 0), radius), strength, material=WATER)
    r = sc.dose([(0, 0, 0)], "air kerma", BuildupModel.linear(a))[0]
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=1e-5, abs=0)


BUILDUPS = [None, BuildupModel.linear(0.5), BuildupModel.taylor(10.0, -0.1, 0.05), BuildupModel.gp(),
            BuildupModel.gp("concrete"), BuildupModel.gp(LEAD)]


@pytest.mark.parametrize("buildup", BUILDUPS, ids=repr)
@pytest.mark.parametrize("detector", [(100.0, 0.0, 0.0), (100.0, 60.0, -20.0)])
@pytest.mark.parametrize("response", ["AP", "ISO", "air kerma", "H*(10)", "exposure"])
def test_point_source_behind_slabs_equals_the_spherical_calculation(buildup, detector, response):
    source = Source("photon", [(6.617e5, 0.85), (1.17e6, 1.0), (1.33e6, 1.0)])
    sc = Scene()
    sc.add_source(Point((0, 0, 0)), source, 1.0)
    sc.add_shield(Slab("x", 10, 15), LEAD)
    sc.add_shield(Slab("x", 40, 70), CONCRETE)
    f = math.dist(detector, (0, 0, 0)) / detector[0]
    layers = [Layer(10 * f), Layer(5 * f, LEAD), Layer(25 * f), Layer(30 * f, CONCRETE), Layer(30 * f)]
    ref = oc.calculate_dose(layers, source, response, buildup or BuildupModel.none())
    r = sc.dose([detector], response, buildup)[0]
    assert r.dose == pytest.approx(ref.dose, rel=1e-12, abs=0)
    assert r.relative_error == 0.0
    assert [e for e, _, _ in r.lines] == [6.617e5, 1.17e6, 1.33e6]
    assert sum(d for _, _, d in r.lines) == pytest.approx(r.dose, rel=1e-12, abs=0)


def test_point_source_in_a_filler_equals_the_spherical_calculation():
    sc = scene_with(Point((0, 0, 0)), 1.0, filler=WATER)
    sc.add_shield(Box((20, -50, -50), (25, 50, 50)), LEAD)
    r = sc.dose([(60, 0, 0)], "AP", BuildupModel.gp())[0]
    ref = oc.calculate_dose([Layer(20, WATER), Layer(5, LEAD), Layer(35, WATER)], PHOTON, "AP", BuildupModel.gp())
    assert r.dose == pytest.approx(ref.dose, rel=1e-12, abs=0)


# ---- Responses -----------------------------------------------------------------------------

@pytest.mark.parametrize("response, particle, energy, coefficient", [
    ("air kerma", "photon", 1e6, 4.47),
    ("exposure", "photon", 1e6, 4.47 / 0.00876),
    ("H*(10)", "photon", 1e6, 5.20),
    ("H*(10)", "photon", 6e5, 3.44),
    ("H*(10)", "neutron", 1e6, 416.0),
    ("H*(10)", "neutron", 0.0253, 10.6),
])
def test_responses_in_calculate_dose(response, particle, energy, coefficient):
    r = oc.calculate_dose([Layer(100.0)], Source(particle, energy), response)
    assert r.dose == pytest.approx(coefficient * 1e-12 / (4 * math.pi * 100.0**2), rel=1e-12, abs=0)


def test_photon_responses_refuse_neutrons():
    with pytest.raises(ValueError, match="air kerma"):
        oc.calculate_dose([Layer(100.0)], Source("neutron", 1e6), "air kerma")
    sc = scene_with(Point((0, 0, 0)), source=Source("neutron", 1e6))
    with pytest.raises(ValueError, match="'exposure' is for photons"):
        sc.dose([(0, 0, 10)], "exposure")
    assert sc.dose([(0, 0, 10)], "H*(10)")[0].dose > 0


def test_radionuclide_source_and_lines():
    mix = oc.RadionuclideMixture({"Cs137": 1e9})
    sc = Scene()
    sc.add_source(Point((0, 0, 0)), mix, mix.photons_per_s)
    r = sc.dose([(0, 0, 100)], "H*(10)")[0]
    ref = oc.calculate_dose([Layer(100.0)], mix.source, "H*(10)").scale(mix.photons_per_s)
    assert r.dose == pytest.approx(ref.dose, rel=1e-12, abs=0)


# ---- Detectors on and in sources, several sources, threads -----------------------------------

def test_detector_inside_a_source_and_on_its_face_converge():
    sc = scene_with(Box((-10, -10, -10), (10, 10, 10)), material=CONCRETE)
    inside, face, corner = sc.dose([(0, 0, 0), (0, 0, 10), (10, 10, 10)], "H*(10)", BuildupModel.gp())
    for r in (inside, face, corner):
        assert math.isfinite(r.dose) and r.dose > 0 and r.relative_error <= 1e-3
    assert inside.dose > face.dose > corner.dose


def test_sources_add_up_and_threads_give_the_same_numbers():
    sc = Scene()
    sc.add_source(Sphere((0, 0, 0), 10), PHOTON, 1e6, WATER)
    sc.add_source(CylindricalShell((50, 0, 0), (50, 0, 40), 5, 8), Source("photon", 6.617e5), 2e6)
    sc.add_shield(SphericalShell((0, 0, 0), 12, 15), LEAD)
    points = [(30, 30, 10), (100, 0, 20), (-40, 5, 5)]
    one = sc.dose(points, "AP", BuildupModel.gp())
    two = sc.dose(points, "AP", BuildupModel.gp(), threads=2)
    assert one == two
    for r in one:
        assert r.dose == pytest.approx(sum(d for _, _, d in r.lines), rel=1e-12, abs=0)
        assert r.uncollided_dose < r.dose


def test_hollow_bodies_attenuate_only_where_they_are():
    # A point source inside a shell of lead sees the same lead in every direction.
    sc = scene_with(Point((0, 0, 0)), 1.0)
    sc.add_shield(SphericalShell((0, 0, 0), 10, 12), LEAD)
    r = sc.dose([(0, 0, 50), (30, 40, 0)], "ISO")
    assert r[0].dose == pytest.approx(r[1].dose, rel=1e-12, abs=0)
    ref = oc.calculate_dose([Layer(10), Layer(2, LEAD), Layer(38)], PHOTON, "ISO")
    assert r[0].dose == pytest.approx(ref.dose, rel=1e-12, abs=0)


# ---- Values: equality, hashing, pickling, reprs -----------------------------------------------

SHAPES = [
    Point((1, 2, 3)),
    Line((0, 0, 0), (1, 1, 1)),
    Sphere((0, 0, 0), 2.5),
    SphericalShell((0, 0.1, 0), 1, 2),
    Box((-1, -2, -3), (1, 2, 3)),
    Cylinder((0, 0, 0), (0, 0, 10), 3),
    CylindricalShell((0, 0, 0), (5, 5, 0), 1, 3),
    Slab("y", -5, 5.5),
]


@pytest.mark.parametrize("shape", SHAPES, ids=repr)
def test_shapes_are_values(shape):
    again = eval(repr(shape), vars(oc))
    assert again == shape and hash(again) == hash(shape)
    assert pickle.loads(pickle.dumps(shape)) == shape
    assert copy.deepcopy(shape) == shape
    with pytest.raises(AttributeError):
        shape.extra = 1


def test_scene_and_results_pickle():
    sc = Scene(WATER)
    sc.add_source(Cylinder((0, 0, 0), (0, 0, 20), 5), PHOTON, 1e6, CONCRETE)
    sc.add_shield(Slab("x", 10, 20), LEAD)
    again = pickle.loads(pickle.dumps(sc))
    assert again.shields == sc.shields and again.sources == sc.sources and again.filler == sc.filler
    r = sc.dose([(40, 0, 10)], "H*(10)")
    assert again.dose([(40, 0, 10)], "H*(10)") == r
    assert pickle.loads(pickle.dumps(r[0])) == r[0]
    assert eval(repr(r[0]), vars(oc)) == r[0]


# ---- Bad input --------------------------------------------------------------------------------

@pytest.mark.parametrize("make, message", [
    (lambda: Sphere((0, 0, 0), 0), "radius must be finite and > 0, got 0"),
    (lambda: Sphere((0, 0, 0), -1), "radius must be finite and > 0, got -1"),
    (lambda: Sphere((0, math.nan, 0), 1), "center must have finite coordinates"),
    (lambda: Sphere((0, 0, math.inf), 1), "center must have finite coordinates"),
    (lambda: SphericalShell((0, 0, 0), 3, 2), "inner must be < outer, got inner=3, outer=2"),
    (lambda: SphericalShell((0, 0, 0), 2, 2), "inner must be < outer"),
    (lambda: Box((0, 0, 0), (1, 0, 1)), "hi must exceed lo on every axis"),
    (lambda: Cylinder((0, 0, 0), (0, 0, 0), 1), "p1 must differ from p0"),
    (lambda: Cylinder((0, 0, 0), (0, 0, 1), math.nan), "radius must be finite and > 0, got NaN"),
    (lambda: CylindricalShell((0, 0, 0), (0, 0, 1), 0, 1), "inner must be finite and > 0, got 0"),
    (lambda: Line((1, 1, 1), (1, 1, 1)), "p1 must differ from p0"),
    (lambda: Slab("x", 5, 5), "end must exceed start"),
    (lambda: Slab("w", 0, 5), "axis must be 'x', 'y' or 'z', got 'w'"),
    (lambda: Slab("x", -math.inf, 5), "start must be finite"),
])
def test_degenerate_shapes_are_refused(make, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        make()


def test_points_of_the_wrong_kind():
    with pytest.raises(TypeError):
        Point((1, 2))
    with pytest.raises(TypeError, match="argument 'p'"):
        Point("abc")


@pytest.mark.parametrize("strength", [0.0, -1.0, math.inf, math.nan])
def test_strength_must_be_positive_and_finite(strength):
    with pytest.raises(ValueError, match="strength must be finite and > 0"):
        Scene().add_source(Point((0, 0, 0)), PHOTON, strength)


def test_overlapping_bodies_are_refused_naming_both():
    sc = Scene()
    sc.add_shield(Box((0, 0, 0), (10, 10, 10)), LEAD)
    sc.add_shield(Box((10, 0, 0), (20, 10, 10)), LEAD)  # touching is fine
    sc.add_source(Sphere((30, 5, 5), 10), PHOTON, 1.0)  # touches the second box
    with pytest.raises(ValueError, match=r"^Cylinder\(.*\) overlaps shield 1 Box\(lo=\(10.0, 0.0, 0.0\)"):
        sc.add_shield(Cylinder((15, 5, -5), (15, 5, 20), 1), LEAD)
    with pytest.raises(ValueError, match=r"overlaps source 0 Sphere"):
        sc.add_shield(Slab("x", 35, 36), CONCRETE)
    with pytest.raises(ValueError, match=r"overlaps shield 0"):
        sc.add_source(SphericalShell((5, 5, 5), 1, 2), PHOTON, 1.0)
    assert len(sc.shields) == 2 and len(sc.sources) == 1


def test_overlap_test_sees_a_body_in_a_hollow():
    sc = Scene()
    sc.add_shield(SphericalShell((0, 0, 0), 5, 6), LEAD)
    sc.add_source(Sphere((0, 0, 0), 4), PHOTON, 1.0, WATER)
    with pytest.raises(ValueError, match="overlaps"):
        sc.add_source(Sphere((0, 0, 0), 5.5), PHOTON, 1.0)


@pytest.mark.parametrize("points, error, message", [
    ([(0, 0)], ValueError, r"points\[0\] has 2 coordinates"),
    ([(0, 0, 1), (0, 0, 1, 2)], ValueError, r"points\[1\] has 4 coordinates"),
    ([(0, math.nan, 1)], ValueError, r"points\[0\] must have finite coordinates, got \(0, NaN, 1\)"),
    ([(0, 0, math.inf)], ValueError, r"points\[0\] must have finite coordinates"),
    ("abc", TypeError, "argument 'points'"),
    (5, TypeError, "argument 'points'"),
])
def test_bad_points(points, error, message):
    with pytest.raises(error, match=message):
        scene_with(Point((0, 0, 0))).dose(points, "AP")


def test_bad_response_tolerance_and_shapes_of_bodies():
    sc = scene_with(Point((0, 0, 0)))
    with pytest.raises(ValueError, match="unknown response 'ap': expected one of 'AP'"):
        sc.dose([(0, 0, 1)], "ap")
    with pytest.raises(ValueError, match="tolerance must be in"):
        sc.dose([(0, 0, 1)], "AP", tolerance=0.0)
    with pytest.raises(TypeError):
        sc.dose([(0, 0, 1)], "AP", None, 1e-3)  # tolerance is keyword-only
    with pytest.raises(ValueError, match="a shield must be a solid"):
        sc.add_shield(Point((1, 1, 1)), LEAD)
    with pytest.raises(ValueError, match="a source must be finite"):
        sc.add_source(Slab("z", 0, 1), PHOTON, 1.0)
    with pytest.raises(ValueError, match="a Line source has no volume"):
        sc.add_source(Line((5, 5, 5), (6, 6, 6)), PHOTON, 1.0, WATER)
    with pytest.raises(ValueError, match="G-P buildup factors are for photons"):
        scene_with(Point((0, 0, 0)), source=Source("neutron", 1e6)).dose([(0, 0, 1)], "AP", BuildupModel.gp())


def test_sources_whose_volume_no_double_holds_are_refused():
    with pytest.raises(ValueError, match=r"^shape: the volume of Sphere\(.*\) comes out as 0"):
        Scene().add_source(Sphere((0, 0, 0), 1e-200), PHOTON, 1.0)
    with pytest.raises(ValueError, match="comes out as inf"):
        Scene().add_source(Box((-1e200, -1e200, -1e200), (1e200, 1e200, 1e200)), PHOTON, 1.0)


def test_a_long_line_seen_from_close_by():
    length = 1e12
    r = scene_with(Line((0, 0, 0), (0, 0, length)), 1.0).dose([(1.0, 0, 0)], "air kerma")[0]
    exact = 1.0 / length / (4 * math.pi) * math.atan(length)
    assert r.dose == pytest.approx(exact * KERMA_1MEV, rel=1e-3, abs=0)


def test_a_point_on_a_line_source_and_on_a_point_source():
    assert math.isinf(scene_with(Line((0, 0, 0), (0, 0, 10))).dose([(0, 0, 5)], "AP")[0].dose)
    assert math.isinf(scene_with(Point((0, 0, 0))).dose([(0, 0, 0)], "AP")[0].dose)


def test_scene_dose_is_a_value():
    r = SceneDose((0, 0, 1), 2.0, 1.0, 1e-4, [(1e6, 1.0, 2.0)])
    assert r == SceneDose((0.0, 0.0, 1.0), 2.0, 1.0, 1e-4, [(1e6, 1.0, 2.0)])
    assert hash(r) == hash(SceneDose((0.0, 0.0, 1.0), 2.0, 1.0, 1e-4, [(1e6, 1.0, 2.0)]))
