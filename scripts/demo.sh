#!/usr/bin/env bash
# Builds the plug-ins for Octave and runs the demo in a real Octave; the figures land in
# build/demo/ (or the folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
outdir=${1:-build/demo}
cmake -S . -B build/default -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/default -j"$(nproc)" --target octave_plugins
octave-cli --no-init-file --quiet --eval "addpath('build/default/octave'); addpath('demo'); demo_plugins('$outdir');"
