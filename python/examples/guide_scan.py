#!/usr/bin/env python3
"""The guide's BurstScan in Python: a scan read from the scan interrupt into
a numpy array, then a scan taken block by block as it arrives.

    python3 python/examples/guide_scan.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))   # used in place from python/

import k5216a  # noqa: E402


def main():
    m = k5216a.Module(0)
    data, t, rate = m.scan([0, 1], ["10V", "5V"], rate=10000, samples=1000, readout="irq")
    print(f"{data.shape[0]} passes of {data.shape[1]} channels at {rate:.1f} Hz in all")
    for col, ch in enumerate([0, 1]):
        print(f"channel {ch}: mean {data[:, col].mean():+.4f} V, "
              f"min {data[:, col].min():+.4f} V, max {data[:, col].max():+.4f} V")

    passes = 0
    for block in m.scan_blocks([3], "5V", rate=50000, samples=20000):
        passes += len(block)
    print(f"channel 3: {passes} samples in blocks")


if __name__ == "__main__":
    main()
