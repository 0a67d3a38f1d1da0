"""The table generator's source ranking and thinning (tools/), on small made-up inputs."""
import lzma
import pathlib
import sys

import pytest

np = pytest.importorskip("numpy")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import ndata_sources as nds  # noqa: E402
import thinning  # noqa: E402


def _head(mat, za, nfor=6, liso=0):
    l1 = f" {za / 1:.5e}".replace("e+0", "+")[:11].rjust(11) + " 1.000000+0" + " " * 44
    l2 = " 0.000000+0 0.000000+0" + f"{0:>11}{liso:>11}{0:>11}{nfor:>11}"
    return [l1 + f"{mat:>4} 1451    1", l2 + f"{mat:>4} 1451    2"]


@pytest.fixture
def ndata(tmp_path):
    n = tmp_path / "neutrons"
    (n / "ENDF-B-VIII.1").mkdir(parents=True)
    for name in ("n-026_Fe_056.endf.xz", "n-047_Ag_110m1.endf.xz", "n-000_n_001.endf.xz"):
        (n / "ENDF-B-VIII.1" / name).write_bytes(b"")
    (n / "fallback-endf" / "ENDF-B-VII.1").mkdir(parents=True)
    (n / "fallback-endf" / "ENDF-B-VII.1" / "n-026_Fe_056.endf.xz").write_bytes(b"")
    (n / "fallback-endf" / "ENDF-B-VII.1" / "n-026_Fe_058.endf.xz").write_bytes(b"")
    (n / "fallback-endf" / "ENDF-B-IV").mkdir(parents=True)
    tape = [" old tape".ljust(66) + " 404 0  0    0"]
    tape += _head(1296, 90232, nfor=0, liso=1) + ["".ljust(66) + "   0 0  0    0"]
    tape += _head(1043, 92234, nfor=0) + ["".ljust(66) + "   0 0  0    0"]
    with lzma.open(n / "fallback-endf" / "ENDF-B-IV" / "tape404.endf.xz", "wt") as f:
        f.write("\n".join(tape) + "\n")
    (n / "openmc-hdf5" / "ENDF-B-VII.1").mkdir(parents=True)
    (n / "openmc-hdf5" / "ENDF-B-VII.1" / "Fe58.h5").write_bytes(b"")
    (n / "openmc-hdf5" / "ENDF-B-VII.1" / "Th232.h5").write_bytes(b"")
    (n / "pendf" / "ENDF-B-VIII.0").mkdir(parents=True)
    (n / "pendf" / "ENDF-B-VIII.0" / "Fe58-beta4-293.6K.pendf.xz").write_bytes(b"")
    return tmp_path


def test_sources_are_keyed_and_ranked(ndata):
    found = nds.scan_neutron_sources(ndata)
    assert sorted(found) == ["Ag110_m1", "Fe56", "Fe58", "Th232", "U234", "n1"]
    assert [s.release for s in found["Fe56"]] == ["ENDF-B-VIII.1", "ENDF-B-VII.1"]
    assert [s.kind for s in found["Fe58"]] == ["endf", "openmc-hdf5", "pendf"]
    # a release older than ENDF/B-VI ranks after every processed source; the ENDF-4 head
    # record carries no isomer number
    assert [s.kind for s in found["Th232"]] == ["openmc-hdf5", "endf"]
    assert found["Th232"][1].mat == 1296 and found["U234"][0].mat == 1043


def test_new_files_are_picked_up(ndata):
    (ndata / "neutrons" / "ENDF-B-VIII.1" / "n-028_Ni_058.endf.xz").write_bytes(b"")
    (ndata / "neutrons" / "openmc-hdf5" / "FENDL-3.2").mkdir()
    (ndata / "neutrons" / "openmc-hdf5" / "FENDL-3.2" / "W184.h5").write_bytes(b"")
    found = nds.scan_neutron_sources(ndata)
    assert "Ni58" in found and found["W184"][0].release == "FENDL-3.2"


def test_single_material_tape_normalises_old_numbers(ndata):
    src = nds.scan_neutron_sources(ndata)["U234"][0]
    src.path.write_bytes(lzma.compress(
        b" old tape".ljust(66) + b" 404 0  0    0\n"
        + b" 9.22340+ 4 2.32029+ 2          1          1          0         371043 1451    1\n"
        + b"".ljust(66) + b"1043 0  0    0\n" + b"".ljust(66) + b"   0 0  0    0\n"))
    text, mat = nds.single_material_tape(src)
    lines = text.splitlines()
    assert mat == 1043
    assert lines[1][:11].strip() == "9.22340+4" and lines[1][11:22].strip() == "2.32029+2"
    assert lines[-1][66:70] == "  -1" and lines[-2][66:70] == "   0"


def _interp(x, y, e):
    i = np.clip(np.searchsorted(x, e, side="right") - 1, 0, len(x) - 2)
    x0, x1, y0, y1 = x[i], x[i + 1], y[i], y[i + 1]
    pos = (x0 > 0) & (x1 > 0) & (y0 > 0) & (y1 > 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        lg = np.exp(np.log(y0) + np.log(e / x0) / np.log(x1 / x0) * np.log(y1 / y0))
    return np.where(pos, lg, y0 + (e - x0) / (x1 - x0) * (y1 - y0))


@pytest.mark.parametrize("tol", [0.005, 0.001])
def test_thinning_keeps_tolerance_ends_and_jumps(tol):
    x = np.logspace(-5, 7, 6000)
    y = 5 + 20 / np.sqrt(x) + 300 / (1 + ((x - 1e3) / 5) ** 2)   # 1/v, a resonance
    y[x > 1e6] = 0.0                                            # zero above a cut
    jump = np.searchsorted(x, 1e5)
    x = np.insert(x, jump, x[jump])                             # a discontinuity pair
    y = np.insert(y, jump, y[jump] * 3)
    keep = thinning.thin_loglog(x, y, tol)
    gx, gy = x[keep], y[keep]
    assert keep[0] == 0 and keep[-1] == len(x) - 1
    assert jump in keep and jump + 1 in keep
    assert len(keep) < len(x) / 3
    inside = np.ones(len(x), bool)
    inside[jump] = False                                        # below the jump: left limit
    approx = _interp(gx, gy, x)
    dev = np.abs(approx - y)[inside] / np.maximum(np.abs(y[inside]), 1e-300)
    assert np.all(dev[y[inside] > 0] <= tol * (1 + 1e-9))
    assert np.all(approx[inside][y[inside] == 0] == 0)
    assert thinning.max_relative_deviation(x, y, gx, gy) <= tol * (1 + 1e-9)


def test_published_totals_rank_last_and_keep_a_run_as_one_step(ndata):
    folder = ndata / "neutrons" / "imagingreso-endf-b-viii.0"
    folder.mkdir()
    with lzma.open(folder / "Fe-58.csv.xz", "wt") as f:
        f.write("Fe,58\nE_eV,Sig_b\n1e-05,10\n1.0,5\n1.0,6\n1.0,7\n2.0,4\n")
    found = nds.scan_neutron_sources(ndata)
    assert [s.kind for s in found["Fe58"]] == ["endf", "openmc-hdf5", "pendf", "csv-total"]
    import gen_tables
    energies, sigma, _ = gen_tables.read_csv_total(found["Fe58"][-1])
    assert energies.tolist() == [1e-05, 1.0, 1.0, 2.0] and sigma.tolist() == [10.0, 5.0, 7.0, 4.0]


@pytest.mark.parametrize("values, width, base", [
    ([1e-5, 2.53e-2, 1.234567e3, 2e7, 0.0], 3, 10),         # few digits: decimal code
    ([1.23456789e-11, 9.87654321e10, 1.0], 5, 10),           # nine digits, wide exponent range
    ([1.1, 3.7e-30], 8, 0),                                   # 10^-30 is not exact: raw doubles
    (np.float32([0.1, 3.3e-7, 2.5e4]).astype(float), 4, 2),  # binary fractions: a power of two
    ([0.1 + 0.2, 1e300], 8, 0),                               # 17 digits, huge range: raw
    ([-1.0, 2.0], 8, 0),                                      # negative: raw doubles
])
def test_value_codes_round_trip_bit_for_bit(values, width, base):
    import value_codes
    x = np.asarray(values, dtype=float)
    data, form = value_codes.encode(x)
    assert (form.width, form.base) == (width, base)
    assert len(data) == width * len(x)
    assert value_codes.decode(data, form, len(x)).tobytes() == x.tobytes()


def test_value_codes_energies_converted_from_mev():
    import value_codes
    x = np.array([1.234567890123, 0.511, 7.6379, 1e-11]) * 1e6
    data, form = value_codes.encode(x)
    assert form.base == value_codes.MEGA and form.width < 8
    assert value_codes.decode(data, form, len(x)).tobytes() == x.tobytes()
