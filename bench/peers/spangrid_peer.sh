#!/usr/bin/env bash
# spangrid against scipy's cdist on the same 4,000 x 4,000 points in 3-D (DIMS to change), in one
# run: the plug-in called from Octave (as started by default, and with glibc's huge-page setting),
# cdist called from Debian's Python, and Octave's own ones() of the same size. Prints best and
# median times and the ratios, and fails unless the sums of all distances agree.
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
# Octave copies every returned matrix into fresh memory of its own, and the page faults of that
# copy cost more than the distances. glibc's allocator asks for huge pages (as numpy does by
# itself) with this setting, which a user gives when starting Octave; both are timed.
octave_also=(GLIBC_TUNABLES=glibc.malloc.hugetlb=1)

"$python" "$here/spangrid_peer.py" points "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" 20240602
take_turns "spangrid_peer('$tmp/x1.bin', '$tmp/x2.bin', $M, $N, $dims, $reps);" \
    "$here/spangrid_peer.py" scipy "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$reps"
"$python" "$here/spangrid_peer.py" report "$M" "$N" "$dims" <"$tmp/results"
