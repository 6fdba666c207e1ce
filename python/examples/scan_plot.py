#!/usr/bin/env python3
"""Scans two channels of a k5216A module and saves a plot of them.

    python3 python/examples/scan_plot.py [--slot 0] [--channels 0,1] [--rate 2000]
                                         [--samples 1000] [--out scan.png]

On a PC it runs on the stand-in host's simulated bench (the k5216a tool's
bench and state folder)."""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))   # used in place from python/

import matplotlib

matplotlib.use("Agg")   # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402

import k5216a  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--slot", type=int, default=0)
    p.add_argument("--channels", default="0,1", help="two channels, e.g. 0,1")
    p.add_argument("--range", default=None, help="10V, 5V, 2.5V, 1.25V or 20mA (default: the module's first)")
    p.add_argument("--rate", type=float, default=2000.0, help="conversions per second, shared by the channels")
    p.add_argument("--samples", type=int, default=1000, help="samples per channel")
    p.add_argument("--readout", default="irq", choices=["poll", "block", "irq"])
    p.add_argument("--out", default="scan.png")
    a = p.parse_args()
    channels = [int(c) for c in a.channels.split(",")]

    with k5216a.Module(a.slot) as m:
        scan = m.scan(channels, a.range, rate=a.rate, samples=a.samples, readout=a.readout)

    fig, ax = plt.subplots(figsize=(9, 4.5))
    for col, ch in enumerate(scan.channels):
        ax.plot(scan.time, scan.data[:, col], label=f"channel {ch} ({scan.ranges[col].label})", linewidth=1)
    ax.set_xlabel("time (s)")
    ax.set_ylabel(scan.units[0])
    ax.set_title(f"k5216A slot {a.slot}: {m.kind} module, {scan.channel_rate:.1f} Hz per channel")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0))
    fig.savefig(a.out, dpi=100, bbox_inches="tight")
    print(f"slot {a.slot}: {len(scan)} samples of channels {a.channels} at {scan.rate:.3f} Hz "
          f"({scan.channel_rate:.3f} Hz per channel) -> {a.out}")


if __name__ == "__main__":
    main()
