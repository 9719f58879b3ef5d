"""arma_coefficients and arma_unconstrained against the kernels' own transform, and fit_armax
against statsmodels' maximum likelihood on the datasets statsmodels ships."""
import math

import numpy as np
import pytest
from statsmodels.datasets import macrodata, nile, sunspots
from statsmodels.tsa.statespace.sarimax import SARIMAX

import mexplugins


def series_model(y, p, q, x=-1, u=None):
    n = len(y)
    return dict(arOrder=p, maOrder=q, xOrder=x, TRAJ=np.column_stack([np.zeros(n) if u is None else u, y]),
                wnVariance=1.0, obsErrPresent=0)


@pytest.mark.parametrize("z_ar, z_ma", [([], []), ([0.4], []), ([], [-1.2]), ([0.3, -2.0, 0.9], [1.5, -0.2]),
                                         ([6.0, -6.0], [0.0, 0.0, 3.0])])
def test_coefficients_are_the_kernels_transform(z_ar, z_ma):
    y = np.random.default_rng(1).standard_normal(300)
    p, q = len(z_ar), len(z_ma)
    phi, theta = mexplugins.arma_coefficients(z_ar, z_ma)
    L, S, M = mexplugins.exodeviance(list(z_ar) + list(z_ma) + [0.0], series_model(y, p, q))
    e, f, _ = mexplugins.exoresiduals(list(phi) + list(theta) + [0.0], series_model(y, p, q))
    assert L == pytest.approx(np.log(f).sum(), rel=1e-12) and S == pytest.approx((e * e / f).sum(), rel=1e-12)
    back = mexplugins.arma_unconstrained(phi, theta)
    np.testing.assert_allclose(back[0], z_ar, atol=1e-9)
    np.testing.assert_allclose(back[1], z_ma, atol=1e-9)


@pytest.mark.parametrize("phi, theta, message", [
    ([1.0], [], "the AR coefficients are not stationary: their partial autocorrelation of order 1 is 1, not inside (-1, 1)."),
    ([0.5, 0.6], [], "the AR coefficients are not stationary: their partial autocorrelation of order 1 is 1.25, not "
                     "inside (-1, 1)."),
    ([], [0.0, -1.5], "the MA coefficients are not invertible: their partial autocorrelation of order 2 is -1.5, not "
                      "inside (-1, 1)."),
])
def test_unconstrained_refuses_the_boundary(phi, theta, message):
    with pytest.raises(ValueError) as caught:
        mexplugins.arma_unconstrained(phi, theta)
    assert str(caught.value) == message


def dataset(name):
    if name == "sunspots":
        y = sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    elif name == "nile":
        y = nile.load_pandas().data["volume"].to_numpy()
    else:
        y = macrodata.load_pandas().data["infl"].to_numpy()
    return y - y.mean()


# (dataset, p, q): the models statsmodels' own examples fit to them
FITS = [("sunspots", 2, 0), ("sunspots", 3, 0), ("sunspots", 2, 1), ("nile", 1, 1), ("macrodata", 1, 0),
        ("macrodata", 1, 1), ("macrodata", 2, 2)]


@pytest.mark.parametrize("name, p, q", FITS)
def test_fit_reaches_statsmodels_maximum(name, p, q):
    y = dataset(name)
    fit = mexplugins.fit_armax(y, p, q)
    peer = SARIMAX(y, order=(p, 0, q), trend="n").fit(disp=False)
    assert fit.loglike >= peer.llf - 1e-6 * abs(peer.llf)
    # statsmodels' likelihood at our estimate is ours
    ours = SARIMAX(y, order=(p, 0, q), trend="n").loglike(np.concatenate([fit.phi, fit.theta, [fit.sigma2]]))
    assert ours == pytest.approx(fit.loglike, rel=1e-9)
    k = p + q + 1
    assert fit.aic == pytest.approx(-2 * fit.loglike + 2 * k) and fit.nobs == len(y)
    assert fit.bic == pytest.approx(-2 * fit.loglike + k * math.log(len(y)))
    e, _, _ = mexplugins.exoresiduals(list(fit.phi) + list(fit.theta) + [0.0], series_model(y, p, q),
                                      wnVariance=fit.sigma2)
    np.testing.assert_array_equal(fit.innovations, e)


def test_fit_with_input_and_observation_error():
    rng = np.random.default_rng(7)
    n = 1500
    u = rng.standard_normal(n)
    model = dict(arOrder=1, maOrder=0, xOrder=1, wnVariance=0.5, obsErrPresent=1)
    truth = [0.6, 1.0, -0.5]
    # simulate from the state-space form the kernels filter: a signal with input, plus observation error
    s = np.zeros(n)
    for t in range(1, n):
        s[t] = 0.6 * s[t - 1] + 1.0 * u[t] - 0.5 * u[t - 1] + math.sqrt(0.5) * rng.standard_normal()
    y = s + 0.3 * rng.standard_normal(n)
    fit = mexplugins.fit_armax(y, 1, 0, x=1, u=u, obs_sd=0.3)
    traj = np.column_stack([u, y, np.zeros(n), np.full(n, 0.3)])
    z = list(mexplugins.arma_unconstrained(truth[:1], [])[0]) + truth[1:]
    L, S, M = mexplugins.exodeviance(z, dict(model, TRAJ=traj))
    at_truth = -((n - 1 - M) * math.log(2 * math.pi) + L + S) / 2
    assert fit.loglike >= at_truth
    assert fit.nobs == n - 1
    # the parameters are found, the variance among them
    np.testing.assert_allclose(np.concatenate([fit.phi, fit.b, [fit.sigma2]]), truth + [0.5], atol=0.15)


def test_fit_refusals():
    with pytest.raises(ValueError, match="needs the input series u"):
        mexplugins.fit_armax(np.ones(10), 1, 0, x=0)
    with pytest.raises(ValueError, match="one value per step"):
        mexplugins.fit_armax(np.ones(10), 1, 0, x=0, u=np.ones(9))
