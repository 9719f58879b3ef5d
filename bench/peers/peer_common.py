"""Pieces the Python sides of the peer scripts share: raw point files, timing, key-value lines,
the Kalman scripts' report rows and command line."""
import statistics
import sys
import time

import numpy as np


def read_points(path, rows, dims):
    """ROWS-by-DIMS points from raw column-major doubles (native byte order), as Octave writes them."""
    return np.fromfile(path, dtype=np.float64).reshape(dims, rows).T.copy()


def write_points(path, points):
    """Points as raw column-major doubles, as Octave's fread reads them."""
    np.asarray(points, dtype=np.float64).T.tofile(path)


def least_busy(usable, count, seconds=0.5):
    """The `count` processors of `usable` with the most idle time over `seconds` (/proc/stat):
    on a shared machine, the two-core figures are taken where two cores are free."""
    def idle():
        times = {}
        with open("/proc/stat") as stat:
            for row in stat:
                name, *values = row.split()
                if name.startswith("cpu") and name[3:].isdigit():
                    numbers = list(map(int, values))
                    times[int(name[3:])] = (numbers[3] + numbers[4], sum(numbers))
        return times
    before = idle()
    time.sleep(seconds)
    after = idle()
    share = {c: (after[c][0] - before[c][0]) / max(1, after[c][1] - before[c][1]) for c in usable if c in after}
    return set(sorted(share, key=share.get, reverse=True)[:count])


def time_reps(reps, run, label):
    """Calls RUN REPS times, printing each call's time as "LABEL_s SECONDS"; returns the last result.
    The last result is dropped before each call, so every call allocates afresh."""
    result = None
    for _ in range(reps):
        result = None
        start = time.perf_counter()
        result = run()
        print(f"{label}_s {time.perf_counter() - start:.9g}")
    return result


def fields(lines, count):
    """The lines of COUNT words, split; others (blank lines, stray output) are passed over."""
    for line in lines:
        parts = line.split()
        if len(parts) == count:
            yield parts


def best_median(times):
    return min(times), statistics.median(times)


def read_results(lines, before=None):
    """Times ("CASE KEY_s SECONDS" lines, by case and key) and values (the other "CASE KEY VALUE"
    lines) of a run, and the "#times CASE ENTRY BEST MEDIAN" lines of an earlier one in BEFORE."""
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
    return times, values, earlier


def kalman_header(entry_width, earlier):
    print(f"  {'case':16s} {'N':>6s} {'p':>2s} {'q':>2s} {'entry':{entry_width}s} {'best ms':>8s} {'median':>8s} "
          f"{'sm best':>8s} {'sm med':>8s} {'ratio best':>10s} {'ratio med':>9s} {'ns/step':>8s}"
          + (f" {'before best':>11s} {'before med':>10s}" if earlier else ""))


def kalman_row(case, entry, entry_width, ours, peer, steps, earlier):
    """Prints one entry's row (times, ratios peer / ours, ns a step, an earlier run's times) and its
    "#times" line; returns the ratio of the medians."""
    name, n, p, q = case
    b_ours, m_ours = best_median(ours)
    b_sm, m_sm = best_median(peer)
    line = (f"  {name:16s} {n:6d} {p:2d} {q:2d} {entry:{entry_width}s} {b_ours * 1e3:8.3f} {m_ours * 1e3:8.3f} "
            f"{b_sm * 1e3:8.3f} {m_sm * 1e3:8.3f} {b_sm / b_ours:10.2f} {m_sm / m_ours:9.2f} "
            f"{b_ours / steps * 1e9:8.1f}")
    if (name, entry) in earlier:
        eb, em = earlier[(name, entry)]
        line += f" {eb * 1e3:11.3f} {em * 1e3:10.3f}"
    print(line)
    print(f"#times {name} {entry} {b_ours!r} {m_ours!r}")
    return m_sm / m_ours


def kalman_main(argv, write_cases, time_peer, report):
    """The command line of the Kalman peer scripts: cases DIR | statsmodels DIR REPS |
    report REPS ROUNDS [BEFORE] (results on standard input)."""
    mode = argv[1]
    if mode == "cases":
        write_cases(argv[2])
    elif mode == "statsmodels":
        time_peer(argv[2], int(argv[3]))
    elif mode == "report":
        report(int(argv[2]), int(argv[3]), sys.stdin, argv[4] if len(argv) > 4 else None)
    else:
        sys.exit(f"unknown mode {mode!r}")
