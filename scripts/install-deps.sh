#!/usr/bin/env bash
# Installs the Debian packages that are missing; does nothing when they are all there, so it is
# safe to run every time.
#   scripts/install-deps.sh demo   what `make demo` needs: a compiler, CMake, Octave, Xlib, gnuplot
#   scripts/install-deps.sh        that and everything `make test` needs besides
set -euo pipefail

# The demo: the plug-ins built for Octave (Xlib for lvcapture's live window), figures drawn
# through gnuplot with its fonts, no display.
demo_packages=(
  build-essential cmake make
  octave liboctave-dev                   # the real host: mkoctfile and the interpreter
  libx11-dev
  gnuplot-nox fonts-freefont-otf
)

test_packages=(
  pkg-config
  clang libclang-rt-14-dev llvm          # sanitizers, libFuzzer, symbolised reports, Microsoft names
  googletest libgtest-dev libbenchmark-dev
  python3 python3-scipy python3-statsmodels   # benchmark peers and reference values
  g++-mingw-w64-i686 binutils-mingw-w64-i686  # the 32-bit Windows build of the grabber plug-ins
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64   # the 64-bit Windows tree, run under Wine
  g++-i686-linux-gnu qemu-user                # the 32-bit Linux tree, run under qemu-i386
  g++-powerpc-linux-gnu                       # the 32-bit PowerPC tree, run under qemu-ppc
  pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-hypothesis python3-pip
  python3-dev python3-setuptools python3-wheel python3-venv git   # the Python module: build, pip install
  python3-mdanalysis                          # a 3-D cut-off search peer
  python3-build python3-distributed python3-joblib   # the Python module: sdist, dask and process-pool tests
  xvfb xdotool x11-apps                       # the live window: a headless X server, X input
)

case "${1:-all}" in
  demo) packages=("${demo_packages[@]}") ;;
  all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [demo|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
