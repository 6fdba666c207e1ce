"""k5216a: the k5216A analog-input module from Python, scans as numpy arrays.

>>> import k5216a
>>> m = k5216a.Module(0)                       # orv_k5216A_Init on slot 0
>>> m.read(0, "10V")                           # one polled reading, in V
>>> data, t, rate = m.scan([0, 1], "10V", rate=2000, samples=1000)
>>> data.shape                                 # (samples, channels), V or mA
(1000, 2)

The layers:

* :mod:`k5216a.capi`: the library's 43 C operations through ctypes, with the
  exact C types of ``orv_k5216A.h``;
* :class:`Module`: a module in a slot, its readings, scans, EEPROM and
  calibration store; result codes come as :class:`K5216AError`;
* :mod:`k5216a.calibration`: the library's calibration arithmetic in numpy;
* :class:`Acquisition`: scans of one to eight modules from one start
  through the acquisition engine (:mod:`k5216a.engine`), per-slot arrays and
  CSV / HDF5 files; :meth:`Module.scan` is a one-slot acquisition;
* :mod:`k5216a.bench`: the stand-in's simulated bench (its triggers), where
  the driver runs on it.

On a PC the library runs on the stand-in host's simulated bench, the same
one the ``k5216a`` tool uses (its state folder: ``K5216A_STATE``).
"""

import importlib

from . import bench
from .capi import LibraryNotFoundError
from .errors import (ArgumentError, AttachError, BlockPendingError, EepromWriteError, FifoOverflowError,
                     K5216AError, NoDataError, NotModuleError, ScanRunningError, ScanTimeoutError)
from .module import SLOTS, Firmware, Module, library_date, library_version
from .ranges import RANGES, Range, range_of
from .store import CalibrationStore, Coefficients, DateStamp, Eeprom

# What needs numpy (the scans, the engine, the calibration arithmetic on
# arrays) is imported at its first use: a polled reading does without it.
_LAZY = {
    "COUNTS_PER_UNIT": "calibration", "calibrate": "calibration", "calibrated_counts": "calibration",
    "calibration_table": "calibration", "engineering_values": "calibration",
    "Acquisition": "acquisition", "SlotScan": "acquisition", "SlotStatus": "acquisition",
    "EngineNotFoundError": "engine",
    "BLOCK_SIZES": "scan", "BurstScan": "scan", "Scan": "scan",
}


def __getattr__(name):
    if name in _LAZY:
        value = getattr(importlib.import_module("." + _LAZY[name], __name__), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(_LAZY))


__version__ = "2.0.6"

__all__ = [
    "Module", "Firmware", "SLOTS", "library_version", "library_date", "bench",
    "Scan", "BurstScan", "BLOCK_SIZES", "Acquisition", "SlotScan", "SlotStatus",
    "Range", "RANGES", "range_of",
    "Coefficients", "COUNTS_PER_UNIT", "calibrate", "calibrated_counts", "calibration_table", "engineering_values",
    "Eeprom", "CalibrationStore", "DateStamp",
    "K5216AError", "NotModuleError", "ArgumentError", "EepromWriteError", "ScanRunningError", "NoDataError",
    "FifoOverflowError",
    "BlockPendingError", "AttachError", "ScanTimeoutError", "LibraryNotFoundError",
    "EngineNotFoundError",
]
