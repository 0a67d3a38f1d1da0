"""Fine multigroup set (GENDF tape) of a nuclide from an OpenMC HDF5 incident-neutron file,
for the nuclides whose raw ENDF-6 evaluation is not at hand here (needs openmc).

    python tools/mg_hdf5.py FILE.h5 --key Cr52 --out DIR [--compare NJOY.gendf.xz]
    python tools/mg_hdf5.py FILE.h5 --key Cr52 --out /work/mgcache --job ENDF-B-VII.1

It writes what `mg_njoy.py` makes NJOY write, in the same tape layout (read by `gendf.py`):
the 175-group VITAMIN-J neutron and 42-group photon structures, Legendre order 5, GROUPR's
weight iwt=7 (thermal Maxwellian at 293.6 K, 1/E, fission and fusion peaks), the same sigma0
list for nuclides with resonances (flux weight W/(sigma_t + sigma0) over the pointwise total),
MF3 for every reaction, MF6 transfer matrices of every neutron-emitting reaction (fission:
prompt nu times the prompt spectrum) and the free-gas MT221 below 5.0435 eV, MF16 photon
production matrices (isotropic). The file's data at the temperature nearest 293.6 K are
used as they stand. With --job the tape goes to <out>/<key>/ with a DONE note, as NJOY's.

Integration: every group integral is a trapezoid sum over the union of the file's energy grid
and 40 logarithmic points a group (the cross sections are linear between the file's points).
Transfer probabilities are computed at kernel energies and interpolated linearly in between:
two-body reactions (elastic, discrete levels) at 16 energies a group, exactly over the
centre-of-mass cosine, segment by segment between the cosines that meet a group bound;
continuum distributions at their tabulated incident energies and 4 more a group, by
quadrature of their outgoing energy and angle tables, mixed between tabulated incident
energies with unit-base scaling of the outgoing energies (histogram where the file says
so), transformed to the laboratory where given in the
centre of mass. Unresolved-range probability tables are not used: the NJOY-made sets do not
run UNRESR either, so both shield the unresolved range with the pointwise total.
"""

from __future__ import annotations

import argparse
import lzma
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

TEMPERATURE = 293.6
BK = 8.617333262e-5           # eV/K
SIGMA0 = [1e10, 1e4, 1e3, 300.0, 100.0, 30.0, 10.0, 1.0]
NL = 6                        # Legendre moments P0..P5
THERMAL_TOP = 5.0435          # eV: free-gas matrix below
PTS_PER_GROUP = 40            # integration points a group besides the file's grid
KERNEL_PER_GROUP = 16         # two-body kernel energies a group
MU_GAUSS = 8                  # Gauss points a cosine segment (two-body)
MU_NODES = 32                 # Gauss points over [-1, 1] (continuum angular tables)
SUB = 6                       # sub-points an outgoing-energy table interval

# VITAMIN-J 175 neutron groups (GROUPR ign=17), ascending, eV
EGN = np.array([
    1e-05, 0.1, 0.41399, 0.53158, 0.68256, 0.87642, 1.1254, 1.445, 1.8554, 2.3824, 3.059, 3.9279,
    5.0435, 6.476, 8.3153, 10.677, 13.71, 17.603, 22.603, 29.023, 37.267, 47.851, 61.442, 78.893,
    101.3, 130.07, 167.02, 214.45, 275.36, 353.58, 454.0, 582.95, 748.52, 961.12, 1234.1, 1584.6,
    2034.7, 2248.7, 2485.2, 2612.6, 2746.5, 3035.4, 3354.6, 3707.4, 4307.4, 5530.8, 7101.7, 9118.8,
    10595.0, 11709.0, 15034.0, 19305.0, 21875.0, 23579.0, 24176.0, 24788.0, 26058.0, 27000.0,
    28500.0, 31828.0, 34307.0, 40868.0, 46309.0, 52475.0, 56562.0, 67379.0, 72000.0, 79500.0,
    82500.0, 86517.0, 98037.0, 111090.0, 116790.0, 122770.0, 129070.0, 135690.0, 142640.0,
    149960.0, 157640.0, 165730.0, 174220.0, 183160.0, 192550.0, 202420.0, 212800.0, 223710.0,
    235180.0, 247240.0, 273240.0, 287250.0, 294520.0, 297200.0, 298500.0, 301970.0, 333730.0,
    368830.0, 387740.0, 407620.0, 450490.0, 497870.0, 523400.0, 550230.0, 578440.0, 608100.0,
    639280.0, 672060.0, 706510.0, 742740.0, 780820.0, 820850.0, 862940.0, 907180.0, 961640.0,
    1002600.0, 1108000.0, 1164800.0, 1224600.0, 1287300.0, 1353400.0, 1422700.0, 1495700.0,
    1572400.0, 1653000.0, 1737700.0, 1826800.0, 1920500.0, 2019000.0, 2122500.0, 2231300.0,
    2306900.0, 2345700.0, 2365300.0, 2385200.0, 2466000.0, 2592400.0, 2725300.0, 2865000.0,
    3011900.0, 3166400.0, 3328700.0, 3678800.0, 4065700.0, 4493300.0, 4723700.0, 4965900.0,
    5220500.0, 5488100.0, 5769500.0, 6065300.0, 6376300.0, 6592400.0, 6703200.0, 7046900.0,
    7408200.0, 7788000.0, 8187300.0, 8607100.0, 9048400.0, 9512300.0, 10000000.0, 10513000.0,
    11052000.0, 11618000.0, 12214000.0, 12523000.0, 12840000.0, 13499000.0, 13840000.0, 14191000.0,
    14550000.0, 14918000.0, 15683000.0, 16487000.0, 16905000.0, 17333000.0, 19640000.0])
# GROUPR igg=10: 42 photon groups, ascending, eV
EGG = np.array([
    1000.0, 10000.0, 20000.0, 30000.0, 45000.0, 60000.0, 70000.0, 75000.0, 100000.0, 150000.0,
    200000.0, 300000.0, 400000.0, 450000.0, 510000.0, 512000.0, 600000.0, 700000.0, 800000.0,
    1000000.0, 1330000.0, 1340000.0, 1500000.0, 1660000.0, 2000000.0, 2500000.0, 3000000.0,
    3500000.0, 4000000.0, 4500000.0, 5000000.0, 5500000.0, 6000000.0, 6500000.0, 7000000.0,
    7500000.0, 8000000.0, 10000000.0, 12000000.0, 14000000.0, 20000000.0, 30000000.0, 50000000.0])


def weight(e, temperature=TEMPERATURE):
    """GROUPR's iwt=7 weight: Maxwellian at kT below 2kT, 1/E to 2.1 MeV, then a fission
    spectrum (theta 1.4 MeV) plus a fusion peak at 14.07 MeV."""
    e = np.asarray(e, float)
    kt = temperature * BK
    eb = 2 * kt
    c = 1.578551e-3
    cc = c * np.exp(2.0) / eb ** 2
    fast = 2.32472e-12 * np.sqrt(e) * np.exp(-e / 1.4e6)
    p = -((np.sqrt(e / 2.5e4) - np.sqrt(1.407e7 / 2.5e4)) ** 2) / 2
    fast = fast + np.where(p > -89, 2.51697e-11 * np.exp(np.maximum(p, -89)), 0.0)
    with np.errstate(divide="ignore"):
        return np.where(e <= eb, cc * e * np.exp(-e / kt), np.where(e <= 2.1e6, c / e, fast))


def legendre(x, nl=NL):
    """[nl][...] Legendre polynomials P_0..P_{nl-1} at x."""
    x = np.asarray(x, float)
    p = [np.ones_like(x), x]
    for l in range(1, nl - 1):
        p.append(((2 * l + 1) * x * p[l] - l * p[l - 1]) / (l + 1))
    return np.array(p[:nl])


class Quadrature:
    """Points, trapezoid weights and groups of the union grid, group by group."""

    def __init__(self, grid, bounds=EGN):
        grid = np.asarray(grid, float)
        es, ws, gs = [], [], []
        for g in range(len(bounds) - 1):
            lo, hi = bounds[g], bounds[g + 1]
            inside = grid[(grid > lo) & (grid < hi)]
            pts = np.concatenate([inside, np.geomspace(lo, hi, PTS_PER_GROUP)])
            pts = np.unique(pts)
            d = np.diff(pts)
            w = np.zeros(len(pts))
            w[:-1] += d / 2
            w[1:] += d / 2
            es.append(pts)
            ws.append(w)
            gs.append(np.full(len(pts), g))
        self.e = np.concatenate(es)
        self.w = np.concatenate(ws)
        self.g = np.concatenate(gs)
        self.ng = len(bounds) - 1

    def integral(self, f):
        return np.bincount(self.g, self.w * f, minlength=self.ng)

    def kernel_weights(self, f, knodes):
        """C[g][j] = integral over group g of f times the hat function of kernel node j."""
        k = np.asarray(knodes, float)
        e = np.clip(self.e, k[0], k[-1])
        c = np.zeros((self.ng, len(k)))
        v = self.w * f
        if len(k) == 1:
            np.add.at(c, (self.g, np.zeros(len(e), int)), v)
            return c
        j = np.clip(np.searchsorted(k, e, side="right") - 1, 0, len(k) - 2)
        fr = (e - k[j]) / (k[j + 1] - k[j])
        np.add.at(c, (self.g, j), v * (1 - fr))
        np.add.at(c, (self.g, j + 1), v * fr)
        return c


# ----------------------------------------------------------------------------------------
# distributions

def _tab_pdf(t, x):
    """pdf of an openmc Tabular (histogram or linear-linear) at x; 0.5 for isotropic."""
    import openmc.stats as st
    if isinstance(t, st.Uniform):
        return np.where((x >= t.a) & (x <= t.b), 1.0 / (t.b - t.a), 0.0)
    xs, ps = np.asarray(t.x, float), np.asarray(t.p, float)
    if t.interpolation == "histogram":
        i = np.clip(np.searchsorted(xs, x, side="right") - 1, 0, len(xs) - 1)
        return np.where((x >= xs[0]) & (x <= xs[-1]), ps[i], 0.0)
    return np.interp(x, xs, ps, left=0.0, right=0.0)


def _angle_at(angle, e, mu):
    """Angular pdf at incident energy e on cosines mu (linear mixing between the tabulated
    incident energies); isotropic without a table."""
    if angle is None or len(angle.energy) == 0:
        return np.full(len(mu), 0.5)
    ee = np.asarray(angle.energy, float)
    i = int(np.clip(np.searchsorted(ee, e, side="right") - 1, 0, len(ee) - 1))
    f = _mu_pdf(angle.mu[i], mu)
    if i + 1 < len(ee) and e > ee[i]:
        r = (e - ee[i]) / (ee[i + 1] - ee[i])
        f = (1 - r) * f + r * _mu_pdf(angle.mu[i + 1], mu)
    return f


def _mu_pdf(t, mu):
    import openmc.stats as st
    if isinstance(t, st.Discrete):   # rare: cosines as lines, spread over a narrow bin
        out = np.zeros(len(mu))
        for x, p in zip(t.x, t.p):
            out[np.argmin(np.abs(mu - x))] += p
        return out
    return _tab_pdf(t, mu)


def _mu_points(angle_tabs):
    """Cosines where the angular tables have kinks."""
    import openmc.stats as st
    pts = []
    for t in angle_tabs:
        if isinstance(t, st.Tabular):
            pts.append(np.asarray(t.x, float))
    return np.unique(np.concatenate(pts)) if pts else np.zeros(0)


def _energy_points(t):
    """(E', weight, discrete) sub-points of an outgoing-energy distribution (Tabular,
    Discrete or their Mixture); weights sum to 1; `discrete` marks lines."""
    import openmc.stats as st
    if isinstance(t, st.Mixture):
        es, ws, ds = [], [], []
        for p, d in zip(t.probability, t.distribution):
            e, w, di = _energy_points(d)
            es.append(e)
            ws.append(p * w)
            ds.append(di)
        e, w, disc = np.concatenate(es), np.concatenate(ws), np.concatenate(ds)
    elif isinstance(t, st.Discrete):
        e, w = np.asarray(t.x, float), np.asarray(t.p, float)
        disc = np.ones(len(e), bool)
    else:
        x, p = np.asarray(t.x, float), np.asarray(t.p, float)
        if len(x) < 2:
            return x.copy(), np.ones(len(x)), np.ones(len(x), bool)
        d = np.diff(x)
        fr = (np.arange(SUB) + 0.5) / SUB
        e = (x[:-1, None] + d[:, None] * fr[None, :])
        if t.interpolation == "histogram":
            pm = np.repeat(p[:-1, None], SUB, axis=1)
        else:
            pm = p[:-1, None] + (p[1:] - p[:-1])[:, None] * fr[None, :]
        w = (pm * d[:, None] / SUB)
        e, w = e.ravel(), w.ravel()
        disc = np.zeros(len(e), bool)
    s = w.sum()
    return e, (w / s if s > 0 else w), disc


def _continuum_range(t):
    """Bounds of the continuous part of an outgoing-energy distribution."""
    import openmc.stats as st
    if isinstance(t, st.Mixture):
        r = [_continuum_range(d) for d in t.distribution if not isinstance(d, st.Discrete)]
        return r[0] if r else (0.0, 0.0)
    if isinstance(t, st.Discrete):
        return (0.0, 0.0)
    return float(t.x[0]), float(t.x[-1])


def _locate(energies, e, dist=None):
    """[(probability, table index)] of the interpolation between tabulated incident energies
    (histogram where the distribution says so)."""
    ee = np.asarray(energies, float)
    if e <= ee[0]:
        return [(1.0, 0)]
    if e >= ee[-1]:
        return [(1.0, len(ee) - 1)]
    i = int(np.searchsorted(ee, e, side="right") - 1)
    if dist is not None and _histogram_at(dist, i):
        return [(1.0, i)]
    r = (e - ee[i]) / (ee[i + 1] - ee[i])
    return [(1 - r, i), (r, i + 1)] if r > 0 else [(1.0, i)]


def _histogram_at(dist, i):
    """Whether the incident-energy interpolation law of the interval after point i is
    histogram (ENDF INT=1)."""
    bp = list(getattr(dist, "breakpoints", None) or [])
    law = list(getattr(dist, "interpolation", None) or [])
    for b, l in zip(bp, law):
        if i + 1 < b:   # breakpoints count points (1-based)
            return int(l) == 1
    return False


def _scaled(tables, parts, pts):
    """Outgoing energies of each part mapped onto the interpolated range (unit base); lines
    stay where they are."""
    rng = [_continuum_range(tables[k]) for _, k in parts]
    a = sum(p * r[0] for (p, _), r in zip(parts, rng))
    b = sum(p * r[1] for (p, _), r in zip(parts, rng))
    out = []
    for (p, k), (ak, bk), (eo, w, disc) in zip(parts, rng, pts):
        if bk > ak:
            eo = np.where(disc, eo, a + (eo - ak) * (b - a) / (bk - ak))
        out.append((eo, p * w))
    return out


def _to_lab(e_in, ecm, mucm, awr):
    """Centre-of-mass outgoing energy and cosine of a neutron to the laboratory."""
    a1 = awr + 1.0
    elab = ecm + (e_in + 2 * mucm * a1 * np.sqrt(e_in * ecm)) / a1 ** 2
    elab = np.maximum(elab, 1e-30)
    mulab = np.clip(mucm * np.sqrt(ecm / elab) + np.sqrt(e_in / elab) / a1, -1.0, 1.0)
    return elab, mulab


def _bin(elab, mulab, w, bounds, nl):
    """[ng][nl] moments of weighted points binned on ascending bounds."""
    ng = len(bounds) - 1
    g = np.searchsorted(bounds, elab, side="right") - 1
    ok = (g >= 0) & (g < ng) & (w != 0)
    out = np.zeros((ng, nl))
    if nl == 1:
        out[:, 0] = np.bincount(g[ok], w[ok], minlength=ng)
        return out
    pl = legendre(mulab[ok], nl)
    for l in range(nl):
        out[:, l] = np.bincount(g[ok], w[ok] * pl[l], minlength=ng)
    return out


_GX, _GW = np.polynomial.legendre.leggauss(MU_GAUSS)
_NX, _NW = np.polynomial.legendre.leggauss(MU_NODES)


def two_body_kernel(e, ecm, angle, awr, bounds, nl, mu_kinks):
    """[ng][nl] transfer probabilities of a two-body reaction at incident energy e whose
    outgoing neutron has centre-of-mass energy ecm, exactly segment by segment in the
    centre-of-mass cosine."""
    ng = len(bounds) - 1
    out = np.zeros((ng, nl))
    if ecm <= 0:
        return out
    a1 = awr + 1.0
    s = 2 * a1 * np.sqrt(e * ecm)
    mub = ((np.asarray(bounds) - ecm) * a1 ** 2 - e) / s
    cuts = np.unique(np.concatenate([[-1.0, 1.0], mub[(mub > -1) & (mub < 1)],
                                     mu_kinks[(mu_kinks > -1) & (mu_kinks < 1)]]))
    lo, hi = cuts[:-1], cuts[1:]
    mu = (0.5 * (hi - lo)[:, None] * _GX[None, :] + 0.5 * (hi + lo)[:, None]).ravel()
    w = (0.5 * (hi - lo)[:, None] * _GW[None, :]).ravel()
    f = _angle_at(angle, e, mu)
    ww = w * f
    tot = ww.sum()
    if tot <= 0:
        return out
    elab, mulab = _to_lab(e, ecm, mu, awr)
    return _bin(elab, mulab, ww / tot, bounds, nl)


def continuum_kernel(e, dist, awr, com, bounds, nl):
    """[ng][nl] transfer probabilities at incident energy e: the neighbouring tabulated
    distributions mixed with unit-base scaling of their outgoing energies."""
    import openmc.data as od
    clouds = []      # (E', cosine, weight) arrays
    if isinstance(dist, (od.KalbachMann, od.CorrelatedAngleEnergy)):
        parts = _locate(dist.energy, e, dist)
        pts = [_energy_points(dist.energy_out[k]) for _, k in parts]
        for (p, k), (eo, w), (eo0, _, _) in zip(parts, _scaled(dist.energy_out, parts, pts), pts):
            if isinstance(dist, od.KalbachMann):
                pc, sl = dist.precompound[k], dist.slope[k]
                r = np.interp(eo0, np.asarray(pc.x), np.asarray(pc.y))[:, None]
                a = np.maximum(np.interp(eo0, np.asarray(sl.x), np.asarray(sl.y)), 1e-6)[:, None]
                mu = _NX[None, :]
                ff = a / (2 * np.sinh(a)) * (np.cosh(a * mu) + r * np.sinh(a * mu))
            else:
                t = dist.energy_out[k]
                xs = np.asarray(_table_x(t), float)
                kk = np.clip(np.searchsorted(xs, eo0, side="right") - 1, 0, len(dist.mu[k]) - 1)
                f = np.array([_mu_pdf(m, _NX) for m in dist.mu[k]])
                ff = f[kk]
            norm = (ff * _NW[None, :]).sum(1)
            ff = np.where(norm[:, None] > 0, ff / np.where(norm > 0, norm, 1)[:, None], 0.5)
            clouds.append((np.repeat(eo[:, None], MU_NODES, 1), np.repeat(_NX[None, :], len(eo), 0),
                           w[:, None] * _NW[None, :] * ff))
    elif isinstance(dist, od.NBodyPhaseSpace):
        ap = dist.total_mass
        n = dist.n_particles
        emax = (ap - 1) / ap * (awr / (awr + 1) * e + dist.q_value)
        if emax <= 0:
            return np.zeros((len(bounds) - 1, nl))
        x = (np.arange(200) + 0.5) / 200 * emax
        w = np.sqrt(x) * (emax - x) ** (1.5 * n - 4)
        w /= w.sum()
        clouds.append((np.repeat(x[:, None], MU_NODES, 1), np.repeat(_NX[None, :], len(x), 0),
                       w[:, None] * _NW[None, :] * 0.5))
        com = True
    elif isinstance(dist, od.UncorrelatedAngleEnergy):
        f = _angle_at(dist.angle, e, _NX)
        f = f / max((f * _NW).sum(), 1e-300)
        for eo, w in _energy_points_at(dist.energy, e):
            clouds.append((np.repeat(eo[:, None], MU_NODES, 1), np.repeat(_NX[None, :], len(eo), 0),
                           w[:, None] * (_NW * f)[None, :]))
    else:
        raise ValueError(f"distribution {type(dist).__name__} not handled")
    ecm = np.concatenate([c[0].ravel() for c in clouds])
    mus = np.concatenate([c[1].ravel() for c in clouds])
    pw = np.concatenate([c[2].ravel() for c in clouds])
    if com:
        elab, mulab = _to_lab(e, ecm, mus, awr)
    else:
        elab, mulab = ecm, mus
    s = pw.sum()
    return _bin(elab, mulab, pw / s if s > 0 else pw, bounds, nl)


def _table_x(t):
    import openmc.stats as st
    if isinstance(t, st.Mixture):
        return np.concatenate([np.asarray(d.x, float) for d in t.distribution])
    return t.x


def _energy_points_at(ed, e):
    """[(E', weight)] of an uncorrelated outgoing-energy distribution at incident energy e."""
    import openmc.data as od
    if isinstance(ed, od.ContinuousTabular):
        parts = _locate(ed.energy, e, ed)
        pts = [_energy_points(ed.energy_out[k]) for _, k in parts]
        return _scaled(ed.energy_out, parts, pts)
    if isinstance(ed, (od.Evaporation, od.MaxwellEnergy, od.WattEnergy)):
        top = e - ed.u
        if top <= 0:
            return [(np.array([1.0]), np.array([0.0]))]
        x = (np.arange(400) + 0.5) / 400 * top
        if isinstance(ed, od.WattEnergy):
            w = np.exp(-x / ed.a(e)) * np.sinh(np.sqrt(ed.b(e) * x))
        else:
            th = ed.theta(e)
            w = (x if isinstance(ed, od.Evaporation) else np.sqrt(x)) * np.exp(-x / th)
        return [(x, w / w.sum())]
    if isinstance(ed, od.DiscretePhoton):
        eg = ed.energy
        if ed.primary_flag == 2:   # primary photon: takes the neutron's share of the energy
            eg += ed.atomic_weight_ratio / (ed.atomic_weight_ratio + 1) * e
        return [(np.array([eg]), np.array([1.0]))]
    raise ValueError(f"energy distribution {type(ed).__name__} not handled")


def _dist_energies(dist, lo, hi):
    """Tabulated incident energies of a distribution within [lo, hi] (kernel nodes)."""
    import openmc.data as od
    if isinstance(dist, (od.KalbachMann, od.CorrelatedAngleEnergy)):
        ee = np.asarray(dist.energy, float)
    elif (isinstance(dist, od.UncorrelatedAngleEnergy)
          and isinstance(dist.energy, od.ContinuousTabular)):
        ee = np.asarray(dist.energy.energy, float)
    else:
        ee = np.zeros(0)
    per_group = np.concatenate([np.geomspace(EGN[g], EGN[g + 1], 5)[:-1]
                                for g in range(len(EGN) - 1)])
    ee = np.concatenate([ee, per_group])
    ee = ee[(ee > lo) & (ee < hi)]
    return np.unique(np.concatenate([[lo], ee, [hi]]))


def free_gas_kernel(e, awr, bounds, nl, temperature=TEMPERATURE):
    """[ng][nl] transfer probabilities of free-gas scattering (constant cross section,
    isotropic in the centre of mass) at incident energy e, target at `temperature`. For each
    outgoing energy the cosine integral runs over t = sqrt(alpha), where S(alpha, beta) is
    smooth even at E' = E."""
    kt = temperature * BK
    akt = awr * kt
    ng = len(bounds) - 1
    out = np.zeros((ng, nl))
    top = e + 40 * kt
    width = np.sqrt(4 * e * kt / awr) + kt / awr    # energy spread around E' = E
    for g in range(ng):
        lo, hi = bounds[g], bounds[g + 1]
        if lo > top:
            break
        ep = np.geomspace(max(lo, 1e-6), min(hi, top), 129)
        near = np.linspace(max(lo, e - 12 * width), min(hi, e + 12 * width), 241)
        if near[-1] > near[0]:
            ep = np.unique(np.concatenate([ep, near]))
        d = np.diff(ep)
        we = np.zeros(len(ep))
        we[:-1] += d / 2
        we[1:] += d / 2
        t0 = np.abs(np.sqrt(ep) - np.sqrt(e)) / np.sqrt(akt)
        t1 = (np.sqrt(ep) + np.sqrt(e)) / np.sqrt(akt)
        t = 0.5 * (t1 - t0)[:, None] * _NX[None, :] + 0.5 * (t1 + t0)[:, None]
        tw = 0.5 * (t1 - t0)[:, None] * _NW[None, :]
        beta = ((ep - e) / kt)[:, None]
        s = np.exp(-(t ** 2 + beta) ** 2 / (4 * t ** 2)) / np.sqrt(np.pi)   # S dalpha / dt
        mu = np.clip((e + ep[:, None] - t ** 2 * akt) / (2 * np.sqrt(e * ep[:, None])), -1, 1)
        jac = akt / (2 * np.sqrt(e * ep))[:, None]
        k = (np.sqrt(ep / e) * we)[:, None] * jac * s * tw
        pl = legendre(mu, nl)
        out[g] = (pl * k[None]).sum(axis=(1, 2))
    s0 = out[:, 0].sum()
    return out / s0 if s0 > 0 else out


# ----------------------------------------------------------------------------------------
# the tape

def _fmt(v: float) -> str:
    """ENDF-style 11-character number (7 significant digits where the exponent has one)."""
    if v == 0 or abs(v) < 1e-99:
        return " 0.000000+0"
    s = f"{v:.6e}"
    m, ex = s.split("e")
    ex = int(ex)
    if abs(ex) < 10:
        out = f"{m}{'+' if ex >= 0 else '-'}{abs(ex)}"
    else:
        out = f"{v:.5e}".split("e")[0] + f"{'+' if ex >= 0 else '-'}{abs(ex)}"
    return out.rjust(11)


class Tape:
    def __init__(self, mat: int):
        self.mat = mat
        self.lines: list[str] = []
        self.ns = 0

    def _line(self, text66: str, mf: int, mt: int):
        self.ns += 1
        self.lines.append(f"{text66:66s}{self.mat:4d}{mf:2d}{mt:3d}{self.ns:5d}")

    def cont(self, c1, c2, l1, l2, n1, n2, mf, mt):
        self._line(_fmt(c1) + _fmt(c2) + f"{l1:11d}{l2:11d}{n1:11d}{n2:11d}", mf, mt)

    def values(self, vals, mf, mt):
        vals = list(vals)
        for i in range(0, len(vals), 6):
            self._line("".join(_fmt(v) for v in vals[i:i + 6]), mf, mt)

    def send(self, mf):
        self.ns = 0
        self.lines.append(f"{'':66s}{self.mat:4d}{mf:2d}{0:3d}{99999:5d}")


def write_tape(path: Path, title: str, za: float, awr: float, sigz, sections):
    """sections: (mf, mt, nl, nz, [(ig, ig2lo, block[ng2][nz][nl])])."""
    t = Tape(1)
    t.lines.append(f"{title[:66]:66s}{0:4d}{0:2d}{0:3d}{0:5d}")
    nz = len(sigz)
    t.cont(za, awr, 0, nz, -1, 1, 1, 451)
    hdr = [0.0] + list(sigz) + list(EGN) + list(EGG)
    t.cont(TEMPERATURE, 0.0, len(EGN) - 1, len(EGG) - 1, len(hdr), 0, 1, 451)
    t.values(hdr, 1, 451)
    t.send(1)
    last_mf = None
    for mf, mt, nl, nzs, recs in sections:
        if last_mf is not None and mf != last_mf:
            t.send(last_mf)
        last_mf = mf
        t.cont(za, 0.0, nl, nzs, 0, len(EGN) - 1, mf, mt)
        for ig, ig2lo, block in recs:
            ng2 = block.shape[0]
            t.cont(TEMPERATURE, 0.0, ng2, ig2lo, block.size, ig, mf, mt)
            t.values(block.ravel(), mf, mt)
        t.lines.append(f"{'':66s}{t.mat:4d}{mf:2d}{0:3d}{99999:5d}")
        t.ns = 0
    with lzma.open(path, "wt", preset=6) as f:
        f.write("\n".join(t.lines) + "\n")


# ----------------------------------------------------------------------------------------
# processing

# neutron-emitting reactions; fission with its prompt neutrons (nu_p times the prompt
# spectrum, as GROUPR's MF6 fission matrix), the delayed ones left out as there
NEUTRON_EMITTING = (set(range(50, 92)) | set(range(152, 201))
                    | {2, 5, 11, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 29, 30, 32, 33, 34, 35,
                       36, 37, 38, 41, 42, 44, 45})


def _resonances(nuc, temp) -> bool:
    """Whether the nuclide's total has resonance structure worth self-shielding: the file
    carries no MF2, so a resolved range is recognised by its dense energy grid."""
    e = nuc.energy[temp]
    n = np.sum((e > 1.0) & (e < 1e6))
    return n > 500


def process(h5: Path, key: str, out: Path, sigma0=None, log=print):
    import openmc.data as od
    t0 = time.time()
    nuc = od.IncidentNeutron.from_hdf5(str(h5))
    temp = min(nuc.temperatures, key=lambda s: abs(float(s.rstrip("K")) - TEMPERATURE))
    grid = np.asarray(nuc.energy[temp], float)
    awr = float(nuc.atomic_weight_ratio)
    za = 1000 * nuc.atomic_number + nuc.mass_number
    res = _resonances(nuc, temp) if sigma0 is None else len(sigma0) > 1
    sigz = list(SIGMA0 if res else SIGMA0[:1]) if sigma0 is None else list(sigma0)
    nz = len(sigz)
    q = Quadrature(grid[(grid >= EGN[0]) & (grid <= EGN[-1])])
    ng, ngg = len(EGN) - 1, len(EGG) - 1
    e = q.e
    w = weight(e)
    # reactions (MT < 200) and the partial (n,p), (n,d) ... (n,alpha) levels (MT 600-849);
    # the total sums the non-redundant ones, photons come from whichever carries them
    rxs = {mt: rx for mt, rx in nuc.reactions.items()
           if (mt < 200 or 600 <= mt < 850) and temp in rx.xs}
    sig = {mt: np.nan_to_num(np.asarray(rx.xs[temp](e), float)) for mt, rx in rxs.items()}
    tot = sum(sig[mt] for mt, rx in rxs.items() if not rx.redundant)
    sz = np.array(sigz)[:, None]
    phi0 = w[None, :] * sz / (tot[None, :] + sz)          # [nz][E]
    phi1 = w[None, :] * (sz / (tot[None, :] + sz)) ** 2
    flux = np.array([q.integral(p) for p in phi0])         # [nz][g]
    flux1 = np.array([q.integral(p) for p in phi1])
    sections = []

    def avg(x):
        return np.array([q.integral(p * x) for p in phi0]) / np.where(flux > 0, flux, 1)

    # MF3
    tot_avg = avg(tot)
    tot1 = np.array([q.integral(p * tot) for p in phi1]) / np.where(flux1 > 0, flux1, 1)
    recs = []
    for g in range(ng):
        b = np.zeros((2, nz, 2))
        b[0, :, 0], b[0, :, 1] = flux[:, g], flux1[:, g]
        b[1, :, 0], b[1, :, 1] = tot_avg[:, g], tot1[:, g]
        recs.append((g + 1, 1, b))
    sections.append((3, 1, 2, nz, recs))
    xs3 = {}
    for mt in sorted(rxs):
        x = avg(sig[mt])
        if not np.any(x[0] > 0):
            continue
        xs3[mt] = x
        recs = []
        for g in range(ng):
            if np.all(x[:, g] == 0):
                continue
            b = np.zeros((2, nz, 1))
            b[0, :, 0], b[1, :, 0] = flux[:, g], x[:, g]
            recs.append((g + 1, 1, b))
        sections.append((3, mt, 1, nz, recs))
    nth = int(np.sum(EGN[1:] <= THERMAL_TOP * (1 + 1e-6)))
    if 2 in xs3:
        x = xs3[2].copy()
        x[:, nth:] = 0
        recs = [(g + 1, 1, np.stack([flux[:, g], x[:, g]])[:, :, None]) for g in range(nth)]
        sections.append((3, 221, 1, nz, recs))
    log(f"{key}: MF3 {len(xs3)} reactions, {nz} sigma0, {len(e)} points ({time.time() - t0:.0f} s)")

    # MF6: transfer matrices
    f0 = flux[0]
    mats6 = {}
    for mt in sorted(rxs):
        if mt not in xs3 or mt not in NEUTRON_EMITTING or rxs[mt].redundant:
            continue
        rx = rxs[mt]
        m = np.zeros((ng, ng, NL))
        for p in rx.products:
            if p.particle != "neutron" or p.emission_mode != "prompt":
                continue
            y = np.asarray(p.yield_(e), float)
            for k, dist in enumerate(p.distribution):
                pk = 1.0
                if len(p.distribution) > 1 and p.applicability:
                    pk = np.asarray(p.applicability[k](e), float)
                m += _reaction_matrix(q, sig[mt] * w * y * pk, rx, dist, awr, e, grid)
        if not m.any():
            continue
        m /= np.where(f0 > 0, f0, 1)[:, None, None]
        mats6[mt] = m
        log(f"{key}: MF6 MT{mt} row sum {m[:, :, 0].sum():.4g} ({time.time() - t0:.0f} s)")
    if 2 in xs3:
        m = np.zeros((ng, ng, NL))
        ke = np.concatenate([np.geomspace(EGN[g], EGN[g + 1], 9)[:-1] for g in range(nth)] + [[EGN[nth]]])
        P = np.array([free_gas_kernel(x, awr, EGN, NL) for x in ke])
        c = q.kernel_weights(sig[2] * w * (e <= EGN[nth]), ke)
        m = np.einsum("gj,jtl->gtl", c, P) / np.where(f0 > 0, f0, 1)[:, None, None]
        m[nth:] = 0
        mats6[221] = m
    for mt, m in mats6.items():
        m = np.where(np.abs(m) > 1e-9 * np.abs(m[:, :, :1]).sum(1, keepdims=True), m, 0.0)
        recs = []
        for g in range(ng):
            nzr = np.nonzero(np.abs(m[g]).max(1) > 0)[0]
            if len(nzr) == 0:
                continue
            lo, hi = nzr[0], nzr[-1]
            b = np.zeros((hi - lo + 2, 1, NL))
            b[0, 0, :] = f0[g]
            b[1:, 0, :] = m[g, lo:hi + 1]
            recs.append((g + 1, lo + 1, b))
        sections.append((6, mt, NL, 1, recs))

    # MF16: photon production
    for mt in sorted(rxs):
        if mt not in xs3:
            continue
        rx = rxs[mt]
        m = np.zeros((ng, ngg))
        for p in rx.products:
            if p.particle != "photon":
                continue
            y = np.asarray(p.yield_(e), float)
            for dist in p.distribution:
                m += _photon_matrix(q, sig[mt] * w * y, dist, e)
        if not np.any(m > 0):
            continue
        m /= np.where(f0 > 0, f0, 1)[:, None]
        m = np.where(m > 1e-9 * m.sum(1, keepdims=True), m, 0.0)
        recs = []
        for g in range(ng):
            nzr = np.nonzero(m[g] > 0)[0]
            if len(nzr) == 0:
                continue
            lo, hi = nzr[0], nzr[-1]
            b = np.zeros((hi - lo + 2, 1, 1))
            b[0, 0, 0] = f0[g]
            b[1:, 0, 0] = m[g, lo:hi + 1]
            recs.append((g + 1, lo + 1, b))
        sections.append((16, mt, 1, 1, recs))
    sections.sort(key=lambda s: (s[0], s[1]))
    out.mkdir(parents=True, exist_ok=True)
    write_tape(out / f"{key}.gendf.xz", f"{key} 175n/42g P5 iwt7 from {h5.name}", za, awr, sigz,
               sections)
    qc = float(rxs[102].q_value) if 102 in rxs else None
    return dict(za=za, awr=awr, sigz=sigz, res=res, seconds=time.time() - t0, temp=temp,
                capture_q=qc)


def _reaction_matrix(q, f, rx, dist, awr, e, grid):
    """[ng][ng][NL] integral of f times the transfer probabilities of one distribution."""
    import openmc.data as od
    ng = len(EGN) - 1
    nz_e = e[f > 0]
    if len(nz_e) == 0:
        return np.zeros((ng, ng, NL))
    lo, hi = nz_e.min(), min(nz_e.max(), EGN[-1])
    lo = max(lo, EGN[0])
    two_body = isinstance(dist, od.UncorrelatedAngleEnergy) and (
        dist.energy is None or isinstance(dist.energy, od.LevelInelastic))
    if two_body:
        if dist.energy is None:
            thr, ratio = 0.0, (awr / (awr + 1)) ** 2
        else:
            thr, ratio = dist.energy.threshold, dist.energy.mass_ratio
        lo = max(lo, thr * (1 + 1e-9))
        gl = [np.geomspace(EGN[g], EGN[g + 1], KERNEL_PER_GROUP + 1)[:-1] for g in range(ng)]
        ke = np.concatenate(gl + [[EGN[-1]]])
        ke = np.unique(np.concatenate([[lo], ke[(ke > lo) & (ke < hi)], [hi]]))
        angle = dist.angle
        kinks = _mu_points(angle.mu) if angle is not None and len(angle.energy) else np.zeros(0)
        if len(kinks) > 64:
            kinks = np.quantile(kinks, np.linspace(0, 1, 64))
        P = np.array([two_body_kernel(x, ratio * (x - thr), angle, awr, EGN, NL, kinks) for x in ke])
    else:
        ke = _dist_energies(dist, lo, hi)
        com = bool(rx.center_of_mass)
        P = np.array([continuum_kernel(x, dist, awr, com, EGN, NL) for x in ke])
    c = q.kernel_weights(f, ke)
    return np.einsum("gj,jtl->gtl", c, P)


def _photon_matrix(q, f, dist, e):
    """[ng][ngg] integral of f times the photon spectrum of one distribution (isotropic)."""
    import openmc.data as od
    ng, ngg = len(EGN) - 1, len(EGG) - 1
    if not np.any(f > 0):
        return np.zeros((ng, ngg))
    ed = dist.energy if isinstance(dist, od.UncorrelatedAngleEnergy) else None
    nz_e = e[f > 0]
    lo, hi = max(nz_e.min(), EGN[0]), min(nz_e.max(), EGN[-1])
    if isinstance(ed, od.DiscretePhoton) and ed.primary_flag != 2:
        ke = np.array([lo])
    elif isinstance(ed, od.ContinuousTabular):
        ke = _dist_energies(dist, lo, hi)
    else:
        ke = np.unique(np.concatenate([[lo], np.geomspace(lo, hi, 300), [hi]]))
    P = []
    for x in ke:
        if isinstance(dist, od.UncorrelatedAngleEnergy):
            pts = _energy_points_at(ed, x)
        else:   # correlated forms: their energy tables only (photons are isotropic here)
            parts = _locate(dist.energy, x, dist)
            pts = _scaled(dist.energy_out, parts, [_energy_points(dist.energy_out[k]) for _, k in parts])
        eo = np.concatenate([p[0] for p in pts])
        wo = np.concatenate([p[1] for p in pts])
        P.append(_bin(eo, np.zeros(len(eo)), wo, EGG, 1)[:, 0])
    P = np.array(P)
    c = q.kernel_weights(f, ke)
    return c @ P


def compare(mine: Path, njoy: Path, key: str) -> dict:
    """Largest per-group deviations of a tape made here from NJOY's of the same evaluation
    (groups holding at least 1e-3 of the largest value; thermal groups left out of the
    elastic matrix and the free-gas matrix kept to them, as the library uses them)."""
    import gendf
    import mg_build as mb
    a, b = gendf.Gendf.read(mine), gendf.Gendf.read(njoy)
    fa, fb = mb.load_fine(mine, key), mb.load_fine(njoy, key)
    ng = len(fa.egn) - 1
    out = {}

    def dev(x, y, rel=1e-3):
        ok = np.abs(y) > rel * np.abs(y).max()
        with np.errstate(all="ignore"):
            d = np.abs(x[ok] / y[ok] - 1)
        return float(d.max()) if d.size else 0.0

    for name, mt in (("total", 1), ("elastic", 2), ("capture", 102)):
        if (3, mt) in a.sections and (3, mt) in b.sections:
            out[name] = dev(a.vector(3, mt)[1][0], b.vector(3, mt)[1][0])
    out["P0 rows"] = dev(fa.m[0, :, :ng].sum(1), fb.m[0, :, :ng].sum(1))
    p0 = fb.m[0, :, :ng].sum(1)
    d1 = np.abs(fa.m[1, :, :ng].sum(1) - fb.m[1, :, :ng].sum(1))
    out["P1 rows (of P0)"] = float((d1[p0 > 0] / p0[p0 > 0]).max())
    na = fa.m[0, :, :ng] / np.maximum(fa.m[0, :, :ng].sum(1, keepdims=True), 1e-300)
    nb = fb.m[0, :, :ng] / np.maximum(fb.m[0, :, :ng].sum(1, keepdims=True), 1e-300)
    out["P0 shape median"] = float(np.median(np.abs(na - nb).sum(1) / 2))
    mid = np.sqrt(fa.egg[:-1] * fa.egg[1:])
    out["photon energy"] = dev((fa.m[0, :, ng:] * mid).sum(1), (fb.m[0, :, ng:] * mid).sum(1))
    out["photon energy, all groups"] = abs(float((fa.phi[0] * (fa.m[0, :, ng:] * mid).sum(1)).sum()
                                                 / (fb.phi[0] * (fb.m[0, :, ng:] * mid).sum(1)).sum()) - 1)
    if len(a.sigz) > 1 and len(b.sigz) > 1:
        for mt, name in ((1, "f total"), (2, "f elastic"), (102, "f capture")):
            xa, xb = a.vector(3, mt)[1], b.vector(3, mt)[1]
            with np.errstate(all="ignore"):
                d = np.nan_to_num(np.abs(xa / xa[:1] - xb / xb[:1]))
            big = [i for i, s in enumerate(a.sigz) if s >= 10]
            out[name + " (sigma0>=10)"] = float(d[big].max())
            out[name] = float(d.max())
    return out


def run_job(key: str, h5: Path, library: str, cache: Path) -> str:
    """One cached job as mg_njoy's: <cache>/<key>/<key>.gendf.xz and DONE (or FAILED)."""
    import datetime as dt
    import traceback
    d = cache / key
    d.mkdir(parents=True, exist_ok=True)
    for f in ("DONE", "FAILED"):
        (d / f).unlink(missing_ok=True)
    info = [f"key: {key}", f"source: openmc-hdf5 {library} {h5.name}",
            f"source_path: {h5.resolve()}",
            f"release: openmc-hdf5 {library}",
            "method: tools/mg_hdf5.py (the file's 294 K data grouped directly, GROUPR's "
            "conventions; no NJOY run)"]
    try:
        r = process(h5, key, d, log=lambda m: None)
    except Exception as e:  # noqa: BLE001
        (d / "FAILED").write_text("\n".join(info) + f"\nreason: {e}\n--- traceback ---\n"
                                  + traceback.format_exc())
        return f"{key}: FAILED ({e})"
    info += [f"za: {r['za']}", f"resonances: {int(r['res'])}",
             f"sigma0: {' '.join(f'{x:g}' for x in r['sigz'])}", f"temperature: {r['temp']}"]
    if r.get("capture_q") is not None:
        info.append(f"capture_q: {r['capture_q']!r}")
    info += [f"seconds: {r['seconds']:.1f}",
             f"finished: {dt.datetime.now(dt.timezone.utc).isoformat(timespec='seconds')}"]
    (d / "DONE").write_text("\n".join(info) + "\n")
    return f"{key}: DONE {r['seconds']:.0f}s"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("h5")
    ap.add_argument("--key", required=True)
    ap.add_argument("--out", required=True, help="directory of the tape (with --job: the cache)")
    ap.add_argument("--job", default="", help="library name: write <out>/<key>/ with DONE")
    ap.add_argument("--compare", default="", help="NJOY-made tape of the same evaluation")
    args = ap.parse_args()
    if args.job:
        print(run_job(args.key, Path(args.h5), args.job, Path(args.out)), flush=True)
        return
    r = process(Path(args.h5), args.key, Path(args.out))
    print(f"{args.key}: {r['seconds']:.0f} s")
    if args.compare:
        for k, v in compare(Path(args.out) / f"{args.key}.gendf.xz", Path(args.compare), args.key).items():
            print(f"  {k:28s} {v:.4f}")


if __name__ == "__main__":
    main()
