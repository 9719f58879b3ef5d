"""spangridcut, spangrid and offsetgrid: the plug-ins' cases, scipy's results, every input form."""
import numpy as np
import pytest
from scipy.spatial import cKDTree
from scipy.spatial.distance import cdist

import mexplugins

X1 = np.array([[0.0, 0.0], [1.0, 0.0], [5.0, 5.0]])
X2 = np.array([[0.0, 0.0], [1.0, 1.0]])

# (x1, x2, cutoff, zero_value, dense result expected with 0 for no entry, stored entries)
CUT_CASES = [
    (X1, X2, 1.5, 1e-10, [[1e-10, np.sqrt(2)], [1.0, 1.0], [0, 0]], 4),
    (X1, X2, 1.5, 7.0, [[7.0, np.sqrt(2)], [1.0, 1.0], [0, 0]], 4),
    (X1, X2, 1.0, 1e-10, [[1e-10, 0], [1.0, 1.0], [0, 0]], 3),
    (X1, X2, -1.0, 1e-10, [[0, 0], [0, 0], [0, 0]], 0),
    (X1, X2, np.nan, 1e-10, [[0, 0], [0, 0], [0, 0]], 0),
    # 1-D: the signed difference, second set minus first
    ([[0.0], [2.0]], [[1.0], [-1.0]], 1.5, 1e-10, [[1.0, -1.0], [-1.0, 0]], 3),
    # 3-D
    ([[0.0, 0, 0]], [[1.0, 2, 2], [0, 0, 0], [9, 9, 9]], 3.0, 1e-10, [[3.0, 1e-10, 0]], 2),
    # empty sets
    (np.zeros((0, 2)), X2, 1.0, 1e-10, np.zeros((0, 2)), 0),
    (X1, np.zeros((0, 2)), 1.0, 1e-10, np.zeros((3, 0)), 0),
]


@pytest.mark.parametrize("x1, x2, cutoff, zero, expected, nnz", CUT_CASES)
def test_spangridcut_cases(x1, x2, cutoff, zero, expected, nnz):
    D = mexplugins.spangridcut(x1, x2, cutoff, zero_value=zero)
    assert D.format == "csc"
    assert D.shape == np.shape(expected)
    assert D.nnz == nnz
    np.testing.assert_array_equal(D.toarray(), np.asarray(expected, dtype=float))
    # rows ascending within every column, as the plug-in stores them
    for j in range(D.shape[1]):
        rows = D.indices[D.indptr[j]:D.indptr[j + 1]]
        assert np.all(np.diff(rows) > 0)


def points(rng, n, d, side=10.0):
    return rng.random((n, d)) * side


@pytest.mark.parametrize("d", [1, 2, 3])
@pytest.mark.parametrize("m, n, cutoff", [(50, 60, 2.0), (700, 900, 0.8), (3000, 2000, 0.3)])
def test_spangridcut_against_ckdtree(d, m, n, cutoff):
    rng = np.random.default_rng(m * 10 + d)
    x1, x2 = points(rng, m, d), points(rng, n, d)
    D = mexplugins.spangridcut(x1, x2, cutoff)
    peer = cKDTree(x1).sparse_distance_matrix(cKDTree(x2), cutoff, output_type="coo_matrix").tocsc()
    peer.sort_indices()
    # no coincident points here, so the entries are the same pairs
    np.testing.assert_array_equal(D.indptr, peer.indptr)
    np.testing.assert_array_equal(D.indices, peer.indices)
    values = np.abs(D.data) if d == 1 else D.data
    np.testing.assert_allclose(values, peer.data, rtol=1e-14, atol=0)
    if d == 1:
        rows = np.repeat(np.arange(n), np.diff(D.indptr))
        np.testing.assert_array_equal(D.data, x2[rows, 0] - x1[D.indices, 0])


@pytest.mark.parametrize("d", [0, 1, 2, 3])
@pytest.mark.parametrize("m, n", [(0, 5), (5, 0), (1, 1), (37, 53), (400, 300)])
def test_spangrid_against_cdist(d, m, n):
    rng = np.random.default_rng(m + n + d)
    x1, x2 = rng.standard_normal((m, d)), rng.standard_normal((n, d))
    D = mexplugins.spangrid(x1, x2)
    assert D.shape == (m, n) and D.dtype == np.float64
    expected = cdist(x1, x2) if d > 0 else np.zeros((m, n))
    np.testing.assert_allclose(D, expected, rtol=1e-14, atol=1e-300)


@pytest.mark.parametrize("m, n", [(0, 4), (3, 0), (1, 1), (41, 29), (600, 700)])
def test_offsetgrid_differences(m, n):
    rng = np.random.default_rng(m * n + 1)
    x1, x2 = rng.standard_normal((m, 2)), rng.standard_normal((n, 2))
    dx, dy = mexplugins.offsetgrid(x1, x2)
    np.testing.assert_array_equal(dx, x2[:, 0][None, :] - x1[:, 0][:, None])
    np.testing.assert_array_equal(dy, x2[:, 1][None, :] - x1[:, 1][:, None])


# Every memory order and real dtype that holds the values exactly gives the same bits.
FORMS = [
    lambda a: a,
    np.asfortranarray,
    np.ascontiguousarray,
    lambda a: a.astype(np.float32),
    lambda a: a.astype(np.int32),
    lambda a: a.astype(np.int64),
    lambda a: a.astype(np.uint16),
    lambda a: a.astype(np.longdouble),
    lambda a: np.repeat(a, 2, axis=0)[::2],  # strided
    lambda a: a.tolist(),
]


@pytest.mark.parametrize("form", FORMS)
def test_input_forms_give_the_same_result(form):
    rng = np.random.default_rng(7)
    x1 = rng.integers(0, 50, (40, 2)).astype(np.float64)
    x2 = rng.integers(0, 50, (30, 2)).astype(np.float64)
    base = mexplugins.spangrid(x1, x2)
    np.testing.assert_array_equal(mexplugins.spangrid(form(x1), form(x2)), base)
    cut, cut_base = mexplugins.spangridcut(form(x1), form(x2), 9.0), mexplugins.spangridcut(x1, x2, 9.0)
    np.testing.assert_array_equal(cut.indptr, cut_base.indptr)
    np.testing.assert_array_equal(cut.indices, cut_base.indices)
    np.testing.assert_array_equal(cut.data, cut_base.data)
    for a, b in zip(mexplugins.offsetgrid(form(x1), form(x2)), mexplugins.offsetgrid(x1, x2)):
        np.testing.assert_array_equal(a, b)


# (call, exception, message): Python's words, naming the argument; arrays described in numpy's.
ERROR_CASES = [
    (lambda: mexplugins.spangrid("text", X2), TypeError, "x1 must be an array of real numbers; it is a <U4 array of shape ()."),
    (lambda: mexplugins.spangrid(X1, [[None, 1]]), TypeError,
     "x2 must be an array of real numbers; it is a object array of shape (1, 2)."),
    (lambda: mexplugins.spangrid(X1 + 1j, X2), TypeError,
     "x1 must be an array of real numbers; it is a complex128 array of shape (3, 2)."),
    (lambda: mexplugins.spangridcut(X1, X2 * 1j, 1.0), TypeError,
     "x2 must be an array of real numbers; it is a complex128 array of shape (2, 2)."),
    (lambda: mexplugins.spangrid(np.zeros(3), X2), ValueError,
     "x1 must be a 2-D array with one point per row; it is a float64 array of shape (3,)."),
    (lambda: mexplugins.offsetgrid(X1, np.zeros((2, 1, 2))), ValueError,
     "x2 must be a 2-D array with one point per row; it is a float64 array of shape (2, 1, 2)."),
    (lambda: mexplugins.spangrid(np.zeros((2, 4)), np.zeros((2, 4))), ValueError,
     "x1 and x2 must have at most 3 coordinates (columns); they have 4 and 4."),
    (lambda: mexplugins.spangrid(np.zeros((2, 3)), np.zeros((2, 2))), ValueError,
     "x1 and x2 must have the same number of coordinates (columns); they have 3 and 2."),
    (lambda: mexplugins.spangridcut(np.zeros((2, 3)), np.zeros((2, 2)), 1.0), ValueError,
     "x1 and x2 must have the same number of coordinates (columns); they have 3 and 2."),
    (lambda: mexplugins.offsetgrid(np.zeros((2, 3)), np.zeros((2, 3))), ValueError,
     "offsetgrid takes points in the plane: x1 and x2 must have 2 columns; they have 3 and 3."),
    (lambda: mexplugins.spangridcut(X1, X2, [1.0, 2.0]), TypeError,
     "cutoff must be a real number; it is a float64 array of shape (2,)."),
    (lambda: mexplugins.spangridcut(X1, X2, "1"), TypeError, "cutoff must be a real number; it is a <U1 array of shape ()."),
    (lambda: mexplugins.spangridcut(X1, X2, 1.0, 1j), TypeError,
     "zero_value must be a real number; it is a complex128 array of shape ()."),
    (lambda: mexplugins.spangrid(np.array([[2**60 + 1, 0]]), X2), TypeError,
     "x1 must hold values that float64 represents exactly; it is a int64 array of shape (1, 2) with values beyond "
     "float64's."),
    (lambda: mexplugins.spangridcut(X1, np.array([[2**63, 0]], dtype=np.uint64), 1.0), TypeError,
     "x2 must hold values that float64 represents exactly; it is a uint64 array of shape (1, 2) with values beyond "
     "float64's."),
    (lambda: mexplugins.spangridcut(X1, X2, 1.0, format="dense"), ValueError,
     "format must be one of 'csc', 'csr', 'coo', 'csc_array', 'csr_array', 'coo_array'; it is 'dense'."),
]


@pytest.mark.parametrize("call, error, message", ERROR_CASES)
def test_refusals(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == message


def test_memory_error_for_a_result_beyond_memory():
    many = np.zeros((2**21, 1))
    with pytest.raises(MemoryError):
        mexplugins.spangrid(many, many)  # 32 TiB
    with pytest.raises(MemoryError):
        mexplugins.offsetgrid(np.zeros((2**21, 2)), np.zeros((2**21, 2)))


def test_no_copy_of_column_major_float64_points():
    import tracemalloc
    points = np.asfortranarray(np.random.default_rng(9).random((500000, 3)))  # 12 MB
    for call in (lambda x: mexplugins.spangridcut(x, x[:1], -1.0), lambda x: mexplugins.spangrid(x, x[:0])):
        tracemalloc.start()
        try:
            call(points)
            _, peak_fortran = tracemalloc.get_traced_memory()
            tracemalloc.reset_peak()
            call(np.ascontiguousarray(points))
            _, peak_c = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert peak_fortran < 1 << 20  # numpy allocated no copy of the 12 MB
        assert peak_c > 10 << 20       # tracemalloc sees numpy's copies: the row-major one made here
