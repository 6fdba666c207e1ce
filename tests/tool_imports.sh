#!/usr/bin/env bash
# The tool uses the library as an application does, through orv_k5216A.h
# alone: its dynamic symbol table asks for no host function of ORVSDK.h
# (_orv_*, orv_*) and nothing else of the host library.
#
#   tool_imports.sh SOURCE_DIR TOOL
set -euo pipefail
export LC_ALL=C
src=$1
tool=$2
host=$(grep -o 'ORVSDK_CALL [A-Za-z_][A-Za-z0-9_]*(' "$src/include/ORVSDK.h" | sed 's/ORVSDK_CALL //; s/($//' | sort)
[ "$(echo "$host" | wc -l)" -eq 11 ] || { echo "FAIL: include/ORVSDK.h does not declare 11 host functions"; exit 1; }
undefined=$(nm -D --undefined-only "$tool" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
found=$( (comm -12 <(echo "$host") <(echo "$undefined"); echo "$undefined" | grep '^_orv_' || true) | sort -u)
if [ -n "$found" ]; then
    echo "FAIL: $(basename "$tool") imports host functions:" $found
    exit 1
fi
echo "$(basename "$tool"): no host function imported"
