"""Problems and the scipy side of assignsolve_peer.sh (run with /usr/bin/python3, Debian's scipy).

  assignsolve_peer.py problems DIR SEED                write the problems as raw arrays
  assignsolve_peer.py scipy DIR REPS NAME...           time the scipy peers, print key-value lines
  assignsolve_peer.py report ROUNDS REPS < lines        times, ratios, totals checked

Each problem NAME is three files in DIR: NAME.costs (doubles), NAME.cols (int32 column numbers
1..N) and NAME.starts (int32, N + 2 row starts in assignsolve's layout), native byte order.

Point matching at n points: uniform in a square of side sqrt(n), each moved by a Gaussian step of
0.3 per coordinate; the candidates of a point are the moved points within the cut-off 0.8, at
their squared distance, plus one "no match" entry per point of either set at the cut-off squared,
and the transposed candidate pattern at cost 0 in the corner block: a 2n-by-2n matrix that always
admits a complete assignment. Dense: 2000-by-2000 costs uniform in [0, 1).
"""
import math
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import min_weight_full_bipartite_matching
from scipy.spatial import cKDTree

from peer_common import best_median, fields, time_reps

POINTS = [5000, 20000, 80000]
DENSE = 2000
CUTOFF = 0.8
# scipy's sparse matcher drops explicit zeros: it gets every cost plus this.
SHIFT = 1.0


def point_matching(n, rng):
    side = math.sqrt(n)
    X = rng.random((n, 2)) * side
    Y = X + rng.normal(0.0, 0.3, (n, 2))
    pairs = cKDTree(X).sparse_distance_matrix(cKDTree(Y), CUTOFF, output_type="coo_matrix")
    i, j = pairs.row.astype(np.int64), pairs.col.astype(np.int64)
    d2 = ((Y[j] - X[i]) ** 2).sum(axis=1)
    keep = d2 <= CUTOFF * CUTOFF
    i, j, d2 = i[keep], j[keep], d2[keep]
    k = np.arange(n)
    miss = np.full(n, CUTOFF * CUTOFF)
    rows = np.concatenate([i, k, n + j, n + k])
    cols = np.concatenate([j, n + k, n + i, k])
    vals = np.concatenate([d2, miss, np.zeros(len(i)), miss])
    return 2 * n, rows, cols, vals


def dense(n, rng):
    C = rng.random((n, n))
    rows, cols = np.divmod(np.arange(n * n), n)
    return n, rows, cols, C.ravel()


def write(directory, name, N, rows, cols, vals):
    order = np.lexsort((cols, rows))
    counts = np.bincount(rows, minlength=N)
    starts = np.concatenate([[0, 0], np.cumsum(counts)]).astype(np.int32)
    vals[order].astype(np.float64).tofile(f"{directory}/{name}.costs")
    (cols[order] + 1).astype(np.int32).tofile(f"{directory}/{name}.cols")
    starts.tofile(f"{directory}/{name}.starts")


def read(directory, name):
    costs = np.fromfile(f"{directory}/{name}.costs", dtype=np.float64)
    cols = np.fromfile(f"{directory}/{name}.cols", dtype=np.int32) - 1
    starts = np.fromfile(f"{directory}/{name}.starts", dtype=np.int32)
    return costs, cols, starts[1:]


def names():
    return [f"points_{n}" for n in POINTS] + [f"dense_{DENSE}"]


def scipy_side(directory, reps, wanted):
    for name in wanted:
        costs, cols, rowptr = read(directory, name)
        N = len(rowptr) - 1
        if name.startswith("dense"):
            C = costs.reshape(N, N)
            run = lambda: linear_sum_assignment(C)
            lookup = C
            key = "scipy_lsa"
        else:
            shifted = csr_matrix((costs + SHIFT, cols, rowptr), shape=(N, N))
            run = lambda: min_weight_full_bipartite_matching(shifted)
            lookup = csr_matrix((costs, cols, rowptr), shape=(N, N))
            key = "scipy_matching"
        row_ind, col_ind = time_reps(reps, run, f"{name} {key}")
        # The total of the same costs assignsolve sees, not of the shifted ones.
        chosen = np.asarray(lookup[row_ind, col_ind]).ravel()
        order = np.argsort(row_ind)
        print(f"{name} {key}_total {math.fsum(chosen[order]):.17g}")
        print(f"{name} {key}_rows {len(row_ind)}")


def report(rounds, reps, lines):
    times, totals, entries = {}, {}, {}
    for name, key, value in fields(lines, 3):
        if key == "entries":
            entries[name] = int(value)
        elif key.endswith("_s"):
            times.setdefault(name, {}).setdefault(key[:-2], []).append(float(value))
        elif key.endswith("_total"):
            totals.setdefault(name, {}).setdefault(key[:-6], set()).add(float(value))
    print(f"assignsolve peers: {rounds} rounds x {reps} repetitions; ratio = peer time / assignsolve time")
    print(f"  {'problem':14s} {'run':28s} {'best ms':>9s} {'median ms':>10s} {'ratio best':>11s} "
          f"{'ratio median':>13s} {'total':>22s}")
    failed = []
    for name in names():
        if name not in times:
            continue
        ours = times[name]["octave_assignsolve"]
        for key, label in (("octave_assignsolve", "assignsolve in Octave"),
                           ("scipy_matching", "scipy min_weight_full_bip."),
                           ("scipy_lsa", "scipy linear_sum_assignment")):
            if key not in times[name]:
                continue
            best, median = best_median(times[name][key])
            our_best, our_median = best_median(ours)
            total = " / ".join(f"{v:.12g}" for v in sorted(totals[name][key]))
            print(f"  {name:14s} {label:28s} {best * 1e3:9.2f} {median * 1e3:10.2f} "
                  f"{best / our_best:11.2f} {median / our_median:13.2f} {total:>22s}")
        print(f"  {name:14s} {entries.get(name, 0)} entries")
        mine = totals[name]["octave_assignsolve"]
        peer = [v for key, v in totals[name].items() if key != "octave_assignsolve"][0]
        if len(mine) != 1 or len(peer) != 1:
            failed.append(f"{name}: totals vary between runs")
            continue
        a, b = next(iter(mine)), next(iter(peer))
        difference = abs(a - b) / max(abs(b), 1e-300)
        print(f"  {name:14s} relative total difference {difference:.3g}")
        if difference > 1e-9:
            failed.append(f"{name}: totals differ by {difference:.3g} relative")
    if failed:
        sys.exit("; ".join(failed))


def main(argv):
    mode = argv[1]
    if mode == "problems":
        directory, seed = argv[2], int(argv[3])
        rng = np.random.default_rng(seed)
        for n in POINTS:
            write(directory, f"points_{n}", *point_matching(n, rng))
        write(directory, f"dense_{DENSE}", *dense(DENSE, rng))
        print(" ".join(names()))
    elif mode == "scipy":
        scipy_side(argv[2], int(argv[3]), argv[4:])
    elif mode == "report":
        report(int(argv[2]), int(argv[3]), sys.stdin)
    else:
        sys.exit(f"unknown mode {mode!r}")


if __name__ == "__main__":
    main(sys.argv)
