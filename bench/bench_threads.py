"""Throughput of independent secondary photon doses on 1 and 2 threads.

Each task is one calculate_secondary_photon_dose of a 14.1 MeV neutron source behind a
stack of concrete, steel and polyethylene slices. The same tasks run on a pool of one
thread and on a pool of two, side by side in one run; the script prints both throughputs
and their ratio (2 threads / 1 thread). With the interpreter lock released during the
calculation the ratio approaches the number of free cores (2 on a 2-core machine); with
the lock held it stays at 1. As a control, the same pools hash 64 MB blocks with
hashlib.sha256, which releases the lock too: its ratio shows how much parallelism the
machine grants at the moment (on a machine busy with other work it stays near 1 for both).

    python bench/bench_threads.py [--tasks N] [--layers N] [--repeat N]
"""
import argparse
import hashlib
import os
import time
from concurrent.futures import ThreadPoolExecutor

import ombrel_core as oc
from ombrel_core import Layer, Source
from shields import CONCRETE, POLYETHYLENE, STEEL

SOURCE = Source("neutron", 14.1e6)


def stack(n_layers):
    materials = [CONCRETE, STEEL, POLYETHYLENE]
    return [Layer(200.0 / n_layers, materials[i % 3]) for i in range(n_layers)]


BLOCK = b"\x5a" * (64 << 20)


def hash_throughput(workers, tasks):
    """Blocks per second hashed by a pool of `workers` threads (the control)."""
    with ThreadPoolExecutor(max_workers=workers) as pool:
        start = time.perf_counter()
        list(pool.map(lambda _: hashlib.sha256(BLOCK).digest(), range(tasks)))
        return tasks / (time.perf_counter() - start)


def throughput(workers, tasks, layers):
    """Tasks per second of `tasks` independent doses on a pool of `workers` threads, and the
    process's CPU time over the wall time (how many cores the pool kept busy)."""
    with ThreadPoolExecutor(max_workers=workers) as pool:
        pool.submit(oc.calculate_secondary_photon_dose, layers, SOURCE, "AP").result()  # warm the pool
        start, cpu = time.perf_counter(), time.process_time()
        results = list(pool.map(lambda _: oc.calculate_secondary_photon_dose(layers, SOURCE, "AP"), range(tasks)))
        elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu
    assert len({r.total_dose for r in results}) == 1  # every task gives the same answer
    return tasks / elapsed, cpu / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tasks", type=int, default=16)
    parser.add_argument("--layers", type=int, default=60)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    layers = stack(args.layers)
    one = two = (0.0, 0.0)
    hash_one = hash_two = 0.0
    for _ in range(args.repeat):  # interleaved, best of each, so that load changes hit both alike
        one = max(one, throughput(1, args.tasks, layers))
        two = max(two, throughput(2, args.tasks, layers))
        hash_one = max(hash_one, hash_throughput(1, 4))
        hash_two = max(hash_two, hash_throughput(2, 4))
    print(f"cores available: {len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else os.cpu_count()}")
    print(f"{args.tasks} secondary photon doses through {args.layers} layers per run, best of {args.repeat}")
    print(f"1 thread : {one[0]:8.2f} doses/s, cores busy {one[1]:.2f}")
    print(f"2 threads: {two[0]:8.2f} doses/s, cores busy {two[1]:.2f}")
    print(f"load average (1 min): {os.getloadavg()[0]:.2f}")
    print(f"control, sha256 of 64 MB blocks: ratio 2 threads / 1 thread {hash_two / hash_one:.2f}")
    print(f"ratio 2 threads / 1 thread: {two[0] / one[0]:.2f}")


if __name__ == "__main__":
    main()
