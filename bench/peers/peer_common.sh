# Set-up the peer scripts share. Source it after setting `here` to the script's folder, with the
# script's arguments:  source "$here/peer_common.sh" "$@"
# Sets build (the first argument, default build/default in the repository), python and rounds;
# peer_setup checks the build and makes the temporary folder; run_octave and take_turns run the
# two sides.

build=${1:-$(cd "$here/../.." && pwd)/build/default}
rounds=${ROUNDS:-3}
# Debian's scipy and statsmodels belong to this interpreter, not to the first python3 on the PATH.
python=/usr/bin/python3
# The helpers the Python sides import are not to leave compiled copies in the source tree.
export PYTHONDONTWRITEBYTECODE=1
# Further folders for Octave's path (run_octave adds the built plug-ins and this folder itself).
octave_path=()
# Settings ("NAME=value") under which take_turns runs each Octave call once more, in a process of
# its own: a setting read when a process starts cannot change within it.
octave_also=()
# A command both sides run under (for example taskset -c 0,1 env OMP_NUM_THREADS=2, as on a
# machine of two cores); empty by default.
run_under=()

# peer_setup FILE...: each FILE must have been built into $build/octave; sets octave_dir and tmp, a
# temporary folder removed on exit.
peer_setup() {
    local file
    for file in "$@"; do
        if [[ ! -f $build/octave/$file ]]; then
            echo "no $build/octave/$file: build first (cmake --build $build)" >&2
            exit 1
        fi
    done
    octave_dir=$(cd "$build/octave" && pwd)
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
}

# run_octave CALL: runs CALL in Octave and adds what it prints to $tmp/results. Octave prints
# "error: ignoring const execution_exception& while preparing to exit" even when it succeeds:
# trust the exit status and drop that line.
run_octave() {
    local path="addpath('$octave_dir'); addpath('$here');" dir
    for dir in "${octave_path[@]}"; do
        path+=" addpath('$dir');"
    done
    if ! "${run_under[@]}" octave-cli --no-init-file --no-history -q --eval "$path $1" >"$tmp/octave.out" 2>"$tmp/octave.err"; then
        cat "$tmp/octave.out" "$tmp/octave.err" >&2
        echo "octave run failed" >&2
        exit 1
    fi
    grep -v 'ignoring const execution_exception& while preparing to exit' "$tmp/octave.err" >&2 || true
    cat "$tmp/octave.out" >>"$tmp/results"
}

# take_turns CALL PEER_ARGUMENT...: $rounds rounds of the Octave CALL, then "$python" with the
# PEER_ARGUMENTs, all they print gathered in a fresh $tmp/results. The machine's speed drifts: taking
# turns lets a slow spell hit both sides alike.
take_turns() {
    local call=$1 round
    shift
    : >"$tmp/results"
    for ((round = 0; round < rounds; ++round)); do
        run_octave "$call"
        for setting in "${octave_also[@]}"; do
            (export "$setting" && run_octave "$call")
        done
        "${run_under[@]}" "$python" "$@" >>"$tmp/results"
    done
}
