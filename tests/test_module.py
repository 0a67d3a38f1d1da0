"""The module frame: registration, caching and the shape of its classes."""
import sys

import pytest

import ombrel_core

REGISTRATION_ORDER = [
    "Material", "Layer", "CalcResult", "BuildupModel", "SecondaryGammaResult", "Source", "BuildupResult",
    "InterpolationResult", "BuildupFit", "Quantity", "WeightWindowPlan", "GridDiagnostics",
    "calculate_neutron_transmission_fraction", "calculate_photon_transmission_fraction",
    "calculate_neutron_uncollided_flux", "calculate_photon_uncollided_flux", "calculate_neutron_dose_rate",
    "calculate_photon_dose_rate", "calculate_secondary_photon_dose", "calculate_transmission", "calculate_flux",
    "calculate_dose", "build_radial_grid", "importance_at", "auto_energy_bounds", "build_weight_windows_maybe",
    "grid_diagnostics", "plan_weight_windows",
]


def registered():
    return list(getattr(ombrel_core, "__all__", []))


# Names added beyond the original set, registered after it.
ADDED = ["Radionuclide", "RadionuclideMixture", "Point", "Line", "Sphere", "SphericalShell", "Box", "Cylinder",
         "CylindricalShell", "Slab", "Scene", "SceneDose", "TransportResult", "TransportImportance",
         "calculate_transport_dose", "calculate_transport_importance"]


def test_all_lists_every_name_in_registration_order():
    names = registered()
    assert names[:len(REGISTRATION_ORDER)] == REGISTRATION_ORDER
    assert set(names[len(REGISTRATION_ORDER):]) == set(ADDED)
    for name in names:
        assert getattr(ombrel_core, name).__name__ == name


def test_module_docstring_is_empty():
    assert ombrel_core.__doc__ == ""


def test_reimport_returns_the_cached_module():
    first = ombrel_core
    del sys.modules["ombrel_core"]
    try:
        import ombrel_core as again
        assert again is first
    finally:
        sys.modules["ombrel_core"] = first


CLASSES = [n for n in REGISTRATION_ORDER[:12]] + ADDED


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_final_and_have_no_instance_dict(name):
    if name not in registered():
        pytest.skip(f"{name} is not registered yet")
    cls = getattr(ombrel_core, name)
    assert cls.__module__ == "ombrel_core"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls)
    assert not hasattr(cls, "__weakrefoffset__") or cls.__weakrefoffset__ == 0
