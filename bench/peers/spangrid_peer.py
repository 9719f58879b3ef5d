"""Points and the scipy side of spangrid_peer.sh (run with /usr/bin/python3, Debian's scipy).

  spangrid_peer.py points FILE1 FILE2 M N DIMS SEED   write two uniform point sets as raw doubles
  spangrid_peer.py scipy FILE1 FILE2 M N DIMS REPS    time scipy.spatial.distance.cdist
  spangrid_peer.py report M N DIMS < key-value lines  times, ratio, checks
"""
import sys

import numpy as np
from scipy.spatial.distance import cdist

from peer_common import best_median, fields, read_points, time_reps


def main(argv):
    mode = argv[1]
    if mode == "points":
        file1, file2, m, n, dims, seed = argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6]), int(argv[7])
        rng = np.random.default_rng(seed)
        (rng.random((m, dims)) * 1000).T.tofile(file1)
        (rng.random((n, dims)) * 1000).T.tofile(file2)
    elif mode == "scipy":
        file1, file2, m, n, dims, reps = argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6]), int(argv[7])
        X1, X2 = read_points(file1, m, dims), read_points(file2, n, dims)
        D = time_reps(reps, lambda: cdist(X1, X2), "scipy_cdist")
        print(f"scipy_cdist_sum {D.sum():.17g}")
    elif mode == "report":
        m, n, dims = int(argv[2]), int(argv[3]), int(argv[4])
        times, sums = {}, {}
        for key, value in fields(sys.stdin, 2):
            if key.endswith("_s"):
                times.setdefault(key[:-2], []).append(float(value))
            elif key.endswith("_sum"):
                sums[key[:-4]] = float(value)
        peer = times["scipy_cdist"]
        hosts = [("octave", "Octave")]
        if "octave_hugetlb_plugin" in times:
            hosts.append(("octave_hugetlb", "Octave, huge pages"))
        print(f"spangrid peers: {dims}-D, {m} x {n} uniform points, "
              f"{len(times['octave_plugin'])} repetitions each")
        print(f"  {'':40s} {'best ms':>9s} {'median ms':>10s}")
        rows = [("scipy cdist", peer)]
        for key, name in hosts:
            rows.append((f"spangrid plug-in in {name}", times[f"{key}_plugin"]))
            rows.append((f"{name}'s own ones(M, N)", times[f"{key}_ones"]))
        for label, t in rows:
            best, median = best_median(t)
            print(f"  {label:40s} {best * 1e3:9.2f} {median * 1e3:10.2f}")
        peer_best, peer_median = best_median(peer)
        for key, name in hosts:
            best, median = best_median(times[f"{key}_plugin"])
            print(f"  ratio cdist / plug-in in {name}: best {peer_best / best:.2f}, median {peer_median / median:.2f}")
        b = sums["scipy_cdist"]
        for key, _ in hosts:
            a = sums[f"{key}_plugin"]
            if abs(a - b) > 1e-9 * abs(b):
                sys.exit(f"sums of the distances differ: {a!r} against {b!r}")
        print("  (huge pages: Octave started with GLIBC_TUNABLES=glibc.malloc.hugetlb=1)")
    else:
        sys.exit(f"unknown mode {mode!r}")


if __name__ == "__main__":
    main(sys.argv)
