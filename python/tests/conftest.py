"""Shared fixtures: the package is imported from this source tree, and every
test runs with a state folder of its own (K5216A_STATE), so the user's own
bench and EEPROM images are never touched."""

import os
import sys
import tempfile
from pathlib import Path

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(PACKAGE_ROOT))

# Before the library is loaded: the stand-in host reads it on its first call.
_STATE = tempfile.TemporaryDirectory(prefix="k5216a-pytest-")
os.environ["K5216A_STATE"] = _STATE.name

HEADER = PACKAGE_ROOT.parent / "include" / "orv_k5216A.h"


@pytest.fixture(scope="session")
def lib():
    from k5216a import capi
    return capi.library()
