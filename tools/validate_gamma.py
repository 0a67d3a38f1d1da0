"""Physics checks of the generated capture-gamma table; prints the figures.

Reads the written table (tables/gamma_nuclides.*) the way the module does and checks:
the H1 capture line, the Fe56 7.631/7.646 MeV capture lines, the B10 0.478 MeV line of the
(n,alpha) branch, the O16 6.13 MeV inelastic line at 14 MeV, and, for every record with
capture, the photon energy emitted per thermal capture against the capture Q value plus the
neutron energy (within 10 %, or listed with its reason in BALANCE_EXCEPTIONS).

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
BALANCE_TOLERANCE = 0.1   # photon energy per capture within 10 % of Q plus the neutron energy

# Records whose photon energy per thermal capture lies outside the balance for a reason of
# their source evaluation, not of its processing: listed with that reason in GAMMA_PROVENANCE.md.
# A record outside the balance and not listed fails; so does a listed record that is inside.
FISSION = "fission at thermal energies: the record holds the fission photons too"
SHORT = "the evaluation's own capture photons carry less energy than its capture Q value"
NONE = "the evaluation gives no photons of thermal capture"
OTHER_REACTIONS = ("photons of other thermal reactions ((n,p), (n,alpha)) are counted against a "
                   "capture cross section many times smaller")
EXCESS = "the evaluation's own photon yields carry more energy than its capture Q value"
BALANCE_EXCEPTIONS: dict[str, str] = {}
for _reason, _keys in (
    (FISSION, "Am240 Bk246 Bk248 Bk250 Cf246 Cf247 Cf248 Cf249 Cf251 Cf252 Cf253 Cf254 Cm240 Cm241 "
              "Cm242 Cm243 Cm245 Cm247 Cm248 Cm249 Es251 Es252 Es254 Es254_m1 Fm255 Np234 Np235 "
              "Np236 Np236_m1 Np238 Pa230 Pa232 Pu236 Pu237 Pu241 Pu243 Th227 Th229 U230 U231 U232 "
              "U233 U235 U239"),
    (SHORT, "Ca40 Ca42 Ca43 Ca44 Ca46 Ca48 Kr86 Ni63 Pb204 Pb206 Pb207 Pt190 Se81 Si31 Si32 Zn64 "
            "Zn66 Zn68 Zn70 Zr92"),
    (NONE, "N15"),
    (OTHER_REACTIONS, "Al26_m1 B10 Ca41 Kr79"),
    (EXCESS, "Ag118_m1 Bi210_m1 Br80 Pt194 Pt197 Te131_m1"),
):
    BALANCE_EXCEPTIONS.update({k: _reason for k in _keys.split()})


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


def balance_ratios(recs, prov):
    """{key: photon energy emitted per thermal capture / (capture Q + neutron energy)} of every
    record whose source has a capture cross section and a positive capture Q value."""
    out = {}
    for key in sorted(recs):
        p = prov.get(key)
        if not p or float(p["thermal_capture_b"]) <= 0 or float(p["capture_q_ev"]) <= 0:
            continue
        out[key] = (emitted_energy(recs[key], THERMAL) / float(p["thermal_capture_b"])
                    / (float(p["capture_q_ev"]) + THERMAL))
    return out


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

    print("photon energy per thermal capture / (capture Q value + neutron energy):")
    ratios = balance_ratios(recs, prov)
    for key, ratio in sorted(ratios.items()):
        inside = abs(ratio - 1) <= BALANCE_TOLERANCE
        reason = BALANCE_EXCEPTIONS.get(key)
        if reason is None:
            if not inside:
                check(f"  {key} energy balance", False, f"{ratio:.3f}, not listed as an exception")
        elif inside:
            check(f"  {key} energy balance", False, f"{ratio:.3f}, listed as an exception but inside")
        else:
            print(f"note   {key} energy balance {ratio:.3f}: {reason}")
    stale = sorted(set(BALANCE_EXCEPTIONS) - set(ratios))
    check("balance exceptions name records with capture", not stale, ", ".join(stale) or "all do")
    within = sum(abs(v - 1) <= BALANCE_TOLERANCE for v in ratios.values())
    listed = sum(abs(v - 1) > BALANCE_TOLERANCE and k in BALANCE_EXCEPTIONS for k, v in ratios.items())
    print(f"energy balance: {within} of {len(ratios)} records with capture within "
          f"{BALANCE_TOLERANCE:.0%}; {len(ratios) - within} outside, {listed} of them listed exceptions")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
