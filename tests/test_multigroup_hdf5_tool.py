"""The grouping of OpenMC HDF5 data (tools/mg_hdf5.py) on cases with exact answers: two-body
kinematics, the free-gas kernel, GROUPR's weight and the tape the GENDF reader takes back."""
import pathlib
import sys

import pytest

np = pytest.importorskip("numpy")
ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
import gendf  # noqa: E402
import mg_hdf5  # noqa: E402


@pytest.mark.parametrize("awr, e", [(1.0, 2e6), (11.9, 1e6), (55.3, 14e6), (207.0, 3e3)])
def test_isotropic_elastic_transfer_is_exact(awr, e):
    # isotropic in the centre of mass: E' uniform on [alpha E, E], mean lab cosine 2/(3A)
    bounds = mg_hdf5.EGN
    ecm = (awr / (awr + 1)) ** 2 * e
    p = mg_hdf5.two_body_kernel(e, ecm, None, awr, bounds, 6, np.zeros(0))
    alpha = ((awr - 1) / (awr + 1)) ** 2
    lo = np.clip(bounds[:-1], alpha * e, e)
    hi = np.clip(bounds[1:], alpha * e, e)
    assert p[:, 0] == pytest.approx((hi - lo) / (e - alpha * e), rel=1e-9, abs=1e-12)
    assert p[:, 1].sum() == pytest.approx(2 / (3 * awr), rel=1e-9, abs=0)


def test_inelastic_level_keeps_its_energy_balance():
    # a level at Q: the mean lab energy of an isotropic centre-of-mass emission is
    # E'cm + E / (A+1)^2
    awr, e, thr = 55.3, 5e6, 1.0e6
    ecm = (awr / (awr + 1)) ** 2 * (e - thr)
    fine = np.geomspace(1e3, 2e7, 4001)
    p = mg_hdf5.two_body_kernel(e, ecm, None, awr, fine, 1, np.zeros(0))[:, 0]
    mid = 0.5 * (fine[1:] + fine[:-1])
    assert p.sum() == pytest.approx(1.0, rel=1e-12, abs=0)
    assert (p * mid).sum() == pytest.approx(ecm + e / (awr + 1) ** 2, rel=1e-5, abs=0)


@pytest.mark.parametrize("awr, e", [(1.0, 4.0), (55.3, 0.5), (55.3, 4.0)])
def test_free_gas_kernel_is_normalised_with_the_heavy_gas_mean_cosine(awr, e):
    p = mg_hdf5.free_gas_kernel(e, awr, mg_hdf5.EGN, 2)
    assert p[:, 0].sum() == pytest.approx(1.0, rel=1e-12, abs=0)
    assert (p[:, 0] >= 0).all()
    # well above kT the free gas scatters as a target at rest: mean lab cosine 2/(3A)
    assert p[:, 1].sum() == pytest.approx(2 / (3 * awr), rel=0.03, abs=0)


def test_weight_is_continuous_where_its_pieces_meet():
    kt = mg_hdf5.TEMPERATURE * mg_hdf5.BK
    for e in (2 * kt, 2.1e6):
        w = mg_hdf5.weight(np.array([e * (1 - 1e-9), e * (1 + 1e-9)]))
        assert w[1] == pytest.approx(w[0], rel=0.01, abs=0)


def test_tape_reads_back_through_the_gendf_reader(tmp_path):
    ng, ngg = len(mg_hdf5.EGN) - 1, len(mg_hdf5.EGG) - 1
    sigz = [1e10, 10.0]
    b1 = np.array([[[1.5, 1.4], [1.2, 1.1]], [[3.0, 3.1], [2.5, 2.4]]])   # [flux, xs][z][l]
    m6 = np.arange(1, 1 + 3 * 6, dtype=float).reshape(3, 1, 6) * 1e-3   # flux + 2 targets
    m16 = np.array([[[2.0]], [[0.25]], [[-1e-120]], [[0.5]]])          # tiny values: zero
    sections = [(3, 1, 2, 2, [(7, 1, b1)]), (6, 2, 6, 1, [(7, 6, m6)]),
                (16, 102, 1, 1, [(7, 40, m16)])]
    path = tmp_path / "X.gendf.xz"
    mg_hdf5.write_tape(path, "test", 26054.0, 53.476, sigz, sections)
    g = gendf.Gendf.read(path)
    assert g.egn == pytest.approx(mg_hdf5.EGN, rel=1e-6) and list(g.sigz) == sigz
    flux, xs = g.vector(3, 1)
    assert flux[:, 6].tolist() == [1.5, 1.2] and xs[:, 6].tolist() == [3.0, 2.5]
    m, phi = g.dense_matrix(6, 2, ng, ng, 0, 6)
    assert phi[6] == m6[0, 0, 0]
    assert m[:, 6, 5:7] == pytest.approx(m6[1:, 0, :].T, rel=1e-6, abs=0)
    p, _ = g.dense_matrix(16, 102, ng, ngg, 0, 1)
    assert p[0, 6, 39:42].tolist() == [0.25, 0.0, 0.5]
