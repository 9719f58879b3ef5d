"""The mexplugins Python module against scipy and statsmodels in the same process, on the same
inputs, taking turns; prints times and ratios (peer time / module time) and checks the results
agree before any time is believed.

  /usr/bin/python3 bench/peers/python_peers.py [--reps R] [--module-dir DIR] [--two-cpus A,B]

DIR holds the built module (default build/default/python); without it an installed one is used.
The geometry cases also run on two processors (A and B; by default the two the process may use
that were least busy over half a second, as a machine of two cores has both for itself), as on
a machine of two cores: the process's affinity is set to them between the timings (the module's
threads follow it), and the two-processor results must equal the others.
"""
import argparse
import math
import os
import sys
import time

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from peer_common import best_median, least_busy  # noqa: E402


def timed_in_turn(reps, runs, cpus=None):
    """Times and last results of the runs, taking turns; run i on the processors cpus[i] (None:
    all the process may use). Runs on the same processors take turns in blocks of a few
    repetitions, the blocks of different processors in turn: the affinity changes between
    blocks, outside the timings, so that the first call after a change (its threads moved,
    its caches cold) is one of several."""
    everywhere = os.sched_getaffinity(0)
    cpus = cpus or [None] * len(runs)
    groups = {}
    for i, c in enumerate(cpus):
        groups.setdefault(frozenset(c or everywhere), []).append(i)
    block = max(1, reps // 3)
    times, results = [[] for _ in runs], [None] * len(runs)
    try:
        for start in range(0, reps, block):
            for allowed, members in groups.items():
                os.sched_setaffinity(0, allowed)
                for _ in range(min(block, reps - start)):
                    for i in members:
                        results[i] = None
                        began = time.perf_counter()
                        results[i] = runs[i]()
                        times[i].append(time.perf_counter() - began)
    finally:
        os.sched_setaffinity(0, everywhere)
    return times, results


TWO_CPUS = None  # set by main()


def line(title, ours, peer, note=""):
    b_ours, m_ours = best_median(ours)
    b_peer, m_peer = best_median(peer)
    print(f"  {title:44s} {b_ours * 1e3:10.3f} {b_peer * 1e3:10.3f} {b_peer / b_ours:8.1f} "
          f"{m_peer / m_ours:8.1f}  {note}")
    return b_peer / b_ours, m_peer / m_ours


def two_cpu_line(times):
    """The line of the runs on two processors, beside the one of all."""
    cpus = ",".join(str(c) for c in sorted(TWO_CPUS))
    return line(f"  the same on 2 CPUs ({cpus})", times[2], times[3])


def spangrid_case(mexplugins, reps):
    from scipy.spatial.distance import cdist
    rng = np.random.default_rng(1)
    x1, x2 = rng.random((4000, 3)) * 1000, rng.random((4000, 3)) * 1000
    ours = lambda: mexplugins.spangrid(x1, x2)  # noqa: E731
    peer = lambda: cdist(x1, x2)  # noqa: E731
    times, (a, b, a2, b2) = timed_in_turn(reps, [ours, peer, ours, peer], [None, None, TWO_CPUS, TWO_CPUS])
    if not np.allclose(a, b, rtol=1e-14, atol=0) or not np.array_equal(a, a2):
        sys.exit("spangrid and cdist differ, or spangrid on two processors and on all")
    line("spangrid vs cdist, 4000 x 4000, 3-D", times[0], times[1])
    return two_cpu_line(times)


def spangridcut_case(mexplugins, reps, dims, side, cutoff):
    from scipy.spatial import cKDTree
    rng = np.random.default_rng(2)
    x1, x2 = rng.random((20000, dims)) * side, rng.random((20000, dims)) * side

    def peer():
        # the fastest form of the peer that gives the same matrix: coo output, then csc
        return cKDTree(x1).sparse_distance_matrix(cKDTree(x2), cutoff, output_type="coo_matrix").tocsc()

    def ours():
        return mexplugins.spangridcut(x1, x2, cutoff)

    times, (a, b, a2, b2) = timed_in_turn(reps, [ours, peer, ours, peer], [None, None, TWO_CPUS, TWO_CPUS])
    for theirs in (b, b2):
        if a.nnz != theirs.nnz or abs(a - theirs).max() > 1e-12 * cutoff:
            sys.exit(f"spangridcut stores {a.nnz} entries, cKDTree {theirs.nnz}, or other distances")
    if not (np.array_equal(a.indptr, a2.indptr) and np.array_equal(a.indices, a2.indices)
            and np.array_equal(a.data, a2.data)):
        sys.exit("spangridcut on two processors differs from spangridcut on all")
    line(f"spangridcut vs cKDTree, 20000 x 20000, {dims}-D", times[0], times[1], f"{a.nnz} entries")
    return two_cpu_line(times)


def assignsolve_case(mexplugins, reps, n):
    from scipy.sparse import csr_matrix
    from scipy.sparse.csgraph import min_weight_full_bipartite_matching
    from assignsolve_peer import SHIFT, point_matching
    N, rows, cols, vals = point_matching(n, np.random.default_rng(3))
    costs = csr_matrix((vals, (rows, cols)), shape=(N, N))
    costs.sort_indices()
    shifted = costs.copy()
    shifted.data += SHIFT  # the matcher drops explicit zeros
    times, (ours, theirs) = timed_in_turn(reps, [lambda: mexplugins.assignsolve(costs),
                                                 lambda: min_weight_full_bipartite_matching(shifted)])
    dense_total = math.fsum(costs[np.arange(N), ours[0]].A1)
    peer_total = math.fsum(costs[theirs[0], theirs[1]].A1)
    if abs(dense_total - peer_total) > 1e-9 * max(1.0, abs(peer_total)):
        sys.exit(f"assignment totals differ: {dense_total!r} against {peer_total!r}")
    return line(f"assignsolve vs min_weight_full_bip., {N} x {N}", *times, f"{costs.nnz} entries")


def exodeviance_case(mexplugins, reps, n, p, q):
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    from exodeviance_peer import coefficients, simulate
    phi, theta, ar, ma = coefficients(p, q)
    y = simulate(phi, theta, n, 20261216 + p * 10 + q)
    z = [math.log((1 - r) / (1 + r)) for r in list(ar) + list(ma)] + [0.0]
    model = dict(arOrder=p, maOrder=q, xOrder=-1, TRAJ=np.column_stack([np.zeros(n), y]), wnVariance=1.0,
                 obsErrPresent=0)
    sm = SARIMAX(y, order=(p, 0, q), trend="n")
    params = np.concatenate([phi, theta, [1.0]])
    sm.loglike(params)

    def ours():
        L, S, M = mexplugins.exodeviance(z, model)
        return -((n - M) * math.log(2 * math.pi) + L + S) / 2

    times, (a, b) = timed_in_turn(reps, [ours, lambda: sm.loglike(params)])
    if abs(a - b) > 1e-8 * abs(b):
        sys.exit(f"log-likelihoods differ: {a!r} against {b!r}")
    return line(f"exodeviance vs SARIMAX.loglike, N {n}, ARMA({p},{q})", *times)


def augmented(costs, unmatched):
    """The square problem matchpairs solves, built with scipy: [[C, u I], [u I, pattern of C' at 0]]."""
    from scipy import sparse
    m, n = costs.shape
    mirror = costs.T.tocsr(copy=True)
    mirror.data[:] = 0.0
    return sparse.bmat([[costs, unmatched * sparse.eye(m)], [unmatched * sparse.eye(n), mirror]], format="csr")


def matched_cost(problem, col_of_row):
    return problem[np.arange(problem.shape[0]), col_of_row].sum()


def linkpoints_case(mexplugins, reps, n, max_distance):
    """linkpoints against the two kernels it calls, on the same inputs (peer = the kernels alone:
    spangridcut, then assignsolve on the augmented problem built beforehand; a ratio of 1 / 1.3 =
    0.77 or more is the goal)."""
    from scipy import sparse
    from mexplugins import _core
    rng = np.random.default_rng(8)
    a = rng.random((n, 2)) * math.sqrt(n) * 2
    b = a + rng.normal(0, 0.1, a.shape)
    D = _core.spangridcut(a, b, max_distance, 0.0)
    squared = sparse.csr_matrix((D.data * D.data, D.indices, D.indptr), shape=D.shape[::-1]).T
    problem = augmented(squared.tocsr(), max_distance ** 2)
    kernels = lambda: (_core.spangridcut(a, b, max_distance, 0.0), _core.assignsolve(problem)[0])
    times, (ours, theirs) = timed_in_turn(reps, [lambda: mexplugins.linkpoints(a, b, max_distance), kernels])
    pairs, left_a, left_b = ours
    total = (squared.toarray()[pairs[:, 0], pairs[:, 1]].sum() if n <= 5000 else
             np.asarray(squared[pairs[:, 0], pairs[:, 1]]).sum()) + max_distance ** 2 * (len(left_a) + len(left_b))
    if abs(total - matched_cost(problem, theirs[1])) > 1e-9 * max(1.0, total):
        sys.exit("linkpoints' total differs from the kernels' on its augmented problem")
    return line(f"linkpoints vs its kernels alone, {n} x {n}, 2-D", *times)


def matchpairs_case(mexplugins, reps, m, n):
    """matchpairs against assignsolve alone on the augmented problem built beforehand."""
    from scipy import sparse
    from mexplugins import _core
    rng = np.random.default_rng(9)
    a = rng.random((m, 2)) * math.sqrt(m) * 2
    b = rng.random((n, 2)) * math.sqrt(m) * 2
    costs = mexplugins.spangridcut(a, b, 1.0).tocsr()
    problem = augmented(costs, 0.5)
    times, (ours, theirs) = timed_in_turn(reps, [lambda: mexplugins.matchpairs(costs, 0.5),
                                                 lambda: _core.assignsolve(problem)[0]])
    pairs, rows, cols = ours
    total = np.asarray(costs[pairs[:, 0], pairs[:, 1]]).sum() + 0.5 * (len(rows) + len(cols))
    if abs(total - matched_cost(problem, theirs)) > 1e-9 * max(1.0, total):
        sys.exit("matchpairs' total differs from assignsolve's on its augmented problem")
    return line(f"matchpairs vs its kernel alone, {m} x {n}, csr", *times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--module-dir", default=os.path.join(here, "..", "..", "build", "default", "python"))
    parser.add_argument("--two-cpus", help="the two processors of the two-core runs, e.g. 0,1")
    args = parser.parse_args()
    global TWO_CPUS
    usable = sorted(os.sched_getaffinity(0))
    TWO_CPUS = set(int(c) for c in args.two_cpus.split(",")) if args.two_cpus else least_busy(usable, 2)
    if os.path.isdir(args.module_dir):
        sys.path.insert(0, args.module_dir)
    import mexplugins
    print(f"mexplugins from {mexplugins.__file__}; {args.reps} turns each, same inputs, one process")
    print(f"  {'':44s} {'ours ms':>10s} {'peer ms':>10s} {'ratio':>8s} {'median':>8s}")
    print("  (ours and peer: best time; ratio = peer / ours, best and median)")
    spangrid_case(mexplugins, args.reps)
    spangridcut_case(mexplugins, args.reps, 2, 1000, 10)
    spangridcut_case(mexplugins, args.reps, 3, 1000, 42)
    assignsolve_case(mexplugins, args.reps, 20000)
    exodeviance_case(mexplugins, args.reps * 3, 10000, 2, 1)
    exodeviance_case(mexplugins, args.reps * 3, 10000, 4, 4)
    linkpoints_case(mexplugins, args.reps, 20000, 1.0)
    matchpairs_case(mexplugins, args.reps, 20000, 25000)


if __name__ == "__main__":
    main()
