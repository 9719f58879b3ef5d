#!/usr/bin/env bash
# spangridcut against its peers on the same 2-D points, in one run: the plug-in called from
# Octave, Octave's own vectorised code, and scipy's cKDTree. Prints best and median times and the
# ratios peer time / plug-in time, and fails unless all of them store the same number of entries.
#
# Run without make (after building):  bench/peers/spangridcut_peer.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default in the repository. The machine's speed drifts, so Octave and
# scipy take turns for ROUNDS (default 3) rounds of REPS (default 5) repetitions each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(cd "$here/../.." && pwd)/build/default}
reps=${REPS:-5}
rounds=${ROUNDS:-3}
M=2000
N=2000
dims=2
seed=20240601
# Debian's scipy belongs to this interpreter, not to the first python3 on the PATH.
python=/usr/bin/python3

if [[ ! -f $build/octave/spangridcut.mex ]]; then
    echo "no $build/octave/spangridcut.mex: build first (cmake --build $build)" >&2
    exit 1
fi
octave_dir=$(cd "$build/octave" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Disc of area 1% of the unit square; repr round-trips, so both sides read the same double.
cutoff=$("$python" -c 'import math; print(repr(math.sqrt(0.01 / math.pi)))')
"$python" "$here/spangridcut_peer.py" points "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$seed"

# Octave prints "error: ignoring const execution_exception& while preparing to exit" even when it
# succeeds: trust the exit status and drop that line.
run_octave() {
    if ! octave-cli --no-init-file -q --eval \
        "addpath('$octave_dir'); addpath('$here'); spangridcut_peer('$tmp/x1.bin', '$tmp/x2.bin', $M, $N, $dims, $cutoff, $reps);" \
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
    "$python" "$here/spangridcut_peer.py" scipy "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$cutoff" "$reps" \
        >>"$tmp/results"
done
"$python" "$here/spangridcut_peer.py" report "$M" "$N" "$cutoff" "$reps" "$rounds" <"$tmp/results"
