"""Transport doses with the shipped multigroup library beside the fine master it was collapsed
from, and each beside OpenMC, on the validation stacks of bench/transport_vs_openmc.py.

The fine master (175 neutron and 42 photon groups, P5) is a second module built into its own
environment and build directory:

    python tools/gen_multigroup.py build --structure fine --elements H,C,O,Na,Al,Si,Ca,Fe,Pb \\
        --out /work/mgfine-lib/multigroup.tar.xz
    python -m venv --system-site-packages /work/venv-fine
    /work/venv-fine/bin/pip install . -C build-dir=build/fine \\
        -C cmake.define.OMBREL_MULTIGROUP_DIR=/work/mgfine-lib

    python bench/multigroup_fine_vs_shipped.py --fine-python /work/venv-fine/bin/python \\
        [--shipped-python PYTHON] [--cases water30-2,concrete50-2 | lines] [--fine-legendre 5]

Each module runs in a subprocess of its own Python (the two cannot share one interpreter); the
cases, materials and the OpenMC results are those of transport_vs_openmc.py.
"""
import argparse
import json
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve()
sys.path.insert(0, str(HERE.parent))

# Further lines through the same concrete, without Monte Carlo: a structure must not be good
# at 2 MeV only (--cases lines).
LINES = {f"concrete50-{e:g}": ([(50.0, "concrete")], "neutron", e * 1e6) for e in (1.2, 1.5, 2.5, 3.0, 4.0, 6.0)}


def cases():
    import transport_vs_openmc as tvo
    return {**tvo.CASES, **LINES}


def worker(names, legendre):
    """Doses of the named cases with the module this Python imports, as JSON on stdout."""
    import ombrel_core as oc

    import transport_vs_openmc as tvo
    solve = oc.calculate_transport_dose
    if legendre is not None:
        oc.calculate_transport_dose = lambda *a, **k: solve(*a, **dict(k, legendre_order=legendre))
    out = {"groups": None}
    for name in names:
        shells, particle, energy = cases()[name]
        try:
            r, seconds = tvo.transport(shells, particle, energy)
        except ValueError as e:
            out[name] = {"error": str(e)}
            continue
        out["groups"] = [len(r.neutron_group_bounds) - 1, len(r.photon_group_bounds) - 1, r.solve["legendre_order"]]
        out[name] = {"neutron": r.neutron_dose, "photon": r.photon_dose, "ms": seconds * 1e3}
    print(json.dumps(out))


def run(python, names, legendre):
    cmd = [python, str(HERE), "--worker", ",".join(names)]
    if legendre is not None:
        cmd += ["--legendre", str(legendre)]
    done = subprocess.run(cmd, capture_output=True, text=True, cwd=HERE.parent)
    if done.returncode:
        sys.exit(f"{python} failed:\n{done.stderr[-3000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    import transport_vs_openmc as tvo
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fine-python", help="a Python whose ombrel_core carries the fine master")
    parser.add_argument("--shipped-python", default=sys.executable)
    parser.add_argument("--cases", default=",".join(tvo.CASES))
    parser.add_argument("--fine-legendre", type=int, default=5, help="Legendre order of the fine runs")
    parser.add_argument("--shipped-legendre", type=int, default=None, help="default: the module's default")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--legendre", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    names = list(LINES) if args.cases == "lines" else args.cases.split(",")
    if args.worker:
        worker(args.worker.split(","), args.legendre)
        return
    if not args.fine_python:
        parser.error("--fine-python is needed (see the docstring for building the fine module)")
    mc = json.loads(tvo.CACHE.read_text()) if tvo.CACHE.exists() else {}
    shipped = run(args.shipped_python, names, args.shipped_legendre)
    fine = run(args.fine_python, names, args.fine_legendre)
    gs, gf = shipped["groups"], fine["groups"]
    print(f"shipped: {gs[0]} n + {gs[1]} g groups, P{gs[2]}; fine: {gf[0]} n + {gf[1]} g groups, P{gf[2]}")
    print(f"{'case':<22}{'ship/fine n':>12}{'ship/fine g':>12}{'ship/MC n':>10}{'fine/MC n':>10}"
          f"{'ship/MC g':>10}{'fine/MC g':>10}{'ms ship':>9}{'ms fine':>9}")

    def ratio(a, b):
        return f"{a / b:10.3f}" if b > 0 else f"{'-':>10}"

    for name in names:
        s, f, m = shipped.get(name, {}), fine.get(name, {}), mc.get(name)
        if "error" in s or "error" in f:
            print(f"{name:<22} {s.get('error') or f.get('error')}")
            continue
        neutron = cases()[name][1] == "neutron"
        line = f"{name:<22}" + (f"{s['neutron'] / f['neutron']:12.4f}" if neutron else f"{'-':>12}")
        line += f"{s['photon'] / f['photon']:12.4f}"
        if m:
            line += (ratio(s["neutron"], m["neutron"]) + ratio(f["neutron"], m["neutron"]) if neutron
                     else f"{'-':>10}{'-':>10}")
            line += ratio(s["photon"], m["photon"]) + ratio(f["photon"], m["photon"])
        else:
            line += f"{'no MC':>40}"
        print(line + f"{s['ms']:9.1f}{f['ms']:9.1f}", flush=True)


if __name__ == "__main__":
    main()
