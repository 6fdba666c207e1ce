#!/usr/bin/env bash
# make_manpage.sh TOOL OUTPUT TAIL - writes the k5216a(1) manual page from
# the tool's own --help texts: the tool's, then each command's and each
# subcommand's, so that the page says what the built tool says. TAIL holds
# the sections the help does not carry (exit status, environment, files).
set -euo pipefail
tool=$1 out=$2 tail=$3
here=$(cd "$(dirname "$0")" && pwd)

subcommands() {
    awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [^ ]/ { print $1 }'
}

# The help of `k5216a WORDS...`, then that of each of its subcommands.
command_pages() {
    local help
    help=$("$tool" "$@" --help)
    printf '.SS "k5216a %s"\n' "$*"
    printf '%s\n' "$help" | awk -v top=0 -f "$here/help2roff.awk"
    for sub in $(printf '%s\n' "$help" | subcommands); do
        command_pages "$@" "$sub"
    done
}

version=$("$tool" --version | awk '{ print $NF }')
top_help=$("$tool" --help)
{
    printf '.TH K5216A 1 "" "k5216a %s" "User Commands"\n' "$version"
    printf '%s\n' "$top_help" | awk -v top=1 -f "$here/help2roff.awk"
    printf '.SH COMMANDS\n'
    for cmd in $(printf '%s\n' "$top_help" | subcommands); do
        command_pages "$cmd"
    done
    cat "$tail"
} >"$out.tmp"
mv "$out.tmp" "$out"
