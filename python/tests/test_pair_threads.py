"""The pair search's threads and kept memory: the thread count set at run time (set_num_threads,
num_threads) and following the processors the process may use, and working memory bounded for
the process however many threads call. Each check runs in a fresh interpreter, whose helper
threads and memory are its own."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import mexplugins

PRELUDE = """
import os, sys
sys.path[:0] = {path!r}
import numpy as np
import mexplugins

def threads():
    return len(os.listdir("/proc/self/task"))

def rss_mib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0

rng = np.random.default_rng(5)
"""


def run_fresh(body, env=None):
    """Runs `body` after PRELUDE in a new interpreter; its stdout, stripped."""
    script = PRELUDE.format(path=[os.path.dirname(mexplugins.__file__)]) + textwrap.dedent(body)
    environment = dict(os.environ)
    environment.pop("OMP_NUM_THREADS", None)
    environment.update(env or {})
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


linux_only = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self")


def test_set_num_threads_returns_the_previous_limit_and_refuses_nonsense():
    previous = mexplugins.set_num_threads(2)
    try:
        assert mexplugins.set_num_threads(3) == 2
        assert mexplugins.get_num_threads() <= 3
        assert mexplugins.set_num_threads(None) == 3
        assert mexplugins.set_num_threads(0) is None
        for wrong, error in [(-1, ValueError), (1.5, TypeError), ("2", TypeError), (True, TypeError)]:
            with pytest.raises(error, match="The thread count must be"):
                mexplugins.set_num_threads(wrong)
    finally:
        mexplugins.set_num_threads(previous)


def test_num_threads_restores_the_limit_before_it():
    previous = mexplugins.set_num_threads(3)
    try:
        with mexplugins.num_threads(1) as limit:
            assert limit == 1
            assert mexplugins.get_num_threads() == 1
            with mexplugins.num_threads(2):
                assert mexplugins.get_num_threads() <= 2
            assert mexplugins.get_num_threads() == 1
        assert mexplugins.set_num_threads(previous) == 3
    finally:
        mexplugins.set_num_threads(previous)


@linux_only
def test_the_next_call_takes_the_threads_set():
    # A search worth several threads starts no helper under a limit of 1; lifted to 3, the next
    # call starts two (where the process may use three processors).
    out = run_fresh("""
        X = rng.random((40000, 2)) * 1000
        before = threads()
        mexplugins.set_num_threads(1)
        mexplugins.spangridcut(X, X, 5.0)
        alone = threads()
        mexplugins.set_num_threads(3)
        usable = mexplugins.get_num_threads()
        mexplugins.spangridcut(X, X, 5.0)
        print(before, alone, threads(), usable)
    """)
    before, alone, after, usable = map(int, out.split())
    assert alone == before
    if usable < 3:
        pytest.skip(f"the process may use {usable} processors")
    assert after == before + 2


@linux_only
def test_the_thread_count_follows_the_affinity():
    cpus = sorted(os.sched_getaffinity(0))
    out = run_fresh(f"""
        counts = []
        for allowed in ({{{cpus[0]}}}, set({cpus[:2]!r}), set({cpus!r})):
            os.sched_setaffinity(0, allowed)
            counts.append(mexplugins.get_num_threads())
        print(*counts)
    """)
    assert list(map(int, out.split())) == [1, min(2, len(cpus)), min(8, len(cpus))]
    assert run_fresh("print(mexplugins.get_num_threads())", env={"OMP_NUM_THREADS": "1"}) == "1"


@linux_only
def test_kept_memory_is_bounded_for_the_process():
    # 32 threads that each search 300,000 points a set once (about 30 MiB of working memory
    # each), after pools of 1, 4 and 16 threads: once they have ended the process holds at most
    # 150 MiB more than before the first pool.
    out = run_fresh("""
        from concurrent.futures import ThreadPoolExecutor
        sets = [(rng.random((300000, 2)) * 1000, rng.random((300000, 2)) * 1000) for _ in range(4)]
        entries = mexplugins.spangridcut(sets[0][0], sets[0][1], 1.0).nnz
        start = rss_mib()
        growth = []
        for workers in (1, 4, 16, 32):
            with ThreadPoolExecutor(workers) as pool:
                counts = list(pool.map(lambda k: mexplugins.spangridcut(*sets[k % 4], 1.0).nnz, range(workers)))
            assert counts[0] == entries
            growth.append(rss_mib() - start)
        print(entries, *growth)
    """)
    entries, *growth = out.split()
    assert int(entries) > 200000
    assert max(map(float, growth)) <= 150.0, growth
