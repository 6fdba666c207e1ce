#!/usr/bin/env python3
"""The guide's first Python program: open the modules of slots 0 and 2, take
polled readings, show the coefficients in use, and what an empty slot raises.

    python3 python/examples/guide_readings.py
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))   # used in place from python/

import k5216a  # noqa: E402


def main():
    m = k5216a.Module(0)                  # orv_k5216A_Init on slot 0
    print(m)
    volts = m.read(0, "10V")              # orv_k5216A_ReadAI
    raw = m.read_raw(0, "10V")            # orv_k5216A_ReadADRaw
    count = m.read_counts(0, "10V")       # orv_k5216A_ReadAIHex
    print(f"channel 0: {volts:.4f} V (raw {raw}, calibrated {count})")
    for name, c in m.coefficients.items():
        print(f"  {name:>5}  gain {c.gain}  offset {c.offset}")

    current = k5216a.Module(2)            # a current module reads mA
    print(f"slot 2 channel 0: {current.read(0, '20mA'):.3f} mA")

    try:
        k5216a.Module(5)
    except k5216a.NotModuleError as e:
        print(f"slot 5: {e.name} ({e.code}): {e.meaning}")


if __name__ == "__main__":
    main()
