"""Checks of the multigroup library against the fine NJOY sets it was collapsed from and the
pointwise tables the module already holds.

    python tools/validate_multigroup.py [--cache /work/mgcache] [--only Fe56,H1] [--out report.md]
        [--tables DIR --structure fine]   (an archive built in another structure)

Per nuclide:
  total      broad totals (infinite dilution, above the thermal range) against the pointwise
             total of tables/nuclear_data.tar.xz, averaged over each fine group with the local
             power law of GROUPR's weight and collapsed with the archive's own weight;
             limit 0.5 % where both come from the same evaluation file. That table is
             thinned for log-log interpolation, GROUPR integrates the lin-lin PENDF: where
             the evaluation's own grid is sparse (P31: 1665 points) the two laws part by
             several per cent inside a fine group, and the check fails for that reason;
             from 1 to 5 MeV a broad group is a single fine group and the table's own
             0.5 % thinning reaches the limit (18 nuclides at 0.50-0.72 % that passed
             in BUGLE's wider groups there)
  rows       P0 row sums of the neutron block against the scattering cross sections times
             their neutron multiplicities (MF3 of the fine set, same weight); limit 1 %
             (fissionable nuclides: the fission matrix is left out of both sides)
  capture    photon energy per capture in the lowest neutron group against Q + E_n
             (fine 42 photon groups, group mid-energies); limit 5 %
  shielding  Bondarenko factors equal to 1 at infinite dilution, within [0, 1.5]
  half       transfer rows (broad and fine first-collision) as decoded from half precision
             against the same rows collapsed in double precision: largest difference per row
             over the row's P0 sum; limit 1e-3
Per element:
  photon     broad photon totals against the pointwise photon table (1/E weight); 0.5 %
  scatter    P0 row sums of the photon block against coherent + incoherent + 2 x pair
             production of the fine set (1/E weight); 1 % (rows above 30 keV: below, the
             library's 10 keV floor takes part of the scattered photons)
"""

from __future__ import annotations

import argparse
import re
import sys
import tarfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gendf  # noqa: E402
import mg_build as mb  # noqa: E402
import table_reader  # noqa: E402

REPO = Path(__file__).resolve().parent.parent

# neutrons out per reaction (MF3 MT), for the row-sum check
MULTIPLICITY = {2: 1, 11: 2, 16: 2, 17: 3, 22: 1, 23: 1, 24: 2, 25: 3, 28: 1, 29: 1, 30: 2, 32: 1,
                33: 1, 34: 1, 35: 1, 36: 1, 37: 4, 41: 2, 42: 3, 44: 1, 45: 1, 152: 5, 153: 6,
                154: 2, 156: 4, 157: 3, 158: 1, 159: 3, 160: 7, 161: 8, 162: 5, 163: 6, 164: 7,
                165: 7, 166: 8, 167: 9, 168: 10, 169: 5, 170: 6, 171: 7, 172: 8, 173: 6, 174: 7,
                175: 8, 176: 2, 177: 3, 178: 4, 179: 2, 180: 2, 181: 3, 183: 1, 184: 1, 185: 2,
                186: 2, 187: 1, 188: 1, 189: 1, 190: 2, 194: 2, 195: 4, 196: 2, 198: 1, 199: 3,
                200: 2}
MULTIPLICITY.update({mt: 1 for mt in range(51, 92)})


def read_archive(tables: Path):
    """(nuclide entries, element entries, float stream, sigma0 count) of the archive and its
    index; the half-precision stream of the fine rows is blob.halves."""
    idx = (tables / "multigroup_index.inc").read_text()
    with tarfile.open(tables / "multigroup.tar.xz") as t:
        blob = Blob(np.frombuffer(t.extractfile("multigroup.bin").read(), dtype="<f4").astype(float))
        blob.halves = np.frombuffer(t.extractfile("multigroup_rows.bin").read(), dtype="<f2").astype(float)
    nuc = {}
    for m in re.finditer(r'\{"([^"]+)", (\d+), ([-0-9.e+]+), (\d+)u, (\d+)u, (-?\d+), (\d+), (\d+), (\d+)u\}', idx):
        nuc[m.group(1)] = dict(za=int(m.group(2)), offset=int(m.group(4)), size=int(m.group(5)),
                               ss_first=int(m.group(6)), ss_count=int(m.group(7)),
                               fine=int(m.group(8)), rows_offset=int(m.group(9)))
    ele = {}
    sec = idx[idx.index("kMgElements"):]
    for m in re.finditer(r"\{(\d+), (\d+)u, (\d+)u\}", sec):
        ele[int(m.group(1))] = dict(offset=int(m.group(2)), size=int(m.group(3)))
    ns = len(re.search(r"kMgSigma0\[\] = \{([^}]*)\}", idx).group(1).split(","))
    return nuc, ele, blob, ns


class Blob(np.ndarray):
    """The float stream, with the half-precision stream beside it."""

    def __new__(cls, a):
        return np.asarray(a).view(cls)


class Stream:
    def __init__(self, blob, offset):
        self.b, self.p = blob, offset

    def take(self, n):
        v = self.b[self.p:self.p + n]
        self.p += n
        return v

    def rows(self, n_rows, coupled, moments):
        m = np.zeros((moments, n_rows, coupled))
        for r in range(n_rows):
            for l in range(moments):
                first, count = (int(x) for x in self.take(2))
                m[l, r, first:first + count] = self.take(count)
        return m


def decode_nuclide(blob, e, ns, fine=False, ends=False):
    """(total, transfer, f-factors) of a nuclide, and with `fine` its fine rows (totals,
    transfer [l][fine][to]) as the module decodes them; with `ends` also where the record
    ends in the float and in the half-precision stream."""
    gn, gg = len(mb.NEUTRON_BOUNDS) - 1, len(mb.PHOTON_BOUNDS) - 1
    L = mb.LEGENDRE + 1
    s = Stream(blob, e["offset"])
    hp = e["rows_offset"]

    def half_rows(out, k):
        nonlocal hp
        for l in range(L):
            first, count, scale = s.take(3)
            first, count = int(first), int(count)
            out[l, k, first:first + count] = scale * blob.halves[hp:hp + count]
            hp += count

    total = s.take(gn)
    scatter = s.take(gn)
    m = np.zeros((L, gn, gn + gg))
    for g in range(gn):
        half_rows(m, g)
        m[0, g, g] += scatter[g] - m[0, g, :gn].sum()   # as the reader
    ss = s.take(3 * e["ss_count"] * ns).reshape(3, e["ss_count"], ns) if e["ss_first"] >= 0 else None
    if not fine:
        return total, m, ss
    nf = e["fine"]
    ft, fm = np.zeros(nf), np.zeros((L, nf, gn + gg))
    for k in range(nf):
        ft[k] = s.take(1)[0]
        half_rows(fm, k)
    return (total, m, ss, ft, fm) + (((s.p, hp),) if ends else ())


def decode_element(blob, e):
    gn, gg = len(mb.NEUTRON_BOUNDS) - 1, len(mb.PHOTON_BOUNDS) - 1
    s = Stream(blob, e["offset"])
    total = s.take(gg)
    return total, s.rows(gg, gn + gg, mb.LEGENDRE + 1)


def inv_e_average(grid, values, lo, hi):
    """Average of a log-log tabulated function over [lo, hi] with weight 1/E (vectorised
    over bounds lo[k], hi[k])."""
    grid = np.asarray(grid, float)
    values = np.maximum(np.asarray(values, float), 1e-30)
    # cumulative integral of sigma/E dE, power law between points
    x0, x1, y0, y1 = grid[:-1], grid[1:], values[:-1], values[1:]
    with np.errstate(divide="ignore", invalid="ignore"):
        k = np.where((x1 > x0) & (x0 > 0), np.log(y1 / y0) / np.log(x1 / x0), 0.0)
        seg = np.where(np.abs(k) > 1e-9, y0 / k * ((x1 / x0) ** k - 1), y0 * np.log(np.where(x1 > x0, x1 / x0, 1)))
    seg = np.where(x1 > x0, seg, 0.0)
    cum = np.concatenate([[0.0], np.cumsum(seg)])

    def at(e):
        i = np.clip(np.searchsorted(grid, e, side="right") - 1, 0, len(grid) - 2)
        a, b, ya = grid[i], grid[i + 1], values[i]
        kk = k[i]
        with np.errstate(divide="ignore", invalid="ignore"):
            part = np.where(np.abs(kk) > 1e-9, ya / kk * ((e / a) ** kk - 1), ya * np.log(e / a))
        return cum[i] + np.where(b > a, part, 0.0)

    lo, hi = np.asarray(lo, float), np.asarray(hi, float)
    return (at(hi) - at(lo)) / np.log(hi / lo)


def weighted_average(grid, values, lo, hi, k):
    """Average of a tabulated function (log-log between its points) over each [lo, hi]
    with weight E**k[i], by the trapezoid rule on the table's points plus 64 log-spaced ones."""
    out = np.empty(len(lo))
    for i, (a, b) in enumerate(zip(lo, hi)):
        inside = grid[(grid > a) & (grid < b)]
        pts = np.unique(np.concatenate([np.geomspace(a, b, 64), inside]))
        sig = table_reader.interpolate(grid, values, pts)
        w = pts ** k[i]
        out[i] = np.trapezoid(sig * w, pts) / np.trapezoid(w, pts)
    return out


def weight_slopes(egn_desc, phi):
    """Local power k of the weight w ~ E**k, from the fine group fluxes per unit energy."""
    hi, lo = egn_desc[:-1], egn_desc[1:]
    wmid = np.maximum(phi / (hi - lo), 1e-300)
    emid = np.sqrt(hi * lo)
    lw, le = np.log(wmid), np.log(emid)
    k = np.gradient(lw, le)
    return np.clip(k, -5, 5)


def table_sources() -> dict[str, str]:
    """key -> source file name of the pointwise neutron total, from tables/PROVENANCE.md."""
    out = {}
    for ln in (REPO / "tables" / "PROVENANCE.md").read_text().splitlines():
        c = [x.strip() for x in ln.split("|")]
        if len(c) > 4 and re.fullmatch(r"[A-Z][a-z]?\d+(_m\d)?", c[1] or ""):
            out[c[1]] = c[3]
    return out


def known_capture_deficits(what: str = "less energy than its capture Q value") -> set[str]:
    """Nuclides whose evaluation's own capture photons carry less energy than Q (or, with
    what="more energy than its capture Q value", more), found by the capture-photon table's
    balance check, tables/GAMMA_PROVENANCE.md."""
    for ln in (REPO / "tables" / "GAMMA_PROVENANCE.md").read_text().splitlines():
        if what in ln:
            return {k.strip(" .") for k in ln.split(":", 1)[1].split(",")}
    return set()


def capture_q(source_path: str) -> float | None:
    """QI of MF3/MT102 in the raw evaluation."""
    import ndata_sources as nds
    try:
        text = nds.open_text(Path(source_path))
    except OSError:
        return None
    lines = [ln for ln in text.split("\n") if len(ln) >= 75 and ln[70:72] == " 3" and ln[72:75] == "102"]
    if len(lines) < 2:
        return None
    return gendf._f(lines[1][11:22])


def check_nuclide(key, e, blob, ns, cache, pointwise, sources, light_weight):
    res = {}
    d = cache / key
    info = dict(ln.split(": ", 1) for ln in (d / "DONE").read_text().splitlines() if ": " in ln)
    g = gendf.Gendf.read(d / f"{key}.gendf.xz")
    fine = mb.load_fine(d / f"{key}.gendf.xz", key)
    total, m, ss = decode_nuclide(blob, e, ns)
    nb = mb._match(fine.egn, mb.NEUTRON_BOUNDS)
    gn = len(nb) - 1
    phi = fine.phi[0]
    kk = weight_slopes(fine.egn, phi)
    if light_weight is not None and fine.za // 1000 <= mb.LIGHT_Z_MAX:
        phi = np.where(light_weight > 0, light_weight, 0.0)
        for G in range(gn):   # as the collapse: uniform where the spectrum is empty
            s = slice(nb[G], nb[G + 1])
            if phi[s].sum() <= 0:
                phi[s] = 1.0
    thermal = np.array(mb.NEUTRON_BOUNDS[1:]) < mb.THERMAL_TOP * 0.999

    # total against the pointwise table
    if key in pointwise:
        grid, vals = pointwise[key]
        hi, lo = fine.egn[:-1], fine.egn[1:]
        ok = (lo >= grid[0]) & (hi <= grid[-1])
        pw = np.full(len(hi), np.nan)
        pw[ok] = weighted_average(grid, vals, lo[ok], hi[ok], kk[ok])
        dev = []
        for G in range(gn):
            if thermal[G]:
                continue
            s = slice(nb[G], nb[G + 1])
            if np.isnan(pw[s]).any():
                continue
            ref = (phi[s] * pw[s]).sum() / phi[s].sum()
            dev.append(total[G] / ref - 1)
        same = sources.get(key, "") == Path(info.get("source_path", "")).name
        worst = float(np.max(np.abs(dev))) if dev else float("nan")
        res["total"] = (worst <= 0.005 or not same, f"{worst:.4f}" + ("" if same else " (other evaluation)"))
    else:
        res["total"] = (True, "no pointwise table")

    # P0 row sums against scattering x multiplicity
    mts3 = g.mts(3)
    fission = any(mt in mts3 for mt in (18, 19, 20, 21, 38))
    have_levels = any(51 <= mt <= 91 for mt in mts3)
    exp_f = np.zeros(len(phi))
    for mt in mts3:
        if mt == 4 and have_levels:
            continue
        mult = MULTIPLICITY.get(mt, 1 if mt == 4 else 0)
        if mult:
            _, x = g.vector(3, mt)
            exp_f += mult * x[0][::-1]
    if 221 in mts3:
        _, x221 = g.vector(3, 221)
        _, x2 = g.vector(3, 2)
        nth = int(np.sum(fine.egn[:-1] <= mb.THERMAL_TOP * (1 + 1e-6)))
        exp_f[-nth:] += (x221[0][::-1] - x2[0][::-1])[-nth:]
    devs = []
    for G in range(gn):
        s = slice(nb[G], nb[G + 1])
        ref = (phi[s] * exp_f[s]).sum() / phi[s].sum()
        got = m[0, G, :gn].sum()
        if fission:
            # the fission matrix is part of the shipped rows: take it out again
            fm = np.zeros(len(phi))
            for mt in (18, 19, 20, 21, 38):
                if (6, mt) in g.sections:
                    a, _ = g.dense_matrix(6, mt, len(phi), len(phi), 0, 1)
                    fm += a[0].sum(1)[::-1]
            got -= (phi[s] * fm[s]).sum() / phi[s].sum()
        if ref > 1e-3 * total[G]:
            devs.append(got / ref - 1)
    worst = float(np.max(np.abs(devs))) if devs else 0.0
    res["rows"] = (worst <= 0.01, f"{worst:.4f}")

    # capture photon energy per capture, lowest group
    if (16, 102) in g.sections and (3, 102) in g.sections:
        ng, ngg = len(g.egn) - 1, len(g.egg) - 1
        a, _ = g.dense_matrix(16, 102, ng, ngg, 0, 1)
        emid = 0.5 * (g.egg[1:] + g.egg[:-1])
        _, xc = g.vector(3, 102)
        e_gamma = (a[0, 0] * emid).sum() / xc[0][0]
        # sets grouped from an OpenMC HDF5 file record the capture Q in DONE
        q = (float(info["capture_q"]) if "capture_q" in info
             else capture_q(info.get("source_path", "")))
        if q:
            r = e_gamma / (q + 0.0253)
            if abs(r - 1) > 0.05 and r < 1 and key in known_capture_deficits():
                res["capture"] = (True, f"{r:.4f} (the evaluation's own deficit)")
            elif r > 1.05 and key in known_capture_deficits("more energy than its capture Q value"):
                res["capture"] = (True, f"{r:.4f} (the evaluation's own excess)")
            else:
                res["capture"] = (abs(r - 1) <= 0.05, f"{r:.4f}")
        else:
            res["capture"] = (True, "no Q")
    else:
        res["capture"] = (True, "no capture photons")

    if ss is not None:
        ok = np.allclose(ss[:, :, 0], 1.0, rtol=0, atol=1e-6) and ss.min() >= 0 and ss.max() <= 1.5
        res["shielding"] = (bool(ok), f"{e['ss_count']} groups, min {ss.min():.3f}")
    else:
        res["shielding"] = (True, "none")

    # transfer rows as stored (half precision) against the same rows in double precision
    *_, ft, fm = decode_nuclide(blob, e, ns, fine=True)
    b = mb.collapse(fine, light_weight if (light_weight is not None and fine.za // 1000 <= mb.LIGHT_Z_MAX) else None)

    def banded(m):   # the same band ends as the archive
        out = np.zeros_like(m)
        for k in range(m.shape[1]):
            parts = mb.encode_rows(m[:, k:k + 1, :])
            i = l = 0
            while i < len(parts):
                first, count = (int(x) for x in parts[i])
                if count:
                    out[l, k, first:first + count] = parts[i + 1]
                i, l = i + (2 if count else 1), l + 1
        return out

    worst = 0.0
    for got, want in ((m, banded(b.m)), (fm, banded(b.fine_m))):
        sums = np.abs(want[0]).sum(-1)
        for k in range(want.shape[1]):
            if sums[k] > 0:
                worst = max(worst, float(np.abs(got[:, k] - want[:, k]).max() / sums[k]))
    tot_ok = np.array_equal(ft, b.fine_total.astype(np.float32).astype(float))
    res["half"] = (worst <= 1e-3 and tot_ok, f"{worst:.2e}")
    return res


def check_element(z, e, blob, photon_pw, cache=None):
    from ndata_sources import SYMBOLS
    total, m = decode_element(blob, e)
    sym = SYMBOLS[z]
    res = {}
    path = None if cache is None else cache / f"g{z:03d}" / f"g{z:03d}.gendf.xz"
    if path is not None and path.exists():
        g = gendf.Gendf.read(path)
        egg = np.array(sorted(mb.PHOTON_BOUNDS_FINE, reverse=True))
        exp = np.zeros(len(egg) - 1)
        for mt, mult in ((502, 1), (504, 1), (516, 2)):
            if (23, mt) in g.sections:
                _, x = g.vector(23, mt)
                exp += mult * x[0][::-1]
        pb = mb._match(egg, mb.PHOTON_BOUNDS)
        gn = len(mb.NEUTRON_BOUNDS) - 1
        devs = []
        for G in range(len(pb) - 1):
            if mb.PHOTON_BOUNDS[G + 1] < 3e4:
                continue
            w = np.log(egg[pb[G]:pb[G + 1]] / egg[pb[G] + 1:pb[G + 1] + 1])
            ref = (w * exp[pb[G]:pb[G + 1]]).sum() / w.sum()
            devs.append(m[0, G, gn:].sum() / ref - 1)
        worst = float(np.max(np.abs(devs)))
        res["scatter"] = (worst <= 0.01, f"{worst:.4f}")
    if sym not in photon_pw:
        res["photon"] = (True, "no pointwise table")
        return res
    grid, vals = photon_pw[sym]
    hi, lo = np.array(mb.PHOTON_BOUNDS[:-1]), np.array(mb.PHOTON_BOUNDS[1:])
    ok = (lo >= grid[0]) & (hi <= grid[-1])
    ref = inv_e_average(grid, vals, lo[ok], hi[ok])
    dev = np.abs(total[ok] / ref - 1)
    worst = float(dev.max())
    res["photon"] = (worst <= 0.005, f"{worst:.4f}")
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", default="/work/mgcache")
    ap.add_argument("--tables", default=str(REPO / "tables"))
    ap.add_argument("--only", default="")
    ap.add_argument("--structure", default="shipped", choices=sorted(mb.STRUCTURES),
                    help="the structure the archive in --tables was built in")
    ap.add_argument("--out", default="", help="write the table of failures and notes here")
    ap.add_argument("--append", action="store_true",
                    help="append to --out (the provenance note) instead of replacing it")
    args = ap.parse_args()
    cache, tables = Path(args.cache), Path(args.tables)
    if mb.STRUCTURES[args.structure]["neutron"] is None:
        first = next(d.name for d in sorted(cache.iterdir()) if (d / "DONE").exists()
                     and not re.fullmatch(r"g\d{3}", d.name) and not d.name.startswith("njoy-"))
        mb.set_structure(args.structure, mb.load_fine(cache / first / f"{first}.gendf.xz", first, nl=1).egn)
    else:
        mb.set_structure(args.structure)
    nuc, ele, blob, ns = read_archive(tables)
    pointwise = table_reader.load_table("neutron_removal_xs")
    photon_pw = table_reader.load_table("photon_removal_xs")
    sources = table_sources()
    light_weight = mb.representative_spectrum(cache) if args.structure == "shipped" else None
    only = set(args.only.split(",")) if args.only else None
    lines = ["| record | check | pass | value |", "|---|---|---|---|"]
    counts: dict[str, list[int]] = {}
    for key in sorted(nuc, key=mb._zakey):
        if only and key not in only:
            continue
        try:
            res = check_nuclide(key, nuc[key], blob, ns, cache, pointwise, sources, light_weight)
        except Exception as ex:  # noqa: BLE001
            res = {"error": (False, str(ex)[:80])}
        for c, (ok, v) in res.items():
            counts.setdefault(c, [0, 0])[0 if ok else 1] += 1
            if not ok or "(" in v:
                lines.append(f"| {key} | {c} | {'yes' if ok else 'NO'} | {v} |")
    for z in sorted(ele):
        if only and f"g{z:03d}" not in only:
            continue
        for c, (ok, v) in check_element(z, ele[z], blob, photon_pw, cache).items():
            counts.setdefault(c, [0, 0])[0 if ok else 1] += 1
            if not ok or "(" in v:
                lines.append(f"| Z={z} | {c} | {'yes' if ok else 'NO'} | {v} |")
    summary = ", ".join(f"{c}: {p} pass, {f} fail" for c, (p, f) in counts.items())
    text = "\n".join(lines) + "\n\n" + summary + "\n"
    if args.out:
        if args.append:
            head = ("\n## Checks (tools/validate_multigroup.py)\n\n" + __doc__.split("\n\n", 2)[2]
                    .replace("\n", "\n    ") + "\nFailures, and passes with a note:\n\n")
            with open(args.out, "a") as f:
                f.write(head + text)
        else:
            Path(args.out).write_text(text)
        print(summary)
    else:
        print(text)


if __name__ == "__main__":
    main()
