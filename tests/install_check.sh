#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds the C first program
# out of the tree against that copy, once through CMake's find_package and
# once through pkg-config, and runs both on the stand-in's default bench.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/k5216a-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export K5216A_STATE=$work/state K5216A_BENCH=

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/orv_k5216A.h include/ORVSDK.h; do
  test -f "$prefix/$f" || { echo "not installed: $f"; exit 1; }
done

echo "== find_package(orv_k5216A)"
cmake -S "$source/tests/install" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DFIRST_PROGRAM_SOURCE="$source/examples/first_program.c" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/first_program"

echo "== pkg-config orv_k5216A"
pc_dir=$(dirname "$(find "$prefix" -name orv_k5216A.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs orv_k5216A)
# shellcheck disable=SC2086  # the flags are words
cc "$source/examples/first_program.c" $flags -o "$work/first_program_pc"
"$work/first_program_pc"

echo "== the installed tool"
test -f "$prefix/share/man/man1/k5216a.1" || { echo "not installed: share/man/man1/k5216a.1"; exit 1; }
env -u LD_LIBRARY_PATH "$prefix/bin/k5216a" info --slot 0
