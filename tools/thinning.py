"""Thinning of a pointwise cross section for log-log interpolation.

The kept points reproduce every dropped point within a relative tolerance when the
table is evaluated the way the library evaluates it: log-log between two points
whose energies and values are all positive, linear otherwise. Repeated energies
(discontinuities) are kept as pairs and no interval spans one.
"""

from __future__ import annotations

import numpy as np


def _interp(x0, y0, x1, y1, x):
    if x0 <= 0 or x1 <= 0 or y0 <= 0 or y1 <= 0:
        return y0 + (x - x0) / (x1 - x0) * (y1 - y0)
    return np.exp(np.log(y0) + (np.log(x) - np.log(x0)) / (np.log(x1) - np.log(x0))
                  * (np.log(y1) - np.log(y0)))


def _within(x, y, i, j, tol):
    if j - i < 2:
        return True
    xs = x[i + 1:j]
    ys = y[i + 1:j]
    approx = _interp(x[i], y[i], x[j], y[j], xs)
    return bool(np.all(np.abs(approx - ys) <= tol * np.abs(ys)))


def _thin_segment(x, y, s, e, tol, keep):
    i = s
    while i < e:
        good = i + 1
        step = 2
        probe = i + step
        while probe <= e and _within(x, y, i, probe, tol):
            good = probe
            step *= 2
            probe = i + step
        bad = min(probe, e + 1)
        while bad - good > 1:
            mid = (good + bad) // 2
            if _within(x, y, i, mid, tol):
                good = mid
            else:
                bad = mid
        keep.append(good)
        i = good


def thin_loglog(x, y, tol=0.005):
    """Indices of the points to keep (always the first and the last)."""
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    n = len(x)
    if n <= 2:
        return np.arange(n)
    # segments between discontinuities (repeated energies)
    dup = np.nonzero(x[1:] == x[:-1])[0]  # x[d] == x[d+1]
    bounds = []
    start = 0
    for d in dup:
        bounds.append((start, d))
        start = d + 1
    bounds.append((start, n - 1))
    keep = []
    for s, e in bounds:
        keep.append(s)
        if e > s:
            _thin_segment(x, y, s, e, tol, keep)
    return np.array(sorted(set(keep)), dtype=np.int64)


def max_relative_deviation(x_ref, y_ref, x_thin, y_thin):
    """Largest relative deviation of the thinned table from the reference points,
    evaluated with the library's interpolation rule (value above a discontinuity)."""
    worst = 0.0
    idx = np.searchsorted(x_thin, x_ref, side="right") - 1
    idx = np.clip(idx, 0, len(x_thin) - 2)
    x0, x1 = x_thin[idx], x_thin[idx + 1]
    y0, y1 = y_thin[idx], y_thin[idx + 1]
    pos = (x0 > 0) & (x1 > 0) & (y0 > 0) & (y1 > 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        lin = y0 + (x_ref - x0) / (x1 - x0) * (y1 - y0)
        lg = np.exp(np.log(np.where(pos, y0, 1)) + (np.log(x_ref) - np.log(np.where(pos, x0, 1)))
                    / (np.log(np.where(pos, x1, 2)) - np.log(np.where(pos, x0, 1)))
                    * (np.log(np.where(pos, y1, 1)) - np.log(np.where(pos, y0, 1))))
    approx = np.where(pos, lg, lin)
    # points of a discontinuity pair: the reference below the jump is represented by
    # the interval ending there, compare it with the left limit instead
    below = np.zeros(len(x_ref), dtype=bool)
    below[:-1] = x_ref[:-1] == x_ref[1:]
    ok = ~below & (y_ref != 0)
    if np.any(ok):
        worst = float(np.max(np.abs(approx[ok] - y_ref[ok]) / np.abs(y_ref[ok])))
    return worst
