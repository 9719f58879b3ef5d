#!/usr/bin/env bash
# exodeviance and meshdeviance against statsmodels on tracking-like series, in one run: short
# series (30 to 3000 steps, a few longer) with a measurement-error sd for every step, gaps of
# every pattern (isolated values, runs, every second value, 20 % at random), state sizes up to 13,
# and networks of 2 to 5 nodes, each with its own error sds and gaps. The plug-ins are called
# from Octave (with the covKalmanInit plug-in), SARIMAX(...).loglike(params) with the per-step
# observation variance (obs_cov of shape (1, 1, N)) from Debian's Python, both on one pinned
# core. The log-likelihoods (meshdeviance: deviances) must agree to 1e-9 relative before any time
# is shown. Per case: the medians of ours, of the 2-step call of the same model and of
# statsmodels, and whether the criterion holds: at least 10x statsmodels, or at most 1.5x the
# 2-step call; with gaps, also at most 1.5x the same series without them.
# BEFORE=FILE shows the times and verdicts ("#times", "#verdict" lines) of an earlier run beside.
#
# Run without make (after building):  bench/peers/tracking_peer.sh [BUILD_DIR]
# BUILD_DIR (default build/default in the repository) picks the plug-ins: those of
# BUILD_DIR/octave, which may be any tree (another branch's build, say). The two sides take turns
# for ROUNDS (default 3) rounds of REPS (default 7) runs of about 2 ms each, on core CPU (default
# the last one).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/peer_common.sh" "$@"
# Both sides on one core: this shell is pinned, and every process it starts inherits the pinning.
# One thread each, since the pinned core is all either side gets.
CPU=${CPU:-$(($(nproc) - 1))}
taskset -cp "$CPU" $$ >/dev/null
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
reps=${REPS:-7}
peer_setup exodeviance.mex meshdeviance.mex covKalmanInit.mex
echo "plug-ins: $octave_dir, core $CPU"
"$python" "$here/tracking_peer.py" cases "$tmp"

take_turns "tracking_peer('$tmp', $reps);" "$here/tracking_peer.py" statsmodels "$tmp" "$reps"
"$python" "$here/tracking_peer.py" report "$reps" "$rounds" ${BEFORE:+"$BEFORE"} <"$tmp/results"
