"""Photon production read from an ACE continuous-energy neutron table (ASCII, type 1).

An ACE table written by NJOY/ACER holds photon production as one "photon production
reaction" per discrete line or continuum: its production cross section (directly, MFTYPE 13,
or a yield times a neutron reaction cross section, MFTYPE 12/16) and its photon energy law
(law 2: a discrete line; law 4: a tabulated continuum; other laws: a tabulated continuum
read from the law's outgoing-energy tables). Energies in the table are in MeV; everything
returned here is in eV and barns.
"""
from __future__ import annotations

import dataclasses
import lzma
from pathlib import Path

import numpy as np

MEV = 1.0e6


@dataclasses.dataclass
class PhotonProduction:
    mt: int                     # ACE photon-production reaction number (MT*1000 + k)
    energy: np.ndarray          # incident neutron energies, eV
    xs: np.ndarray              # production cross section, barns
    kind: str                   # "line" or "continuum"
    line_energy: float = 0.0    # eV, for lines
    primary: bool = False       # line energy moves with the incident energy
    spectra: list = dataclasses.field(default_factory=list)  # [(E_in eV, e_out eV, pdf per eV, intt)]


@dataclasses.dataclass
class NuclidePhotons:
    awr: float
    grid: np.ndarray            # main incident energy grid, eV
    capture: np.ndarray         # capture cross section on the main grid, barns
    capture_q: float            # Q value of capture, eV (0 when there is no capture)
    total_production: np.ndarray | None  # total photon production on the main grid (GPD), if present
    productions: list


def _open_text(path: Path) -> str:
    path = Path(path)
    if path.suffix == ".xz":
        return lzma.open(path, "rt").read()
    return path.read_text()


def read_ace(path):
    """Header values, NXS, JXS (both 1-based lists with a dummy entry 0) and XSS (1-based)."""
    text = _open_text(path)
    lines = text.splitlines()
    first = lines[0].split()
    if first and first[0].startswith("2.0"):
        # 2.0.x header: two version lines, then NCOM comment lines, then the legacy block
        ncom = int(lines[1].split()[-1])
        lines = lines[2 + ncom:]
        first = lines[0].split()
    awr = float(first[1])
    temp_mev = float(first[2])
    nxs = [0] + [int(v) for v in " ".join(lines[6:8]).split()]
    jxs = [0] + [int(v) for v in " ".join(lines[8:12]).split()]
    xss = np.empty(nxs[1] + 1)
    xss[0] = 0.0
    body = " ".join(lines[12:]).split()
    if len(body) < nxs[1]:
        raise ValueError(f"{path}: XSS shorter than NXS(1)")
    xss[1:] = np.array(body[:nxs[1]], dtype=float)
    return awr, temp_mev, nxs, jxs, xss


def _interp_tab1(nbt, ints, x, y, xq):
    """Evaluate an ENDF interpolation table at the points xq (0 outside the table)."""
    out = np.zeros_like(xq)
    if len(x) == 0:
        return out
    if not nbt:
        nbt, ints = [len(x)], [2]
    start = 0
    for nb, law in zip(nbt, ints):
        stop = nb - 1
        xs, ys = x[start:stop + 1], y[start:stop + 1]
        if len(xs) >= 2:
            m = (xq >= xs[0]) & (xq <= xs[-1])
            q = xq[m]
            k = np.clip(np.searchsorted(xs, q, side="right") - 1, 0, len(xs) - 2)
            x0, x1, y0, y1 = xs[k], xs[k + 1], ys[k], ys[k + 1]
            with np.errstate(divide="ignore", invalid="ignore"):
                if law == 1:
                    v = np.where(q >= x1, y1, y0)
                elif law == 3:  # y linear in ln x
                    v = y0 + (y1 - y0) * np.log(q / x0) / np.log(x1 / x0)
                elif law == 4:  # ln y linear in x
                    v = y0 * np.exp(np.log(y1 / y0) * (q - x0) / (x1 - x0))
                elif law == 5:
                    v = y0 * np.exp(np.log(y1 / y0) * np.log(q / x0) / np.log(x1 / x0))
                else:
                    v = y0 + (y1 - y0) * (q - x0) / np.where(x1 > x0, x1 - x0, 1.0)
                lin = y0 + (y1 - y0) * (q - x0) / np.where(x1 > x0, x1 - x0, 1.0)
                v = np.where(np.isfinite(v), v, lin)
            out[m] = v
        elif len(xs) == 1:
            out[xq == xs[0]] = ys[0]
        start = stop
    return out


def read_photons(path) -> NuclidePhotons:
    awr, _temp, nxs, jxs, xss = read_ace(path)

    def ints(a, n):
        return [int(round(v)) for v in xss[a:a + n]]

    nes, ntr, ntrp = nxs[3], nxs[4], nxs[6]
    esz = jxs[1]
    grid_mev = xss[esz:esz + nes].copy()
    grid = grid_mev * MEV
    total = xss[esz + nes:esz + 2 * nes].copy()
    absorption = xss[esz + 2 * nes:esz + 3 * nes].copy()
    elastic = xss[esz + 3 * nes:esz + 4 * nes].copy()

    # neutron reaction cross sections on the main grid, by MT
    reactions: dict[int, np.ndarray] = {}
    qvalues: dict[int, float] = {}
    mtr = ints(jxs[3], ntr)
    lsig = ints(jxs[6], ntr)
    for i, mt in enumerate(mtr):
        base = jxs[7] + lsig[i] - 1
        ie, ne = int(xss[base]), int(xss[base + 1])
        s = np.zeros(nes)
        s[ie - 1:ie - 1 + ne] = xss[base + 2:base + 2 + ne]
        reactions[mt] = s
        qvalues[mt] = xss[jxs[4] + i] * MEV

    # Reactions whose photons the table gives on their own: a photon yield on the nonelastic
    # reaction (MT3) covers only the others, or capture photons would be counted twice.
    own_photons: set[int] = set()
    if ntrp > 0 and jxs[13] > 0:
        own_photons = {m // 1000 for m in ints(jxs[13], ntrp)} - {3}
    umbrellas = {4: range(50, 92), 103: range(600, 650), 104: range(650, 700), 105: range(700, 750),
                 106: range(750, 800), 107: range(800, 850), 18: (19, 20, 21, 38)}
    for parent, parts in umbrellas.items():
        if parent in own_photons:
            own_photons.update(parts)

    def nonelastic_without_own_photons():
        # the table usually lists MT3 itself (redundant): take away the reactions with photons
        # of their own, each once (an umbrella such as MT4 instead of its levels when listed)
        if 3 not in reactions:
            return np.sum([reactions[m] for m in reactions if m != 2 and m not in own_photons], axis=0)
        s = reactions[3].copy()
        for m in sorted(own_photons):
            if m not in reactions:
                continue
            parent = next((p for p, parts in umbrellas.items() if m in parts), None)
            if parent is not None and parent in own_photons and parent in reactions:
                continue
            s -= reactions[m]
        return np.maximum(s, 0.0)

    def reaction_xs(mt):
        if mt == 3 and own_photons:
            return nonelastic_without_own_photons()
        if mt in reactions:
            return reactions[mt]
        if mt == 1:
            return total
        if mt == 2:
            return elastic
        if mt == 101:
            return absorption
        ranges = {4: range(50, 92), 103: range(600, 650), 104: range(650, 700),
                  105: range(700, 750), 106: range(750, 800), 107: range(800, 850),
                  18: (19, 20, 21, 38),
                  3: [m for m in reactions if m != 2 and m not in own_photons]}
        if mt in ranges:
            parts = [reactions[m] for m in ranges[mt] if m in reactions]
            if parts:
                return np.sum(parts, axis=0)
        raise KeyError(f"{path}: photon yield multiplies unknown reaction MT {mt}")

    capture = reactions.get(102, np.zeros(nes))
    capture_q = qvalues.get(102, 0.0)
    gpd = xss[jxs[12]:jxs[12] + nes].copy() if jxs[12] > 0 else None

    productions = []
    if ntrp > 0 and jxs[13] > 0:
        mtrp = ints(jxs[13], ntrp)
        lsigp = ints(jxs[14], ntrp)
        ldlwp = ints(jxs[18], ntrp)
        for i, mt in enumerate(mtrp):
            base = jxs[15] + lsigp[i] - 1
            mftype = int(xss[base])
            if mftype == 13:
                ie, ne = int(xss[base + 1]), int(xss[base + 2])
                s = np.zeros(nes)
                s[ie - 1:ie - 1 + ne] = xss[base + 3:base + 3 + ne]
            elif mftype in (12, 16):
                mtmult = int(xss[base + 1])
                nr = int(xss[base + 2])
                nbt = ints(base + 3, nr)
                intl = ints(base + 3 + nr, nr)
                p = base + 3 + 2 * nr
                ne = int(xss[p])
                e = xss[p + 1:p + 1 + ne]
                y = xss[p + 1 + ne:p + 1 + 2 * ne]
                yld = _interp_tab1(nbt, intl, e, y, grid_mev)
                s = yld * reaction_xs(mtmult)
            else:
                raise ValueError(f"{path}: photon production MFTYPE {mftype}")
            productions.extend(_distribution(path, xss, jxs[19], ldlwp[i], mt, grid, s, awr))
    return NuclidePhotons(awr, grid, capture, capture_q, gpd, productions)


THERMAL_EV = 0.0253


def reference_energy(grid, xs):
    """Incident energy at which an incident-energy-dependent photon energy is fixed: a thermal
    neutron, or the reaction threshold when the reaction needs more energy than that."""
    nz = np.nonzero(xs > 0)[0]
    first = grid[nz[0]] if len(nz) else grid[0]
    return max(THERMAL_EV, first)


def _distribution(path, xss, dlw, loc, mt, grid, s, awr) -> list:
    base = dlw + loc - 1
    lnw, law, idat = int(xss[base]), int(xss[base + 1]), int(xss[base + 2])
    if lnw != 0:
        raise ValueError(f"{path}: photon production {mt} has several energy laws")
    d = dlw + idat - 1
    if law == 2:
        lp, eg = int(xss[d]), xss[d + 1] * MEV
        if lp == 2:
            eg += awr / (awr + 1.0) * reference_energy(grid, s)
        return [PhotonProduction(mt, grid, s, "line", line_energy=eg, primary=(lp == 2))]
    if law not in (4, 44, 61):
        raise ValueError(f"{path}: photon production {mt} has energy law {law}")
    nr = int(xss[d])
    ne = int(xss[d + 1 + 2 * nr])
    p = d + 2 + 2 * nr
    ein = xss[p:p + ne] * MEV
    locs = [int(v) for v in xss[p + ne:p + 2 * ne]]
    discrete, continuous = [], []
    for e_in, l in zip(ein, locs):
        q = dlw + abs(l) - 1
        intt, npts = int(xss[q]), int(xss[q + 1])
        nd, intt = divmod(intt, 10)
        eo = xss[q + 2:q + 2 + npts] * MEV
        pdf = xss[q + 2 + npts:q + 2 + 2 * npts]
        discrete.append((eo[:nd].copy(), pdf[:nd].copy()))
        continuous.append((e_in, eo[nd:], pdf[nd:] / MEV, intt))
    return productions_from_table(path, mt, grid, s, ein, discrete, continuous)


def productions_from_table(path, mt, grid, s, ein, discrete, continuous) -> list:
    """Lines and one continuum from a photon energy table given per incident energy `ein`.

    `discrete` holds (energies, probabilities) of the discrete lines at each incident energy
    (the same number of lines at every one), `continuous` (e_in, energies, pdf, interpolation)
    of the continuous part. Lines get the production cross section s times their probability
    and the energy they have at the reaction's reference energy; the continuum gets s times
    the continuous part's weight, with its spectra normalised to 1.
    """
    out = []
    nds = {len(e) for e, _ in discrete}
    if nds != {0}:
        if len(nds) != 1:
            raise ValueError(f"{path}: photon production {mt}: number of discrete lines varies")
        nd = nds.pop()
        eref = reference_energy(grid, s)
        for j in range(nd):
            ej = np.array([e[j] for e, _ in discrete])
            pj = np.array([pp[j] for _, pp in discrete])
            energy = float(np.interp(eref, ein, ej))
            prob = np.interp(grid, ein, pj)
            primary = bool(np.ptp(ej) > 1e-6 * max(ej.max(), 1.0))
            out.append(PhotonProduction(mt, grid, s * prob, "line", line_energy=energy, primary=primary))
    if any(len(c[1]) >= 2 for c in continuous):
        weights, spectra = [], []
        for e_in, eo, pdf, intt in continuous:
            w = _integral(eo, pdf, intt)
            weights.append(w)
            spectra.append((e_in, eo, pdf / w if w > 0 else pdf, intt))
        cw = np.interp(grid, ein, np.array(weights))
        out.append(PhotonProduction(mt, grid, s * cw, "continuum", spectra=spectra))
    return out


def _integral(eo, pdf, intt):
    if len(eo) < 2:
        return 0.0
    de = np.diff(eo)
    if intt == 1:
        return float(np.sum(pdf[:-1] * de))
    return float(np.sum(0.5 * (pdf[:-1] + pdf[1:]) * de))
