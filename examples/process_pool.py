"""Spread a parameter study over processes: Co-60 dose rate against lead thickness.

Every value of the library pickles, so shields, sources, build-up models and results
cross process boundaries as they are (with multiprocessing, concurrent.futures or Dask),
and each worker computes exactly, to the last bit, what a serial loop computes.

Run after installing the package:  python examples/process_pool.py
"""
from concurrent.futures import ProcessPoolExecutor
from itertools import repeat

from ombrel_core import BuildupModel, Layer, Material, Source, calculate_dose

LEAD = Material({"Pb": 1.0}, density=11.35)
# Co-60: its two lines, weighted by photons per decay.
CO60 = Source("photon", [(1.173228e6, 0.9985), (1.332492e6, 0.999826)])
ACTIVITY_BQ = 3.7e10  # 1 Ci
PHOTONS_PER_DECAY = 0.9985 + 0.999826
DETECTOR_CM = 100.0
THICKNESSES_CM = [0.5 * i for i in range(1, 21)]
# Taylor form of an exposure build-up factor of lead near 1.25 MeV (a rough fit).
BUILDUP = BuildupModel.taylor(4.0, -0.05, 0.06)


def shields():
    """Lead against the source, then air-free space out to the detector."""
    return [[Layer(t, LEAD), Layer(DETECTOR_CM - t)] for t in THICKNESSES_CM]


def study(workers=2):
    """Dose per source photon behind each shield, computed in a pool of `workers` processes."""
    with ProcessPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(calculate_dose, shields(), repeat(CO60), repeat("AP"), repeat(BUILDUP)))


if __name__ == "__main__":
    pooled = study()
    serial = [calculate_dose(shield, CO60, "AP", BUILDUP) for shield in shields()]
    assert [r.dose for r in pooled] == [r.dose for r in serial], "a worker computed something else"
    print("lead (cm)   dose rate (uSv/h)   build-up")
    for t, result in zip(THICKNESSES_CM, pooled):
        rate = result.scale(ACTIVITY_BQ * PHOTONS_PER_DECAY).dose * 3600 * 1e6
        print(f"{t:9.1f}   {rate:17.4g}   {result.buildup_factor:8.3f}")
