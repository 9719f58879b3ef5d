"""Cases and the statsmodels side of exodeviance_peer.sh (run with /usr/bin/python3).

  exodeviance_peer.py cases DIR              write the series and parameters of every case into DIR
  exodeviance_peer.py statsmodels DIR REPS   time SARIMAX(...).loglike(params) on every case
  exodeviance_peer.py report REPS ROUNDS [BEFORE] < key-value lines   times, ratios, value checks;
                                             BEFORE: the "#times" lines of an earlier run, shown beside

Each case is an ARMA(p, q) series of N steps simulated with unit noise variance (plus observation
error and missing values in some variants); the AR and MA
coefficients come from partial autocorrelations through the Durbin-Levinson maps that
exodeviance applies to its unconstrained parameters, so both sides evaluate the same model:
exodeviance gets z = ln((1 - r) / (1 + r)), exoresiduals and statsmodels the coefficients and
sigma2 = 1 (and the observation-error variance). exoresiduals' innovations are checked against
statsmodels' forecast errors.
Files hold raw native doubles.
"""
import math
import os
import sys

import numpy as np

from peer_common import kalman_header, kalman_main, kalman_row, read_results, time_reps

# (name, N, p, q, variant): the headline case, the growth with N, every order up to (6, 6) plain and
# in the hardest variant, and each variant alone at a few orders. Variants: "plain" moderate
# partial autocorrelations; "near" the first AR one at 0.98 (a root near the unit circle);
# "missing" 5 % of the observations NaN; "obserr" observation error of sd 0.5; "hard" all three.
ORDERS = [(p, q) for p in range(7) for q in range(7)]
VARIANTS = ("plain", "near", "missing", "obserr", "hard")
CASES = [("arma21_N10000", 10000, 2, 1, "plain")]
CASES += [(f"arma21_N{n}", n, 2, 1, "plain") for n in (1000, 3000, 30000, 100000)]
CASES += [(f"p{p}q{q}_{v}", 10000, p, q, v) for v in ("plain", "hard") for p, q in ORDERS if (p, q) != (2, 1) or v != "plain"]
CASES += [(f"p{p}q{q}_{v}", 10000, p, q, v) for v in ("near", "missing", "obserr")
          for p, q in ((2, 1), (4, 4), (6, 0), (0, 6), (6, 6))]
OBS_ERR_SD = 0.5
MISSING = 0.05


def durbin_levinson(r, sign):
    cur = []
    for j, rj in enumerate(r):
        prev = list(cur)
        cur = [prev[l] + sign * rj * prev[j - 1 - l] for l in range(j)] + [rj]
    return np.array(cur)


def partials(p, q, variant="plain"):
    """Fixed partial autocorrelations; the ARMA(2,1) case is phi = (0.5, -0.3), theta = 0.4."""
    if (p, q) == (2, 1):
        r2 = -0.3
        ar, ma = [0.5 / (1 - r2), r2], [0.4]
    else:
        ar = [0.6 * (-0.7) ** k for k in range(p)]
        ma = [0.5 * (-0.6) ** k for k in range(q)]
    if variant in ("near", "hard") and p > 0:
        ar[0] = 0.98
    return ar, ma


def coefficients(p, q, variant="plain"):
    ar, ma = partials(p, q, variant)
    return durbin_levinson(ar, -1.0), durbin_levinson(ma, 1.0), ar, ma


def observation_sd(variant):
    return OBS_ERR_SD if variant in ("obserr", "hard") else 0.0


def simulate(phi, theta, n, seed, variant="plain"):
    """An ARMA series with unit noise, plus observation error and missing values as the variant asks."""
    from scipy.signal import lfilter
    rng = np.random.default_rng(seed)
    burn = 2000
    eps = rng.standard_normal(n + burn)
    y = lfilter(np.concatenate([[1.0], theta]), np.concatenate([[1.0], -np.asarray(phi, dtype=float)]), eps)[burn:]
    y = y + observation_sd(variant) * rng.standard_normal(n)
    if variant in ("missing", "hard"):
        y[rng.random(n) < MISSING] = np.nan
    return y


def statsmodels_model(y, p, q, variant):
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    phi, theta, _, _ = coefficients(p, q, variant)
    sd = observation_sd(variant)
    params = np.concatenate([phi, theta, [sd * sd] if sd > 0 else [], [1.0]])
    return SARIMAX(y, order=(p, 0, q), trend="n", measurement_error=sd > 0), params


def write_cases(directory):
    with open(os.path.join(directory, "cases.txt"), "w") as listing:
        for name, n, p, q, variant in CASES:
            phi, theta, ar, ma = coefficients(p, q, variant)
            y = simulate(phi, theta, n, 20261216 + p * 10 + q, variant)
            y.tofile(os.path.join(directory, name + ".y"))
            z = [math.log((1 - r) / (1 + r)) for r in list(ar) + list(ma)]
            np.array(z + [observation_sd(variant)]).tofile(os.path.join(directory, name + ".z"))
            # The coefficients themselves, for exoresiduals.
            np.array(list(phi) + list(theta) + [observation_sd(variant)]).tofile(os.path.join(directory, name + ".c"))
            # statsmodels' innovations, to check exoresiduals' against.
            model, params = statsmodels_model(y, p, q, variant)
            model.filter(params).forecasts_error[0].tofile(os.path.join(directory, name + ".e"))
            listing.write(f"{name} {n} {p} {q}\n")


def time_statsmodels(directory, reps):
    for name, n, p, q, variant in CASES:
        y = np.fromfile(os.path.join(directory, name + ".y"))
        model, params = statsmodels_model(y, p, q, variant)
        model.loglike(params)  # first call outside the timing
        value = time_reps(reps, lambda: model.loglike(params), f"{name} statsmodels")
        print(f"{name} statsmodels_loglike {value!r}")


def report(reps, rounds, lines, before=None):
    """The table; BEFORE, when given, holds "case entry best median" lines of an earlier build."""
    times, values, earlier = read_results(lines, before)
    print(f"exodeviance and exoresiduals from Octave vs statsmodels SARIMAX.loglike, {rounds} rounds x {reps} calls, "
          "ratio = statsmodels time / ours")
    kalman_header(12, earlier)
    bad, low = [], []
    for name, n, p, q, variant in CASES:
        for entry in ("exodeviance", "exoresiduals"):
            if (name, entry) not in times:
                continue
            ratio = kalman_row((name, n, p, q), entry, 12, times[(name, entry)], times[(name, "statsmodels")], n,
                               earlier)
            if n == 10000 and ratio < 10:
                low.append(f"{name} {entry}")
        ours = values[(name, "exodeviance_loglike")]
        theirs = values[(name, "statsmodels_loglike")]
        a, b = next(iter(ours)), next(iter(theirs))
        if len(ours) != 1 or abs(a - b) > 1e-8 * abs(b):
            bad.append(f"{name}: exodeviance log-likelihood {sorted(ours)} vs statsmodels {sorted(theirs)}")
        gap = values.get((name, "exoresiduals_gap"))
        if gap is None or max(gap) > 1e-8:
            bad.append(f"{name}: exoresiduals innovations differ from statsmodels' by {gap} relative")
    print(f"  N = 10,000 cases under 10x at the median: {len(low)} of {2 * sum(c[1] == 10000 for c in CASES)}" + (": " + ", ".join(low) if low else ""))
    if bad:
        sys.exit("values differ:\n" + "\n".join(bad))
    print("  log-likelihoods and innovations agree with statsmodels to 1e-8 relative in every case")


if __name__ == "__main__":
    kalman_main(sys.argv, write_cases, time_statsmodels, report)
