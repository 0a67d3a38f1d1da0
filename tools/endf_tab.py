"""Minimal ENDF-6 reader: the TAB1 record of one MF/MT section."""

from __future__ import annotations

import re

import numpy as np

_FLOAT = re.compile(r"^([+-]?\d*\.?\d*)([+-]\d+)$")


def endf_float(s: str) -> float:
    s = s.strip().replace(" ", "")
    if not s:
        return 0.0
    try:
        return float(s)
    except ValueError:
        m = _FLOAT.match(s)
        if not m:
            raise
        return float(m.group(1) + "e" + m.group(2))


def endf_int(s: str) -> int:
    s = s.strip()
    return int(s) if s else 0


def section_lines(text: str, mf: int, mt: int, mat: int | None = None) -> list[str]:
    """The records of section MF/MT (of material MAT, or the first material having it)."""
    out = []
    found_mat = None
    for ln in text.splitlines():
        if len(ln) < 75:
            continue
        try:
            lmat, lmf, lmt = int(ln[66:70]), int(ln[70:72]), int(ln[72:75])
        except ValueError:
            continue
        if lmf == mf and lmt == mt and (mat is None or lmat == mat):
            if found_mat is None:
                found_mat = lmat
            if lmat == found_mat:
                out.append(ln)
        elif out:
            break
    return out


def read_tab1_section(text: str, mf: int, mt: int, mat: int | None = None):
    """(head, x, y, nbt, interp) of the TAB1 record following the section's HEAD record."""
    lines = section_lines(text, mf, mt, mat)
    if not lines:
        raise KeyError(f"MF{mf}/MT{mt} not found")
    head = [endf_float(lines[0][i:i + 11]) for i in (0, 11)]
    cont = lines[1]
    nr = endf_int(cont[44:55])
    np_ = endf_int(cont[55:66])
    pos = 2
    ints = []
    while len(ints) < 2 * nr:
        ln = lines[pos]
        ints += [endf_int(ln[i:i + 11]) for i in range(0, 66, 11)]
        pos += 1
    ints = ints[:2 * nr]
    nbt = ints[0::2]
    interp = ints[1::2]
    vals = []
    while len(vals) < 2 * np_:
        ln = lines[pos]
        for i in range(0, 66, 11):
            fld = ln[i:i + 11]
            if fld.strip():
                vals.append(endf_float(fld))
        pos += 1
    vals = np.array(vals[:2 * np_], dtype=np.float64)
    return head, vals[0::2].copy(), vals[1::2].copy(), nbt, interp
