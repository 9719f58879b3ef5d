#!/usr/bin/env bash
# assignsolve against its peers on the same problems, in one run: assignsolve called from Octave,
# scipy's min_weight_full_bipartite_matching on the sparse point-matching problems (n = 5,000,
# 20,000 and 80,000 points, 2n-by-2n matrices) and scipy's linear_sum_assignment on a dense
# 2,000-by-2,000 problem. Prints best and median times and the ratios peer time / assignsolve
# time, and fails unless the totals agree to 1e-9 relative.
#
# Run without make (after building):  bench/peers/assignsolve_peer.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default in the repository. The machine's speed drifts, so Octave and
# scipy take turns for ROUNDS (default 3) rounds of REPS (default 3) repetitions each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(cd "$here/../.." && pwd)/build/default}
reps=${REPS:-3}
rounds=${ROUNDS:-3}
seed=20240607
# Debian's scipy belongs to this interpreter, not to the first python3 on the PATH.
python=/usr/bin/python3

if [[ ! -f $build/octave/assignsolve.mex ]]; then
    echo "no $build/octave/assignsolve.mex: build first (cmake --build $build)" >&2
    exit 1
fi
octave_dir=$(cd "$build/octave" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

read -r -a names < <("$python" "$here/assignsolve_peer.py" problems "$tmp" "$seed")
octave_names=$(printf "'%s', " "${names[@]}")
octave_names=${octave_names%, }

# Octave prints "error: ignoring const execution_exception& while preparing to exit" even when it
# succeeds: trust the exit status and drop that line.
run_octave() {
    if ! octave-cli --no-init-file -q --eval \
        "addpath('$octave_dir'); addpath('$here'); assignsolve_peer('$tmp', $reps, $octave_names);" \
        >"$tmp/octave.out" 2>"$tmp/octave.err"; then
        cat "$tmp/octave.out" "$tmp/octave.err" >&2
        echo "octave run failed" >&2
        exit 1
    fi
    grep -v 'ignoring const execution_exception& while preparing to exit' "$tmp/octave.err" >&2 || true
    cat "$tmp/octave.out" >>"$tmp/results"
}

: >"$tmp/results"
for ((round = 0; round < rounds; ++round)); do
    run_octave
    "$python" "$here/assignsolve_peer.py" scipy "$tmp" "$reps" "${names[@]}" >>"$tmp/results"
done
"$python" "$here/assignsolve_peer.py" report "$rounds" "$reps" <"$tmp/results"
