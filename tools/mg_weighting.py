"""Which weight to collapse with: infinite-medium doses of the fine and the broad set.

For a few shield materials, the coupled neutron-photon balance of an infinite medium with
a 14.1 MeV point-like source (P0, fine 175n/42g or broad 67n/25g) is solved directly; the
uncollided neutrons enter through the first-collision row of the fine source group in both.
The neutron and photon doses (ICRP 116 AP, collided flux) of each broad set are compared
with the fine set's. Weights: GROUPR's flux (iwt=7), and the fine infinite-medium spectrum
of one material applied to every nuclide.

    python tools/mg_weighting.py [--cache /work/mgcache]
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import mg_build as mb  # noqa: E402

NDATA = Path(__file__).resolve().parent.parent / ".." / "shared" / "ndata"

# atoms per barn cm
MATERIALS = {
    "water": {"H1": 0.066854, "O16": 0.033427},
    "concrete": {  # ordinary concrete, 2.3 g/cm3, without potassium
        "H1": 0.013742, "C12": 0.000115, "O16": 0.045919, "Na23": 0.000916, "Mg24": 0.0000568,
        "Mg25": 0.0000072, "Mg26": 0.0000079, "Al27": 0.001024, "Si28": 0.013850,
        "Si29": 0.000703, "Si30": 0.000464, "Ca40": 0.001443, "Ca42": 0.0000096,
        "Ca44": 0.000031, "Fe54": 0.0000093, "Fe56": 0.000146, "Fe57": 0.0000034},
    "iron": {"Fe54": 0.004985, "Fe56": 0.078253, "Fe57": 0.001807, "Fe58": 0.000241},
    "lead": {"Pb204": 0.000461, "Pb206": 0.007934, "Pb207": 0.007276, "Pb208": 0.017252},
}


def dose_coefficients(kind: str, e_ev: np.ndarray) -> np.ndarray:
    rows = []
    for ln in (NDATA / "icrp116" / f"{kind}.txt").read_text().splitlines():
        p = ln.split()
        try:
            rows.append((float(p[0]) * 1e6, float(p[1])))
        except (ValueError, IndexError):
            continue
    g, v = np.array(rows).T
    return np.exp(np.interp(np.log(e_ev), np.log(g), np.log(v)))


def solve(total, m0, src):
    """(diag(total) - M0^T) phi = src, with m0[from][to]."""
    a = np.diag(total) - m0.T
    return np.linalg.solve(a, src)


def fine_system(fines, photons, dens, egn, egg):
    ng, ngg = len(egn) - 1, len(egg) - 1
    tot = np.zeros(ng + ngg)
    m0 = np.zeros((ng + ngg, ng + ngg))
    for k, n in dens.items():
        f = fines[k]
        tot[:ng] += n * f.tot[0]
        m0[:ng, :] += n * f.m[0]
        z = f.za // 1000
        pt, pm = photons[z]
        tot[ng:] += n * pt
        m0[ng:, ng:] += n * pm
    return tot, m0


def photon_fine(z, cache):
    import gendf
    g = gendf.Gendf.read(cache / f"g{z:03d}" / f"g{z:03d}.gendf.xz")
    ngg = len(g.egn) - 1
    _, t = g.vector(23, 501)
    m = np.zeros((ngg, ngg))
    for mt in (502, 504, 516):
        if (26, mt) in g.sections:
            a, _ = g.dense_matrix(26, mt, ngg, ngg, 0, 1)
            m += a[0]
    return t[0][::-1], m[::-1, ::-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", default="/work/mgcache")
    args = ap.parse_args()
    cache = Path(args.cache)
    keys = sorted({k for d in MATERIALS.values() for k in d})
    fines = {k: mb.load_fine(cache / k / f"{k}.gendf.xz", k, nl=1) for k in keys}
    egn, egg = fines["H1"].egn, fines["H1"].egg
    ng, ngg = len(egn) - 1, len(egg) - 1
    photons = {z: photon_fine(z, cache) for z in sorted({f.za // 1000 for f in fines.values()})}
    en = np.sqrt(egn[:-1] * egn[1:])
    eg = np.sqrt(egg[:-1] * egg[1:])
    hn, hg = dose_coefficients("neutrons", en), dose_coefficients("photons", eg)
    src_g = int(np.nonzero((egn[1:] < 14.1e6) & (egn[:-1] >= 14.1e6))[0][0])
    nb = mb._match(egn, mb.NEUTRON_BOUNDS)
    pb = mb._match(egg, mb.PHOTON_BOUNDS)
    gn, gg = len(nb) - 1, len(pb) - 1

    fine_phi = {}
    results = {}
    for name, dens in MATERIALS.items():
        tot, m0 = fine_system(fines, photons, dens, egn, egg)
        # uncollided flux per unit source: 1/Sigma_t of the source group (infinite medium)
        phi_u = 1.0 / tot[src_g]
        phi = solve(tot, m0, m0[src_g] * phi_u)
        fine_phi[name] = phi
        results[name] = {"fine": ((phi[:ng] * hn).sum(), (phi[ng:] * hg[: ngg]).sum())}

    def broad_response(name, weight):
        dens = MATERIALS[name]
        tot = np.zeros(gn + gg)
        m0 = np.zeros((gn + gg, gn + gg))
        row = np.zeros(gn + gg)
        t_src = 0.0
        for k, n in dens.items():
            if isinstance(weight, str):   # as the archive: concrete spectrum for light nuclides
                light = fines[k].za // 1000 <= mb.LIGHT_Z_MAX
                heavy = None if weight == "shipped" else fine_phi["iron"][:ng]
                b = mb.collapse(fines[k], fine_phi["concrete"][:ng] if light else heavy)
            else:
                b = mb.collapse(fines[k], None if weight is None else weight[:ng])
            tot[:gn] += n * b.total
            m0[:gn] += n * b.m[0]
            row += n * b.fine_m[0, src_g]
            t_src += n * b.fine_total[src_g]
        # photons, 1/E inside broad groups as shipped
        for k, n in dens.items():
            z = fines[k].za // 1000
            pt, pm = photons[z]
            for G in range(gg):
                s = slice(pb[G], pb[G + 1])
                w = np.log(egg[pb[G]:pb[G + 1]] / egg[pb[G] + 1:pb[G + 1] + 1])
                w /= w.sum()
                tot[gn + G] += n * (w * pt[s]).sum()
                for H in range(gg):
                    m0[gn + G, gn + H] += n * (w[:, None] * pm[s, pb[H]:pb[H + 1]]).sum()
        phi = solve(tot, m0, row / t_src)
        # broad dose coefficients: fine ones averaged with the same weights
        hnb = np.zeros(gn)
        for G in range(gn):
            s = slice(nb[G], nb[G + 1])
            w = fines["H1"].phi[0][s] if weight is None or isinstance(weight, str) else weight[s]
            if w.sum() <= 0:
                w = np.ones(len(w))
            hnb[G] = (w * hn[s]).sum() / w.sum()
        hgb = np.zeros(gg)
        for G in range(gg):
            s = slice(pb[G], pb[G + 1])
            w = np.log(egg[pb[G]:pb[G + 1]] / egg[pb[G] + 1:pb[G + 1] + 1])
            hgb[G] = (w * hg[s]).sum() / w.sum()
        return (phi[:gn] * hnb).sum(), (phi[gn:] * hgb).sum()

    print("broad / fine infinite-medium collided dose, 14.1 MeV source (neutron, photon)")
    weights = {"GROUPR iwt=7": None}
    for wname in ("water", "concrete", "iron"):
        weights[f"{wname} spectrum"] = fine_phi[wname]
    weights["shipped"] = "shipped"
    weights["light concrete, heavy iron"] = "heavy-iron"
    for wl, w in weights.items():
        cells = []
        for name in MATERIALS:
            bn, bg = broad_response(name, w)
            fn, fg = results[name]["fine"]
            cells.append(f"{name} {bn / fn:.3f} {bg / fg:.3f}")
        print(f"  {wl:18s} " + " | ".join(cells))


if __name__ == "__main__":
    main()
