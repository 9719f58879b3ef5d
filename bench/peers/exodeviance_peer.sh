#!/usr/bin/env bash
# exodeviance against statsmodels on the same series and parameters, in one run: the plug-in
# called from Octave (with covKalmanInit.m) and SARIMAX(...).loglike(params) from Debian's Python.
# Cases: ARMA(2,1) at N = 10,000 (the headline), N from 1,000 to 100,000, orders p, q up to 6.
# Prints best and median times, the ratio statsmodels / exodeviance and ns per step, and fails
# unless both give the same log-likelihood (1e-8 relative) in every case.
#
# Run without make (after building):  bench/peers/exodeviance_peer.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default in the repository. The two sides take turns for ROUNDS
# (default 3) rounds of REPS (default 10) calls each, so that a slow spell hits both alike.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(cd "$here/../.." && pwd)/build/default}
reps=${REPS:-10}
rounds=${ROUNDS:-3}
# Debian's statsmodels belongs to this interpreter, not to the first python3 on the PATH.
python=/usr/bin/python3

if [[ ! -f $build/octave/exodeviance.mex || ! -f $build/octave/covKalmanInit.m ]]; then
    echo "no $build/octave/exodeviance.mex or covKalmanInit.m: build first (cmake --build $build)" >&2
    exit 1
fi
octave_dir=$(cd "$build/octave" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$python" "$here/exodeviance_peer.py" cases "$tmp"

# Octave prints "error: ignoring const execution_exception& while preparing to exit" even when it
# succeeds: trust the exit status and drop that line.
run_octave() {
    if ! octave-cli --no-init-file -q --eval \
        "addpath('$octave_dir'); addpath('$here'); exodeviance_peer('$tmp', $reps);" \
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
    "$python" "$here/exodeviance_peer.py" statsmodels "$tmp" "$reps" >>"$tmp/results"
done
"$python" "$here/exodeviance_peer.py" report "$reps" "$rounds" <"$tmp/results"
