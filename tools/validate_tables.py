"""Validation of the generated tables against independent reference values.

    python tools/validate_tables.py [--ndata ../shared/ndata] [--njoy-cache /work/cache/njoy]

Prints each figure with its reference; exits non-zero if an anchor is missed.
"""

from __future__ import annotations

import argparse
import lzma
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import endf_tab  # noqa: E402
import ndata_sources as nds  # noqa: E402
import table_reader as tr  # noqa: E402

N_A_B = 0.602214076  # Avogadro's number times 1e-24 cm2 per barn
failures = []


def check(label, got, ref, rel):
    dev = (got - ref) / ref
    ok = abs(dev) <= rel
    print(f"  {'ok ' if ok else 'BAD'} {label}: {got:.5g} (reference {ref:g}, {100 * dev:+.2f}%, "
          f"limit {100 * rel:g}%)")
    if not ok:
        failures.append(label)


def truth(label, cond, text):
    print(f"  {'ok ' if cond else 'BAD'} {label}: {text}")
    if not cond:
        failures.append(label)


def compare_pointwise(x_ref, y_ref, grid, values, tol):
    """Relative deviation of the table from reference points (lin-lin pointwise data),
    evaluated at the reference energies inside both ranges."""
    m = (x_ref >= grid[0]) & (x_ref <= grid[-1]) & (y_ref > 0)
    # at repeated reference energies compare only the value above
    m[:-1] &= x_ref[:-1] != x_ref[1:]
    got = tr.interpolate(grid, values, x_ref[m])
    dev = np.abs(got - y_ref[m]) / y_ref[m]
    return dict(points=int(m.sum()), max=float(dev.max()), median=float(np.median(dev)),
                frac_within=float(np.mean(dev <= tol)), emax=float(x_ref[m][np.argmax(dev)]))


def main():
    here = Path(__file__).resolve().parent
    ap = argparse.ArgumentParser()
    ap.add_argument("--ndata", default=str(here.parent / ".." / "shared" / "ndata"))
    ap.add_argument("--njoy-cache", default="/work/cache/njoy")
    ap.add_argument("--tolerance", type=float, default=0.005)
    args = ap.parse_args()
    ndata = Path(args.ndata)

    photon = tr.load_table("photon_removal_xs")
    neutron = tr.load_table("neutron_removal_xs")
    pdose = tr.load_table("photon_dose_coefficients")
    ndose = tr.load_table("neutron_dose_coefficients")

    def px(el, e):
        return float(tr.interpolate(*photon[el], e)[0])

    def nx(nuc, e):
        return float(tr.interpolate(*neutron[nuc], e)[0])

    print("Photon mass attenuation with coherent scattering vs NIST XCOM (cm2/g):")
    mol = {"water": ([("H", 2), ("O", 1)], 2 * 1.00794 + 15.9994),
           "iron": ([("Fe", 1)], 55.845), "lead": ([("Pb", 1)], 207.2)}
    xcom = {("water", 1e5): 0.1707, ("water", 1e6): 0.07072, ("water", 1e7): 0.02219,
            ("iron", 1e5): 0.3717, ("iron", 1e6): 0.05995, ("iron", 1e7): 0.02994,
            ("lead", 1e5): 5.549, ("lead", 1e6): 0.07102}
    for (name, e), ref in xcom.items():
        atoms, mass = mol[name]
        mu = sum(n * px(el, e) for el, n in atoms) * N_A_B / mass
        check(f"{name} {e / 1e6:g} MeV", mu, ref, 0.015 if e == 1e6 else 0.02)

    print("ICRP 116 dose coefficients (pSv cm2):")
    check("photon AP 1 MeV", float(tr.interpolate(*pdose["AP"], 1e6)[0]), 4.49, 1e-12)
    check("photon AP 10 keV", float(tr.interpolate(*pdose["AP"], 1e4)[0]), 0.0685, 1e-12)
    check("neutron AP 1 meV", float(tr.interpolate(*ndose["AP"], 1e-3)[0]), 3.09, 1e-12)
    g = pdose["AP"][0]
    truth("photon grid points", all(np.any(g == e) for e in (511000, 662000, 1117000, 1330000,
                                                             6129000)),
          "511, 662, 1117, 1330, 6129 keV present")

    print("Neutron totals (barns):")
    check("H1 1 MeV", nx("H1", 1e6), 4.26, 0.02)
    check("H1 14 MeV", nx("H1", 1.4e7), 0.69, 0.02)
    check("C12 14 MeV", nx("C12", 1.4e7), 1.3, 0.05)
    truth("H1 0.0253 eV", nx("H1", 0.0253) > 20.4, f"{nx('H1', 0.0253):.4g} b > 20.4 b free-atom elastic")
    if "Fe56" in neutron:
        e = np.linspace(2.2e4, 2.6e4, 4001)
        v = tr.interpolate(*neutron["Fe56"], e)
        e2 = np.linspace(2.7e4, 2.9e4, 2001)
        v2 = tr.interpolate(*neutron["Fe56"], e2)
        truth("Fe56 window", v.min() < 0.1, f"minimum {v.min():.3g} b at {e[np.argmin(v)]:.0f} eV")
        truth("Fe56 resonance", v2.max() > 50, f"maximum {v2.max():.3g} b at {e2[np.argmax(v2)]:.0f} eV")
    if "U238" in neutron:
        e = np.linspace(6.0, 7.4, 2801)
        v = tr.interpolate(*neutron["U238"], e)
        truth("U238 resonance", v.max() > 1000 and abs(e[np.argmax(v)] - 6.67) < 0.05,
              f"maximum {v.max():.4g} b at {e[np.argmax(v)]:.3f} eV")

    print(f"NJOY route vs reference PENDF files (tolerance {args.tolerance:g}):")
    cache = Path(args.njoy_cache)
    for f in sorted((ndata / "neutrons" / "pendf").glob("*/*.pendf*")):
        key = nds.KEY_PREFIX.match(f.name).group(1)
        _, x, y, _, _ = endf_tab.read_tab1_section(nds.open_text(f), 3, 1)
        if key in neutron:
            c = compare_pointwise(x, y, *neutron[key], args.tolerance)
            prov = _provenance_source(key)
            print(f"  {key} table ({prov}) vs {f.name}: {c['points']} points, "
                  f"{100 * c['frac_within']:.1f}% within tolerance, median {100 * c['median']:.3f}%, "
                  f"max {100 * c['max']:.2f}% at {c['emax']:.4g} eV")
        own = cache / key / f"{key}.pendf.xz"
        if own.exists():
            with lzma.open(own, "rt", encoding="latin-1") as fh:
                _, ox, oy, _, _ = endf_tab.read_tab1_section(fh.read(), 3, 1)
            c = compare_pointwise(x, y, ox, oy, args.tolerance)
            print(f"  {key} own NJOY pointwise vs {f.name}: {100 * c['frac_within']:.1f}% within "
                  f"tolerance, median {100 * c['median']:.3f}%, max {100 * c['max']:.2f}% "
                  f"at {c['emax']:.4g} eV")
        else:
            print(f"  {key}: no raw evaluation processed here by NJOY")

    print("NJOY route vs OpenMC HDF5 of the same evaluation (NNDC NJOY processing, 294 K):")
    srcs = nds.scan_neutron_sources(ndata)
    import gen_tables
    for key in sorted(srcs):
        raw = [s for s in srcs[key] if s.kind == "endf"]
        h5 = [s for s in srcs[key] if s.kind == "openmc-hdf5"]
        if not raw or not h5 or raw[0].release != h5[0].release:
            continue
        own = cache / key / f"{key}.pendf.xz"
        if not own.exists() or key not in neutron:
            continue
        hx, hy, _ = gen_tables.read_hdf5_total(h5[0])
        c = compare_pointwise(hx, hy, *neutron[key], args.tolerance)
        print(f"  {key} ({raw[0].release}): table vs HDF5 total on {c['points']} HDF5 points: "
              f"{100 * c['frac_within']:.1f}% within tolerance, median {100 * c['median']:.3f}%, "
              f"max {100 * c['max']:.2f}% at {c['emax']:.4g} eV")

    print(f"Published pointwise totals (CSV) vs their records (tolerance {args.tolerance:g}):")
    for key in sorted(srcs):
        if srcs[key][0].kind != "csv-total" or key not in neutron:
            continue
        cx, cy, _ = gen_tables.read_csv_total(srcs[key][0])
        c = compare_pointwise(cx, cy, *neutron[key], args.tolerance)
        truth(f"{key} total", c["max"] <= args.tolerance * (1 + 1e-9),
              f"{c['points']} source points, max {100 * c['max']:.3f}% at {c['emax']:.4g} eV")
    print("Natural elements (and steels) with neutron records for every nuclide:")
    import re
    inc = (tr.REPO / "tables" / "nuclide_data.inc").read_text()
    for symbol in ("Fe", "Cr", "Ni", "Mn", "W", "Ta", "Re", "Gd", "Pt", "Tm"):
        nuclides = re.findall(r'\{"(' + symbol + r'\d+)", [0-9.e-]+\}', inc.split(f"kNat_{symbol}[]", 1)[1].split(";", 1)[0])
        lacking = [n for n in nuclides if n not in neutron]
        if symbol in ("Pt", "Tm"):
            print(f"  note {symbol}: without neutron data for {', '.join(lacking) or 'none'}")
        else:
            truth(f"{symbol} nuclides", not lacking, ", ".join(nuclides) + ("" if not lacking else f"; lacking {lacking}"))

    print("FAILED: " + ", ".join(failures) if failures else "all anchors met")
    return 1 if failures else 0


def _provenance_source(key):
    prov = (tr.REPO / "tables" / "PROVENANCE.md").read_text().splitlines()
    for ln in prov:
        if ln.startswith(f"| {key} |"):
            return ln.split("|")[2].strip()
    return "?"


if __name__ == "__main__":
    sys.exit(main())
