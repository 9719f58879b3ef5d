#!/usr/bin/env bash
# meshdeviance and meshresiduals against statsmodels on the same nodes, in one run: the plug-ins
# called from Octave (with the covKalmanInit plug-in) on a network of unconnected nodes, and
# SARIMAX(...).loglike(params) of each node in turn from Debian's Python. Cases: every order p, q
# up to 6, with moderate coefficients and with an AR root near the unit circle, 5 % missing values
# and observation error. Prints best and median times, the ratios statsmodels / ours and ns per
# node step, and fails unless both give the same deviance and innovations (1e-8 relative).
# BEFORE=FILE shows the "#times" lines of an earlier run's output beside the new times.
#
# Run without make (after building):  bench/peers/meshdeviance_peer.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default in the repository. The two sides take turns for ROUNDS
# (default 3) rounds of REPS (default 5) calls each, so that a slow spell hits both alike.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/peer_common.sh" "$@"
reps=${REPS:-5}
peer_setup meshdeviance.mex meshresiduals.mex covKalmanInit.mex
"$python" "$here/meshdeviance_peer.py" cases "$tmp"

take_turns "meshdeviance_peer('$tmp', $reps);" "$here/meshdeviance_peer.py" statsmodels "$tmp" "$reps"
"$python" "$here/meshdeviance_peer.py" report "$reps" "$rounds" ${BEFORE:+"$BEFORE"} <"$tmp/results"
