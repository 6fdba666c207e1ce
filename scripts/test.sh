#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the optimised build, the
# AddressSanitizer/UndefinedBehaviorSanitizer build, the ThreadSanitizer
# build of the threaded tests, the libFuzzer harness (clang), the Python
# package's tests, and the 32-bit Windows build (orv_k5216A.dll, ORVSDK.dll,
# the test programs) under wine.
# Usage: scripts/test.sh [linux|windows|all]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case "$what" in
  linux|windows|all) ;;
  *) echo "usage: $0 [linux|windows|all]" >&2; exit 2 ;;
esac
scripts/deps.sh "$what"

build() {
  echo "== $1: configure and build"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

# The Windows test programs run under wine in a prefix of their own, made for
# this run and removed after it. The wine server is started first, detached
# from this script's output, so that no wine service holds CTest's pipes open.
# wine's crash debugger is off (winedbg.exe disabled): a crashed program ends
# at once with the exception's status, which CTest fails (cmake/windows.cmake).
wine_ctest() {
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/k5216a-wine.XXXXXX")
  unset DISPLAY WAYLAND_DISPLAY
  trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i </dev/null >/dev/null 2>&1
  ctest --preset mingw
}

if [ "$what" != windows ]; then
  for preset in default asan; do
    build "$preset"
    echo "== $preset: tests"
    ctest --preset "$preset"
  done
  # Documentation: the HTML reference from the headers, every exported symbol
  # and parameter documented (a Doxygen warning fails the run).
  echo "== docs: reference (Doxygen, warnings as errors)"
  cmake --preset default -DK5216A_DOCS_WERROR=ON >/dev/null
  cmake --build --preset default --target docs
  # Robustness: the threaded and interrupt-driven tests under ThreadSanitizer,
  # and the libFuzzer harness (clang) for a fixed number of runs and seed.
  for preset in tsan fuzz; do
    start=$SECONDS
    build "$preset"
    echo "== $preset: tests"
    ctest --preset "$preset"
    echo "== $preset: build and tests took $((SECONDS - start)) s"
  done
fi

# The Python package (python/) on the default preset's library, with Debian's
# python3 and its numpy, pytest and matplotlib (not a python3 earlier on PATH).
if [ "$what" != windows ]; then
  start=$SECONDS
  echo "== python: tests"
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
  echo "== python: tests took $((SECONDS - start)) s"
fi

if [ "$what" != linux ]; then
  start=$SECONDS
  build mingw
  echo "== mingw: tests under wine"
  wine_ctest
  echo "== mingw: build and tests took $((SECONDS - start)) s"
fi
