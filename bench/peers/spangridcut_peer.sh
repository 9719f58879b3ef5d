#!/usr/bin/env bash
# spangridcut against its peers on the same points, in one run: the plug-in called from Octave,
# Octave's own vectorised code (where the full matrix fits), scipy's cKDTree and MDAnalysis's
# capped_distance (grid method). Prints best and median times and the ratios peer time / plug-in
# time, and fails unless the plug-in, cKDTree and Octave store the same pairs (count and index
# sums) and MDAnalysis, which computes in single precision, differs from cKDTree only in pairs at
# the cut-off.
#
# Cases (CASES, default the 20,000-point ones):
#   2d         20,000 x 20,000 uniform in a 1000-by-1000 square, cut-off 10 (about 125,000 pairs)
#   1d         20,000 x 20,000 uniform on [0, 1e6], cut-off 156.25
#   3d         20,000 x 20,000 uniform in a 1000-cube, cut-off 42 (about 118,000 pairs)
#   clustered  20,000 x 20,000 in 5 clusters (normal, spread 15) in 2-D, cut-off 2
#   3dclustered  20,000 x 20,000 in 5 clusters (normal, spread 15) in 3-D, cut-off 3.5
#   small      2,000 x 2,000 uniform in the unit square, 1% of the pairs (with Octave vectorised)
#   2d200k, 3d200k, clustered200k, 3dclustered200k
#              the same at 200,000 x 200,000 points and the same density (sides and spreads
#              grown by sqrt(10) in 2-D, cbrt(10) in 3-D): ten times the pairs
#   scaleM, scale3dM
#              M x M uniform at the density of 2d (side 1000 * sqrt(M / 20000)), cut-off 10, or of
#              3d (side 1000 * cbrt(M / 20000)), cut-off 42: the time should follow the result,
#              not M*M; "scaling" and "scaling3d" stand for M = 1,000, 10,000, 100,000 and
#              1,000,000, timed without peers (PEERS is empty for them)
#
# PEERS (default "scipy mdanalysis") names the Python peers to time.
#
# PREVIOUS=path/to/spangridcut.mex adds an earlier build of the plug-in (for example the all-pairs
# one before the grid, built from `git show 17077f1:geometry/spangridcut.cpp` and pair_filter.h
# with mkoctfile --mex) to the comparison, called as spangridcut_previous.
#
# TWO_CPUS (default: the two processors least busy over half a second; "none" to skip) runs each
# case once more on those two, as on a machine of two cores: both sides under taskset -c TWO_CPUS
# with OMP_NUM_THREADS=2, the peers scipy only; the table follows the one on all processors, and
# the plug-in must store the same pairs on both.
#
# Both sides run with GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864
# unless GLIBC_TUNABLES is set otherwise (ALLOCATOR=default: glibc's own settings): it keeps freed
# results for reuse. Without it, glibc hands every other large result fresh pages from the kernel
# (Octave's copy of the plug-in's result as well as scipy's arrays), whose faults on a virtual
# machine cost as much as the search itself and decide the median rather than either side.
#
# Run without make (after building):  bench/peers/spangridcut_peer.sh [BUILD_DIR]
# BUILD_DIR defaults to build/default in the repository. The machine's speed drifts, so Octave and
# scipy take turns for ROUNDS (default 3) rounds of REPS (default 5) repetitions each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/peer_common.sh" "$@"
reps=${REPS:-5}
cases=${CASES:-2d 1d 3d clustered 3dclustered small}
cases=${cases/scaling3d/scale3d1000 scale3d10000 scale3d100000 scale3d1000000}
cases=${cases/scaling/scale1000 scale10000 scale100000 scale1000000}
seed=20240601
peer_setup spangridcut.mex
if [[ ${ALLOCATOR:-} == default ]]; then
    unset GLIBC_TUNABLES
else
    export GLIBC_TUNABLES=${GLIBC_TUNABLES-glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864}
fi
echo "allocator: GLIBC_TUNABLES=${GLIBC_TUNABLES:-(the defaults of glibc)}"
echo

two_cpus=${TWO_CPUS:-$("$python" "$here/spangridcut_peer.py" least-busy 2)}
[[ $two_cpus == none ]] && two_cpus=

mkdir "$tmp/previous"
if [[ -n ${PREVIOUS:-} ]]; then
    cp "$PREVIOUS" "$tmp/previous/spangridcut_previous.mex"
fi
octave_path=("$tmp/previous")

for case in $cases; do
    M=20000 N=20000 vectorised=0 clustered=0 peers=${PEERS-scipy mdanalysis}
    case $case in
        2d) title="2-D uniform" dims=2 side=1000 cutoff=10 ;;
        1d) title="1-D uniform" dims=1 side=1000000 cutoff=156.25 ;;
        3d) title="3-D uniform" dims=3 side=1000 cutoff=42 ;;
        clustered) title="2-D clustered" dims=2 side=15 cutoff=2 clustered=1 ;;
        3dclustered) title="3-D clustered" dims=3 side=15 cutoff=3.5 clustered=1 ;;
        2d200k) title="2-D uniform" dims=2 side=3162.2776601683795 cutoff=10 M=200000 N=200000 ;;
        3d200k) title="3-D uniform" dims=3 side=2154.4346900318837 cutoff=42 M=200000 N=200000 ;;
        clustered200k) title="2-D clustered" dims=2 side=47.43416490252569 cutoff=2 clustered=1 M=200000 N=200000 ;;
        3dclustered200k)
            title="3-D clustered" dims=3 side=32.31652035047826 cutoff=3.5 clustered=1 M=200000 N=200000
            ;;
        small)
            title="2-D uniform, small" dims=2 side=1 M=2000 N=2000 vectorised=1
            # Disc of area 1% of the unit square; repr round-trips, so both sides read the same double.
            cutoff=$("$python" -c 'import math; print(repr(math.sqrt(0.01 / math.pi)))')
            ;;
        scale3d[0-9]*)
            M=${case#scale3d} N=${case#scale3d} dims=3 cutoff=42 title="3-D uniform, fixed density" peers=
            side=$("$python" -c "import math; print(repr(1000 * ($M / 20000) ** (1 / 3)))")
            ;;
        scale[0-9]*)
            M=${case#scale} N=${case#scale} dims=2 cutoff=10 title="2-D uniform, fixed density" peers=
            side=$("$python" -c "import math; print(repr(1000 * math.sqrt($M / 20000)))")
            ;;
        *) echo "unknown case $case" >&2; exit 1 ;;
    esac
    "$python" "$here/spangridcut_peer.py" points "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$seed" "$side" \
        "$clustered"
    take_turns "spangridcut_peer('$tmp/x1.bin', '$tmp/x2.bin', $M, $N, $dims, $cutoff, $reps, $vectorised);" \
        "$here/spangridcut_peer.py" peers "${peers:-none}" "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$cutoff" "$reps"
    "$python" "$here/spangridcut_peer.py" report "$title" "$M" "$N" "$cutoff" "$reps" "$rounds" <"$tmp/results"
    echo
    if [[ -n $two_cpus ]]; then
        grep -E '^octave_plugin_(nnz|sums) ' "$tmp/results" | sort -u >"$tmp/all_cpus"
        run_under=(taskset -c "$two_cpus" env OMP_NUM_THREADS=2)
        take_turns "spangridcut_peer('$tmp/x1.bin', '$tmp/x2.bin', $M, $N, $dims, $cutoff, $reps, 0);" \
            "$here/spangridcut_peer.py" peers "${peers:+scipy}" "$tmp/x1.bin" "$tmp/x2.bin" "$M" "$N" "$dims" "$cutoff" \
            "$reps"
        run_under=()
        "$python" "$here/spangridcut_peer.py" report "$title, on 2 CPUs ($two_cpus)" "$M" "$N" "$cutoff" "$reps" \
            "$rounds" <"$tmp/results"
        if ! cmp -s "$tmp/all_cpus" <(grep -E '^octave_plugin_(nnz|sums) ' "$tmp/results" | sort -u); then
            echo "the plug-in stores other pairs on 2 CPUs than on all" >&2
            exit 1
        fi
        echo
    fi
done
