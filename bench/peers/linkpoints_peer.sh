#!/usr/bin/env bash
# linkpoints beside the two plug-in calls it makes, in one Octave process taking turns: sets of
# 5,000, 20,000 and 80,000 points in the plane. Prints the times and the ratio
# linkpoints / (spangridcut + assignsolve): what the Octave code around the calls costs; and the
# same ratio for the two extractions of the pairs alone (find on the matrix and its transpose).
#
# Run without make (after building):  bench/peers/linkpoints_peer.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default in the repository; REPS (default 15) turns each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/peer_common.sh" "$@"
peer_setup spangridcut.mex assignsolve.mex linkpoints.m linkpoints_augment.mex
run_octave "linkpoints_peer(${REPS:-15}, [5000 20000 80000]);"
cat "$tmp/results"
