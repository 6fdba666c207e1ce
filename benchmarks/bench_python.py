#!/usr/bin/env python3
"""The Python package against C, in one run, on the stand-in's own bench:

1. CPU time (user + system) of a 1,000,000-sample scan at 250 kS/s into numpy
   (k5216a.Module(0) and Module.scan) against the same scan by the C tool
   (k5216a scan ... --out /dev/null, the whole process), per readout, as a
   ratio (goal <= 1.3); the Python figure leaves out the interpreter's start
   and the imports (numpy alone takes 0.2-0.3 s), which a session pays once,
   and the ratio of the whole Python process is shown beside it;
2. the time of a polled reading, Module.read and the bare ctypes call,
   against the same call from C (bench_polled_read): the per-call overhead.

    /usr/bin/python3 benchmarks/bench_python.py [build folder]   (default build/default)

Prints Markdown. Each program runs in a process of its own with a temporary
state folder (the default bench). Not part of the test run."""

import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else ROOT / "build" / "default"
BIN = BUILD / "bin"
SAMPLES = 1_000_000
RATE = 250000
CALLS = 20000
GOAL = 1.3
ROUNDS = 3

PYTHON_SCAN = f"""
import time
import k5216a
print("imported", time.process_time())
m = k5216a.Module(0)
s = m.scan(0, "10V", rate={RATE}, samples={SAMPLES}, readout="%s")
assert s.data.shape == ({SAMPLES}, 1)
"""

PYTHON_READS = f"""
import ctypes, time, k5216a
m = k5216a.Module(0)
lib = k5216a.capi.library()
m.read(0)
def timed(fn, rounds=5):
    best = None
    for _ in range(rounds):   # the best of five rounds: the machine may be busy with others
        w, c = time.perf_counter(), time.process_time()
        for _ in range({CALLS} // rounds):
            fn()
        n = {CALLS} // rounds
        t = ((time.perf_counter() - w) / n * 1e9, (time.process_time() - c) / n * 1e9)
        best = t if best is None or t[0] < best[0] else best
    return best
value = ctypes.c_float()
ref = ctypes.byref(value)
bare = timed(lambda: lib.orv_k5216A_ReadAI(0, 0, 0, ref))
read = timed(lambda: m.read(0))
print("bare %.1f %.1f" % bare)
print("read %.1f %.1f" % read)
"""


def child_times(argv, env, attempts=3):
    """Runs a program; returns (wall s, CPU s of user + system) of it alone.
    A run that fails (a scan overflowed on a machine busy with others) is
    made again, up to `attempts` times in all."""
    for attempt in range(attempts):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if r.returncode == 0:
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            return wall, cpu, r.stdout
    sys.exit(f"bench_python: {' '.join(map(str, argv[:3]))} failed {attempts} times (exit {r.returncode}):\n"
             f"{r.stderr}{r.stdout[-2000:]}")


def python_times(argv, env):
    """A Python scan: (wall s, CPU s of the whole process, CPU s after the imports)."""
    wall, cpu, out = child_times(argv, env)
    imported = float(out.split("imported", 1)[1].split()[0])
    return wall, cpu, cpu - imported


def environment(state):
    env = {k: v for k, v in os.environ.items() if k not in ("K5216A_BENCH", "K5216A_LIBRARY")}
    env["K5216A_STATE"] = state
    env["PYTHONPATH"] = str(ROOT / "python")
    return env


def main():
    tool = BIN / "k5216a"
    for needed in (tool, BIN / "bench_polled_read"):
        if not needed.is_file():
            sys.exit(f"bench_python: {needed} is not built (cmake --build --preset default)")
    with tempfile.TemporaryDirectory(prefix="k5216a-bench-python-") as state:
        env = environment(state)
        print("## Python package against C")
        print()
        print(f"A scan of {SAMPLES:,} samples of slot 0 channel 0 at {RATE} S/s (4 s of signal), one "
              "process each, CPU time = user + system (Init and the stand-in's real-time bench "
              "included): of the tool's whole process, which writes its CSV to /dev/null, and of "
              "the Python process after its imports (`Module(0)` and the scan), with the whole "
              "Python process beside it; the best of three runs taken in turns.")
        print()
        print("| readout | Python wall | Python CPU: scan | whole process | tool wall | tool CPU "
              "| CPU ratio: scan | whole process | goal | |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for readout in ("poll", "block", "irq"):
            python = [sys.executable, "-c", PYTHON_SCAN % readout]
            c_tool = [str(tool), "scan", "--slot", "0", "--channels", "0", "--rate", str(RATE), "--samples",
                      str(SAMPLES), "--readout", readout, "--out", os.devnull]
            # Each the best of three runs, taken in turns: other work on the
            # machine only ever adds CPU time.
            runs = [(python_times(python, env), child_times(c_tool, env)) for _ in range(ROUNDS)]
            pw, pc, pscan = min((r[0] for r in runs), key=lambda t: t[2])
            tw, tc, _ = min((r[1] for r in runs), key=lambda t: t[1])
            ratio = pscan / tc
            print(f"| {readout} | {pw:.2f} s | {pscan:.2f} s | {pc:.2f} s | {tw:.2f} s | {tc:.2f} s | {ratio:.2f} "
                  f"| {pc / tc:.2f} | {GOAL} | {'met' if ratio <= GOAL else '**missed**'} |")
        print()
        runs = [child_times([str(BIN / "bench_polled_read"), "0", "0", str(CALLS // 5)], env)[2] for _ in range(5)]
        c_wall, c_cpu = min(tuple(map(float, out.split()[1:3])) for out in runs)
        _, _, out = child_times([sys.executable, "-c", PYTHON_READS], env)
        lines = dict((l.split()[0], tuple(map(float, l.split()[1:]))) for l in out.splitlines())
        print(f"A polled reading (`orv_k5216A_ReadAI`, slot 0 channel 0, ±10 V): time per call, the best "
              f"of five rounds of {CALLS // 5:,} calls; overhead = the Python call's time minus the C call's.")
        print()
        print("| caller | wall per call | CPU per call | overhead (wall) |")
        print("|---|---:|---:|---:|")
        print(f"| C (bench_polled_read) | {c_wall / 1000:.2f} µs | {c_cpu / 1000:.2f} µs | |")
        for key, label in (("bare", "Python, the ctypes call (`capi`)"), ("read", "Python, `Module.read`")):
            w, c = lines[key]
            print(f"| {label} | {w / 1000:.2f} µs | {c / 1000:.2f} µs | {(w - c_wall) / 1000:+.2f} µs |")


if __name__ == "__main__":
    main()
