"""Coupled neutron-photon multigroup library of the transport solver.

    python tools/gen_multigroup.py njoy  [--cache /work/mgcache] [--only Fe56,g026] [--list]
        runs NJOY per nuclide and per photon element (one job at a time, niced), skipping
        what the cache already holds; common shield nuclides first, actinides last.
    python tools/gen_multigroup.py hdf5  [--cache /work/mgcache] [--only Cr52,K39] [--list]
        the nuclides whose only evaluation here is an OpenMC HDF5 file, grouped directly by
        tools/mg_hdf5.py (no NJOY) into the same cache layout; needs a Python with openmc
        (--python, default $OPENMC_PYTHON or /tmp/omc/bin/python).
    python tools/gen_multigroup.py build [--cache /work/mgcache] [--out tables/multigroup.tar.xz]
        collapses the cached fine sets onto the shipped broad structure and writes the
        archive and its provenance note.
    python tools/gen_multigroup.py build --structure fine --elements H,O,Si --out DIR/multigroup.tar.xz
        the fine master itself (175n/42g, P5) for those elements, into another directory,
        to build a second module with (CMake option OMBREL_MULTIGROUP_DIR)

The raw evaluations come from ../shared/ndata (tools/ndata_sources.py picks the best raw
ENDF-6 file per nuclide). NJOY never runs at import or in CI.
"""

from __future__ import annotations

import argparse
import datetime as dt
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ndata_sources as nds  # noqa: E402

HERE = Path(__file__).resolve().parent.parent

# Nuclides of common shield materials first, in this order; every other nuclide follows by
# Z, actinides last.
SHIELD_FIRST = """
H1 H2 O16 O17 O18 C12 C13 N14 N15 Si28 Si29 Si30 Ca40 Ca42 Ca43 Ca44 Ca46 Ca48 Al27 Fe54 Fe56 Fe57 Fe58
Na23 Mg24 Mg25 Mg26 B10 B11 Pb204 Pb206 Pb207 Pb208 Cr50 Cr52 Cr53 Cr54 Mn55 Ni58 Ni60 Ni61
Ni62 Ni64 P31 S32 S33 S34 S36 Cl35 Cl37 Ti46 Ti47 Ti48 Ti49 Ti50 Cu63 Cu65 Li6 Li7 Be9
W182 W183 W184 W186 Bi209 Zn64 Zn66 Zn67 Zn68 Zn70 Zr90 Zr91 Zr92 Zr94 Zr96
Mo92 Mo94 Mo95 Mo96 Mo97 Mo98 Mo100 Ba130 Ba132 Ba134 Ba135 Ba136 Ba137 Ba138
Cd106 Cd108 Cd110 Cd111 Cd112 Cd113 Cd114 Cd116 Sn112 Sn114 Sn115 Sn116 Sn117 Sn118 Sn119
Sn120 Sn122 Sn124 Gd152 Gd154 Gd155 Gd156 Gd157 Gd158 Gd160 F19 K39 K41
Co59 V50 V51 Ar36 Ar38 Ar40 Sr84 Sr86 Sr87 Sr88 He3 He4
U238 U235 U234 Th232 Hg204 Tl203 Tl205 Pu239 Pu240 Pu241 Pu242 Am241 Np237
""".split()
# Photon elements of common shields come right after the first shield nuclides.
PHOTON_FIRST_AFTER = "Pb208"


def neutron_jobs(ndata: Path):
    """key -> best raw ENDF-6 source, in processing order."""
    srcs = {}
    for key, lst in nds.scan_neutron_sources(ndata).items():
        raw = [s for s in lst if s.kind == "endf"]
        if raw and lst[0].kind == "endf" and not key.startswith("n"):
            srcs[key] = raw[0]
    first = [k for k in SHIELD_FIRST if k in srcs]
    rest = sorted((k for k in srcs if k not in first),
                  key=lambda k: (1 if (srcs[k].za or 0) // 1000 >= 89 else 0, srcs[k].za or 0, k))
    return srcs, first + rest


def cmd_njoy(args):
    import mg_njoy
    cache = Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    ndata = Path(args.ndata)
    srcs, order = neutron_jobs(ndata)
    photo = nds.scan_photoat(ndata)
    pz = sorted(photo)
    jobs = []
    for k in order:
        jobs.append(("n", k))
        if k == PHOTON_FIRST_AFTER:
            jobs += [("g", z) for z in pz]
    if not any(j[0] == "g" for j in jobs):
        jobs += [("g", z) for z in pz]
    if args.only:
        want = set(args.only.split(","))
        jobs = [j for j in jobs if (j[1] if j[0] == "n" else f"g{j[1]:03d}") in want]
    todo = []
    for kind, k in jobs:
        name = k if kind == "n" else f"g{k:03d}"
        d = cache / name
        if (d / "DONE").exists():
            continue
        if (d / "FAILED").exists() and not args.retry_failed and not args.only:
            continue
        todo.append((kind, k))
    if args.list:
        for kind, k in todo:
            print(k if kind == "n" else f"g{k:03d}")
        return
    print(f"{len(todo)} jobs to run", flush=True)
    for kind, k in todo:
        heavy = kind == "n" and (srcs[k].za or 0) // 1000 >= 89
        timeout = args.timeout * (3 if heavy else 1)
        if kind == "n":
            r = mg_njoy.run_neutron(k, srcs[k], cache, timeout, args.nice)
        else:
            rel, path = photo[k]
            r = mg_njoy.run_photon(k, rel, path, cache, timeout, args.nice)
        print(dt.datetime.now(dt.timezone.utc).strftime("%H:%M:%S"), r, flush=True)


def hdf5_jobs(ndata: Path):
    """key -> OpenMC HDF5 source of the nuclides without a raw ENDF-6 evaluation."""
    out = {}
    for key, lst in nds.scan_neutron_sources(ndata).items():
        if lst and lst[0].kind == "openmc-hdf5" and not key.startswith("n"):
            out[key] = lst[0]
    def z(k):
        return nds.SYMBOLS.index(re.match(r"[A-Z][a-z]?", k).group(0))

    first = [k for k in SHIELD_FIRST if k in out]
    rest = sorted((k for k in out if k not in first), key=lambda k: (z(k) >= 89, z(k), k))
    return out, first + rest


def cmd_hdf5(args):
    import os
    import subprocess
    cache = Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    srcs, order = hdf5_jobs(Path(args.ndata))
    if args.only:
        want = set(args.only.split(","))
        order = [k for k in order if k in want]
    todo = [k for k in order if not (cache / k / "DONE").exists()
            and (args.only or args.retry_failed or not (cache / k / "FAILED").exists())]
    if args.list:
        print("\n".join(todo))
        return
    py = args.python or os.environ.get("OPENMC_PYTHON") or "/tmp/omc/bin/python"
    tool = str(Path(__file__).resolve().parent / "mg_hdf5.py")
    print(f"{len(todo)} jobs to run", flush=True)
    for k in todo:
        s = srcs[k]
        p = subprocess.run(["nice", "-n", str(args.nice), py, tool, str(s.path), "--key", k,
                            "--out", str(cache), "--job", s.release], text=True,
                           capture_output=True, timeout=args.timeout * 3)
        msg = (p.stdout.strip().splitlines() or [f"{k}: exit {p.returncode}"])[-1]
        if p.returncode:
            msg += " " + p.stderr.strip()[-300:]
        print(dt.datetime.now(dt.timezone.utc).strftime("%H:%M:%S"), msg, flush=True)


def cmd_build(args):
    import mg_build
    mg_build.build(Path(args.cache), Path(args.out), Path(args.ndata), args)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("command", choices=["njoy", "hdf5", "build"])
    ap.add_argument("--ndata", default=str(HERE / ".." / "shared" / "ndata"))
    ap.add_argument("--cache", default="/work/mgcache")
    ap.add_argument("--out", default=str(HERE / "tables" / "multigroup.tar.xz"))
    ap.add_argument("--only", default="")
    ap.add_argument("--structure", default="shipped", help="build: shipped, fine (the fine master) or bugle (the earlier 47n/20g)")
    ap.add_argument("--elements", default="", help="build: only these elements (symbols, comma-separated)")
    ap.add_argument("--add-neutron", default="", help="build: further fine neutron bounds (eV), to try a structure")
    ap.add_argument("--add-photon", default="", help="build: further fine photon bounds (eV), to try a structure")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--retry-failed", action="store_true")
    ap.add_argument("--timeout", type=float, default=900.0)
    ap.add_argument("--nice", type=int, default=10)
    ap.add_argument("--python", default="", help="hdf5: an interpreter with openmc")
    args = ap.parse_args()
    {"njoy": cmd_njoy, "hdf5": cmd_hdf5, "build": cmd_build}[args.command](args)


if __name__ == "__main__":
    main()
