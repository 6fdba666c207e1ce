#!/usr/bin/env bash
# The tool and the acquisition engine use the library as an application
# does, through orv_k5216A.h alone: their dynamic symbol tables ask for no
# host function of ORVSDK.h (_orv_*, orv_*) and nothing else of the host
# library.
#
#   tool_imports.sh SOURCE_DIR PROGRAM...
set -euo pipefail
export LC_ALL=C
src=$1
shift
host=$(grep -o 'ORVSDK_CALL [A-Za-z_][A-Za-z0-9_]*(' "$src/include/ORVSDK.h" | sed 's/ORVSDK_CALL //; s/($//' | sort)
[ "$(echo "$host" | wc -l)" -eq 11 ] || { echo "FAIL: include/ORVSDK.h does not declare 11 host functions"; exit 1; }
for program in "$@"; do
    undefined=$(nm -D --undefined-only "$program" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
    found=$( (comm -12 <(echo "$host") <(echo "$undefined"); echo "$undefined" | grep '^_orv_' || true) | sort -u)
    if [ -n "$found" ]; then
        echo "FAIL: $(basename "$program") imports host functions:" $found
        exit 1
    fi
    echo "$(basename "$program"): no host function imported"
done
