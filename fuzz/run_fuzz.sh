#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR SECONDS: fuzzes from the seeds for SECONDS; new inputs go to a
# scratch directory, so the committed corpus changes only by hand.
set -euo pipefail
target=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$scratch" "$seeds"
