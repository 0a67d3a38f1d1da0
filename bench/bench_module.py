"""Installed size of the extension module and the time of `import ombrel_core`.

Each import runs in a fresh interpreter, timed around the import statement; the best of
--repeat runs is printed.

    python bench/bench_module.py [--repeat 15]
"""
import argparse
import os
import subprocess
import sys


IMPORT_TIME = "import time; t = time.perf_counter(); import ombrel_core; print(time.perf_counter() - t)"


def best_import(repeat):
    """Best time of the import statement itself, each in a fresh interpreter."""
    return min(float(subprocess.run([sys.executable, "-c", IMPORT_TIME], check=True, capture_output=True,
                                    text=True).stdout) for _ in range(repeat))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=15)
    args = ap.parse_args()
    import ombrel_core
    path = ombrel_core.__file__
    print(f"extension {path}: {os.path.getsize(path) / 1e6:.1f} MB")
    print(f"import ombrel_core: {best_import(args.repeat) * 1e3:.1f} ms (best of {args.repeat} fresh interpreters)")


if __name__ == "__main__":
    main()
