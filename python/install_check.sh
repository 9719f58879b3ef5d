#!/usr/bin/env bash
# Installs the module from the checkout with Debian's pip into a throwaway virtual environment
# (with the system's numpy and scipy visible), never into the system, then imports it there and
# runs one call of each family. Nothing is downloaded.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python="${1:-/usr/bin/python3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$python" -m venv --system-site-packages "$work/venv"
# A copy of the checkout, so that the build's files land in the throwaway folder.
mkdir "$work/src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src")
"$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps "$work/src"
cd "$work"
"$work/venv/bin/python" - <<'PY'
import numpy as np
import mexplugins
from scipy.sparse import csr_matrix

assert mexplugins.__file__.startswith(__import__("sys").prefix), mexplugins.__file__
assert mexplugins.spangrid([[0, 0], [3, 4]], [[0, 0]]).ravel().tolist() == [0.0, 5.0]
assert mexplugins.assignsolve(csr_matrix([[1.0, 2], [3, 4]]))[0].tolist() == [1, 0]
y = np.random.default_rng(1).standard_normal(50)
model = dict(arOrder=1, maOrder=0, xOrder=-1, TRAJ=np.column_stack([0 * y, y]), wnVariance=1.0, obsErrPresent=0)
assert np.isfinite(mexplugins.exodeviance([0.0, 0.0], model)[1])
print("installed:", mexplugins.__file__)
PY
