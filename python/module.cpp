// mexplugins._core: the computing plug-ins' kernels for Python, with numpy arrays and
// scipy.sparse matrices. Every kernel runs with the GIL released. The package (mexplugins/)
// gives them Python signatures and adds what is written in Python.
#include <pybind11/pybind11.h>

#include <string>

#include "functions.h"
#include "kalman_accuracy.h"

namespace py = pybind11;

namespace {

// Each help text is a raw string literal, so line breaks, indentation and plain double quotes
// reach Python's help() exactly as typed. The first closing parenthesis directly followed by a
// double quote ends the literal, so the text must not contain that pair. This one becomes the
// docstring of the module itself.
const char* kModule = R"(Distances between point sets, sparse linear assignment and ARMA/ARMAX Kalman
likelihoods: the kernels of the mexplugins MEX files (Octave, MATLAB) for Python.

Every function releases the GIL while it computes, so threads of the caller run alongside, and
every function pickles by reference (joblib, concurrent.futures, dask.distributed). Indices in and
out count from 0. Refusals raise TypeError or ValueError naming the argument; running out of
memory raises MemoryError.
)";

// The default of zero_value is written twice, here and in the py::arg of the binding below, and
// the two must agree. In the example the pair (0, 0)-(0, 0) has distance 0 and is stored as 1e-10,
// (0, 0)-(1, 1) gives 1.414, inside the cut-off of 1.5, and (5, 5) lies 5.66 or more from both
// columns, so its row has no entries and prints as zeros.
const char* kSpangridcut = R"(Sparse matrix of the distances between two point sets, up to a cut-off.

Parameters
----------
x1 : array_like, shape (m, d)
    First point set, one point per row, d = 1, 2 or 3 coordinates. Any memory order and any
    real dtype whose values convert to float64 exactly; a float64 array in column-major
    (Fortran) order is used without a copy, others are converted once (up to 16 MiB a point
    set, into memory the calling thread keeps for its next call).
x2 : array_like, shape (n, d)
    Second point set, same number of coordinates.
cutoff : float
    Pairs farther apart than this are left out (a NaN or negative cut-off keeps none).
zero_value : float, optional
    Value stored for a pair at distance 0, so that it stays an entry (default 1e-10).
format : str, optional
    The result's class: "csc" (default, no conversion), "csr" or "coo" for scipy.sparse's
    matrices, "csc_array", "csr_array" or "coo_array" for its sparse arrays.

Returns
-------
scipy.sparse.csc_matrix (or the class `format` names), shape (m, n)
    Entry (i, j) holds the distance between x1[i] and x2[j] for every pair within the cut-off:
    the Euclidean distance in 2-D and 3-D, the signed difference x2[j] - x1[i] in 1-D. In csc
    form the entries are stored column by column with ascending rows, exactly as the spangridcut
    plug-in stores them (int32 indices).

Raises
------
TypeError
    Points that are not real numbers or not exactly float64 values; a cut-off or zero value
    that is not a real number.
ValueError
    Points that are not a 2-D array, more than 3 coordinates, different numbers of coordinates;
    an unknown format.
MemoryError
    When the result does not fit in memory.

Examples
--------
>>> import numpy as np, mexplugins
>>> D = mexplugins.spangridcut(np.array([[0., 0], [1, 0], [5, 5]]), np.array([[0., 0], [1, 1]]), 1.5)
>>> D.toarray()
array([[1.00000000e-10, 1.41421356e+00],
       [1.00000000e+00, 1.00000000e+00],
       [0.00000000e+00, 0.00000000e+00]])
)";

// In 1-D this function gives the absolute difference where spangridcut keeps the sign, so the two
// results are not interchangeable there. The example is the 3-4-5 triangle: (3, 4) lies 5 from the
// origin, and the integer lists show that exact conversion to float64 is enough.
const char* kSpangrid = R"(Full matrix of the distances between two point sets.

Parameters
----------
x1 : array_like, shape (m, d)
    First point set, one point per row, d = 0 to 3 coordinates, any real dtype that converts
    to float64 exactly (no copy for a column-major float64 array).
x2 : array_like, shape (n, d)
    Second point set.

Returns
-------
numpy.ndarray, shape (m, n), float64, column-major
    D[i, j] is the distance between x1[i] and x2[j]: Euclidean in 2-D and 3-D, the absolute
    difference in 1-D, 0 without coordinates.

Raises
------
TypeError, ValueError
    As spangridcut, with the spangrid plug-in's messages.
MemoryError
    When the m-by-n result does not fit in memory.

Examples
--------
>>> mexplugins.spangrid([[0, 0], [3, 4]], [[0, 0]])
array([[0.],
       [5.]])
)";

// The sign runs from the first set to the second. In the example dx is 3 - 0 = 3 and 3 - 1 = 2,
// and dy is 5 - 0 = 5 and 5 - 2 = 3; swapping the arguments would negate and transpose both
// results.
const char* kOffsetgrid = R"(Coordinate differences between all points of two point sets in the plane.

Parameters
----------
x1 : array_like, shape (m, 2)
x2 : array_like, shape (n, 2)
    Point sets, one point per row, any real dtype that converts to float64 exactly.

Returns
-------
dx, dy : numpy.ndarray, shape (m, n), float64, column-major
    dx[i, j] = x2[j, 0] - x1[i, 0] and dy[i, j] = x2[j, 1] - x1[i, 1].

Raises
------
TypeError, ValueError
    As spangrid; "Only 2D point coordinates are supported." for other point sets.
MemoryError
    When the results do not fit in memory.

Examples
--------
>>> dx, dy = mexplugins.offsetgrid([[0, 0], [1, 2]], [[3, 5]])
>>> dx.ravel(), dy.ravel()
(array([3., 2.]), array([5., 3.]))
)";

const char* kAssignsolve = R"(Optimal one-to-one assignment of the rows to the columns of a square cost matrix.

Minimises the sum of the costs of the assigned entries (Jonker-Volgenant shortest augmenting
paths), with the dual solution.

Parameters
----------
costs : scipy.sparse matrix or array, shape (n, n)
    A dense array is a full cost matrix, as scipy.optimize.linear_sum_assignment reads it:
    every element, zero included, is a cost, and np.inf marks a pair that cannot be assigned.
    A sparse matrix (CSR used as it is, other formats converted) offers only its stored
    entries, explicit zeros included (as scipy.sparse.csgraph.min_weight_full_bipartite_matching
    reads it); each (row, column) pair may be stored once. Costs must be finite.
finite_duals : bool, optional
    False (default): the solver's own duals. True: finite duals derived from them (see Returns).

Returns
-------
col_of_row : numpy.ndarray, shape (n,), intp
    Column assigned to each row, numbered from 0.
row_of_col : numpy.ndarray, shape (n,), intp
    Row assigned to each column, numbered from 0.
row_dual, col_dual : numpy.ndarray, shape (n,), float64
    Dual values, with the reduced cost of an entry (costs[i, j] - row_dual[i]) - col_dual[j].
    The solver's duals: row_dual[i] is costs[i, col_of_row[i]] minus its column's dual, and no
    stored entry has a negative reduced cost beyond the solver's tie tolerance (2**-23). A row
    with a single entry drives its column's dual to about minus the largest double and its own
    to about plus it, so for such rows (and the rows whose dual depends on those columns) the
    sum row_dual[i] + col_dual[col_of_row[i]] is rounded away from the cost: the equality holds
    only where both duals are finite and well below 1e300. With finite_duals=True every dual
    is finite, every assigned entry has reduced cost 0 and every stored entry a reduced cost of
    0 or more (exactly so for integer costs; for other costs to within rounding, and to within
    the tie tolerance where that tolerance left the assignment short of the optimum).

Raises
------
TypeError
    When costs is not a matrix of real numbers.
ValueError
    A matrix that is not square; an empty row or column, a repeated pair or a non-finite
    cost (rows and columns counted from 0); entries that admit no complete assignment.
MemoryError
    When the solver's working storage does not fit in memory.

Examples
--------
>>> from scipy.sparse import csr_matrix
>>> col_of_row, row_of_col, u, v = mexplugins.assignsolve(csr_matrix([[1., 2], [3, 4]]))
>>> col_of_row, u, v
(array([1, 0]), array([0., 2.]), array([1., 2.]))
)";

// The literal opens with a line break and ends without one. kalmanDoc relies on both: it appends
// this text straight after the params entry and adds the line break before the field list itself.
const char* kModelFields = R"(
model : dict, optional
    The model, with the plug-ins' field names; fields may also be given as keyword arguments
    (they take precedence). Counts and orders are truncated toward zero.)";

// The opening line break ends the last line of the field list, which has none of its own. The
// entry starts at the left margin because cov_init is an argument beside model, not one of its
// fields.
const char* kCovInit = R"(
cov_init : callable, optional
    Start covariance of the state for unit noise variance, called as
    cov_init(phi, theta, psi, p, q, m) like covKalmanInit and returning an (m, m) real array.
    By default it is computed here, as the stationary covariance of the state (what
    covKalmanInit.m computes); non-stationary AR coefficients then raise ValueError.)";

// The help files' accuracy note (armakalman/kalman_accuracy.txt, through the build).
const char* kRounding = kKalmanAccuracy;

std::string kalmanDoc(const char* head, const char* fields, const char* returns, const char* example) {
    return std::string(head) + "\n\nParameters\n----------\n" +
           "params : array_like\n    Parameter vector, read as a flat sequence of real values (layout above)." +
           kModelFields + "\n" + fields + kCovInit + "\n\nReturns\n-------\n" + returns +
           "\n\nRaises\n------\nTypeError\n    A missing or unknown field (a misspelt keyword included), or a field or "
           "parameter vector\n    that is not real.\nValueError\n    Orders out of range, a TRAJ of another shape "
           "than (N, columns the model reads), a parameter\n    vector of another length than the model takes, "
           "connections that name no series or no node,\n    non-stationary AR coefficients.\nMemoryError\n    "
           "When the model's matrices do not fit in memory.\n\nNotes\n-----\n" + kRounding +
           "\n\nExamples\n--------\n" + example;
}

// Used by exodeviance and exoresiduals alike. The first line carries its own indentation and no
// line break before it, since kalmanDoc has already started the line. Two TRAJ columns are enough
// while obsErrPresent is 0; the fourth is needed once the error sd comes from there.
const char* kExoFields = R"(    arOrder, maOrder : int
        p and q, the AR and MA orders.
    xOrder : int
        x, the highest input lag; -1 for none.
    TRAJ : array_like, shape (N, 2) or (N, 4)
        Columns: input u, observation y (NaN where missing), unused, observation-error sd
        (read when obsErrPresent is nonzero).
    wnVariance : float
        White-noise variance (its first element).
    obsErrPresent : float
        Nonzero: the error sd of each step from TRAJ[:, 3]; zero: from the parameter vector.)";

const char* kMeshFields = R"(    arOrder, maOrder, xOrder : int
        Orders shared by all nodes; xOrder is the highest input lag of every connection.
    TRAJ : array_like, shape (N, 2 * (nExoIn + nNodes))
        The values of every series (input series first, then nodes; NaN where missing), then
        the observation-error sd of each.
    connFrom, connTo : array_like
        Connection k feeds series connFrom[k] into node series connTo[k]. Series count from 0:
        the inputs are series 0 .. nExoIn - 1, then the nodes, node n (from 0) being series
        nExoIn + n. With one input and two nodes, connFrom=[0, 1], connTo=[1, 2] feeds the
        input into the first node and the first node into the second.
    nExoIn, nNodes : int
        Numbers of input series and of nodes.)";

const char* kExample = R"(>>> import numpy as np
>>> y = np.random.default_rng(1).standard_normal(200)
>>> model = dict(arOrder=1, maOrder=1, xOrder=-1, TRAJ=np.column_stack([np.zeros(200), y]),
...              wnVariance=1.0, obsErrPresent=0)
>>> L, S, M = mexplugins.exodeviance([0.0, 0.0, 0.0], model)
>>> e, f, d = mexplugins.exoresiduals([0.5, 0.3, 0.0], model))";

const char* kMeshExample = R"(>>> import numpy as np
>>> rng = np.random.default_rng(2)
>>> u = rng.standard_normal(200); y = 0.8 * u + rng.standard_normal(200)
>>> net = dict(arOrder=1, maOrder=0, xOrder=0, TRAJ=np.column_stack([u, y, 0 * u, 0 * y]),
...            connFrom=[0], connTo=[1], nExoIn=1, nNodes=1)
>>> D = mexplugins.meshdeviance([0.0, 0.8], net)
>>> e, f, d = mexplugins.meshresiduals([0.5, 0.8], net, wnVariance=1.0))";

}  // namespace

PYBIND11_MODULE(_core, m) {
    // The package's functions carry the Python signatures; these docstrings are theirs.
    py::options options;
    options.disable_function_signatures();
    m.doc() = kModule;
    m.attr("__version__") = MEXPLUGINS_VERSION;
    m.def("spangridcut", &mexpy::spangridcut, kSpangridcut, py::arg("x1"), py::arg("x2"), py::arg("cutoff"),
          py::arg("zero_value") = 1e-10);
    m.def("spangrid", &mexpy::spangrid, kSpangrid, py::arg("x1"), py::arg("x2"));
    m.def("offsetgrid", &mexpy::offsetgrid, kOffsetgrid, py::arg("x1"), py::arg("x2"));
    mexpy::defineThreadControls(m);
    m.def("assignsolve", &mexpy::assignsolve, kAssignsolve, py::arg("costs"), py::kw_only(),
          py::arg("finite_duals") = false);
    m.def("_match_augmented", &mexpy::matchAugmented,
          "The augmented matching behind matchpairs and linkpoints: (col_of_row, row_of_col) of the square problem.",
          py::arg("indptr"), py::arg("indices"), py::arg("data"), py::arg("m"), py::arg("n"), py::arg("unmatched"),
          py::arg("squared"));

    static const std::string exodevianceDoc = kalmanDoc(
        "Terms of minus twice the Gaussian log-likelihood of one ARMAX series, from a Kalman filter.\n\n"
        "The parameter vector holds p unconstrained AR values and q unconstrained MA values (mapped to\n"
        "stationary and invertible coefficients by the Durbin-Levinson transforms), the input\n"
        "coefficients b_0 .. b_x, then (when obsErrPresent is 0) the observation-error sd.",
        kExoFields,
        "L : float\n    Sum of ln f_t over the updated steps with f_t > 0.\nS : float\n    Sum of e_t**2 / f_t.\n"
        "M : float\n    Number of missing observations from the first filtered step on.",
        kExample);
    static const std::string exoresidualsDoc = kalmanDoc(
        "Innovations, their variances and the signal corrections of the Kalman filter of one ARMAX series.\n\n"
        "The parameter vector holds the coefficients phi_1 .. phi_p, theta_1 .. theta_q, b_0 .. b_x, then\n"
        "(when obsErrPresent is 0) the observation-error sd.",
        kExoFields,
        "e, f, d : numpy.ndarray, shape (N,)\n    Innovations, innovation variances and signal corrections; NaN "
        "in rows 0 .. x - 1\n    (none when x <= 0) and, for e and f, at missing observations.",
        kExample);
    static const std::string meshdevianceDoc = kalmanDoc(
        "Deviance of a network of coupled ARMA series driven by input series: the sum over nodes of\n"
        "N ln S_n + L_n, one Kalman filter per node.\n\n"
        "The parameter vector holds, node by node, p unconstrained AR and q unconstrained MA values,\n"
        "then x + 1 coefficients per connection.",
        kMeshFields, "D : float\n    The deviance.", kMeshExample);
    static const std::string meshresidualsDoc = kalmanDoc(
        "Innovations, their variances and the signal corrections of the Kalman filter of every node of a\n"
        "network of coupled ARMA series.\n\n"
        "The parameter vector holds, node by node, the coefficients phi_1 .. phi_p and theta_1 .. theta_q,\n"
        "then x + 1 coefficients per connection. The model also needs wnVariance.",
        kMeshFields,
        "e, f, d : numpy.ndarray, shape (N, nNodes), column-major\n    Column n belongs to node n (from 0); rows "
        "before the first filtered step and\n    steps without an update stay 0.",
        kMeshExample);

    m.def("exodeviance", &mexpy::exodeviance, exodevianceDoc.c_str(), py::arg("params"),
          py::arg("model") = py::none(), py::kw_only(), py::arg("cov_init") = py::none());
    m.def("exoresiduals", &mexpy::exoresiduals, exoresidualsDoc.c_str(), py::arg("params"),
          py::arg("model") = py::none(), py::kw_only(), py::arg("cov_init") = py::none());
    m.def("meshdeviance", &mexpy::meshdeviance, meshdevianceDoc.c_str(), py::arg("params"),
          py::arg("model") = py::none(), py::kw_only(), py::arg("cov_init") = py::none());
    m.def("meshresiduals", &mexpy::meshresiduals, meshresidualsDoc.c_str(), py::arg("params"),
          py::arg("model") = py::none(), py::kw_only(), py::arg("cov_init") = py::none());
}
