"""Random malformed inputs: every function answers with a result or TypeError, ValueError or
MemoryError, and never brings the interpreter down."""
import numpy as np
from hypothesis import HealthCheck, given, settings, strategies as st
from hypothesis.extra import numpy as hnp
from scipy import sparse

import mexplugins

DTYPES = st.sampled_from([np.float64, np.float32, np.int64, np.int8, np.uint64, np.bool_, np.complex128,
                          np.longdouble, np.float16])


def arrays(max_dims=3, max_side=6):
    shapes = hnp.array_shapes(min_dims=0, max_dims=max_dims, min_side=0, max_side=max_side)
    return DTYPES.flatmap(lambda dtype: hnp.arrays(dtype, shapes))


ANYTHING = st.one_of(arrays(), st.none(), st.text(max_size=3), st.floats(), st.integers(-2**70, 2**70),
                     st.lists(st.floats(), max_size=4), st.lists(st.lists(st.integers(-3, 3), max_size=3), max_size=3),
                     st.complex_numbers(), st.dictionaries(st.text(max_size=2), st.integers(), max_size=2))

ALLOWED = (TypeError, ValueError, MemoryError)
SETTINGS = settings(max_examples=120, deadline=None, suppress_health_check=list(HealthCheck))


def tolerated(call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except ALLOWED:
        pass


@SETTINGS
@given(x1=ANYTHING, x2=ANYTHING, cutoff=ANYTHING, zero=ANYTHING)
def test_geometry(x1, x2, cutoff, zero):
    tolerated(mexplugins.spangridcut, x1, x2, cutoff, zero)
    tolerated(mexplugins.spangrid, x1, x2)
    tolerated(mexplugins.offsetgrid, x1, x2)


@st.composite
def raw_csr(draw):
    n = draw(st.integers(0, 6))
    nnz = draw(st.integers(0, 12))
    data = draw(hnp.arrays(np.float64, nnz, elements=st.floats(allow_nan=True, allow_infinity=True, width=32)))
    indices = draw(hnp.arrays(np.int32, nnz, elements=st.integers(-2, 8)))
    indptr = draw(hnp.arrays(np.int32, n + 1, elements=st.integers(-2, 14)))
    m = sparse.csr_matrix((n, n))
    # set the arrays behind scipy's checks, as a careless caller could
    m.data, m.indices, m.indptr = data, indices, indptr
    return m


@SETTINGS
@given(costs=st.one_of(raw_csr(), ANYTHING), unmatched=st.one_of(st.floats(), ANYTHING))
def test_assignment(costs, unmatched):
    tolerated(mexplugins.assignsolve, costs)
    tolerated(mexplugins.assignsolve, costs, finite_duals=True)
    tolerated(mexplugins.matchpairs, costs, unmatched)


@SETTINGS
@given(a=ANYTHING, b=ANYTHING, distance=ANYTHING, unmatched=st.one_of(st.none(), st.floats(), ANYTHING))
def test_linking(a, b, distance, unmatched):
    tolerated(mexplugins.linkpoints, a, b, distance, unmatched)


FIELD_VALUES = st.one_of(st.integers(-3, 4), st.floats(-3, 4), st.floats(), arrays(max_dims=2, max_side=5), st.none(),
                         st.text(max_size=2), st.lists(st.integers(-1, 4), max_size=3))


@st.composite
def models(draw):
    names = ["arOrder", "maOrder", "xOrder", "TRAJ", "wnVariance", "obsErrPresent", "connFrom", "connTo", "nExoIn",
             "nNodes"]
    model = {}
    for name in names:
        if draw(st.integers(0, 9)) == 0:
            continue  # a missing field now and then
        if name == "TRAJ" and draw(st.booleans()):
            model[name] = draw(hnp.arrays(np.float64, st.tuples(st.integers(0, 12), st.integers(0, 7)),
                                          elements=st.floats(-5, 5) | st.just(np.nan)))
        else:
            model[name] = draw(FIELD_VALUES)
    return model


@SETTINGS
@given(params=st.one_of(arrays(max_dims=2, max_side=8), ANYTHING), model=st.one_of(models(), ANYTHING))
def test_kalman(params, model):
    for function in (mexplugins.exodeviance, mexplugins.exoresiduals, mexplugins.meshdeviance,
                     mexplugins.meshresiduals):
        tolerated(function, params, model)
