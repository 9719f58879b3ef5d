"""Pieces the Python sides of the peer scripts share: raw point files, timing, key-value lines."""
import statistics
import time

import numpy as np


def read_points(path, rows, dims):
    """ROWS-by-DIMS points from raw column-major doubles (native byte order), as Octave writes them."""
    return np.fromfile(path, dtype=np.float64).reshape(dims, rows).T.copy()


def write_points(path, points):
    """Points as raw column-major doubles, as Octave's fread reads them."""
    np.asarray(points, dtype=np.float64).T.tofile(path)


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
