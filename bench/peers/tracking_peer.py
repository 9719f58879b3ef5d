"""Cases and the statsmodels side of tracking_peer.sh (run with /usr/bin/python3).

  tracking_peer.py cases DIR              write the series, error sds and parameters of every case into DIR
  tracking_peer.py statsmodels DIR REPS   time SARIMAX(...).loglike(params) on every case, print its values
  tracking_peer.py report REPS ROUNDS [BEFORE] < key-value lines   value checks, then times, ratios, verdicts

Series as particle tracks and measured series are: short (30 to 3000 steps, a few longer), a
measurement-error sd for every step (TRAJ column 4, drawn from 0.2 to 0.8), gaps of every pattern
(isolated values, runs, every second value, 20 % at random) and state sizes up to 13 (orders up to
12). Single series go to exodeviance, networks of 2 to 5 unconnected nodes (each node its own
coefficients, error sds and gap pattern) to meshdeviance. Every case with gaps has a twin without
them: the same series with every value present.

statsmodels evaluates the same likelihood: SARIMAX(y, order=(p, 0, q), trend="n") with sigma2 = 1
and the per-step observation variance r_t^2 set as mod.ssm["obs_cov"] of shape (1, 1, N), the
stationary start, NaN for missing values. The coefficients come from partial autocorrelations
through the Durbin-Levinson maps that the deviance plug-ins apply to their unconstrained
parameters (z = ln((1 - r) / (1 + r))). exodeviance's log-likelihood is -(N_obs ln(2 pi) + L + S) / 2;
meshdeviance's D = sum over nodes of N ln(S_n) + L_n is rebuilt from statsmodels' innovations.
Files hold raw native doubles, matrices column by column.
"""
import math
import os
import sys
import time

import numpy as np

from exodeviance_peer import durbin_levinson, simulate
from peer_common import best_median, fields, kalman_main, read_results

PATTERNS = ("full", "isolated", "runs", "alternate", "random20")
# Orders by state size m = max(p, q + 1): 2, 3, 5, 6, 7, 8, 10, 13.
ORDERS = [(2, 1), (3, 2), (4, 4), (1, 5), (6, 6), (7, 7), (9, 9), (12, 12)]
LENGTHS = (30, 300, 3000)
MESH_ORDERS = [(2, 1), (4, 4), (7, 7), (12, 12)]
MESH_NODES = (2, 3, 4, 5)
# The gap pattern of each node of a network with gaps.
NODE_PATTERNS = ("isolated", "runs", "alternate", "random20", "isolated")

# (name, kind, N, p, q, error, pattern, nodes): error "sd" is an error sd per step, "none" no
# observation error.
CASES = []


def add_case(kind, n, p, q, error, pattern, nodes=1):
    tag = f"n{nodes}" if kind == "mesh" else ""
    name = f"{kind}{tag}_p{p}q{q}_N{n}_{error}_{pattern}"
    if all(c[0] != name for c in CASES):
        CASES.append((name, kind, n, p, q, error, pattern, nodes))


# The series of the table first, then the grid.
for n, pattern in ((300, "isolated"), (1000, "isolated")):
    add_case("exo", n, 1, 5, "sd", pattern)
    add_case("exo", n, 1, 5, "sd", "full")
for n in (256, 1600):
    add_case("exo", n, 6, 6, "none", "full")
add_case("exo", 500, 4, 4, "sd", "random20")
add_case("exo", 500, 4, 4, "sd", "full")
add_case("exo", 20000, 7, 7, "sd", "full")
add_case("exo", 20000, 7, 7, "none", "full")
add_case("exo", 2000, 3, 2, "sd", "alternate")
add_case("exo", 2000, 3, 2, "sd", "full")
for p, q in ORDERS:
    for n in LENGTHS:
        for pattern in PATTERNS:
            add_case("exo", n, p, q, "sd", pattern)
for nodes in MESH_NODES:
    for p, q in MESH_ORDERS:
        for n in LENGTHS:
            for pattern in ("full", "gaps"):
                add_case("mesh", n, p, q, "sd", pattern, nodes)

MIN_SD, MAX_SD = 0.2, 0.8
TOLERANCE = 1e-9  # relative; the check is 10 digits
TARGET_S = 2e-3  # one timed run: calls repeated up to about this long


def partials(p, q, node=0):
    """Fixed partial autocorrelations, shrunk a little for each further node of a network."""
    shrink = 1.0 - 0.08 * node
    return [0.6 * shrink * (-0.7) ** k for k in range(p)], [0.5 * shrink * (-0.6) ** k for k in range(q)]


def gaps(pattern, n, rng):
    """Indices of the missing values of a gap pattern."""
    if pattern == "full":
        return np.zeros(0, dtype=int)
    if pattern == "isolated":
        count = max(4, n // 100)
        return np.unique(np.linspace(0.1 * n, 0.9 * n, count).astype(int))
    if pattern == "runs":
        runs, longest = max(2, n // 100), max(3, min(20, n // 10))
        starts = np.linspace(0.05 * n, 0.9 * n, runs).astype(int)
        return np.unique(np.concatenate([s + np.arange(rng.integers(2, longest + 1)) for s in starts]).clip(0, n - 1))
    if pattern == "alternate":
        return np.arange(1, n, 2)
    if pattern == "random20":
        return np.flatnonzero(rng.random(n) < 0.2)
    raise ValueError(pattern)


def node_pattern(pattern, node):
    return NODE_PATTERNS[node] if pattern == "gaps" else pattern


def series(n, p, q, error, pattern, seed, node=0):
    """The observations y (NaN where missing) and error sds r of one series or node; the twin
    without gaps (pattern "full") has the same values everywhere else."""
    rng = np.random.default_rng(seed)
    ar, ma = partials(p, q, node)
    y = simulate(durbin_levinson(ar, -1.0), durbin_levinson(ma, 1.0), n, seed)
    r = MIN_SD + (MAX_SD - MIN_SD) * rng.random(n) if error == "sd" else np.zeros(n)
    y = y + r * rng.standard_normal(n)
    y[gaps(pattern, n, np.random.default_rng(seed + 1))] = np.nan
    return y, r


def case_seed(n, p, q, node):
    return 20270105 + 1000 * node + 100 * p + q + n


def case_series(case):
    """(y, r) of every node (one for exodeviance)."""
    name, kind, n, p, q, error, pattern, nodes = case
    return [series(n, p, q, error, node_pattern(pattern, k), case_seed(n, p, q, k), k) for k in range(nodes)]


def statsmodels_models(case, data):
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    name, kind, n, p, q, error, pattern, nodes = case
    models = []
    for node, (y, r) in enumerate(data):
        ar, ma = partials(p, q, node)
        model = SARIMAX(y, order=(p, 0, q), trend="n")
        if error == "sd":
            model.ssm["obs_cov"] = (r * r).reshape(1, 1, n)
        models.append((model, np.concatenate([durbin_levinson(ar, -1.0), durbin_levinson(ma, 1.0), [1.0]])))
    return models


def write_cases(directory):
    with open(os.path.join(directory, "cases.txt"), "w") as listing:
        for case in CASES:
            name, kind, n, p, q, error, pattern, nodes = case
            data = case_series(case)
            np.array([y for y, _ in data]).tofile(os.path.join(directory, name + ".y"))
            np.array([r for _, r in data]).tofile(os.path.join(directory, name + ".r"))
            z = []
            for node in range(nodes):
                ar, ma = partials(p, q, node)
                z += [math.log((1 - r) / (1 + r)) for r in ar + ma]
            np.array(z).tofile(os.path.join(directory, name + ".z"))
            listing.write(f"{name} {kind} {n} {p} {q} {int(error == 'sd')} {nodes}\n")


def repeats(run):
    """How many calls make one timed run of about TARGET_S."""
    run()  # first call outside the timing
    start = time.perf_counter()
    run()
    return int(max(1, min(2000, TARGET_S // max(time.perf_counter() - start, 1e-7))))


def time_statsmodels(directory, reps):
    for case in CASES:
        name, kind, n, p, q, error, pattern, nodes = case
        y = np.fromfile(os.path.join(directory, name + ".y")).reshape(nodes, n)
        r = np.fromfile(os.path.join(directory, name + ".r")).reshape(nodes, n)
        models = statsmodels_models(case, list(zip(y, r)))

        def run():
            return [model.loglike(params) for model, params in models]

        inner = repeats(run)
        for _ in range(reps):
            start = time.perf_counter()
            for _ in range(inner):
                run()
            print(f"{name} statsmodels_s {(time.perf_counter() - start) / inner:.9g}")
        if kind == "exo":
            print(f"{name} statsmodels_value {run()[0]!r}")
        else:
            deviance = 0.0
            for model, params in models:
                result = model.filter(params)
                e, f = result.forecasts_error[0], result.forecasts_error_cov[0, 0]
                observed = ~np.isnan(model.endog[:, 0])
                deviance += n * math.log(np.sum(e[observed] ** 2 / f[observed])) + np.sum(np.log(f[observed]))
            print(f"{name} statsmodels_value {deviance!r}")


def twin(name):
    """The case without gaps of a case with gaps."""
    return name.rsplit("_", 1)[0] + "_full"


def report(reps, rounds, lines, before=None):
    times, values, earlier = read_results(lines, before)
    earlier_verdicts = {}
    if before:
        with open(before) as f:
            earlier_verdicts = {name: word for tag, name, word in fields(f, 3) if tag == "#verdict"}
    bad, largest = [], 0.0
    for case in CASES:
        name = case[0]
        ours, theirs = values.get((name, "ours_value"), set()), values.get((name, "statsmodels_value"), set())
        if len(ours) != 1 or len(theirs) != 1:
            bad.append(f"{name}: values {sorted(ours)} (ours) vs {sorted(theirs)} (statsmodels), "
                       "one of each expected")
            continue
        a, b = next(iter(ours)), next(iter(theirs))
        gap = abs(a - b) / abs(b)
        largest = max(largest, gap)
        if not gap <= TOLERANCE:
            bad.append(f"{name}: {a!r} (ours) vs {b!r} (statsmodels), {gap:.3g} relative")
    if bad:
        sys.exit("values differ, no time is shown:\n" + "\n".join(bad))
    print(f"exodeviance log-likelihoods and meshdeviance deviances agree with statsmodels to {TOLERANCE:g} relative "
          f"in every case (largest gap {largest:.2g})")
    print(f"Plug-ins from Octave vs statsmodels SARIMAX.loglike (per-step obs_cov), {rounds} rounds x {reps} runs, "
          "one pinned core; times in us a call (median; best in brackets), ratio = statsmodels / ours (medians)")
    print("criterion: ratio >= 10, or ours <= 1.5 x the 2-step call of the same model; with gaps also "
          "ours <= 1.5 x the same series without gaps")
    head = (f"  {'case':36s} {'m':>2s} {'ours':>18s} {'2-step':>8s} {'statsmodels':>11s} {'ratio':>6s} "
            f"{'/2-step':>7s} {'/no gaps':>8s} {'ns/step':>7s}")
    if earlier:
        head += f" {'before':>9s} {'b.ratio':>7s} {'was':>6s}"
    print(head + "  verdict")
    failed = []
    medians = {name: best_median(t) for (name, entry), t in times.items() if entry == "ours"}
    for case in CASES:
        name, kind, n, p, q, error, pattern, nodes = case
        best, median = medians[name]
        _, two = best_median(times[(name, "two_step")])
        _, peer = best_median(times[(name, "statsmodels")])
        ratio, versus_two = peer / median, median / two
        verdict = "10x" if ratio >= 10 else "short" if versus_two <= 1.5 else "SLOW"
        gap_text = ""
        if pattern != "full":
            versus_full = median / medians[twin(name)][1]
            gap_text = f"{versus_full:8.2f}"
            if versus_full > 1.5:
                verdict += ", GAPS"
        ok = verdict in ("10x", "short")
        if not ok:
            failed.append(name)
        row = (f"  {name:36s} {max(p, q + 1):2d} {median * 1e6:9.1f} ({best * 1e6:6.1f}) {two * 1e6:8.1f} "
               f"{peer * 1e6:11.1f} {ratio:6.1f} {versus_two:7.2f} {gap_text:>8s} {median / (n * nodes) * 1e9:7.1f}")
        if earlier:
            if (name, "ours") in earlier:
                before_median = earlier[(name, "ours")][1]
                row += f" {before_median * 1e6:9.1f} {peer / before_median:7.1f}"
            else:
                row += f" {'':9s} {'':7s}"
            row += f" {earlier_verdicts.get(name, ''):>6s}"
        print(row + "  " + ("holds" if ok else "FAILS") + f" ({verdict})")
    for kind, entry in (("exo", "exodeviance"), ("mesh", "meshdeviance")):
        names = [c[0] for c in CASES if c[1] == kind]
        missed = [name for name in names if name in failed]
        print(f"  {entry}: the criterion holds in {len(names) - len(missed)} of {len(names)} cases" +
              (f" (before: {sum(earlier_verdicts.get(name) == 'holds' for name in names)})" if earlier_verdicts else "")
              + (": fails in " + ", ".join(missed) if missed else ""))
    for case in CASES:
        name = case[0]
        print(f"#times {name} ours {medians[name][0]!r} {medians[name][1]!r}")
        print(f"#verdict {name} {'FAILS' if name in failed else 'holds'}")


if __name__ == "__main__":
    kalman_main(sys.argv, write_cases, time_statsmodels, report)
