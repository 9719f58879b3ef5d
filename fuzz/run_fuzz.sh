#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR SECONDS: fuzzes from the seeds for SECONDS; new inputs go to a
# scratch directory, so the committed corpus changes only by hand. The random seed is fixed
# (MEXPLUGINS_FUZZ_SEED, default 1) so that a test run can be repeated; a crashing input is kept
# in fuzz-artifacts/ beside where the test ran, to become a seed and a regression test.
set -euo pipefail
target=$1 seeds=$2 seconds=$3
artifacts="$PWD/fuzz-artifacts/$(basename "$target")"
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$target" -seed="${MEXPLUGINS_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$seeds"
