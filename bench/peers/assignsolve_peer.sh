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
source "$here/peer_common.sh" "$@"
reps=${REPS:-3}
seed=20240607
peer_setup assignsolve.mex

read -r -a names < <("$python" "$here/assignsolve_peer.py" problems "$tmp" "$seed")
octave_names=$(printf "'%s', " "${names[@]}")
octave_names=${octave_names%, }

take_turns "assignsolve_peer('$tmp', $reps, $octave_names);" "$here/assignsolve_peer.py" scipy "$tmp" "$reps" "${names[@]}"
"$python" "$here/assignsolve_peer.py" report "$rounds" "$reps" <"$tmp/results"
