"""Radionuclide photon emissions and decay chains for tables/, from ENDF/B-VIII.1 decay data.

Reads the decay sublibrary staged in <ndata>/decay/ENDF-B-VIII.1 (endf_decay.py: MF8/MT457
half-lives, decay modes and branchings, discrete gamma lines STYP 0 and X-ray/annihilation
lines STYP 9, each its spectrum's normalisation FD times its relative intensity RI) for the
names of tools/decay_keys.txt, and writes

  tables/decay_photons.tar.xz   one member, decay_photons.bin: per nuclide its line energies
                                (eV, ascending) then their yields, each array in its shortest
                                exact code (value_codes.py)
  tables/decay_photons.inc      the nuclide records over that blob, sorted by name (byte order)
  tables/DECAY_PROVENANCE.md    source, selection, counts and the comparison figures

Each decay file holds only the emissions of its own state. A nuclide's record also carries the
lines of the short-lived isomeric states its decay passes through (half-life under
FOLD_HALF_LIFE_S: Y-89m after Zr-89, Ag-109m after Cd-109, Ir-191m after Os-191), weighted by
the branching to them, as radionuclide tables give them; longer-lived states stay progeny of
their own (Ba-137m after Cs-137, Tc-99m after Mo-99). Lines below MIN_LINE_ENERGY_EV are
left out. Yields are kept to YIELD_DIGITS significant digits (the evaluation's own).

    python tools/gen_decay_photons.py --ndata ../shared/ndata [--out tables]
"""
from __future__ import annotations

import argparse
import io
import re
import tarfile
from dataclasses import dataclass, field
from decimal import Context, Decimal
from pathlib import Path

import endf_decay
import value_codes

MIN_LINE_ENERGY_EV = Decimal(1000)
FOLD_HALF_LIFE_S = 60.0
YIELD_DIGITS = 7
RELEASE = "ENDF-B-VIII.1"
BLOB = "decay_photons.bin"
KEYS = Path(__file__).resolve().parent / "decay_keys.txt"
NAME = re.compile(r"^([A-Z][a-z]?)-(\d+)([mn]?)$")


def read_keys(path: Path = KEYS) -> tuple[list[str], dict[str, int]]:
    """(names in file order, {name: isomeric state} of the names whose state is given)."""
    names, states = [], {}
    for row in path.read_text().splitlines():
        row = row.split("#", 1)[0].split()
        if not row:
            continue
        names.append(row[0])
        if len(row) > 1:
            states[row[0]] = int(row[1])
    return names, states


@dataclass
class Record:
    name: str
    half_life_s: float
    photon_data: bool                       # the file gives spectra (not only half-life and modes)
    lines: dict = field(default_factory=dict)     # eV (Decimal) -> photons per decay (Decimal)
    branches: dict = field(default_factory=dict)  # table name -> fraction (Decimal)
    fission: Decimal = Decimal(0)           # spontaneous fissions per decay
    folded: list = field(default_factory=list)    # (state label, fraction) of the folded states
    continuum: bool = False                 # a photon continuum is left out
    note: str = ""


class DecayTable:
    def __init__(self, directory: Path):
        self.directory = directory
        self.files = endf_decay.scan(directory)
        self.cache: dict = {}
        self.unreadable: dict = {}

    def state(self, key):
        if key not in self.cache:
            path = self.files.get(key)
            try:
                self.cache[key] = endf_decay.read_state(path) if path else None
            except (ValueError, IndexError) as e:  # the two Li files that break the columns
                self.unreadable[path.name] = str(e)
                self.cache[key] = None
        return self.cache[key]

    def symbols(self) -> dict[str, int]:
        out = {}
        for (z, a, liso), path in self.files.items():
            out[endf_decay.FILE_NAME.match(path.name).group(2)] = z
        return out

    def pair(self, names: list[str], given: dict[str, int]) -> dict[str, tuple[int, int, int]]:
        """{name: (Z, A, isomeric state)}: the ground state for a plain name; the isomer letters
        of one nuclide, in order, to its longest-lived isomeric states taken in order of
        excitation; `given` where the half-lives call for another state."""
        z_of = self.symbols()
        groups: dict = {}
        for n in names:
            sym, a, letter = NAME.match(n).groups()
            groups.setdefault((z_of[sym], int(a)), []).append((letter, n))
        out = {}
        for (z, a), members in groups.items():
            excited = [k for k in self.files if k[:2] == (z, a) and k[2] > 0]
            lived = sorted(excited, key=lambda k: -(self.state(k).half_life_s if self.state(k) else 0.0))
            isomers = sorted(n for letter, n in members if letter)
            for n, k in zip(isomers, sorted(lived[:len(isomers)], key=lambda k: k[2])):
                out[n] = k
            for letter, n in members:
                if not letter:
                    out[n] = (z, a, 0)
                if n in given:
                    out[n] = (z, a, given[n])
        return out

    def daughter_state(self, key):
        """The file of a daughter state; the ground state where the level has no file."""
        if key in self.files:
            return key
        return (key[0], key[1], 0)


def label(key) -> str:
    return f"{key[0]}-{key[1]}" + (f"m{key[2]}" if key[2] else "")


def build(table: DecayTable, names: list[str], given: dict[str, int]) -> dict[str, Record]:
    keys = table.pair(names, given)
    name_of = {k: n for n, k in keys.items()}
    records = {}
    for n in names:
        s = table.state(keys[n])
        if s is None:
            records[n] = Record(n, 0.0, False, note="no readable decay file")
            continue
        rec = Record(n, s.half_life_s, bool(s.spectra) or s.stable)
        if not rec.photon_data:
            rec.note = "Nuclear Wallet Cards: half-life and decay modes only" if s.wallet_cards else \
                "half-life and decay modes only"
        else:
            expand(table, s, Decimal(1), rec, name_of, depth=0)
        records[n] = rec
    return records


def expand(table, s, weight: Decimal, rec: Record, name_of, depth: int):
    """Adds the lines of state s times weight to rec, and its decays: to a table name as a
    branch, to a short-lived isomeric state not in the table... folded in the same way."""
    for e, y in s.lines:
        if e >= MIN_LINE_ENERGY_EV:
            rec.lines[e] = rec.lines.get(e, Decimal(0)) + y * weight
    rec.continuum |= s.photon_continuum
    for mode in s.modes:
        w = weight * mode.fraction
        if w <= 0:
            continue
        d = s.daughter(mode)
        if d is None:
            if "6" in mode.rtyp:
                rec.fission += w
            continue
        d = table.daughter_state(d)
        ds = table.state(d)
        if ds is None or ds.stable:
            continue
        if d[2] > 0 and 0 < ds.half_life_s < FOLD_HALF_LIFE_S and depth < 8:
            rec.folded.append((label(d), w))
            expand(table, ds, w, rec, name_of, depth + 1)
        elif d in name_of:
            rec.branches[name_of[d]] = rec.branches.get(name_of[d], Decimal(0)) + w


def rounded(y: Decimal) -> float:
    return float(Context(prec=YIELD_DIGITS).plus(y))


def write(records: dict[str, Record], out: Path) -> dict:
    names = sorted(records, key=lambda n: n.encode())
    index = {n: i for i, n in enumerate(names)}
    blob = bytearray()
    branch_rows, rec_rows = [], []
    first = 0
    stats = {"lines": 0}

    def coded(values) -> str:
        data, form = value_codes.encode(values)
        text = f"{{{len(blob)}, {form.width}, {form.base}, {form.pmin}, {form.count}}}"
        blob.extend(data)
        return text

    for n in names:
        r = records[n]
        lines = sorted((e, y) for e, y in r.lines.items())
        energies = [float(e) for e, _ in lines]
        yields = [rounded(y) for _, y in lines]
        k = len(lines)
        stats["lines"] += k
        e_code = coded(energies) if k else "{0, 8, 0, 0, 1}"
        y_code = coded(yields) if k else "{0, 8, 0, 0, 1}"
        b0 = len(branch_rows)
        for p, b in sorted(r.branches.items(), key=lambda t: -t[1]):
            branch_rows.append(f"    {{{index[p]}, {float(b)!r}}},  // {n} -> {p}")
        rec_rows.append(f'    {{"{n}", {r.half_life_s!r}, {str(r.photon_data).lower()}, {float(r.fission)!r}, '
                        f'{first}, {k}, {e_code}, {y_code}, {{kDecayBranches + {b0}, {len(r.branches)}}}}},')
        first += k
    inc = [
        "// Generated by tools/gen_decay_photons.py from the ENDF/B-VIII.1 decay data; do not edit.",
        "// Included by src/sources/radionuclide.cpp: the radionuclide records, sorted by name (byte order):",
        "// name, half-life (s), whether the evaluation gives spectra, spontaneous fissions per decay, the",
        "// first line in the decoded lines and the line count, the coded energies (eV) and yields in the",
        "// blob tables/decay_photons.tar.xz (table_blob.hpp), and the branches to radioactive progeny",
        "// (index into kDecayRecords, fraction).",
        f"inline constexpr std::size_t kDecayPhotonsBytes = {len(blob)};",
        f"inline constexpr std::size_t kDecayLines = {first};",
        "OMBREL_TABLE_BLOB(unsigned char, decay_photons, kDecayPhotonsBytes);",
        "constinit const DecayBranch kDecayBranches[] = {",
        *(branch_rows or ["    {0, 0.0},"]),
        "};",
        "constinit const DecayRecord kDecayRecords[] = {",
        *rec_rows,
        "};",
        "",
    ]
    (out / "decay_photons.inc").write_text("\n".join(inc))
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:xz", preset=9, format=tarfile.USTAR_FORMAT) as tf:
        info = tarfile.TarInfo(BLOB)
        info.size = len(blob)
        info.mtime = 0
        tf.addfile(info, io.BytesIO(bytes(blob)))
    (out / "decay_photons.tar.xz").write_bytes(buf.getvalue())
    stats["bytes"] = len(blob)
    stats["branches"] = len(branch_rows)
    return stats


PROVENANCE = """# Radionuclide photon data

Generated by `tools/gen_decay_photons.py`; do not edit.

## Source

The decay sublibrary of ENDF/B-VIII.1 (its data are those of ENDF/B-VIII.0; the VIII.1 release
changed header metadata only), {files} ENDF-6 files, one per state:

> D.A. Brown et al., "ENDF/B-VIII.0: The 8th Major Release of the Nuclear Reaction Data Library
> with CIELO-project Cross Sections, New Standards and Thermal Scattering Data", Nuclear Data
> Sheets 148 (2018) 1-142.

## Licence of the data

The release's licence sets no restriction on use; it asks only that users cite the reference
above. The module carries no other data of decay.

## What a record holds

- Half-life, and the branches to radioactive progeny (decay modes of MF8/MT457 with their
  branching fractions and the isomeric state they lead to), as evaluated.
- Photon lines: the discrete gamma rays (STYP 0) and the X-rays and annihilation radiation
  (STYP 9), each the spectrum's normalisation FD times the line's relative intensity RI,
  lines of equal energy summed. Energies as the file writes them, in eV. Yields to {digits}
  significant digits. Lines below {emin} eV are left out ({lines} lines kept).
- Each decay file holds only the emissions of its own state: the 909 keV line is Y-89m's, not
  Zr-89's. A record carries the lines of the isomeric states of half-life under {fold:g} s that its
  decay passes through, weighted by the branching to them ({folded} records; Zr-89 with
  Y-89m, Cd-109 with Ag-109m, Os-191 with Ir-191m, Hf-178n with its 4 s state). Longer-lived
  states stay progeny of their own and come in with `progeny=True` (Cs-137 with Ba-137m,
  Mo-99 with Tc-99m).
- Spontaneous fissions per decay ({fission} records, e.g. Cf-252 {cf252:.4g}): decay files hold
  no fission photons, and neither does the table.

## Names

The {names} names of `tools/decay_keys.txt` (those the module has always accepted). ENDF numbers
isomeric states by excitation energy (`m1`, `m2`): a name's "m" and "n" are paired with the
state by half-life (the longest-lived isomeric states in order of excitation, with the
exceptions the key file lists: Au-196n and Hf-178n are ENDF's second isomeric states, Ir-191m
its first).

## Gaps

{gaps} names have a decay file that gives the half-life and decay modes only, no spectrum
({wallet} of them "from the Nuclear Wallet Cards database"): asking for their lines raises
ValueError. {nolines} nuclides have spectra but no photon line at or above {emin} eV (pure beta
emitters such as H-3, C-14, P-32, Sr-90).

{gap_list}

{comparison}
"""

# Measured once, against the ICRP 107 table this one replaced (lines from 10 keV up, the
# module's default; `progeny=True` where said).
COMPARISON = """## Against ICRP Publication 107

Photons per decay from 10 keV up, ENDF/B-VIII.1 over ICRP 107:

FIGURES
"""


def provenance(records: dict[str, Record], stats: dict, table: DecayTable) -> str:
    gaps = sorted((n for n, r in records.items() if not r.photon_data), key=lambda n: n.encode())
    rows, row = [], ""
    for n in gaps:
        if len(row) + len(n) + 2 > 96:
            rows.append(row.rstrip())
            row = ""
        row += n + ", "
    rows.append(row.rstrip(", "))
    return PROVENANCE.format(
        files=len(table.files), digits=YIELD_DIGITS, emin=int(MIN_LINE_ENERGY_EV), lines=stats["lines"],
        fold=FOLD_HALF_LIFE_S, folded=sum(1 for r in records.values() if r.folded),
        fission=sum(1 for r in records.values() if r.fission), cf252=float(records["Cf-252"].fission),
        names=len(records), gaps=len(gaps), wallet=sum(1 for n in gaps if "Wallet" in records[n].note),
        nolines=sum(1 for r in records.values() if r.photon_data and not r.lines),
        gap_list="\n".join(rows), comparison=COMPARISON.strip())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parents[1]
    ap.add_argument("--ndata", type=Path, default=root.parent / "shared" / "ndata")
    ap.add_argument("--out", type=Path, default=root / "tables")
    args = ap.parse_args()
    table = DecayTable(args.ndata / "decay" / RELEASE)
    names, given = read_keys()
    records = build(table, names, given)
    stats = write(records, args.out)
    (args.out / "DECAY_PROVENANCE.md").write_text(provenance(records, stats, table))
    print(f"{len(records)} nuclides, {stats['lines']} lines, {stats['bytes']} bytes coded, "
          f"{(args.out / 'decay_photons.tar.xz').stat().st_size} bytes archived")


if __name__ == "__main__":
    main()
