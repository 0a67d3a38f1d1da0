"""Per-call time of a dose calculation behind concrete, steel and lead.

Prints each call's time as a ratio to a call that does almost nothing (the
transmission through no layers), measured side by side in the same run.

    python bench/bench_dose.py [--repeat N]
"""
import argparse

import ombrel_core as oc
from ombrel_core import Layer, Source
from shields import CONCRETE, LEAD, STEEL, per_call

LAYERS = [Layer(30.0, CONCRETE), Layer(5.0, STEEL), Layer(2.0, LEAD)]
SPECTRUM = [(1e5 * (i + 1), 1.0 / (i + 1)) for i in range(20)]  # 0.1 to 2 MeV


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()

    photon = Source("photon", 1.25e6)
    floor_name = "calculate_transmission([], source)"
    if hasattr(oc, "calculate_transmission"):
        floor = lambda: oc.calculate_transmission([], photon)  # noqa: E731
    else:
        floor_name = "calculate_photon_transmission_fraction([], 1.25e6)"
        floor = lambda: oc.calculate_photon_transmission_fraction([], 1.25e6)  # noqa: E731

    cases = [(floor_name, floor, 200_000)]
    if hasattr(oc, "calculate_dose"):
        spectral = Source("photon", SPECTRUM)
        cases += [
            ("calculate_dose, 3 layers, 1.25 MeV", lambda: oc.calculate_dose(LAYERS, photon, "AP"), 50_000),
            ("calculate_dose, 3 layers, 20 lines", lambda: oc.calculate_dose(LAYERS, spectral, "AP"), 5_000),
        ]
    if hasattr(oc.BuildupModel, "gp"):
        gp = oc.BuildupModel.gp()
        cases += [
            ("calculate_dose, 3 layers, 1.25 MeV, G-P", lambda: oc.calculate_dose(LAYERS, photon, "AP", gp), 50_000),
            ("calculate_dose, 3 layers, 20 lines, G-P", lambda: oc.calculate_dose(LAYERS, spectral, "AP", gp), 5_000),
        ]
    cases += [
        ("calculate_photon_dose_rate, 3 layers, 1.25 MeV",
         lambda: oc.calculate_photon_dose_rate(LAYERS, 1.25e6, "AP"), 50_000),
        ("calculate_photon_dose_rate, 3 layers, 20 lines",
         lambda: oc.calculate_photon_dose_rate(LAYERS, SPECTRUM, "AP"), 5_000),
        ("calculate_neutron_dose_rate, 3 layers, 14.1 MeV",
         lambda: oc.calculate_neutron_dose_rate(LAYERS, 1.41e7, "AP"), 20_000),
    ]

    # Interleave the runs so that the floor and the calculations see the same machine load.
    best = {name: float("inf") for name, _, _ in cases}
    for _ in range(args.repeat):
        for name, fn, number in cases:
            best[name] = min(best[name], per_call(fn, number, 1))

    base = best[floor_name]
    print(f"{'call':<52} {'time/call':>12} {'ratio':>8}")
    for name, _, _ in cases:
        print(f"{name:<52} {best[name] * 1e6:>9.3f} us {best[name] / base:>8.2f}")


if __name__ == "__main__":
    main()
