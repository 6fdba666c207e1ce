#!/usr/bin/env bash
# benchmarks/run.sh - builds the benchmarks in the optimised preset, runs them all
# and prints the results as Markdown (benchmarks/RESULTS.md is its latest output):
#   1. instructions per sample of the three FIFO readers against a bare loop
#      making the same host calls, in one callgrind run (bench_fifo);
#   2. host calls per operation against the register protocol (bench_calls);
#   3. the module model's real-time factor at 250 kS/s (bench_sim);
#   4. wall time of the sleeping operations against their sleep floor
#      (bench_init);
#   5. what the tool's plot adds to a scan (bench_plot);
#   6. the Python package against C: a 1,000,000-sample scan's CPU time
#      against the tool's, a polled reading's time against C's
#      (bench_python.py);
#   7. a host call through the tracing host against a direct one, and a
#      250 kS/s scan while every host call is recorded (bench_tracer);
#   8. the stand-in host's own bench: a plain program's first reading, and
#      the EEPROM write-through (bench_autobench);
#   9. each readout at the controller's pace, 1 us per port access on one
#      bus, on 1 and 8 slots, against the bus limit (bench_scan_pace).
# Usage: benchmarks/run.sh [build folder]   (default: build/default)
# Not part of the test run.
set -euo pipefail
# A build folder given is taken from where the script was started; the
# script itself works from the source tree.
build=${1:-}
[ -n "$build" ] && build=$(realpath -m "$build")
cd "$(dirname "$0")/.."
build=${build:-$PWD/build/default}

cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target bench_fifo bench_calls bench_init bench_sim bench_plot bench_polled_read k5216a bench_autobench bench_scan_pace >/dev/null
bin=$(cd "$build/bin" && pwd)   # absolute: some steps run in a scratch folder
work=$(mktemp -d "${TMPDIR:-/tmp}/k5216a-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "# Benchmark results"
echo
echo "\`benchmarks/run.sh\` on $(nproc) cores of $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "$(c++ --version | head -1), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')."

# ---- 1. FIFO readers against bare loops, in instructions ------------------------------
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg.out" \
  "$bin/bench_fifo" >"$work/fifo.txt" 2>"$work/valgrind.txt"
samples=$(sed -n 's/^samples per section: //p' "$work/fifo.txt")
for f in "$work"/cg.out.*; do
  printf '%s\t%s\n' "$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")" "$(sed -n 's/^summary: //p' "$f")"
done >"$work/ir.tsv"
echo
echo "## FIFO readers: instructions per sample against a bare loop"
echo
echo "One callgrind run; each reader and a loop that makes exactly the same host calls (slot-base"
echo "lookup, status, count and data reads, checked call by call with the host's trace) read"
echo "$samples samples in blocks of 512 through the same stand-in host. \"fast\": a device whose FIFO"
echo "never runs dry and answers each read with one comparison, so the ratio is about the"
echo "library; \"model\": the k5216A module model with a FIFO filled by a scan."
echo
echo "| reader | device | library | bare loop | ratio | goal | |"
echo "|---|---|---:|---:|---:|---:|---|"
for reader in InISR ReadFIFO BlockMode; do
  goal=1.15
  [ "$reader" = InISR ] && goal=1.05
  for device in fast model; do
    lib=$(awk -F'\t' -v n="$reader/$device" '$1 == n { print $2 }' "$work/ir.tsv")
    raw=$(awk -F'\t' -v n="bare $reader/$device" '$1 == n { print $2 }' "$work/ir.tsv")
    awk -v r="$reader" -v d="$device" -v l="$lib" -v b="$raw" -v s="$samples" -v g="$goal" 'BEGIN {
      ratio = l / b
      printf "| %s | %s | %.1f | %.1f | %.3f | %.2f | %s |\n", r, d, l / s, b / s, ratio, g, (ratio <= g ? "met" : "**missed**")
    }'
  done
done

# ---- 2. host calls per operation ----------------------------------------------------
echo
echo "## Host calls per operation on the module model"
echo
"$bin/bench_calls"

# ---- 3. the model's real-time factor --------------------------------------------------
echo
echo "## Module model: real-time factor of a 250 kS/s scan"
echo
echo "Simulated seconds per wall second (bench_sim; goal 20 or more)."
echo
echo "| reader | real-time factor | |"
echo "|---|---:|---|"
"$bin/bench_sim" --benchmark_filter=RealTimeFactor --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"rtf\"") c = i; next }
           { gsub(/"/, "", $1); sub(/^BM_RealTimeFactor_/, "", $1); sub(/\/.*/, "", $1)
             printf "| %s | %.1f | %s |\n", $1, $c, ($c >= 20 ? "met" : "**missed**") }'
echo
echo "A reader that polls without pause moves the deterministic clock by 250 ns per port access,"
echo "so its factor cannot pass 250 ns over the wall time of one access (bench_sim's BM_StatusRead)."

# ---- 4. sleeping operations against their floor ------------------------------------------
echo
echo "## Operations that sleep: wall time against the sleep floor"
echo
echo "Each FIFO clear sleeps 2 x 10 ms; mean of 8 calls (bench_init)."
echo
echo "| operation | wall time (ms) | sleep floor (ms) | wall / floor |"
echo "|---|---:|---:|---:|"
"$bin/bench_init" --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { if ($i == "\"floor_ms\"") f = i; if ($i == "\"x_floor\"") x = i }; next }
           { gsub(/"/, "", $1); sub(/^BM_/, "", $1); sub(/\/.*/, "", $1)
             printf "| %s | %.1f | %d | %.3f |\n", $1, $3, $f, $x }'

# ---- 5. the tool's plot ------------------------------------------------------------------
echo
echo "## k5216a scan --plot: what a plot adds to its scan"
echo
echo "bench_plot: feeding the min/max envelope (2048 columns, four channels) one row at a time,"
echo "and drawing a full envelope of two units with gnuplot; goal: under 2 s for any length."
echo
echo "| step | time |"
echo "|---|---:|"
(cd "$work" && "$bin/bench_plot" --benchmark_format=csv 2>/dev/null) |
  awk -F, 'NR == 1 { next }
           { gsub(/"/, "", $1); sub(/^BM_/, "", $1); sub(/\/.*/, "", $1)
             printf "| %s | %.1f %s |\n", $1, $3, ($1 == "EnvelopeAdd" ? "ns per row" : "ms per picture") }'

# ---- 6. the Python package against C ----------------------------------------------------
echo
/usr/bin/python3 benchmarks/bench_python.py "$build"

# ---- 7. recording through the tracing host ------------------------------------------------
cmake --build "$build" --target bench_tracer >/dev/null
echo
echo "## Tracing host: a recorded host call against a direct one, and a 250 kS/s scan recorded"
echo
echo "The fastest of 5 rounds of 2,000,000 calls each, alternating, in one run; then a 2 s scan read"
echo "by ReadFIFO with the recording off and on (bench_tracer)."
echo
"$bin/bench_tracer"

# ---- 8. the stand-in host's own bench ------------------------------------------------------
echo
echo "## The stand-in host's own bench"
echo
echo "bench_autobench: a plain program (Init, one ReadAI), \`k5216a read\` and Python's \`Module(0).read\` spawned 21"
echo "times each on the automatic default bench, median from spawn to the arrival of the reading (and to"
echo "the exit); 400 EEPROM write cycles in real time, each stored"
echo "through to the state folder by a whole-image replace, against the cycle on the model (its"
echo "commit to the end of the library's acknowledge polling)."
echo
echo "| what | time | against | ratio |"
echo "|---|---:|---|---:|"
"$bin/bench_autobench"

# ---- 9. the readouts at the controller's pace ----------------------------------------------
echo
echo "## The readouts at the controller's pace"
echo
echo "bench_scan_pace (docs/controller-pace.md): the rate each readout sustains at 1 us per port access"
echo "against the bus limit, port accesses per sample x access time; goal: within 1.05."
echo
"$bin/bench_scan_pace" 2 1000 | tail -n +3
