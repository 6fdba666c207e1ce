#!/usr/bin/env bash
# The tracing host library exports exactly the host functions of
# include/ORVSDK.h, under their plain names; the Windows DLL imports nothing
# but the system's kernel and C runtime (so it sits beside any application).
#
#   exports.sh SOURCE_DIR LIBRARY [OBJDUMP]   (OBJDUMP: the Windows DLL)
set -euo pipefail
export LC_ALL=C
src=$1 lib=$2 objdump=${3:-}
want=$(grep -o 'ORVSDK_CALL [A-Za-z_][A-Za-z0-9_]*(' "$src/include/ORVSDK.h" | sed 's/ORVSDK_CALL //; s/($//' | sort)
if [ -z "$objdump" ]; then
    got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBVRi]$/ {print $3}' | sort)
else
    got=$("$objdump" -p "$lib" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^[[:space:]]*\[/ {print $NF} on && /^$/ {on = 0}' | sort)
    imports=$("$objdump" -p "$lib" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
    extra=$(echo "$imports" | grep -Ev '^(kernel32|msvcrt)\.dll$' || true)
    if [ -n "$extra" ]; then echo "FAIL: $lib imports $extra"; exit 1; fi
fi
if [ "$got" != "$want" ]; then
    echo "FAIL: $lib exports"; diff <(echo "$want") <(echo "$got") || true; exit 1
fi
echo "ok: $lib exports exactly the $(echo "$want" | wc -l) host functions"
