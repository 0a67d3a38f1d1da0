"""Reader of NJOY GENDF tapes (ASCII) as GROUPR and GAMINR write them.

    g = Gendf.read(path)               # .gendf or .gendf.xz
    g.egn, g.egg                       # group bounds, ascending (eV)
    g.sigz                             # background cross sections (b)
    g.vector(3, 1)                     # {"flux": [nz][ng][nl], "xs": [nz][ng][nl]} by group
    g.matrix(6, 2)                     # {ig: (ig2lo, flux [nz][nl], mat [ng2][nz][nl])}

Group indices are NJOY's: 1 = lowest energy. A matrix record for group ig holds the
flux, then for each of ng2-1 secondary groups ig2lo, ig2lo+1, ... the Legendre moments,
each block nz x nl with the Legendre index running fastest (GROUPR's Fortran array
ans(nl, nz, ng2)): reading it the other way round mixes the moments of different
background cross sections wherever nz > 1. In MF16/MF26 records a group ig=0 is the constant spectrum of a
reaction whose other records give (ig2lo=0) only the production cross section.
"""

from __future__ import annotations

import lzma
from pathlib import Path

import numpy as np


def _f(s: str) -> float:
    s = s.strip()
    if not s:
        return 0.0
    try:
        return float(s)
    except ValueError:
        k = max(s.rfind("+"), s.rfind("-"))
        return float(s[:k] + "e" + s[k:])


class Gendf:
    def __init__(self):
        self.sections: dict[tuple[int, int], list[str]] = {}
        self.za = 0.0
        self.awr = 0.0
        self.sigz: list[float] = []
        self.egn = np.zeros(0)
        self.egg = np.zeros(0)
        self.temperature = 0.0
        self.nl_by = {}

    @classmethod
    def read(cls, path: Path | str) -> "Gendf":
        path = Path(path)
        if path.suffix == ".xz":
            with lzma.open(path, "rt", errors="replace") as f:
                text = f.read()
        else:
            text = path.read_text(errors="replace")
        g = cls()
        for ln in text.split("\n"):
            if len(ln) < 75:
                continue
            try:
                mf = int(ln[70:72])
                mt = int(ln[72:75])
            except ValueError:
                continue
            if mt == 0 or mf == 0:
                continue
            g.sections.setdefault((mf, mt), []).append(ln[:66])
        g._header()
        return g

    @staticmethod
    def _numbers(lines: list[str]) -> list[float]:
        out = []
        for ln in lines:
            for i in range(0, 66, 11):
                out.append(_f(ln[i:i + 11]))
        return out

    def _header(self):
        lines = self.sections[(1, 451)]
        h = self.sections[(1, 451)][0]
        self.za = _f(h[0:11])
        self.awr = _f(h[11:22])
        nz = int(_f(h[33:44]))
        ntw = int(_f(h[55:66]))
        c = lines[1]
        self.temperature = _f(c[0:11])
        ngn = int(_f(c[22:33]))
        ngg = int(_f(c[33:44]))
        vals = self._numbers(lines[2:])
        p = ntw
        self.sigz = vals[p:p + nz]
        p += nz
        self.egn = np.array(vals[p:p + ngn + 1])
        p += ngn + 1
        self.egg = np.array(vals[p:p + ngg + 1]) if ngg else np.zeros(0)

    def mts(self, mf: int) -> list[int]:
        return sorted(mt for (f, mt) in self.sections if f == mf)

    def records(self, mf: int, mt: int):
        """Yield (nl, nz, ng2, ig2lo, ig, temperature, data list) per group record."""
        lines = self.sections.get((mf, mt))
        if not lines:
            return
        i = 1  # skip the section's HEAD
        n = len(lines)
        while i < n:
            c = lines[i]
            temp = _f(c[0:11])
            ng2 = int(_f(c[22:33]))
            ig2lo = int(_f(c[33:44]))
            nw = int(_f(c[44:55]))
            ig = int(_f(c[55:66]))
            nlines = (nw + 5) // 6
            data = self._numbers(lines[i + 1:i + 1 + nlines])[:nw]
            i += 1 + nlines
            yield ng2, ig2lo, nw, ig, temp, data

    def nl_nz(self, mf: int, mt: int) -> tuple[int, int]:
        h = self.sections[(mf, mt)][0]
        return int(_f(h[22:33])), int(_f(h[33:44]))

    def vector(self, mf: int, mt: int):
        """(flux, xs) arrays [nz][ng] of the P0 values (nl may be > 1 for MF3 with
        flux moments)."""
        ng = len(self.egn) - 1   # GAMINR writes its photon groups here too
        nl, nz = self.nl_nz(mf, mt)
        flux = np.zeros((nz, ng + 1))
        xs = np.zeros((nz, ng + 1))
        for ng2, ig2lo, nw, ig, temp, data in self.records(mf, mt):
            a = np.array(data).reshape(ng2, nz, nl) if nw == ng2 * nl * nz else None
            if a is None:
                continue
            flux[:, ig] = a[0, :, 0]
            xs[:, ig] = a[1, :, 0]
        return flux[:, 1:], xs[:, 1:]

    def dense_matrix(self, mf: int, mt: int, ng_from: int, ng_to: int, iz: int = 0,
                     nl_max: int = 99):
        """Transfer moments m[l][from][to] (NJOY indices less one: 0 = lowest group) of
        background iz, with constant-spectrum records expanded, and the flux phi[from]."""
        nl, nz = self.nl_nz(mf, mt)
        iz = min(iz, nz - 1)
        L = min(nl, nl_max)
        m = np.zeros((L, ng_from, ng_to))
        phi = np.zeros(ng_from)
        spec = None
        for ng2, ig2lo, nw, ig, temp, data in self.records(mf, mt):
            if ig == 0:
                # constant spectrum: ng2 values from group ig2lo on (one moment, one background)
                spec = (ig2lo, np.array(data[:nw]))
                continue
            a = np.array(data[:ng2 * nl * nz]).reshape(ng2, nz, nl)
            phi[ig - 1] = a[0, iz, 0]
            if ig2lo == 0:
                if spec is None:
                    continue
                lo, sp = spec
                prod = a[1, iz, 0]
                k = len(sp)
                m[0, ig - 1, lo - 1:lo - 1 + k] += prod * sp[:max(0, ng_to - lo + 1)]
                continue
            k = ng2 - 1
            hi = min(ig2lo - 1 + k, ng_to)
            m[:, ig - 1, ig2lo - 1:hi] += a[1:1 + hi - ig2lo + 1, iz, :L].T
        return m, phi
