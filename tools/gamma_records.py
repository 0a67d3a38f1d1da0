"""Turn the photon productions of one nuclide into a capture-gamma record.

A record holds discrete lines, whose production cross sections share one incident-energy
grid, and continuum components, each a production cross section on its own grid with
normalised photon spectra at tabulated incident energies. Grids are thinned so that the
table's own interpolation rule (log-log where all four values are positive, else linear)
reproduces every dropped point within a tolerance.
"""
from __future__ import annotations

import dataclasses

import math

import numpy as np

LINE_MERGE_EV = 1.0          # lines closer than this (or 1e-6 relative) are one line
RTOL = 0.005                 # relative tolerance of grid thinning
ATOL = 1.0e-9                # absolute tolerance, as a fraction of each function's maximum
MAX_GRID_VALUES = 60_000     # budget of line-yield values per record (lines x grid points)
MAX_GRID_POINTS = 2000       # budget of points of one grid
SPECTRUM_RTOL = 0.01
WEAK_LINE = 1.0e-2           # a line below this share of the photons (and of their energy) at
FOLD_WINDOW = 0.05           # every incident energy joins the nearest stronger line within 5 %


@dataclasses.dataclass
class Spectrum:
    incident_energy: float
    energies: np.ndarray
    values: np.ndarray


@dataclasses.dataclass
class Component:
    source: str                 # reaction it comes from, e.g. "MT102"
    yield_grid: np.ndarray
    yield_values: np.ndarray
    spectra: list


@dataclasses.dataclass
class GammaRecord:
    name: str
    line_grid: np.ndarray | None
    line_energies: np.ndarray
    line_yields: np.ndarray     # (lines, grid points)
    continuum: list
    line_rtol: float = RTOL
    sources: str = ""
    capture_thermal: float = 0.0   # capture cross section at 0.0253 eV, barns (for checks)
    capture_q: float = 0.0         # capture Q value, eV

    def size_values(self) -> int:
        n = 0
        if self.line_grid is not None:
            n += len(self.line_grid) + len(self.line_energies) + self.line_yields.size
        for c in self.continuum:
            n += 2 * len(c.yield_grid)
            for s in c.spectra:
                n += 2 * len(s.energies) + 1
        return n


def _interp_rows(x0, x1, y0, y1, x):
    """The table's interpolation rule on arrays (rows of y, points of x)."""
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        pos = (x0 > 0) & (x1 > 0) & (y0 > 0) & (y1 > 0)
        t_lin = (x - x0) / (x1 - x0)
        lin = y0 + t_lin * (y1 - y0)
        t_log = np.log(x / x0) / np.log(x1 / x0)
        log = np.exp(np.log(y0) + t_log * (np.log(y1) - np.log(y0)))
        return np.where(pos, log, lin)


def _normalise(ys):
    ys = np.atleast_2d(ys)
    scale = np.max(np.abs(ys), axis=1, keepdims=True)
    scale[scale == 0] = 1.0
    ys = ys / scale
    seen = {}
    for k, row in enumerate(ys):
        seen.setdefault(row.astype(np.float32).tobytes(), k)
    return ys[sorted(seen.values())]


def _ok(x, ys, i, j, rtol, atol):
    """Whether every point strictly between i and j is reproduced from i and j."""
    if j <= i + 1:
        return True
    if x[j] <= x[i]:
        return False
    approx = _interp_rows(x[i], x[j], ys[:, i:i + 1], ys[:, j:j + 1], x[None, i + 1:j])
    exact = ys[:, i + 1:j]
    floor = atol[:, i + 1:j] if np.ndim(atol) == 2 else atol
    return bool(np.all(np.abs(approx - exact) <= rtol * np.abs(exact) + floor))


def _greedy(x, ys, rtol, atol):
    """Greedy thinning in one sweep: from each kept point, the slopes (in log-log space where
    the table would interpolate log-log, linear space otherwise) that reproduce every point
    passed so far form an interval per row; the furthest point whose own slope lies in all
    intervals is kept next."""
    n = len(x)
    k_rows = ys.shape[0]
    if k_rows == 1:
        floor = atol[0].tolist() if np.ndim(atol) == 2 else [atol] * n
        return _greedy_one(x.tolist(), ys[0].tolist(), rtol, floor)
    with np.errstate(divide="ignore", invalid="ignore"):
        lx = np.log(np.where(x > 0, x, np.nan))
        ly = np.log(np.where(ys > 0, ys, np.nan))
        tol = rtol * np.abs(ys) + atol
        lo_val = ys - tol
        hi_val = ys + tol
        llo = np.log(np.where(lo_val > 0, lo_val, np.nan))
        lhi = np.log(hi_val)
    keep = [0]
    i = 0
    while i < n - 1:
        logmode = (ys[:, i] > 0) & (x[i] > 0)
        lo = np.full(k_rows, -np.inf)
        hi = np.full(k_rows, np.inf)
        best = i + 1
        k = i + 1
        while k < n:
            dxl = x[k] - x[i]
            if dxl <= 0:
                break
            dxg = lx[k] - lx[i]
            # slope of the candidate end k in each row's space
            s = np.where(logmode, (ly[:, k] - ly[:, i]) / dxg, (ys[:, k] - ys[:, i]) / dxl)
            # log-mode rows whose end value is zero would be interpolated linearly: not allowed
            if k > i + 1:
                if np.all((s >= lo) & (s <= hi)):
                    best = k
            # add point k as an interior point
            lo_k = np.where(logmode, (llo[:, k] - ly[:, i]) / dxg, (lo_val[:, k] - ys[:, i]) / dxl)
            hi_k = np.where(logmode, (lhi[:, k] - ly[:, i]) / dxg, (hi_val[:, k] - ys[:, i]) / dxl)
            lo_k = np.where(np.isnan(lo_k), -np.inf, lo_k)
            # a zero value in a log-mode row cannot be passed
            hi_k = np.where(logmode & ~(ys[:, k] > 0), -np.inf, hi_k)
            lo = np.maximum(lo, lo_k)
            hi = np.minimum(hi, hi_k)
            if np.any(lo > hi):
                break
            k += 1
        keep.append(best)
        i = best
    return keep


def _greedy_one(x, y, rtol, atol):
    """_greedy for a single row, in plain floats; atol is a list, one floor per point."""
    log = math.log
    inf = math.inf
    n = len(x)
    lx = [log(v) if v > 0 else math.nan for v in x]
    ly = [log(v) if v > 0 else math.nan for v in y]
    keep = [0]
    i = 0
    while i < n - 1:
        xi, yi, lxi, lyi = x[i], y[i], lx[i], ly[i]
        logmode = yi > 0 and xi > 0
        lo, hi = -inf, inf
        best = i + 1
        k = i + 1
        while k < n:
            dxl = x[k] - xi
            if dxl <= 0:
                break
            yk = y[k]
            tol = rtol * abs(yk) + atol[k]
            if logmode:
                if not yk > 0:
                    break
                dxg = lx[k] - lxi
                s = (ly[k] - lyi) / dxg
                lo_k = (log(yk - tol) - lyi) / dxg if yk - tol > 0 else -inf
                hi_k = (log(yk + tol) - lyi) / dxg
            else:
                s = (yk - yi) / dxl
                lo_k = (yk - tol - yi) / dxl
                hi_k = (yk + tol - yi) / dxl
            if k > i + 1 and lo <= s <= hi:
                best = k
            lo = max(lo, lo_k)
            hi = min(hi, hi_k)
            if lo > hi:
                break
            k += 1
        keep.append(best)
        i = best
    return keep


def _repair(x, ys, keep, rtol, atol):
    """Add points back until every row is reproduced on every interval."""
    out = [keep[0]]
    for i, j in zip(keep[:-1], keep[1:]):
        stack = [(i, j)]
        seg = []
        while stack:
            a, b = stack.pop()
            if _ok(x, ys, a, b, rtol, atol):
                seg.append(b)
            else:
                m = (a + b) // 2
                stack.append((m, b))
                stack.append((a, m))
        out.extend(seg)
    return out


def thin(x, ys, rtol, atol):
    """Indices of a subset of the points of x (ascending) from which every row of ys is
    reproduced within rtol*|y| + atol*max|row| by the table's interpolation rule."""
    if len(x) <= 2:
        return np.arange(len(x))
    return np.array(_greedy(x, _normalise(ys), rtol, atol))


def _support(ys):
    """Index range [a, b] covering every nonzero value plus one zero point on each side."""
    nz = np.nonzero(np.any(np.atleast_2d(ys) > 0, axis=0))[0]
    if len(nz) == 0:
        return None
    a, b = nz[0], nz[-1]
    n = np.atleast_2d(ys).shape[1]
    return max(a - 1, 0), min(b + 1, n - 1)


def _strict(x, ys):
    """Drop the first of any repeated abscissae (keeps the value above a discontinuity)."""
    keep = np.ones(len(x), dtype=bool)
    keep[:-1] = np.diff(x) > 0
    return x[keep], np.atleast_2d(ys)[:, keep]


ATOL_TOTAL = 1.0e-3          # a line may also be off by this share of all lines' production


def thin_lines(x, ys, max_points, max_values):
    """Shared grid of the lines: each line within rtol of itself or ATOL_TOTAL of the
    production of all lines at that energy; thinned on the sum, then repaired per line.
    Tolerances double until the budgets hold."""
    total = np.sum(ys, axis=0)
    rtol, eps = RTOL, ATOL_TOTAL
    while True:
        keep = _greedy(x, total[None, :], rtol, (eps * total + ATOL * total.max())[None, :])
        floor = eps * total[None, :] + ATOL * np.max(ys, axis=1, keepdims=True)
        idx = np.array(_repair(x, ys, keep, rtol, floor))
        if (len(idx) <= max_points and len(idx) * ys.shape[0] <= max_values) or rtol >= 0.5:
            return idx, rtol
        rtol *= 2.0
        eps *= 2.0


def thin_single(x, y, max_points):
    """Grid of one function; the tolerance doubles until the point budget holds."""
    rtol = RTOL
    while True:
        idx = thin(x, y, rtol, ATOL)
        if len(idx) <= max_points or rtol >= 0.5:
            return idx, rtol
        rtol *= 2.0


def merge_lines(prods):
    """Group line productions by photon energy; returns [(energy, summed xs, sources)]."""
    prods = sorted(prods, key=lambda p: p.line_energy)
    groups = []
    for p in prods:
        if groups and p.line_energy - groups[-1][0][-1].line_energy <= max(LINE_MERGE_EV, 1e-6 * p.line_energy):
            groups[-1][0].append(p)
        else:
            groups.append(([p], None))
    out = []
    for members, _ in groups:
        xs = np.sum([m.xs for m in members], axis=0)
        main = max(members, key=lambda m: float(np.max(m.xs)))
        out.append((main.line_energy, xs, main.mt // 1000))
    return out


def fold_weak_lines(merged):
    """Fold weak lines into the nearest strong line (photon count kept, energy moves by at
    most FOLD_WINDOW); a weak line with no strong neighbour that near stays."""
    if len(merged) < 2:
        return merged
    es = np.array([e for e, _, _ in merged])
    ys = np.array([y for _, y, _ in merged])
    tot = ys.sum(axis=0)
    etot = (ys * es[:, None]).sum(axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        frac = np.max(np.where(tot > 0, ys / tot, 0.0), axis=1)
        efrac = np.max(np.where(etot > 0, ys * es[:, None] / etot, 0.0), axis=1)
    strong = (frac >= WEAK_LINE) | (efrac >= WEAK_LINE)
    if not strong.any():
        return merged
    strong_idx = np.nonzero(strong)[0]
    out = {int(i): [merged[i][0], merged[i][1].copy(), merged[i][2]] for i in strong_idx}
    for i in np.nonzero(~strong)[0]:
        j = int(strong_idx[np.argmin(np.abs(es[strong_idx] - es[i]))])
        if abs(es[j] - es[i]) <= FOLD_WINDOW * es[i]:
            out[j][1] += ys[i]
        else:
            out[int(i)] = [merged[i][0], merged[i][1], merged[i][2]]
    return [tuple(out[k]) for k in sorted(out)]


def histogram_to_points(eo, pdf, intt):
    """Photon energies (from 0 eV) and densities whose trapezoid integral is that of the law."""
    eo = np.asarray(eo, dtype=float)
    pdf = np.asarray(pdf, dtype=float)
    if intt == 1 and len(eo) >= 2:
        e = np.repeat(eo, 2)[1:-1]
        v = np.repeat(pdf[:-1], 2)
        # merge neighbouring bins of equal density
        keep = np.ones(len(e), dtype=bool)
        for k in range(1, len(e) - 1, 2):
            if v[k] == v[k + 1]:
                keep[k] = keep[k + 1] = False
        e, v = e[keep], v[keep]
    else:
        e, v = eo.copy(), pdf.copy()
    if e[0] > 0:
        e = np.concatenate([[0.0, e[0]], e])
        v = np.concatenate([[0.0, 0.0], v])
    elif e[0] < 0:
        raise ValueError("negative photon energy")
    return e, np.maximum(v, 0.0)


def _thin_spectrum(e, v):
    if len(e) <= 20:
        return e, v
    # thin on strictly increasing stretches, keeping repeated energies (steps) intact
    keep = np.zeros(len(e), dtype=bool)
    breaks = list(np.nonzero(np.diff(e) == 0)[0])
    cuts = [0]
    for b in breaks:
        cuts += [b, b + 1]
    cuts.append(len(e) - 1)
    for a, b in zip(cuts[::2], cuts[1::2]):
        idx = thin(e[a:b + 1], v[a:b + 1], SPECTRUM_RTOL, 1e-3)
        keep[a + idx] = True
    return e[keep], v[keep]


def build_record(name, photons, sources=""):
    lines = [p for p in photons.productions if p.kind == "line" and np.any(p.xs > 0)]
    conts = [p for p in photons.productions if p.kind == "continuum" and np.any(p.xs > 0)]
    rec = GammaRecord(name, None, np.zeros(0), np.zeros((0, 0)), [], sources=sources,
                      capture_thermal=float(np.interp(0.0253, photons.grid, photons.capture)),
                      capture_q=float(photons.capture_q))
    if lines:
        merged = fold_weak_lines(merge_lines(lines))
        grid = lines[0].energy
        energies = np.array([e for e, _, _ in merged])
        ys = np.array([xs for _, xs, _ in merged])
        srcs = [s for _, _, s in merged]
        a, b = _support(ys)
        x, ys = _strict(grid[a:b + 1], ys[:, a:b + 1])
        if len(x) < 2:
            x = np.array([x[0], x[0] * 1.0000001]) if len(x) else x
            ys = np.repeat(ys, 2, axis=1)[:, :2]
        idx, rtol = thin_lines(x, ys, MAX_GRID_POINTS, MAX_GRID_VALUES)
        rec.line_grid = x[idx]
        rec.line_energies = energies
        rec.line_yields = ys[:, idx]
        rec.line_rtol = rtol
    for p in conts:
        a, b = _support(p.xs)
        x, y = _strict(p.energy[a:b + 1], p.xs[a:b + 1])
        idx, _ = thin_single(x, y, MAX_GRID_POINTS)
        spectra = []
        for e_in, eo, pdf, intt in p.spectra:
            if len(eo) < 2:
                eo, pdf, intt = np.array([0.0, 1.0]), np.array([0.0, 0.0]), 2
            e, v = histogram_to_points(eo, pdf, intt)
            e, v = _thin_spectrum(e, v)
            spectra.append(Spectrum(float(e_in), e, v))
        # consecutive incident energies with identical spectra: keep the ends of the run
        kept = []
        for k, s in enumerate(spectra):
            same_prev = kept and _same(kept[-1], s)
            same_next = k + 1 < len(spectra) and _same(s, spectra[k + 1])
            if same_prev and same_next:
                continue
            kept.append(s)
        kept = thin_spectra(kept)
        rec.continuum.append(Component(f"MT{p.mt // 1000}", x[idx], y[0, idx], kept))
    return rec


SPECTRA_L1 = 0.03            # spectra dropped where interpolation in incident energy is this close


def _eval_points(e, v, x):
    """The table's interpolation of a spectrum at the energies x (0 outside its grid)."""
    out = np.zeros(len(x))
    for k, xx in enumerate(x):
        if e[0] <= xx <= e[-1] and len(e) >= 2:
            lo = len(e) - 2 if xx == e[-1] else min(int(np.searchsorted(e, xx, side="right")) - 1, len(e) - 2)
            out[k] = _interp_rows(e[lo], e[lo + 1], v[lo], v[lo + 1], xx)
    return out


def _l1(e1, v1, e2, v2):
    """Integral of |f1 - f2| over the union of the two grids (trapezoid, linear between points)."""
    x = np.union1d(e1, e2)
    a = np.interp(x, e1, v1, left=0.0, right=0.0)
    b = np.interp(x, e2, v2, left=0.0, right=0.0)
    return float(np.sum(np.diff(x) * 0.5 * (np.abs(a - b)[:-1] + np.abs(a - b)[1:])))


def _interpolated(a, b, e):
    longer = b if len(b.energies) > len(a.energies) else a
    t = (e - a.incident_energy) / (b.incident_energy - a.incident_energy)
    va = _eval_points(a.energies, a.values, longer.energies)
    vb = _eval_points(b.energies, b.values, longer.energies)
    return longer.energies, va + (vb - va) * t


def thin_spectra(spectra, tol=SPECTRA_L1):
    """Drop spectra that interpolation in incident energy between the kept neighbours
    reproduces within tol (integrated absolute difference relative to the area)."""
    n = len(spectra)
    if n <= 2:
        return spectra

    def ok(i, j):
        for c in spectra[i + 1:j]:
            e, v = _interpolated(spectra[i], spectra[j], c.incident_energy)
            area = float(np.sum(np.diff(c.energies) * 0.5 * (c.values[:-1] + c.values[1:])))
            if _l1(e, v, c.energies, c.values) > tol * max(area, 1e-300):
                return False
        return True

    keep = [0]
    i = 0
    while i < n - 1:
        j = i + 1
        while j + 1 < n and ok(i, j + 1):
            j += 1
        keep.append(j)
        i = j
    return [spectra[k] for k in keep]


def _same(s, t):
    return len(s.energies) == len(t.energies) and np.array_equal(s.energies, t.energies) \
        and np.allclose(s.values, t.values, rtol=1e-9, atol=0)
