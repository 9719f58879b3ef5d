"""The same cases through the Octave plug-ins and the module give the same bits: the Kalman
plug-ins in Octave take their start covariance from the covKalmanInit plug-in, the same C++ as the
module's. Skipped without the Octave build (MEXPLUGINS_OCTAVE_DIR, set by ctest)."""
import os
import subprocess

import numpy as np
import pytest
import scipy.io
from scipy.sparse import csr_matrix

import mexplugins

OCTAVE_DIR = os.environ.get("MEXPLUGINS_OCTAVE_DIR")
OCTAVE = os.environ.get("MEXPLUGINS_OCTAVE_CLI", "octave-cli")
pytestmark = pytest.mark.skipif(not OCTAVE_DIR, reason="no Octave build (MEXPLUGINS_OCTAVE_DIR)")

rng = np.random.default_rng(20261217)


def point_cases():
    cases = []
    # the last two are large enough for the module to split the columns over threads
    for d, m, n, cutoff in [(1, 40, 30, 0.1), (2, 300, 200, 0.08), (2, 3, 0, 1.0), (3, 3000, 2500, 0.12),
                            (1, 5000, 4000, 1e-4)]:
        x1, x2 = rng.random((m, d)), rng.random((n, d))
        x1[:3] = x2[:3] if n >= 3 else x1[:3]  # coincident pairs hold the zero value
        cases.append((x1, x2, cutoff))
    return cases


POINTS = point_cases()


def assignment_costs():
    out = []
    for n, density in [(2, 1.0), (40, 0.3), (300, 0.03)]:
        a = rng.integers(-20, 100, (n, n)).astype(float)
        a[rng.random((n, n)) > density] = 0
        a[np.arange(n), rng.permutation(n)] = 7.0
        out.append(csr_matrix(a))
    return out


COSTS = assignment_costs()


def series(n, missing):
    y = np.cumsum(rng.standard_normal(n)) * 0.1 + rng.standard_normal(n)
    y[missing] = np.nan
    return y


EXO_MODELS = [
    ([0.3, -0.2, 0.4, 0.0], dict(arOrder=2.0, maOrder=1.0, xOrder=-1.0, obsErrPresent=0.0, wnVariance=1.0,
                                  TRAJ=np.column_stack([np.zeros(400), series(400, [5, 6, 50])]))),
    ([0.5, 0.2, 0.1, -0.3, 0.2], dict(arOrder=1.0, maOrder=1.0, xOrder=2.0, obsErrPresent=1.0, wnVariance=0.7,
                                       TRAJ=np.column_stack([rng.standard_normal(300), series(300, [1, 200]),
                                                             np.zeros(300), 0.2 + rng.random(300)]))),
]
MESH_MODELS = [
    ([0.3, 0.1, -0.2, 0.4, 0.8, 0.1, -0.5, 0.2],
     dict(arOrder=1.0, maOrder=1.0, xOrder=1.0, nExoIn=1.0, nNodes=2.0, connFrom=np.array([1.0, 2.0]),
          connTo=np.array([2.0, 3.0]), wnVariance=1.3,
          TRAJ=np.column_stack([rng.standard_normal((250, 3)), 0.3 * np.ones((250, 3))]))),
]


def cases():
    """(octave function, inputs, number of outputs, python call)"""
    out = []
    for x1, x2, cutoff in POINTS:
        out.append(("spangridcut", [x1, x2, cutoff], 1, lambda x1=x1, x2=x2, c=cutoff: mexplugins.spangridcut(x1, x2, c)))
        out.append(("spangrid", [x1, x2], 1, lambda x1=x1, x2=x2: mexplugins.spangrid(x1, x2)))
    x1, x2 = rng.standard_normal((50, 2)), rng.standard_normal((60, 2))
    out.append(("offsetgrid", [x1, x2], 2, lambda: mexplugins.offsetgrid(x1, x2)))
    for costs in COSTS:
        n = costs.shape[0]
        inputs = [float(n), np.zeros((0, 0)), costs.data.astype(float), (costs.indices + 1).astype(np.int32),
                  np.concatenate([[0], costs.indptr]).astype(np.int32)]
        out.append(("assignsolve", inputs, 4, lambda costs=costs: mexplugins.assignsolve(costs)))
    for name in ("exodeviance", "exoresiduals"):
        for params, model in EXO_MODELS:
            out.append((name, [np.array(params), model], 3,
                        lambda f=getattr(mexplugins, name), p=params, m=model: f(p, m)))
    # the deviance at the boundary (a transform that overflows) and of NaN parameters
    for params in ([800.0, -0.2, 0.4, 0.0], [0.3, np.nan, 0.4, 0.0]):
        model = EXO_MODELS[0][1]
        out.append(("exodeviance", [np.array(params), model], 3,
                    lambda p=params, m=model: mexplugins.exodeviance(p, m)))
    for name, nout in (("meshdeviance", 1), ("meshresiduals", 3)):
        for params, model in MESH_MODELS:
            # Python counts series from 0, the plug-ins from 1
            python_model = dict(model, connFrom=model["connFrom"] - 1, connTo=model["connTo"] - 1)
            out.append((name, [np.array(params), model], nout,
                        lambda f=getattr(mexplugins, name), p=params, m=python_model: f(p, m)))
    return out


CASES = cases()


@pytest.fixture(scope="module")
def octave_results(tmp_path_factory):
    folder = tmp_path_factory.mktemp("octave")
    data = {"count": float(len(CASES))}
    for k, (name, inputs, nout, _) in enumerate(CASES):
        data[f"c{k}_name"] = name
        data[f"c{k}_nin"] = float(len(inputs))
        data[f"c{k}_nout"] = float(nout)
        for i, value in enumerate(inputs, 1):
            data[f"c{k}_in{i}"] = value
    infile, outfile = folder / "in.mat", folder / "out.mat"
    scipy.io.savemat(infile, data, oned_as="column")
    here = os.path.dirname(os.path.abspath(__file__))
    script = f"addpath('{OCTAVE_DIR}'); addpath('{here}'); octave_cases('{infile}', '{outfile}');"
    subprocess.run([OCTAVE, "--no-gui", "--norc", "--no-history", "--quiet", "--eval", script], check=True, timeout=600)
    return scipy.io.loadmat(outfile)


@pytest.mark.parametrize("k", range(len(CASES)), ids=[f"{c[0]}-{k}" for k, c in enumerate(CASES)])
def test_same_as_octave(octave_results, k):
    name, _, nout, call = CASES[k]
    ours = call()
    if nout == 1:
        ours = (ours,)
    theirs = [octave_results[f"c{k}_out{j}"] for j in range(1, nout + 1)]
    if name == "spangridcut":
        a, b = ours[0], theirs[0].tocsc()
        assert a.shape == b.shape
        np.testing.assert_array_equal(a.indptr, b.indptr)
        np.testing.assert_array_equal(a.indices, b.indices)
        np.testing.assert_array_equal(a.data, b.data)
    elif name == "assignsolve":
        c, r, u, v = ours
        np.testing.assert_array_equal(c, theirs[0].ravel()[1:] - 1)
        np.testing.assert_array_equal(r, theirs[1].ravel()[1:] - 1)
        np.testing.assert_array_equal(u, theirs[2].ravel()[1:])
        np.testing.assert_array_equal(v, theirs[3].ravel()[1:])
    elif name in ("spangrid", "offsetgrid"):
        for a, b in zip(ours, theirs):
            np.testing.assert_array_equal(a, b.reshape(a.shape))
    else:
        for a, b in zip(ours, theirs):
            a = np.asarray(a, dtype=float)
            np.testing.assert_array_equal(a, b.reshape(a.shape))
