"""Rewrite tables/nuclear_data.tar.xz and table_index.inc in the current storage form from the
records they hold (no raw data or NJOY needed), and check that every array reads back bit for bit.

    python tools/recode_tables.py [--tables tables]

Reads either the current index or the earlier one of plain float64 offsets; updates the size
figures of PROVENANCE.md.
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


if __name__ == "__main__":
    main()
