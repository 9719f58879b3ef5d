"""The GIL is released while a kernel runs: several threads call one function at once and get
the results of single calls, and the caller's other threads run during a call."""
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from scipy.sparse import csr_matrix

import mexplugins

rng = np.random.default_rng(3)
X1, X2 = rng.random((900, 3)), rng.random((800, 3))
Y = np.cumsum(rng.standard_normal(3000)) * 0.01 + rng.standard_normal(3000)
MODEL = dict(arOrder=2, maOrder=1, xOrder=-1, TRAJ=np.column_stack([np.zeros(3000), Y]), wnVariance=1.0,
             obsErrPresent=0)
COSTS = csr_matrix(rng.integers(1, 100, (150, 150)).astype(float))

CALLS = {
    "spangrid": lambda: mexplugins.spangrid(X1, X2),
    "spangridcut": lambda: mexplugins.spangridcut(X1, X2, 0.1).toarray(),
    "offsetgrid": lambda: np.stack(mexplugins.offsetgrid(X1[:, :2], X2[:, :2])),
    "assignsolve": lambda: np.concatenate([np.asarray(a, dtype=float) for a in mexplugins.assignsolve(COSTS)]),
    "exodeviance": lambda: np.array(mexplugins.exodeviance([0.1, -0.2, 0.3, 0.0], MODEL)),
    "exodeviance_cov_init": lambda: np.array(mexplugins.exodeviance(
        [0.1, -0.2, 0.3, 0.0], MODEL, cov_init=lambda phi, theta, psi, p, q, m: np.eye(m))),
}


@pytest.mark.parametrize("name", sorted(CALLS))
def test_simultaneous_calls_agree(name):
    call = CALLS[name]
    expected = call()
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda _: call(), range(16)))
    for result in results:
        np.testing.assert_array_equal(result, expected)


def test_other_threads_run_during_a_call():
    # With a switch interval far beyond the call, another thread runs during it only if the
    # call gives the GIL up.
    big1, big2 = rng.random((3000, 3)), rng.random((3000, 3))
    state = {"inside": False, "done": False, "seen": 0}

    def worker():
        state["inside"] = True
        mexplugins.spangrid(big1, big2)
        state["done"] = True

    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        thread = threading.Thread(target=worker)
        thread.start()
        while not state["done"]:
            if state["inside"]:
                state["seen"] += 1
        thread.join()
    finally:
        sys.setswitchinterval(previous)
    assert state["seen"] > 0
