"""The adjoint transport solve beside the forward one, in one run: time of
calculate_transport_importance and of calculate_transport_dose per case, their ratio, the time of
TransportImportance.dose, and how the dose from the importance compares with the forward dose on
the same mesh (reciprocity) and on each one's automatic mesh.

    python bench/bench_transport_importance.py [--repeat N]
"""
import argparse
import statistics
import time
import warnings

import ombrel_core as oc
from ombrel_core import Layer, Material, Source

WATER = Material({"H2O": 1.0}, 1.0)
CONCRETE = Material({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                     "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3)
LEAD = Material({"Pb": 1.0}, 11.35)

CO60 = Source("photon", [(1.173e6, 1.0), (1.332e6, 1.0)])
CASES = [
    # name, layers, source, cells per layer for the same-mesh comparison
    ("n 14.1 MeV, concrete 50", [Layer(50.0, CONCRETE)], Source("neutron", 14.1e6), [100]),
    ("n 14.1 MeV, water 20 + void 10 + concrete 30", [Layer(20.0, WATER), Layer(10.0), Layer(30.0, CONCRETE)],
     Source("neutron", 14.1e6), [40, 4, 60]),
    ("n 14.1 MeV, 50 cm as 10 layers", [Layer(5.0, CONCRETE if i % 2 == 0 else WATER) for i in range(10)],
     Source("neutron", 14.1e6), [10] * 10),
    ("n 2 MeV, concrete 50", [Layer(50.0, CONCRETE)], Source("neutron", 2e6), [100]),
    ("Co-60, water 30", [Layer(30.0, WATER)], CO60, [40]),
    ("Co-60, lead 3 + void 10 + water 20", [Layer(3.0, LEAD), Layer(10.0), Layer(20.0, WATER)], CO60, [30, 4, 40]),
]


def timed(repeat, call):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        value = call()
        times.append(time.perf_counter() - start)
    return value, statistics.median(times) * 1e3


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    print(f"{'case':<46}{'fwd ms':>8}{'adj ms':>8}{'adj/fwd':>8}{'dose ms':>8}"
          f"{'same mesh':>11}{'auto mesh':>11}{'cells f/a':>10}")
    for name, layers, source, cells in CASES:
        options = {"omit_missing": True}
        particle = source.particle
        f, f_ms = timed(args.repeat, lambda: oc.calculate_transport_dose(layers, source, "AP", **options))
        a, a_ms = timed(args.repeat, lambda: oc.calculate_transport_importance(layers, "AP", particle=particle,
                                                                                **options))
        auto, d_ms = timed(args.repeat, lambda: a.dose(source))
        same_f = oc.calculate_transport_dose(layers, source, "AP", cells_per_layer=cells, **options)
        same_a = oc.calculate_transport_importance(layers, "AP", particle=particle, cells_per_layer=cells, **options)
        same = same_a.dose(source) / same_f.dose
        print(f"{name:<46}{f_ms:>8.1f}{a_ms:>8.1f}{a_ms / f_ms:>8.2f}{d_ms:>8.1f}"
              f"{same - 1:>11.1e}{auto / f.dose - 1:>11.1e}{f.solve['cells']:>5}/{a.solve['cells']:<4}", flush=True)


if __name__ == "__main__":
    main()
