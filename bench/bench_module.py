"""Installed size of the extension module and the time of `import ombrel_core`.

Each import runs in a fresh interpreter, timed around the import statement; the best of
--repeat runs is printed. With --baseline DIR (a directory holding another build of the
module, e.g. made with `pip install --target DIR` from an earlier commit) both builds are
measured side by side, their runs interleaved, and the ratios printed.

    python bench/bench_module.py [--repeat 25] [--baseline /tmp/base-site]
"""
import argparse
import os
import subprocess
import sys

IMPORT_TIME = ("import time; t = time.perf_counter(); import ombrel_core; "
               "print(time.perf_counter() - t, ombrel_core.__file__)")


def one_import(site):
    env = dict(os.environ)
    if site:
        env["PYTHONPATH"] = site
    out = subprocess.run([sys.executable, "-c", IMPORT_TIME], check=True, capture_output=True, text=True,
                         env=env, cwd=os.path.dirname(os.path.abspath(__file__))).stdout.split()
    return float(out[0]), out[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=25)
    ap.add_argument("--baseline", help="directory holding another build of ombrel_core")
    args = ap.parse_args()
    builds = {"this build": None}
    if args.baseline:
        builds = {"baseline": args.baseline, "this build": None}
    best, files = {k: float("inf") for k in builds}, {}
    for _ in range(args.repeat):
        for name, site in builds.items():
            t, files[name] = one_import(site)
            best[name] = min(best[name], t)
    sizes = {name: os.path.getsize(path) for name, path in files.items()}
    for name in builds:
        print(f"{name:10s} {sizes[name] / 1e6:6.1f} MB installed, import {best[name] * 1e3:5.1f} ms "
              f"(best of {args.repeat}): {files[name]}")
    if args.baseline:
        print(f"ratio this/baseline: size {sizes['this build'] / sizes['baseline']:.3f}, "
              f"import time {best['this build'] / best['baseline']:.3f}")


if __name__ == "__main__":
    main()
