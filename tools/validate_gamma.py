"""Physics checks of the generated capture-gamma table; prints the figures.

Reads the written table (tables/gamma_nuclides.*) the way the module does and checks:
the H1 capture line, the Fe56 7.631/7.646 MeV capture lines, the B10 0.478 MeV line of the
(n,alpha) branch, the O16 6.13 MeV inelastic line at 14 MeV, and the photon energy emitted
per thermal capture against the capture Q value (neutron separation energy).

    python tools/validate_gamma.py [--table tables]
Exit status 1 when a check fails.
"""
from __future__ import annotations

import argparse
import csv
import math
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gamma_table_writer  # noqa: E402

THERMAL = 0.0253
# Nuclides whose thermal photons come from capture alone (no (n,alpha)/(n,p) photons, no fission)
BALANCE = ["H1", "H2", "C12", "N14", "O16", "Na23", "Mg24", "Al27", "Si28", "P31", "S32", "Cl35",
           "K39", "Ca40", "Ti48", "V51", "Cr52", "Fe54", "Fe56", "Fe57", "Co59", "Ni60", "Cu63",
           "Zr90", "Mo98", "Cd113", "Gd157", "W184", "Pb206", "Pb207", "Pb208", "Bi209"]


def interpolate(grid, values, x):
    """The table's interpolation rule (log-log where all positive, else linear); None outside."""
    n = len(grid)
    if n < 2 or not (grid[0] <= x <= grid[-1]):
        return None
    if x == grid[-1]:
        lo = n - 2
    else:
        lo = min(int(np.searchsorted(grid, x, side="right")) - 1, n - 2)
    x0, x1, y0, y1 = grid[lo], grid[lo + 1], values[lo], values[lo + 1]
    if x0 <= 0 or x1 <= 0 or y0 <= 0 or y1 <= 0:
        return y0 + (x - x0) / (x1 - x0) * (y1 - y0)
    return math.exp(math.log(y0) + (math.log(x) - math.log(x0)) / (math.log(x1) - math.log(x0))
                    * (math.log(y1) - math.log(y0)))


def lines(rec, e):
    if rec is None or rec["line_grid"] is None:
        return []
    out = []
    for eg, y in zip(rec["line_energies"], rec["line_yields"]):
        v = interpolate(rec["line_grid"], y, e) or 0.0
        if v > 0:
            out.append((float(eg), v))
    return out


def continuum(rec, e):
    out = []
    for grid, vals, spectra in (rec or {}).get("continuum", []):
        y = interpolate(grid, vals, e) or 0.0
        if y <= 0 or not spectra:
            continue
        inc = [s[0] for s in spectra]
        if len(spectra) == 1 or e < inc[0]:
            _, en, v = spectra[0]
        elif e > inc[-1]:
            _, en, v = spectra[-1]
        else:
            lo = len(inc) - 2 if e == inc[-1] else min(int(np.searchsorted(inc, e, side="right")) - 1, len(inc) - 2)
            (ea, ga, va), (eb, gb, vb) = spectra[lo], spectra[lo + 1]
            en = gb if len(gb) > len(ga) else ga
            t = (e - ea) / (eb - ea)
            a = np.array([interpolate(ga, va, x) or 0.0 for x in en])
            b = np.array([interpolate(gb, vb, x) or 0.0 for x in en])
            v = a + (b - a) * t
        out.append((np.asarray(en), np.asarray(v), y))
    return out


def emitted_energy(rec, e):
    s = sum(eg * y for eg, y in lines(rec, e))
    for en, v, y in continuum(rec, e):
        s += y * float(np.sum(np.diff(en) * 0.5 * (v[:-1] * en[:-1] + v[1:] * en[1:])))
    return s


def near(ls, energy, tol):
    return sum(y for eg, y in ls if abs(eg - energy) <= tol)


def main():
    here = Path(__file__).resolve().parent.parent
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", default=str(here / "tables"))
    args = ap.parse_args()
    table = Path(args.table)
    recs = gamma_table_writer.read(table)
    prov = {row["key"]: row for row in csv.DictReader(open(table / "gamma_provenance.tsv"), delimiter="\t")}
    failures = []

    def check(label, ok, figure):
        print(f"{'ok  ' if ok else 'FAIL'} {label}: {figure}")
        if not ok:
            failures.append(label)

    nl = sum(r["line_grid"] is not None for r in recs.values())
    nc = sum(bool(r["continuum"]) for r in recs.values())
    print(f"{len(recs)} records, {nl} with lines, {nc} with continuum, {sum(1 for r in recs.values() if r['line_grid'] is not None and r['continuum'])} with both")

    h = lines(recs.get("H1"), THERMAL)
    check("H1 capture line", len(h) == 1 and abs(h[0][0] - 2.2246e6) < 2e3 and abs(h[0][1] - 0.332) < 0.01,
          f"{[(round(e), round(y, 5)) for e, y in h]}")
    fe = lines(recs.get("Fe56"), THERMAL)
    a, b = near(fe, 7.6312e6, 1e3), near(fe, 7.6456e6, 1e3)
    check("Fe56 thermal capture lines 7.631/7.646 MeV", a > 0.05 and b > 0.05, f"{a:.4f} b, {b:.4f} b")
    bl = near(lines(recs.get("B10"), THERMAL), 477.6e3, 1e3)
    check("B10 0.478 MeV line at 0.0253 eV", 3000 < bl < 4000, f"{bl:.1f} b")
    o = near(lines(recs.get("O16"), 14e6), 6.1299e6, 2e3)
    check("O16 6.13 MeV line at 14 MeV", 0.05 < o < 0.5, f"{o:.4f} b")

    print("photon energy per thermal capture / capture Q value:")
    ratios = {}
    for key in sorted(recs):
        p = prov.get(key)
        if not p or float(p["thermal_capture_b"]) <= 0 or float(p["capture_q_ev"]) <= 0:
            continue
        ratios[key] = emitted_energy(recs[key], THERMAL) / float(p["thermal_capture_b"]) / float(p["capture_q_ev"])
    for key in BALANCE:
        if key in ratios:
            check(f"  {key} energy balance", abs(ratios[key] - 1) < 0.1, f"{ratios[key]:.3f}")
    light = {k: v for k, v in ratios.items() if not any(k.startswith(s) for s in
             ("Ac", "Th", "Pa", "U2", "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm"))}
    within = sum(abs(v - 1) < 0.1 for v in light.values())
    print(f"all non-actinide records with capture: {within} of {len(light)} within 10 %; outside: "
          + ", ".join(f"{k} {v:.2f}" for k, v in sorted(light.items()) if abs(v - 1) >= 0.1))
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
