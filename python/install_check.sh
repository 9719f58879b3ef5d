#!/usr/bin/env bash
# Builds an sdist and a wheel of a copy of the checkout with `python -m build --no-isolation`
# (the wheel from the sdist, so the sdist must hold everything the build needs), then installs
# the sdist with Debian's pip into a throwaway virtual environment (with the system's numpy and
# scipy visible), never into the system, imports it there and runs one call of each family.
# Nothing is downloaded.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python="${1:-/usr/bin/python3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}"

"$python" -m venv --system-site-packages "$work/venv"
# A copy of the checkout, so that the build's files land in the throwaway folder.
mkdir "$work/src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src")
"$python" -m build --no-isolation --outdir "$work/dist" "$work/src" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
sdist=("$work"/dist/mexplugins-*.tar.gz)
wheel=("$work"/dist/mexplugins-*.whl)
tar -tzf "${sdist[0]}" >"$work/sdist.txt"
grep -q "/geometry/pair_search.h$" "$work/sdist.txt"
grep -q "/python/module.cpp$" "$work/sdist.txt"
"$python" -m zipfile -l "${wheel[0]}" >"$work/wheel.txt"
grep -q "mexplugins/py.typed" "$work/wheel.txt"
"$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps "${sdist[0]}"
cd "$work"
"$work/venv/bin/python" - "$(cat "$root/VERSION")" <<'PY'
import sys

import numpy as np
import mexplugins
from scipy.sparse import csr_matrix

assert mexplugins.__file__.startswith(sys.prefix), mexplugins.__file__
assert mexplugins.__version__ == sys.argv[1], mexplugins.__version__
assert mexplugins.spangrid([[0, 0], [3, 4]], [[0, 0]]).ravel().tolist() == [0.0, 5.0]
assert mexplugins.assignsolve(csr_matrix([[1.0, 2], [3, 4]]))[0].tolist() == [1, 0]
assert mexplugins.matchpairs([[1.0, 9.0], [9.0, 9.0]], 3.0)[0].tolist() == [[0, 0]]
y = np.random.default_rng(1).standard_normal(50)
model = dict(arOrder=1, maOrder=0, xOrder=-1, TRAJ=np.column_stack([0 * y, y]), wnVariance=1.0, obsErrPresent=0)
assert np.isfinite(mexplugins.exodeviance([0.0, 0.0], model)[1])
print("installed from the sdist:", mexplugins.__file__)
PY
