"""Read the generated tables back from tables/ (archive + index), as the library sees them."""

from __future__ import annotations

import re
import tarfile
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parent.parent

PREFIXES = {
    "photon_removal_xs": "PhotonRemovalXs",
    "neutron_removal_xs": "NeutronRemovalXs",
    "photon_dose_coefficients": "PhotonDoseCoefficients",
    "neutron_dose_coefficients": "NeutronDoseCoefficients",
}


def load_table(stem: str, tables: Path = REPO / "tables") -> dict[str, tuple[np.ndarray, np.ndarray]]:
    from value_codes import Form, decode
    with tarfile.open(tables / "nuclear_data.tar.xz") as t:
        blob = t.extractfile(stem + ".bin").read()
    idx = (tables / "table_index.inc").read_text()
    sec = idx[idx.index(f"k{PREFIXES[stem]}Index"):]
    sec = sec[:sec.index("};")]
    out = {}
    code = r"\{(\d+), (\d+), (\d+), (-?\d+), (\d+)\}"
    for m in re.finditer(r'\{"([^"]+)", ' + code + ", " + code + r", (\d+)\}", sec):
        f = list(map(int, m.groups()[1:]))
        n = f[10]
        arrays = [decode(blob[c[0]:], Form(*c[1:]), n) for c in (f[0:5], f[5:10])]
        out[m.group(1)] = (arrays[0], arrays[1])
    return out


def interpolate(grid, values, x):
    """The library's rule: log-log between positive points, linear otherwise, the value
    above a repeated energy; NaN outside the grid."""
    grid = np.asarray(grid)
    values = np.asarray(values)
    x = np.atleast_1d(np.asarray(x, dtype=float))
    n = len(grid)
    out = np.full(len(x), np.nan)
    inside = (x >= grid[0]) & (x <= grid[-1])
    l = np.searchsorted(grid, x, side="right") - 1
    l = np.clip(l, 0, n - 2)
    x0, x1, y0, y1 = grid[l], grid[l + 1], values[l], values[l + 1]
    pos = (x0 > 0) & (x1 > 0) & (y0 > 0) & (y1 > 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        lin = y0 + (x - x0) / (x1 - x0) * (y1 - y0)
        lg = np.exp(np.log(y0) + (np.log(x) - np.log(x0)) / (np.log(x1) - np.log(x0))
                    * (np.log(y1) - np.log(y0)))
    out[inside] = np.where(pos, lg, lin)[inside]
    return out
