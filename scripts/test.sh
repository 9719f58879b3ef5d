#!/usr/bin/env bash
# Builds and runs every test: the unit tests, Octave integration tests, the Python module's
# tests (pytest, pip install into a throwaway venv) and corpus replays in the
# default build, then the unit tests and short fuzz runs under AddressSanitizer (with leak
# checking) and UndefinedBehaviorSanitizer in a clang build, then the tests labelled tsan under
# ThreadSanitizer, the 32-bit Windows plug-ins cross-built with mingw-w64 and inspected, and the
# 64-bit Windows tree (the acquisition plug-ins, their simulated vendor DLLs, the host as a DLL)
# run under wine64, the 32-bit Linux tree whose tests run under qemu-i386, and the 32-bit
# big-endian PowerPC tree whose tests run under qemu-ppc.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Rebuilds of the six trees go faster where ccache is installed; CI builds without it.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

cmake -S . -B build/default -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/default -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DMEXPLUGINS_SANITIZE=ON -DMEXPLUGINS_FUZZ=ON -DMEXPLUGINS_OCTAVE=OFF -DMEXPLUGINS_BENCH=OFF >/dev/null
cmake --build build/sanitize -j"$jobs"

# ThreadSanitizer: only the tests labelled tsan (host calls from threads, plug-ins with threads).
CC=clang CXX=clang++ cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug \
  -DMEXPLUGINS_TSAN=ON -DMEXPLUGINS_FUZZ=OFF -DMEXPLUGINS_OCTAVE=OFF -DMEXPLUGINS_BENCH=OFF >/dev/null
cmake --build build/tsan --target tsan_tests -j"$jobs"

cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake >/dev/null
cmake --build build/win32 -j"$jobs"

cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake >/dev/null
cmake --build build/win64 -j"$jobs"
cmake -S . -B build/i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/i386 -j"$jobs"
cmake -S . -B build/ppc -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/ppc -j"$jobs"

status=0
echo "== default build: unit, Octave, Python module and corpus replay tests"
(cd build/default && ctest -j"$jobs" --output-on-failure) || status=1
echo "== sanitizer build: unit tests under ASan/UBSan, fuzz runs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/sanitize && ctest -j"$jobs" --output-on-failure) || status=1
echo "== ThreadSanitizer build: tests labelled tsan"
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest -L tsan -j"$jobs" --output-on-failure) || status=1
echo "== 32-bit Windows build: what the Windows plug-ins export, import and hold"
(cd build/win32 && ctest -j"$jobs" --output-on-failure) || status=1
echo "== 64-bit Windows build: the acquisition tests under wine64"
(cd build/win64 && ctest -j"$jobs" --output-on-failure) || status=1
echo "== 32-bit Linux build under qemu-i386: unit tests and corpus replays"
(cd build/i386 && ctest -j"$jobs" --output-on-failure) || status=1
echo "== 32-bit big-endian PowerPC build under qemu-ppc: unit tests and corpus replays"
(cd build/ppc && ctest -j"$jobs" --output-on-failure) || status=1
exit $status
