#!/usr/bin/env bash
# Runs a command with DISPLAY set to a fresh Xvfb server on a free display number, and stops
# the server afterwards. Tests that open windows run under it, each with its own server; the
# server does not reset when its last client leaves, so a test may connect again at once.
set -euo pipefail
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
pid=$!
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  sleep 0.05
done
number=$(head -n 1 "$dir/display")
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
