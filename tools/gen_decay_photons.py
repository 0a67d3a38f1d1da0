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
        expand(table, s, Decimal(1), rec, name_of, depth=0)
        records[n] = rec
    return records


def expand(table, s, weight: Decimal, rec: Record, name_of, depth: int):
    """Adds the lines of state s times weight to rec, and its decays: a decay to a short-lived
    isomeric state is folded in the same way (its lines and decays, times the branching), one
    to another radioactive state of the table is a branch, spontaneous fission is counted."""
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
  Y-89m, Cd-109 with Ag-109m, Os-191 with Ir-191m, Hf-178m (31 y) with the 4 s state). Longer-lived
  states stay progeny of their own and come in with `progeny=True` (Cs-137 with Ba-137m,
  Mo-99 with Tc-99m).
- Spontaneous fissions per decay ({fission} records, e.g. Cf-252 {cf252:.4g}): decay files hold
  no fission photons, and neither does the table.

## Names

The {names} names of `tools/decay_keys.txt` (those the module has always accepted). ENDF numbers
isomeric states by excitation energy (`m1`, `m2`): a name's "m" and "n" are paired with the
state by half-life (the longest-lived isomeric states in order of excitation, with the
exceptions the key file lists). So Au-196m (9.6 h), Hf-178m (31 y) and Ir-194m (171 d) are
ENDF's second isomeric states, Ir-191m (4.9 s) its first.

## Gaps

{gaps} names have a decay file that gives the half-life and decay modes only, no spectrum
({wallet} of them "from the Nuclear Wallet Cards database"): asking for their lines raises
ValueError. {nolines} nuclides have spectra but no photon line at or above {emin} eV (pure beta
emitters such as H-3, C-14, P-32, Sr-90).

{gap_list}

{comparison}
"""

# Measured once, when this table replaced the ICRP 107 lines the module had shipped before.
COMPARISON = """## Against the ICRP 107 lines the module shipped before

Measured once, when this table replaced them: photons per decay from 10 keV up (the module's
default `min_energy_ev`) and the effective dose (AP, G-P buildup) at 1 m, without shield and
behind 1 and 5 cm of lead; "+progeny" is `progeny=True`. Differences are ENDF/B-VIII.1 minus
ICRP 107, relative to ICRP 107.

| nuclide | photons/decay ENDF | ICRP 107 | difference | dose, no shield | 1 cm lead | 5 cm lead |
|---|---:|---:|---:|---:|---:|---:|
| Co-60 | 1.9985 | 1.9985 | +0.00 % | -0.00 % | -0.00 % | +0.00 % |
| Cs-137 +progeny | 0.9200 | 0.9183 | +0.19 % | +0.46 % | +0.50 % | +0.50 % |
| Ir-192 | 2.3290 | 2.3319 | -0.12 % | -0.02 % | -0.00 % | -0.00 % |
| I-131 | 1.0530 | 1.0565 | -0.34 % | -0.27 % | -0.26 % | -0.25 % |
| Tc-99m | 0.9639 | 0.9645 | -0.07 % | -0.07 % | -0.00 % | -0.00 % |
| F-18 | 1.9346 | 1.9346 | +0.00 % | -0.00 % | -0.00 % | -0.00 % |
| Na-22 | 2.7983 | 2.7974 | +0.03 % | +0.02 % | +0.01 % | -0.00 % |
| Mn-54 | 0.9998 | 0.9998 | -0.00 % | -0.00 % | -0.00 % | -0.00 % |
| Se-75 | 2.3301 | 2.3280 | +0.09 % | +0.01 % | +0.00 % | +0.00 % |
| Ba-133 | 2.5863 | 2.5763 | +0.39 % | +0.14 % | +0.00 % | +0.00 % |
| Eu-152 | 2.3430 | 2.3520 | -0.38 % | -0.39 % | -0.42 % | -0.36 % |
| Co-57 | 1.0562 | 1.0562 | +0.00 % | -0.00 % | -0.00 % | +0.00 % |
| Cr-51 | 0.0991 | 0.0992 | -0.12 % | -0.12 % | -0.12 % | -0.11 % |
| Ga-68 | 1.8187 | 1.8141 | +0.25 % | +0.25 % | +0.23 % | +0.03 % |
| Am-241 | 0.6368 | 0.7621 | -16.44 % | -10.23 % | -5.95 % | -10.54 % |
| U-238 +progeny | 0.2576 | 0.3188 | -19.20 % | -12.01 % | +1.94 % | -0.72 % |
| Th-234 | 0.1533 | 0.2068 | -25.89 % | -28.23 % | -24.24 % | -24.24 % |
| Lu-177 | 0.2270 | 0.2392 | -5.07 % | -4.99 % | -4.12 % | -3.97 % |
| Ra-226 +progeny | 2.3427 | 2.4641 | -4.93 % | -1.17 % | -0.20 % | -0.18 % |
| Mo-99 +progeny | 1.2678 | 1.2635 | +0.34 % | +0.63 % | +1.06 % | +1.07 % |
| Zr-89 | 1.9413 | 1.9373 | +0.20 % | +0.05 % | -0.00 % | -0.10 % |
| Cd-109 | 1.0645 | 1.0491 | +1.47 % | +1.51 % | +2.93 % | +2.93 % |
| Os-191 | 1.0394 | 1.1446 | -9.19 % | -10.71 % | -8.61 % | -8.62 % |
| I-125 | 1.4605 | 1.4773 | -1.14 % | -1.15 % | -0.34 % | -1.77 % |
| Tl-201 | 1.2400 | 1.2811 | -3.21 % | -1.15 % | -0.00 % | +0.00 % |
| In-111 | 2.6777 | 2.6787 | -0.04 % | -0.14 % | -0.09 % | -0.09 % |
| Cs-134 | 2.2363 | 2.2374 | -0.05 % | -0.04 % | -0.04 % | -0.02 % |
| Eu-154 | 1.9074 | 1.9192 | -0.62 % | -0.52 % | -0.48 % | -0.49 % |
| Sb-124 | 1.8825 | 1.8909 | -0.44 % | -0.40 % | -0.37 % | -0.30 % |
| Ag-110m | 3.2251 | 3.2248 | +0.01 % | +0.02 % | +0.02 % | +0.02 % |
| Au-198 | 0.9998 | 1.0000 | -0.02 % | +0.03 % | +0.04 % | -0.02 % |
| Th-232 +progeny | 0.0828 | 0.0787 | +5.17 % | +3.57 % | -1.37 % | -1.62 % |
| Th-228 +progeny | 2.2098 | 2.2167 | -0.31 % | +0.37 % | +0.57 % | +0.57 % |
| Pu-239 | 0.0207 | 0.0467 | -55.63 % | -60.86 % | -0.51 % | -3.59 % |
| Cf-252 | 0.0713 | 0.5565 | -87.19 % | -99.16 % | -100.00 % | -100.00 % |
| Ba-137m | 0.9714 | 0.9727 | -0.13 % | +0.14 % | +0.18 % | +0.18 % |
| Y-90 | 0.0001 | 0.0001 | -28.70 % | -27.63 % | +0.00 % | +0.00 % |
| K-40 | 0.1066 | 0.1084 | -1.64 % | -0.70 % | -0.24 % | -0.00 % |
| Co-58 | 1.3045 | 1.3046 | -0.00 % | -0.01 % | -0.01 % | -0.04 % |
| Zn-65 | 0.5289 | 0.5341 | -0.98 % | -1.04 % | -1.08 % | -1.11 % |
| Sr-90 +progeny | 0.0001 | 0.0001 | -28.70 % | -27.63 % | +0.00 % | +0.00 % |
| Ra-223 +progeny | 1.5075 | 1.6290 | -7.46 % | -2.68 % | -0.96 % | -0.22 % |

- The everyday sources agree within 0.5 % in dose: Co-60 (1.9985 photons per decay, as
  ICRP 107), Ir-192, Tc-99m, F-18, Na-22, Mn-54, Se-75, Ba-133, Co-57, Cr-51, Ga-68, Cs-134,
  Co-58, Ag-110m, Au-198, In-111; I-131 -0.3 %, Eu-152 -0.4 %. Cs-137 with progeny is +0.5 %:
  ENDF's beta branch to Ba-137m is 0.9470 (ICRP 107 0.944), so 661.657 keV comes at 0.8513 per
  decay of Cs-137 (ICRP 107 0.847).
- Am-241: the L X-rays (10-30 keV) are 0.275 per decay, ICRP 107 0.400; the 59.5 keV line is the
  same. -10 % in dose without shield, -6 to -11 % behind lead (the dose behind lead is small).
- Th-234 -24 to -28 %: 63.3 keV at 0.037 per decay (ICRP 107 0.048), 92.4 + 92.8 keV at 0.042
  (0.056), L X-rays 0.071 (0.098); U-238 with progeny (Th-234, Pa-234m) -12 % without shield,
  within 2 % behind lead.
- Lu-177 -4 to -5 %: 113 and 208 keV at 0.062 and 0.104 (ICRP 107 0.064 and 0.110).
- Ra-226 with progeny -1.2 % without shield, -0.2 % behind lead: L X-rays 0.095 (0.151), the
  K X-rays of Pb-214 and Bi-214 and Pb-214's 295 keV (0.184, ICRP 107 0.193) a few % lower;
  Ra-223 with progeny -2.7 % without shield, -1 % behind lead.
- Os-191 -9 to -11 %: Ir-191m's 129 keV line is 0.265 per decay (ICRP 107 0.29) and the Ir K
  X-rays 63-66 keV 0.42 (0.50). Cd-109 +1.5 % without shield, +2.9 % behind lead (88 keV:
  0.037, ICRP 107 0.0359).
- Mo-99 with progeny +0.6 % without shield, +1.1 % behind lead; Zn-65 -1 %; Tl-201 -1.2 %
  without shield; I-125 -1.2 % without shield.
- Pu-239: ENDF gives 0.020 L X-rays per decay, ICRP 107 0.046 (-61 % without shield, -0.5 % behind
  1 cm of lead).
- Cf-252: ICRP 107 counts the prompt photons of spontaneous fission (0.49 per decay from 30 keV
  up); decay files hold none, so the table has only the alpha-decay lines and says the fission
  fraction instead (`fissions_per_decay` 0.03092).
- Y-90 and Sr-90 with progeny: their 10-30 keV X-rays (5e-5 per decay) differ by 28 %; no dose
  behind any shield.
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
