"""matchpairs and linkpoints: optimal against scipy on the augmented problem, the MATLAB
semantics of the unmatched cost, sparse and dense forms, edge cases and refusals."""
import numpy as np
import pytest
from scipy import sparse
from scipy.optimize import linear_sum_assignment
from scipy.spatial.distance import cdist

import mexplugins


def total(costs, pairs, rows, cols, unmatched):
    costs = costs.toarray() if sparse.issparse(costs) else np.asarray(costs, dtype=float)
    return costs[pairs[:, 0], pairs[:, 1]].sum() + unmatched * (len(rows) + len(cols))


def optimum(dense, unmatched):
    """The least total cost, from scipy on the dense augmented problem (np.inf: no pair)."""
    m, n = dense.shape
    big = np.full((m + n, m + n), np.inf)
    big[:m, :n] = dense
    big[np.arange(m), n + np.arange(m)] = unmatched
    big[m + np.arange(n), np.arange(n)] = unmatched
    big[m:, n:] = np.where(np.isfinite(dense.T), 0.0, np.inf)
    r, c = linear_sum_assignment(big)
    return big[r, c].sum()


def check_structure(shape, pairs, rows, cols):
    m, n = shape
    assert len(set(pairs[:, 0])) == len(pairs) and len(set(pairs[:, 1])) == len(pairs)
    assert sorted(list(pairs[:, 0]) + list(rows)) == list(range(m))
    assert sorted(list(pairs[:, 1]) + list(cols)) == list(range(n))
    assert (np.diff(pairs[:, 0]) > 0).all()


# (costs, cost_unmatched, pairs, unmatched rows, unmatched columns)
CASES = [
    ([[1.0, 9.0], [9.0, 9.0], [2.0, 1.5]], 3.0, [[0, 0], [2, 1]], [1], []),
    ([[1.0, 2.0], [3.0, 4.0]], 10.0, [[0, 1], [1, 0]], [], []),
    ([[5.0]], 2.0, [], [0], [0]),         # a pair costing more than leaving both ends
    ([[4.0]], 2.0, [[0, 0]], [], []),     # a tie at 2 * cost_unmatched: the solver's choice
    ([[0.0, 0.0, 0.0]], 1.0, [[0, 2]], [], [0, 1]),   # zeros are costs
    ([[np.inf, 1.0], [np.inf, np.inf]], 5.0, [[0, 1]], [1], [0]),
    (np.zeros((0, 3)), 1.0, [], [], [0, 1, 2]),
    (np.zeros((2, 0)), 1.0, [], [0, 1], []),
]


@pytest.mark.parametrize("costs, unmatched, pairs, rows, cols", CASES)
def test_cases(costs, unmatched, pairs, rows, cols):
    p, r, c = mexplugins.matchpairs(costs, unmatched)
    assert p.reshape(-1, 2).tolist() == pairs and r.tolist() == rows and c.tolist() == cols
    dense = np.asarray(costs, dtype=float)
    assert total(dense, p.reshape(-1, 2), r, c, unmatched) == optimum(dense, unmatched)


@pytest.mark.parametrize("m, n, fill, unmatched, seed", [(5, 8, 1.0, 4.0, 1), (40, 30, 0.3, 20.0, 2),
                                                         (120, 150, 0.05, 50.0, 3), (60, 60, 0.5, 1.0, 4)])
def test_optimal_against_scipy(m, n, fill, unmatched, seed):
    rng = np.random.default_rng(seed)
    dense = rng.integers(0, 100, (m, n)).astype(float)
    dense[rng.random((m, n)) > fill] = np.inf
    finite = np.isfinite(dense)
    stored = sparse.coo_matrix((dense[finite], np.nonzero(finite)), shape=(m, n))
    best = optimum(dense, unmatched)
    for given in (dense, stored, stored.tocsr(), stored.tocsc()):
        p, r, c = mexplugins.matchpairs(given, unmatched)
        check_structure((m, n), p, r, c)
        assert total(dense, p, r, c, unmatched) == best


def test_sparse_explicit_zeros_are_pairs():
    costs = sparse.csr_matrix(([0.0], ([0], [1])), shape=(2, 2))
    p, r, c = mexplugins.matchpairs(costs, 1.0)
    assert p.tolist() == [[0, 1]] and r.tolist() == [1] and c.tolist() == [0]


@pytest.mark.parametrize("dims, seed", [(1, 5), (2, 6), (3, 7)])
def test_linkpoints_is_matchpairs_on_squared_distances(dims, seed):
    rng = np.random.default_rng(seed)
    a = rng.random((300, dims)) * 10
    b = np.vstack([a[:250] + rng.normal(0, 0.05, (250, dims)), rng.random((40, dims)) * 10])
    for max_distance, unmatched in ((0.3, None), (0.3, 0.01), (1.0, 0.2)):
        cost = unmatched if unmatched is not None else max_distance ** 2
        squared = cdist(a, b, "sqeuclidean")
        squared[cdist(a, b) > max_distance] = np.inf
        p, r, c = mexplugins.linkpoints(a, b, max_distance, unmatched)
        check_structure((len(a), len(b)), p, r, c)
        assert total(squared, p, r, c, cost) == pytest.approx(optimum(squared, cost), rel=1e-12, abs=1e-12)


def test_linkpoints_coincident_points_cost_nothing():
    p, r, c = mexplugins.linkpoints([[1.0, 1.0], [5.0, 5.0]], [[5.0, 5.0], [1.0, 1.0]], 0.5)
    assert p.tolist() == [[0, 1], [1, 0]] and r.size == 0 and c.size == 0


def hand_made_csr():
    m = sparse.csr_matrix((2, 2))
    m.data, m.indices, m.indptr = np.array([1.0, 2.0]), np.array([0, 5], dtype=np.int32), np.array([0, 1, 2], np.int32)
    return m


REFUSALS = [
    (lambda: mexplugins.matchpairs(hand_made_csr(), 1.0), ValueError,
     "costs is a csr matrix whose indptr, indices and data do not fit its shape (2, 2)."),
    (lambda: mexplugins.matchpairs([[1.0, np.nan]], 1.0), ValueError,
     "costs[0, 1] is nan; costs must be finite or np.inf (a pair that cannot be matched)."),
    (lambda: mexplugins.matchpairs([[1.0, -np.inf]], 1.0), ValueError,
     "costs[0, 1] is -inf; costs must be finite or np.inf (a pair that cannot be matched)."),
    (lambda: mexplugins.matchpairs([1.0, 2.0], 1.0), ValueError,
     "costs must be a 2-D array (rows by columns); it has shape (2,)."),
    (lambda: mexplugins.matchpairs([["a"]], 1.0), TypeError,
     "costs must be a scipy.sparse matrix or an array of real numbers; it is a <U1 array."),
    (lambda: mexplugins.matchpairs([[1.0]], np.inf), ValueError, "cost_unmatched must be finite; it is inf."),
    (lambda: mexplugins.matchpairs([[1.0]], "x"), TypeError, "cost_unmatched must be a real number; it is 'x'."),
    (lambda: mexplugins.linkpoints([[0.0, 0]], [[0.0, 0, 0]], 1.0), ValueError,
     "x1 and x2 must have the same number of coordinates (columns); they have 2 and 3."),
]


@pytest.mark.parametrize("call, error, message", REFUSALS)
def test_refusals(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == message
