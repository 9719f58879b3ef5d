"""The unconstrained parameters of exodeviance and meshdeviance and their inverse, and maximum
likelihood fits of ARMAX models through exodeviance."""
import dataclasses
import math
from typing import Any, Optional, Sequence, Tuple

import numpy as np

from ._kernels import exodeviance, exoresiduals


def _durbin_levinson(z: Any, sign: float) -> np.ndarray:
    # As the kernels compute it: r = (1 - e^z) / (e^z + 1), then the Durbin-Levinson recursion.
    coefficients = np.zeros(len(z))
    for j, value in enumerate(z):
        ez = math.exp(value)
        r = (1.0 - ez) / (ez + 1.0)
        previous = coefficients[:j].copy()
        coefficients[:j] = previous + sign * r * previous[::-1]
        coefficients[j] = r
    return coefficients


def _partials(coefficients: Any, sign: float, name: str) -> np.ndarray:
    a = np.array(coefficients, dtype=float).ravel()
    r = np.zeros(len(a))
    for j in range(len(a) - 1, -1, -1):
        r[j] = a[j]
        if not abs(r[j]) < 1.0:
            raise ValueError(f"{name} are not {'stationary' if sign < 0 else 'invertible'}: their partial "
                             f"autocorrelation of order {j + 1} is {r[j]:g}, not inside (-1, 1).")
        previous = a[:j]
        a = (previous - sign * r[j] * previous[::-1]) / (1.0 - r[j] * r[j])
    return r


def arma_coefficients(z_ar: Sequence[float], z_ma: Sequence[float]) -> Tuple[np.ndarray, np.ndarray]:
    """The AR and MA coefficients of unconstrained values, as exodeviance and meshdeviance map them.

    Parameters
    ----------
    z_ar, z_ma : array_like
        The unconstrained AR and MA parts of a deviance parameter vector (p and q values).

    Returns
    -------
    phi, theta : numpy.ndarray
        Stationary AR coefficients phi_1 .. phi_p and invertible MA coefficients theta_1 ..
        theta_q, the coefficients exoresiduals and meshresiduals take.

    Raises
    ------
    ValueError
        Values that are not finite real numbers (numpy's conversion).

    Examples
    --------
    >>> phi, theta = mexplugins.arma_coefficients([0.0, -1.0], [1.0])
    >>> np.round(phi, 6).tolist(), np.round(theta, 6).tolist()
    ([0.0, 0.462117], [-0.462117])
    """
    return _durbin_levinson(np.ravel(z_ar), -1.0), _durbin_levinson(np.ravel(z_ma), 1.0)


def arma_unconstrained(phi: Sequence[float], theta: Sequence[float]) -> Tuple[np.ndarray, np.ndarray]:
    """The unconstrained values of stationary AR and invertible MA coefficients: the inverse of
    arma_coefficients.

    Parameters
    ----------
    phi, theta : array_like
        AR coefficients phi_1 .. phi_p (stationary) and MA coefficients theta_1 .. theta_q
        (invertible), as exoresiduals takes them.

    Returns
    -------
    z_ar, z_ma : numpy.ndarray
        The unconstrained values exodeviance and meshdeviance take for them.

    Raises
    ------
    ValueError
        AR coefficients that are not stationary or MA coefficients that are not invertible.

    Examples
    --------
    >>> z_ar, z_ma = mexplugins.arma_unconstrained([0.5], [0.3])
    >>> np.allclose(mexplugins.arma_coefficients(z_ar, z_ma)[0], [0.5])
    True
    """
    unconstrained = []
    for coefficients, sign, name in ((phi, -1.0, "the AR coefficients"), (theta, 1.0, "the MA coefficients")):
        r = _partials(coefficients, sign, name)
        unconstrained.append(np.log((1.0 - r) / (1.0 + r)))
    return unconstrained[0], unconstrained[1]


@dataclasses.dataclass
class ArmaxFit:
    """The result of fit_armax."""
    phi: np.ndarray          # AR coefficients phi_1 .. phi_p
    theta: np.ndarray        # MA coefficients theta_1 .. theta_q
    b: np.ndarray            # input coefficients b_0 .. b_x
    sigma2: float            # white-noise variance
    r: np.ndarray            # observation-error sd at every step (0 without observation error)
    loglike: float           # Gaussian log-likelihood at the maximum
    aic: float
    bic: float
    nobs: int                # observations the likelihood counts
    params: np.ndarray       # the unconstrained parameters (AR, MA, inputs; then ln sigma2 with obs_sd)
    innovations: np.ndarray  # exoresiduals' e at the fit (NaN where none)
    success: bool            # the optimizer's own verdict


def fit_armax(y: Any, p: int, q: int, x: int = -1, u: Any = None, obs_sd: Any = None, *,
              start: Optional[Sequence[float]] = None, method: str = "BFGS", options: Optional[dict] = None) -> ArmaxFit:
    """Maximum likelihood fit of an ARMAX model to one series, through exodeviance and
    scipy.optimize.minimize over the unconstrained parameters (so every step is stationary and
    invertible).

    Without obs_sd the model has no observation error and the white-noise variance is
    concentrated out (its estimate is S / nobs); with obs_sd it is a parameter of its own.

    Parameters
    ----------
    y : array_like, shape (N,)
        The series; NaN marks missing observations.
    p, q : int
        AR and MA orders.
    x : int, optional
        Highest input lag (b_0 .. b_x); -1 (default) for none.
    u : array_like, shape (N,), optional
        The input series (needed when x >= 0).
    obs_sd : float or array_like, shape (N,), optional
        Known observation-error sd, one for all steps or one per step.
    start : array_like, optional
        Start of the unconstrained parameters (default: zeros, then a second start from the
        coefficients of the first fit's neighbourhood; the better maximum is kept).
    method, options :
        Passed to scipy.optimize.minimize.

    Returns
    -------
    ArmaxFit
        phi, theta, b, sigma2, r, loglike, aic, bic, nobs, the unconstrained params (AR, MA,
        inputs, then ln sigma2 with obs_sd), the innovations at the fit and the optimizer's success.

    Raises
    ------
    ValueError
        Negative orders, x >= 0 without u, u of another length than y.

    Examples
    --------
    >>> rng = np.random.default_rng(3)
    >>> e = rng.standard_normal(500); y = e.copy()
    >>> for t in range(1, 500): y[t] += 0.6 * y[t - 1]
    >>> fit = mexplugins.fit_armax(y, 1, 0)
    >>> round(float(fit.phi[0]), 1), round(fit.sigma2, 1)
    (0.6, 1.0)
    """
    from scipy.optimize import minimize

    y = np.asarray(y, dtype=float).ravel()
    n = len(y)
    p, q, x = int(p), int(q), int(x)
    if p < 0 or q < 0 or x < -1:
        raise ValueError(f"p and q must be 0 or more and x -1 or more; they are {p}, {q} and {x}.")
    if x >= 0 and u is None:
        raise ValueError(f"x = {x} needs the input series u.")
    inputs = np.zeros(n) if u is None else np.asarray(u, dtype=float).ravel()
    if len(inputs) != n:
        raise ValueError(f"u must have one value per step of y ({n}); it has {len(inputs)}.")
    with_error = obs_sd is not None
    sd = np.zeros(n) if obs_sd is None else np.broadcast_to(np.asarray(obs_sd, dtype=float), (n,)).copy()
    traj = np.column_stack([inputs, y, np.zeros(n), sd])
    model = dict(arOrder=p, maOrder=q, xOrder=x, TRAJ=traj, obsErrPresent=int(with_error), wnVariance=1.0)
    k = p + q + x + 1
    first = max(x, 0)

    def minus_two_loglike(theta: np.ndarray) -> Tuple[float, int]:
        if with_error:
            L, S, M = exodeviance(theta[:k], model, wnVariance=math.exp(theta[k]))
        else:
            L, S, M = exodeviance(np.append(theta, 0.0), model)
        count = n - first - int(M)
        if with_error:
            value = count * math.log(2 * math.pi) + L + S
        else:
            value = count * (math.log(2 * math.pi) + 1.0) + L + count * math.log(S / count) if S > 0 else math.inf
        return (value if math.isfinite(value) else 1e300), count

    def objective(theta: np.ndarray) -> float:
        return minus_two_loglike(theta)[0]

    size = k + int(with_error)
    starts = [np.zeros(size) if start is None else np.asarray(start, dtype=float)]
    best = None
    for attempt in range(2):
        result = minimize(objective, starts[-1], method=method, options=options)
        if best is None or result.fun < best.fun:
            best = result
        if attempt == 0:
            # A second start from a nearby point, so that a saddle or a flat start does not stop the fit.
            starts.append(best.x + 0.1 * np.cos(np.arange(size) + 1.0))
    theta = best.x
    value, count = minus_two_loglike(theta)
    phi, ma = arma_coefficients(theta[:p], theta[p:p + q])
    b = theta[p + q:k].copy()
    if with_error:
        sigma2 = math.exp(theta[k])
    else:
        _, S, _ = exodeviance(np.append(theta[:k], 0.0), model)
        sigma2 = S / count
    coefficients = np.concatenate([phi, ma, b, [] if with_error else [0.0]])
    e, _, _ = exoresiduals(coefficients, model, wnVariance=sigma2)
    loglike = -value / 2
    free = k + 1
    return ArmaxFit(phi=phi, theta=ma, b=b, sigma2=sigma2, r=sd, loglike=loglike, aic=-2 * loglike + 2 * free,
                    bic=-2 * loglike + free * math.log(count), nobs=count, params=theta, innovations=e,
                    success=bool(best.success))


arma_coefficients.__module__ = arma_unconstrained.__module__ = fit_armax.__module__ = "mexplugins"
ArmaxFit.__module__ = "mexplugins"
