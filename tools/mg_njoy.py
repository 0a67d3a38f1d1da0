"""NJOY runs of the coupled neutron-photon multigroup library, one cached job per nuclide
or photon element.

Neutrons: MODER -> RECONR (0.1 %) -> BROADR (293.6 K) -> THERMR (free gas, MT221, up to
THERMAL_EMAX) -> GROUPR (VITAMIN-J 175 neutron groups, 42 photon groups, Legendre order 5,
weight iwt=7: thermal Maxwellian at the processing temperature, 1/E, fission and fusion
peaks; sigma0 = 1e10 ... 1 b for nuclides with resolved resonances; every MF3 reaction,
every scattering matrix, the free-gas thermal matrix and every photon-production matrix).
Photons: MODER -> RECONR -> GAMINR (42 groups, plain 1/E, Legendre order 5), per element.

Each job keeps, under <cache>/<key>/ (key "Fe56" or "g026"):

    <key>.gendf.xz    the GENDF tape (ASCII)
    njoy.in, njoy.out.xz
    DONE              source, timings (or FAILED with the reason)
"""

from __future__ import annotations

import datetime as dt
import lzma
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import ndata_sources as nds
# The PENDF steps and their settings are the ACE batch's; the provenance note reads them here.
from njoy_batch import BROADR_ERR, RECONR_ERR, TEMPERATURE, njoy_executable, pendf_steps  # noqa: F401

THERMAL_EMAX = 5.0435     # eV: a bound of both the fine and the broad neutron structure
LEGENDRE = 5
IGN = 17                  # VITAMIN-J 175 groups
IGG = 10                  # 42 photon groups
IWT = 7
# GAMINR weight, read in (iwt=1) as a TAB1 record: a plain 1/E, log-log. Its built-in 1/E
# (iwt=3) rolls off as E^2 below 100 keV, which puts the group averages of the groups that hold
# an absorption edge on the edge's upper side.
PHOTON_WEIGHT = "0. 0. 0 0 1 2 2 5 1. 1. 1.e9 1.e-9"
SIGMA0 = [1e10, 1e4, 1e3, 300.0, 100.0, 30.0, 10.0, 1.0]


def has_resolved_resonances(tape: str, mat: int) -> bool:
    """True when MF2/MT151 of the material holds a resolved or unresolved range."""
    lines = [ln for ln in tape.split("\n")
             if len(ln) >= 75 and ln[66:70].strip() == str(mat) and ln[70:72].strip() == "2"
             and ln[72:75].strip() == "151"]
    if len(lines) < 3:
        return False
    try:
        ner = int(lines[1][44:55])
        lru = int(lines[2][22:33])
    except ValueError:
        return False
    return lru > 0 or ner > 1


def neutron_input(mat: int, key: str, sigma0: list[float]) -> str:
    sz = " ".join(f"{s:.6g}" for s in sigma0)
    return pendf_steps(mat, f"{key} pendf") + f"""thermr
0 -23 -24
0 {mat} 16 1 1 0 0 1 221 0/
{TEMPERATURE}/
0.001 {THERMAL_EMAX}/
groupr
-21 -24 0 25
{mat} {IGN} {IGG} {IWT} {LEGENDRE} 1 {len(sigma0)} 0/
'{key} 175n/42g P{LEGENDRE} iwt{IWT}'/
{TEMPERATURE}/
{sz}/
3/
3 221 'free gas'/
6/
6 221 'free gas'/
16/
0/
0/
stop
"""


def photon_input(mat: int, key: str) -> str:
    return f"""moder
20 -21
reconr
-21 -22
'{key} photo-atomic pendf'/
{mat} 0/
{RECONR_ERR} 0./
0/
gaminr
-21 -22 0 25
{mat} {IGG} 1 {LEGENDRE} 0/
'{key} 42g P{LEGENDRE}'/
{PHOTON_WEIGHT}/
-1/
0/
stop
"""


def _finish(d: Path, work: Path, info: list[str], rc, t0: float, nice: int) -> str:
    elapsed = time.time() - t0
    out_text = (work / "output").read_text(errors="replace") if (work / "output").exists() else ""
    log_text = (work / "console").read_text(errors="replace") if (work / "console").exists() else ""
    with lzma.open(d / "njoy.out.xz", "wt") as f:
        f.write(out_text + "\n--- console ---\n" + log_text)
    ok = (work / "tape25").exists() and (work / "tape25").stat().st_size > 1000 and rc == 0
    info += [f"njoy_rc: {rc}", f"seconds: {elapsed:.1f}", f"nice: {nice}",
             f"finished: {dt.datetime.now(dt.timezone.utc).isoformat(timespec='seconds')}"]
    if ok:
        with open(work / "tape25", "rb") as fi, lzma.open(d / f"{d.name}.gendf.xz", "wb",
                                                          preset=6) as fo:
            shutil.copyfileobj(fi, fo)
        (d / "DONE").write_text("\n".join(info) + "\n")
        return f"{d.name}: DONE {elapsed:.0f}s"
    tail = "\n".join((out_text + log_text).strip().splitlines()[-15:])
    (d / "FAILED").write_text("\n".join(info) + f"\nreason: njoy exit {rc}\n--- njoy tail ---\n"
                              + tail + "\n")
    return f"{d.name}: FAILED ({rc}) {elapsed:.0f}s"


def _run(d: Path, tape: str, inp: str, info: list[str], timeout: float, nice: int) -> str:
    for f in ("DONE", "FAILED"):
        (d / f).unlink(missing_ok=True)
    t0 = time.time()
    work = Path(tempfile.mkdtemp(prefix=f"njoy-{d.name}-", dir=str(d.parent)))
    try:
        (work / "tape20").write_text(tape)
        (d / "njoy.in").write_text(inp)
        with open(work / "console", "w") as log:
            try:
                p = subprocess.run(["nice", "-n", str(nice), njoy_executable()], input=inp,
                                   text=True, cwd=work, stdout=log, stderr=subprocess.STDOUT,
                                   timeout=timeout)
                rc = p.returncode
            except subprocess.TimeoutExpired:
                rc = "timeout"
        return _finish(d, work, info, rc, t0, nice)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_neutron(key: str, src: nds.Source, cache: Path, timeout: float, nice: int) -> str:
    d = cache / key
    d.mkdir(parents=True, exist_ok=True)
    try:
        tape, mat = nds.single_material_tape(src)
    except Exception as e:  # noqa: BLE001
        (d / "FAILED").write_text(f"source: {src.describe()}\nreason: cannot read tape: {e}\n")
        return f"{key}: FAILED (tape)"
    res = has_resolved_resonances(tape, mat)
    sigma0 = SIGMA0 if res else SIGMA0[:1]
    info = [f"key: {key}", f"source: {src.describe()}", f"source_path: {src.path}",
            f"release: {src.release}", f"mat: {mat}", f"za: {src.za}",
            f"resonances: {int(res)}", f"sigma0: {' '.join(f'{s:g}' for s in sigma0)}"]
    return _run(d, tape, neutron_input(mat, key, sigma0), info, timeout, nice)


def run_photon(z: int, release: str, path: Path, cache: Path, timeout: float, nice: int) -> str:
    key = f"g{z:03d}"
    d = cache / key
    d.mkdir(parents=True, exist_ok=True)
    tape = nds.open_text(path)
    mat = 100 * z
    for ln in tape.split("\n")[:4]:
        if len(ln) >= 75 and ln[70:72].strip() == "1" and ln[72:75].strip() == "451":
            mat = int(ln[66:70])
            break
    info = [f"key: {key}", f"z: {z}", f"source: photoat {release} {path.name} MAT {mat}",
            f"source_path: {path}", f"release: {release}", f"mat: {mat}"]
    return _run(d, tape, photon_input(mat, key), info, timeout, nice)
