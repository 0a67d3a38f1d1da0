"""How the transport's ratios to OpenMC move with its discretisation settings.

Runs the cases of transport_vs_openmc.py that its cache holds, at the default settings and with
one setting changed at a time, and prints transport/OpenMC side by side (neutron / photon dose).

    python bench/transport_sensitivity.py
"""
import json

import ombrel_core as oc

from transport_vs_openmc import CACHE, CASES, layers_of

SETTINGS = {
    "default": {},
    "cells <= 1 mfp": {"mfp_per_cell": 1.0},
    "cells <= 0.1 cm": {"max_cell_cm": 0.1},
    "S32": {"quadrature_order": 32},
    "P2": {"legendre_order": 2},
}
CASE_NAMES = ["concrete50-14", "water40-14", "iron20-14", "water30-2", "co60-iron10"]


def ratios(name, options, mc):
    shells, particle, energy = CASES[name]
    layers = layers_of(shells, particle)
    extra = {"omit_missing": True} if particle == "photon" else {}
    r = oc.calculate_transport_dose(layers, oc.Source(particle, energy), "AP", **options, **extra)
    n = r.neutron_dose / mc["neutron"] if mc["neutron"] else None
    return n, r.photon_dose / mc["photon"]


def main():
    cache = json.loads(CACHE.read_text())
    print(f"{'setting':18s}" + "".join(f"{c:>22s}" for c in CASE_NAMES))
    for label, options in SETTINGS.items():
        cells = []
        for name in CASE_NAMES:
            n, g = ratios(name, options, cache[name])
            cells.append(f"{g:.3f}" if n is None else f"{n:.3f} / {g:.3f}")
        print(f"{label:18s}" + "".join(f"{c:>22s}" for c in cells))


if __name__ == "__main__":
    main()
