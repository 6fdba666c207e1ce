"""A scan of several slots through the Python package's Acquisition (the
acquisition engine), for benchmarks/acq_scale.sh: slots 0 .. SLOTS-1, channels
0 .. CHANNELS-1 at RATE per slot, ROWS passes each, to OUTPUT (the engine
writes it, as the tool does) or, with OUTPUT "-", read into numpy arrays and
thrown away. Prints "lost N" (slots that ended early).

Usage: python3 benchmarks/acq_python.py SLOTS CHANNELS RATE ROWS READOUT OUTPUT
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import k5216a  # noqa: E402


def main():
    slots, channels, rate, rows = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    readout, output = sys.argv[5], sys.argv[6]
    modules = [k5216a.Module(s) for s in range(slots)]
    scans = [k5216a.SlotScan(m, list(range(channels)), "10V", rate=rate, readout=readout) for m in modules]
    arrays = output == "-"
    with k5216a.Acquisition(scans, samples=rows, outputs=() if arrays else [output], ring=arrays) as acq:
        if arrays:
            for _ in acq:
                pass
        else:
            acq.wait()
        ended = [st for st in acq.status() if st.stop != "complete"]
    print(f"lost {len(ended)}")
    return 1 if ended else 0


if __name__ == "__main__":
    sys.exit(main())
