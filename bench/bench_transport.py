"""Time per discrete-ordinates transport case at default settings: a coupled 14.1 MeV neutron case
through 50 cm of concrete as 1, 10 and 100 layers (alternating concrete and water beyond one),
the same at finer settings, and a Co-60 photon case.

    python bench/bench_transport.py [--repeat N]
"""
import argparse
import statistics
import time

import ombrel_core as oc
from ombrel_core import Layer, Material, Source

WATER = Material({"H2O": 1.0}, 1.0)
CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)


def stack(layers, total=50.0):
    if layers == 1:
        return [Layer(total, CONCRETE)]
    return [Layer(total / layers, CONCRETE if i % 2 == 0 else WATER) for i in range(layers)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    cases = [
        ("n 14.1 MeV, concrete 50, 1 layer", stack(1), Source("neutron", 14.1e6), {}),
        ("n 14.1 MeV, 50 cm, 10 layers", stack(10), Source("neutron", 14.1e6), {}),
        ("n 14.1 MeV, 50 cm, 100 layers", stack(100), Source("neutron", 14.1e6), {}),
        ("n 14.1 MeV, concrete 50, S32 0.25 cm", stack(1), Source("neutron", 14.1e6),
         {"quadrature_order": 32, "max_cell_cm": 0.25}),
        ("n 2 MeV, concrete 50, 1 layer", stack(1), Source("neutron", 2e6), {}),
        ("Co-60, water 30", [Layer(30.0, WATER)], Source("photon", [(1.173e6, 1.0), (1.332e6, 1.0)]), {}),
    ]
    print(f"{'case':<40}{'median ms':>10}{'min ms':>9}{'CPU ms':>8}{'cells':>7}{'sweeps':>8}")
    for name, layers, source, options in cases:
        times, cpu = [], []
        for _ in range(args.repeat):
            start, start_cpu = time.perf_counter(), time.process_time()
            r = oc.calculate_transport_dose(layers, source, "AP", omit_missing=True, **options)
            times.append(time.perf_counter() - start)
            cpu.append(time.process_time() - start_cpu)
        print(f"{name:<40}{statistics.median(times) * 1e3:>10.1f}{min(times) * 1e3:>9.1f}{min(cpu) * 1e3:>8.1f}"
              f"{r.solve['cells']:>7}{r.solve['sweeps']:>8}", flush=True)


if __name__ == "__main__":
    main()
