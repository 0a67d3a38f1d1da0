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
