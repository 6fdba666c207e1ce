#!/usr/bin/env bash
# Builds the library and runs the k5216a tool on the simulated backplane.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh linux
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/bin/k5216a ]; then
  exec build/default/bin/k5216a demo
else
  exec build/default/bin/read_channel
fi
