"""The capture-gamma generator's own steps: grid thinning, spectrum conversion, line folding
and the table's write/read round trip."""
import pathlib
import sys

import pytest

np = pytest.importorskip("numpy")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import gamma_records as gr  # noqa: E402
import gamma_table_writer as gw  # noqa: E402
import validate_gamma as vg  # noqa: E402


def resonance_xs(e):
    # 1/v capture with two resonances and a threshold-like ramp at the top
    return 10.0 / np.sqrt(e) + 500.0 / (1 + ((e - 6.7) / 0.05) ** 2) + 80.0 / (1 + ((e - 1e3) / 2.0) ** 2)


@pytest.mark.parametrize("rtol", [0.005, 0.05])
def test_thinned_grid_reproduces_every_point(rtol):
    x = np.geomspace(1e-5, 2e7, 20000)
    y = resonance_xs(x)
    idx = gr.thin(x, y, rtol, 0.0)
    assert idx[0] == 0 and idx[-1] == len(x) - 1 and len(idx) < len(x) // 4
    g, v = x[idx], y[idx]
    worst = max(abs(vg.interpolate(g, v, xx) - yy) / yy for xx, yy in zip(x, y))
    assert worst <= rtol * (1 + 1e-9)


def test_shared_line_grid_holds_each_line():
    x = np.geomspace(1e-5, 2e7, 5000)
    capture = resonance_xs(x)
    ramp = np.where(x > 1e6, (x - 1e6) / 1e6, 0.0)          # threshold reaction
    ys = np.array([0.6 * capture, 0.4 * capture, ramp])
    idx, rtol = gr.thin_lines(x, ys, 10_000, 1_000_000)
    total = ys.sum(axis=0)
    for row in ys:
        for xx, yy, tt in zip(x, row, total):
            got = vg.interpolate(x[idx], row[idx], xx)
            assert abs(got - yy) <= rtol * yy + gr.ATOL_TOTAL * tt + gr.ATOL * row.max() + 1e-12


def test_histogram_spectrum_keeps_its_integral_and_starts_at_zero():
    eo = np.array([1e5, 1e6, 2e6, 5e6])
    pdf = np.array([4e-7, 2e-7, 1e-7, 0.0])
    e, v = gr.histogram_to_points(eo, pdf, 1)
    assert e[0] == 0.0 and np.all(np.diff(e) > 0)
    area = np.sum(np.diff(e) * 0.5 * (v[:-1] + v[1:]))
    assert area == pytest.approx(np.sum(pdf[:-1] * np.diff(eo)), rel=1e-6)
    # inside a bin the density is the bin's
    assert vg.interpolate(e, v, 1.5e6) == pytest.approx(2e-7)
    assert vg.interpolate(e, v, 0.5e5) == 0.0


def test_weak_lines_fold_into_a_near_strong_line():
    x = np.ones(4)
    merged = [(1.00e6, 100.0 * x, 102), (1.02e6, 0.01 * x, 102), (5.0e6, 0.02 * x, 102), (2.0e6, 50.0 * x, 4)]
    merged.sort(key=lambda m: m[0])
    out = gr.fold_weak_lines(merged)
    energies = [e for e, _, _ in out]
    assert 1.02e6 not in energies          # folded into 1.00e6 (2 % away)
    assert 5.0e6 in energies               # no strong line within 5 %: kept
    assert sum(y.sum() for _, y, _ in out) == pytest.approx(sum(y.sum() for _, y, _ in merged))


def test_table_round_trip(tmp_path):
    s1 = gr.Spectrum(1e-5, np.array([0.0, 1e6, 2e6]), np.array([0.0, 1e-6, 0.0]))
    s2 = gr.Spectrum(2e7, np.array([0.0, 3e6]), np.array([6.6e-7, 0.0]))
    comp = gr.Component("MT102", np.array([1e-5, 2e7]), np.array([2.0, 1e-3]), [s1, s2])
    recs = [
        gr.GammaRecord("Aa1", np.array([1e-5, 1.0, 2e7]), np.array([1e6, 2e6]),
                       np.array([[1.0, 0.5, 0.1], [0.0, 0.2, 0.3]]), [comp]),
        gr.GammaRecord("Bb2", None, np.zeros(0), np.zeros((0, 0)), [comp]),
    ]
    gw.write(recs, tmp_path)
    back = gw.read(tmp_path)
    assert list(back) == ["Aa1", "Bb2"]
    # values are stored to about six significant digits
    assert back["Aa1"]["line_yields"][1] == pytest.approx([0.0, 0.2, 0.3], rel=1e-6)
    assert back["Bb2"]["line_grid"] is None
    (grid, vals, spectra), = back["Bb2"]["continuum"]
    assert [s[0] for s in spectra] == [1e-5, 2e7] and spectra[1][2] == pytest.approx([6.6e-7, 0.0], rel=1e-6)
    # a request between the two incident energies interpolates linearly on the longer grid
    (en, v, y), = vg.continuum(back["Bb2"], 1e7)
    assert np.array_equal(en, s1.energies)
    assert v[1] == pytest.approx(0.5 * 1e-6 + 0.5 * vg.interpolate(s2.energies, s2.values, 1e6), rel=1e-6)


def test_values_packed_or_in_single_precision_and_lines_over_their_runs(tmp_path):
    grid = np.array([1e-5, 1.0, 10.0, 100.0, 1e3, 2e7])
    yields = np.array([[0.0, 0.0, 1.0, 0.5, 0.0, 0.0],      # produced over a run of the grid: packed
                       [1e-70, 0.25, 0.5, 0.5, 0.5, 0.5],   # beyond single precision: stays double
                       [1e-20, 1.0, 3e5, 0.0, 0.0, 0.0]])   # 2^84 apart: too far to pack, float
    gw.write([gr.GammaRecord("Aa1", grid, np.array([1e6, 2e6]), yields, [])], tmp_path)
    back = gw.read(tmp_path)["Aa1"]["line_yields"]
    assert all(np.array_equal(b, gw.rounded(y)) for b, y in zip(back, yields))
    inc = (tmp_path / "gamma_nuclides.inc").read_text()
    lines = inc.split("kLineYields[] = {\n", 1)[1].split("\n};", 1)[0].splitlines()
    assert lines[0] == "{1, 0, 4, 2, -20}," and lines[1].startswith("{0, ") and lines[1].endswith(", 6, 1, 0},")
    assert lines[2] == "{0, 0, 4, 0, 0}"
