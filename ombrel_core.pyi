"""Type stubs of the ombrel_core extension module."""
from __future__ import annotations

from os import PathLike
from typing import Any, Literal, Sequence, Union, final

EnergyArg = Union[float, Sequence[tuple[float, float]]]
Geometry = Literal["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]

__all__: list[str]


@final
class Material:
    """A shield material: a composition of nuclides, elements or chemical formulas
    by mass or atom fraction, and a density in g/cm³."""

    def __init__(self, composition: dict[str, float], density: float, fraction: str = "mass") -> None: ...
    @property
    def density(self) -> float:
        """Get the density in g/cm³."""
    @property
    def composition(self) -> dict[str, float]:
        """Get the composition as a dict."""
    @property
    def fraction(self) -> str:
        """Get the fraction type ("mass" or "atom")."""
    def nuclide_mass_fractions(self) -> dict[str, float]:
        """Get the resolved nuclide-level mass fractions as a dict.

        All composition entries (elements, nuclides, formulas) are expanded
        to individual nuclides with normalized mass fractions summing to 1.0.
        """
    @staticmethod
    def mass_mix(mat_a: Material, frac_a: float, mat_b: Material, frac_b: float) -> Material:
        """Mix two materials by mass fraction.

        The density follows the volume-additive rule (1 / rho_mix = w_a / rho_a + w_b / rho_b).
        Fractions are normalized if they do not sum to 1.
        """
    @staticmethod
    def volume_mix(mat_a: Material, frac_a: float, mat_b: Material, frac_b: float) -> Material:
        """Mix two materials by volume fraction.

        A volume-weighted combination: the density is the volume-averaged density.
        Fractions are normalized if they do not sum to 1.
        """


@final
class BuildupFit:
    """Analytical-form fit of build-up factor across a set of MC points.

    Supports 1D (single layer thickness) and multi-D (multi-layer
    thicknesses) inputs. Form is selected automatically based on
    dimensionality: Shin-Ishii double-exponential in 1D, thin-plate-spline
    RBF in multi-D.

    Per-point Monte Carlo statistical uncertainties are pulled from each
    `BuildupResult.mc_std_dev[quantity] / pk[quantity]` and used as
    weights in the Shin-Ishii weighted-least-squares fit (low-sigma
    points pull harder). The thin-plate-spline RBF used for multi-D
    inputs is currently exact-on-training and does not use the weights.
    """

    def __init__(self, points: Sequence[dict[str, float]], results: Sequence[BuildupResult]) -> None: ...
    def interpolate(self, quantity: str | None = None, warn: bool = True, **kwargs: float) -> InterpolationResult:
        """Predict the build-up factor at the query point.

        `quantity` selects which fit to use; required if multiple quantities
        are available. Axis names must match those given at construction
        (passed as keyword arguments).
        """
    @property
    def axis_names(self) -> list[str]: ...
    @property
    def axis_ranges(self) -> dict[str, tuple[float, float]]: ...
    @property
    def available_quantities(self) -> list[str]: ...
