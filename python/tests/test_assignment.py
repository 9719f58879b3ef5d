"""assignsolve: the plug-in's cases in 0-based form, optimality against scipy, the refusals."""
import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment
from scipy.sparse import coo_matrix, csc_matrix, csr_matrix, random as sparse_random
from scipy.sparse.csgraph import min_weight_full_bipartite_matching

import mexplugins


def dense_csr(rows):
    """Every element stored, zeros included."""
    a = np.asarray(rows, dtype=float)
    n = a.shape[0]
    return csr_matrix((a.ravel(), np.tile(np.arange(n), n), np.arange(0, n * n + 1, n)), shape=a.shape)


# (costs, col_of_row, row_of_col, row_dual, col_dual): 0-based
CASES = [
    (dense_csr([[5]]), [0], [0], [1.7976931348623157e308], [-1.7976931348623157e308]),
    (dense_csr([[1, 2], [3, 4]]), [1, 0], [1, 0], [0, 2], [1, 2]),
    (dense_csr([[4, 1, 3], [2, 0, 5], [3, 2, 2]]), [1, 0, 2], [1, 0, 2], [2, 1, 1], [1, -1, 1]),
    # a gap within the tie tolerance costs optimality by less than it
    (dense_csr([[1, 1.00000001], [5, 5]]), [1, 0], [1, 0], [0, 4], [1, 1.00000001]),
    (dense_csr([[1, 1.000001], [5, 5]]), [0, 1], [0, 1], None, None),
    (csr_matrix((0, 0)), [], [], [], []),
]


@pytest.mark.parametrize("costs, col_of_row, row_of_col, row_dual, col_dual", CASES)
def test_cases(costs, col_of_row, row_of_col, row_dual, col_dual):
    c, r, u, v = mexplugins.assignsolve(costs)
    np.testing.assert_array_equal(c, col_of_row)
    np.testing.assert_array_equal(r, row_of_col)
    if row_dual is not None:
        np.testing.assert_array_equal(u, row_dual)
        np.testing.assert_array_equal(v, col_dual)


@pytest.mark.parametrize("convert", [csr_matrix, csc_matrix, coo_matrix, lambda a: a.toarray(), lambda a: a.tolil()])
def test_formats_give_the_same_result(convert):
    costs = csr_matrix(np.array([[4.0, 1, 3], [2, 6, 5], [3, 2, 2]]))
    expected = mexplugins.assignsolve(costs)
    for a, b in zip(mexplugins.assignsolve(convert(costs)), expected):
        np.testing.assert_array_equal(a, b)


def random_problem(n, density, seed, integer=True):
    rng = np.random.default_rng(seed)
    m = sparse_random(n, n, density=density, random_state=rng, format="csr",
                      data_rvs=(lambda k: rng.integers(-50, 100, k).astype(float)) if integer else None)
    # a permutation guarantees a complete assignment
    perm = rng.permutation(n)
    extra = csr_matrix((rng.integers(-50, 100, n).astype(float), (np.arange(n), perm)), shape=(n, n))
    m = m.tolil()
    for i, j in zip(range(n), perm):
        if m[i, j] == 0:
            m[i, j] = extra[i, j] if extra[i, j] != 0 else 1.0
    return m.tocsr()


@pytest.mark.parametrize("n, density, seed", [(5, 0.5, 1), (30, 0.2, 2), (200, 0.05, 3), (1000, 0.01, 4)])
def test_optimal_against_scipy(n, density, seed):
    costs = random_problem(n, density, seed)
    c, r, u, v = mexplugins.assignsolve(costs)
    assert sorted(c) == list(range(n))
    np.testing.assert_array_equal(r[c], np.arange(n))
    dense = costs.toarray()
    total = dense[np.arange(n), c].sum()
    # scipy's matcher drops explicit zeros and sees only positive weights: shift every cost
    shift = 1.0 - costs.data.min()
    shifted = costs.copy()
    shifted.data = shifted.data + shift
    rows, cols = min_weight_full_bipartite_matching(shifted)
    assert total == dense[rows, cols].sum()
    # reduced costs of every entry are not negative, zero on the assignment
    coo = costs.tocoo()
    reduced = coo.data - u[coo.row] - v[coo.col]
    assert reduced.min() >= 0
    np.testing.assert_array_equal(dense[np.arange(n), c] - u - v[c], 0)


# A dense array is a full cost matrix: zeros are costs, np.inf marks a pair that cannot be taken.
DENSE = [
    ([[0, 5, 5], [5, 0, 5], [5, 5, 1]], [0, 1, 2]),
    ([[0, 0], [0, 7]], [1, 0]),
    ([[np.inf, 2], [3, np.inf]], [1, 0]),
    ([[0.0]], [0]),
]


@pytest.mark.parametrize("costs, col_of_row", DENSE)
def test_dense_arrays_are_full_cost_matrices(costs, col_of_row):
    a = np.asarray(costs, dtype=float)
    c, r, u, v = mexplugins.assignsolve(a)
    np.testing.assert_array_equal(c, col_of_row)
    rows, cols = linear_sum_assignment(a)
    assert a[np.arange(len(a)), c].sum() == a[rows, cols].sum()
    # the sparse form with every element stored gives the same
    finite = np.isfinite(a)
    stored = csr_matrix((a[finite], np.nonzero(finite)), shape=a.shape)
    np.testing.assert_array_equal(mexplugins.assignsolve(stored)[0], col_of_row)


def test_dense_problem_against_linear_sum_assignment():
    rng = np.random.default_rng(5)
    a = rng.integers(0, 1000, (60, 60)).astype(float)
    rows, cols = linear_sum_assignment(a)
    for given in (dense_csr(a), a, a.astype(np.int64)):
        c, _, _, _ = mexplugins.assignsolve(given)
        assert a[np.arange(60), c].sum() == a[rows, cols].sum()


# Python's words: rows and columns from 0, scipy's names, no plug-in input numbers.
ERRORS = [
    (csr_matrix(np.array([[1.0, 0], [2, 0]])), ValueError,
     "costs column 1 has no entries; every column needs one (columns count from 0)."),
    (csr_matrix(np.array([[1.0, 2], [0, 0]])), ValueError,
     "costs row 1 has no entries; every row needs one (rows count from 0)."),
    (csr_matrix(np.array([[1.0, 2], [np.nan, 1]])), ValueError, "costs[1, 0] is nan; costs must be finite."),
    (csr_matrix(np.array([[1.0, np.inf], [3, 1]])), ValueError, "costs[0, 1] is inf; costs must be finite."),
    (csr_matrix(([1.0, 2.0, 3.0], [0, 0, 1], [0, 2, 3]), shape=(2, 2)), ValueError,
     "costs holds the pair (0, 0) twice; call sum_duplicates() to add such costs up."),
    (csr_matrix(np.array([[1.0, 2, 3], [4, 0, 0], [5, 0, 0]])), ValueError,
     "costs admit no complete assignment: no way to give every row a column of its own."),
    (np.array([[1.0, 2, 3], [4, np.inf, np.inf], [5, np.inf, np.inf]]), ValueError,
     "costs admit no complete assignment: no way to give every row a column of its own."),
    (np.array([[1.0, -np.inf], [1, 1]]), ValueError,
     "costs[0, 1] is -inf; costs must be finite (np.inf marks a pair that cannot be assigned)."),
    (csr_matrix(np.ones((2, 3))), ValueError, "costs must be a square matrix; it has shape (2, 3)."),
    (np.ones(3), ValueError, "costs must be a square matrix; it has shape (3,)."),
    (csr_matrix(np.ones((2, 2)) * 1j), TypeError,
     "costs must hold real numbers that convert to float64 exactly; its entries are a complex128 array of shape (4,)."),
    ("costs", TypeError, "costs must be a scipy.sparse matrix or an array of real numbers that convert to float64 "
                         "exactly; it is a <U5 array of shape ()."),
    (np.array([[2**60 + 1]], dtype=np.uint64), TypeError, "costs must be a scipy.sparse matrix or an array of real "
     "numbers that convert to float64 exactly; it is a uint64 array of shape (1, 1)."),
]


@pytest.mark.parametrize("costs, error, message", ERRORS)
def test_refusals(costs, error, message):
    with pytest.raises(error) as caught:
        mexplugins.assignsolve(costs)
    assert str(caught.value) == message
