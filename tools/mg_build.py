"""Collapse of the cached fine multigroup sets (175n/42g, P5) onto the shipped broad
structure, and the archive the module embeds.

The archive holds two members: `multigroup.bin` (float32 values) and `multigroup_rows.bin`
(IEEE half-precision values, uint16), the nuclides' transfer moments.

Per nuclide (neutron data), float32 values in one stream, at the offset of its index entry:

    total[Gn]                                 broad group totals (b), infinite dilution
    scatter[Gn]                               P0 sums of the neutron targets of each row: the
                                              reader adds the rounding of the half-precision
                                              row to its own group's term (the neutron balance
                                              of a weak absorber amplifies it: thermal water
                                              scatters 160 times what it absorbs)
    Gn rows, per moment l = 0..L:             transfer moments from broad neutron group g
      first, count, scale                     into coupled groups first .. first+count-1
                                              (neutron scattering incl. multiplicities and
                                              thermal upscatter, photon production)
    bondarenko: [x][g][s]                     f-factors of total, elastic, capture for broad
                                              groups ss_first .. ss_last and every sigma0
    F fine rows: total, then per moment l:    the top F fine source groups, targets collapsed
      first, count, scale                     onto the broad groups

The count moments of every band are half-precision values h in the second member (the
nuclide's from its entry's rows_offset on, broad rows then fine rows, in order), m = scale * h,
scale a power of two putting the band's largest value in [32752, 65504].

Per element (photon data, Z = 1..100):

    total[Gg]; Gg rows: first, count, m[l][k] (coupled target indices)

Integers (first, count) are stored as exact float32 values. Coupled indices: neutron groups
0..Gn-1 from the top, then photon groups Gn..Gn+Gg-1 from the top.

Half precision keeps 11 significant bits (relative rounding at most 2.4e-4) and, below the
band's largest value, normal numbers down to 2e-9 of it: the rows take half the room of
float32. On the validation stacks of bench/transport_vs_openmc.py (and concrete with neutron
lines from 1.2 to 6 MeV) the fine rows in half precision moved the doses by at most 1.4e-4,
the broad rows by at most a further 1.2e-4 (without the scatter sums, 0.9 %).

`--structure fine` builds the fine master itself (175 neutron and 42 photon groups, P5, no
separate fine rows) for checking the shipped structure against it; it is never shipped.
"""

from __future__ import annotations

import datetime as dt
import io
import re
import tarfile
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

import gendf

LEGENDRE = 3
# Broad neutron bounds (eV, descending): the 47-group BUGLE-type structure (a subset of
# VITAMIN-J; the top is VITAMIN-J's) with every VITAMIN-J bound from 1 to 5 MeV, where the
# resonances of oxygen, silicon and the other light nuclides lie and where most neutron lines
# fall. A line's collided neutrons start in its own group, below the line: in a wide group
# they took the group's average cross sections (BUGLE's 1.92-2.23 MeV group: 2 MeV neutrons
# through 50 cm of concrete at 1.135 of the fine master and 1.147 of OpenMC; 4 MeV 1.153 of
# the fine master). With VITAMIN-J's groups there, 0.998-0.999 of the fine master for lines
# from 1.2 to 4 MeV and 1.009 of OpenMC at 2 MeV (measured by
# bench/multigroup_fine_vs_shipped.py; every second bound only: 2 MeV 1.070).
NEUTRON_BOUNDS = [
    1.9640e+07, 1.4191e+07, 1.2214e+07, 1.0000e+07, 8.6071e+06, 7.4082e+06, 6.0653e+06,
    4.9659e+06, 4.7237e+06, 4.4933e+06, 4.0657e+06, 3.6788e+06, 3.3287e+06, 3.1664e+06,
    3.0119e+06, 2.8650e+06, 2.7253e+06, 2.5924e+06, 2.4660e+06, 2.3852e+06, 2.3653e+06,
    2.3457e+06, 2.3069e+06, 2.2313e+06, 2.1225e+06, 2.0190e+06, 1.9205e+06, 1.8268e+06,
    1.7377e+06, 1.6530e+06, 1.5724e+06, 1.4957e+06, 1.4227e+06, 1.3534e+06, 1.2873e+06,
    1.2246e+06, 1.1648e+06, 1.1080e+06, 1.0026e+06, 8.2085e+05, 7.4274e+05, 6.0810e+05,
    4.9787e+05, 3.6883e+05, 2.9720e+05, 1.8316e+05, 1.1109e+05, 6.7379e+04, 4.0868e+04,
    3.1828e+04, 2.6058e+04, 2.4176e+04, 2.1875e+04, 1.5034e+04, 7.1017e+03, 3.3546e+03,
    1.5846e+03, 454, 214.45, 101.3, 37.267, 10.677, 5.0435, 1.8554, 0.87642, 0.41399, 0.1,
    1e-05]
# Broad photon bounds (eV, descending): BUGLE-type 20 groups with 1.33 MeV (Co-60's upper
# line; the lower one then lies in a group of its own width) and 0.8, 0.6, 0.4, 0.2 MeV
# (scattered photons), a subset of the 42 (photons above 20 MeV, which no neutron below
# 20 MeV makes in any number, are left out). Co-60 through the validation stacks: 1.015-1.040
# of OpenMC with the 20 BUGLE groups, 0.989-1.017 with these 25 (fine master: 1.001-1.037).
PHOTON_BOUNDS = [2e7, 1.4e7, 1e7, 8e6, 7e6, 6e6, 5e6, 4e6, 3e6, 2.5e6, 2e6, 1.5e6, 1.33e6, 1e6,
                 8e5, 7e5, 6e5, 4.5e5, 4e5, 3e5, 2e5, 1.5e5, 1e5, 6e4, 3e4, 1e4]
THERMAL_TOP = 5.0435          # eV: free-gas (MT221) scattering below, static elastic above
FINE_ROW_MIN_EV = 4.9659e6    # fine first-collision rows for fine source groups above this,
# where a broad group holds several fine ones (from 1 to 5 MeV the broad groups are VITAMIN-J's
# and their own rows are the fine rows). A broad group's row for a 2 MeV source in BUGLE's
# groups put 2 MeV neutrons through 30 cm of water at 1.19 of OpenMC and through 50 cm of
# concrete at 1.30
SS_TOL = 1e-3                 # broad groups whose f-factors stay within this of 1 are not stored
ROW_TAIL = 1e-6               # band ends: drop moments below this fraction of the row's P0 sum


def _match(fine_desc: np.ndarray, bounds: list[float]) -> list[int]:
    """Index of each broad bound in the fine descending bounds (relative match 1e-4)."""
    out = []
    for b in bounds:
        k = int(np.argmin(np.abs(fine_desc / b - 1)))
        if abs(fine_desc[k] / b - 1) > 1e-4:
            raise ValueError(f"bound {b} is not a fine bound")
        out.append(k)
    return out


@dataclass
class Fine:
    """A nuclide's fine set, groups descending (index 0 = top)."""
    key: str
    za: int
    awr: float
    egn: np.ndarray            # descending bounds
    egg: np.ndarray
    sigz: list
    phi: np.ndarray            # [nz][ng]
    tot: np.ndarray            # [nz][ng] (thermal groups with the free-gas elastic)
    el: np.ndarray             # [nz][ng]
    cap: np.ndarray            # [nz][ng]
    m: np.ndarray              # [l][from][to] coupled targets (ng + ngg), infinite dilution
    mts6: list = field(default_factory=list)
    mts16: list = field(default_factory=list)


def load_fine(path: Path, key: str, nl: int | None = None) -> Fine:
    nl = LEGENDRE + 1 if nl is None else nl
    g = gendf.Gendf.read(path)
    ng, ngg = len(g.egn) - 1, len(g.egg) - 1
    nz = len(g.sigz)
    rev = slice(None, None, -1)

    def vec(mt):
        if (3, mt) not in g.sections:
            return np.zeros((nz, ng)), np.zeros((nz, ng))
        f, x = g.vector(3, mt)
        if f.shape[0] < nz:
            f = np.repeat(f[:1], nz, 0)
            x = np.repeat(x[:1], nz, 0)
        return f, x

    phi, tot = vec(1)
    _, el = vec(2)
    _, cap = vec(102)
    _, fg = vec(221)
    nth = int(np.sum(g.egn[1:] <= THERMAL_TOP * (1 + 1e-6)))   # ascending thermal groups
    # thermal groups: the free-gas elastic replaces the static one
    tot = tot.copy()
    tot[:, :nth] += fg[:, :nth] - el[:, :nth]
    m = np.zeros((nl, ng, ng + ngg))
    mts6 = g.mts(6)
    for mt in mts6:
        a, _ = g.dense_matrix(6, mt, ng, ng, 0, nl)
        if mt == 2 and 221 in mts6:
            a[:, :nth, :] = 0.0
        if mt == 221:
            a[:, nth:, :] = 0.0
        m[:a.shape[0], :, :ng] += a
    mts16 = g.mts(16)
    for mt in mts16:
        a, _ = g.dense_matrix(16, mt, ng, ngg, 0, nl)
        m[:a.shape[0], :, ng:] += a
    # to descending order: from and the two target blocks
    m = np.concatenate([m[:, rev, :ng][:, :, rev], m[:, rev, ng:][:, :, rev]], axis=2)
    return Fine(key, int(g.za), g.awr, g.egn[rev].copy(), g.egg[rev].copy(), list(g.sigz),
                phi[:, rev], tot[:, rev], el[:, rev], cap[:, rev], m, mts6, mts16)


@dataclass
class Broad:
    total: np.ndarray          # [Gn]
    m: np.ndarray              # [l][Gn][Gn+Gg]
    ss_first: int = -1
    ss: np.ndarray | None = None   # [3][g][s]
    fine_total: np.ndarray | None = None   # [F]
    fine_m: np.ndarray | None = None       # [l][F][Gn+Gg]


def _target_collapse(m: np.ndarray, nb: list[int], pb: list[int], ng: int) -> np.ndarray:
    """Sum fine targets into broad targets (neutron block then photon block)."""
    gn, gg = len(nb) - 1, len(pb) - 1
    out = np.zeros(m.shape[:-1] + (gn + gg,))
    for G in range(gn):
        out[..., G] = m[..., nb[G]:nb[G + 1]].sum(-1)
    for G in range(gg):
        out[..., gn + G] = m[..., ng + pb[G]:ng + pb[G + 1]].sum(-1)
    return out


def collapse(f: Fine, weight: np.ndarray | None = None) -> Broad:
    """Broad constants with the GROUPR flux (or `weight`[ng], a spectrum per unit lethargy
    times the group's lethargy width, i.e. a group flux) within each broad group."""
    nb = _match(f.egn, NEUTRON_BOUNDS)
    pb = _match(f.egg, PHOTON_BOUNDS)
    ng = len(f.egn) - 1
    gn = len(nb) - 1
    mt = _target_collapse(f.m, nb, pb, ng)       # [l][fine from][broad to]
    nz = len(f.sigz)
    rr = np.zeros((nz, 3, gn))
    total = np.zeros(gn)
    mm = np.zeros((mt.shape[0], gn, mt.shape[2]))
    for G in range(gn):
        s = slice(nb[G], nb[G + 1])
        w0 = f.phi[0, s] if weight is None else weight[s]
        w0 = w0 / w0.sum() if w0.sum() > 0 else np.full(len(w0), 1.0 / len(w0))
        total[G] = (w0 * f.tot[0, s]).sum()
        mm[:, G, :] = np.einsum("f,lft->lt", w0, mt[:, s, :])
        for z in range(nz):
            w = f.phi[z, s] / f.phi[z, s].sum() if f.phi[z, s].sum() > 0 else w0
            rr[z, 0, G] = (w * f.tot[z, s]).sum()
            rr[z, 1, G] = (w * f.el[z, s]).sum()
            rr[z, 2, G] = (w * f.cap[z, s]).sum()
    b = Broad(total, mm)
    if nz > 1:
        with np.errstate(invalid="ignore", divide="ignore"):
            ff = np.where(rr[:1] > 0, rr / rr[:1], 1.0)      # [z][x][G]
        ff = np.transpose(ff, (1, 2, 0))                    # [x][G][z]
        dev = np.abs(ff - 1).max(axis=(0, 2))
        gs = np.nonzero(dev > SS_TOL)[0]
        if len(gs):
            b.ss_first = int(gs[0])
            b.ss = ff[:, gs[0]:gs[-1] + 1, :]
    nfine = int(np.sum(f.egn[1:] >= FINE_ROW_MIN_EV * (1 - 1e-6)))
    b.fine_total = f.tot[0, :nfine].copy()
    b.fine_m = mt[:, :nfine, :].copy()
    return b


def encode_rows(m: np.ndarray, tail: float | None = None) -> list[np.ndarray]:
    """[l][from][to] -> per row and moment: first, count, m[l][first:first+count]; the band
    of each moment drops end values below `tail` times the row's P0 sum."""
    tail = ROW_TAIL if tail is None else tail
    out = []
    for g in range(m.shape[1]):
        scale = np.abs(m[0, g, :]).sum()
        for l in range(m.shape[0]):
            r = m[l, g, :]
            nz = np.nonzero(np.abs(r) > tail * scale)[0] if scale > 0 else []
            if len(nz) == 0:
                out.append(np.array([0.0, 0.0]))
                continue
            first, count = int(nz[0]), int(nz[-1] - nz[0] + 1)
            out.append(np.array([first, count], dtype=np.float64))
            out.append(r[first:first + count])
    return out


def half_scale(v: np.ndarray) -> float:
    """Power of two putting the largest |v| in [32752, 65504] (0 for an all-zero band)."""
    top = float(np.abs(v).max()) if len(v) else 0.0
    if top == 0.0:
        return 0.0
    return float(2.0 ** np.ceil(np.log2(top / 65504.0)))


def encode_halves(v: np.ndarray) -> tuple[float, np.ndarray]:
    """(scale, half-precision values) with v ~ scale * halves."""
    scale = half_scale(v)
    if scale == 0.0:
        return 0.0, np.zeros(len(v), dtype="<f2")
    h = (np.asarray(v, np.float64) / scale).astype("<f2")
    if not np.all(np.isfinite(h)):
        raise ValueError("half-precision overflow")
    return scale, h


def encode_half_rows(m: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Banded rows [l][from][to] with half-precision values: (float32 stream: per row and
    moment first, count, scale; the half values of every band in order)."""
    floats, halves = [], []
    parts = encode_rows(m)
    i = 0
    while i < len(parts):
        first, count = parts[i]
        band = parts[i + 1] if count > 0 else np.zeros(0)
        scale, h = encode_halves(band)
        floats.append(np.array([first, count, scale]))
        halves.append(h)
        i += 2 if count > 0 else 1
    f = np.concatenate(floats) if floats else np.zeros(0)
    h = np.concatenate(halves) if halves else np.zeros(0, dtype="<f2")
    return f, h.astype("<f2")


def encode_nuclide(b: Broad) -> tuple[np.ndarray, np.ndarray]:
    """(float32 stream, half-precision stream) of one nuclide."""
    rows_f, rows_h = encode_half_rows(b.m)
    gn = len(b.total)
    parts, halves = [b.total, b.m[0, :, :gn].sum(-1), rows_f], [rows_h]
    if b.ss is not None:
        parts.append(b.ss.ravel())
    for k in range(len(b.fine_total)):
        f, h = encode_half_rows(b.fine_m[:, k:k + 1, :])
        parts += [np.array([b.fine_total[k]]), f]
        halves.append(h)
    return np.concatenate(parts).astype("<f4"), np.concatenate(halves).astype("<f2")


def photon_element(path: Path, nl: int | None = None):
    """Broad photon total [Gg] and transfer [l][Gg][Gn+Gg] of one element."""
    nl = LEGENDRE + 1 if nl is None else nl
    g = gendf.Gendf.read(path)
    ngg = len(g.egn) - 1    # GAMINR writes the photon groups as the 'neutron' structure
    rev = slice(None, None, -1)
    fl, tot = g.vector(23, 501)
    flux = fl[0]
    m = np.zeros((nl, ngg, ngg))
    for mt in (502, 504, 516):
        if (26, mt) in g.sections:
            a, _ = g.dense_matrix(26, mt, ngg, ngg, 0, nl)
            m[:a.shape[0]] += a
    flux, tot, m = flux[rev], tot[0][rev], m[:, rev, :][:, :, rev]
    egg = np.array(sorted(PHOTON_BOUNDS_FINE, reverse=True))
    pb = _match(egg, PHOTON_BOUNDS)
    gg = len(pb) - 1
    gn = len(NEUTRON_BOUNDS) - 1
    total = np.zeros(gg)
    mm = np.zeros((nl, gg, gn + gg))
    for G in range(gg):
        s = slice(pb[G], pb[G + 1])
        # 1/E inside each broad group: GAMINR's own weight rises steeply with energy
        w = np.log(egg[s] / egg[pb[G] + 1:pb[G + 1] + 1])
        w = w / w.sum()
        total[G] = (w * tot[s]).sum()
        for H in range(gg):
            mm[:, G, gn + H] = np.einsum("f,lft->l", w, m[:, s, pb[H]:pb[H + 1]])
    return total, mm


# VITAMIN-J / GROUPR igg=10 photon bounds (GAMINR writes 1e12 for them in its header)
PHOTON_BOUNDS_FINE = [
    1e3, 1e4, 2e4, 3e4, 4.5e4, 6e4, 7e4, 7.5e4, 1e5, 1.5e5, 2e5, 3e5, 4e5, 4.5e5, 5.1e5, 5.12e5,
    6e5, 7e5, 8e5, 1e6, 1.33e6, 1.34e6, 1.5e6, 1.66e6, 2e6, 2.5e6, 3e6, 3.5e6, 4e6, 4.5e6, 5e6,
    5.5e6, 6e6, 6.5e6, 7e6, 7.5e6, 8e6, 1e7, 1.2e7, 1.4e7, 2e7, 3e7, 5e7]

# Structures the archive can be built in: the shipped one, and the fine master (the fine
# sets' own 175 neutron and 42 photon groups, P5, no separate fine rows), which serves only
# to measure the shipped structure against.
SHIPPED = dict(neutron=list(NEUTRON_BOUNDS), photon=list(PHOTON_BOUNDS), legendre=LEGENDRE,
               fine_row_min_ev=FINE_ROW_MIN_EV)
# BUGLE's 47 neutron and 20 photon groups, the library's structure before the fine-master
# comparison (docs/transport.md), kept to reproduce it.
BUGLE_NEUTRON = [b for b in NEUTRON_BOUNDS if b >= 4.9659e6 or b <= 1.0026e6 or b in (
    3.6788e6, 3.0119e6, 2.7253e6, 2.4660e6, 2.3653e6, 2.3457e6, 2.2313e6, 1.9205e6, 1.6530e6,
    1.3534e6)]
BUGLE_PHOTON = [b for b in PHOTON_BOUNDS if b not in (1.33e6, 8e5, 6e5, 4e5, 2e5)]
STRUCTURES = {
    "shipped": SHIPPED,
    "bugle": dict(SHIPPED, neutron=BUGLE_NEUTRON, photon=BUGLE_PHOTON, fine_row_min_ev=1.0e6),
    "fine": dict(neutron=None, photon=sorted(PHOTON_BOUNDS_FINE, reverse=True), legendre=5,
                 fine_row_min_ev=float("inf")),
}
STRUCTURE = "shipped"


def set_structure(name: str, fine_neutron_bounds=None, add_neutron=(), add_photon=()) -> None:
    """Select the structure the collapse, the index and the validator use (neutron bounds
    None: the fine sets' own, given as `fine_neutron_bounds`, descending); `add_neutron` and
    `add_photon` are further fine bounds (eV) for trying structures out."""
    global NEUTRON_BOUNDS, PHOTON_BOUNDS, LEGENDRE, FINE_ROW_MIN_EV, STRUCTURE
    st = STRUCTURES[name]
    nb = st["neutron"]
    if nb is None:
        if fine_neutron_bounds is None:
            raise ValueError(f"structure {name} takes the fine sets' neutron bounds")
        nb = [float(x) for x in fine_neutron_bounds]
    NEUTRON_BOUNDS = sorted(set(float(x) for x in nb) | set(float(x) for x in add_neutron), reverse=True)
    PHOTON_BOUNDS = sorted(set(float(x) for x in st["photon"]) | set(float(x) for x in add_photon),
                           reverse=True)
    LEGENDRE, FINE_ROW_MIN_EV, STRUCTURE = st["legendre"], st["fine_row_min_ev"], name
    if add_neutron or add_photon:
        STRUCTURE = f"{name} with more bounds"


def read_done(cache: Path):
    """{key: (info dict, gendf path)} of the finished jobs."""
    out = {}
    for d in sorted(p for p in cache.iterdir() if p.is_dir() and not p.name.startswith("njoy-")):
        if (d / "DONE").exists() and (d / f"{d.name}.gendf.xz").exists():
            info = {}
            for ln in (d / "DONE").read_text().splitlines():
                if ": " in ln:
                    k, v = ln.split(": ", 1)
                    info[k] = v
            out[d.name] = (info, d / f"{d.name}.gendf.xz")
    return out


def read_failed(cache: Path):
    out = {}
    for d in sorted(p for p in cache.iterdir() if p.is_dir()):
        if (d / "FAILED").exists():
            lines = (d / "FAILED").read_text().splitlines()
            reason = next((ln.split(": ", 1)[1] for ln in lines if ln.startswith("reason: ")), "?")
            out[d.name] = reason
    return out


# Collapse weight of the light nuclides (Z <= LIGHT_Z_MAX): the collided neutron spectrum of
# an infinite ordinary concrete (without potassium) around a 14.1 MeV source, from the fine
# set itself (tools/mg_weighting.py measured it: broad/fine infinite-medium neutron dose
# 1.000-1.001 in water and concrete, against 0.988-0.989 with GROUPR's weight; heavier
# nuclides keep GROUPR's weight, which does better in iron and lead: 1.076 and 1.023
# against 1.131 and 1.084).
LIGHT_Z_MAX = 20
CONCRETE = {
    "H1": 0.013742, "C12": 0.000115, "O16": 0.045919, "Na23": 0.000916, "Mg24": 0.0000568,
    "Mg25": 0.0000072, "Mg26": 0.0000079, "Al27": 0.001024, "Si28": 0.013850,
    "Si29": 0.000703, "Si30": 0.000464, "Ca40": 0.001443, "Ca42": 0.0000096,
    "Ca44": 0.000031, "Fe54": 0.0000093, "Fe56": 0.000146, "Fe57": 0.0000034}


def representative_spectrum(cache: Path, dens: dict | None = None, source_ev: float = 14.1e6):
    """Fine collided neutron flux of an infinite medium (P0) per unit source, or None when a
    nuclide of it is not in the cache yet."""
    dens = CONCRETE if dens is None else dens
    fines = {}
    for k in dens:
        p = cache / k / f"{k}.gendf.xz"
        if not (cache / k / "DONE").exists():
            return None
        fines[k] = load_fine(p, k, nl=1)
    egn = next(iter(fines.values())).egn
    ng = len(egn) - 1
    tot = np.zeros(ng)
    m0 = np.zeros((ng, ng))
    for k, n in dens.items():
        tot += n * fines[k].tot[0]
        m0 += n * fines[k].m[0, :, :ng]
    g = int(np.nonzero((egn[1:] < source_ev) & (egn[:-1] >= source_ev))[0][0])
    return np.linalg.solve(np.diag(tot) - m0.T, m0[g] / tot[g])


def _f32_exact(x: float) -> bool:
    return float(np.float32(x)) == x


def _member(tf: tarfile.TarFile, name: str, data: bytes) -> None:
    ti = tarfile.TarInfo(name)
    ti.size = len(data)
    ti.mtime = 0
    ti.uname = ti.gname = ""
    tf.addfile(ti, io.BytesIO(data))


def build(cache: Path, out: Path, ndata: Path, args=None):
    """Collapse every finished nuclide and element and write the archive, its index and the
    provenance note beside it. `args.structure` picks the structure (default the shipped
    one), `args.elements` (comma-separated symbols) limits the build to those elements'
    nuclides and photon data."""
    import ndata_sources as nds
    done = read_done(cache)
    failed = read_failed(cache)
    structure = getattr(args, "structure", None) or "shipped"
    wanted = [x for x in (getattr(args, "elements", "") or "").split(",") if x]
    if wanted:
        zs = {nds.SYMBOLS.index(x) for x in wanted}
        done = {k: v for k, v in done.items()
                if (int(k[1:]) in zs if re.fullmatch(r"g\d{3}", k)
                    else re.match(r"[A-Z][a-z]?", k).group(0) in wanted)}
    extra = dict(add_neutron=[float(x) for x in (getattr(args, "add_neutron", "") or "").split(",") if x],
                 add_photon=[float(x) for x in (getattr(args, "add_photon", "") or "").split(",") if x])
    if STRUCTURES[structure]["neutron"] is None:
        first = next(k for k in sorted(done) if not re.fullmatch(r"g\d{3}", k))
        set_structure(structure, load_fine(done[first][1], first, nl=1).egn, **extra)
    else:
        set_structure(structure, **extra)
    stream: list[np.ndarray] = []
    halves: list[np.ndarray] = []
    pos = hpos = 0
    nuclides, elements, problems = [], [], {}
    ss_sigz = None
    fine_bounds = None
    light_weight = representative_spectrum(cache) if structure != "fine" else None
    if light_weight is None and structure != "fine":
        print("the concrete spectrum needs nuclides not processed yet: GROUPR weight for all")
    for key in sorted(k for k in done if not re.fullmatch(r"g\d{3}", k)):
        info, path = done[key]
        try:
            f = load_fine(path, key)
            light = light_weight is not None and f.za // 1000 <= LIGHT_Z_MAX
            b = collapse(f, light_weight if light else None)
        except Exception as e:  # noqa: BLE001
            problems[key] = f"collapse failed: {e}"
            continue
        if fine_bounds is None:
            nf = len(b.fine_total)
            fine_bounds = [float(x) for x in f.egn[:nf + 1]]
        if b.ss is not None:
            if ss_sigz is None:
                ss_sigz = [float(s) for s in f.sigz]
            elif [float(s) for s in f.sigz] != ss_sigz:
                problems[key] = "sigma0 list differs"
                continue
        v, h = encode_nuclide(b)
        if not (np.all(np.isfinite(v)) and np.all(np.isfinite(h))):
            problems[key] = "non-finite constants"
            continue
        nuclides.append(dict(key=key, za=f.za, awr=f.awr, offset=pos, size=len(v), light=light,
                             ss_first=b.ss_first, ss_count=0 if b.ss is None else b.ss.shape[1],
                             fine=len(b.fine_total), rows_offset=hpos, info=info, mts6=f.mts6,
                             mts16=f.mts16))
        stream.append(v)
        halves.append(h)
        pos += len(v)
        hpos += len(h)
    for key in sorted(k for k in done if re.fullmatch(r"g\d{3}", k)):
        info, path = done[key]
        try:
            total, m = photon_element(path)
        except Exception as e:  # noqa: BLE001
            problems[key] = f"collapse failed: {e}"
            continue
        parts = [total] + encode_rows(m)
        v = np.concatenate(parts).astype("<f4")
        elements.append(dict(z=int(key[1:]), offset=pos, size=len(v), info=info))
        stream.append(v)
        pos += len(v)
    blob = np.concatenate(stream).astype("<f4").tobytes() if stream else b""
    # at least one value: the reader declares the member as an array of that many
    nhalves = max(hpos, 1)
    rows = np.concatenate(halves + [np.zeros(nhalves - hpos, dtype="<f2")]).astype("<f2").tobytes()
    out.parent.mkdir(parents=True, exist_ok=True)
    bio = io.BytesIO()
    with tarfile.open(fileobj=bio, mode="w:xz", preset=9) as tf:
        _member(tf, "multigroup.bin", blob)
        _member(tf, "multigroup_rows.bin", rows)
    out.write_bytes(bio.getvalue())
    write_index(out.parent / "multigroup_index.inc", nuclides, elements, pos, nhalves,
                ss_sigz or [1e10], fine_bounds or [NEUTRON_BOUNDS[0]])
    write_provenance(out.parent / "MULTIGROUP_PROVENANCE.md", nuclides, elements, problems, failed,
                     cache, ndata, len(blob), len(rows), out.stat().st_size)
    print(f"{len(nuclides)} nuclides, {len(elements)} elements, blob {len(blob)} + {len(rows)} "
          f"bytes, archive {out.stat().st_size} bytes; {len(problems)} problems", flush=True)
    for k, v in problems.items():
        print("  ", k, v)


def _dlist(xs) -> str:
    return ", ".join(repr(float(x)) for x in xs)


def write_index(path: Path, nuclides, elements, nfloats, nhalves, sigz, fine_bounds):
    lines = [
        "// Generated by tools/gen_multigroup.py build: do not edit. Index of multigroup.bin",
        "// (float32 values) and multigroup_rows.bin (half-precision values); layout in",
        "// tools/mg_build.py. Included inside a namespace where MgNuclideEntry and",
        "// MgElementEntry are visible.",
        f"inline constexpr std::size_t kMultigroupFloats = {nfloats};",
        f"inline constexpr std::size_t kMultigroupHalves = {nhalves};",
        f"inline constexpr std::size_t kMgLegendre = {LEGENDRE};",
        f"inline constexpr double kMgNeutronBounds[] = {{{_dlist(NEUTRON_BOUNDS)}}};",
        f"inline constexpr double kMgPhotonBounds[] = {{{_dlist(PHOTON_BOUNDS)}}};",
        f"inline constexpr double kMgSigma0[] = {{{_dlist(sigz)}}};",
        f"inline constexpr double kMgFineBounds[] = {{{_dlist(fine_bounds)}}};",
        "inline constexpr MgNuclideEntry kMgNuclides[] = {",
    ]
    for n in sorted(nuclides, key=lambda n: n["key"].encode()):
        lines.append(f'    {{"{n["key"]}", {n["za"]}, {n["awr"]!r}, {n["offset"]}u, {n["size"]}u, '
                     f'{n["ss_first"]}, {n["ss_count"]}, {n["fine"]}, {n["rows_offset"]}u}},')
    lines.append("};")
    lines.append("inline constexpr MgElementEntry kMgElements[] = {")
    for e in sorted(elements, key=lambda e: e["z"]):
        lines.append(f'    {{{e["z"]}, {e["offset"]}u, {e["size"]}u}},')
    lines.append("};")
    path.write_text("\n".join(lines) + "\n")


def write_provenance(path: Path, nuclides, elements, problems, failed, cache: Path, ndata: Path,
                     blob_bytes: int, rows_bytes: int, archive_bytes: int):
    import mg_njoy
    import ndata_sources as nds
    srcs = nds.scan_neutron_sources(ndata)
    keyfile = Path(__file__).resolve().parent / "neutron_keys.txt"
    wanted = keyfile.read_text().split() if keyfile.exists() else sorted(srcs)
    have = {n["key"] for n in nuclides}
    by_release: dict[str, list[str]] = {}
    for n in nuclides:
        by_release.setdefault(n["info"].get("release", "?"), []).append(n["key"])
    missing_raw, pending, failed_k = [], [], []
    for k in wanted:
        if k in have or k == "n1":  # the free neutron: no material holds it
            continue
        lst = srcs.get(k, [])
        if not lst or lst[0].kind != "endf":
            what = lst[0].describe() if lst else "no source"
            missing_raw.append(f"{k} ({what})")
        elif k in failed or k in problems:
            failed_k.append(f"{k} ({problems.get(k) or failed.get(k)})")
        else:
            pending.append(k)
    zs = {e["z"] for e in elements}
    L = []
    L.append("# Multigroup library: provenance\n")
    L.append("Generated by `tools/gen_multigroup.py` (NJOY runs: `tools/mg_njoy.py`; collapse and "
             "archive: `tools/mg_build.py`). Archive `multigroup.tar.xz` (a float32 blob "
             f"`multigroup.bin`, {blob_bytes} bytes, and the half-precision transfer moments "
             f"`multigroup_rows.bin`, {rows_bytes} bytes; {archive_bytes} bytes compressed), "
             "index `multigroup_index.inc`.\n")
    if STRUCTURE != "shipped":
        L.append(f"**Structure `{STRUCTURE}`: {len(NEUTRON_BOUNDS) - 1} neutron and "
                 f"{len(PHOTON_BOUNDS) - 1} photon groups, Legendre order {LEGENDRE}, built "
                 "to check the shipped structure against; not the module's library.**\n")
    L.append("## Processing\n")
    L.append(f"- NJOY 2016.78 (the `njoy` package). Neutrons: MODER, RECONR (tolerance "
             f"{mg_njoy.RECONR_ERR}), BROADR ({mg_njoy.TEMPERATURE} K, {mg_njoy.BROADR_ERR}), "
             f"THERMR (free gas for every nuclide, MT221, up to {mg_njoy.THERMAL_EMAX} eV; no "
             "bound-atom scattering law: the H-in-H2O evaluation is not available here), GROUPR "
             f"(VITAMIN-J 175 neutron groups ign={mg_njoy.IGN}, 42 photon groups "
             f"igg={mg_njoy.IGG}, weight iwt={mg_njoy.IWT}: Maxwellian at the processing "
             f"temperature, 1/E, fission and fusion peaks; Legendre order {mg_njoy.LEGENDRE}; "
             "sigma0 = " + ", ".join(f"{s:g}" for s in mg_njoy.SIGMA0) + " b for nuclides with a "
             "resonance range in MF2, 1e10 b otherwise; every MF3 reaction, every MF6 matrix, "
             "the free-gas MT221 matrix, every photon-production matrix).")
    hdf5 = sorted((n["key"] for n in nuclides if "method" in n["info"]), key=_zakey)
    if hdf5:
        L.append("- Without a raw evaluation here (" + " ".join(hdf5) + "): the OpenMC HDF5 "
                 "file's data at 294 K (FENDL's at 300 K) grouped directly by "
                 "`tools/mg_hdf5.py` with GROUPR's structures, weight, sigma0 list, Legendre order and free-gas range (no NJOY "
                 "run); against NJOY on Fe54, Fe57, Fe58, Cr54 and Ca40 (same evaluation both "
                 "ways) group totals, elastic and P0 row sums agree within 0.05 %, capture "
                 "within 1 %, photon energy per group within 4 % (0.03 % summed over groups); "
                 "see tools/README.md.")
    L.append("- Photons: MODER, RECONR, GAMINR (the same 42 groups, weight 1/E, Legendre order "
             f"{mg_njoy.LEGENDRE}), coherent (MT502), incoherent (MT504) and pair production "
             "(MT516) matrices; total MT501. GAMINR writes 1e12 for every group bound in its "
             "header: the bounds are the structure's.")
    L.append(f"- Shipped: {len(NEUTRON_BOUNDS) - 1} neutron groups (BUGLE-type bounds with every "
             f"VITAMIN-J bound from 1 to 5 MeV, a subset of VITAMIN-J, top {NEUTRON_BOUNDS[0]:g} "
             f"eV) and {len(PHOTON_BOUNDS) - 1} photon groups (BUGLE-type with 1.33, 0.8, 0.6, "
             f"0.4 and 0.2 MeV; {PHOTON_BOUNDS[-1]:g} to {PHOTON_BOUNDS[0]:g} eV), Legendre "
             f"order {LEGENDRE} (totals and factors float32, transfer moments half precision). Collapse weight inside each broad group: for Z <= "
             f"{LIGHT_Z_MAX} the collided neutron spectrum of an infinite ordinary concrete "
             "(no potassium) around a 14.1 MeV source, computed from the fine set itself; for "
             f"heavier nuclides GROUPR's flux (iwt={mg_njoy.IWT}); GROUPR's flux per sigma0 "
             "for the Bondarenko factors. Measured by tools/mg_weighting.py (broad/fine "
             "collided dose of an infinite medium around a 14.1 MeV source, P0, both at "
             "infinite dilution, neutron / photon): GROUPR's weight for all: water 0.994 / "
             "0.999, concrete 0.996 / 0.990, iron 1.072 / 1.000, lead 1.019 / 0.977; the "
             "concrete spectrum for all: 1.002 / 0.999, 1.000 / 0.990, 1.132 / 0.999, "
             "1.078 / 0.981; as shipped: 1.002 / 0.999, 1.000 / 0.990, 1.072 / 1.000, "
             "1.019 / 0.977. An iron spectrum for the heavy nuclides gives iron 1.000 but "
             "lead 1.061, and would count the iron's self-shielding twice beside the "
             "Bondarenko factors, which are meant to carry it. Below "
             f"{THERMAL_TOP} eV the free-gas matrix replaces the static elastic one and the "
             "free-gas elastic cross section enters the total. Photon targets below "
             f"{PHOTON_BOUNDS[-1]:g} eV are dropped (absorbed locally).")
    L.append("- Structure, measured in the transport solver (bench/multigroup_fine_vs_shipped.py: "
             "this structure against the fine master, 175n/42g P5, built by "
             "`gen_multigroup.py build --structure fine`, on the validation stacks of "
             "bench/transport_vs_openmc.py): neutron lines through 50 cm of concrete at 1.2, "
             "1.5, 2, 2.5, 3 and 4 MeV give 0.998-0.999 of the fine master's neutron dose "
             "(BUGLE's 47 groups: 0.994-1.153; 2 MeV 1.135, and 1.147 of OpenMC), 6 MeV 0.992; "
             "14.1 MeV cases 0.979-0.993 (at P3 on both sides 0.987-1.001: the rest is the "
             "Legendre order), the fission spectrum 1.001. Photon doses: Co-60 lines 0.981-0.996 "
             "of the fine master (BUGLE's 20 groups: 1.000-1.025), secondary photons 0.975-1.019.")
    L.append(f"- Bondarenko factors of total, elastic and capture for every broad group where one "
             f"of them departs from 1 by more than {SS_TOL:g} at some sigma0.")
    L.append(f"- First-collision rows of neutron sources above {FINE_ROW_MIN_EV:g} eV: the fine "
             "(VITAMIN-J) source group's total and transfer moments, targets summed onto the "
             "broad groups. At 14.1 MeV the broad row (12.2-14.2 MeV) would give per collision "
             "1.048 neutrons and 1.334 photons in iron against the fine row's 1.068 and 1.277, "
             "in water 0.930 and 0.232 against 0.929 and 0.228.")
    L.append("- Transfer moments (broad and fine rows) in half precision relative to a "
             "power-of-two scale per band (11 significant bits), each broad row's P0 neutron sum "
             "in float32, its rounding given back to the row's own group (a weak absorber's "
             "flux amplifies an unbalanced row: thermal water scatters 160 times what it "
             "absorbs). Against float32 rows the doses of the transport's validation stacks "
             "moved by at most 1.4e-4 (fine rows) and 1.2e-4 (broad rows; without the sums "
             "0.9 %).")
    L.append("- Band ends below " f"{ROW_TAIL:g}" " of the row's P0 sum are dropped.")
    L.append("- Fission: the MF6 fission matrices (prompt neutrons) are part of the transfer "
             "matrix like any other multiplicity.\n")
    L.append(f"## Nuclides ({len(nuclides)})\n")
    for rel in sorted(by_release):
        L.append(f"- {rel}: " + " ".join(sorted(by_release[rel], key=_zakey)))
    L.append("")
    L.append(f"## Photon elements ({len(elements)})\n")
    L.append("- ENDF/B-VIII.1 photo-atomic: Z = " + _ranges(sorted(zs)) + "\n")
    L.append("## Not in the library\n")
    L.append("For a neutron source a material containing one of these is refused, naming them (or, "
             "with omit_missing=True, they are left out of the collided flux with a warning naming "
             "them); a photon source needs only the elements' photon data.\n")
    if missing_raw:
        L.append(f"- No raw ENDF-6 evaluation here ({len(missing_raw)}): " + "; ".join(missing_raw))
    if failed_k:
        L.append(f"- Processing failed ({len(failed_k)}): " + "; ".join(failed_k))
    if pending:
        L.append(f"- Not processed yet when this archive was built ({len(pending)}; the "
                 "generator resumes them): " + " ".join(pending))
    nat = natural_elements()
    complete = [el for el, nucs in nat.items() if all(k in have for k, _ in nucs)]
    partial = []
    for el, nucs in nat.items():
        lack = [(k, a) for k, a in nucs if k not in have]
        if lack and len(lack) < len(nucs) + 1:
            share = sum(a for _, a in lack)
            partial.append(f"{el} (lacks {' '.join(k for k, _ in lack)}: {100 * share:.3g} % of the atoms)")
    L.append("")
    L.append(f"## Natural elements\n")
    L.append(f"Complete ({len(complete)}): " + " ".join(complete) + "\n")
    L.append("Incomplete: an element written by its symbol expands to every natural isotope, so "
             "these are errors unless the missing isotopes are left out explicitly: "
             + "; ".join(partial) + "\n")
    nz_missing = [z for z in range(1, 101) if z not in zs]
    if nz_missing:
        L.append("- Photon elements not processed: Z = " + _ranges(nz_missing))
    path.write_text("\n".join(L) + "\n")


def natural_elements() -> dict[str, list[tuple[str, float]]]:
    """Natural isotopic compositions (atom fractions) as the module holds them."""
    text = (Path(__file__).resolve().parent.parent / "tables" / "nuclide_data.inc").read_text()
    out = {}
    for m in re.finditer(r"kNat_([A-Za-z]+)\[\] = \{(.*?)\};", text):
        out[m.group(1)] = [(k, float(a)) for k, a in re.findall(r'\{"([^"]+)", ([0-9.e+-]+)\}', m.group(2))]
    return out


def _zakey(k: str):
    m = re.match(r"([A-Z][a-z]?)(\d+)", k)
    import ndata_sources as nds
    return (nds.SYMBOLS.index(m.group(1)) if m else 999, int(m.group(2)) if m else 0, k)


def _ranges(zs) -> str:
    out, i = [], 0
    while i < len(zs):
        j = i
        while j + 1 < len(zs) and zs[j + 1] == zs[j] + 1:
            j += 1
        out.append(f"{zs[i]}" if i == j else f"{zs[i]}-{zs[j]}")
        i = j + 1
    return ", ".join(out)
