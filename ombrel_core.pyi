"""Type stubs of the ombrel_core extension module."""
from __future__ import annotations

from os import PathLike
from typing import Any, Generic, Literal, Protocol, Sequence, SupportsFloat, TypeVar, Union, final

from typing_extensions import Self

_EnergyArg = Union[float, Sequence[tuple[float, float]]]
_Geometry = Literal["AP", "PA", "RLAT", "LLAT", "ROT", "ISO", "air kerma", "H*(10)", "exposure"]
_Point = Sequence[SupportsFloat]
# What CalcResult.dose holds: a float for the dose calculations, None for the flux ones.
_DoseT = TypeVar("_DoseT", float, None)


class _FloatArray(Protocol):
    """A one-dimensional array or sequence of numbers (a numpy array, a list, array('d'), ...)."""

    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> SupportsFloat: ...


class _OpenmcNuclide(Protocol):
    @property
    def name(self) -> str: ...
    @property
    def percent(self) -> float: ...
    @property
    def percent_type(self) -> str: ...


class _OpenmcMaterial(Protocol):
    """What Material.from_openmc reads of an openmc.Material."""

    @property
    def nuclides(self) -> Sequence[_OpenmcNuclide]: ...
    @property
    def density(self) -> float | None: ...
    @property
    def density_units(self) -> str: ...

__version__: str

__all__ = [
    "Material",
    "Layer",
    "CalcResult",
    "BuildupModel",
    "SecondaryGammaResult",
    "Source",
    "BuildupResult",
    "InterpolationResult",
    "BuildupFit",
    "Quantity",
    "WeightWindowPlan",
    "GridDiagnostics",
    "calculate_neutron_transmission_fraction",
    "calculate_photon_transmission_fraction",
    "calculate_neutron_uncollided_flux",
    "calculate_photon_uncollided_flux",
    "calculate_neutron_dose_rate",
    "calculate_photon_dose_rate",
    "calculate_secondary_photon_dose",
    "calculate_transmission",
    "calculate_flux",
    "calculate_dose",
    "build_radial_grid",
    "importance_at",
    "auto_energy_bounds",
    "build_weight_windows_maybe",
    "grid_diagnostics",
    "plan_weight_windows",
    "Radionuclide",
    "RadionuclideMixture",
    "Point",
    "Line",
    "Sphere",
    "SphericalShell",
    "Box",
    "Cylinder",
    "CylindricalShell",
    "Slab",
    "Scene",
    "SceneDose",
    "TransportResult",
    "TransportImportance",
    "calculate_transport_dose",
    "calculate_transport_importance",
]


@final
class Material:
    """A shield material: a composition of nuclides, elements or chemical formulas
    by mass or atom fraction, and a density in g/cm³."""

    def __new__(cls, composition: dict[str, float], density: float, fraction: str = "mass") -> Self: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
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
    @staticmethod
    def from_openmc(mat: _OpenmcMaterial) -> Material:
        """A Material from an openmc.Material: its nuclides (OpenMC expands elements into
        them) by atom ('ao') or weight ('wo') percent, and its density in g/cm3, g/cc or
        kg/m3, or as atom/b-cm, atom/cm3, atom/cc or 'sum', converted to g/cm3 with this
        library's atomic masses. OpenMC itself is not imported.

        Refused with ValueError: mixed 'ao' and 'wo' percents, metastable nuclides,
        macroscopic data, and nuclides this library does not know.
        """


@final
class Layer:
    """A spherical shell layer with thickness (cm) and optional material.

    Layers stack outward from the source. A layer with no material is void.

    Args:
        thickness: Layer thickness in cm.
        material: Material filling the layer, or None for a void layer.
    """

    def __new__(cls, thickness: float, material: Material | None = None) -> Self: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    @property
    def thickness(self) -> float:
        """Get the layer thickness in cm."""
    @property
    def has_material(self) -> bool:
        """Check if this layer has a material (False = void)."""
    @property
    def material(self) -> Material | None:
        """Get the material (None for void layers)."""


@final
class CalcResult(Generic[_DoseT]):
    """Result of a flux or dose calculation."""

    @property
    def flux(self) -> float:
        """Flux at the outer surface (geometry × transmission × B). Per source
        particle when `source_strength == 1.0`; otherwise scaled by that
        strength."""
    @property
    def dose(self) -> _DoseT:
        """Dose at the outer surface (None if dose conversion was not applied).
        Per source particle when `source_strength == 1.0`; otherwise scaled
        by that strength. The unit follows the unit of the strength supplied:
        particles/sec gives Sv/s, particles/hr gives Sv/hr, particles/shot
        gives Sv/shot."""
    @property
    def optical_thickness(self) -> float:
        """Total optical thickness (sum of Σ_r,i × t_i).

        For a spectrum: the mean of the lines' optical thicknesses, weighted by their
        normalised weights (not by their dose)."""
    @property
    def transmission_fraction(self) -> float:
        """Transmission fraction exp(-optical_thickness).

        For a spectrum: the mean of the lines' exp(-τ_i), weighted by their
        normalised weights; not exp(-optical_thickness), and not weighted by dose."""
    @property
    def buildup_factor(self) -> float:
        """Build-up factor applied.

        For a spectrum: the mean of the lines' factors, weighted by their normalised
        weights; not dose / uncollided dose. That ratio is the dose of this result
        over the dose of the same calculation with buildup=None."""
    @property
    def total_distance_cm(self) -> float:
        """Total distance from source to outer surface (cm)."""
    @property
    def source_strength(self) -> float:
        """Source strength baked into `flux` and `dose`. 1.0 means per source
        particle (unscaled)."""
    def scale(self, strength: float) -> CalcResult[_DoseT]:
        """Scale the per-source-particle flux and dose by an absolute source
        strength. Returns a new CalcResult; the original is unchanged. Calling
        `.scale()` again replaces the previous strength rather than compounding."""


@final
class BuildupModel:
    """Build-up factor model."""

    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    @staticmethod
    def none() -> BuildupModel:
        """No build-up correction (B = 1)."""
    @staticmethod
    def linear(a: float) -> BuildupModel:
        """Linear build-up: B = 1 + a * mu_t."""
    @staticmethod
    def polynomial(coeffs: Sequence[float]) -> BuildupModel:
        """Polynomial build-up: B = 1 + a1*(mu_t) + a2*(mu_t)^2 + ..."""
    @staticmethod
    def taylor(a: float, alpha1: float, alpha2: float) -> BuildupModel:
        """Taylor build-up: B = A*exp(-alpha1*mu_t) + (1-A)*exp(-alpha2*mu_t)."""
    @staticmethod
    def constant(value: float) -> BuildupModel:
        """Constant build-up: B = value (fixed scalar, e.g. from MC-computed buildup)."""
    @staticmethod
    def gp(material: str | Material | None = None) -> BuildupModel:
        """Photon exposure build-up of the geometric-progression form (ANSI/ANS-6.4.3-1991 coefficients)."""
    def factor(self, mfp: float, energy_ev: float | None = None) -> float:
        """Build-up factor at a depth of mfp mean free paths."""


@final
class SecondaryGammaResult:
    """Result of a coupled neutron → gamma dose calculation.

    Without a neutron buildup, neutron_dose (and so total_dose) counts the
    uncollided neutrons only; see calculate_secondary_photon_dose."""

    @property
    def neutron_dose(self) -> float:
        """Direct (uncollided) neutron dose at the detector. Per source particle
        when `source_strength == 1.0`.

        With a neutron buildup, the uncollided dose times that factor; without one,
        the neutrons that scattered in the shield are not in it."""
    @property
    def secondary_photon_dose(self) -> float:
        """Secondary gamma dose at the detector. Per source particle when
        `source_strength == 1.0`."""
    @property
    def total_dose(self) -> float:
        """Total dose: neutron + secondary gamma. Per source particle when
        `source_strength == 1.0`.

        The sum of neutron_dose and secondary_photon_dose: without a neutron buildup
        it leaves out the dose of the neutrons that scattered in the shield."""
    @property
    def total_distance_cm(self) -> float:
        """Total distance from source to detector (cm)."""
    @property
    def source_strength(self) -> float:
        """Source strength baked into the dose fields. 1.0 means per source
        particle (unscaled)."""
    def scale(self, strength: float) -> SecondaryGammaResult:
        """Scale the per-source-particle doses by an absolute source strength.
        Returns a new SecondaryGammaResult; calling `.scale()` again replaces
        the previous strength rather than compounding."""


@final
class Source:
    """A radiation source with particle type and energy (eV).

    Args:
        particle: "neutron" or "photon".
        energy: Energy in eV (float), or list of (energy_eV, weight) tuples for a spectrum.
    """

    def __new__(cls, particle: Literal["neutron", "photon"], energy: _EnergyArg) -> Self: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    @property
    def particle(self) -> str:
        """Get the particle type ("neutron" or "photon")."""
    @property
    def energy(self) -> float | list[tuple[float, float]]:
        """Get the energy specification (eV).

        Returns a float (eV) for monoenergetic, or list of (energy_eV, weight) for a spectrum.
        """
    @staticmethod
    def from_arrays(energies: _FloatArray, weights: _FloatArray, *,
                    particle: Literal["neutron", "photon"] = "photon") -> Source:
        """A spectrum source from two one-dimensional arrays or sequences of equal length:
        the line energies in eV and their relative weights (numpy arrays, lists, ...).

        Unlike a list of pairs, the values are checked at once: energies finite and > 0,
        weights finite and >= 0 with a positive sum; otherwise ValueError naming the entry.
        """
    @property
    def energies(self) -> tuple[float, ...]:
        """The line energies in eV as a tuple, in stored order (one for a single energy)."""
    @property
    def weights(self) -> tuple[float, ...]:
        """The line weights as a tuple, as given (1.0 for a single energy)."""


@final
class BuildupResult:
    """Result of a single Monte Carlo build-up factor computation.

    `mc`, `mc_std_dev`, `pk` and `buildup` are dicts keyed by quantity string
    (e.g. "flux-neutron", "dose-AP-neutron"). `mc`, `mc_std_dev` and `pk` are
    per source particle when `source_strength == 1.0`; `buildup` is a
    dimensionless ratio (mc / pk) unaffected by scaling.
    """

    def __new__(cls) -> Self: ...
    @property
    def mc(self) -> dict[str, float]:
        """Monte Carlo tally value per quantity key."""
    @mc.setter
    def mc(self, value: dict[str, float]) -> None: ...
    @property
    def mc_std_dev(self) -> dict[str, float]:
        """Standard deviation of the Monte Carlo value per quantity key."""
    @mc_std_dev.setter
    def mc_std_dev(self, value: dict[str, float]) -> None: ...
    @property
    def pk(self) -> dict[str, float]:
        """Uncollided (point-kernel) value per quantity key."""
    @pk.setter
    def pk(self, value: dict[str, float]) -> None: ...
    @property
    def buildup(self) -> dict[str, float]:
        """Build-up factor (mc / pk) per quantity key; dimensionless."""
    @buildup.setter
    def buildup(self, value: dict[str, float]) -> None: ...
    @property
    def optical_thickness(self) -> float:
        """Optical thickness of the configuration (dimensionless)."""
    @optical_thickness.setter
    def optical_thickness(self, value: float) -> None: ...
    @property
    def source_strength(self) -> float:
        """Source strength baked into `mc`, `mc_std_dev`, and `pk`. 1.0 means per source particle (unscaled). Set via `scale()`."""
    def scale(self, strength: float) -> BuildupResult:
        """Re-express `mc`, `mc_std_dev` and `pk` for an absolute source strength.
        Returns a new BuildupResult; the original is unchanged. Calling `.scale()`
        again replaces the previous strength rather than compounding."""
    def to_dict(self) -> dict[str, Any]:
        """Convert to a plain dict."""
    @staticmethod
    def from_dict(d: dict[str, Any]) -> BuildupResult:
        """Construct from a dict produced by to_dict.

        At least one of the tables 'mc', 'mc_std_dev', 'pk' or 'buildup' must be
        present; missing tables become empty, a missing 'optical_thickness' is 0.0
        and a missing 'source_strength' is 1.0."""
    def synthesize_dose_totals(self) -> None:
        """Add "dose-<geometry>-total" entries (neutron + coupled photon) for every
        geometry that has both parts in `mc`. Where the neutron `pk` is positive,
        the coupled-photon `pk` and `buildup` are re-expressed against it, so that
        the total's build-up is the sum of the two build-ups. Mutates the record."""
    @staticmethod
    def save(results: Sequence[BuildupResult], path: str | PathLike[str]) -> None:
        """Save a list of BuildupResult to a JSON file."""
    @staticmethod
    def load(path: str | PathLike[str]) -> list[BuildupResult]:
        """Load a list of BuildupResult from a JSON file."""


@final
class InterpolationResult:
    """Result of a BuildupTable interpolation query."""

    def __new__(cls, value: float, sigma: float, is_extrapolated: bool = False,
                 extrapolated_axes: dict[str, tuple[float, float, float]] | None = None) -> Self: ...
    @property
    def value(self) -> float:
        """Predicted build-up factor."""
    @value.setter
    def value(self, value: float) -> None: ...
    @property
    def sigma(self) -> float:
        """Uncertainty of `value` (NaN when not estimated)."""
    @sigma.setter
    def sigma(self, sigma: float) -> None: ...
    @property
    def is_extrapolated(self) -> bool:
        """True when the query point lies outside the training range on at least one axis."""
    @is_extrapolated.setter
    def is_extrapolated(self, is_extrapolated: bool) -> None: ...
    @property
    def extrapolated_axes(self) -> dict[str, tuple[float, float, float]]:
        """Axis name to (x, lo, hi) for each axis on which the query point lies outside the training range."""
    @extrapolated_axes.setter
    def extrapolated_axes(self, value: dict[str, tuple[float, float, float]]) -> None: ...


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

    def __new__(cls, points: Sequence[dict[str, float]], results: Sequence[BuildupResult]) -> Self: ...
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


def calculate_neutron_transmission_fraction(layers: Sequence[Layer], energy_ev: _EnergyArg) -> float:
    """Calculate neutron transmission fraction through layers.

    Returns a float in [0, 1] representing exp(-Σ(Σ_r,i × t_i)),
    the pure material attenuation without geometric spreading.
    """
def calculate_photon_transmission_fraction(layers: Sequence[Layer], energy_ev: _EnergyArg) -> float:
    """Calculate photon transmission fraction through layers."""
def calculate_neutron_uncollided_flux(layers: Sequence[Layer], energy_ev: _EnergyArg,
                                      buildup: BuildupModel | None = None) -> CalcResult[None]:
    """Calculate neutron uncollided flux per source particle at the outer surface.

    Neutrons: without a buildup this is the uncollided neutrons only; those that
    scattered in the shield are left out, and behind hydrogenous shields they give
    most of the dose. For an estimate with them pass a Monte Carlo BuildupResult
    (or a BuildupFit's InterpolationResult) as buildup, or use the transport
    estimate calculate_transport_dose.
    """
def calculate_photon_uncollided_flux(layers: Sequence[Layer], energy_ev: _EnergyArg,
                                     buildup: BuildupModel | None = None) -> CalcResult[None]:
    """Calculate photon uncollided flux per source particle at the outer surface."""
def calculate_neutron_dose_rate(layers: Sequence[Layer], energy_ev: _EnergyArg, geometry: _Geometry,
                                buildup: BuildupModel | None = None) -> CalcResult[float]:
    """Calculate neutron dose per source particle at the outer surface (Sv per neutron;
    scaled by a strength in neutrons/s, Sv/s).

    Neutrons: without a buildup this is the uncollided neutrons only; those that
    scattered in the shield are left out, and behind hydrogenous shields they give
    most of the dose. For an estimate with them pass a Monte Carlo BuildupResult
    (or a BuildupFit's InterpolationResult) as buildup, or use the transport
    estimate calculate_transport_dose.
    """
def calculate_photon_dose_rate(layers: Sequence[Layer], energy_ev: _EnergyArg, geometry: _Geometry,
                               buildup: BuildupModel | None = None) -> CalcResult[float]:
    """Calculate photon dose per source particle at the outer surface."""

_AnyBuildup = Union[BuildupModel, BuildupResult, InterpolationResult]


def calculate_secondary_photon_dose(layers: Sequence[Layer], source: Source, geometry: _Geometry,
                                    neutron_buildup: _AnyBuildup | None = None, *,
                                    photon_buildup: _AnyBuildup | None = None) -> SecondaryGammaResult:
    """Calculate coupled neutron → secondary photon dose per source particle.

    Apply an absolute source strength via
    `SecondaryGammaResult.scale(strength)` post-hoc.

    neutron_buildup: None, a BuildupModel, a BuildupResult or an InterpolationResult,
    applied to the neutron component.
    photon_buildup: the same kinds, applied to the secondary photons at the optical
    depth each crosses; None (the default): the photons arrive uncollided.

    Photons are born throughout each layer, in proportion to the uncollided neutron
    flux there times the neutron buildup; photons of neutrons that slow down before
    capture are missing beyond what the neutron buildup stands in for, so the estimate
    is a lower bound there (see docs/secondary_photons.md).

    Without neutron_buildup, neutron_dose is the dose of the uncollided neutrons only
    and total_dose is that plus the secondary photons': the neutrons that scattered in
    the shield are left out, and behind hydrogenous shields they give most of the dose.
    For an estimate with them pass a Monte Carlo BuildupResult (or a fit of them) as
    neutron_buildup, or use the transport estimate calculate_transport_dose.
    """
def calculate_transmission(layers: Sequence[Layer], source: Source) -> float:
    """Calculate transmission fraction for a Source."""
def calculate_flux(layers: Sequence[Layer], source: Source,
                   buildup: _AnyBuildup | None = None) -> CalcResult[None]:
    """Calculate uncollided flux per source particle for a Source.

    Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.
    Neutrons: without a buildup the flux of the uncollided neutrons only; see
    calculate_dose.
    """
def calculate_dose(layers: Sequence[Layer], source: Source, geometry: _Geometry,
                   buildup: _AnyBuildup | None = None) -> CalcResult[float]:
    """Calculate dose per source particle for a Source.

    Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.

    Neutrons: without a buildup this is the uncollided neutrons only; those that
    scattered in the shield are left out, and behind hydrogenous shields they give
    most of the dose. For an estimate with them pass a Monte Carlo BuildupResult
    (or a BuildupFit's InterpolationResult) as buildup, or use the transport
    estimate calculate_transport_dose.

    For a spectrum the dose and flux are sums over the lines (weights normalised
    to 1); optical_thickness, transmission_fraction and buildup_factor are the
    means of the lines' values with those weights (see CalcResult).
    """

# ---- Monte Carlo planning: tally quantity, grids and weight windows ----

@final
class Quantity:
    """The tally quantity driving the WW map.

    Construct via classmethods: Quantity.flux(), Quantity.dose("AP"),
    Quantity.secondary_photon_dose("AP").
    """
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    @staticmethod
    def flux() -> Quantity: ...
    @staticmethod
    def dose(geometry: str) -> Quantity: ...
    @staticmethod
    def secondary_photon_dose(geometry: str) -> Quantity: ...

@final
class WeightWindowPlan:
    """Concrete, ready-to-attach WW plan returned by `plan_weight_windows` and
    `build_weight_windows_maybe` (docs/weight_windows.md says what it holds)."""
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
    @property
    def particle(self) -> Literal["neutron", "photon"]:
        """The particle the windows apply to, 'neutron' or 'photon'."""
    @property
    def upper_bound_ratio(self) -> float:
        """Upper bound / lower bound of every window."""
    def to_openmc(self, *, upper_bound_ratio: float | None = None, survival_ratio: float = 3.0, max_split: int = 10,
                  weight_cutoff: float = 1e-38, max_lower_bound_ratio: float | None = None) -> Any:
        """The plan as openmc.WeightWindows on an openmc.SphericalMesh centred at the
        origin (lower bounds transposed to (nr, 1, 1, nE), energies in eV);
        `upper_bound_ratio` None takes the plan's. Needs the openmc package
        (ImportError otherwise). OpenMC checks windows at collisions and surface
        crossings, never at mesh boundaries: cut the shield into cells at
        `r_grid` and set settings.weight_window_checkpoints = {'collision': True,
        'surface': True}; this method cannot change the model's geometry."""

@final
class GridDiagnostics:
    def __repr__(self) -> str: ...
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
    """Auto energy bounds — [lower, upper] in eV of the energy range a plan's
    groups span: up to 1.1 times the highest source energy (at least 10 MeV when
    neutrons are involved), down to 1e-5 eV for neutrons and 1 keV for photons
    (docs/weight_windows.md, "Groups, bins and bounds")."""
def build_weight_windows_maybe(layers: Sequence[Layer], source: Source, quantity: Quantity,
                               target_particle: Literal["neutron", "photon"], log_ratio_per_bin: float = 1.0,
                               min_bin_width_cm: float = 0.5) -> WeightWindowPlan | None:
    """Top-level plan builder — returns None if the geometry is too thin to
    benefit from WW (skip-gate: the importance falls by less than e^3 across the
    stack, or the grid has fewer than three bins). plan_weight_windows gives the
    plan with its options (docs/weight_windows.md)."""
def grid_diagnostics(r_grid: Sequence[float], layers: Sequence[Layer]) -> GridDiagnostics:
    """Diagnostics on a grid. `r_grid` is a list of bin edges; `layers` is the
    original layer list (used to count void bins)."""


def plan_weight_windows(layers: Sequence[Layer], source: Source, quantity: Quantity,
                        target_particle: Literal["neutron", "photon"], *, energy_bounds: Sequence[float] | None = None,
                        buildup: BuildupModel | None = None, upper_bound_ratio: float = 5.0,
                        log_ratio_per_bin: float = 0.5, min_bin_width_cm: float = 0.5,
                        importance: Literal["kernel", "transport"] | TransportImportance = "kernel") -> WeightWindowPlan:
    """Weight windows from the point-kernel adjoint importance of `quantity` for
    `target_particle`: energy groups where the importance changes (or
    `energy_bounds`), radial bins of at most e**log_ratio_per_bin in the
    source group's importance, lower bounds ~ 1/importance with a source
    particle of weight 1 in the middle of its window. `buildup` (a
    BuildupModel) replaces the importance's default buildup of the target
    particle. `importance='transport'` takes the importance from the adjoint
    transport solve (calculate_transport_importance, nuclides without
    multigroup data left out) instead of the point kernel; a
    TransportImportance of the same layers may be given instead. Always
    returns a plan."""


@final
class Radionuclide:
    """The photon emissions of a radionuclide (ENDF/B-VIII.1 decay data).

    Gamma, X-ray and annihilation lines from 1 keV up, those of short-lived isomeric states
    the decay passes through included (Y-89m's 909 keV with Zr-89). Spontaneous fission
    photons are not in decay data (see `fissions_per_decay`). A name whose decay data give no
    photon spectrum raises ValueError."""

    def __new__(cls, name: str, *, progeny: bool = False, min_energy_ev: float = 10000.0,
                min_yield: float = 0.0) -> Self: ...
    @staticmethod
    def names() -> list[str]:
        """The names of every radionuclide of the decay table, in byte order."""
    @property
    def name(self) -> str: ...
    @property
    def half_life_s(self) -> float: ...
    @property
    def progeny(self) -> bool: ...
    @property
    def min_energy_ev(self) -> float: ...
    @property
    def min_yield(self) -> float: ...
    @property
    def chain(self) -> list[tuple[str, float]]: ...
    @property
    def lines(self) -> list[tuple[float, float]]: ...
    @property
    def photons_per_decay(self) -> float: ...
    @property
    def fissions_per_decay(self) -> float:
        """Spontaneous fissions per decay (over the chain with progeny=True); their photons
        are not in the lines."""
    @property
    def without_photon_data(self) -> list[str]:
        """The chain's progeny whose decay data give no photon spectrum (they add no lines)."""
    @property
    def source(self) -> Source: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class RadionuclideMixture:
    """The summed photon lines of radionuclides of given activities."""

    def __new__(cls, activities: dict[str, float], *, progeny: bool = False, min_energy_ev: float = 10000.0,
                min_yield: float = 0.0) -> Self: ...
    @property
    def activities(self) -> dict[str, float]: ...
    @property
    def progeny(self) -> bool: ...
    @property
    def min_energy_ev(self) -> float: ...
    @property
    def min_yield(self) -> float: ...
    @property
    def lines(self) -> list[tuple[float, float]]: ...
    @property
    def photons_per_s(self) -> float: ...
    @property
    def source(self) -> Source: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class Point:
    """A point (x, y, z) in cm: a point source."""

    def __new__(cls, p: _Point) -> Self: ...
    @property
    def p(self) -> tuple[float, float, float]: ...
    @property
    def measure(self) -> float:
        """Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab)."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class Line:
    """A straight line from p0 to p1 (cm): a line source."""

    def __new__(cls, p0: _Point, p1: _Point) -> Self: ...
    @property
    def p0(self) -> tuple[float, float, float]: ...
    @property
    def p1(self) -> tuple[float, float, float]: ...
    @property
    def measure(self) -> float:
        """Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab)."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class Sphere:
    """A solid sphere (cm)."""

    def __new__(cls, center: _Point, radius: float) -> Self: ...
    @property
    def center(self) -> tuple[float, float, float]: ...
    @property
    def radius(self) -> float: ...
    @property
    def measure(self) -> float:
        """Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab)."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class SphericalShell:
    """The shell between two concentric spheres, radii inner < outer (cm)."""

    def __new__(cls, center: _Point, inner: float, outer: float) -> Self: ...
    @property
    def center(self) -> tuple[float, float, float]: ...
    @property
    def inner(self) -> float: ...
    @property
    def outer(self) -> float: ...
    @property
    def measure(self) -> float:
        """Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab)."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class Box:
    """An axis-aligned box between corners lo < hi (cm)."""

    def __new__(cls, lo: _Point, hi: _Point) -> Self: ...
    @property
    def lo(self) -> tuple[float, float, float]: ...
    @property
    def hi(self) -> tuple[float, float, float]: ...
    @property
    def measure(self) -> float:
        """Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab)."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class Cylinder:
    """A capped cylinder about the axis from p0 to p1, any direction (cm)."""

    def __new__(cls, p0: _Point, p1: _Point, radius: float) -> Self: ...
    @property
    def p0(self) -> tuple[float, float, float]: ...
    @property
    def p1(self) -> tuple[float, float, float]: ...
    @property
    def radius(self) -> float: ...
    @property
    def measure(self) -> float:
        """Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab)."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class CylindricalShell:
    """A capped annulus about the axis from p0 to p1, radii inner < outer (cm)."""

    def __new__(cls, p0: _Point, p1: _Point, inner: float, outer: float) -> Self: ...
    @property
    def p0(self) -> tuple[float, float, float]: ...
    @property
    def p1(self) -> tuple[float, float, float]: ...
    @property
    def inner(self) -> float: ...
    @property
    def outer(self) -> float: ...
    @property
    def measure(self) -> float:
        """Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab)."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class Slab:
    """The slab start <= axis <= end (axis "x", "y" or "z"; cm), infinite in the other two directions."""

    def __new__(cls, axis: Literal["x", "y", "z"], start: float, end: float) -> Self: ...
    @property
    def axis(self) -> str: ...
    @property
    def start(self) -> float: ...
    @property
    def end(self) -> float: ...
    @property
    def measure(self) -> float:
        """Volume in cm3 of a solid, length in cm of a line, 1 for a point (inf for a slab)."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


_Shape = Union[Point, Line, Sphere, SphericalShell, Box, Cylinder, CylindricalShell, Slab]


@final
class SceneDose:
    """The dose rate of a scene at one point (Scene.dose)."""

    def __new__(cls, point: _Point, dose: float, uncollided_dose: float, relative_error: float,
                lines: Sequence[tuple[float, float, float]]) -> Self: ...
    @property
    def point(self) -> tuple[float, float, float]:
        """The detector point (x, y, z) in cm."""
    @property
    def dose(self) -> float:
        """The response with buildup, per second for the strengths given (Sv/s, Gy/s or R/s)."""
    @property
    def uncollided_dose(self) -> float:
        """The response of the uncollided flux alone (no buildup), per second."""
    @property
    def relative_error(self) -> float:
        """The integration's own estimate of its relative error in `dose`."""
    @property
    def lines(self) -> list[tuple[float, float, float]]:
        """Per source energy: (energy_ev, uncollided_dose, dose), in the order the sources give them."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...


@final
class Scene:
    """A shielding scene: shields and sources of simple shapes in a space that is void or
    filled with the Material `filler` (air, water)."""

    __hash__: None  # type: ignore[assignment]
    def __new__(cls, filler: Material | None = None) -> Self: ...
    @property
    def filler(self) -> Material | None: ...
    @property
    def shields(self) -> list[tuple[_Shape, Material | None]]: ...
    @property
    def sources(self) -> list[tuple[_Shape, Source, float, Material | None]]: ...
    def add_shield(self, shape: _Shape, material: Material | None = None) -> None: ...
    def add_source(self, shape: _Shape, source: Source | Radionuclide | RadionuclideMixture, strength: float,
                   material: Material | None = None) -> None: ...
    def dose(self, points: Sequence[_Point], response: _Geometry, buildup: BuildupModel | None = None, *,
             tolerance: float = 0.001, threads: int = 1) -> list[SceneDose]: ...


@final
class TransportResult:
    """Result of a discrete-ordinates transport dose calculation."""

    @property
    def dose(self) -> float:
        """Dose at the outer surface, all particles (Sv per source particle when
        `source_strength == 1.0`)."""
    @property
    def neutron_dose(self) -> float:
        """Neutron dose at the outer surface, collided and uncollided."""
    @property
    def photon_dose(self) -> float:
        """Photon dose at the outer surface: the secondary photons of a neutron
        source, or all photons of a photon source."""
    @property
    def uncollided_dose(self) -> float:
        """Dose of the source particles that cross the shield without a collision
        (the point kernel's exact value, as calculate_dose gives it without buildup)."""
    @property
    def particle(self) -> Literal["neutron", "photon"]:
        """The source particle ("neutron" or "photon")."""
    @property
    def neutron_group_bounds(self) -> list[float]:
        """Neutron group bounds in eV, descending (groups + 1 values)."""
    @property
    def photon_group_bounds(self) -> list[float]:
        """Photon group bounds in eV, descending (groups + 1 values)."""
    @property
    def neutron_group_flux(self) -> list[float]:
        """Neutron scalar flux at the outer surface per group (cm^-2 per source
        particle), collided and uncollided."""
    @property
    def photon_group_flux(self) -> list[float]:
        """Photon scalar flux at the outer surface per group (cm^-2 per source
        particle), collided and uncollided."""
    @property
    def total_distance_cm(self) -> float:
        """Total distance from source to outer surface (cm)."""
    @property
    def source_strength(self) -> float:
        """Source strength baked into the doses and fluxes. 1.0 means per source
        particle (unscaled)."""
    @property
    def geometry(self) -> str:
        """The dose geometry."""
    @property
    def solve(self) -> dict[str, float | int]:
        """How the solve went: residual (the largest relative residual reached),
        tolerance, sweeps, cells, quadrature_order and legendre_order."""
    def scale(self, strength: float) -> TransportResult:
        """Scale the per-source-particle doses and fluxes by an absolute source
        strength. Returns a new TransportResult; calling `.scale()` again
        replaces the previous strength rather than compounding."""
    def to_buildup_result(self) -> BuildupResult:
        """The result as a BuildupResult: under "dose-<geometry>-<particle>" and
        "flux-<particle>" of the source particle, the transport value (mc), the
        point kernel's uncollided value (pk) and their ratio (buildup), for
        calculate_dose and BuildupFit as a Monte Carlo run would give them."""


def calculate_transport_dose(layers: Sequence[Layer], source: Source, geometry: _Geometry, *,
                             quadrature_order: int = 16, legendre_order: int = 3, tolerance: float = 1e-06,
                             max_sweeps: int = 3000, mfp_per_cell: float = 0.1, max_cell_cm: float = 1.0,
                             cells_per_layer: Sequence[int] | None = None,
                             omit_missing: bool = False) -> TransportResult:
    """Neutron and photon dose per source particle by coupled multigroup
    discrete-ordinates transport of the shell stack."""


@final
class TransportImportance:
    """Importance of the shell stack from the adjoint discrete-ordinates solve:
    the dose at the outer surface per particle born in each group and cell."""

    __hash__: None  # type: ignore[assignment]
    def __eq__(self, other: object, /) -> bool: ...
    @property
    def particle(self) -> Literal["neutron", "photon"]:
        """The source particle the importance serves: "neutron" (neutron and photon
        groups) or "photon" (photon groups only)."""
    @property
    def response(self) -> Literal["dose", "neutron", "photon"]:
        """The dose it is the importance of: "dose" (all particles), "neutron" or
        "photon"."""
    @property
    def geometry(self) -> str:
        """The dose geometry."""
    @property
    def r_grid(self) -> list[float]:
        """Cell edges of the radial mesh (cm), strictly increasing, starting at 0."""
    @property
    def neutron_group_bounds(self) -> list[float]:
        """Neutron group bounds in eV, descending (groups + 1 values)."""
    @property
    def photon_group_bounds(self) -> list[float]:
        """Photon group bounds in eV, descending (groups + 1 values)."""
    @property
    def neutron_importance(self) -> list[list[float]]:
        """Importance of the neutron groups, shape `(groups, cells)`: the dose at the
        outer surface (Sv) per neutron born isotropically in that group and cell.
        Empty when only the photon groups were solved."""
    @property
    def photon_importance(self) -> list[list[float]]:
        """Importance of the photon groups, shape `(groups, cells)`: the dose at the
        outer surface (Sv) per photon born isotropically in that group and cell."""
    @property
    def total_distance_cm(self) -> float:
        """Total distance from source to outer surface (cm)."""
    @property
    def solve(self) -> dict[str, float | int]:
        """How the adjoint solve went: residual (the largest relative residual
        reached), tolerance, sweeps, cells, quadrature_order and legendre_order."""
    def dose(self, source: Source) -> float:
        """Dose at the outer surface (Sv per source particle) of a point source at
        the centre, the part `response` names: its uncollided dose exactly plus
        its first-collision source weighted by the importance. On the same mesh
        it is calculate_transport_dose's dose to the solver tolerance."""


def calculate_transport_importance(layers: Sequence[Layer], geometry: _Geometry, *,
                                   particle: Literal["neutron", "photon"] = "neutron",
                                   response: Literal["dose", "neutron", "photon"] = "dose",
                                   quadrature_order: int = 16, legendre_order: int = 3, tolerance: float = 1e-06,
                                   max_sweeps: int = 3000, mfp_per_cell: float = 0.1, max_cell_cm: float = 1.0,
                                   cells_per_layer: Sequence[int] | None = None,
                                   omit_missing: bool = False) -> TransportImportance:
    """Importance of the shell stack by the adjoint of calculate_transport_dose's
    discrete-ordinates solve."""
