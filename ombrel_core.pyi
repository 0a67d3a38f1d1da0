"""Type stubs of the ombrel_core extension module."""
from __future__ import annotations

from os import PathLike
from typing import Any, Literal, Sequence, Union, final

EnergyArg = Union[float, Sequence[tuple[float, float]]]
Geometry = Literal["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]

__all__: list[str]

# ---- Monte Carlo planning: tally quantity, grids and weight windows ----

@final
class Quantity:
    """The tally quantity driving the WW map.

    Construct via classmethods: Quantity.flux(), Quantity.dose("AP"),
    Quantity.secondary_photon_dose("AP").
    """
    @staticmethod
    def flux() -> Quantity: ...
    @staticmethod
    def dose(geometry: str) -> Quantity: ...
    @staticmethod
    def secondary_photon_dose(geometry: str) -> Quantity: ...

@final
class WeightWindowPlan:
    """Concrete, ready-to-attach WW plan returned by `build_weight_windows_maybe`."""
    @property
    def r_grid(self) -> list[float]:
        """Radial bin edges (cm), strictly increasing, starting at 0."""
    @property
    def energy_bounds(self) -> list[float]:
        """Energy bin edges (eV), strictly increasing."""
    @property
    def lower_bounds(self) -> list[list[float]]:
        """Lower WW bounds, shape `(nE, nr)`. Python transposes to
        `(nr, 1, 1, nE)` for OpenMC."""
    @property
    def tau_total(self) -> float:
        """Effective τ across the shield (for diagnostics)."""

@final
class GridDiagnostics:
    @property
    def n_bins(self) -> int: ...
    @property
    def bins_in_voids(self) -> int: ...
    @property
    def max_bin_width_cm(self) -> float: ...
    @property
    def min_bin_width_cm(self) -> float: ...
    @property
    def total_thickness_cm(self) -> float: ...

def build_radial_grid(layers: Sequence[Layer], source: Source, quantity: Quantity, log_ratio_per_bin: float = 1.0,
                      min_bin_width_cm: float = 0.5) -> list[float]:
    """Build the radial mesh only."""
def importance_at(layers: Sequence[Layer], source: Source, quantity: Quantity, r_cm: float) -> float:
    """Evaluate the importance function at a single radius (for debugging /
    diagnostics)."""
def auto_energy_bounds(source: Source, target_particle: Literal["neutron", "photon"]) -> list[float]:
    """Auto energy bounds — see `ombrel/ww-plan.md §3`."""
def build_weight_windows_maybe(layers: Sequence[Layer], source: Source, quantity: Quantity,
                               target_particle: Literal["neutron", "photon"], log_ratio_per_bin: float = 1.0,
                               min_bin_width_cm: float = 0.5) -> WeightWindowPlan | None:
    """Top-level plan builder — returns None if the geometry is too thin to
    benefit from WW (skip-gate, §5)."""
def grid_diagnostics(r_grid: Sequence[float], layers: Sequence[Layer]) -> GridDiagnostics:
    """Diagnostics on a grid. `r_grid` is a list of bin edges; `layers` is the
    original layer list (used to count void bins)."""
