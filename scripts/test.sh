#!/usr/bin/env bash
# Builds and tests each tree in turn, and goes on after a tree fails:
#   default   the unit tests, Octave integration tests, the Python module's tests (pytest, pip
#             install into a throwaway venv) and corpus replays
#   sanitize  the unit tests and short fuzz runs under AddressSanitizer (with leak checking) and
#             UndefinedBehaviorSanitizer in a clang build
#   tsan      the tests labelled tsan under ThreadSanitizer
#   win32     the 32-bit Windows plug-ins cross-built with mingw-w64 and inspected
#   win64     the 64-bit Windows tree (the acquisition plug-ins, their simulated vendor DLLs, the
#             host as a DLL) run under wine64
#   i386      the 32-bit Linux tree (i686-linux-gnu-g++) whose tests run under qemu-i386
#   ppc       the 32-bit big-endian PowerPC tree whose tests run under qemu-ppc
# Ends with one line per tree (built or not, tests passed, failed and skipped), the tests that
# skipped themselves, and a total; exits non-zero if any tree failed to build or any test failed.
# The GoogleTest cases run are counted too, so that a test deleted from a program shows.
#   scripts/test.sh            every tree (as CI runs it)
#   scripts/test.sh TREE...    only the trees named
# Builds and tests run on every core; MEXPLUGINS_JOBS=N sets fewer.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${MEXPLUGINS_JOBS:-$(nproc)}
# Rebuilds go faster where ccache is installed; CI builds without it.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
all_trees=(default sanitize tsan win32 win64 i386 ppc)

# A tree's settings: title, environment of its configure and ctest runs, configure arguments,
# build target and ctest arguments. A new tree is one more entry here and in all_trees.
tree() {
  env=() target=all ctest_args=()
  case $1 in
    default) title="unit, Octave, Python module and corpus replay tests"
      configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    sanitize) title="unit tests under ASan/UBSan, fuzz runs"
      env=(CC=clang CXX=clang++ ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
      configure=(-DCMAKE_BUILD_TYPE=Debug -DMEXPLUGINS_SANITIZE=ON -DMEXPLUGINS_FUZZ=ON
                 -DMEXPLUGINS_OCTAVE=OFF -DMEXPLUGINS_BENCH=OFF) ;;
    tsan) title="tests labelled tsan under ThreadSanitizer"
      env=(CC=clang CXX=clang++ TSAN_OPTIONS=halt_on_error=1)
      configure=(-DCMAKE_BUILD_TYPE=Debug -DMEXPLUGINS_TSAN=ON -DMEXPLUGINS_FUZZ=OFF
                 -DMEXPLUGINS_OCTAVE=OFF -DMEXPLUGINS_BENCH=OFF)
      target=tsan_tests ctest_args=(-L tsan) ;;
    win32) title="what the 32-bit Windows plug-ins export, import and hold"
      configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake) ;;
    win64) title="the acquisition tests under wine64"
      configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake) ;;
    i386) title="unit tests and corpus replays under qemu-i386"
      configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
                 -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    ppc) title="unit tests and corpus replays on big-endian PowerPC under qemu-ppc"
      configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake
                 -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    *) return 1 ;;
  esac
}

trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=("${all_trees[@]}")
for name in "${trees[@]}"; do
  tree "$name" || { echo "test.sh: no tree '$name' (trees: ${all_trees[*]})" >&2; exit 2; }
done

summary=() skipped=() unbuilt=() failed_any=0 total_passed=0 total_failed=0 total_skipped=0
# Counts of a ctest run from its JUnit report: passed, failed, skipped, the GoogleTest cases run
# (so that a test deleted from a program shows), then the skipped tests.
count() {
  python3 - "$1" <<'EOF'
import re, sys, xml.etree.ElementTree as tree
cases = tree.parse(sys.argv[1]).getroot().iter("testcase")
passed = failed = gtests = 0
skips = []
for case in cases:
    status = case.get("status")
    if case.find("skipped") is not None or status == "disabled": skips.append(case.get("name"))
    elif status == "run": passed += 1
    else: failed += 1  # failed, timed out, or not run for want of its program
    out = case.find("system-out")
    for n in re.findall(r"\[==========\] Running (\d+) tests? from", (out.text or "") if out is not None else ""):
        gtests += int(n)
print(passed, failed, len(skips), gtests)
for name in skips: print(name)
EOF
}

for name in "${trees[@]}"; do
  tree "$name"
  dir=build/$name
  echo "== $name: $title"
  mkdir -p "$dir"
  if ! env "${env[@]}" cmake -S . -B "$dir" "${configure[@]}" >"$dir/configure.log" 2>&1 ||
     ! cmake --build "$dir" --target "$target" -j"$jobs" >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/configure.log" "$dir/build.log" 2>/dev/null
    summary+=("$name: not built (see $dir/configure.log, $dir/build.log)")
    unbuilt+=("$name")
    failed_any=1
    continue
  fi
  report=$PWD/$dir/ctest-junit.xml
  rm -f "$report"
  (cd "$dir" && env "${env[@]}" ctest -j"$jobs" --output-on-failure --output-junit "$report" "${ctest_args[@]}")
  if [ ! -s "$report" ]; then
    summary+=("$name: built, ctest gave no report")
    unbuilt+=("$name")
    failed_any=1
    continue
  fi
  mapfile -t counted < <(count "$report")
  read -r passed failed skips gtests <<<"${counted[0]}"
  for test in "${counted[@]:1}"; do skipped+=("$name: $test"); done
  summary+=("$name: built; $passed passed, $failed failed, $skips skipped ($gtests GoogleTest cases run)")
  total_passed=$((total_passed + passed)) total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skips))
  [ "$failed" = 0 ] || failed_any=1
done

echo "== summary"
printf '%s\n' "${summary[@]}"
if [ ${#skipped[@]} -gt 0 ]; then
  echo "Skipped tests (they skipped themselves; their output says why):"
  printf '  %s\n' "${skipped[@]}"
fi
[ ${#unbuilt[@]} -eq 0 ] || echo "Trees without test results (the run fails): ${unbuilt[*]}"
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit $failed_any
