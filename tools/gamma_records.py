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
MAX_GRID_VALUES = 50_000     # budget of line-yield values per record (lines x grid points)
MAX_GRID_POINTS = 2000       # budget of points of one grid
SPECTRUM_RTOL = 0.02          # photon-energy thinning of spectra (and 0.02 % of their peak)
WEAK_LINE = 1.0e-2           # a line below this share of the photons and of their energy at every
FOLD_WINDOW = 0.05           # incident energy is folded into a line within 5 % of its energy
WEAK_LINE_STEPS = (1.0e-2, 3.0e-2, 0.1, 0.3)  # raised in turn while a record exceeds its budget
THERMAL_EV = 0.0253          # grid points around it are always kept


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


def _with_thermal(x, idx):
    """The kept indices plus the points of x next to a thermal neutron energy, so that the
    thermal value is exact whatever tolerance the budget forced."""
    k = int(np.searchsorted(x, THERMAL_EV))
    extra = [i for i in (k - 1, k) if 0 <= i < len(x)]
    return np.unique(np.concatenate([idx, extra]).astype(int))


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


def fold_weak_lines(merged, weak=None):
    """Fold weak lines, weakest first, into the nearest line such that every photon folded
    so far stays within FOLD_WINDOW of the energy it is moved to; the photon count is kept.
    A line is weak while it carries less than WEAK_LINE of the photons and of the photon
    energy at every incident energy; a weak line with no such neighbour stays."""
    weak = WEAK_LINE if weak is None else weak
    if len(merged) < 2:
        return merged
    es = np.array([e for e, _, _ in merged])
    ys = np.array([y for _, y, _ in merged], dtype=float)
    tot = ys.sum(axis=0)
    etot = (ys * es[:, None]).sum(axis=0)
    inv_tot = np.where(tot > 0, 1.0 / np.where(tot > 0, tot, 1.0), 0.0)
    inv_etot = np.where(etot > 0, 1.0 / np.where(etot > 0, etot, 1.0), 0.0)

    def importance(k):
        return max(float(np.max(ys[k] * inv_tot)), float(np.max(ys[k] * es[k] * inv_etot)))

    imp = np.array([importance(k) for k in range(len(es))])
    lo, hi = es.copy(), es.copy()          # energy range of the photons each line carries
    alive = np.ones(len(es), dtype=bool)
    changed = True
    while changed:
        changed = False
        for i in np.argsort(imp, kind="stable"):
            if not alive[i] or imp[i] >= weak:
                continue
            cand = np.nonzero(alive)[0]
            cand = cand[cand != i]
            reach = np.maximum(np.abs(es[cand] - lo[i]), np.abs(es[cand] - hi[i]))
            cand = cand[reach <= FOLD_WINDOW * es[cand]]
            if len(cand) == 0:
                continue
            j = cand[np.argmin(np.abs(es[cand] - es[i]))]
            ys[j] += ys[i]
            lo[j], hi[j] = min(lo[j], lo[i]), max(hi[j], hi[i])
            alive[i] = False
            imp[j] = importance(j)
            imp[i] = np.inf
            changed = True
    return [(merged[k][0], ys[k], merged[k][2]) for k in np.nonzero(alive)[0]]


STEP = 1.0e-7                # relative width of the ramp that stands for a step of a density


def histogram_to_points(eo, pdf, intt):
    """Photon energies (from 0 eV, strictly increasing) and densities whose trapezoid integral
    is that of the law; a histogram's steps become ramps of relative width STEP."""
    eo = np.asarray(eo, dtype=float)
    pdf = np.asarray(pdf, dtype=float)
    if intt == 1 and len(eo) >= 2:
        # bin k: (e_k, p_k) .. (e_k+1 (1 - STEP), p_k); merge neighbouring bins of equal density
        es, vs = [eo[0]], [pdf[0]]
        for k in range(len(eo) - 1):
            if k + 1 < len(eo) - 1 and pdf[k + 1] == pdf[k]:
                continue
            es += [eo[k + 1] * (1.0 - STEP), eo[k + 1]]
            vs += [pdf[k], pdf[k + 1] if k + 1 < len(eo) - 1 else 0.0]
        e, v = np.array(es), np.array(vs)
        # the last point closes the last bin
        e, v = e[:-1], v[:-1]
    else:
        e, v = eo.copy(), pdf.copy()
    if e[0] > 0:
        e = np.concatenate([[0.0, e[0] * (1.0 - STEP)], e])
        v = np.concatenate([[0.0, 0.0], v])
    elif e[0] < 0:
        raise ValueError("negative photon energy")
    return e, np.maximum(v, 0.0)


def _sanitize_spectrum(e, v):
    """Strictly increasing energies: of a repeated energy (a step of the density) the first
    copy moves down by STEP, further copies go."""
    keep = np.ones(len(e), dtype=bool)
    for k in range(1, len(e) - 1):
        if e[k - 1] == e[k] == e[k + 1]:
            keep[k] = False
    e, v = e[keep].copy(), v[keep]
    while len(e) > 2 and e[-1] == e[-2]:
        e, v = e[:-1], v[:-1]
    for k in range(len(e) - 1):
        if e[k] == e[k + 1]:
            e[k] = e[k + 1] * (1.0 - STEP) if e[k + 1] > 0 else e[k]
    if np.any(np.diff(e) <= 0):
        keep = np.concatenate([np.diff(e) > 0, [True]])
        e, v = e[keep], v[keep]
    return e, v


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
        idx = thin(e[a:b + 1], v[a:b + 1], SPECTRUM_RTOL, 2e-4)
        keep[a + idx] = True
    return e[keep], v[keep]


def build_record(name, photons, sources=""):
    lines = [p for p in photons.productions if p.kind == "line" and np.any(p.xs > 0)]
    conts = [p for p in photons.productions if p.kind == "continuum" and np.any(p.xs > 0)]
    rec = GammaRecord(name, None, np.zeros(0), np.zeros((0, 0)), [], sources=sources,
                      capture_thermal=float(np.interp(0.0253, photons.grid, photons.capture)),
                      capture_q=float(photons.capture_q))
    if lines:
        unfolded = merge_lines(lines)
        grid = lines[0].energy
        # weak lines are folded harder before the grid tolerance is allowed to grow
        for k, weak in enumerate(WEAK_LINE_STEPS):
            merged = fold_weak_lines(unfolded, weak)
            energies = np.array([e for e, _, _ in merged])
            ys = np.array([xs for _, xs, _ in merged])
            a, b = _support(ys)
            x, ys = _strict(grid[a:b + 1], ys[:, a:b + 1])
            if len(x) < 2:
                x = np.array([x[0], x[0] * 1.0000001]) if len(x) else x
                ys = np.repeat(ys, 2, axis=1)[:, :2]
            last = k == len(WEAK_LINE_STEPS) - 1
            idx, rtol = thin_lines(x, ys, MAX_GRID_POINTS if last else 10**12, MAX_GRID_VALUES if last else 10**12)
            if last or (len(idx) <= MAX_GRID_POINTS and len(idx) * len(ys) <= MAX_GRID_VALUES):
                break
        idx = _with_thermal(x, idx)
        rec.line_grid = x[idx]
        rec.line_energies = energies
        rec.line_yields = ys[:, idx]
        rec.line_rtol = rtol
    for p in conts:
        a, b = _support(p.xs)
        x, y = _strict(p.energy[a:b + 1], p.xs[a:b + 1])
        idx, _ = thin_single(x, y, MAX_GRID_POINTS)
        idx = _with_thermal(x, idx)
        spectra = []
        for e_in, eo, pdf, intt in p.spectra:
            if len(eo) < 2:
                eo, pdf, intt = np.array([0.0, 1.0]), np.array([0.0, 0.0]), 2
            e, v = histogram_to_points(eo, pdf, intt)
            e, v = _sanitize_spectrum(*_thin_spectrum(*_sanitize_spectrum(e, v)))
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
    x = np.asarray(x, dtype=float)
    out = np.zeros(len(x))
    if len(e) < 2:
        return out
    m = (x >= e[0]) & (x <= e[-1])
    xm = x[m]
    lo = np.minimum(np.searchsorted(e, xm, side="right") - 1, len(e) - 2)
    lo[xm == e[-1]] = len(e) - 2
    out[m] = _interp_rows(e[lo], e[lo + 1], v[lo], v[lo + 1], xm)
    return out


def _cdf(e, v, x):
    """Cumulative integral (trapezoid) of the spectrum (e, v) at the energies x."""
    c = np.concatenate([[0.0], np.cumsum(np.diff(e) * 0.5 * (v[:-1] + v[1:]))])
    return np.interp(x, e, c)


def _distance(e1, v1, e2, v2):
    """Largest difference of the cumulative distributions relative to the total, and the
    relative difference of the mean energies."""
    x = np.union1d(e1, e2)
    c1, c2 = _cdf(e1, v1, x), _cdf(e2, v2, x)
    total = max(c2[-1], 1e-300)
    m1 = float(np.sum(np.diff(e1) * 0.5 * (v1[:-1] * e1[:-1] + v1[1:] * e1[1:])))
    m2 = float(np.sum(np.diff(e2) * 0.5 * (v2[:-1] * e2[:-1] + v2[1:] * e2[1:])))
    return float(np.max(np.abs(c1 - c2))) / total, abs(m1 - m2) / max(abs(m2), 1e-300)


def _interpolated(a, b, e):
    longer = b if len(b.energies) > len(a.energies) else a
    t = (e - a.incident_energy) / (b.incident_energy - a.incident_energy)
    va = _eval_points(a.energies, a.values, longer.energies)
    vb = _eval_points(b.energies, b.values, longer.energies)
    return longer.energies, va + (vb - va) * t


def thin_spectra(spectra, tol=SPECTRA_L1):
    """Drop spectra that interpolation in incident energy between the kept neighbours
    reproduces: cumulative distributions within tol, mean photon energy within tol / 2."""
    n = len(spectra)
    if n <= 2:
        return spectra

    def ok(i, j):
        for c in spectra[i + 1:j]:
            e, v = _interpolated(spectra[i], spectra[j], c.incident_energy)
            dist, dmean = _distance(e, v, c.energies, c.values)
            if dist > tol or dmean > tol / 2:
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
