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

from exodeviance_peer import ORDERS, best_median, coefficients, durbin_levinson, observation_sd, simulate
from peer_common import fields, time_reps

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
    times, values = {}, {}
    for name, key, value in fields(lines, 3):
        if key.endswith("_s"):
            times.setdefault((name, key[:-2]), []).append(float(value))
        else:
            values.setdefault((name, key), set()).add(float(value))
    earlier = {}
    if before:
        with open(before) as f:
            for _, name, entry, best, median in fields(f, 5):
                earlier[(name, entry)] = (float(best), float(median))
    print(f"meshdeviance and meshresiduals ({NODES} nodes) from Octave vs statsmodels SARIMAX.loglike node by node, "
          f"{rounds} rounds x {reps} calls, ratio = statsmodels time / ours")
    print(f"  {'case':16s} {'N':>6s} {'p':>2s} {'q':>2s} {'entry':13s} {'best ms':>8s} {'median':>8s} "
          f"{'sm best':>8s} {'sm med':>8s} {'ratio best':>10s} {'ratio med':>9s} {'ns/step':>8s}"
          + (f" {'before best':>11s} {'before med':>10s}" if earlier else ""))
    bad, low = [], []
    for name, n, p, q, variant in CASES:
        b_sm, m_sm = best_median(times[(name, "statsmodels")])
        for entry in ("meshdeviance", "meshresiduals"):
            b_ours, m_ours = best_median(times[(name, entry)])
            line = (f"  {name:16s} {n:6d} {p:2d} {q:2d} {entry:13s} {b_ours * 1e3:8.3f} {m_ours * 1e3:8.3f} "
                    f"{b_sm * 1e3:8.3f} {m_sm * 1e3:8.3f} {b_sm / b_ours:10.2f} {m_sm / m_ours:9.2f} "
                    f"{b_ours / n / NODES * 1e9:8.1f}")
            if (name, entry) in earlier:
                eb, em = earlier[(name, entry)]
                line += f" {eb * 1e3:11.3f} {em * 1e3:10.3f}"
            print(line)
            print(f"#times {name} {entry} {b_ours!r} {m_ours!r}")
            if m_sm / m_ours < 10:
                low.append(f"{name} {entry}")
        for key in ("meshdeviance_gap", "meshresiduals_gap"):
            gap = values.get((name, key))
            if gap is None or max(gap) > 1e-8:
                bad.append(f"{name}: {key} {gap} relative to statsmodels")
    print(f"  cases under 10x at the median: {len(low)} of {2 * len(CASES)}" + (": " + ", ".join(low) if low else ""))
    if bad:
        sys.exit("values differ:\n" + "\n".join(bad))
    print("  deviances and innovations agree with statsmodels to 1e-8 relative in every case")


def main(argv):
    mode = argv[1]
    if mode == "cases":
        write_cases(argv[2])
    elif mode == "statsmodels":
        time_statsmodels(argv[2], int(argv[3]))
    elif mode == "report":
        report(int(argv[2]), int(argv[3]), sys.stdin, argv[4] if len(argv) > 4 else None)
    else:
        sys.exit(f"unknown mode {mode!r}")


if __name__ == "__main__":
    main(sys.argv)
