#!/usr/bin/env bash
# The steps of docs/windows.md and of the guide's "Taking a program to the
# controller", done as written: the stripped install, a C program built with
# mingw-w64 against the installed import libraries and against the DLL in the
# build, the acquisition engine from C, the installed k5216a.exe, and a
# controller's folder (the program beside orv_k5216A.dll, with a host library
# of the 11 functions alone), each run under wine on the default bench.
# Usage: install_check_windows.sh BUILD_DIR SOURCE_DIR CC OBJDUMP DLLTOOL WINE
set -euo pipefail
build=$1 source=$2 cc=$3 objdump=$4 dlltool=$5 wine=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/k5216a-install-win.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export K5216A_STATE="Z:$work/state" K5216A_BENCH=
fail() { echo "FAIL: $*"; exit 1; }
run() { "$wine" "$@" | tr -d '\r'; }

echo "== cmake --install --strip"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
for f in bin/orv_k5216A.dll bin/orv_k5216A_acq.dll bin/ORVSDK.dll bin/k5216a.exe bin/libstdc++-6.dll \
         bin/libgcc_s_dw2-1.dll bin/libwinpthread-1.dll include/orv_k5216A.h include/orv_k5216A_acq.h \
         lib/liborv_k5216A.dll.a lib/liborv_k5216A_acq.dll.a; do
  test -f "$prefix/$f" || fail "not installed: $f"
done
# What docs/windows.md says of the sizes once stripped.
size_kb() { echo $(( $(stat -c %s "$1") / 1024 )); }
driver_kb=$(size_kb "$prefix/bin/orv_k5216A.dll") tool_kb=$(size_kb "$prefix/bin/k5216a.exe")
[ "$driver_kb" -lt 200 ] || fail "orv_k5216A.dll is $driver_kb KB stripped"
[ "$tool_kb" -lt 4096 ] || fail "k5216a.exe is $tool_kb KB stripped"

echo "== a C program against the installed import library (mingw-w64)"
"$cc" "$source/examples/first_program.c" -I"$prefix/include" -L"$prefix/lib" -lorv_k5216A -o "$prefix/bin/first.exe"
run "$prefix/bin/first.exe" | grep "first pair" || fail "first.exe"

echo "== the acquisition engine from C"
"$cc" "$source/examples/record_two_modules.c" -I"$prefix/include" -L"$prefix/lib" -lorv_k5216A_acq -lorv_k5216A \
      -o "$prefix/bin/record.exe"
(cd "$work" && run "$prefix/bin/record.exe" run.csv) | tee "$work/record.txt"
grep -q "slot 1: 25000 samples, complete" "$work/record.txt" || fail "record.exe run.csv"
test "$(wc -l <"$work/run-slot1.csv")" -eq 12501 || fail "run-slot1.csv does not hold 12500 rows"
# Its default output here: CSV, which this build writes.
(cd "$work" && run "$prefix/bin/record.exe") | grep -q "slot 0: 25000 samples, complete" || fail "record.exe"
test -f "$work/two_modules-slot0.csv" || fail "record.exe wrote no two_modules-slot0.csv"

echo "== the installed tool"
run "$prefix/bin/k5216a.exe" info --slot 0 | grep "slot 0: voltage module" || fail "k5216a.exe info"

echo "== built against the DLL in the build (the guide's command line)"
mkdir "$work/guide"
"$cc" "$source/examples/first_program.c" -I"$source/include" -L"$build/bin" -lorv_k5216A -o "$work/guide/first.exe"
cp "$build"/bin/*.dll "$work/guide/"   # every DLL of the build's bin folder beside it
run "$work/guide/first.exe" | grep "first pair" || fail "first.exe beside the build's DLLs"

echo "== an import library made from the list of exports (as lib /def: does for Visual C++)"
"$dlltool" --input-def "$source/driver/core/orv_k5216A.def" --output-lib "$work/guide/from_def.a"
"$cc" "$source/examples/first_program.c" -I"$source/include" "$work/guide/from_def.a" -o "$work/guide/first_def.exe"
run "$work/guide/first_def.exe" | grep "first pair" || fail "first.exe linked against the .def's import library"

echo "== the import library that docs/windows.md names"
test -f "$build/driver/liborv_k5216A.dll.a" || fail "no build/mingw/driver/liborv_k5216A.dll.a"

echo "== a controller's folder: the program and orv_k5216A.dll, no run time DLL"
controller=$work/controller
mkdir "$controller"
cp "$prefix/bin/first.exe" "$prefix/bin/orv_k5216A.dll" "$controller/"
# The host library of the folder stands for the controller's; what it needs
# itself goes with it, nothing that the program or the driver needs.
cp "$build/hardware/ORVSDK.dll" "$build/hardware/libstdc++-6.dll" "$build/hardware/libgcc_s_dw2-1.dll" \
   "$build/hardware/libwinpthread-1.dll" "$controller/"
"$objdump" -p "$controller/first.exe" "$controller/orv_k5216A.dll" |
  grep "DLL Name" | grep -v -i -E "KERNEL32.dll|msvcrt.dll|ORVSDK.dll|orv_k5216A.dll" && fail "more DLLs imported"
run "$controller/first.exe" | grep "first pair" || fail "first.exe in the controller's folder"
echo "every step of the Windows documentation works as written"
