"""exodeviance, exoresiduals, meshdeviance, meshresiduals: statsmodels' filter, the single and
multi-node forms against each other, the start covariance hook and the refusals."""
import math

import numpy as np
import pytest
from statsmodels.tsa.statespace.sarimax import SARIMAX

import mexplugins


def durbin_levinson(r, sign):
    cur = []
    for j, rj in enumerate(r):
        prev = list(cur)
        cur = [prev[k] + sign * rj * prev[j - 1 - k] for k in range(j)] + [rj]
    return np.array(cur)


def arma(phi, theta, n, seed):
    rng = np.random.default_rng(seed)
    eps = rng.standard_normal(n + 300)
    y = np.zeros(n + 300)
    for t in range(n + 300):
        y[t] = eps[t] + sum(c * y[t - k] for k, c in enumerate(phi, 1) if t >= k) + \
            sum(c * eps[t - k] for k, c in enumerate(theta, 1) if t >= k)
    return y[300:]


def exo_model(y, **extra):
    fields = dict(arOrder=0, maOrder=0, xOrder=-1, wnVariance=1.0, obsErrPresent=0)
    if y is not None:
        fields["TRAJ"] = np.column_stack([np.zeros(len(y)), y])
    fields.update(extra)
    return fields


# (ar partials, ma partials, N, missing steps)
SERIES = [([], [], 300, []), ([0.5], [], 300, []), ([], [0.4], 300, []), ([0.5], [0.3], 500, [7, 8, 100]),
          ([0.6, -0.3], [0.4], 1000, []), ([0.2, -0.4, 0.3], [0.5, -0.2], 800, [0, 400])]


@pytest.mark.parametrize("ar, ma, n, missing", SERIES)
def test_exodeviance_is_statsmodels_loglike(ar, ma, n, missing):
    phi, theta = durbin_levinson(ar, -1.0), durbin_levinson(ma, 1.0)
    y = arma(phi, theta, n, 11 + len(ar) * 3 + len(ma))
    y[missing] = np.nan
    z = [math.log((1 - r) / (1 + r)) for r in ar + ma]
    L, S, M = mexplugins.exodeviance(z + [0.0], exo_model(y, arOrder=len(ar), maOrder=len(ma)))
    assert M == len(missing)
    ours = -((n - M) * math.log(2 * math.pi) + L + S) / 2
    peer = SARIMAX(y, order=(len(ar), 0, len(ma)), trend="n").loglike(np.concatenate([phi, theta, [1.0]]))
    assert ours == pytest.approx(peer, rel=1e-9)


@pytest.mark.parametrize("ar, ma, n, missing", SERIES)
def test_exoresiduals_are_statsmodels_forecast_errors(ar, ma, n, missing):
    phi, theta = durbin_levinson(ar, -1.0), durbin_levinson(ma, 1.0)
    y = arma(phi, theta, n, 5)
    y[missing] = np.nan
    e, f, d = mexplugins.exoresiduals(list(phi) + list(theta) + [0.0],
                                      exo_model(y, arOrder=len(ar), maOrder=len(ma), wnVariance=2.0))
    res = SARIMAX(y, order=(len(ar), 0, len(ma)), trend="n").filter(np.concatenate([phi, theta, [2.0]]))
    present = ~np.isnan(y)
    np.testing.assert_allclose(e[present], res.forecasts_error[0][present], rtol=1e-8, atol=1e-8)
    np.testing.assert_allclose(f[present], res.forecasts_error_cov[0, 0][present], rtol=1e-8)
    assert np.isnan(e[missing]).all() and np.isnan(f[missing]).all() and (d[missing] == 0).all()


def test_residual_rows_before_the_first_step_are_nan():
    # N = 5, x = 1: row 0 NaN in all three outputs
    traj = np.column_stack([np.arange(5.0), np.ones(5), np.zeros(5), np.ones(5)])
    e, f, d = mexplugins.exoresiduals([0.5, 1.0, 0.5], exo_model(None, arOrder=1, xOrder=1, TRAJ=traj,
                                                                  obsErrPresent=1))
    assert np.isnan([e[0], f[0], d[0]]).all() and np.isfinite(e[1:]).all()


def test_exodeviance_counts_only_missing_steps_from_t0():
    y = np.ones(6)
    y[1] = y[4] = np.nan
    traj = np.column_stack([np.zeros(6), y])
    _, _, M = mexplugins.exodeviance([0.0, 0.0, 0.0, 1.0], exo_model(y, xOrder=2, TRAJ=traj))
    assert M == 1


@pytest.mark.parametrize("p, q, x", [(0, 0, -1), (1, 0, -1), (1, 1, 0), (2, 1, 1), (0, 2, 2), (3, 0, 0)])
def test_one_node_network_is_the_single_node_filter(p, q, x):
    rng = np.random.default_rng(10 + p * 9 + q * 3 + x)
    n = 200
    u, y, r = rng.standard_normal(n), rng.standard_normal(n), 0.1 + rng.random(n)
    coeffs = list(0.3 * rng.standard_normal(p + q)) + list(rng.standard_normal(max(x + 1, 0)))
    exo = exo_model(y, arOrder=p, maOrder=q, xOrder=x, obsErrPresent=1, wnVariance=1.5,
                    TRAJ=np.column_stack([u, y, np.zeros(n), r]))
    if x >= 0:
        net = dict(TRAJ=np.column_stack([u, y, np.zeros(n), r]), connFrom=[0], connTo=[1], nExoIn=1)
    else:
        net = dict(TRAJ=np.column_stack([y, r]), connFrom=[], connTo=[], nExoIn=0)
    net.update(arOrder=p, maOrder=q, xOrder=x, nNodes=1, wnVariance=1.5)
    for a, b in zip(mexplugins.meshresiduals(coeffs, net), mexplugins.exoresiduals(coeffs, exo)):
        t0 = max(x, 0)
        np.testing.assert_array_equal(a[t0:, 0], b[t0:])
        assert (a[:t0] == 0).all()
    # deviance: unit variance, N ln S + L
    L, S, _ = mexplugins.exodeviance(coeffs, dict(exo, wnVariance=1.0))
    if p == 0 and q == 0:
        assert mexplugins.meshdeviance(coeffs, net) == n * math.log(S) + L


@pytest.mark.parametrize("x", [-1, 0, 1, 3])
def test_residual_rows_before_the_first_step_are_nan_as_documented(x):
    assert "NaN in rows 0 .. x - 1\n    (none when x <= 0)" in mexplugins.exoresiduals.__doc__
    n = 8
    traj = np.column_stack([np.arange(n, dtype=float), np.ones(n), np.zeros(n), np.ones(n)])
    params = [0.5] + [0.2] * (x + 1)
    e, f, d = mexplugins.exoresiduals(params, exo_model(None, arOrder=1, xOrder=x, TRAJ=traj, obsErrPresent=1))
    first = max(x, 0)
    assert np.isnan(e[:first]).all() and np.isnan(f[:first]).all() and np.isnan(d[:first]).all()
    assert np.isfinite(e[first:]).all() and np.isfinite(f[first:]).all()


def test_mesh_nodes_are_columns_and_no_nodes_is_zero():
    rng = np.random.default_rng(3)
    n = 100
    traj = np.column_stack([rng.standard_normal((n, 3)), 0.5 * np.ones((n, 3))])
    net = dict(arOrder=1, maOrder=0, xOrder=0, TRAJ=traj, connFrom=[0, 1], connTo=[1, 2], nExoIn=1, nNodes=2,
               wnVariance=1.0)
    params = [0.3, -0.2, 0.7, 0.4]
    e, f, d = mexplugins.meshresiduals(params, net)
    assert e.shape == (n, 2)
    D = mexplugins.meshdeviance(params, net)
    assert np.isfinite(D)
    assert mexplugins.meshdeviance([], dict(net, nNodes=0, connFrom=[], connTo=[], TRAJ=traj[:, [0, 3]])) == 0.0


def test_model_as_keywords_or_dict():
    y = arma([0.5], [], 100, 1)
    model = exo_model(y, arOrder=1)
    a = mexplugins.exodeviance([0.2, 0.0], model)
    assert mexplugins.exodeviance([0.2, 0.0], **model) == a
    assert mexplugins.exodeviance(np.array([[0.2], [0.0]]), model) == a
    assert mexplugins.exodeviance([0.2, 0.0], model, arOrder=1.9) == a  # truncated


def test_cov_init_callable_takes_the_place_of_the_start_covariance():
    y = arma([0.5], [0.3], 300, 2)
    model = exo_model(y, arOrder=1, maOrder=1)
    calls = []

    def stationary(phi, theta, psi, p, q, m):
        calls.append((phi.copy(), theta.copy(), psi.copy(), p, q, m))
        b, c = phi[0], psi
        # the stationary state covariance of an ARMA(1,1) in dimension 2, by its Lyapunov equation
        T = np.array([[0.0, 1.0], [0.0, b]])
        R = np.linalg.solve(np.eye(4) - np.kron(T, T), np.outer(c, c).ravel()).reshape(2, 2)
        return (R + R.T) / 2

    default = mexplugins.exoresiduals([0.5, 0.3, 0.0], model)
    hooked = mexplugins.exoresiduals([0.5, 0.3, 0.0], model, cov_init=stationary)
    assert len(calls) == 1
    phi, theta, psi, p, q, m = calls[0]
    np.testing.assert_array_equal(phi, [0.5])
    np.testing.assert_array_equal(theta, [0.3])
    np.testing.assert_allclose(psi, [1.0, 0.8])
    assert (p, q, m) == (1, 1, 2)
    for a, b in zip(hooked, default):
        np.testing.assert_allclose(a, b, rtol=1e-12)
    # a different start covariance changes the first steps
    e, f, _ = mexplugins.exoresiduals([0.5, 0.3, 0.0], model, cov_init=lambda *args: np.eye(2))
    # f_0 = (T I T')[0, 0] + psi_0^2
    assert f[0] == 2.0 and f[0] != default[1][0]


class Failure(Exception):
    pass


def failing(*args):
    raise Failure("from cov_init")


COV_ERRORS = [
    (failing, Failure, "from cov_init"),
    (lambda *a: np.eye(3), ValueError, "cov_init must return a real (m, m) array of finite values."),
    (lambda *a: "R", TypeError, "cov_init must return a real (m, m) array of finite values."),
    (lambda *a: np.eye(2) * 1j, TypeError, "cov_init must return a real (m, m) array of finite values."),
    (lambda *a: np.eye(4)[:2], ValueError, "cov_init must return a real (m, m) array of finite values."),
    (lambda *a: np.array([[1.0, np.nan], [np.nan, 1.0]]), ValueError,
     "cov_init must return a real (m, m) array of finite values."),
    (lambda *a: np.eye(2) * np.inf, ValueError, "cov_init must return a real (m, m) array of finite values."),
    (lambda: None, TypeError, None),
    (3, TypeError, "cov_init must be None or a function called like covKalmanInit(phi, theta, psi, p, q, m)."),
]


@pytest.mark.parametrize("function", ["exodeviance", "exoresiduals", "meshdeviance", "meshresiduals"])
@pytest.mark.parametrize("cov_init, error, message", COV_ERRORS)
def test_cov_init_failures(function, cov_init, error, message):
    y = np.ones(20)
    if function.startswith("exo"):
        model = exo_model(y, arOrder=1, maOrder=1)
    else:
        model = dict(arOrder=1, maOrder=1, xOrder=-1, TRAJ=np.column_stack([y, y]), connFrom=[], connTo=[],
                     nExoIn=0, nNodes=1, wnVariance=1.0)
    params = [0.1, 0.1, 0.0] if function.startswith("exo") else [0.1, 0.1]
    with pytest.raises(error) as caught:
        getattr(mexplugins, function)(params, model, cov_init=cov_init)
    if message is not None:
        assert str(caught.value) == message


Y = np.ones(10)
EXO = exo_model(Y)
MESH = dict(arOrder=0, maOrder=0, xOrder=-1, TRAJ=np.ones((10, 2)), connFrom=[], connTo=[], nExoIn=0, nNodes=1,
            wnVariance=1.0)
NOT_STATIONARY = ("covKalmanInit: the AR coefficients are not stationary (a root of the AR polynomial lies on or "
                  "inside the unit circle), so the state has no stationary covariance.")

# (function, params, model, exception, message)
MODEL_ERRORS = [
    ("exodeviance", "x", EXO, TypeError,
     "params must be an array of real numbers that float64 represents exactly; it is a <U1 array of shape ()."),
    ("exodeviance", [1j], EXO, TypeError,
     "params must be an array of real numbers that float64 represents exactly; it is a complex128 array of shape (1,)."),
    ("exodeviance", [0.0], np.array([2**63], dtype=np.uint64), TypeError,
     "model must be a dict of the model's fields; it is a uint64 array of shape (1,)."),
    ("exodeviance", [0.0], [1, 2], TypeError, "model must be a dict of the model's fields; it is a list."),
    ("exodeviance", [0.0], {k: v for k, v in EXO.items() if k != "maOrder"}, TypeError,
     "the model lacks the field 'maOrder' (give it in the dict or as a keyword)."),
    ("exodeviance", [0.0], dict(EXO, wnvariance=4), TypeError,
     "unknown model field 'wnvariance' (did you mean 'wnVariance'?); the fields are arOrder, maOrder, xOrder, TRAJ, "
     "wnVariance, obsErrPresent."),
    ("exodeviance", [0.0], dict(EXO, nNodes=1), TypeError,
     "unknown model field 'nNodes'; the fields are arOrder, maOrder, xOrder, TRAJ, wnVariance, obsErrPresent."),
    ("meshdeviance", [0.0], dict(MESH, obsErrPresent=1), TypeError,
     "unknown model field 'obsErrPresent'; the fields are arOrder, maOrder, xOrder, TRAJ, connFrom, connTo, nExoIn, "
     "nNodes, wnVariance."),
    ("exodeviance", [0.0], {**EXO, 3: 1}, TypeError, "model field names must be strings; one is a int."),
    ("exoresiduals", [0.0], dict(EXO, arOrder="a"), TypeError, "The model field 'arOrder' must be a non-empty real number."),
    ("exoresiduals", [0.0], dict(EXO, arOrder=[]), ValueError, "The model field 'arOrder' must be a non-empty real number."),
    ("exodeviance", [0.0], dict(EXO, arOrder=-1), ValueError,
     "The model field 'arOrder' must be a finite number from 0 to 2147483647."),
    ("exodeviance", [0.0], dict(EXO, xOrder=-2), ValueError,
     "The model field 'xOrder' must be a finite number from -1 to 2147483647."),
    ("exodeviance", [0.0], dict(EXO, maOrder=np.inf), ValueError,
     "The model field 'maOrder' must be a finite number from 0 to 2147483647."),
    ("exodeviance", [0.0], dict(EXO, obsErrPresent=np.nan), ValueError,
     "The model field 'obsErrPresent' must be a finite number."),
    ("exodeviance", [0.0], dict(EXO, TRAJ=np.ones(10)), ValueError,
     "The model field 'TRAJ' must be a 2-D array of real numbers, one row per time step."),
    ("exodeviance", [0.0], dict(EXO, TRAJ=np.ones((10, 1))), ValueError,
     "The model field 'TRAJ' must have shape (N, 2) or (N, 4), one row per time step (input, observation, then "
     "optionally unused, unused); it has shape (10, 1)."),
    ("exodeviance", [0.0], dict(EXO, obsErrPresent=1), ValueError,
     "The model field 'TRAJ' must have shape (N, 4), one row per time step (input, observation, unused, "
     "observation-error sd); it has shape (10, 2)."),
    ("exodeviance", [0.0], dict(EXO, obsErrPresent=1, TRAJ=np.ones((4, 300))), ValueError,
     "The model field 'TRAJ' must have shape (N, 4), one row per time step (input, observation, unused, "
     "observation-error sd); it has shape (4, 300)."),
    ("meshdeviance", [], dict(MESH, TRAJ=np.ones((2, 10))), ValueError,
     "The model field 'TRAJ' must have shape (N, 2), one row per time step (2*(nExoIn+nNodes): the values of every "
     "series, then their observation-error sds); it has shape (2, 10)."),
    ("exodeviance", [0.0], dict(EXO, wnVariance=[]), ValueError,
     "The model field 'wnVariance' must be a non-empty array of real numbers."),
    ("exodeviance", [], EXO, ValueError, "params holds 0 values; the model takes 1 "
     "(p + q + x + 2: AR, MA and input coefficients, then the observation-error sd)."),
    ("exodeviance", [0.0, 0.5], EXO, ValueError, "params holds 2 values; the model takes 1 "
     "(p + q + x + 2: AR, MA and input coefficients, then the observation-error sd)."),
    ("exoresiduals", [0.0, 0.0], dict(EXO, arOrder=1, xOrder=1, obsErrPresent=1, TRAJ=np.ones((10, 4))), ValueError,
     "params holds 2 values; the model takes 3 (p + q + x + 1: AR, MA and input coefficients)."),
    ("exoresiduals", [1.0, 0.0], dict(EXO, arOrder=1), ValueError, NOT_STATIONARY),
    ("meshresiduals", [1.5], dict(MESH, arOrder=1), ValueError, NOT_STATIONARY),
    ("meshdeviance", [0.0], dict(MESH, connFrom=[[1, 1], [1, 1]], connTo=[1]), ValueError,
     "The model field 'connFrom' must be a 1-D array of series numbers."),
    ("meshdeviance", [0.0], dict(MESH, connFrom=[1, 1], connTo=[1]), ValueError,
     "The model fields 'connFrom' and 'connTo' must have the same length; they have 2 and 1."),
    # series count from 0: a network numbered from 1 is refused, not read as another network
    ("meshdeviance", [], dict(MESH, connFrom=[1], connTo=[0]), ValueError,
     "The model field 'connFrom' holds 1 at position 0; it must name a series, 0 .. 0 (series count from 0: the "
     "nExoIn inputs, then the nodes)."),
    ("meshdeviance", [], dict(MESH, connFrom=[0], connTo=[1]), ValueError,
     "The model field 'connTo' holds 1 at position 0; it must name a node, 0 .. 0 (series count from 0: the "
     "nExoIn inputs, then the nodes)."),
    ("meshdeviance", [], dict(MESH, nExoIn=1, TRAJ=np.ones((10, 4)), connFrom=[0], connTo=[0]), ValueError,
     "The model field 'connTo' holds 0 at position 0; it must name a node, 1 .. 1 (series count from 0: the "
     "nExoIn inputs, then the nodes)."),
    ("meshdeviance", [], dict(MESH, connFrom=[0.5], connTo=[0]), ValueError,
     "The model field 'connFrom' holds 0.5 at position 0; it must name a series, 0 .. 0 (series count from 0: the "
     "nExoIn inputs, then the nodes)."),
    ("exodeviance", [0.0], dict(EXO, wnVariance=-1.0), ValueError,
     "The model field 'wnVariance' must start with a finite variance of 0 or more; it holds -1."),
    ("meshresiduals", [0.0], dict(MESH, wnVariance=np.nan), ValueError,
     "The model field 'wnVariance' must start with a finite variance of 0 or more; it holds nan."),
    ("meshdeviance", [], dict(MESH, connFrom=[0], connTo=[0]), ValueError,
     "The parameter vector holds 0 values; the model needs 0 ((p + q) * nNodes + (x + 1) * number of connections)."
     if False else
     "The parameter vector holds 0 values; the model needs 0 ((p + q) * nNodes + (x + 1) * number of connections)."),
    ("meshresiduals", [0.0], {k: v for k, v in MESH.items() if k != "wnVariance"}, TypeError,
     "the model lacks the field 'wnVariance' (give it in the dict or as a keyword)."),
]


@pytest.mark.parametrize("function, params, model, error, message", MODEL_ERRORS)
def test_model_refusals(function, params, model, error, message):
    if message.startswith("The parameter vector holds 0 values; the model needs 0"):
        # x = -1: a connection needs no coefficient, so this model is valid
        getattr(mexplugins, function)(params, model)
        return
    with pytest.raises(error) as caught:
        getattr(mexplugins, function)(params, model)
    assert str(caught.value) == message


TOO_CLOSE = ("The model is numerically too close to non-stationary: the start covariance from covKalmanInit is not "
             "symmetric positive semi-definite within rounding.")
NOT_PSD = lambda *a: np.array([[1.0, 2.0], [2.0, 1.0]])


def network(y, **extra):
    fields = dict(arOrder=1, maOrder=1, xOrder=-1, TRAJ=np.column_stack([y, np.zeros(len(y))]), connFrom=[],
                  connTo=[], nExoIn=0, nNodes=1, wnVariance=1.0)
    fields.update(extra)
    return fields


def test_boundary_models_have_infinite_deviance():
    y = arma([0.5], [0.3], 50, 4)
    y[[3, 9]] = np.nan
    # a transform that overflows, and a start covariance that is not positive semi-definite
    for params, cov_init in (([800.0, 0.0, 0.0], None), ([0.2, 0.1, 0.0], NOT_PSD)):
        L, S, M = mexplugins.exodeviance(params, exo_model(y, arOrder=1, maOrder=1), cov_init=cov_init)
        assert L == math.inf and S == math.inf and M == 2
        assert mexplugins.meshdeviance(params[:2], network(y), cov_init=cov_init) == math.inf


def test_coefficients_as_given_refuse_a_start_covariance_that_is_not_psd():
    y = arma([0.5], [0.3], 50, 4)
    for function, model, params in (("exoresiduals", exo_model(y, arOrder=1, maOrder=1), [0.2, 0.1, 0.0]),
                                    ("meshresiduals", network(y), [0.2, 0.1])):
        with pytest.raises(ValueError) as caught:
            getattr(mexplugins, function)(params, model, cov_init=NOT_PSD)
        assert str(caught.value) == TOO_CLOSE


def test_nan_parameters_give_nan_deviance_and_still_count_missing():
    y = arma([0.5], [], 30, 5)
    y[[0, 7]] = np.nan
    L, S, M = mexplugins.exodeviance([np.nan, 0.0], exo_model(y, arOrder=1), cov_init=failing)
    assert math.isnan(L) and math.isnan(S) and M == 2
    assert math.isnan(mexplugins.meshdeviance([0.1, np.nan], network(y), cov_init=failing))


def test_network_counts_series_from_zero():
    # one input feeding one node: the network's deviance is the single series' with that input
    rng = np.random.default_rng(6)
    u = rng.standard_normal(80)
    y = 0.7 * u + rng.standard_normal(80)
    net = dict(arOrder=0, maOrder=0, xOrder=0, TRAJ=np.column_stack([u, y, 0 * u, 0 * y]), connFrom=[0], connTo=[1],
               nExoIn=1, nNodes=1)
    L, S, _ = mexplugins.exodeviance([0.7, 0.0], exo_model(None, xOrder=0, TRAJ=np.column_stack([u, y])))
    assert mexplugins.meshdeviance([0.7], net) == pytest.approx(80 * math.log(S) + L, rel=1e-13)
    # the same network numbered from 1 names no node: refused, never another deviance
    with pytest.raises(ValueError, match="'connTo' holds 2"):
        mexplugins.meshdeviance([0.7], dict(net, connFrom=[1], connTo=[2]))
