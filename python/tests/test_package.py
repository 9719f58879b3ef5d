"""What a Python user expects of the package: pickling and process pools, signatures, version and
stubs, the result formats of spangridcut, and assignsolve's finite duals."""
import concurrent.futures
import inspect
import os
import pickle

import numpy as np
import pytest
from scipy import sparse

import mexplugins

FUNCTIONS = ["spangridcut", "spangrid", "offsetgrid", "assignsolve", "exodeviance", "exoresiduals", "meshdeviance",
             "meshresiduals", "matchpairs", "linkpoints", "arma_coefficients", "arma_unconstrained", "fit_armax"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_pickle_by_reference_and_have_signatures(name):
    function = getattr(mexplugins, name)
    assert pickle.loads(pickle.dumps(function)) is function
    parameters = inspect.signature(function).parameters
    assert parameters and "args" not in parameters
    assert "\nExamples\n" in inspect.getdoc(function)


SIGNATURES = [
    ("spangridcut", "(x1, x2, cutoff, zero_value=1e-10, *, format='csc')"),
    ("assignsolve", "(costs, *, finite_duals=False)"),
    ("exodeviance", "(params, model=None, *, cov_init=None, **fields)"),
    ("matchpairs", "(costs, cost_unmatched)"),
    ("linkpoints", "(a, b, max_distance, cost_unmatched=None)"),
]


@pytest.mark.parametrize("name, text", SIGNATURES)
def test_signature_names_and_defaults(name, text):
    signature = inspect.signature(getattr(mexplugins, name))
    plain = signature.replace(parameters=[p.replace(annotation=inspect.Parameter.empty)
                                          for p in signature.parameters.values()],
                              return_annotation=inspect.Signature.empty)
    assert str(plain) == text


def test_version_is_the_projects_and_stubs_ship():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "VERSION")) as file:
        assert mexplugins.__version__ == file.read().strip()
    folder = os.path.dirname(mexplugins.__file__)
    assert os.path.exists(os.path.join(folder, "py.typed")) and os.path.exists(os.path.join(folder, "_core.pyi"))


def test_process_pool_takes_the_functions_themselves():
    x = np.random.default_rng(1).random((300, 2))
    expected = mexplugins.spangridcut(x, x, 0.1)
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(mexplugins.spangridcut, [x, x], [x, x], [0.1, 0.1]))
    for result in results:
        assert (result != expected).nnz == 0


def test_joblib_loky_takes_the_functions_themselves():
    joblib = pytest.importorskip("joblib")
    x = np.random.default_rng(2).random((100, 3))
    out = joblib.Parallel(n_jobs=2, backend="loky")(joblib.delayed(mexplugins.spangrid)(x, x[:k]) for k in (3, 5))
    np.testing.assert_array_equal(out[1], mexplugins.spangrid(x, x[:5]))


FORMATS = [("csc", sparse.csc_matrix), ("csr", sparse.csr_matrix), ("coo", sparse.coo_matrix),
           ("csc_array", sparse.csc_array), ("csr_array", sparse.csr_array), ("coo_array", sparse.coo_array)]


@pytest.mark.parametrize("format, kind", FORMATS)
def test_spangridcut_formats(format, kind):
    rng = np.random.default_rng(3)
    x1, x2 = rng.random((200, 2)), rng.random((150, 2))
    expected = mexplugins.spangridcut(x1, x2, 0.2).toarray()
    result = mexplugins.spangridcut(x1, x2, 0.2, format=format)
    assert type(result) is kind
    np.testing.assert_array_equal(result.toarray(), expected)


@pytest.mark.parametrize("zero_value, stored", [(1e-10, 1e-10), (0.0, 0.0), (-1.0, -1.0)])
def test_zero_value_is_what_coincident_pairs_store(zero_value, stored):
    D = mexplugins.spangridcut([[0, 0], [1, 0]], [[0, 0]], 1.5, zero_value=zero_value)
    assert D.nnz == 2 and D[0, 0] == stored and D[1, 0] == 1.0


def reduced_costs(costs, u, v):
    coo = sparse.coo_matrix(costs)
    return (coo.data - u[coo.row]) - v[coo.col], coo


def single_entry_problem(n, seed):
    """Rows with one entry only (the solver's duals then run to +-1.797e308), chained to the rest."""
    rng = np.random.default_rng(seed)
    dense = rng.integers(-20, 50, (n, n)).astype(float)
    mask = rng.random((n, n)) < 0.3
    np.fill_diagonal(mask, True)
    forced = rng.choice(n, n // 3, replace=False)
    mask[forced] = False
    mask[forced, forced] = True
    return sparse.csr_matrix((dense[mask], np.nonzero(mask)), shape=(n, n))


# (problem, integer costs)
DUAL_PROBLEMS = [
    (sparse.csr_matrix(np.array([[5.0]])), True),
    (sparse.csr_matrix(([3.0, 1.0, 2.0, 7.0], ([0, 1, 1, 2], [0, 1, 2, 2])), shape=(3, 3)), True),
    (single_entry_problem(30, 1), True),
    (single_entry_problem(300, 2), True),
    (sparse.csr_matrix(np.random.default_rng(4).integers(-9, 9, (80, 80)).astype(float)), True),
    (sparse.csr_matrix(np.ones((50, 50))), True),    # every assignment optimal
    (sparse.csr_matrix(np.kron(np.eye(10), np.ones((3, 3))) * 2 + 1), True),  # blocks of ties
    (sparse.random(200, 200, density=0.05, random_state=5, format="csr") + sparse.eye(200, format="csr"), False),
]


@pytest.mark.parametrize("costs, integer", DUAL_PROBLEMS)
def test_finite_duals_certify_the_assignment(costs, integer):
    c, r, u, v = mexplugins.assignsolve(costs, finite_duals=True)
    c0, r0, _, _ = mexplugins.assignsolve(costs)
    np.testing.assert_array_equal(c, c0)
    np.testing.assert_array_equal(r, r0)
    assert np.isfinite(u).all() and np.isfinite(v).all()
    reduced, coo = reduced_costs(costs, u, v)
    dense = costs.toarray()
    on_assignment = (dense[np.arange(len(c)), c] - u) - v[c]
    if integer:
        assert reduced.min() >= 0
        assert (on_assignment == 0).all()
    else:
        assert reduced.min() >= -1e-12
        np.testing.assert_allclose(on_assignment, 0, atol=1e-12)


def test_finite_duals_where_the_tie_tolerance_left_the_optimum():
    # the solver keeps a total 1e-8 above the optimum here; no duals certify that assignment, and
    # the violation stays below the tolerance
    costs = sparse.csr_matrix(np.array([[1.0, 1.00000001], [5.0, 5.0]]))
    c, _, u, v = mexplugins.assignsolve(costs, finite_duals=True)
    assert c.tolist() == [1, 0]
    reduced, _ = reduced_costs(costs, u, v)
    assert reduced.min() >= -2.0 ** -23
    assert ((costs.toarray()[np.arange(2), c] - u) - v[c] == 0).all()


def test_solver_duals_of_single_entry_rows_certify_nothing():
    costs = single_entry_problem(30, 1)
    c, _, u, v = mexplugins.assignsolve(costs)
    assert np.abs(u).max() > 1e300  # hence finite_duals
