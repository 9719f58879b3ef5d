"""matchpairs and linkpoints: matching with a cost for leaving a row or column unmatched, solved by
assignsolve on the standard augmented square problem (for m rows and n columns, of size m + n):

    [ C        u on the diagonal ]    row i left unmatched: (i, n + i) at cost u
    [ u diag   C' pattern, cost 0 ]   column j left unmatched: (m + j, j) at cost u

The lower right block mirrors the stored pairs at no cost, so that the unmatched rows' and
columns' extra entries pair up there."""
import math
from typing import Any, Optional, Tuple

import numpy as np
from scipy import sparse

from . import _core

Matching = Tuple[np.ndarray, np.ndarray, np.ndarray]


def _cost_unmatched(value: Any, name: str = "cost_unmatched") -> float:
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a real number; it is {value!r}.") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite; it is {number}.")
    return number


def _check_compressed(matrix: Any) -> None:
    """scipy's own routines read a hand-made csr or csc matrix without bounds: check it first."""
    lead, other = matrix.shape if matrix.format == "csr" else matrix.shape[::-1]
    indptr, indices = np.asarray(matrix.indptr), np.asarray(matrix.indices)
    if (indptr.ndim != 1 or len(indptr) != lead + 1 or indptr[0] != 0 or (np.diff(indptr) < 0).any()
            or indptr[-1] != len(indices) or len(indices) != len(matrix.data)
            or (len(indices) and (indices.min() < 0 or indices.max() >= other))):
        raise ValueError(f"costs is a {matrix.format} matrix whose indptr, indices and data do not fit its shape "
                         f"{matrix.shape}.")


def _check_coordinates(matrix: Any) -> None:
    row, col = np.asarray(matrix.row), np.asarray(matrix.col)
    if (len(row) != len(col) or len(row) != len(matrix.data)
            or (len(row) and (row.min() < 0 or row.max() >= matrix.shape[0] or col.min() < 0
                              or col.max() >= matrix.shape[1]))):
        raise ValueError(f"costs is a coo matrix whose row, col and data do not fit its shape {matrix.shape}.")


def _pairs_csc(costs: Any) -> Any:
    """The matrix of allowed pairs in canonical CSC (or CSR, read as its transpose's CSC): a dense array's finite elements (np.inf marks
    a pair that cannot be matched), a sparse matrix's stored entries (explicit zeros included)."""
    if sparse.issparse(costs):
        if costs.format in ("csr", "csc"):
            _check_compressed(costs)
            matrix = costs
        elif costs.format == "coo":
            _check_coordinates(costs)
            matrix = costs.tocsc()
        else:
            matrix = sparse.csc_matrix(costs)
        if not matrix.has_canonical_format:
            matrix = matrix.copy()
            matrix.sum_duplicates()
        return matrix
    a = np.asarray(costs)
    if a.dtype.kind not in "biuf":
        raise TypeError(f"costs must be a scipy.sparse matrix or an array of real numbers; it is a {a.dtype} array.")
    if a.ndim != 2:
        raise ValueError(f"costs must be a 2-D array (rows by columns); it has shape {a.shape}.")
    a = a.astype(np.float64, copy=False)
    bad = np.isnan(a) | (a == -np.inf)
    if bad.any():
        i, j = np.argwhere(bad)[0]
        raise ValueError(f"costs[{i}, {j}] is {a[i, j]}; costs must be finite or np.inf (a pair that cannot be matched).")
    allowed = (a != np.inf).T
    indptr = np.zeros(a.shape[1] + 1, dtype=np.int64)
    np.cumsum(allowed.sum(axis=1), out=indptr[1:])
    return sparse.csc_matrix((a.T[allowed], np.nonzero(allowed)[1], indptr), shape=a.shape)


def _matching(compressed: Any, unmatched: float, squared: bool = False) -> Matching:
    # A csr matrix is the csc form of its transpose: matched as that, with rows and columns swapped.
    by_rows = compressed.format == "csr"
    m, n = compressed.shape[::-1] if by_rows else compressed.shape
    col_of_row, row_of_col = _core._match_augmented(compressed.indptr, compressed.indices, compressed.data, m, n,
                                                    unmatched, squared)
    if by_rows:
        matched = row_of_col[:n] < m
        pairs = np.column_stack([np.flatnonzero(matched), row_of_col[:n][matched]])
        return pairs, np.flatnonzero(~matched), np.flatnonzero(col_of_row[:m] >= n)
    rows = col_of_row[:m]
    matched = rows < n
    pairs = np.column_stack([np.flatnonzero(matched), rows[matched]])
    return pairs, np.flatnonzero(~matched), np.flatnonzero(row_of_col[:n] >= m)


def matchpairs(costs: Any, cost_unmatched: float) -> Matching:
    """Minimum-cost matching of the rows and columns of a rectangular cost matrix, where leaving a
    row or a column unmatched costs `cost_unmatched` (the semantics of MATLAB's matchpairs).

    Minimises the sum of the costs of the matched pairs plus cost_unmatched for every row and
    every column left unmatched; a pair is worth matching only when it costs less than
    2 * cost_unmatched. Solved exactly by assignsolve on the augmented square problem of size
    m + n, so ties are broken as the solver breaks them.

    Parameters
    ----------
    costs : array_like or scipy.sparse matrix, shape (m, n)
        Dense: every finite element is the cost of a pair (np.inf: the pair cannot be matched).
        Sparse: the stored entries are the pairs that may be matched, explicit zeros included.
    cost_unmatched : float
        Cost of leaving one row or one column unmatched (finite).

    Returns
    -------
    pairs : numpy.ndarray, shape (k, 2), intp
        The matched (row, column) pairs, rows ascending, counted from 0.
    unmatched_rows, unmatched_cols : numpy.ndarray, intp
        The rows and the columns left unmatched, ascending.

    Raises
    ------
    TypeError
        Costs that are not real numbers; a cost_unmatched that is not a number.
    ValueError
        Costs that are not 2-D, NaN or -inf costs, a non-finite cost_unmatched.

    Examples
    --------
    >>> pairs, rows, cols = mexplugins.matchpairs([[1.0, 9.0], [9.0, 9.0], [2.0, 1.5]], 3.0)
    >>> pairs.tolist(), rows.tolist(), cols.tolist()
    ([[0, 0], [2, 1]], [1], [])
    """
    unmatched = _cost_unmatched(cost_unmatched)
    return _matching(_pairs_csc(costs), unmatched)


def linkpoints(a: Any, b: Any, max_distance: float, cost_unmatched: Optional[float] = None) -> Matching:
    """Links the points of a to the points of b at the least total squared distance: matchpairs on
    the squared distances of the pairs within max_distance (spangridcut's pairs).

    Parameters
    ----------
    a : array_like, shape (m, d)
    b : array_like, shape (n, d)
        The point sets, one point per row, d = 1, 2 or 3 (as spangridcut takes them).
    max_distance : float
        Only pairs up to this distance apart can be linked.
    cost_unmatched : float, optional
        Cost of leaving a point of a or of b unlinked; by default max_distance**2, so that every
        pair within max_distance is worth linking unless another link needs one of its points.

    Returns
    -------
    pairs : numpy.ndarray, shape (k, 2), intp
        The linked (index in a, index in b) pairs, ascending in a, counted from 0.
    unmatched_a, unmatched_b : numpy.ndarray, intp
        The points of a and of b left unlinked.

    Raises
    ------
    TypeError, ValueError
        As spangridcut for the points and the distance; as matchpairs for cost_unmatched.

    Examples
    --------
    >>> pairs, left_a, left_b = mexplugins.linkpoints([[0, 0], [10, 0]], [[0.5, 0], [30, 0], [10, 1]], 2.0)
    >>> pairs.tolist(), left_a.tolist(), left_b.tolist()
    ([[0, 0], [1, 2]], [], [1])
    """
    distances = _core.spangridcut(a, b, max_distance, 0.0)
    unmatched = _cost_unmatched(float(max_distance) ** 2 if cost_unmatched is None else cost_unmatched)
    return _matching(distances, unmatched, squared=True)


matchpairs.__module__ = linkpoints.__module__ = "mexplugins"
