#!/usr/bin/env bash
# Builds the plug-ins for Octave in a tree of their own (build/octave: no tests, benchmarks or
# Python module, so only the demo's packages are needed) and runs the demo in a real Octave; the
# figures land in build/demo/ (or the folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
outdir=${1:-build/demo}
cmake -S . -B build/octave -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEXPLUGINS_TESTS=OFF \
  -DMEXPLUGINS_BENCH=OFF -DMEXPLUGINS_PYTHON=OFF >/dev/null
cmake --build build/octave -j"$(nproc)" --target octave_plugins
# No history: Octave would write it at exit into a folder a fresh home does not have yet.
octave-cli --no-init-file --no-history --quiet --eval "addpath('build/octave/octave'); addpath('demo'); demo_plugins('$outdir');"
