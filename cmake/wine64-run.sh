#!/usr/bin/env bash
# Runs a Windows program under Debian's wine64 with the prefix given first:
#   wine64-run.sh PREFIX program.exe args...
#   wine64-run.sh PREFIX --fresh    makes the prefix anew (once per test run)
#   wine64-run.sh PREFIX --stop     stops the prefix's wineserver
# A missing prefix is made first, under a lock, so tests may start in parallel.
set -euo pipefail
prefix=$1
shift
wine_dir=/usr/lib/wine
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install dialogs: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# Debian's user32.dll imports zlib1.dll, which libz-mingw-w64 installs outside wine's own folder.
export WINEDLLPATH=/usr/x86_64-w64-mingw32/lib${WINEDLLPATH:+:$WINEDLLPATH}

make_prefix() {
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine_dir/wine64" wineboot --init >/dev/null 2>&1 || true
      "$wine_dir/wineserver" --wait
      [ -f "$prefix/system.reg" ] || { echo "wine64-run.sh: no prefix made in $prefix" >&2; exit 1; }
    fi
  ) 9>"$prefix.lock"
}

case "${1:-}" in
  --fresh)
    "$wine_dir/wineserver" -k 2>/dev/null || true
    rm -rf "$prefix"
    make_prefix
    ;;
  --stop)
    "$wine_dir/wineserver" -k 2>/dev/null || true
    ;;
  *)
    make_prefix
    exec "$wine_dir/wine64" "$@"
    ;;
esac
