"""Generate the capture-gamma table (secondary photons from neutron reactions).

Sources, per nuclide key (e.g. "Fe56", "Ag110_m1"):
  * the ACE file that NJOY/ACER wrote for the nuclide's raw ENDF-6 evaluation
    (<cache>/<key>/<key>.ace with a DONE marker; see tools/njoy_batch.py), or
  * when no ACE file exists, an OpenMC HDF5 library of the nuclide
    (<ndata>/neutrons/openmc-hdf5/<release>/<key>.h5).
A nuclide gets a record when its evaluation produces photons.

Primary photons whose energy moves with the incident neutron energy are placed at their
energy for a thermal (0.0253 eV) neutron, or at the reaction threshold when that is higher.

    python tools/gen_gamma.py [--ndata ../shared/ndata] [--cache /work/cache/njoy]
                              [--out tables] [--only H1,Fe56] [--jobs 1]
"""
from __future__ import annotations

import argparse
import json
import re
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ace_photons  # noqa: E402
import gamma_records  # noqa: E402
import gamma_table_writer  # noqa: E402

KEY = re.compile(r"^[A-Z][a-z]?\d+(?:_m\d)?$")


def _done_info(d: Path) -> dict:
    info = {}
    for line in (d / "DONE").read_text().splitlines():
        if ": " in line and not line.startswith("---"):
            k, v = line.split(": ", 1)
            info.setdefault(k.strip(), v.strip())
    return info


def find_sources(ndata: Path, cache: Path):
    """{key: (kind, path, description)}: an ACE file from the NJOY cache where it exists,
    otherwise the HDF5 library (the release listed first in sorted order wins)."""
    out = {}
    if cache.is_dir():
        for d in sorted(cache.iterdir()):
            key = d.name
            ace = d / f"{key}.ace"
            if KEY.match(key) and (d / "DONE").exists() and ace.exists():
                info = _done_info(d)
                desc = info.get("source", "")
                out[key] = ("ace", ace, desc + "; NJOY2016 RECONR/BROADR 293.6 K/ACER photon production")
    h5root = ndata / "neutrons" / "openmc-hdf5"
    if h5root.is_dir():
        for rel in sorted(h5root.iterdir()):
            for f in sorted(rel.glob("*.h5")):
                key = f.stem
                if KEY.match(key) and key not in out:
                    out[key] = ("hdf5", f, f"{rel.name} OpenMC HDF5 library {f.name}: photon products")
    return out


def process(item):
    key, (kind, path, desc) = item
    t0 = time.time()
    if kind == "ace":
        photons = ace_photons.read_photons(path)
    else:
        import hdf5_photons
        photons = hdf5_photons.read_photons(path)
    rec = gamma_records.build_record(key, photons, desc)
    return key, rec, time.time() - t0


def main():
    here = Path(__file__).resolve().parent.parent
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ndata", default=str(here.parent / "shared" / "ndata"))
    ap.add_argument("--cache", default="/work/cache/njoy")
    ap.add_argument("--out", default=str(here / "tables"))
    ap.add_argument("--only", default="")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--stats", default="", help="write per-record figures (JSON) here")
    args = ap.parse_args()

    t0 = time.time()
    sources = find_sources(Path(args.ndata), Path(args.cache))
    if args.only:
        wanted = set(args.only.split(","))
        sources = {k: v for k, v in sources.items() if k in wanted}
    records, stats = [], {}
    items = sorted(sources.items())
    if args.jobs > 1:
        ex = ProcessPoolExecutor(args.jobs)
        results = ex.map(process, items)
    else:
        results = map(process, items)
    for key, rec, dt in results:
        has = rec.line_grid is not None or rec.continuum
        stats[key] = {"seconds": round(dt, 2), "lines": int(len(rec.line_energies)),
                      "line_grid": 0 if rec.line_grid is None else int(len(rec.line_grid)),
                      "line_rtol": rec.line_rtol, "components": len(rec.continuum),
                      "values": rec.size_values(), "record": bool(has)}
        if has:
            records.append(rec)
        print(f"{key:10s} {dt:6.1f}s lines {stats[key]['lines']:4d} grid {stats[key]['line_grid']:5d} "
              f"rtol {rec.line_rtol:.3f} comps {len(rec.continuum):2d} values {rec.size_values():8d}"
              + ("" if has else "  (no photon production)"), flush=True)
    records.sort(key=lambda r: r.name.encode())
    if args.stats:
        Path(args.stats).write_text(json.dumps(stats, indent=1))
    size = gamma_table_writer.write(records, Path(args.out))
    print(f"{len(records)} records ({sum(r.line_grid is not None for r in records)} with lines, "
          f"{sum(bool(r.continuum) for r in records)} with continuum), {size / 1e6:.1f} MB of values, "
          f"{time.time() - t0:.0f} s")


if __name__ == "__main__":
    main()
