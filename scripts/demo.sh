#!/usr/bin/env bash
# The README's main command: builds the driver library, the stand-in host and
# the k5216a tool, then runs the tool's demonstration on the simulated
# backplane: identification of three modules, polled readings, a short scan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh linux
cmake --preset default >/dev/null
cmake --build --preset default --target k5216a manpage   # all that cmake --install puts in place
code=0
build/default/bin/k5216a demo || code=$?
# The demo's "next:" commands call the tool by its name.
echo "(the tool is $PWD/build/default/bin/k5216a; to call it k5216a: export PATH=\"$PWD/build/default/bin:\$PATH\")"
echo "(its manual: man $PWD/build/default/docs/k5216a.1)"
exit "$code"
