"""Photon production read from an incident-neutron library in the OpenMC HDF5 format.

Each reaction group may hold photon products: a yield (Tabulated1D, photons per reaction)
and an uncorrelated energy distribution, either a discrete photon or a tabulated continuum
(possibly with discrete lines in front). The production cross section of a product is its
yield times the reaction cross section on the library's energy grid. The result has the
same form as the ACE reader's.
"""
from __future__ import annotations

import h5py
import numpy as np

from ace_photons import NuclidePhotons, PhotonProduction, _interp_tab1, productions_from_table, reference_energy

TEMPERATURE_K = 293.6


def _tab1(ds):
    x, y = ds[0, :], ds[1, :]
    nbt = [int(v) for v in ds.attrs.get("breakpoints", [len(x)])]
    ints = [int(v) for v in ds.attrs.get("interpolation", [2])]
    return nbt, ints, x, y


def read_photons(path) -> NuclidePhotons:
    with h5py.File(path, "r") as f:
        name = next(iter(f))
        g = f[name]
        awr = float(g.attrs["atomic_weight_ratio"])
        temps = list(g["energy"])
        temp = min(temps, key=lambda t: abs(float(t.rstrip("K")) - TEMPERATURE_K))
        grid = g["energy"][temp][()]
        n = len(grid)
        capture = np.zeros(n)
        capture_q = 0.0
        productions = []
        for rname in sorted(g["reactions"]):
            rg = g["reactions"][rname]
            mt = int(rg.attrs["mt"])
            if temp not in rg:
                continue
            xsd = rg[temp]["xs"]
            s = np.zeros(n)
            t0 = int(xsd.attrs["threshold_idx"])
            s[t0:t0 + len(xsd)] = xsd[()]
            if mt == 102:
                capture, capture_q = s, float(rg.attrs["Q_value"])
            k = 0
            for pname in sorted((p for p in rg if p.startswith("product_")), key=lambda p: int(p[8:])):
                pg = rg[pname]
                if pg.attrs["particle"] != b"photon":
                    continue
                if pg["yield"].attrs["type"] != b"Tabulated1D":
                    raise ValueError(f"{path}: {rname}/{pname}: yield of type {pg['yield'].attrs['type']}")
                yld = _interp_tab1(*_tab1(pg["yield"]), grid)
                ndist = int(pg.attrs["n_distribution"])
                for idist in range(ndist):
                    dg = pg[f"distribution_{idist}"]
                    prob = np.ones(n)
                    if ndist > 1:
                        prob = _interp_tab1(*_tab1(dg["applicability"]), grid)
                    if dg.attrs["type"] != b"uncorrelated" or "energy" not in dg:
                        raise ValueError(f"{path}: {rname}/{pname}: distribution {dg.attrs['type']}")
                    k += 1
                    productions.extend(_energy(path, dg["energy"], mt * 1000 + k, grid, s * yld * prob, awr))
        return NuclidePhotons(awr, grid, capture, capture_q, None, productions)


def _energy(path, eg, mt, grid, s, awr):
    kind = eg.attrs["type"]
    if kind == b"discrete_photon":
        e = float(eg.attrs["energy"])
        primary = int(eg.attrs["primary_flag"]) == 2
        if primary:
            e += awr / (awr + 1.0) * reference_energy(grid, s)
        return [PhotonProduction(mt, grid, s, "line", line_energy=e, primary=primary)]
    if kind != b"continuous":
        raise ValueError(f"{path}: photon energy distribution {kind}")
    ein = eg["energy"][()]
    dist = eg["distribution"]
    data = dist[()]
    offsets = list(dist.attrs["offsets"]) + [data.shape[1]]
    intts = dist.attrs["interpolation"]
    nds = dist.attrs["n_discrete_lines"]
    discrete, continuous = [], []
    for i, e_in in enumerate(ein):
        a, b = offsets[i], offsets[i + 1]
        eo, pdf = data[0, a:b], data[1, a:b]
        nd = int(nds[i])
        discrete.append((eo[:nd].copy(), pdf[:nd].copy()))
        continuous.append((e_in, eo[nd:], pdf[nd:], int(intts[i])))
    return productions_from_table(path, mt, grid, s, ein, discrete, continuous)
