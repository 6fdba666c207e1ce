#!/usr/bin/env bash
# Export and import tables of the Windows DLLs.
#
#   dll_tables.sh SOURCE_DIR [OBJDUMP DRIVER_DLL HOST_DLL [TOOL_EXE [HARDWARE_HOST_DLL [ENGINE_DLL]]]]
#
# Always: driver/core/orv_k5216A.def lists exactly the operations of tests/exports.txt,
# and host/ORVSDK.def exactly the host functions of include/ORVSDK.h.
# With a Windows build (objdump of the cross binutils and the two DLLs):
# - orv_k5216A.dll exports exactly the listed names, plain (no '_', no '@N');
# - it imports only from ORVSDK.dll and the system's own DLLs, and from
#   ORVSDK.dll only host functions of include/ORVSDK.h;
# - the stand-in ORVSDK.dll exports every host function under its plain name;
# - k5216a.exe (when given) imports only from orv_k5216A.dll,
#   orv_k5216A_acq.dll, the C++ run time DLLs it shares with the engine and
#   the system's DLLs: nothing of ORVSDK.dll, no host function (_orv_*, orv_*) from anywhere; it
#   uses only orv_k5216A.h and orv_k5216A_acq.h.
# - orv_k5216A_acq.dll (when given) imports only from orv_k5216A.dll, its C++
#   run time DLLs and the system's DLLs: nothing of the host.
# - the tests' hardware-mode ORVSDK.dll (when given) exports exactly the
#   host functions, as the controller's does, and imports only the C++ run
#   time DLLs it shares with the tool and the engine and the system's DLLs.
set -euo pipefail
export LC_ALL=C
src=$1
objdump=${2:-}
driver=${3:-}
host=${4:-}
tool=${5:-}
hardware=${6:-}
engine=${7:-}

# DLLs of the system the driver may import: the kernel and the C runtime.
system_dlls='^(kernel32|msvcrt)\.dll$'
# The C++ run time DLLs that the engine and the tool share, shipped beside them.
runtime_dlls='^(libstdc\+\+-6|libgcc_s_dw2-1|libwinpthread-1)\.dll$'

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Names of a list file or a .def EXPORTS section, one a line, sorted.
names_of_list() { grep -v '^#' "$1" | sed '/^[[:space:]]*$/d' | sort; }
names_of_def() {
    sed 's/;.*//' "$1" | awk '/^[[:space:]]*EXPORTS/ {on = 1; next} on && NF {print $1}' | sort
}
host_functions() { grep -o 'ORVSDK_CALL [A-Za-z_][A-Za-z0-9_]*(' "$src/include/ORVSDK.h" |
                   sed 's/ORVSDK_CALL //; s/($//' | sort; }

# Lines only in the first or only in the second sorted list.
same() {  # what, first-name, first-file, second-name, second-file
    local only
    only=$(comm -23 "$3" "$5"); [ -z "$only" ] || fail "$1: in $2, not in $4:" $only
    only=$(comm -13 "$3" "$5"); [ -z "$only" ] || fail "$1: in $4, not in $2:" $only
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
names_of_list "$src/tests/exports.txt" >"$tmp/operations"
names_of_def "$src/driver/core/orv_k5216A.def" >"$tmp/driver.def"
host_functions >"$tmp/host.h"
names_of_def "$src/host/ORVSDK.def" >"$tmp/host.def"

[ "$(wc -l <"$tmp/operations")" -eq 43 ] || fail "tests/exports.txt does not hold 43 names"
same "driver exports" tests/exports.txt "$tmp/operations" driver/core/orv_k5216A.def "$tmp/driver.def"
[ "$(wc -l <"$tmp/host.h")" -eq 11 ] || fail "include/ORVSDK.h does not declare 11 host functions"
same "host functions" include/ORVSDK.h "$tmp/host.h" host/ORVSDK.def "$tmp/host.def"

if [ -n "$driver" ]; then
    # "[   0] name" lines of the export name table.
    exports_of() {
        "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort
    }
    # "DLL function" for every import, from the "DLL Name:" sections.
    imports_of() {
        "$objdump" -p "$1" | awk '
            /^[[:space:]]*DLL Name:/ {dll = $3; next}
            /^[[:space:]]*$/ {dll = ""}
            dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+/ {print dll, $NF}'
    }

    exports_of "$driver" >"$tmp/driver.dll"
    same "orv_k5216A.dll exports" tests/exports.txt "$tmp/operations" orv_k5216A.dll "$tmp/driver.dll"

    imports_of "$driver" >"$tmp/imports"
    [ -s "$tmp/imports" ] || fail "orv_k5216A.dll: no import table read"
    for dll in $(cut -d' ' -f1 "$tmp/imports" | sort -u); do
        [ "$dll" = ORVSDK.dll ] || echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls" ||
            fail "orv_k5216A.dll imports from $dll"
    done
    awk '$1 == "ORVSDK.dll" {print $2}' "$tmp/imports" | sort >"$tmp/host.imports"
    [ -s "$tmp/host.imports" ] || fail "orv_k5216A.dll imports nothing from ORVSDK.dll"
    unknown=$(comm -23 "$tmp/host.imports" "$tmp/host.h")
    [ -z "$unknown" ] || fail "orv_k5216A.dll imports from ORVSDK.dll what is no host function:" $unknown

    exports_of "$host" >"$tmp/host.dll"
    missing=$(comm -23 "$tmp/host.h" "$tmp/host.dll")
    [ -z "$missing" ] || fail "ORVSDK.dll does not export:" $missing

    echo "orv_k5216A.dll: $(wc -l <"$tmp/driver.dll") exports;" \
         "imports from $(cut -d' ' -f1 "$tmp/imports" | sort -u | tr '\n' ' ')" \
         "($(wc -l <"$tmp/host.imports") host functions)"

    if [ -n "$tool" ]; then
        imports_of "$tool" >"$tmp/tool.imports"
        [ -s "$tmp/tool.imports" ] || fail "k5216a.exe: no import table read"
        for dll in $(cut -d' ' -f1 "$tmp/tool.imports" | sort -u); do
            [ "$dll" = orv_k5216A.dll ] || [ "$dll" = orv_k5216A_acq.dll ] || echo "$dll" | grep -Eq "$runtime_dlls" ||
                echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls" || fail "k5216a.exe imports from $dll"
        done
        unknown=$(awk '{print $2}' "$tmp/tool.imports" | sort | comm -12 - "$tmp/host.h")
        [ -z "$unknown" ] || fail "k5216a.exe imports host functions:" $unknown
        unknown=$(awk '$2 ~ /^_orv_/ {print $2}' "$tmp/tool.imports")
        [ -z "$unknown" ] || fail "k5216a.exe imports:" $unknown
        echo "k5216a.exe: imports from $(cut -d' ' -f1 "$tmp/tool.imports" | sort -u | tr '\n' ' ')"
    fi

    if [ -n "$hardware" ]; then
        exports_of "$hardware" >"$tmp/hardware.dll"
        same "hardware-mode ORVSDK.dll exports" include/ORVSDK.h "$tmp/host.h" ORVSDK.dll "$tmp/hardware.dll"
        imports_of "$hardware" >"$tmp/hardware.imports"
        [ -s "$tmp/hardware.imports" ] || fail "hardware-mode ORVSDK.dll: no import table read"
        for dll in $(cut -d' ' -f1 "$tmp/hardware.imports" | sort -u); do
            echo "$dll" | grep -Eq "$runtime_dlls" ||
                echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls" || fail "hardware-mode ORVSDK.dll imports from $dll"
        done
        echo "hardware-mode ORVSDK.dll: $(wc -l <"$tmp/hardware.dll") exports;" \
             "imports from $(cut -d' ' -f1 "$tmp/hardware.imports" | sort -u | tr '\n' ' ')"
    fi

    if [ -n "$engine" ]; then
        imports_of "$engine" >"$tmp/engine.imports"
        [ -s "$tmp/engine.imports" ] || fail "orv_k5216A_acq.dll: no import table read"
        for dll in $(cut -d' ' -f1 "$tmp/engine.imports" | sort -u); do
            [ "$dll" = orv_k5216A.dll ] || echo "$dll" | grep -Eq "$runtime_dlls" ||
                echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls" || fail "orv_k5216A_acq.dll imports from $dll"
        done
        echo "orv_k5216A_acq.dll: imports from $(cut -d' ' -f1 "$tmp/engine.imports" | sort -u | tr '\n' ' ')"
    fi
fi
[ $failed -eq 0 ] && echo "DLL tables: OK"
exit $failed
