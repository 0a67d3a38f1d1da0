"""Rewrite the table archives in the current storage form from the records they hold (no raw
data or NJOY needed), and check that every array reads back bit for bit.

    python tools/recode_tables.py [--tables tables]

nuclear_data.tar.xz and table_index.inc: reads either the current index or the earlier one of
plain float64 offsets and updates the size figures of PROVENANCE.md. gamma_nuclides.tar.xz and
gamma_nuclides.inc: read and written by gamma_table_writer (gamma_provenance.tsv is kept).
"""
from __future__ import annotations

import argparse
import re
import sys
import tarfile
from pathlib import Path
from types import SimpleNamespace

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gamma_table_writer as gw  # noqa: E402
import gen_tables  # noqa: E402
import table_reader  # noqa: E402


def load(stem: str, tables: Path) -> dict[str, tuple[np.ndarray, np.ndarray]]:
    idx = (tables / "table_index.inc").read_text()
    prefix = table_reader.PREFIXES[stem]
    if f"k{prefix}Doubles" not in idx:
        return table_reader.load_table(stem, tables)
    with tarfile.open(tables / "nuclear_data.tar.xz") as t:
        blob = np.frombuffer(t.extractfile(stem + ".bin").read(), "<f8")
    sec = idx[idx.index(f"k{prefix}Index"):]
    sec = sec[:sec.index("};")]
    out = {}
    for m in re.finditer(r'\{"([^"]+)", (\d+), (\d+), (\d+)\}', sec):
        g, v, n = map(int, m.groups()[1:])
        out[m.group(1)] = (blob[g:g + n].copy(), blob[v:v + n].copy())
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tables", type=Path, default=table_reader.REPO / "tables")
    args = ap.parse_args()
    tables = args.tables
    before = {stem: load(stem, tables) for stem, _ in gen_tables.TABLES}
    packed = {}
    for stem, _ in gen_tables.TABLES:
        recs = [SimpleNamespace(name=k, grid=g, values=v) for k, (g, v) in before[stem].items()]
        packed[stem] = gen_tables.pack(recs, shared_grid="dose" in stem)
    files = {f"{stem}.bin": packed[stem][0] for stem, _ in gen_tables.TABLES}
    tar_size, xz_size = gen_tables.write_archive(tables / "nuclear_data.tar.xz", files)
    gen_tables.write_index(tables / "table_index.inc", packed)
    for stem, _ in gen_tables.TABLES:
        after = table_reader.load_table(stem, tables)
        assert list(after) == list(before[stem]), stem
        for k, (g, v) in before[stem].items():
            for old, new in zip((g, v), after[k]):
                assert old.tobytes() == np.asarray(new, "<f8").tobytes(), f"{stem} {k} changed"
        print(f"{stem}: {len(after)} records identical, {len(packed[stem][0])} bytes")
    prov = tables / "PROVENANCE.md"
    text = prov.read_text()
    for stem, _ in gen_tables.TABLES:
        text = re.sub(rf"(\| {stem} \| \d+ \| \d+ \| )\d+( \|)", rf"\g<1>{len(packed[stem][0])}\g<2>", text)
    text = re.sub(r"Archive `nuclear_data.tar.xz`: \d+ bytes \(\d+ bytes expanded\)",
                  f"Archive `nuclear_data.tar.xz`: {xz_size} bytes ({tar_size} bytes expanded)", text)
    prov.write_text(text)
    print(f"archive {xz_size} bytes ({tar_size} expanded)")
    recode_gamma(tables)


def recode_gamma(tables: Path):
    before = gw.read(tables)
    ns = SimpleNamespace
    recs = []
    for name, r in before.items():
        continuum = [ns(yield_grid=g, yield_values=v,
                        spectra=[ns(incident_energy=e_in, energies=e, values=sv) for e_in, e, sv in spectra])
                     for g, v, spectra in r["continuum"]]
        recs.append(ns(name=name, continuum=continuum, line_grid=r["line_grid"], line_energies=r["line_energies"],
                       line_yields=r["line_yields"], line_rtol=0.0, capture_thermal=0.0, capture_q=0.0, sources=""))
    prov = (tables / "gamma_provenance.tsv").read_bytes()
    size = gw.write(recs, tables)
    (tables / "gamma_provenance.tsv").write_bytes(prov)
    after = gw.read(tables)
    assert list(after) == list(before)

    def same(a, b):
        return np.asarray(a, "<f8").tobytes() == np.asarray(b, "<f8").tobytes()

    for name, r in before.items():
        a = after[name]
        assert (r["line_grid"] is None) == (a["line_grid"] is None), name
        if r["line_grid"] is not None:
            assert same(r["line_grid"], a["line_grid"]) and same(r["line_energies"], a["line_energies"]), name
        assert len(r["line_yields"]) == len(a["line_yields"]), name
        assert all(same(x, y) for x, y in zip(r["line_yields"], a["line_yields"])), name
        assert len(r["continuum"]) == len(a["continuum"]), name
        for (g, v, sp), (g2, v2, sp2) in zip(r["continuum"], a["continuum"]):
            assert same(g, g2) and same(v, v2) and len(sp) == len(sp2), name
            assert all(e_in == f_in and same(e, f) and same(x, y) for (e_in, e, x), (f_in, f, y) in zip(sp, sp2)), name
    print(f"gamma: {len(after)} records identical, blobs {size} bytes")


if __name__ == "__main__":
    main()
