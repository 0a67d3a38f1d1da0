"""Plan weight windows for a deep concrete shield and lay them out for OpenMC.

A point source sits at the centre of a 10 cm carbon-steel liner followed by 150 cm of ordinary
concrete. For two Monte Carlo runs, Co-60 photons with the ROT photon dose as the tally and
a 14.1 MeV (D-T) neutron source with the AP neutron dose, the planner gives a radial grid of equal importance ratio per bin, one energy group and
normalised lower weight bounds. The last section shows how those arrays become an OpenMC
spherical-mesh weight-window input: the lower bounds, stored per energy group and radial
bin, shape (nE, nr), are transposed to OpenMC's (nr, n_theta, n_phi, nE) = (nr, 1, 1, nE)
with energies in eV. OpenMC is used only when it is installed.

Run:  PYTHONPATH=<build dir> python examples/weight_windows.py
"""
import math

import ombrel_core as oc
from ombrel_core import Layer, Material, Quantity, Source

CONCRETE = Material({"H": 0.01, "O": 0.521, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)
STEEL = Material({"Fe": 0.98, "Mn": 0.012, "Si": 0.003, "C": 0.005}, 7.85)  # carbon steel

SHIELD = [Layer(10.0, STEEL), Layer(150.0, CONCRETE)]

RUNS = [
    ("Co-60 photons, ROT dose", Source("photon", [(1.1732e6, 1.0), (1.3325e6, 1.0)]), Quantity.dose("ROT"),
     "photon"),
    ("D-T neutrons, AP neutron dose", Source("neutron", 1.41e7), Quantity.dose("AP"), "neutron"),
]

# OpenMC splits above upper = ratio x lower and plays roulette below lower.
UPPER_BOUND_RATIO = 5.0


def openmc_lower_bounds(plan):
    """The plan's (nE, nr) lower bounds as nested lists of shape (nr, 1, 1, nE)."""
    rows = plan.lower_bounds
    n_r = len(plan.r_grid) - 1
    return [[[[row[i] for row in rows]]] for i in range(n_r)]


def print_plan(title, plan):
    d = oc.grid_diagnostics(plan.r_grid, SHIELD)
    print(f"{title}\n  {plan!r}")
    print(f"  {d.n_bins} radial bins, {d.min_bin_width_cm:.2f} to {d.max_bin_width_cm:.2f} cm wide, "
          f"{d.bins_in_voids} in voids, shield {d.total_thickness_cm:g} cm")
    print(f"  energy group: {plan.energy_bounds[0]:.4g} to {plan.energy_bounds[1]:.4g} eV")
    print("    r_lo (cm)   r_hi (cm)   lower bound")
    bounds = plan.lower_bounds[0]
    step = max(1, len(bounds) // 8)
    for i in list(range(0, len(bounds), step)) + ([len(bounds) - 1] if (len(bounds) - 1) % step else []):
        print(f"    {plan.r_grid[i]:9.2f}   {plan.r_grid[i + 1]:9.2f}   {bounds[i]:11.3e}")
    print()


def to_openmc(plan, particle):
    """Builds OpenMC objects from the plan when OpenMC is installed; otherwise describes them."""
    lower = openmc_lower_bounds(plan)
    shape = (len(lower), len(lower[0]), len(lower[0][0]), len(lower[0][0][0]))
    print(f"  OpenMC input for the {particle} run:")
    print(f"    SphericalMesh r_grid: {len(plan.r_grid)} edges, 0 to {plan.r_grid[-1]:g} cm; "
          f"theta 0..pi, phi 0..2pi (one bin each)")
    print(f"    lower_ww_bounds shape {shape}, energy_bounds {plan.energy_bounds} eV, "
          f"upper_bound_ratio {UPPER_BOUND_RATIO}")
    try:
        import numpy as np
        import openmc
    except ImportError:
        print("    (OpenMC is not installed: the arrays above are what openmc.WeightWindows takes)\n")
        return None
    try:
        mesh = openmc.SphericalMesh(r_grid=plan.r_grid)
    except TypeError:  # older releases set the grids as attributes
        mesh = openmc.SphericalMesh()
        mesh.r_grid = plan.r_grid
        mesh.theta_grid = [0.0, math.pi]
        mesh.phi_grid = [0.0, 2.0 * math.pi]
    windows = openmc.WeightWindows(mesh, np.asarray(lower), upper_bound_ratio=UPPER_BOUND_RATIO,
                                   energy_bounds=plan.energy_bounds, particle_type=particle)
    print(f"    built {type(windows).__name__} for {windows.particle_type}s on mesh {mesh.id}\n")
    return windows


def main():
    print(f"Shield: {' + '.join(repr(layer) for layer in SHIELD)}\n")
    for title, source, quantity, target in RUNS:
        plan = oc.build_weight_windows_maybe(SHIELD, source, quantity, target, log_ratio_per_bin=1.0,
                                             min_bin_width_cm=2.0)
        if plan is None:
            print(f"{title}: too thin to need weight windows\n")
            continue
        print_plan(title, plan)
        to_openmc(plan, target)

    # A thin shield falls below the skip gate (depth < 3, an importance ratio under e^3).
    thin = [Layer(5.0, CONCRETE)]
    print("5 cm of concrete, Co-60:", oc.build_weight_windows_maybe(thin, RUNS[0][1], RUNS[0][2], "photon"))


if __name__ == "__main__":
    main()
