"""Process raw ENDF-6 neutron evaluations with NJOY, one nuclide per job.

For each nuclide whose best source is a raw ENDF-6 evaluation the job runs
MODER -> RECONR (err 0.001) -> BROADR (293.6 K) -> ACER (type 1, photon
production from MF12-15), and keeps, under <cache>/<key>/:

    <key>.pendf.xz   broadened pointwise ENDF (MF3 incl. MT1 total)
    <key>.ace        ACE file, type 1 (ASCII)
    <key>.xsdir      its directory line
    njoy.in, njoy.out.xz
    DONE             source, timings and what was produced   (or FAILED with the reason)

A nuclide with DONE is skipped on rerun. At most --jobs NJOY processes run at once,
niced.

    python tools/njoy_batch.py [--ndata ../shared/ndata] [--cache /work/cache/njoy]
                               [--jobs 2] [--only Fe56,Mn55] [--list]
"""

from __future__ import annotations

import argparse
import datetime as dt
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor, as_completed
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ndata_sources as nds  # noqa: E402

TEMPERATURE = 293.6
NICE = 5
RECONR_ERR = 0.001
BROADR_ERR = 0.001

# Light nuclides and common shielding / structural elements are processed first.
PRIORITY_ELEMENTS = [
    "H", "B", "C", "N", "O", "Na", "Mg", "Al", "Si", "Ca", "Fe", "Cr", "Ni", "Mn", "Cu", "W", "Pb",
    "Li", "Be", "F", "P", "S", "Cl", "K", "Ti", "V", "Co", "Zn", "Zr", "Mo", "Ba", "Cd", "Gd", "Bi",
    "Ar", "He", "Nb", "Sn", "Ta", "Hf", "Sr", "Ne",
]


def njoy_executable() -> str:
    """The NJOY binary of the `njoy` wheel (its console script wants a file argument)."""
    try:
        import importlib.util
        spec = importlib.util.find_spec("njoy")
        for loc in (spec.submodule_search_locations or []) if spec else []:
            exe = Path(loc) / "bin" / "njoy"
            if exe.exists():
                return str(exe)
    except (ImportError, ValueError):
        pass
    return shutil.which("njoy") or "njoy"


def pendf_steps(mat: int, title: str) -> str:
    """MODER, RECONR and BROADR of material `mat` from tape 20: the broadened PENDF on tape
    -23 (the ENDF tape stays on -21). The NJOY input both batches start with."""
    return f"""moder
20 -21
reconr
-21 -22
'{title}'/
{mat} 0 0/
{RECONR_ERR} 0./
0/
broadr
-21 -22 -23
{mat} 1 0 0 0./
{BROADR_ERR}/
{TEMPERATURE}/
0/
"""


def njoy_input(mat: int, key: str) -> str:
    return pendf_steps(mat, f"{key} pendf {RECONR_ERR}") + f"""moder
-23 24
acer
-21 -23 0 50 51
1 0 1 .00 0/
'{key} {TEMPERATURE} K ombrel_core'/
{mat} {TEMPERATURE}/
1 1/
/
stop
"""


def ascii_pendf_fixup(cache: Path):
    """Earlier runs kept the broadened PENDF in NJOY's blocked-binary mode: convert those
    to ASCII (MODER) in place."""
    for d in sorted(p for p in cache.iterdir() if p.is_dir()):
        f = d / f"{d.name}.pendf.xz"
        if not f.exists() or not (d / "DONE").exists():
            continue
        try:
            with lzma.open(f, "rb") as fi:
                first = fi.read(80)
        except (EOFError, lzma.LZMAError):
            continue
        if all(32 <= c < 127 or c in (10, 13) for c in first):
            continue
        work = Path(tempfile.mkdtemp(prefix="moder-", dir=str(cache)))
        try:
            with lzma.open(f, "rb") as fi, open(work / "tape23", "wb") as fo:
                shutil.copyfileobj(fi, fo)
            subprocess.run([njoy_executable()], input="moder\n-23 24\nstop\n", text=True,
                           cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if (work / "tape24").exists() and (work / "tape24").stat().st_size > 1000:
                with open(work / "tape24", "rb") as fi, lzma.open(f, "wb", preset=1) as fo:
                    shutil.copyfileobj(fi, fo)
                print("converted", d.name, flush=True)
            else:
                print("conversion failed", d.name, flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)


def best_raw_sources(ndata: Path):
    out = {}
    for key, srcs in nds.scan_neutron_sources(ndata).items():
        best = srcs[0]
        if best.kind == "endf":
            out[key] = best
    return out


def order_key(key: str, src: nds.Source):
    z, a = divmod(src.za or 0, 1000)
    sym = nds.SYMBOLS[z] if z < len(nds.SYMBOLS) else "?"
    pri = PRIORITY_ELEMENTS.index(sym) if sym in PRIORITY_ELEMENTS else len(PRIORITY_ELEMENTS)
    heavy = 1 if z >= 89 else 0
    return (heavy, pri, z, a, key)


def run_one(key: str, src: nds.Source, cache: Path, timeout: float) -> str:
    d = cache / key
    d.mkdir(parents=True, exist_ok=True)
    for f in ("DONE", "FAILED"):
        (d / f).unlink(missing_ok=True)
    t0 = time.time()
    try:
        tape, mat = nds.single_material_tape(src)
    except Exception as e:  # noqa: BLE001
        (d / "FAILED").write_text(f"source: {src.describe()}\nreason: cannot read tape: {e}\n")
        return f"{key}: FAILED (tape)"
    work = Path(tempfile.mkdtemp(prefix=f"njoy-{key}-", dir=str(cache)))
    try:
        (work / "tape20").write_text(tape)
        inp = njoy_input(mat, key)
        (d / "njoy.in").write_text(inp)
        with open(work / "output.log", "w") as log:
            try:
                p = subprocess.run(["nice", "-n", str(NICE), njoy_executable()], input=inp, text=True, cwd=work,
                                   stdout=log, stderr=subprocess.STDOUT, timeout=timeout)
                rc = p.returncode
            except subprocess.TimeoutExpired:
                rc = "timeout"
        elapsed = time.time() - t0
        out_text = ""
        if (work / "output").exists():
            out_text = (work / "output").read_text(errors="replace")
        log_text = (work / "output.log").read_text(errors="replace")
        with lzma.open(d / "njoy.out.xz", "wt") as f:
            f.write(out_text + "\n--- console ---\n" + log_text)
        pendf_ok = (work / "tape24").exists() and (work / "tape24").stat().st_size > 1000
        ace_ok = (work / "tape50").exists() and (work / "tape50").stat().st_size > 1000
        info = [
            f"key: {key}",
            f"source: {src.describe()}",
            f"source_path: {src.path}",
            f"mat: {mat}",
            f"release: {src.release}",
            f"processing: NJOY2016 reconr err={RECONR_ERR}, broadr T={TEMPERATURE} K "
            f"errthn={BROADR_ERR}, acer type 1 iopp=1",
            f"njoy_rc: {rc}",
            f"seconds: {elapsed:.1f}",
            f"finished: {dt.datetime.now(dt.timezone.utc).isoformat(timespec='seconds')}",
        ]
        if pendf_ok:
            with open(work / "tape24", "rb") as fi, lzma.open(d / f"{key}.pendf.xz", "wb",
                                                              preset=1) as fo:
                shutil.copyfileobj(fi, fo)
        if ace_ok:
            shutil.move(str(work / "tape50"), d / f"{key}.ace")
            if (work / "tape51").exists():
                shutil.move(str(work / "tape51"), d / f"{key}.xsdir")
        if pendf_ok and ace_ok and rc == 0:
            info.append("pendf: ok\nace: ok")
            (d / "DONE").write_text("\n".join(info) + "\n")
            return f"{key}: DONE {elapsed:.0f}s"
        reason = []
        if rc != 0:
            reason.append(f"njoy exit {rc}")
        if not pendf_ok:
            reason.append("no broadened PENDF")
        if not ace_ok:
            reason.append("no ACE file")
        tail = "\n".join((out_text + log_text).strip().splitlines()[-15:])
        if pendf_ok and not ace_ok:
            # cross sections are usable, only the ACE step failed
            info.append("pendf: ok\nace: FAILED " + "; ".join(reason))
            (d / "DONE").write_text("\n".join(info) + "\n--- njoy tail ---\n" + tail + "\n")
            return f"{key}: DONE without ACE ({'; '.join(reason)}) {elapsed:.0f}s"
        (d / "FAILED").write_text("\n".join(info) + "\nreason: " + "; ".join(reason)
                                  + "\n--- njoy tail ---\n" + tail + "\n")
        return f"{key}: FAILED ({'; '.join(reason)}) {elapsed:.0f}s"
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    here = Path(__file__).resolve().parent.parent
    ap.add_argument("--ndata", default=str(here / ".." / "shared" / "ndata"))
    ap.add_argument("--cache", default="/work/cache/njoy")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", default="")
    ap.add_argument("--timeout", type=float, default=5400.0)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--retry-failed", action="store_true")
    ap.add_argument("--fix-binary-pendf", action="store_true")
    ap.add_argument("--nice", type=int, default=5, help="niceness of the NJOY processes")
    args = ap.parse_args()

    global NICE
    NICE = args.nice
    cache = Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    if args.fix_binary_pendf:
        ascii_pendf_fixup(cache)
        return
    srcs = best_raw_sources(Path(args.ndata))
    keyfile = Path(__file__).resolve().parent / "neutron_keys.txt"
    if keyfile.exists():
        wanted_keys = set(keyfile.read_text().split())
        srcs = {k: v for k, v in srcs.items() if k in wanted_keys}
    keys = sorted(srcs, key=lambda k: order_key(k, srcs[k]))
    if args.only:
        wanted = args.only.split(",")
        keys = [k for k in wanted if k in srcs]
    todo = []
    for k in keys:
        d = cache / k
        if (d / "DONE").exists():
            continue
        if (d / "FAILED").exists() and not args.retry_failed and not args.only:
            continue
        todo.append(k)
    if args.list:
        for k in todo:
            print(k, srcs[k].describe())
        return
    print(f"{len(todo)} nuclides to process, {len(srcs) - len(todo)} cached", flush=True)
    with ThreadPoolExecutor(max_workers=args.jobs) as ex:
        futs = {ex.submit(run_one, k, srcs[k], cache, args.timeout): k for k in todo}
        for f in as_completed(futs):
            try:
                print(dt.datetime.now().strftime("%H:%M:%S"), f.result(), flush=True)
            except Exception as e:  # noqa: BLE001
                print(futs[f], "ERROR", e, flush=True)


if __name__ == "__main__":
    main()
