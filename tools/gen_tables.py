"""Generate the constant nuclear-data tables of the library from raw evaluated data.

    python tools/gen_tables.py [--ndata ../shared/ndata] [--njoy-cache /work/cache/njoy]
                               [--tolerance 0.005] [--out tables] [--update Ni58,W184]

--update KEYS processes the neutron totals of those keys only and keeps every other neutron
record, with its provenance row, as the tables in --out hold it (the photon and dose tables
are read from their raw files again).

Writes into tables/:
    nuclear_data.tar.xz   four blobs of exactly coded arrays (value_codes.py: photon_removal_xs.bin,
                          neutron_removal_xs.bin, photon_dose_coefficients.bin,
                          neutron_dose_coefficients.bin)
    table_index.inc       the generated C++ index of the blobs (names, offsets, lengths)
    PROVENANCE.md         source, processing and point count of every record

Neutron totals of raw ENDF-6 evaluations come from the NJOY batch
(tools/njoy_batch.py, run first); processed sources (OpenMC HDF5, PENDF) are read
directly. Every neutron total is thinned for log-log interpolation to the tolerance.
"""

from __future__ import annotations

import argparse
import datetime as dt
import io
import lzma
import sys
import tarfile
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import endf_tab  # noqa: E402
import ndata_sources as nds  # noqa: E402
import thinning  # noqa: E402

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
GEOMETRIES_FILE_ORDER = ["AP", "PA", "LLAT", "RLAT", "ROT", "ISO"]
TEMPERATURE = 293.6


@dataclass
class Record:
    name: str
    grid: np.ndarray
    values: np.ndarray
    provenance: dict


# ---------------------------------------------------------------- photons

def photon_records(ndata: Path):
    photo = nds.scan_photoat(ndata)
    recs = []
    for z in range(1, 101):
        if z not in photo:
            raise SystemExit(f"no photo-atomic evaluation for Z = {z}")
        release, path = photo[z]
        _, x, y, _, interp = endf_tab.read_tab1_section(nds.open_text(path), 23, 501)
        if np.any(np.diff(x) < 0) or np.any(y <= 0):
            raise SystemExit(f"unexpected MF23/MT501 data in {path}")
        recs.append(Record(nds.SYMBOLS[z], x, y, {
            "source": f"{release} photo-atomic", "file": path.name,
            "processing": "MF23/MT501 as tabulated (interpolation law "
                          + ",".join(str(i) for i in sorted(set(interp))) + ")",
            "points": len(x), "discontinuities": int(np.sum(np.diff(x) == 0)),
        }))
    return recs


# ---------------------------------------------------------------- dose coefficients

def dose_records(path: Path, particle: str):
    rows = []
    started = False
    for ln in path.read_text().splitlines():
        if ln.strip().startswith("Energy"):
            started = True
            header = ln.split()
            cols = header[2:]
            if cols != GEOMETRIES_FILE_ORDER:
                raise SystemExit(f"unexpected columns in {path}: {cols}")
            continue
        if started and ln.strip():
            rows.append([float(v) for v in ln.split()])
    data = np.array(rows)
    grid = data[:, 0] * 1e6  # MeV -> eV
    if np.any(np.diff(grid) <= 0):
        raise SystemExit(f"energies of {path} not increasing")
    recs = []
    for geo in sorted(GEOMETRIES_FILE_ORDER):
        col = 1 + GEOMETRIES_FILE_ORDER.index(geo)
        recs.append(Record(geo, grid, data[:, col].copy(), {
            "source": f"ICRP Publication 116, {particle}s", "file": path.name,
            "processing": "MeV -> eV", "points": len(grid)}))
    return recs


# ---------------------------------------------------------------- neutrons

def read_njoy_total(src: nds.Source, key: str, cache: Path):
    d = cache / key
    if (d / "FAILED").exists():
        return None, "NJOY failed: " + _field(d / "FAILED", "reason")
    if not (d / "DONE").exists():
        return None, "NJOY processing pending"
    if _field(d / "DONE", "source_path") != str(src.path):
        # processed from another file than the present best source
        if Path(_field(d / "DONE", "source_path")).name != src.path.name:
            return None, "NJOY cache is of another source"
    pendf = d / f"{key}.pendf.xz"
    try:
        with lzma.open(pendf, "rt", encoding="latin-1") as f:
            text = f.read()
        _, x, y, _, interp = endf_tab.read_tab1_section(text, 3, 1)
    except (OSError, EOFError, lzma.LZMAError, KeyError, ValueError, IndexError) as e:
        return None, f"unreadable PENDF in the NJOY cache ({e})"
    if set(interp) != {2}:
        return None, f"unexpected interpolation law {interp} in PENDF"
    info = {"processing": f"NJOY2016 RECONR err 0.001, BROADR {TEMPERATURE} K"}
    return (x, y, info), None


def _field(path: Path, name: str) -> str:
    for ln in path.read_text().splitlines():
        if ln.startswith(name + ":"):
            return ln.split(":", 1)[1].strip()
    return ""


def read_hdf5_total(src: nds.Source):
    import h5py
    with h5py.File(src.path, "r") as f:
        names = list(f.keys())
        g = f[names[0]]
        temps = list(g["energy"].keys())
        tkey = min(temps, key=lambda t: abs(float(t.rstrip("K")) - TEMPERATURE))
        # energies were converted from MeV: drop the conversion's last-digit noise
        e = np.array([float(f"{v:.12g}") for v in g["energy"][tkey][()]])
        total = np.zeros_like(e)
        used = []
        for rname in g["reactions"]:
            r = g["reactions"][rname]
            if int(r.attrs.get("redundant", 0)):
                continue
            if tkey not in r:
                continue
            ds = r[tkey]["xs"]
            t0 = int(ds.attrs.get("threshold_idx", 0))
            xs = ds[()]
            total[t0:t0 + len(xs)] += xs
            used.append(int(r.attrs["mt"]))
    info = {"processing": f"sum of non-redundant reactions at {tkey} (MT "
                          + " ".join(str(m) for m in sorted(used)) + ")"}
    return e, total, info


def read_pendf_total(src: nds.Source):
    text = nds.open_text(src.path)
    _, x, y, _, interp = endf_tab.read_tab1_section(text, 3, 1)
    if set(interp) != {2}:
        raise SystemExit(f"unexpected interpolation law {interp} in {src.path}")
    return x, y, {"processing": "MF3/MT1 as given (pointwise, broadened by its producer)"}


def read_csv_total(src: nds.Source):
    """A pointwise total published as CSV ("E_eV,Sig_b" rows, optionally after a "Sy,A" line).
    Its energies carry six significant digits, so neighbouring points may print alike: a run
    of equal energies becomes one step (its first and last value)."""
    rows = []
    for ln in nds.open_text(src.path).splitlines():
        parts = ln.strip().split(",")
        if len(parts) != 2:
            continue
        try:
            rows.append((float(parts[0]), float(parts[1])))
        except ValueError:
            continue  # the "Sy,A" line and the header
    e = np.array([r[0] for r in rows])
    y = np.array([r[1] for r in rows])
    if np.any(np.diff(e) < 0):
        raise SystemExit(f"{src.path}: energies not non-decreasing")
    inner = np.zeros(len(e), dtype=bool)
    inner[1:-1] = (e[1:-1] == e[:-2]) & (e[1:-1] == e[2:])
    runs = int(np.sum(inner))
    e, y = e[~inner], y[~inner]
    info = {"processing": "pointwise total as published (resonances reconstructed, broadened "
                          f"near room temperature); {runs} inner points of equal-energy runs dropped"}
    return e, y, info


def neutron_records(ndata: Path, cache: Path, tol: float, keys: list[str]):
    sources = nds.scan_neutron_sources(ndata)
    recs, missing, notes = [], [], {}
    for key in keys:
        chosen = None
        skipped = []
        for src in sources.get(key, []):
            if src.kind == "endf":
                got, why = read_njoy_total(src, key, cache)
                if got is None:
                    skipped.append(f"{src.describe()}: {why}")
                    continue
                x, y, info = got
            elif src.kind == "openmc-hdf5":
                x, y, info = read_hdf5_total(src)
            elif src.kind == "csv-total":
                x, y, info = read_csv_total(src)
            else:
                x, y, info = read_pendf_total(src)
            chosen = (src, x, y, info)
            break
        if chosen is None:
            missing.append(key)
            if skipped:
                notes[key] = skipped
            continue
        src, x, y, info = chosen
        if np.any(np.diff(x) < 0):
            raise SystemExit(f"{key}: energies not ascending")
        y = np.maximum(y, 0.0)
        keep = thinning.thin_loglog(x, y, tol)
        gx, gy = x[keep], y[keep]
        dev = thinning.max_relative_deviation(x, y, gx, gy)
        recs.append(Record(key, gx, gy, {
            "source": f"{src.kind} {src.release}", "file": src.path.name
            + (f" MAT {src.mat}" if src.mat else ""),
            "processing": info["processing"] + f"; log-log thinning tol {tol:g}",
            "points_in": len(x), "points": len(gx), "max_dev": dev,
            "skipped": skipped,
        }))
    return recs, missing, notes


def previous_neutron_records(out: Path, tol: float):
    """The neutron records of the tables in `out`, with their provenance rows, and the keys
    that had no record there (with the notes of those whose processing failed)."""
    import table_reader
    text = (out / "PROVENANCE.md").read_text()
    rows, skipped = {}, {}
    section = text.split("## NEUTRON_REMOVAL_XS", 1)[1].split("\n## ", 1)[0]
    for ln in section.splitlines():
        cells = [c.strip() for c in ln.strip().strip("|").split("|")]
        if len(cells) == 8 and cells[0] not in ("key", "---"):
            rows[cells[0]] = cells
        elif ln.startswith("- ") and ": " in ln:
            key, why = ln[2:].split(": ", 1)
            skipped[key] = why.split("; ")
    recs = []
    for name, (grid, values) in table_reader.load_table("neutron_removal_xs", out).items():
        c = rows[name]
        recs.append(Record(name, grid.copy(), values.copy(), {
            "source": c[1], "file": c[2], "processing": c[3], "points_in": int(c[4]),
            "points": int(c[5]), "max_dev": float(c[6]), "skipped": skipped.get(name, [])}))
    missing_part = text.split("## Neutron keys without a record", 1)[1].split("\n## ", 1)[0]
    lines = [ln for ln in missing_part.splitlines() if ln.strip()]
    missing = [k for k in lines[1].split(", ")] if lines[1] != "(none)" else []
    notes = {}
    for ln in lines[2:]:
        if ln.startswith("- "):
            key, why = ln[2:].split(": ", 1)
            notes[key] = why.split("; ")
            missing.append(key)
    return recs, missing, notes


# ---------------------------------------------------------------- output

def pack(records, shared_grid=False):
    """Blob bytes and index entries (name, grid code, values code, length): every array in
    its shortest exact code (value_codes.py), offsets in bytes."""
    import value_codes
    parts, index, off = [], [], 0
    grid_code = None
    for r in records:
        n = len(r.grid)
        codes = []
        for arr in (r.grid, r.values):
            if arr is r.grid and shared_grid and grid_code is not None:
                codes.append(grid_code)
                continue
            data, form = value_codes.encode(arr)
            parts.append(data)
            codes.append((off, form))
            off += len(data)
        grid_code = codes[0]
        index.append((r.name, codes[0], codes[1], n))
    return b"".join(parts), index


TABLES = [
    # blob stem, C++ constant prefix
    ("photon_removal_xs", "PhotonRemovalXs"),
    ("neutron_removal_xs", "NeutronRemovalXs"),
    ("photon_dose_coefficients", "PhotonDoseCoefficients"),
    ("neutron_dose_coefficients", "NeutronDoseCoefficients"),
]


def write_index(path: Path, packed: dict):
    def code(c):
        off, f = c
        return f"{{{off}, {f.width}, {f.base}, {f.pmin}, {f.count}}}"

    out = ["// Generated by tools/gen_tables.py; do not edit.",
           "// Index of the blobs of tables/nuclear_data.tar.xz: per record its name, its grid and",
           "// its values as coded arrays {byte offset, width, base, pmin, count} (table_blob.hpp)",
           "// and their common length. Records are sorted by name (byte order).",
           ""]
    for stem, prefix in TABLES:
        blob, index = packed[stem]
        out.append(f"inline constexpr std::size_t k{prefix}Bytes = {len(blob)};")
        out.append(f"inline constexpr TableIndexEntry k{prefix}Index[] = {{")
        for name, g, v, n in index:
            out.append(f'    {{"{name}", {code(g)}, {code(v)}, {n}}},')
        out.append("};")
        out.append("")
    path.write_text("\n".join(out))


def write_archive(path: Path, files: dict[str, bytes]):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted(files):
            ti = tarfile.TarInfo(name)
            ti.size = len(files[name])
            ti.mtime = 0
            ti.mode = 0o644
            ti.uid = ti.gid = 0
            ti.uname = ti.gname = ""
            tar.addfile(ti, io.BytesIO(files[name]))
    data = lzma.compress(buf.getvalue(), format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64,
                         preset=9 | lzma.PRESET_EXTREME)
    path.write_bytes(data)
    return len(buf.getvalue()), len(data)


def write_provenance(path: Path, args, photon, neutron, missing, notes, pdose, ndose, sizes,
                     seconds):
    now = dt.datetime.now(dt.timezone.utc).isoformat(timespec="seconds")
    L = ["# Provenance of the generated nuclear-data tables", "",
         f"Generated {now} by `tools/gen_tables.py` in {seconds:.0f} s "
         f"(neutron thinning tolerance {args.tolerance:g}, log-log).", "",
         "| table | records | points | blob bytes |", "|---|---|---|---|"]
    for stem, recs in (("photon_removal_xs", photon), ("neutron_removal_xs", neutron),
                       ("photon_dose_coefficients", pdose),
                       ("neutron_dose_coefficients", ndose)):
        pts = sum(len(r.grid) for r in recs)
        L.append(f"| {stem} | {len(recs)} | {pts} | {sizes[stem]} |")
    L += ["", f"Archive `nuclear_data.tar.xz`: {sizes['archive']} bytes "
          f"({sizes['tar']} bytes expanded).", ""]
    nosrc = [k for k in missing if k not in notes]
    unproc = [k for k in missing if k in notes]
    L += ["## Neutron keys without a record", "",
          f"{len(nosrc)} keys of the nuclide list have no evaluation here and are absent "
          "from `NEUTRON_REMOVAL_XS`:", "", ", ".join(nosrc) if nosrc else "(none)", ""]
    if unproc:
        L += [f"{len(unproc)} keys have an evaluation whose processing has not succeeded "
              "(yet); they are absent too:", ""]
        for k in unproc:
            L.append(f"- {k}: " + "; ".join(notes[k]))
    L += ["", "## NEUTRON_REMOVAL_XS", "",
          "Total cross section (MT1), barns, 293.6 K unless stated. `points in` counts the "
          "processed pointwise total, `max dev` is the largest relative deviation of the "
          "thinned table from it.", "",
          "| key | source | file | processing | points in | points | max dev | E max (eV) |",
          "|---|---|---|---|---|---|---|---|"]
    for r in neutron:
        p = r.provenance
        L.append(f"| {r.name} | {p['source']} | {p['file']} | {p['processing']} | "
                 f"{p['points_in']} | {p['points']} | {p['max_dev']:.4f} | {r.grid[-1]:.6g} |")
    fell = [r for r in neutron if r.provenance["skipped"]]
    if fell:
        L += ["", "Keys taken from a lower-ranked source:", ""]
        for r in fell:
            L.append(f"- {r.name}: " + "; ".join(r.provenance["skipped"]))
    L += ["", "## PHOTON_REMOVAL_XS", "",
          "Total photon cross section with coherent scattering, barns per atom, as tabulated "
          "(absorption edges are repeated energies).", "",
          "| element | source | file | points | edges |", "|---|---|---|---|---|"]
    for r in photon:
        p = r.provenance
        L.append(f"| {r.name} | {p['source']} | {p['file']} | {p['points']} | "
                 f"{p['discontinuities']} |")
    L += ["", "## Dose coefficients", ""]
    for title, recs in (("PHOTON_DOSE_COEFFICIENTS", pdose),
                        ("NEUTRON_DOSE_COEFFICIENTS", ndose)):
        p = recs[0].provenance
        L.append(f"- {title}: {p['source']}, `{p['file']}`, {p['points']} energies "
                 f"{recs[0].grid[0]:g} to {recs[0].grid[-1]:g} eV, geometries "
                 + ", ".join(r.name for r in recs) + ".")
    path.write_text("\n".join(L) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--ndata", default=str(REPO / ".." / "shared" / "ndata"))
    ap.add_argument("--njoy-cache", default="/work/cache/njoy")
    ap.add_argument("--tolerance", type=float, default=0.005)
    ap.add_argument("--out", default=str(REPO / "tables"))
    ap.add_argument("--update", default="", help="process only these neutron keys, keep the others")
    args = ap.parse_args()
    t0 = time.time()
    ndata = Path(args.ndata).resolve()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    keys = sorted((HERE / "neutron_keys.txt").read_text().split())

    photon = photon_records(ndata)
    photon.sort(key=lambda r: r.name.encode())
    print(f"photon: {len(photon)} elements, {sum(len(r.grid) for r in photon)} points", flush=True)
    pdose = dose_records(ndata / "icrp116" / "photons.txt", "photon")
    ndose = dose_records(ndata / "icrp116" / "neutrons.txt", "neutron")
    if args.update:
        update = sorted(set(args.update.split(",")))
        unknown = [k for k in update if k not in keys]
        if unknown:
            raise SystemExit(f"not neutron keys: {', '.join(unknown)}")
        kept, old_missing, old_notes = previous_neutron_records(out, args.tolerance)
        new, new_missing, new_notes = neutron_records(ndata, Path(args.njoy_cache), args.tolerance, update)
        neutron = [r for r in kept if r.name not in update] + new
        missing = sorted(set(k for k in old_missing if k not in update) | set(new_missing))
        notes = {k: v for k, v in old_notes.items() if k not in update}
        notes.update(new_notes)
    else:
        neutron, missing, notes = neutron_records(ndata, Path(args.njoy_cache), args.tolerance, keys)
    neutron.sort(key=lambda r: r.name.encode())
    print(f"neutron: {len(neutron)} nuclides, {sum(len(r.grid) for r in neutron)} points, "
          f"{len(missing)} missing", flush=True)

    packed = {
        "photon_removal_xs": pack(photon),
        "neutron_removal_xs": pack(neutron),
        "photon_dose_coefficients": pack(pdose, shared_grid=True),
        "neutron_dose_coefficients": pack(ndose, shared_grid=True),
    }
    files = {f"{stem}.bin": packed[stem][0] for stem, _ in TABLES}
    tar_size, xz_size = write_archive(out / "nuclear_data.tar.xz", files)
    write_index(out / "table_index.inc", packed)
    sizes = {stem: len(packed[stem][0]) for stem, _ in TABLES}
    sizes.update(tar=tar_size, archive=xz_size)
    seconds = time.time() - t0
    write_provenance(out / "PROVENANCE.md", args, photon, neutron, missing, notes, pdose, ndose,
                     sizes, seconds)
    for k, v in sizes.items():
        print(f"{k}: {v} bytes")
    print(f"missing ({len(missing)}): {', '.join(missing)}")
    print(f"done in {seconds:.0f} s")


if __name__ == "__main__":
    main()
