#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds the C first program
# out of the tree against that copy, once through CMake's find_package and
# once through pkg-config, and runs both on the stand-in's default bench;
# and the engine's two-module example through pkg-config orv_k5216A_acq.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/k5216a-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export K5216A_STATE=$work/state K5216A_BENCH=

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/orv_k5216A.h include/orv_k5216A_acq.h include/ORVSDK.h; do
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

echo "== pkg-config orv_k5216A_acq: a program of the engine's"
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs orv_k5216A_acq)
# shellcheck disable=SC2086  # the flags are words
cc "$source/examples/record_two_modules.c" $flags -o "$work/record_two_modules_pc"
"$work/record_two_modules_pc" "$work/two_modules.csv"

echo "== the installed tool"
test -f "$prefix/share/man/man1/k5216a.1" || { echo "not installed: share/man/man1/k5216a.1"; exit 1; }
env -u LD_LIBRARY_PATH "$prefix/bin/k5216a" info --slot 0

echo "== the installed tool writes HDF5 through the engine's module beside it"
module=$(find "$prefix" -name 'liborv_k5216A_acq_hdf5.so')
test -n "$module" || { echo "not installed: liborv_k5216A_acq_hdf5.so"; exit 1; }
env -u LD_LIBRARY_PATH "$prefix/bin/k5216a" scan -s 0 --channels 0 --rate 2k --samples 4 --out "$work/x.h5" 2>/dev/null
test "$(head -c 4 "$work/x.h5" | od -An -c | tr -d ' ')" = '211HDF' || { echo "x.h5 is not an HDF5 file"; exit 1; }
echo "x.h5: HDF5 file"
# Without the module: one line that says what is missing, and no file.
mv "$module" "$work/"
if said=$(env -u LD_LIBRARY_PATH "$prefix/bin/k5216a" scan -s 0 --channels 0 --rate 2k --samples 4 \
              --out "$work/y.h5" 2>&1); then
  echo "a scan to HDF5 without the writer module succeeded"; exit 1
fi
echo "$said"
grep -q 'cannot load the HDF5 writer.*liborv_k5216A_acq_hdf5.so' <<<"$said" || { echo "no reason given"; exit 1; }
test "$(wc -l <<<"$said")" -eq 1 || { echo "more than one line"; exit 1; }
