"""Cases and the statsmodels side of exodeviance_peer.sh (run with /usr/bin/python3).

  exodeviance_peer.py cases DIR              write the series and parameters of every case into DIR
  exodeviance_peer.py statsmodels DIR REPS   time SARIMAX(...).loglike(params) on every case
  exodeviance_peer.py report REPS ROUNDS < key-value lines   times, ratios, value checks

Each case is an ARMA(p, q) series of N steps simulated with unit noise variance; the AR and MA
coefficients come from partial autocorrelations through the Durbin-Levinson maps that
exodeviance applies to its unconstrained parameters, so both sides evaluate the same model:
exodeviance gets z = ln((1 - r) / (1 + r)), statsmodels the coefficients and sigma2 = 1.
Files hold raw native doubles.
"""
import math
import os
import sys

import numpy as np

from peer_common import best_median, fields, time_reps

# (name, N, p, q): the headline case, the growth with N, the growth with the orders.
CASES = [("arma21_N10000", 10000, 2, 1)]
CASES += [(f"arma21_N{n}", n, 2, 1) for n in (1000, 3000, 30000, 100000)]
CASES += [(f"p{p}q{q}_N10000", 10000, p, q) for p, q in ((0, 0), (1, 0), (1, 1), (2, 2), (4, 0), (0, 4), (4, 4),
                                                         (6, 0), (0, 6), (6, 6))]


def durbin_levinson(r, sign):
    cur = []
    for j, rj in enumerate(r):
        prev = list(cur)
        cur = [prev[l] + sign * rj * prev[j - 1 - l] for l in range(j)] + [rj]
    return np.array(cur)


def partials(p, q):
    """Fixed partial autocorrelations; the ARMA(2,1) case is phi = (0.5, -0.3), theta = 0.4."""
    if (p, q) == (2, 1):
        r2 = -0.3
        return [0.5 / (1 - r2), r2], [0.4]
    ar = [0.6 * (-0.7) ** k for k in range(p)]
    ma = [0.5 * (-0.6) ** k for k in range(q)]
    return ar, ma


def coefficients(p, q):
    ar, ma = partials(p, q)
    return durbin_levinson(ar, -1.0), durbin_levinson(ma, 1.0), ar, ma


def simulate(phi, theta, n, seed):
    rng = np.random.default_rng(seed)
    burn = 500
    eps = rng.standard_normal(n + burn)
    y = np.zeros(n + burn)
    for t in range(n + burn):
        v = eps[t]
        for l, c in enumerate(phi, 1):
            if t >= l:
                v += c * y[t - l]
        for j, c in enumerate(theta, 1):
            if t >= j:
                v += c * eps[t - j]
        y[t] = v
    return y[burn:]


def write_cases(directory):
    with open(os.path.join(directory, "cases.txt"), "w") as listing:
        for name, n, p, q in CASES:
            phi, theta, ar, ma = coefficients(p, q)
            y = simulate(phi, theta, n, 20261216 + p * 10 + q)
            y.tofile(os.path.join(directory, name + ".y"))
            z = [math.log((1 - r) / (1 + r)) for r in list(ar) + list(ma)]
            np.array(z + [0.0]).tofile(os.path.join(directory, name + ".z"))
            listing.write(f"{name} {n} {p} {q}\n")


def time_statsmodels(directory, reps):
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    for name, n, p, q in CASES:
        y = np.fromfile(os.path.join(directory, name + ".y"))
        phi, theta, _, _ = coefficients(p, q)
        params = np.concatenate([phi, theta, [1.0]])
        model = SARIMAX(y, order=(p, 0, q), trend="n")
        model.loglike(params)  # first call outside the timing
        value = time_reps(reps, lambda: model.loglike(params), f"{name} statsmodels")
        print(f"{name} statsmodels_loglike {value!r}")


def report(reps, rounds, lines):
    times, values = {}, {}
    for name, key, value in fields(lines, 3):
        if key.endswith("_s"):
            times.setdefault((name, key[:-2]), []).append(float(value))
        else:
            values.setdefault((name, key), set()).add(float(value))
    print(f"exodeviance from Octave vs statsmodels SARIMAX.loglike, {rounds} rounds x {reps} calls, "
          "ratio = statsmodels time / exodeviance time")
    print(f"  {'case':16s} {'N':>7s} {'p':>2s} {'q':>2s} {'exo best ms':>12s} {'exo median':>11s} "
          f"{'sm best ms':>11s} {'sm median':>10s} {'ratio best':>11s} {'ratio med':>10s} {'ns/step':>8s}")
    bad = []
    for name, n, p, q in CASES:
        exo = times[(name, "exodeviance")]
        sm = times[(name, "statsmodels")]
        b_exo, m_exo = best_median(exo)
        b_sm, m_sm = best_median(sm)
        print(f"  {name:16s} {n:7d} {p:2d} {q:2d} {b_exo * 1e3:12.3f} {m_exo * 1e3:11.3f} {b_sm * 1e3:11.3f} "
              f"{m_sm * 1e3:10.3f} {b_sm / b_exo:11.2f} {m_sm / m_exo:10.2f} {b_exo / n * 1e9:8.1f}")
        ours = values[(name, "exodeviance_loglike")]
        theirs = values[(name, "statsmodels_loglike")]
        a, b = next(iter(ours)), next(iter(theirs))
        if len(ours) != 1 or abs(a - b) > 1e-8 * abs(b):
            bad.append(f"{name}: exodeviance log-likelihood {sorted(ours)} vs statsmodels {sorted(theirs)}")
    if bad:
        sys.exit("values differ:\n" + "\n".join(bad))
    print("  log-likelihoods agree to 1e-8 relative in every case")


def main(argv):
    mode = argv[1]
    if mode == "cases":
        write_cases(argv[2])
    elif mode == "statsmodels":
        time_statsmodels(argv[2], int(argv[3]))
    elif mode == "report":
        report(int(argv[2]), int(argv[3]), sys.stdin)
    else:
        sys.exit(f"unknown mode {mode!r}")


if __name__ == "__main__":
    main(sys.argv)
