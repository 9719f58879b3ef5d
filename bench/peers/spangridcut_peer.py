"""Points and the scipy side of spangridcut_peer.sh (run with /usr/bin/python3, Debian's scipy).

  spangridcut_peer.py points FILE1 FILE2 M N DIMS SEED   write two uniform point sets as raw doubles
  spangridcut_peer.py scipy FILE1 FILE2 M N DIMS CUTOFF REPS   time cKDTree.sparse_distance_matrix
  spangridcut_peer.py report M N CUTOFF REPS ROUNDS < key-value lines   times, ratios, checks

Files hold column-major M-by-DIMS doubles (native byte order), as Octave's fread reads them.
"""
import statistics
import sys
import time

import numpy as np
from scipy.spatial import cKDTree


def read_points(path, rows, dims):
    return np.fromfile(path, dtype=np.float64).reshape(dims, rows).T.copy()


def write_points(path, points):
    np.asarray(points, dtype=np.float64).T.tofile(path)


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
    ("Octave vectorised (full matrix)", "octave_vectorised"),
    ("scipy cKDTree, csc output", "scipy_csc"),
    ("scipy cKDTree, default dok output", "scipy_dok"),
]


def report(m, n, cutoff, reps, rounds, lines):
    times, counts, same = {}, {}, set()
    for line in lines:
        if not line.strip():
            continue
        key, value = line.split()
        if key.endswith("_s"):
            times.setdefault(key[:-2], []).append(float(value))
        elif key.endswith("_nnz"):
            counts.setdefault(key[:-4], set()).add(int(value))
        elif key == "octave_same_entries":
            same.add(value)
    best = {key: min(t) for key, t in times.items()}
    median = {key: statistics.median(t) for key, t in times.items()}
    print(f"spangridcut peers: 2-D, {m} x {n} uniform points, cutoff {cutoff:.6g}, "
          f"{rounds} rounds x {reps} repetitions")
    print(f"  {'':34s} {'best ms':>9s} {'median ms':>10s} {'ratio best':>11s} {'ratio median':>13s} {'nnz':>7s}")
    for label, key in RUNS:
        nnz = " / ".join(str(c) for c in sorted(counts[key]))
        print(f"  {label:34s} {best[key] * 1e3:9.2f} {median[key] * 1e3:10.2f} "
              f"{best[key] / best['octave_plugin']:11.2f} {median[key] / median['octave_plugin']:13.2f} {nnz:>7s}")
    kept = min(counts["octave_plugin"]) / (m * n)
    print(f"  kept fraction {kept:.5f}; ratio = peer time / plug-in time")
    if len(set().union(*counts.values())) != 1:
        sys.exit(f"stored entry counts differ: {counts}")
    if same != {"1"}:
        sys.exit("plug-in and Octave vectorised matrices differ")


def main(argv):
    mode = argv[1]
    if mode == "points":
        file1, file2, m, n, dims, seed = argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6]), int(argv[7])
        rng = np.random.default_rng(seed)
        write_points(file1, rng.random((m, dims)))
        write_points(file2, rng.random((n, dims)))
    elif mode == "scipy":
        file1, file2, m, n, dims = argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6])
        cutoff, reps = float(argv[7]), int(argv[8])
        X1, X2 = read_points(file1, m, dims), read_points(file2, n, dims)
        # Trees are built inside the timing: the plug-in gets only the raw points too. First the
        # default output (dok_matrix) as users call it, then compressed columns as the plug-in returns.
        (dok_s, csc_s), (dok, csc) = timed_in_turn(reps, [
            lambda: cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff),
            lambda: cKDTree(X1).sparse_distance_matrix(cKDTree(X2), cutoff, output_type="coo_matrix").tocsc(),
        ])
        for key, times, result in (("scipy_dok", dok_s, dok), ("scipy_csc", csc_s, csc)):
            for t in times:
                print(f"{key}_s {t:.9g}")
            print(f"{key}_nnz {result.nnz}")
    elif mode == "report":
        report(int(argv[2]), int(argv[3]), float(argv[4]), int(argv[5]), int(argv[6]), sys.stdin)
    else:
        sys.exit(f"unknown mode {mode!r}")


if __name__ == "__main__":
    main(sys.argv)
