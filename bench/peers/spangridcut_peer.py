"""Points and the scipy side of spangridcut_peer.sh (run with /usr/bin/python3, Debian's scipy).

  spangridcut_peer.py points FILE1 FILE2 M N DIMS SEED [SIDE [CLUSTERED]]   write two point sets as
      raw doubles: uniform in [0, SIDE)^DIMS (SIDE 1 by default), or with CLUSTERED 1 in 5 clusters
      spread by SIDE around centres 100, 300, ..., 900
  spangridcut_peer.py scipy FILE1 FILE2 M N DIMS CUTOFF REPS   time cKDTree.sparse_distance_matrix
  spangridcut_peer.py report TITLE M N CUTOFF REPS ROUNDS < key-value lines   times, ratios, checks

Files hold column-major M-by-DIMS doubles (native byte order), as Octave's fread reads them.
"""
import sys
import time

import numpy as np
from scipy.spatial import cKDTree

from peer_common import best_median, fields, read_points, write_points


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
    ("previous plug-in (all pairs)", "octave_previous"),
    ("Octave vectorised (full matrix)", "octave_vectorised"),
    ("scipy cKDTree, coo output", "scipy_coo"),
    ("scipy cKDTree, coo then csc", "scipy_csc"),
    ("scipy cKDTree, default dok output", "scipy_dok"),
]


def report(title, m, n, cutoff, reps, rounds, lines):
    times, counts, same = {}, {}, set()
    for key, value in fields(lines, 2):
        if key.endswith("_s"):
            times.setdefault(key[:-2], []).append(float(value))
        elif key.endswith("_nnz"):
            counts.setdefault(key[:-4], set()).add(int(value))
        elif key == "octave_same_entries":
            same.add(value)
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
    print(f"  kept fraction {kept:.5f}; ratio = peer time / plug-in time")
    if len(set().union(*counts.values())) != 1:
        sys.exit(f"stored entry counts differ: {counts}")
    if "octave_vectorised" in times and same != {"1"}:
        sys.exit("plug-in and Octave vectorised matrices differ")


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
    elif mode == "scipy":
        file1, file2, m, n, dims = argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6])
        cutoff, reps = float(argv[7]), int(argv[8])
        X1, X2 = read_points(file1, m, dims), read_points(file2, n, dims)
        # Trees are built inside the timing: the plug-in gets only the raw points too. The
        # coordinate-list output (the fastest), the same turned into compressed columns as the
        # plug-in returns, and the default output (dok_matrix) as users call it.
        (coo_s, csc_s, dok_s), (coo, csc, dok) = timed_in_turn(reps, [
            lambda: cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff, output_type="coo_matrix"),
            lambda: cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff, output_type="coo_matrix").tocsc(),
            lambda: cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff),
        ])
        for key, times, result in (("scipy_coo", coo_s, coo), ("scipy_csc", csc_s, csc), ("scipy_dok", dok_s, dok)):
            for t in times:
                print(f"{key}_s {t:.9g}")
            print(f"{key}_nnz {result.nnz}")
    elif mode == "report":
        report(argv[2], int(argv[3]), int(argv[4]), float(argv[5]), int(argv[6]), int(argv[7]), sys.stdin)
    else:
        sys.exit(f"unknown mode {mode!r}")


if __name__ == "__main__":
    main(sys.argv)
