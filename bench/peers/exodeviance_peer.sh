#!/usr/bin/env bash
# exodeviance and exoresiduals against statsmodels on the same series and parameters, in one run:
# the plug-ins called from Octave (with the covKalmanInit plug-in) and SARIMAX(...).loglike(params) from
# Debian's Python. Cases: ARMA(2,1) at N = 10,000 (the headline), N from 1,000 to 100,000, every
# order p, q up to 6 with moderate coefficients and with an AR root near the unit circle, 5 %
# missing values and observation error, and each of these alone at a few orders.
# Prints best and median times, the ratios statsmodels / ours and ns per step, and fails unless
# both give the same log-likelihood and innovations (1e-8 relative) in every case.
# BEFORE=FILE shows the "#times" lines of an earlier run's output beside the new times.
#
# Run without make (after building):  bench/peers/exodeviance_peer.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default in the repository. The two sides take turns for ROUNDS
# (default 3) rounds of REPS (default 5) calls each, so that a slow spell hits both alike.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/peer_common.sh" "$@"
reps=${REPS:-5}
peer_setup exodeviance.mex covKalmanInit.mex
"$python" "$here/exodeviance_peer.py" cases "$tmp"

take_turns "exodeviance_peer('$tmp', $reps);" "$here/exodeviance_peer.py" statsmodels "$tmp" "$reps"
"$python" "$here/exodeviance_peer.py" report "$reps" "$rounds" ${BEFORE:+"$BEFORE"} <"$tmp/results"
