#!/usr/bin/env bash
# benchmarks/acq_scale.sh - scans of 1, 2, 4 and 8 slots at 250 kS/s each, 4
# channels, through the acquisition engine: the k5216a tool to CSV and to
# HDF5, the Python package (to the same files, and into numpy arrays), each
# against the floor (benchmarks/scan_floor.cpp: the engine's library calls for
# the same slots, the samples thrown away). For every run: samples lost, CPU
# time (user + system, the simulated modules and the stand-in host
# included) as a ratio to the floor's, the ns per sample beyond the floor,
# peak resident memory; and CPU at 8 slots against 1 slot. Prints Markdown.
# Runs at real time: the samples of a run (all slots together) take
# SAMPLES / (slots x 250000) s.
# Usage: benchmarks/acq_scale.sh [samples] [readouts] [slot counts]
#   default: 100000000 "poll block irq" "1 2 4 8"; a quick check:
#   benchmarks/acq_scale.sh 4000000 irq "1 8"
# With ACQ_SCALE_SIDE_BY_SIDE=1 the runs of one slot count go side by side
# (each with its own state folder and files), the floor among them: 10^8
# samples take 13 minutes where one run after another takes 4 hours. The
# machine needs the cores for it (18 runs; at 8 slots about 7 cores) and
# the disk (10^8 samples: 1.1 GB per CSV, 0.7 GB per HDF5 file, 11 GB in all).
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
samples=${1:-100000000}
readouts=${2:-poll block irq}
counts=${3:-1 2 4 8}
channels=4
rate=250000
build=build/default
cmake --build "$build" --target k5216a scan_floor orv_k5216A_acq >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/k5216a-acqscale.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A copy of the programs and libraries, so that a rebuild meanwhile changes
# no run (the search path comes before the programs' own).
cp "$build/bin/k5216a" "$build/bin/scan_floor" "$build"/bin/lib*.so "$work/"
export LD_LIBRARY_PATH=$work K5216A_LIBRARY=$work/liborv_k5216A.so
# Eight voltage modules, four signals each.
/usr/bin/python3 - "$work/bench.json" <<'PY'
import json, sys
modules = [{"slot": s, "serial": 3001 + s,
            "inputs": [{"input": i, "kind": "sine", "amplitude": 4, "hz": 10 + i} for i in range(4)]}
           for s in range(8)]
json.dump({"version": 1, "modules": modules}, open(sys.argv[1], "w"))
PY
export K5216A_BENCH=$work/bench.json   # the bench every program plugs
side_by_side=${ACQ_SCALE_SIDE_BY_SIDE:-0}

# run NAME COMMAND...: under /usr/bin/time, with a state folder of its own;
# "wall user sys rss exit lost" into NAME.r. An argument that starts with @OUT@ has it replaced by
# the run's own output file stem.
run() {
  local name=$1
  shift
  local code=0
  local args=("${@/#@OUT@/$work/$name}")
  K5216A_STATE=$work/state-$name /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" "${args[@]}" \
    >"$work/$name.out" 2>&1 || code=$?
  local lost
  # "lost N" adds N (the floor's and Python's slots that ended early, the
  # tool's samples); any other "lost ..." line (the tool's overflow or stall
  # of a slot) counts 1.
  lost=$(awk 'tolower($0) ~ /^lost/ { if ($0 ~ /^lost[ \t]+[0-9]+[ \t]*$/) s += $2; else s += 1 }
              END { print s + 0 }' "$work/$name.out")
  echo "$(tail -1 "$work/$name.time") $code $lost" >"$work/$name.r"
  rm -rf "$work/$name"*.csv "$work/$name"*.h5 "$work/state-$name"
}
# launch NAME COMMAND...: run, in the background when side by side.
launch() {
  if [ "$side_by_side" = 1 ]; then run "$@" & else run "$@"; fi
}

# What Python spends to start and import the package, in every Python run.
run pyimport /usr/bin/python3 -c "import sys; sys.path.insert(0, 'python'); import k5216a"
for n in $counts; do
  per_slot=$((samples / n))
  rows=$((per_slot / channels))
  slots=$(seq -s, 0 $((n - 1)))
  for readout in $readouts; do
    launch "floor-$n-$readout" "$work/scan_floor" "$n" "$channels" "$rate" $((rows * channels)) "$readout"
    for fmt in csv h5; do
      launch "tool-$n-$readout-$fmt" "$work/k5216a" scan --slot "$slots" --channels 0,1,2,3 --ranges 10V \
        --rate "$rate" --samples "$rows" --readout "$readout" --out "@OUT@.$fmt"
      launch "python-$n-$readout-$fmt" /usr/bin/python3 benchmarks/acq_python.py "$n" "$channels" "$rate" "$rows" \
        "$readout" "@OUT@.$fmt"
    done
    launch "arrays-$n-$readout" /usr/bin/python3 benchmarks/acq_python.py "$n" "$channels" "$rate" "$rows" "$readout" -
  done
  wait
done

echo "# Scans of several slots through the acquisition engine"
echo
echo "\`benchmarks/acq_scale.sh $samples \"$readouts\" \"$counts\"\` on $(nproc) cores of" \
     "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), load average" \
     "$(cut -d' ' -f1-3 /proc/loadavg) at the end, commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')."
[ "$side_by_side" = 1 ] && echo "The runs of one slot count went side by side (ACQ_SCALE_SIDE_BY_SIDE=1)."
echo "$samples samples in all per run, $channels channels per slot at $rate Hz each. CPU = user + system"
echo "of the whole program (modules and host included); x floor = CPU / the floor's CPU for the same"
echo "slots and readout; ns/sample = (CPU - floor CPU) / samples. Goals: x floor <= 1.10, CSV <= 25 ns,"
echo "HDF5 <= 15 ns beyond the floor, peak RSS <= 64 MB, 0 lost; Python <= 1.10 x the tool."
read -r _ iu is _ _ _ <"$work/pyimport.r"
echo "Starting Python and importing the package takes $(awk -v u="$iu" -v s="$is" 'BEGIN { printf "%.2f", u + s }') s CPU of every"
echo "Python run (it weighs on short runs)."
echo
echo "lost: the samples the tool lost, or for a slot it names an overflow or stall 1; the floor's and"
echo "Python's slots that ended early."
echo
echo "| slots | readout | program | file | lost | exit | wall (s) | CPU (s) | x floor | ns/sample | x tool | peak RSS (MB) |"
echo "|---:|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
row() {   # row SLOTS READOUT PROGRAM FILE NAME
  local floor tool
  read -r _ fu fs _ _ _ <"$work/floor-$1-$2.r"
  local tu=0 ts=0
  if [ -f "$work/tool-$1-$2-$4.r" ]; then read -r _ tu ts _ _ _ <"$work/tool-$1-$2-$4.r"; fi
  read -r wall user sys rss code lost <"$work/$5.r"
  awk -v n="$1" -v r="$2" -v p="$3" -v f="$4" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" -v c="$code" \
      -v l="$lost" -v fu="$fu" -v fs="$fs" -v tu="$tu" -v ts="$ts" -v total="$samples" 'BEGIN {
    cpu = u + s; floor = fu + fs; tool = tu + ts
    xt = (p == "python" && tool > 0) ? sprintf("%.2f", cpu / tool) : ""
    printf "| %d | %s | %s | %s | %s | %s | %.1f | %.2f | %.2f | %.1f | %s | %.1f |\n", n, r, p, f, l, c, w, cpu,
           (floor > 0 ? cpu / floor : 0), (cpu - floor) / total * 1e9, xt, m / 1024
  }'
}
for n in $counts; do
  for readout in $readouts; do
    row "$n" "$readout" floor - "floor-$n-$readout"
    for fmt in csv h5; do
      row "$n" "$readout" tool "$fmt" "tool-$n-$readout-$fmt"
      row "$n" "$readout" python "$fmt" "python-$n-$readout-$fmt"
    done
    row "$n" "$readout" "python arrays" - "arrays-$n-$readout"
  done
done
first=$(echo "$counts" | awk '{ print $1 }')
last=$(echo "$counts" | awk '{ print $NF }')
echo
echo "CPU per second of scan at $last slots against $first slot(s): $last / $first times the work per second"
echo "(goal for 8 against 1: <= 8.5 x, the cost growing linearly with the work):"
echo
echo "| readout | program | file | CPU/s ($first) | CPU/s ($last) | ratio | goal |"
echo "|---|---|---|---:|---:|---:|---:|"
for readout in $readouts; do
  for name in "floor-%s-$readout" "tool-%s-$readout-csv" "tool-%s-$readout-h5" "python-%s-$readout-csv" \
              "python-%s-$readout-h5" "arrays-%s-$readout"; do
    read -r aw au as _ _ _ <"$work/$(printf "$name" "$first").r"
    read -r bw bu bs _ _ _ <"$work/$(printf "$name" "$last").r"
    prog=${name%%-*}
    fmt=${name##*-}
    case $fmt in csv|h5) ;; *) fmt=- ;; esac
    awk -v r="$readout" -v p="$prog" -v f="$fmt" -v aw="$aw" -v a="$au $as" -v bw="$bw" -v b="$bu $bs" \
        -v k="$((last / first))" 'BEGIN {
      split(a, x, " "); split(b, y, " "); ca = (x[1] + x[2]) / aw; cb = (y[1] + y[2]) / bw
      printf "| %s | %s | %s | %.3f | %.3f | %.2f | %.1f |\n", r, p, f, ca, cb, (ca > 0 ? cb / ca : 0), k * 1.0625
    }'
  done
done
