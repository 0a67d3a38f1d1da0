"""Cost of building BuildupFit objects, run on demand: python bench/bench_fit.py

Times, measured side by side in one run (best of several repeats):
  - a 1-D fit of 20 points for 6 quantities (Shin-Ishii, power saturator and a composite total);
  - a 2-D thin-plate spline of 100 points for one quantity;
  - one interpolate() call on each;
and each as a ratio to a trivial call of the module (reading a property of a fit).
"""
import math
import random
import time

import ombrel_core


def best_time(fn, repeats, number):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def record(buildup, rel_sd):
    r = ombrel_core.BuildupResult()
    r.buildup = dict(buildup)
    r.pk = {k: 1.0 for k in buildup}
    r.mc_std_dev = {k: rel_sd * v for k, v in buildup.items()}
    return r


def one_axis_case(rng):
    xs = [0.5 + 1.5 * i for i in range(20)]
    points, results = [], []
    for x in xs:
        n = 1.4 * math.exp(0.05 * x) - 0.4 * math.exp(-0.1 * x)
        p = 0.03 * x ** 1.2 * (1 - math.exp(-0.8 * x))
        values = {
            "flux-neutron": 1.2 * math.exp(0.04 * x) - 0.2 * math.exp(-0.2 * x),
            "flux-photon": 10 * math.exp(0.09 * x) - 9 * math.exp(-0.03 * x),
            "dose-AP-neutron": n,
            "dose-AP-coupled-photon": p,
            "dose-AP-total": n + p,
            "dose-ISO-photon": 6 * math.exp(0.07 * x) - 5 * math.exp(-0.02 * x),
        }
        points.append({"t": x})
        results.append(record({k: v * (1 + 0.02 * rng.gauss(0, 1)) for k, v in values.items()}, 0.02))
    return points, results


def two_axis_case(rng):
    points, results = [], []
    for i in range(10):
        for j in range(10):
            a, b = 1.0 + 2.0 * i + rng.random(), 0.5 + 1.0 * j + rng.random()
            value = math.exp(0.08 * a + 0.05 * b) * (1 + 0.02 * rng.gauss(0, 1))
            points.append({"a": a, "b": b})
            results.append(record({"flux-photon": value}, 0.02))
    return points, results


def main():
    rng = random.Random(1)
    p1, r1 = one_axis_case(rng)
    p2, r2 = two_axis_case(rng)
    fit1 = ombrel_core.BuildupFit(p1, r1)
    fit2 = ombrel_core.BuildupFit(p2, r2)

    trivial = best_time(lambda: fit1.available_quantities, 5, 20000)
    build1 = best_time(lambda: ombrel_core.BuildupFit(p1, r1), 5, 3)
    build2 = best_time(lambda: ombrel_core.BuildupFit(p2, r2), 5, 3)
    query1 = best_time(lambda: fit1.interpolate("dose-AP-total", t=7.3), 5, 2000)
    query2 = best_time(lambda: fit2.interpolate(a=7.3, b=4.1), 5, 2000)

    print(f"trivial call (property read)        {trivial * 1e6:10.3f} us   ratio 1")
    for label, t in (("1-D fit, 20 points, 6 quantities", build1), ("2-D spline, 100 points", build2),
                     ("interpolate, 1-D composite total", query1), ("interpolate, 2-D spline", query2)):
        print(f"{label:35s} {t * 1e6:10.1f} us   ratio {t / trivial:,.0f}")


if __name__ == "__main__":
    main()
