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
                              [--update Hf174,Se78]

--update KEYS processes only those keys and rewrites the table with every other record
taken unchanged from the table already in --out.
"""
from __future__ import annotations

import argparse
import csv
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
import validate_gamma  # noqa: E402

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


def existing_records(table: Path) -> list:
    """The records of the table written before, with their provenance rows."""
    prov = {row["key"]: row for row in csv.DictReader(open(table / "gamma_provenance.tsv"), delimiter="\t")}
    out = []
    for name, r in gamma_table_writer.read(table).items():
        p = prov[name]
        comps = [gamma_records.Component("", grid, values,
                                         [gamma_records.Spectrum(e_in, e, v) for e_in, e, v in spectra])
                 for grid, values, spectra in r["continuum"]]
        yields = np.array(r["line_yields"]) if r["line_grid"] is not None else np.zeros((0, 0))
        out.append(gamma_records.GammaRecord(
            name, r["line_grid"], np.asarray(r["line_energies"]), yields, comps,
            line_rtol=float(p["line_rtol"]), sources=p["source"],
            capture_thermal=float(p["thermal_capture_b"]), capture_q=float(p["capture_q_ev"])))
    return out


def previous_without(table: Path) -> list:
    text = (table / "GAMMA_PROVENANCE.md").read_text()
    line = text.split("without photon production: ", 1)[1].split("\n", 1)[0].rstrip(".")
    return [] if line == "none" else line.split(", ")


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
    ap.add_argument("--update", default="", help="process only these keys, keep the other records")
    ap.add_argument("--stats", default="", help="write per-record figures (JSON) here")
    args = ap.parse_args()

    t0 = time.time()
    sources = find_sources(Path(args.ndata), Path(args.cache))
    kept, kept_without = [], []
    if args.only or args.update:
        wanted = set((args.only or args.update).split(","))
        sources = {k: v for k, v in sources.items() if k in wanted}
        missing = wanted - set(sources)
        if missing:
            sys.exit(f"no source for {', '.join(sorted(missing))}")
    if args.update:
        kept = [r for r in existing_records(Path(args.out)) if r.name not in wanted]
        kept_without = [k for k in previous_without(Path(args.out)) if k not in wanted]
    records, stats = list(kept), {}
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
    out = Path(args.out)
    size = gamma_table_writer.write(records, out)
    elapsed = time.time() - t0
    n_lines = sum(r.line_grid is not None for r in records)
    n_cont = sum(bool(r.continuum) for r in records)
    n_both = sum(r.line_grid is not None and bool(r.continuum) for r in records)
    summary = f"{len(records)} records ({n_lines} with lines, {n_cont} with continuum, {n_both} with both)"
    print(f"{summary}, {size / 1e6:.1f} MB of values, {elapsed:.0f} s")
    if not args.only:
        without = sorted([k for k, s in stats.items() if not s["record"]] + kept_without)
        archive = (out / "gamma_nuclides.tar.xz").stat().st_size
        (out / "GAMMA_PROVENANCE.md").write_text(f"""# Provenance of the capture-gamma table

Generated {time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())} by `tools/gen_gamma.py` in {elapsed:.0f} s.
{summary}; blobs {size} bytes, archive `gamma_nuclides.tar.xz` {archive} bytes.
Per record: `gamma_provenance.tsv` (key, numbers of lines, line-grid points, thinning tolerance
reached, continuum components, thermal capture cross section and capture Q value of the source,
source evaluation and processing).

Sources: per nuclide the evaluation chosen for the cross-section tables (ENDF/B-VIII.1, else an
older ENDF/B release), processed by NJOY2016 (RECONR, BROADR at 293.6 K, ACER with photon
production); where no raw evaluation exists, the photon products of an OpenMC HDF5 library
(ENDF/B-VII.1 or FENDL-3.1d).

Processing:
- Discrete photons (lines) of every reaction, with their production cross sections (yield times
  reaction cross section, or the photon-production cross section itself) on one incident-energy
  grid per nuclide. Lines closer than 1 eV are one line. A line carrying under
  {gamma_records.WEAK_LINE:g} of the nuclide's line photons and of their energy at every incident energy is
  folded into the nearest line within {gamma_records.FOLD_WINDOW:.0%} of its energy (photon count kept);
  where a record would exceed its budget (below) the share is raised in turn to
  {", ".join(f"{w:g}" for w in gamma_records.WEAK_LINE_STEPS[1:])} before the grid tolerance grows. The grid points next to
  0.0253 eV are always kept.
- Primary photons whose energy moves with the neutron energy are placed at their energy for a
  thermal neutron (0.0253 eV), or at the reaction threshold when that is higher.
- Continuous photon spectra per reaction, normalised to 1 per eV-integral, at the tabulated
  incident energies, from 0 eV, on strictly increasing photon energies (a step of a histogram
  density becomes a ramp {gamma_records.STEP:g} wide relative); the continuum's share of the
  reaction's photons is folded into its production cross section.
- Grids thinned so that the module's interpolation (log-log where defined, else linear)
  reproduces every dropped point within {gamma_records.RTOL:g} relative (lines: or {gamma_records.ATOL_TOTAL:g} of all
  lines' production), the tolerance doubling where a record would exceed
  {gamma_records.MAX_GRID_POINTS} points or {gamma_records.MAX_GRID_VALUES} line values; spectra thinned within
  {gamma_records.SPECTRUM_RTOL:g}, and spectra dropped where interpolation in incident energy is within
  {gamma_records.SPECTRA_L1:g} (cumulative distribution; mean energy within half of that). Cross sections and densities are stored to 20 mantissa bits,
  in single precision wherever that holds a whole array exactly; a line's cross section only over
  the run of grid points where it is produced (it is zero elsewhere).

Nuclides with a source but without photon production: {", ".join(without) or "none"}.

Energy balance: `tools/validate_gamma.py` checks for every record with capture that the photon
energy emitted per thermal capture is within {validate_gamma.BALANCE_TOLERANCE:.0%} of the capture Q value plus the
neutron energy. Records outside it, by reason (the check fails for any other record outside,
and for a listed one inside):
{balance_exceptions()}
""")


def balance_exceptions() -> str:
    by_reason = {}
    for key, reason in sorted(validate_gamma.BALANCE_EXCEPTIONS.items()):
        by_reason.setdefault(reason, []).append(key)
    return "\n".join(f"- {reason} ({len(keys)}): {', '.join(keys)}." for reason, keys in by_reason.items())


if __name__ == "__main__":
    main()
