"""Compact exact codes for arrays of doubles (tables whose values have few significant digits).

An array is stored as `width` little-endian bytes per value, code c = M * count + (p - pmin):
the value is M * base**p, rebuilt by one exact operation, so decoding gives the very same
double. Base 10: M * 10**p for p >= 0, M / 10**-p for p < 0 (M < 2**53 and both operands
exact, so the one correctly rounded operation returns the double nearest the decimal, as
parsing it would); base 2: ldexp(M, p); MEGA: that decimal times 1e6 (energies read in MeV
and converted to eV, rebuilt by the same two operations). An array that neither base holds in fewer than 8 bytes
per value is stored raw (width 8, base 0). Every array is decoded back here and compared bit
for bit before it is accepted.
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

POW10 = [10.0 ** k for k in range(23)]  # exact doubles
MEGA = 6  # base code of decimals times 1e6
MAX_M = 2 ** 53


@dataclass(frozen=True)
class Form:
    width: int   # bytes per value
    base: int    # 10, 2, or 0 (raw little-endian doubles)
    pmin: int
    count: int   # number of exponents, pmin .. pmin + count - 1


def decode(data: bytes, form: Form, n: int) -> np.ndarray:
    raw = np.frombuffer(data, dtype=np.uint8, count=n * form.width).reshape(n, form.width)
    if form.base == 0:
        return raw.copy().view("<f8").ravel()
    c = np.zeros(n, dtype=np.uint64)
    for b in range(form.width):
        c |= raw[:, b].astype(np.uint64) << np.uint64(8 * b)
    m = (c // np.uint64(form.count)).astype(np.float64)
    p = (c % np.uint64(form.count)).astype(np.int64) + form.pmin
    if form.base == 2:
        return np.ldexp(m, p)
    out = np.empty(n)
    for e in np.unique(p):
        sel = p == e
        out[sel] = m[sel] * POW10[e] if e >= 0 else m[sel] / POW10[-e]
    return out * 1e6 if form.base == MEGA else out


def _decimal(x: np.ndarray):
    """(M, p) with the fewest digits that rebuild x exactly, or None."""
    m = np.zeros(len(x), dtype=np.float64)
    p = np.zeros(len(x), dtype=np.int64)
    done = x == 0.0
    for e in range(22, -23, -1):
        if done.all():
            break
        with np.errstate(over="ignore", invalid="ignore"):
            cand = np.rint(x / POW10[e]) if e >= 0 else np.rint(x * POW10[-e])
            back = cand * POW10[e] if e >= 0 else cand / POW10[-e]
        ok = ~done & (cand < MAX_M) & (back == x)
        m[ok], p[ok] = cand[ok], e
        done |= ok
    return (m.astype(np.uint64), p) if done.all() else None


def _decimal_mega(x: np.ndarray):
    """(M, p) of decimals that times 1e6 give x exactly (the nearest doubles to x / 1e6 tried),
    or None."""
    y = x / 1e6
    m = np.zeros(len(x), dtype=np.float64)
    p = np.zeros(len(x), dtype=np.int64)
    done = x == 0.0
    for cand in (y, np.nextafter(y, 0.0), np.nextafter(y, np.inf)):
        for e in range(22, -23, -1):
            if done.all():
                break
            with np.errstate(over="ignore", invalid="ignore"):
                mm = np.rint(cand / POW10[e]) if e >= 0 else np.rint(cand * POW10[-e])
                back = (mm * POW10[e] if e >= 0 else mm / POW10[-e]) * 1e6
            ok = ~done & (mm < MAX_M) & (back == x)
            m[ok], p[ok] = mm[ok], e
            done |= ok
    return (m.astype(np.uint64), p) if done.all() else None


def _binary(x: np.ndarray):
    frac, e = np.frexp(x)
    i = (frac * 2.0 ** 53).astype(np.uint64)
    tz = np.zeros(len(x), dtype=np.int64)
    nz = i != 0
    low = i[nz] & (~i[nz] + np.uint64(1))
    tz[nz] = np.log2(low.astype(np.float64)).astype(np.int64)
    m = i >> tz.astype(np.uint64)
    p = e.astype(np.int64) - 53 + tz
    p[~nz] = p[nz].min() if nz.any() else 0
    return m, p


def _pack(m, p, base):
    pmin = int(p.min()) if len(p) else 0
    count = int(p.max()) - pmin + 1 if len(p) else 1
    if int(m.max(initial=0)) >= MAX_M or count > 65535 or not -32768 <= pmin <= 32767:
        return None
    c = m * np.uint64(count) + (p - pmin).astype(np.uint64)
    top = int(c.max(initial=0))
    width = max(1, (top.bit_length() + 7) // 8)
    if width >= 8:
        return None
    data = c.astype("<u8").view(np.uint8).reshape(-1, 8)[:, :width].tobytes()
    return data, Form(width, base, pmin, count)


def encode(values) -> tuple[bytes, Form]:
    """The shortest exact code of an array of finite doubles >= 0 (raw doubles otherwise)."""
    x = np.ascontiguousarray(values, dtype="<f8")
    best = (x.tobytes(), Form(8, 0, 0, 1))
    if len(x) and np.all(np.isfinite(x)) and np.all(x >= 0.0) and not np.any(np.signbit(x)):
        for base, split in ((10, _decimal), (2, _binary), (MEGA, _decimal_mega)):
            if base == MEGA and best[1].width < 8:
                break
            mp = split(x)
            packed = _pack(*mp, base) if mp is not None else None
            if packed is not None and packed[1].width < best[1].width:
                best = packed
    data, form = best
    back = decode(data, form, len(x))
    if back.view("<u8").tobytes() != x.view("<u8").tobytes():
        raise AssertionError(f"code {form} does not round-trip")
    return data, form
