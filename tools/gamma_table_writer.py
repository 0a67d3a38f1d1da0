"""Write the capture-gamma records as two blobs plus a C++ index.

  <out>/gamma_nuclides.tar.xz   three members: gamma_arrays.bin, the double blob (grids,
                                energies, and value arrays single precision cannot hold
                                exactly), each array in its shortest exact code
                                (value_codes.py, index kGammaArrays); gamma_packed.bin, the production cross sections
                                and spectral densities that span at most 31 binary orders, three
                                bytes a value (packed3); gamma_values.bin, little-endian IEEE
                                floats (the others that the 20-bit rounding lets a float hold
                                exactly); identical arrays stored once
  <out>/gamma_nuclides.inc      the C++ index of the records: offsets and sizes into those blobs
  <out>/gamma_provenance.tsv    key, source and processing of every record

A line's production cross section is stored over the run of grid points where it is not zero,
with the zero next to each end; it is zero elsewhere. The build unpacks the blobs and embeds them
into read-only memory as ombrel_table_gamma_arrays, _values and _packed, like the
other table blobs (cmake/tables.cmake).
"""
from __future__ import annotations

import io
import tarfile
from pathlib import Path

import numpy as np

import value_codes

BLOB = "gamma_nuclides.bin"  # earlier form: the double blob as raw doubles
ARRAYS_BLOB = "gamma_arrays.bin"
VALUES_BLOB = "gamma_values.bin"
PACKED_BLOB = "gamma_packed.bin"


class Blob:
    def __init__(self, dtype="<f8"):
        self.dtype = dtype
        self.parts = []
        self.size = 0
        self.seen = {}

    def add(self, arr) -> tuple[int, int]:
        a = np.ascontiguousarray(arr, dtype=self.dtype)
        key = a.tobytes()
        if key not in self.seen:
            self.seen[key] = self.size
            self.parts.append(a)
            self.size += len(a)
        return self.seen[key], len(a)

    def bytes(self) -> bytes:
        return b"".join(p.tobytes() for p in self.parts)


VALUE_BITS = 20   # mantissa bits kept of cross sections and spectral densities (relative 1e-6)


def rounded(v):
    """Values rounded to VALUE_BITS mantissa bits: far below the thinning tolerance, and the
    zeroed low bits let the archive compress."""
    m, e = np.frexp(np.asarray(v, dtype=float))
    return np.ldexp(np.round(m * 2.0 ** VALUE_BITS) / 2.0 ** VALUE_BITS, e)


def single_exact(v) -> bool:
    v = np.asarray(v, dtype=float)
    return bool(np.all(v.astype("<f4").astype(float) == v))


def packed3(v):
    """(bytes, qmin) of an array of 20-bit values >= 0 spanning at most 31 binary orders, three
    bytes a value: 0 for zero, else 1 + ((M - 2**19) << 5) + k for the value M * 2**(qmin + k),
    2**19 <= M < 2**20; or None when the array does not fit."""
    v = np.asarray(v, dtype=float)
    if len(v) == 0 or np.any(v < 0) or np.any(np.signbit(v)):
        return None
    nz = v != 0
    if not nz.any():
        return bytes(3 * len(v)), 0
    frac, e = np.frexp(v[nz])
    m = frac * 2.0 ** 20
    if np.any(m != np.floor(m)):
        return None
    q = e.astype(np.int64) - 20
    qmin = int(q.min())
    if int(q.max()) - qmin > 30 or qmin < -1022 or qmin + 30 > 1023:
        return None
    c = np.zeros(len(v), dtype=np.uint32)
    c[nz] = 1 + ((m.astype(np.uint32) - (1 << 19)) << 5) + (q - qmin).astype(np.uint32)
    data = c.astype("<u4").view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
    if not np.array_equal(unpacked3(data, qmin), v):
        raise AssertionError("packed values do not round-trip")
    return data, qmin


def unpacked3(data: bytes, qmin: int):
    raw = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.uint32)
    c = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
    out = np.zeros(len(c))
    nz = c != 0
    d = c[nz] - 1
    out[nz] = np.ldexp(((d >> 5) | (1 << 19)).astype(float), qmin + (d & 31).astype(np.int64))
    return out


def line_run(y):
    """(first, values) of a line's production cross section: the run of grid points from the
    zero before its first non-zero value to the zero after its last one."""
    nz = np.nonzero(y)[0]
    if len(nz) == 0:
        return 0, y[:0]
    first, stop = max(int(nz[0]) - 1, 0), min(int(nz[-1]) + 2, len(y))
    return first, y[first:stop]


def _num(x: float) -> str:
    return repr(float(x))


def write(records, out: Path) -> int:
    out.mkdir(parents=True, exist_ok=True)
    blob = Blob()
    singles = Blob("<f4")
    packed = Blob("u1")

    def values(v):
        """(offset, size, form, qmin) of a value array: packed in three bytes a value when it
        fits (offset in bytes), else in the float blob when it holds it exactly, else double."""
        v = rounded(v)
        if single_exact(v):
            p = packed3(v)
            if p is not None:
                return packed.add(np.frombuffer(p[0], dtype=np.uint8))[0], len(v), 2, p[1]
            return (*singles.add(v), 0, 0)
        return (*blob.add(v), 1, 0)

    # The order of the additions fixes the blobs' layout: keep it.
    spectra, components, line_yields, recs = [], [], [], []
    for r in records:
        c_first = len(components)
        for c in r.continuum:
            s_first = len(spectra)
            for s in c.spectra:
                e_off, e_n = blob.add(s.energies)
                v_off, v_n, form, qmin = values(s.values)
                spectra.append(f"{{{e_off}, {e_n}, {v_off}, {v_n}, {form}, {qmin}, {_num(s.incident_energy)}}}")
            g_off, g_n = blob.add(c.yield_grid)
            v_off, v_n, form, qmin = values(c.yield_values)
            components.append(f"{{{g_off}, {g_n}, {v_off}, {v_n}, {form}, {qmin}, {s_first}, {len(c.spectra)}}}")
        y_first = len(line_yields)
        if r.line_grid is not None:
            g_off, g_n = blob.add(r.line_grid)
            e_off, e_n = blob.add(r.line_energies)
            for y in r.line_yields:
                first, run = line_run(rounded(y))
                v_off, v_n, form, qmin = values(run) if len(run) else (0, 0, 0, 0)
                line_yields.append(f"{{{first}, {v_off}, {v_n}, {form}, {qmin}}}")
            line_part = f"{g_off}, {g_n}, {e_off}, {e_n}, {y_first}, {len(r.line_yields)}"
        else:
            line_part = "0, 0, 0, 0, 0, 0"  # no line grid: no lines
        recs.append(f'{{"{r.name}", {c_first}, {len(r.continuum)}, {line_part}}}')

    # the double blob, each array in its shortest exact code
    coded, arrays = [], []
    for part in blob.parts:
        data, f = value_codes.encode(part)
        coded.append(data)
        arrays.append(f"{{{len(part)}, {f.width}, {f.base}, {f.pmin}, {f.count}}}")
    arrays_blob = b"".join(coded)

    def table(decl, items):
        # arrays of length zero are not allowed; keep one unused element then
        body = ",\n".join(items) if items else "{}"
        return f"{decl}[] = {{\n{body}\n}};\n"

    inc = [
        "// Generated by tools/gen_gamma.py from evaluated nuclear data; do not edit.",
        "// Included by src/data/gamma_data.cpp: the index of the capture-gamma table, offsets and sizes",
        "// in elements into the blobs of tables/gamma_nuclides.tar.xz (form of the values: 0 float",
        "// blob, 1 double blob, 2 packed blob from 2^qmin, offset in bytes); no pointers, so",
        "// nothing to relocate at load.",
        f"inline constexpr std::size_t kGammaNuclidesDoubles = {max(blob.size, 1)};",
        f"inline constexpr std::size_t kGammaArraysBytes = {max(len(arrays_blob), 1)};",
        f"inline constexpr std::size_t kGammaValuesFloats = {max(singles.size, 1)};",
        f"inline constexpr std::size_t kGammaPackedBytes = {max(packed.size, 1)};",
        "OMBREL_TABLE_BLOB(unsigned char, gamma_arrays, kGammaArraysBytes);",
        "OMBREL_TABLE_BLOB(float, gamma_values, kGammaValuesFloats);",
        "OMBREL_TABLE_BLOB(unsigned char, gamma_packed, kGammaPackedBytes);",
        "// the arrays of the double blob in order, coded (table_blob.hpp): {size, width, base, pmin, count}",
        table("inline constexpr GammaArrayIndex kGammaArrays", arrays),
        "// {energies, size, values, size, form, qmin, incident energy}",
        table("inline constexpr SpectrumIndex kSpectra", spectra),
        "// {yield grid, size, yield values, size, form, qmin, first spectrum, spectra}",
        table("inline constexpr ComponentIndex kComponents", components),
        "// {first grid point, values, size, form, qmin}",
        table("inline constexpr LineIndex kLineYields", line_yields),
        "// {name, first component, components, line grid, size (0: no lines), line energies, size,",
        "//  first line, lines}",
        table("inline constexpr RecordIndex kGammaNuclides", recs),
    ]
    (out / "gamma_nuclides.inc").write_text("\n".join(inc))
    members = {ARRAYS_BLOB: arrays_blob or bytes(1), VALUES_BLOB: singles.bytes() or bytes(4),
               PACKED_BLOB: packed.bytes() or bytes(1)}
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:xz", preset=9) as tf:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 0
            tf.addfile(info, io.BytesIO(data))
    (out / "gamma_nuclides.tar.xz").write_bytes(buf.getvalue())
    prov = ["key\tlines\tline_grid_points\tline_rtol\tcontinuum_components\t"
            "thermal_capture_b\tcapture_q_ev\tsource"]
    for r in records:
        prov.append(f"{r.name}\t{len(r.line_energies)}\t{0 if r.line_grid is None else len(r.line_grid)}\t"
                    f"{r.line_rtol:g}\t{len(r.continuum)}\t{r.capture_thermal:.6g}\t{r.capture_q:.7g}\t"
                    f"{r.sources}")
    (out / "gamma_provenance.tsv").write_text("\n".join(prov) + "\n")
    return sum(len(d) for d in members.values())


def read(out: Path):
    """The records of a written table, as plain Python data (for checks):
    {name: {"line_grid", "line_energies", "line_yields", "continuum": [(grid, values, [(E_in, e, v)])]}}."""
    import tarfile as _tar
    with _tar.open(out / "gamma_nuclides.tar.xz") as tf:
        names = tf.getnames()
        blobs = {"V": np.frombuffer(tf.extractfile(BLOB).read(), dtype="<f8") if BLOB in names else None,
                 "A": tf.extractfile(ARRAYS_BLOB).read() if ARRAYS_BLOB in names else None,
                 "F": np.frombuffer(tf.extractfile(VALUES_BLOB).read(), dtype="<f4").astype(float),
                 "P": tf.extractfile(PACKED_BLOB).read() if PACKED_BLOB in tf.getnames() else b""}
    text = (out / "gamma_nuclides.inc").read_text()

    def section(name):
        body = text.split(name + "[] = {\n", 1)[1].split("\n};", 1)[0]
        return [item.strip("{} ") for item in body.split(",\n")] if body != "{}" else []

    if blobs["V"] is None:
        parts, at = [], 0
        for item in section("kGammaArrays"):
            n, width, base, pmin, count = map(int, item.split(", "))
            parts.append(value_codes.decode(blobs["A"][at:], value_codes.Form(width, base, pmin, count), n))
            at += n * width
        blobs["V"] = np.concatenate(parts)

    def arr(off, n, form=1, qmin=0):
        if form == 2:
            return unpacked3(blobs["P"][off:off + 3 * n], qmin)
        return blobs["V" if form else "F"][off:off + n]

    spectra = []
    for item in section("kSpectra"):
        f = item.split(", ")
        if len(f) == 6:  # earlier index: no packed values
            f.insert(5, "0")
        e_off, e_n, v_off, v_n, form, qmin = map(int, f[:6])
        spectra.append((float(f[6]), arr(e_off, e_n), arr(v_off, v_n, form, qmin)))
    comps = []
    for item in section("kComponents"):
        f = item.split(", ")
        if len(f) == 7:
            f.insert(5, "0")
        g_off, g_n, v_off, v_n, form, qmin, first, count = map(int, f)
        comps.append((arr(g_off, g_n), arr(v_off, v_n, form, qmin), spectra[first:first + count]))
    yields = []
    for item in section("kLineYields"):
        f = item.split(", ")
        if len(f) == 4:
            f.append("0")
        first, v_off, v_n, form, qmin = map(int, f)
        yields.append((first, arr(v_off, v_n, form, qmin)))
    out_recs = {}
    for item in section("kGammaNuclides"):
        f = item.split(", ")
        name = f[0].strip('"')
        c_first, c_count, g_off, g_n, e_off, e_n, y_first, y_count = map(int, f[1:])
        rec = {"continuum": comps[c_first:c_first + c_count], "line_grid": None,
               "line_energies": np.zeros(0), "line_yields": []}
        if g_n:
            rec["line_grid"], rec["line_energies"] = arr(g_off, g_n), arr(e_off, e_n)
            for first, run in yields[y_first:y_first + y_count]:
                full = np.zeros(g_n)
                full[first:first + len(run)] = run
                rec["line_yields"].append(full)
        out_recs[name] = rec
    return out_recs
