"""Cases and the statsmodels side of meshdeviance_peer.sh (run with /usr/bin/python3).

  meshdeviance_peer.py cases DIR              write every case's series and parameters into DIR
  meshdeviance_peer.py statsmodels DIR REPS   time SARIMAX(...).loglike node by node on every case
  meshdeviance_peer.py report REPS ROUNDS [BEFORE] < key-value lines   times, ratios, value checks

Each case is a network of NODES unconnected ARMA(p, q) nodes of N steps, each with its own
coefficients (the variants of exodeviance_peer.py); statsmodels filters the same nodes one by one,
and one "call" of it is the loglike of every node. The check values come from statsmodels' filter:
the deviance sum over nodes of N ln(S_n) + L_n, and the innovations, for meshresiduals.
"""
import math
import os
import sys

import numpy as np

from exodeviance_peer import ORDERS, coefficients, durbin_levinson, observation_sd, simulate
from peer_common import kalman_header, kalman_main, kalman_row, read_results, time_reps

NODES = 3
CASES = [(f"p{p}q{q}_{v}", 10000, p, q, v) for v in ("plain", "hard") for p, q in ORDERS]


def node_partials(p, q, variant, node):
    """Partial autocorrelations of one node: the exodeviance_peer ones, shrunk a little per node."""
    _, _, ar, ma = coefficients(p, q, variant)
    shrink = 1.0 - 0.1 * node
    ar = [r * shrink if k > 0 or variant not in ("near", "hard") else r for k, r in enumerate(ar)]
    return ar, [r * shrink for r in ma]


def node_models(directory, name, p, q, variant):
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    sd = observation_sd(variant)
    models = []
    for node in range(NODES):
        y = np.fromfile(os.path.join(directory, f"{name}.y{node}"))
        ar, ma = node_partials(p, q, variant, node)
        params = np.concatenate([durbin_levinson(ar, -1.0), durbin_levinson(ma, 1.0), [sd * sd] if sd > 0 else [],
                                 [1.0]])
        models.append((SARIMAX(y, order=(p, 0, q), trend="n", measurement_error=sd > 0), params))
    return models


def write_cases(directory):
    with open(os.path.join(directory, "cases.txt"), "w") as listing:
        for name, n, p, q, variant in CASES:
            z, c = [], []
            for node in range(NODES):
                ar, ma = node_partials(p, q, variant, node)
                phi, theta = durbin_levinson(ar, -1.0), durbin_levinson(ma, 1.0)
                y = simulate(phi, theta, n, 20261217 + 100 * node + p * 10 + q, variant)
                y.tofile(os.path.join(directory, f"{name}.y{node}"))
                z += [math.log((1 - r) / (1 + r)) for r in list(ar) + list(ma)]
                c += list(phi) + list(theta)
            np.array(z).tofile(os.path.join(directory, name + ".z"))
            np.array(c).tofile(os.path.join(directory, name + ".c"))
            deviance, errors = 0.0, []
            for model, params in node_models(directory, name, p, q, variant):
                result = model.filter(params)
                e, f = result.forecasts_error[0], result.forecasts_error_cov[0, 0]
                observed = ~np.isnan(model.endog[:, 0])
                deviance += n * math.log(np.sum(e[observed] ** 2 / f[observed])) + np.sum(np.log(f[observed]))
                errors.append(e)
            np.array(errors).tofile(os.path.join(directory, name + ".e"))
            np.array([deviance]).tofile(os.path.join(directory, name + ".D"))
            listing.write(f"{name} {n} {p} {q} {observation_sd(variant)}\n")


def time_statsmodels(directory, reps):
    for name, n, p, q, variant in CASES:
        models = node_models(directory, name, p, q, variant)
        for model, params in models:
            model.loglike(params)  # first calls outside the timing
        time_reps(reps, lambda: [model.loglike(params) for model, params in models], f"{name} statsmodels")


def report(reps, rounds, lines, before=None):
    times, values, earlier = read_results(lines, before)
    print(f"meshdeviance and meshresiduals ({NODES} nodes) from Octave vs statsmodels SARIMAX.loglike node by node, "
          f"{rounds} rounds x {reps} calls, ratio = statsmodels time / ours")
    kalman_header(13, earlier)
    bad, low = [], []
    for name, n, p, q, variant in CASES:
        for entry in ("meshdeviance", "meshresiduals"):
            ratio = kalman_row((name, n, p, q), entry, 13, times[(name, entry)], times[(name, "statsmodels")],
                               n * NODES, earlier)
            if ratio < 10:
                low.append(f"{name} {entry}")
        for key in ("meshdeviance_gap", "meshresiduals_gap"):
            gap = values.get((name, key))
            if gap is None or max(gap) > 1e-8:
                bad.append(f"{name}: {key} {gap} relative to statsmodels")
    print(f"  cases under 10x at the median: {len(low)} of {2 * len(CASES)}" + (": " + ", ".join(low) if low else ""))
    if bad:
        sys.exit("values differ:\n" + "\n".join(bad))
    print("  deviances and innovations agree with statsmodels to 1e-8 relative in every case")


if __name__ == "__main__":
    kalman_main(sys.argv, write_cases, time_statsmodels, report)
