#!/bin/bash
# console_text.sh WINE K5216A_EXE: the tool's text on a console as written.
# wine on a terminal gives a Windows program a console, as a Windows console
# window does; script(1) (util-linux) makes the terminal. A console shows
# "±10 V" and "µs", not "Â±10 V" as the C run time's bytes read in the
# console's code page, and a file name of the command line as typed; a file
# or a pipe keeps the bytes as written.
set -u
wine=$1 tool=$(realpath "$2")
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export K5216A_STATE="Z:$state"
fail=0
check() {   # what, text, expected part
  case "$2" in
    *"$3"*) ;;
    *) echo "FAIL: $1: no \"$3\" in:"; printf '%s\n' "$2"; fail=1 ;;
  esac
  case "$2" in
    *"Â"*|*"┬"*) echo "FAIL: $1: text in another code page:"; printf '%s\n' "$2"; fail=1 ;;
  esac
}
# (wine draws the console on the terminal with cursor sequences, left out here)
on_console() { script -qec "$*" /dev/null </dev/null | tr -d '\r' | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g'; }
check "read on a console (stdout)" "$(on_console "$wine" "$tool" read --slot 0 --channel 0)" \
      "slot 0 channel 0, ±10 V, calibrated"
check "info on a console (stdout)" "$(on_console "$wine" "$tool" info --slot 0)" "port access "
check "info on a console (stdout)" "$(on_console "$wine" "$tool" info --slot 0)" " µs ("
check "a scan's summary on a console (stderr)" \
      "$(on_console "$wine" "$tool" scan --slot 0 --channels 0 --rate 1000 --samples 10 ">/dev/null")" "±10 V     1.25000"
# A name from the command line comes in the system's code page, and shows as typed.
cd "$state"
check "a file name on a console" \
      "$(on_console "$wine" "$tool" scan --slot 0 --channels 0 --rate 1000 --samples 5 --out März.csv)" "März.csv"
case "$(on_console "$wine" "$tool" scan --slot 0 --channels 0 --rate 1000 --samples 5 --out März.csv)" in
  *$'\xef\xbf\xbd'*) echo "FAIL: a file name on a console: a replacement character"; fail=1 ;;
esac
cd - >/dev/null
check "read into a pipe" "$("$wine" "$tool" read --slot 0 --channel 0 | tr -d '\r')" "slot 0 channel 0, ±10 V"
[ "$fail" = 0 ] && echo "the tool's text shows as written on a console and in a pipe"
exit "$fail"
