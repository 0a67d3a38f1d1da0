"""Dump the results of many calculations, or compare two dumps.

Covers every calculation kind (photon and neutron transmission, uncollided flux and dose,
the Source-based functions, the secondary photon dose with its neutron side) over shield
materials, energies and thicknesses. Run `dump` with one build installed, install the other,
run `dump` again and `compare` the two files: it prints the largest relative difference per
kind and fails when one exceeds --rtol. An error counts as a result: both runs must give the
same message.

    python bench/compare_results.py dump before.json
    python bench/compare_results.py compare before.json after.json [--rtol 1e-6] [--changed hafnium]

--changed TEXT (repeatable) names cases expected to change (their data was mended): their
differences are printed but do not fail the comparison.
"""
import argparse
import json
import math
import sys

MATERIALS = {
    "concrete": ({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                  "Fe": 0.014, "K": 0.01, "C": 0.001}, 2.3),
    "carbon steel": ({"Fe": 0.98, "Mn": 0.01, "Si": 0.005, "C": 0.005}, 7.85),
    "lead": ({"Pb": 1.0}, 11.35),
    "polyethylene": ({"CH2": 1.0}, 0.94),
    "borated water": ({"H2O": 0.95, "B": 0.05}, 1.05),
    "gadolinium oxide": ({"Gd2O3": 1.0}, 7.4),
    "cadmium": ({"Cd": 1.0}, 8.65),
    "hafnium": ({"Hf": 1.0}, 13.3),
    "uranium": ({"U": 1.0}, 19.1),
    "aluminium": ({"Al": 1.0}, 2.7),
    "copper": ({"Cu": 1.0}, 8.96),
    "bismuth": ({"Bi": 1.0}, 9.78),
    "lithium hydride": ({"LiH": 1.0}, 0.78),
    "stainless steel": ({"Fe": 0.70, "Cr": 0.18, "Ni": 0.10, "Mn": 0.02}, 7.9),
    "tungsten alloy": ({"W": 0.95, "Ni": 0.035, "Fe": 0.015}, 18.0),
}
THICKNESSES = [0.5, 5.0, 30.0]
PHOTON_ENERGIES = [10 ** (3 + 0.25 * i) for i in range(17)] + [1.1732e6, 1.3325e6, 6.1e6]
NEUTRON_ENERGIES = [10 ** (-4 + 0.5 * i) for i in range(23)] + [2.45e6, 14.1e6]
SECONDARY_ENERGIES = [0.0253, 1.0, 1e3, 1e5, 1e6, 2.45e6, 14.1e6]
GEOMETRIES = ["AP", "ISO"]


def attempt(f):
    try:
        v = f()
    except Exception as exc:  # noqa: BLE001 - an error is a result to compare
        return f"{type(exc).__name__}: {exc}"
    return v


def calc_fields(r):
    return [r.flux, r.dose if r.dose is not None else 0.0, r.optical_thickness, r.transmission_fraction]


def dump(path):
    import ombrel_core as oc
    out = {}
    for mname, (comp, rho) in MATERIALS.items():
        material = attempt(lambda: oc.Material(comp, rho))
        if isinstance(material, str):
            out[f"material {mname}"] = material
            continue
        for t in THICKNESSES:
            layers = [oc.Layer(t, material)]
            stack = [oc.Layer(t, material), oc.Layer(10.0), oc.Layer(t / 2, material)]
            case = f"{mname} {t} cm"
            for e in PHOTON_ENERGIES:
                out[f"photon transmission {case} {e:.6g}"] = attempt(
                    lambda: oc.calculate_photon_transmission_fraction(layers, e))
                for g in GEOMETRIES:
                    out[f"photon dose {case} {e:.6g} {g}"] = attempt(
                        lambda: calc_fields(oc.calculate_photon_dose_rate(stack, e, g)))
                out[f"photon flux {case} {e:.6g}"] = attempt(
                    lambda: calc_fields(oc.calculate_flux(layers, oc.Source("photon", e))))
            for e in NEUTRON_ENERGIES:
                out[f"neutron transmission {case} {e:.6g}"] = attempt(
                    lambda: oc.calculate_neutron_transmission_fraction(layers, e))
                for g in GEOMETRIES:
                    out[f"neutron dose {case} {e:.6g} {g}"] = attempt(
                        lambda: calc_fields(oc.calculate_neutron_dose_rate(stack, e, g)))
                out[f"neutron flux {case} {e:.6g}"] = attempt(
                    lambda: calc_fields(oc.calculate_neutron_uncollided_flux(layers, e)))
            for e in SECONDARY_ENERGIES:
                out[f"secondary {case} {e:.6g}"] = attempt(lambda: [
                    (r.neutron_dose, r.secondary_photon_dose, r.total_dose) for r in
                    [oc.calculate_secondary_photon_dose(stack, oc.Source("neutron", e), "AP")]][0])
            spectrum = [(0.0253, 0.3), (1e4, 0.2), (1e6, 0.3), (14.1e6, 0.2)]
            out[f"spectrum dose {case}"] = attempt(
                lambda: calc_fields(oc.calculate_dose(stack, oc.Source("neutron", spectrum), "ROT")))
    with open(path, "w") as f:
        json.dump(out, f)
    errors = sum(isinstance(v, str) for v in out.values())
    print(f"{len(out)} results ({errors} errors) written to {path}")


def flat(v):
    if isinstance(v, (list, tuple)):
        return [x for item in v for x in flat(item)]
    return [v]


def compare(a_path, b_path, rtol, changed=()):
    a, b = json.load(open(a_path)), json.load(open(b_path))
    worst, bad, compared, changed_errors, expected = {}, [], 0, [], {}
    for key in sorted(set(a) & set(b)):
        va, vb = a[key], b[key]
        if any(text in key for text in changed):
            if not isinstance(va, str) and not isinstance(vb, str):
                d = max((0.0 if x == y else abs(x - y) / max(abs(x), abs(y)) for x, y in zip(flat(va), flat(vb))),
                        default=0.0)
                kind = " ".join(key.split(" ")[:2])
                expected[kind] = max(expected.get(kind, 0.0), d)
            continue
        if isinstance(va, str) or isinstance(vb, str):
            if va != vb:
                changed_errors.append((key, va, vb))
            continue
        kind = key.split(" ")[0] + " " + key.split(" ")[1]
        for x, y in zip(flat(va), flat(vb)):
            compared += 1
            d = 0.0 if x == y else abs(x - y) / max(abs(x), abs(y))
            if not math.isfinite(d):
                d = math.inf
            if kind not in worst or d > worst[kind][0]:
                worst[kind] = (d, key)
            if d > rtol:
                bad.append((key, x, y, d))
    print(f"{compared} values compared, {len(set(a) ^ set(b))} keys in one dump only")
    for kind, (d, key) in sorted(worst.items()):
        print(f"  {kind:22s} largest relative difference {d:.3g} ({key})")
    for kind, d in sorted(expected.items()):
        print(f"  expected to change: {kind:22s} largest relative difference {d:.3g}")
    # a calculation that failed before and answers now (or the reverse), counted per material
    turned = {}
    for key, va, vb in changed_errors:
        what = ("error -> value" if isinstance(va, str) and not isinstance(vb, str) else
                "value -> error" if isinstance(vb, str) and not isinstance(va, str) else "error -> other error")
        material = next((m for m in MATERIALS if f" {m} " in key), "?")
        turned[(material, what)] = turned.get((material, what), 0) + 1
    for (material, what), n in sorted(turned.items()):
        print(f"  {material}: {n} results {what}")
    for key, x, y, d in bad[:20]:
        print(f"  over {rtol:g}: {key}: {x!r} -> {y!r} ({d:.3g})")
    return 1 if bad or any(what == "value -> error" for _, what in turned) else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    d = sub.add_parser("dump")
    d.add_argument("path")
    c = sub.add_parser("compare")
    c.add_argument("before")
    c.add_argument("after")
    c.add_argument("--rtol", type=float, default=1e-6)
    c.add_argument("--changed", action="append", default=[])
    args = ap.parse_args()
    if args.cmd == "dump":
        dump(args.path)
        return 0
    return compare(args.before, args.after, args.rtol, args.changed)


if __name__ == "__main__":
    sys.exit(main())
