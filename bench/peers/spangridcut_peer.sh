#!/usr/bin/env bash
# spangridcut against its peers on the same points, in one run: the plug-in called from Octave,
# Octave's own vectorised code (where the full matrix fits), and scipy's cKDTree. Prints best and
# median times and the ratios peer time / plug-in time, and fails unless all of them store the same
# number of entries.
#
# Cases (CASES, default all):
#   2d         20,000 x 20,000 uniform in a 1000-by-1000 square, cut-off 10 (about 125,000 pairs)
#   1d         20,000 x 20,000 uniform on [0, 1e6], cut-off 156.25
#   3d         20,000 x 20,000 uniform in a 1000-cube, cut-off 42
#   clustered  20,000 x 20,000 in 5 clusters (normal, spread 15) in 2-D, cut-off 2
#   small      2,000 x 2,000 uniform in the unit square, 1% of the pairs (with Octave vectorised)
#   scaleM     M x M uniform at the density of 2d (side 1000 * sqrt(M / 20000)), cut-off 10: the
#              time should follow the result, not M*M; "scaling" stands for M = 1,000, 3,000,
#              10,000, 30,000 and 100,000
#
# PREVIOUS=path/to/spangridcut.mex adds an earlier build of the plug-in (for example the all-pairs
# one before the grid, built from `git show 17077f1:geometry/spangridcut.cpp` and pair_filter.h
# with mkoctfile --mex) to the comparison, called as spangridcut_previous.
#
# Run without make (after building):  bench/peers/spangridcut_peer.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default in the repository. The machine's speed drifts, so Octave and
# scipy take turns for ROUNDS (default 3) rounds of REPS (default 5) repetitions each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/peer_common.sh" "$@"
reps=${REPS:-5}
cases=${CASES:-2d 1d 3d clustered small}
cases=${cases/scaling/scale1000 scale3000 scale10000 scale30000 scale100000}
seed=20240601
peer_setup spangridcut.mex

mkdir "$tmp/previous"
if [[ -n ${PREVIOUS:-} ]]; then
    cp "$PREVIOUS" "$tmp/previous/spangridcut_previous.mex"
fi
octave_path=("$tmp/previous")

for case in $cases; do
    M=20000 N=20000 vectorised=0 clustered=0
    case $case in
        2d) title="2-D uniform" dims=2 side=1000 cutoff=10 ;;
        1d) title="1-D uniform" dims=1 side=1000000 cutoff=156.25 ;;
        3d) title="3-D uniform" dims=3 side=1000 cutoff=42 ;;
        clustered) title="2-D clustered" dims=2 side=15 cutoff=2 clustered=1 ;;
        small)
            title="2-D uniform, small" dims=2 side=1 M=2000 N=2000 vectorised=1
            # Disc of area 1% of the unit square; repr round-trips, so both sides read the same double.
            cutoff=$("$python" -c 'import math; print(repr(math.sqrt(0.01 / math.pi)))')
            ;;
        scale[0-9]*)
            M=${case#scale} N=${case#scale} dims=2 cutoff=10 title="2-D uniform, fixed density"
            side=$("$python" -c "import math; print(repr(1000 * math.sqrt($M / 20000)))")
            ;;
        *) echo "unknown case $case" >&2; exit 1 ;;
    esac
    "$python" "$here/spangridcut_peer.py" points "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$seed" "$side" \
        "$clustered"
    take_turns "spangridcut_peer('$tmp/x1.bin', '$tmp/x2.bin', $M, $N, $dims, $cutoff, $reps, $vectorised);" \
        "$here/spangridcut_peer.py" scipy "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$cutoff" "$reps"
    "$python" "$here/spangridcut_peer.py" report "$title" "$M" "$N" "$cutoff" "$reps" "$rounds" <"$tmp/results"
    echo
done
