"""The programming guide's Python programs run (docs/guide.md shows pieces of
them; tests/test_docs.cpp checks that each piece is in its program)."""

import os
import subprocess
import sys

from conftest import PACKAGE_ROOT


def run(program):
    r = subprocess.run([sys.executable, str(PACKAGE_ROOT / "examples" / program)], env=dict(os.environ),
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_readings_open_modules_read_and_name_an_empty_slot():
    out = run("guide_readings.py")
    assert "channel 0: 1.2500 V" in out
    assert "slot 2 channel 0:" in out and " mA" in out
    assert "slot 5: ORV_K5216A_ERR_NOT_MODULE (-1):" in out


def test_scan_takes_an_interrupt_scan_and_blocks():
    out = run("guide_scan.py")
    assert "1000 passes of 2 channels at 9615.4 Hz in all" in out
    assert "channel 0: mean +1.2500 V" in out
    assert "channel 3: 20000 samples in blocks" in out
