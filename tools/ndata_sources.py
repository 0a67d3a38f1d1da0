"""Discovery of the raw nuclear-data sources under an ndata directory.

Directories are scanned, never listed by hand, so files dropped later into the
same layout are picked up by the next run:

    neutrons/<release>/n-ZZZ_Sy_AAA[mN].endf[.xz]          raw ENDF-6 (primary)
    neutrons/fallback-endf/<release>/*.endf[.xz]           raw ENDF-6 of other releases
                                                           (one or several materials a tape)
    neutrons/openmc-hdf5/<library>/<Key>.h5                OpenMC HDF5 incident-neutron data
    neutrons/pendf/<release>/<Key>[-...].pendf[.xz]        pointwise ENDF (MF3 used as is)
    neutrons/imagingreso-<release>/<Sy>-<A>.csv[.xz]        pointwise totals only (last resort)
    photoat/<release>/photoat-ZZZ_Sy_000.endf[.xz]          photo-atomic ENDF-6
"""

from __future__ import annotations

import lzma
import os
import re
from dataclasses import dataclass, field
from pathlib import Path

SYMBOLS = [
    "n", "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg", "Al", "Si", "P", "S",
    "Cl", "Ar", "K", "Ca", "Sc", "Ti", "V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge",
    "As", "Se", "Br", "Kr", "Rb", "Sr", "Y", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd",
    "In", "Sn", "Sb", "Te", "I", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
    "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W", "Re", "Os", "Ir", "Pt", "Au", "Hg",
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U", "Np", "Pu", "Am", "Cm",
    "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn",
    "Nh", "Fl", "Mc", "Lv", "Ts", "Og",
]

ENDF_NAME = re.compile(r"^n-(\d{3})_([A-Za-z]{1,2})_(\d{3})(?:m(\d))?\.endf(?:\.xz)?$")
KEY_PREFIX = re.compile(r"^([A-Z][a-z]?\d+(?:_m\d)?)")

CSV_NAME = re.compile(r"^([A-Z][a-z]?)-(\d+)(?:_m(\d))?\.csv(?:\.xz)?$")

# Source categories in order of preference.
CAT_ENDF, CAT_FALLBACK, CAT_HDF5, CAT_PENDF, CAT_OLD, CAT_TOTALS = range(6)
CATEGORY_NAMES = {
    CAT_ENDF: "endf", CAT_FALLBACK: "endf", CAT_HDF5: "openmc-hdf5", CAT_PENDF: "pendf",
    CAT_OLD: "endf", CAT_TOTALS: "csv-total",
}


def nuclide_key(z: int, a: int, meta: int) -> str:
    if z == 0:
        return f"n{a}"
    key = f"{SYMBOLS[z]}{a}"
    return key + (f"_m{meta}" if meta else "")


def release_rank(release: str) -> tuple:
    """Sort key for release directory names: newer ENDF/B releases first."""
    m = re.match(r"ENDF-B-([IVX]+)(?:\.(\d+))?", release)
    if m:
        roman = {"I": 1, "II": 2, "III": 3, "IV": 4, "V": 5, "VI": 6, "VII": 7, "VIII": 8,
                 "IX": 9, "X": 10}.get(m.group(1), 0)
        return (0, -roman, -int(m.group(2) or 0), release)
    return (1, 0, 0, release)


def is_old_release(release: str) -> bool:
    """Releases before ENDF/B-VI are a last resort, after every processed source."""
    m = re.match(r"ENDF-B-([IVX]+)", release)
    return bool(m) and m.group(1) in ("I", "II", "III", "IV", "V")


def open_text(path: Path) -> str:
    if path.suffix == ".xz":
        with lzma.open(path, "rb") as f:
            raw = f.read()
    else:
        raw = path.read_bytes()
    return raw.decode("latin-1").replace("\r\n", "\n").replace("\r", "\n")


@dataclass
class Source:
    key: str
    category: int
    release: str
    path: Path
    mat: int | None = None          # MAT number inside the tape (ENDF sources)
    za: int | None = None
    meta: int = 0
    notes: list = field(default_factory=list)

    @property
    def kind(self) -> str:
        return CATEGORY_NAMES[self.category]

    def rank(self) -> tuple:
        return (self.category, release_rank(self.release), str(self.path))

    def describe(self) -> str:
        m = f" MAT {self.mat}" if self.mat else ""
        return f"{self.kind} {self.release} {self.path.name}{m}"


def _endf_float(s: str) -> float:
    s = s.strip().replace(" ", "")
    if not s:
        return 0.0
    m = re.match(r"^([+-]?[0-9.]+)([+-]\d+)$", s)
    if m:
        return float(m.group(1) + "e" + m.group(2))
    return float(s)


def scan_tape_materials(path: Path):
    """(mat, za, liso) of every material on an ENDF tape, read from MF1/MT451."""
    text = open_text(path)
    out = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        ln = lines[i]
        if len(ln) >= 75 and ln[70:72].strip() == "1" and ln[72:75].strip() == "451":
            mat = int(ln[66:70])
            za = int(round(_endf_float(ln[0:11])))
            liso = 0
            nxt = lines[i + 1] if i + 1 < len(lines) else ""
            try:
                # LISO is defined from ENDF-6 on (NFOR = 6 in the same record)
                if int(nxt[55:66].strip() or 0) == 6:
                    liso = int(nxt[33:44].strip() or 0)
            except ValueError:
                liso = 0
            out.append((mat, za, liso))
            # skip the rest of this material
            while i < len(lines) and not (len(lines[i]) >= 70 and lines[i][66:70].strip() == "0"):
                i += 1
        i += 1
    return out


def _mat_of_single(path: Path) -> int:
    text = open_text(path)
    for ln in text.split("\n")[:4]:
        if len(ln) >= 75 and ln[70:72].strip() == "1" and ln[72:75].strip() == "451":
            return int(ln[66:70])
    raise ValueError(f"no MF1/MT451 head record in {path}")


def scan_neutron_sources(ndata: Path) -> dict[str, list[Source]]:
    """All sources per nuclide key, best first."""
    root = ndata / "neutrons"
    found: dict[str, list[Source]] = {}

    def add(src: Source):
        found.setdefault(src.key, []).append(src)

    if not root.is_dir():
        return found
    for top in sorted(p for p in root.iterdir() if p.is_dir()):
        if top.name == "openmc-hdf5":
            for lib in sorted(p for p in top.iterdir() if p.is_dir()):
                for f in sorted(lib.glob("*.h5")):
                    m = KEY_PREFIX.match(f.stem)
                    if m:
                        add(Source(m.group(1), CAT_HDF5, lib.name, f))
        elif top.name == "pendf":
            for rel in sorted(p for p in top.iterdir() if p.is_dir()):
                for f in sorted(rel.iterdir()):
                    if ".pendf" not in f.name:
                        continue
                    m = KEY_PREFIX.match(f.name)
                    if m:
                        add(Source(m.group(1), CAT_PENDF, rel.name, f))
        elif top.name.startswith("imagingreso-"):
            # pointwise totals without any other reaction: ranked after everything else
            release = top.name.split("-", 1)[1].upper()
            for f in sorted(top.iterdir()):
                m = CSV_NAME.match(f.name)
                if m:
                    key = m.group(1) + m.group(2) + (f"_m{m.group(3)}" if m.group(3) else "")
                    add(Source(key, CAT_TOTALS, release, f))
        elif top.name == "fallback-endf":
            for rel in sorted(p for p in top.iterdir() if p.is_dir()):
                cat = CAT_OLD if is_old_release(rel.name) else CAT_FALLBACK
                for f in sorted(rel.iterdir()):
                    if ".endf" not in f.name:
                        continue
                    _add_endf_file(add, f, cat, rel.name)
        else:
            cat = CAT_OLD if is_old_release(top.name) else CAT_ENDF
            for f in sorted(top.iterdir()):
                if ".endf" not in f.name:
                    continue
                _add_endf_file(add, f, cat, top.name)
    for key in found:
        found[key].sort(key=Source.rank)
    return found


def _add_endf_file(add, f: Path, cat: int, release: str):
    m = ENDF_NAME.match(f.name)
    if m:
        z, a = int(m.group(1)), int(m.group(3))
        meta = int(m.group(4) or 0)
        add(Source(nuclide_key(z, a, meta), cat, release, f, mat=None, za=1000 * z + a, meta=meta))
        return
    # A tape of unknown naming, possibly holding several materials: read its directory.
    for mat, za, liso in scan_tape_materials(f):
        z, a = divmod(za, 1000)
        if a == 0:
            continue  # natural elements have no nuclide key
        add(Source(nuclide_key(z, a, liso), cat, release, f, mat=mat, za=za, meta=liso))


def scan_photoat(ndata: Path) -> dict[int, tuple[str, Path]]:
    """Z -> (release, path) of the newest photo-atomic evaluation."""
    root = ndata / "photoat"
    out: dict[int, tuple[str, Path]] = {}
    if not root.is_dir():
        return out
    rels = sorted((p for p in root.iterdir() if p.is_dir()), key=lambda p: release_rank(p.name))
    for rel in rels:
        for f in sorted(rel.iterdir()):
            m = re.match(r"^photoat-(\d{3})_([A-Za-z]{1,2})_000\.endf(?:\.xz)?$", f.name)
            if m and int(m.group(1)) not in out:
                out[int(m.group(1))] = (rel.name, f)
    return out


def single_material_tape(src: Source) -> str:
    """The text of an ENDF tape holding exactly the source's material, with a tape
    label, LF line endings and 80-column records."""
    text = open_text(src.path)
    lines = [ln.rstrip("\n") for ln in text.split("\n")]
    mat = src.mat
    if mat is None:
        for ln in lines[:4]:
            if len(ln) >= 75 and ln[70:72].strip() == "1" and ln[72:75].strip() == "451":
                mat = int(ln[66:70])
                break
    if mat is None:
        raise ValueError(f"no MF1/MT451 head record in {src.path}")
    body = []
    for ln in lines:
        if len(ln) < 70:
            continue
        try:
            m = int(ln[66:70])
        except ValueError:
            continue
        if m == mat:
            body.append(ln)
        elif m == 0 and body and body[-1][66:70].strip() != "0":
            body.append(ln)  # MEND after our material's FEND
    # keep the material records up to its MEND (MAT 0)
    recs = []
    for ln in body:
        recs.append(ln)
    # ENDF-4 style numbers ("9.02320+ 4") are normalised to ENDF-6 ("9.02320+4").
    fixed = []
    for ln in recs:
        ln = ln.ljust(80)[:80]
        data, tail = ln[:66], ln[66:]
        fields = [data[i:i + 11] for i in range(0, 66, 11)]
        nf = []
        for fl in fields:
            if re.match(r"^\s*[+-]?\d*\.\d*[+-] +\d+\s*$", fl):
                fl = re.sub(r"([+-]) +(\d)", r"\1\2", fl.strip()).rjust(11)
            nf.append(fl)
        fixed.append("".join(nf) + tail)
    label = " ombrel_core single-material tape".ljust(66) + "   1 0  0    0"
    tend = "".ljust(66) + "  -1 0  0    0"
    mend = "".ljust(66) + "   0 0  0    0"
    if not fixed or fixed[-1][66:70].strip() != "0":
        fixed.append(mend)
    return "\n".join([label] + fixed + [tend]) + "\n", mat


def neutron_keys_from_spec_list(path: Path) -> list[str]:
    return [k.strip() for k in path.read_text().split() if k.strip()]


if __name__ == "__main__":
    import sys
    nd = Path(sys.argv[1] if len(sys.argv) > 1 else "../shared/ndata")
    srcs = scan_neutron_sources(nd)
    for k in sorted(srcs):
        print(k, " | ".join(s.describe() for s in srcs[k]))
    print(len(srcs), "keys", file=sys.stderr)
    os.sys.exit(0)
