#!/usr/bin/env bash
# spangrid against scipy's cdist on the same 4,000 x 4,000 points in 3-D (DIMS to change), in one
# run: the plug-in called from Octave, cdist called from Debian's Python. Prints best and median
# times and the ratio, and fails unless the sums of all distances agree.
#
# Run without make (after building):  bench/peers/spangrid_peer.sh [BUILD_DIR]
# Octave and scipy take turns for ROUNDS (default 3) rounds of REPS (default 3) repetitions each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(cd "$here/../.." && pwd)/build/default}
reps=${REPS:-3}
rounds=${ROUNDS:-3}
dims=${DIMS:-3}
M=4000
N=4000
python=/usr/bin/python3

if [[ ! -f $build/octave/spangrid.mex ]]; then
    echo "no $build/octave/spangrid.mex: build first (cmake --build $build)" >&2
    exit 1
fi
octave_dir=$(cd "$build/octave" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$python" "$here/spangrid_peer.py" points "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" 20240602
: >"$tmp/results"
for ((round = 0; round < rounds; ++round)); do
    if ! octave-cli --no-init-file -q --eval \
        "addpath('$octave_dir'); addpath('$here'); spangrid_peer('$tmp/x1.bin', '$tmp/x2.bin', $M, $N, $dims, $reps);" \
        >>"$tmp/results" 2>"$tmp/octave.err"; then
        cat "$tmp/octave.err" >&2
        echo "octave run failed" >&2
        exit 1
    fi
    "$python" "$here/spangrid_peer.py" scipy "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$reps" >>"$tmp/results"
done
"$python" "$here/spangrid_peer.py" report "$M" "$N" "$dims" <"$tmp/results"
