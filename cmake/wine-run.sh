#!/bin/sh
# CTest's runner of the Windows programs (the toolchain's emulator):
#   wine-run.sh WINE PROGRAM [ARGS...]
# Runs the program under wine and passes wine's exit status on. A non-zero
# status is also said on stderr, so that a test that passes by its output
# (a GoogleTest program's final "[  PASSED  ]" line) still fails when the
# program ended badly after printing it.
wine=$1
shift
"$wine" "$@"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "wine-run: $1 exited with status $rc" >&2
fi
exit "$rc"
