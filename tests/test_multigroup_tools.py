"""The multigroup generator's GENDF reading and band coding (tools/), on made-up inputs, and
the consistency of the shipped archive."""
import pathlib
import sys

import pytest

np = pytest.importorskip("numpy")
ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
import gendf  # noqa: E402
import mg_build  # noqa: E402
import validate_multigroup  # noqa: E402


def _num(x):
    return f"{x:11.6e}".replace("e+0", "+").replace("e-0", "-").replace("e+", "+").replace("e-", "-").rjust(11)[:11]


def _rec(fields, mf, mt, ints=()):
    out = "".join(_num(f) if i not in ints else f"{int(f):11d}" for i, f in enumerate(fields))
    return out.ljust(66) + f"9999{mf:2d}{mt:3d}    1"


def _list(c, data, mf, mt):
    lines = [_rec(c, mf, mt, ints=(2, 3, 4, 5))]
    for i in range(0, len(data), 6):
        lines.append(_rec(data[i:i + 6], mf, mt))
    return lines


def _gendf(tmp_path):
    egn, egg, sigz = [1e-5, 1.0, 1e3, 2e7], [1e4, 1e6, 2e7], [1e10]
    lines = [_rec([1001, 0.9992, 0, 1, -1, 0], 1, 451, ints=(2, 3, 4, 5))]
    lines += _list([293.6, 0, 3, 2, len(sigz) + 4 + 3, 0], sigz + egn + egg, 1, 451)
    lines.append(_rec([1001, 0.9992, 1, 1, 0, 3], 16, 102, ints=(2, 3, 4, 5)))
    lines += _list([293.6, 0, 2, 1, 2, 0], [0.25, 0.75], 16, 102)       # constant spectrum
    lines += _list([293.6, 0, 2, 0, 2, 1], [1.0, 2.0], 16, 102)         # group 1: 2 b on it
    lines += _list([293.6, 0, 2, 2, 2, 3], [1.0, 0.3], 16, 102)         # group 3: explicit
    p = tmp_path / "t.gendf"
    p.write_text("\n".join(lines) + "\n")
    return p


def test_gendf_constant_spectrum_records_are_expanded(tmp_path):
    g = gendf.Gendf.read(_gendf(tmp_path))
    assert list(g.egn) == [1e-5, 1.0, 1e3, 2e7] and list(g.egg) == [1e4, 1e6, 2e7]
    m, phi = g.dense_matrix(16, 102, 3, 2)
    assert m.shape == (1, 3, 2)
    assert m[0].tolist() == [[0.5, 1.5], [0.0, 0.0], [0.0, 0.3]]
    assert phi.tolist() == [1.0, 0.0, 1.0]


def test_band_coding_round_trip():
    rng = np.random.default_rng(7)
    m = np.zeros((4, 5, 9))
    m[:, 0, 2:6] = rng.random((4, 4))
    m[0, 1, 0] = 1.0          # one value
    m[:2, 3, 1:9] = rng.random((2, 8))
    m[2, 3, 4] = 1e-9         # below the tail limit at the band's end: dropped
    coded = np.concatenate(mg_build.encode_rows(m)).astype("<f4").astype(float)
    s = validate_multigroup.Stream(coded, 0)
    back = s.rows(5, 9, 4)
    assert s.p == len(coded)
    want = m.copy()
    want[2, 3, 4] = 0.0
    assert np.allclose(back, want, rtol=1e-6, atol=0)


@pytest.mark.parametrize("top", [1e-12, 3e-3, 1.0, 65504.0, 7e5])
def test_half_precision_bands_keep_eleven_bits(top):
    # every value down to 2e-9 of the band's largest stays a normal half: 11 significant bits
    rng = np.random.default_rng(3)
    v = top * np.concatenate([[1.0, -1.0], 10.0 ** rng.uniform(-8.7, 0, 200) * rng.choice([-1, 1], 200)])
    scale, h = mg_build.encode_halves(v)
    assert np.log2(scale) == int(np.log2(scale))      # a power of two: the scaling is exact
    back = scale * h.astype(float)
    assert 32752 <= np.abs(h.astype(float)).max() <= 65504
    assert np.all(np.abs(back - v) <= 2.0 ** -11 * np.abs(v))
    assert mg_build.encode_halves(np.zeros(3))[0] == 0.0


@pytest.mark.skipif(not (ROOT / "tables" / "multigroup.tar.xz").exists(), reason="no archive")
def test_archive_records_are_contiguous_and_decode_whole():
    nuc, ele, blob, ns = validate_multigroup.read_archive(ROOT / "tables")
    spans = sorted([(e["offset"], e["size"]) for e in nuc.values()] +
                   [(e["offset"], e["size"]) for e in ele.values()])
    pos = 0
    for off, size in spans:
        assert off == pos
        pos += size
    assert pos == len(blob)
    halves = []
    for key, e in nuc.items():
        total, m, ss, _, fine, (end, half_end) = validate_multigroup.decode_nuclide(blob, e, ns, fine=True, ends=True)
        assert (total > 0).all(), key
        assert np.isfinite(m).all() and np.isfinite(fine).all(), key
        if ss is not None:   # f-factors are 1 at infinite dilution
            assert np.array_equal(ss[:, :, 0], np.ones(ss.shape[:2])), key
        assert end == e["offset"] + e["size"], key
        halves.append((e["rows_offset"], half_end))
    # the half-precision rows follow one another too (one pad value at most at the end)
    pos = 0
    for start, end in sorted(halves):
        assert start == pos
        pos = end
    assert len(blob.halves) - pos in (0, 1)
    assert set(ele) <= set(range(1, 101))
