#!/usr/bin/env bash
# spangrid against scipy's cdist on the same 4,000 x 4,000 points in 3-D (DIMS to change), in one
# run: the plug-in called from Octave, cdist called from Debian's Python. Prints best and median
# times and the ratio, and fails unless the sums of all distances agree.
#
# Run without make (after building):  bench/peers/spangrid_peer.sh [BUILD_DIR]
# Octave and scipy take turns for ROUNDS (default 3) rounds of REPS (default 3) repetitions each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/peer_common.sh" "$@"
reps=${REPS:-3}
dims=${DIMS:-3}
M=4000
N=4000
peer_setup spangrid.mex

"$python" "$here/spangrid_peer.py" points "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" 20240602
take_turns "spangrid_peer('$tmp/x1.bin', '$tmp/x2.bin', $M, $N, $dims, $reps);" \
    "$here/spangrid_peer.py" scipy "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$reps"
"$python" "$here/spangrid_peer.py" report "$M" "$N" "$dims" <"$tmp/results"
