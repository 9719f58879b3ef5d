"""Points and the Python peers of spangridcut_peer.sh (run with /usr/bin/python3, Debian's scipy and
MDAnalysis).

  spangridcut_peer.py points FILE1 FILE2 M N DIMS SEED [SIDE [CLUSTERED]]   write two point sets as
      raw doubles: uniform in [0, SIDE)^DIMS (SIDE 1 by default), or with CLUSTERED 1 in 5 clusters
      spread by SIDE around centres 100, 300, ..., 900
  spangridcut_peer.py peers NAMES FILE1 FILE2 M N DIMS CUTOFF REPS   time the peers NAMES (words,
      or "none"): "scipy", cKDTree.sparse_distance_matrix; "mdanalysis", MDAnalysis capped_distance
      (method 'nsgrid', 3-D only: fewer dimensions are padded with zeros), its pairs checked
      against cKDTree's: MDAnalysis computes in single precision, so the two may differ only in
      pairs within the rounding of single-precision coordinates of the cut-off
  spangridcut_peer.py report TITLE M N CUTOFF REPS ROUNDS < key-value lines   times, ratios, checks
  spangridcut_peer.py least-busy COUNT   the COUNT processors this process may use that were least
      busy over half a second, as taskset -c takes them (0,5)

Files hold column-major M-by-DIMS doubles (native byte order), as Octave's fread reads them.
"""
import os
import sys
import time

import numpy as np
from scipy.spatial import cKDTree

from peer_common import best_median, fields, least_busy, read_points, write_points


def timed_in_turn(reps, runs):
    """Times of every repetition and last result of each run; the runs take turns, so that a
    slow spell of the machine hits all alike."""
    times, results = [[] for _ in runs], [None] * len(runs)
    for _ in range(reps):
        for i, run in enumerate(runs):
            start = time.perf_counter()
            results[i] = run()
            times[i].append(time.perf_counter() - start)
    return times, results


# (label, key) of each timed run; the first is ours, the others are peers.
RUNS = [
    ("spangridcut plug-in in Octave", "octave_plugin"),
    ("previous build (PREVIOUS)", "octave_previous"),
    ("Octave vectorised (full matrix)", "octave_vectorised"),
    ("scipy cKDTree, coo output", "scipy_coo"),
    ("scipy cKDTree, coo then csc", "scipy_csc"),
    ("scipy cKDTree, default dok output", "scipy_dok"),
    ("MDAnalysis capped_distance nsgrid", "mdanalysis"),
]
# Runs whose stored pairs must equal the plug-in's exactly (count and index sums); MDAnalysis,
# in single precision, is checked against cKDTree on its own side.
EXACT = {"octave_plugin", "octave_previous", "octave_vectorised", "scipy_coo", "scipy_csc", "scipy_dok"}


def report(title, m, n, cutoff, reps, rounds, lines):
    times, counts, sums, same, band = {}, {}, {}, set(), set()
    for key, value in fields(lines, 2):
        if key.endswith("_s"):
            times.setdefault(key[:-2], []).append(float(value))
        elif key.endswith("_nnz"):
            counts.setdefault(key[:-4], set()).add(int(value))
        elif key.endswith("_sums"):
            sums.setdefault(key[:-5], set()).add(value)
        elif key == "octave_same_entries":
            same.add(value)
        elif key == "mdanalysis_differs_only_at_cutoff":
            band.add(value)
    pairs = {key: best_median(t) for key, t in times.items()}
    best = {key: pair[0] for key, pair in pairs.items()}
    median = {key: pair[1] for key, pair in pairs.items()}
    print(f"spangridcut peers: {title}, {m} x {n} points, cutoff {cutoff:.6g}, "
          f"{rounds} rounds x {reps} repetitions")
    print(f"  {'':34s} {'best ms':>9s} {'median ms':>10s} {'ratio best':>11s} {'ratio median':>13s} {'nnz':>7s}")
    for label, key in RUNS:
        if key not in times:
            continue
        nnz = " / ".join(str(c) for c in sorted(counts[key]))
        print(f"  {label:34s} {best[key] * 1e3:9.2f} {median[key] * 1e3:10.2f} "
              f"{best[key] / best['octave_plugin']:11.2f} {median[key] / median['octave_plugin']:13.2f} {nnz:>7s}")
    kept = min(counts["octave_plugin"]) / (m * n)
    print(f"  kept fraction {kept:.3g}; ratio = peer time / plug-in time")
    exact_counts = [c for key, c in counts.items() if key in EXACT]
    if len(set().union(*exact_counts)) != 1:
        sys.exit(f"stored entry counts differ: {counts}")
    if len(set().union(*sums.values())) != 1:
        sys.exit(f"row and column index sums differ: {sums}")
    if "mdanalysis" in times and band != {"1"}:
        sys.exit("MDAnalysis pairs differ from cKDTree's away from the cut-off")
    if "octave_vectorised" in times and same != {"1"}:
        sys.exit("plug-in and Octave vectorised matrices differ")


def scipy_peer(X1, X2, m, cutoff, reps):
    # Trees are built inside the timing: the plug-in gets only the raw points too. The
    # coordinate-list output (the fastest), the same turned into compressed columns as the
    # plug-in returns, and the default output (dok_matrix) as users call it.
    # The dictionary output takes seconds beyond 50,000 points: left out there.
    runs = [
        ("scipy_coo", lambda: cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff, output_type="coo_matrix")),
        ("scipy_csc", lambda: cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff,
                                                                 output_type="coo_matrix").tocsc()),
        ("scipy_dok", lambda: cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff)),
    ][:3 if m <= 50000 else 2]
    all_times, results = timed_in_turn(reps, [run for _, run in runs])
    coo = results[0]
    for (key, _), times, result in zip(runs, all_times, results):
        for t in times:
            print(f"{key}_s {t:.9g}")
        print(f"{key}_nnz {result.nnz}")
    # 0-based row and column index sums of the stored pairs (equal sets, equal sums).
    print(f"scipy_sums {int(coo.row.astype(np.int64).sum())}:{int(coo.col.astype(np.int64).sum())}")


def mdanalysis(X1, X2, cutoff, reps):
    """Times capped_distance (grid method, pairs and distances) and prints how it compares with
    cKDTree's pairs (computed after the timing)."""
    from MDAnalysis.lib.distances import capped_distance

    def padded(X):
        return np.hstack([X, np.zeros((X.shape[0], 3 - X.shape[1]))]) if X.shape[1] < 3 else X

    A, B = padded(X1), padded(X2)
    times, (result,) = timed_in_turn(reps, [
        lambda: capped_distance(A, B, cutoff, method="nsgrid", return_distances=True),
    ])
    for t in times[0]:
        print(f"mdanalysis_s {t:.9g}")
    pairs, _ = result
    print(f"mdanalysis_nnz {len(pairs)}")
    ours = cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff, output_type="coo_matrix")
    n = X2.shape[0]
    theirs = set((pairs[:, 0] * n + pairs[:, 1]).tolist())
    exact = set((ours.row.astype(np.int64) * n + ours.col).tolist())
    differing = np.array(sorted(theirs ^ exact), dtype=np.int64)
    # Distances in double precision of the pairs only one side holds.
    d = np.sqrt(((X1[differing // n] - X2[differing % n]) ** 2).sum(axis=1)) if len(differing) else np.zeros(0)
    # Single-precision coordinates are off by half a unit each (2^-24 of their size), the
    # distance by a few of those.
    rounding = 8 * 2.0 ** -24 * max(np.abs(X1).max(initial=0), np.abs(X2).max(initial=0)) + 1e-6 * cutoff
    at_cutoff = bool(np.all(np.abs(d - cutoff) <= rounding))
    print(f"mdanalysis_differs_only_at_cutoff {int(at_cutoff)}")
    if len(differing):
        print(f"# MDAnalysis and cKDTree differ in {len(differing)} pairs at the cut-off", file=sys.stderr)


def main(argv):
    mode = argv[1]
    if mode == "points":
        file1, file2, m, n, dims, seed = argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6]), int(argv[7])
        side = float(argv[8]) if len(argv) > 8 else 1.0
        clustered = len(argv) > 9 and argv[9] == "1"
        rng = np.random.default_rng(seed)

        def points(rows):
            if clustered:
                centres = rng.choice([100.0, 300.0, 500.0, 700.0, 900.0], size=(rows, 1))
                return centres + rng.normal(0.0, side, size=(rows, dims))
            return rng.random((rows, dims)) * side

        write_points(file1, points(m))
        write_points(file2, points(n))
    elif mode == "peers":
        names = argv[2].split()
        file1, file2, m, n, dims = argv[3], argv[4], int(argv[5]), int(argv[6]), int(argv[7])
        cutoff, reps = float(argv[8]), int(argv[9])
        X1, X2 = read_points(file1, m, dims), read_points(file2, n, dims)
        for name in names:
            if name == "scipy":
                scipy_peer(X1, X2, m, cutoff, reps)
            elif name == "mdanalysis":
                mdanalysis(X1, X2, cutoff, reps)
            elif name != "none":
                sys.exit(f"unknown peer {name!r}")
    elif mode == "least-busy":
        print(",".join(str(c) for c in sorted(least_busy(sorted(os.sched_getaffinity(0)), int(argv[2])))))
    elif mode == "report":
        report(argv[2], int(argv[3]), int(argv[4]), float(argv[5]), int(argv[6]), int(argv[7]), sys.stdin)
    else:
        sys.exit(f"unknown mode {mode!r}")


if __name__ == "__main__":
    main(sys.argv)
