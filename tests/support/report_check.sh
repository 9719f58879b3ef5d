#!/usr/bin/env bash
# Checks what ctest reports for the probe's test programs: a test that runs passes; one whose
# name the filter no longer finds (renamed) or whose program holds none (all deleted) fails; one
# that skips itself is reported as skipped, not passed.
#   report_check.sh CTEST DIRECTORY
set -uo pipefail
output=$("$1" --test-dir "$2" 2>&1)
status=0
expect() {
  if ! grep -Eq "Test +#[0-9]+: $1 \.+ *$2" <<<"$output"; then
    echo "report_check.sh: $1 is not reported as $2" >&2
    status=1
  fi
}
expect probe_passes 'Passed'
expect probe_renamed '\*\*\*Failed'
expect probe_deleted '\*\*\*Failed'
expect probe_skips '\*\*\*Skipped'
[ "$status" = 0 ] || printf '%s\n' "$output" >&2
exit $status
