"""Shared fixtures: the package is imported from this source tree, and every
test runs with a state folder of its own (K5216A_STATE), so the user's own
bench and EEPROM images are never touched."""

import json
import os
import sys
import tempfile
from pathlib import Path

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(PACKAGE_ROOT))

# The tests' own bench, in their own state folder; written before the library
# is loaded, as the stand-in host reads it at its first call.
_STATE = tempfile.TemporaryDirectory(prefix="k5216a-pytest-")
os.environ["K5216A_STATE"] = _STATE.name
BENCH = {
    "version": 1,
    "modules": [
        {"slot": 0, "module": "voltage", "wiring": "differential", "serial": 5001,
         "inputs": [{"input": 0, "kind": "dc", "level": 1.25},
                    {"input": 1, "kind": "sine", "amplitude": 4, "hz": 10},
                    {"input": 5, "kind": "counting"}, {"input": 6, "kind": "counting"}]},
        {"slot": 1, "module": "voltage", "wiring": "single-ended", "serial": 5002,
         "inputs": [{"input": 9, "kind": "dc", "level": -3.0}, {"input": 15, "kind": "counting"}]},
        {"slot": 2, "module": "current", "serial": 5003,
         "inputs": [{"input": 2, "kind": "dc", "level": 12.0}, {"input": 3, "kind": "counting"}]},
        # A FIFO of 64 samples, to overflow.
        {"slot": 3, "module": "voltage", "serial": 5004, "fifo_depth": 64,
         "inputs": [{"input": 0, "kind": "counting"}]},
        # Erased EEPROMs, for the tests that write them.
        {"slot": 4, "module": "voltage", "serial": 5005, "eeprom": "erased"},
        {"slot": 6, "module": "current", "serial": 5006, "eeprom": "erased"},
    ],
}
(Path(_STATE.name) / "bench.json").write_text(json.dumps(BENCH, indent=1))
os.environ["K5216A_BENCH"] = str(Path(_STATE.name) / "bench.json")

HEADER = PACKAGE_ROOT.parent / "include" / "orv_k5216A.h"


@pytest.fixture(scope="session")
def lib():
    from k5216a import capi
    return capi.library()


def counting_word(input, k):
    """The raw count of conversion k of a counting input (as int16)."""
    return ((input & 0xF) << 12 | (k & 0xFFF)) - (0x10000 if input & 0x8 else 0)


@pytest.fixture(scope="module")
def voltage():
    """Slot 0: a voltage module, 8 differential inputs (dc 1.25 V on 0,
    counting patterns on 5 and 6)."""
    import k5216a
    with k5216a.Module(0) as m:
        yield m


@pytest.fixture(scope="module")
def current():
    """Slot 2: a current module (12 mA on input 2, counting on 3)."""
    import k5216a
    with k5216a.Module(2) as m:
        yield m
