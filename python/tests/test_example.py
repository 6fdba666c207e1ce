"""The example scans two channels and saves a plot."""

import os
import subprocess
import sys

import pytest

from conftest import PACKAGE_ROOT

pytest.importorskip("matplotlib")


def test_scan_plot_saves_a_png(tmp_path):
    out = tmp_path / "scan.png"
    r = subprocess.run([sys.executable, str(PACKAGE_ROOT / "examples" / "scan_plot.py"), "--slot", "0",
                        "--channels", "0,1", "--rate", "4000", "--samples", "400", "--out", str(out)],
                       env=dict(os.environ), capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert "slot 0: 400 samples of channels 0,1" in r.stdout
    data = out.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 10000
