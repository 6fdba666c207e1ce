#!/usr/bin/env bash
# benchmarks/tool_scan.sh - the k5216a tool's sustained scan at the module's top
# rate (250 kS/s, one channel) on the simulated bench, to CSV and to HDF5,
# read by polling and from the scan interrupt. For each run: samples lost,
# the tool's CPU time (user + system, the simulated module's included) as a
# ratio of the scan's wall time, and its peak resident memory; a short run
# of each beside it shows whether memory grows with the scan's length.
# Prints Markdown. Runs at real time: 10^8 samples take 400 s per run, and
# the runs go one after another unless --parallel is given.
# Usage: benchmarks/tool_scan.sh [samples] [--parallel]   (default 100000000)
# FIFO_DEPTH=N in the environment gives the bench's module a FIFO of N
# samples (the module's own: 8192, 32 ms at 250 kS/s) for a loaded machine.
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
samples=${1:-100000000}
parallel=${2:-}
build=build/default
cmake --build "$build" --target k5216a >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/k5216a-toolbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A copy of the program and its two libraries, so that a rebuild meanwhile
# changes no run (the search path comes before the program's own).
cp "$build/bin/k5216a" "$build/bin/liborv_k5216A.so" "$build/bin/libORVSDK.so" "$work/"
export LD_LIBRARY_PATH=$work
tool=$work/k5216a

# run NAME SAMPLES READOUT EXT: the tool under /usr/bin/time, output removed after.
run() {
  local name=$1 n=$2 readout=$3 ext=$4
  if [ -n "${FIFO_DEPTH:-}" ]; then
    "$tool" --state "$work/state-$name" bench set --slot 0 --fifo-depth "$FIFO_DEPTH" >/dev/null
  fi
  /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" \
    "$tool" --state "$work/state-$name" scan --slot 0 --channels 0 --rate 250000 --samples "$n" \
    --readout "$readout" --out "$work/$name.$ext" >"$work/$name.out" 2>&1 || true
  rm -f "$work/$name.$ext"
}

configs=()
for readout in poll irq; do
  for ext in csv h5; do
    configs+=("$readout $ext")
  done
done
pids=()
for c in "${configs[@]}"; do
  set -- $c
  run "short-$1-$2" 1000000 "$1" "$2"
  if [ "$parallel" = --parallel ]; then
    run "long-$1-$2" "$samples" "$1" "$2" &
    pids+=($!)
  else
    run "long-$1-$2" "$samples" "$1" "$2"
  fi
done
for p in "${pids[@]}"; do wait "$p"; done

echo "# k5216a scan at 250 kS/s"
echo
echo "\`benchmarks/tool_scan.sh $samples $parallel\` on $(nproc) cores of" \
     "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), load average" \
     "$(cut -d' ' -f1-3 /proc/loadavg) at the end, commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')," \
     "FIFO ${FIFO_DEPTH:-8192} samples."
echo "One channel on slot 0 at 250000 Hz; CPU = (user + system) / wall of the whole tool, the module"
echo "model and the stand-in host included. Goals: CPU ratio <= 0.10 (CSV), <= 0.05 (HDF5); peak"
echo "RSS <= 64 MB, flat in the scan's length."
echo
echo "| readout | file | samples | lost | wall (s) | CPU ratio | goal | peak RSS (MB) | RSS at 10^6 (MB) |"
echo "|---|---|---:|---|---:|---:|---:|---:|---:|"
for c in "${configs[@]}"; do
  set -- $c
  goal=0.10
  [ "$2" = h5 ] && goal=0.05
  lost=$(sed -n 's/^lost *//p' "$work/long-$1-$2.out" | head -1)
  # (a failed run's time file starts with a line about its exit status)
  read -r wall user sys rss < <(tail -1 "$work/long-$1-$2.time")
  read -r _ _ _ rss_short < <(tail -1 "$work/short-$1-$2.time")
  awk -v r="$1" -v f="$2" -v n="$samples" -v l="$lost" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" \
      -v ms="$rss_short" -v g="$goal" 'BEGIN {
    ratio = (u + s) / w
    printf "| %s | %s | %d | %s | %.1f | %.3f %s | %.2f | %.1f | %.1f |\n", r, f, n, l, w, ratio,
           (ratio <= g ? "" : "(missed)"), g, m / 1024, ms / 1024
  }'
done
