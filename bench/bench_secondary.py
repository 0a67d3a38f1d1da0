"""Per-call time of the secondary photon dose of a 14.1 MeV neutron source behind
50 cm concrete, 10 cm steel and 20 cm polyethylene.

Prints the time per call beside that of one neutron dose calculation on the same stack,
measured side by side in the same run, and their ratio; then the time of 50 cm of concrete
given as 1000 layers and the process's peak memory.

    python bench/bench_secondary.py [--repeat N]
"""
import argparse
import resource
import time

import ombrel_core as oc
from ombrel_core import Layer, Source
from shields import CONCRETE, POLYETHYLENE, STEEL, per_call

LAYERS = [Layer(50.0, CONCRETE), Layer(10.0, STEEL), Layer(20.0, POLYETHYLENE)]
SOURCE = Source("neutron", 14.1e6)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()

    if hasattr(oc, "calculate_dose"):
        dose_name = "calculate_dose(layers, source, 'AP')"
        dose = lambda: oc.calculate_dose(LAYERS, SOURCE, "AP")  # noqa: E731
    else:
        dose_name = "calculate_neutron_dose_rate(layers, 14.1e6, 'AP')"
        dose = lambda: oc.calculate_neutron_dose_rate(LAYERS, 14.1e6, "AP")  # noqa: E731
    secondary_name = "calculate_secondary_photon_dose(layers, source, 'AP')"
    secondary = lambda: oc.calculate_secondary_photon_dose(LAYERS, SOURCE, "AP")  # noqa: E731

    r = secondary()
    print(f"neutron dose {r.neutron_dose:.4e} Sv, secondary photon dose {r.secondary_photon_dose:.4e} Sv "
          "per source neutron")

    # Calibrate the number of calls so that each run takes about 0.2 s.
    def calls(f):
        one = per_call(f, 1, 3)
        return max(1, int(0.2 / max(one, 1e-7)))

    t_dose = per_call(dose, calls(dose), args.repeat)
    t_secondary = per_call(secondary, calls(secondary), args.repeat)
    width = max(len(dose_name), len(secondary_name))
    print(f"{dose_name:<{width}}  {t_dose * 1e3:9.4f} ms/call")
    print(f"{secondary_name:<{width}}  {t_secondary * 1e3:9.4f} ms/call  ({t_secondary / t_dose:.0f} x the dose call)")
    print(f"target: secondary <= 5 ms/call -> {'met' if t_secondary <= 5e-3 else 'NOT met'}")

    sliced = [Layer(0.05, CONCRETE) for _ in range(1000)]
    start = time.perf_counter()
    r = oc.calculate_secondary_photon_dose(sliced, SOURCE, "AP")
    print(f"50 cm concrete as 1000 layers: {r.secondary_photon_dose:.4e} Sv in {time.perf_counter() - start:.3f} s; "
          f"process peak {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB")


if __name__ == "__main__":
    main()
