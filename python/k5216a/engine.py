"""The acquisition engine's C interface through ctypes, one to one with
``orv_k5216A_acq.h``: its structures, constants and functions.

The engine (``liborv_k5216A_acq.so``, ``orv_k5216A_acq.dll``) runs the scans
of one to eight slots from one start: a reader thread per slot, bounded
waits, a ring of rows per slot, the CSV and HDF5 writers. The package's
scans (:class:`k5216a.Acquisition`, :class:`k5216a.BurstScan`) are built on
it. It is looked for beside the driver library the package loaded
(:func:`k5216a.capi.library_path`), then on the system's search path.
"""

import ctypes
import os
import threading
from ctypes import (POINTER, Structure, c_char, c_char_p, c_double, c_float, c_int, c_int16, c_int32, c_int64,
                    c_uint32, c_uint64, c_void_p)
from pathlib import Path

from . import capi

__all__ = [
    "EngineNotFoundError", "library", "SlotConfig", "Config", "SlotStatus", "DataCallback", "TriggerCallback",
    "PROTOTYPES", "OK", "ERR_ARGUMENT", "ERR_SLOT_BUSY", "ERR_LIBRARY", "ERR_OUTPUT", "ERR_STATE", "TIMEOUT", "END",
    "ERR_UNSUSTAINABLE", "MAX_SLOTS", "MAX_ENTRIES", "READOUTS", "STOP_REASONS",
]

# ---- constants of orv_k5216A_acq.h -----------------------------------------------------

OK = 0
ERR_ARGUMENT = -201
ERR_SLOT_BUSY = -202
ERR_LIBRARY = -203
ERR_OUTPUT = -204
ERR_STATE = -205
TIMEOUT = -206
END = -207
ERR_UNSUSTAINABLE = -208

MAX_SLOTS = capi.SLOTS
MAX_ENTRIES = capi.MAX_SCAN_ENTRIES

#: ORV_K5216A_ACQ_READOUT_* by name.
READOUTS = {"poll": 0, "block": 1, "irq": 2, "auto": 3}
#: ORV_K5216A_ACQ_STOP_* by number: the stop reasons' names.
STOP_REASONS = ("running", "complete", "overflow", "stalled", "requested", "other slot", "failed")

# ---- structures ---------------------------------------------------------------------


class SlotConfig(Structure):
    """``orv_k5216A_acq_slot_config``."""

    _fields_ = [
        ("slot", c_int32),
        ("count", c_int32),
        ("channels", c_int16 * MAX_ENTRIES),
        ("gains", c_int16 * MAX_ENTRIES),
        ("rate", c_float),
        ("readout", c_int32),
        ("block", c_uint32),
        ("rows", c_uint64),
        ("duration_s", c_double),
        ("ring_samples", c_uint32),
        ("fifo_depth", c_uint32),
        ("timeout_ms", c_uint32),
        ("module", c_char_p),
        ("serial", c_uint32),
    ]


#: ``orv_k5216A_acq_data_fn``
DataCallback = ctypes.CFUNCTYPE(None, c_void_p, c_int32, POINTER(c_int16), POINTER(c_float), c_int32)
#: ``orv_k5216A_acq_trigger_fn``
TriggerCallback = ctypes.CFUNCTYPE(c_int32, c_void_p, POINTER(c_int32), c_int32)


class Config(Structure):
    """``orv_k5216A_acq_config``."""

    _fields_ = [
        ("slots", POINTER(SlotConfig)),
        ("slot_count", c_int32),
        ("start", c_int32),
        ("stop_all", c_int32),
        ("force", c_int32),
        ("outputs", POINTER(c_char_p)),
        ("output_count", c_int32),
        ("software", c_char_p),
        ("on_data", DataCallback),
        ("fire_trigger", TriggerCallback),
        ("user", c_void_p),
        ("stop_text", c_char_p),
        ("stop_flag", POINTER(c_int)),
    ]


class SlotStatus(Structure):
    """``orv_k5216A_acq_slot_status``."""

    _fields_ = [
        ("slot", c_int32),
        ("stop", c_int32),
        ("readout", c_int32),
        ("block", c_int32),
        ("rows", c_uint64),
        ("samples", c_uint64),
        ("lost", c_int64),
        ("over_range", c_uint64),
        ("achieved_rate", c_double),
        ("first_sample_s", c_double),
        ("start_skew_s", c_double),
        ("seconds", c_double),
        ("error", c_int32),
        ("message", c_char * 240),
    ]


_P = POINTER

#: (name, result type, argument types) of every function of the header.
PROTOTYPES = (
    ("orv_k5216A_acq_create", c_int32, (_P(Config), _P(c_void_p))),
    ("orv_k5216A_acq_start", c_int32, (c_void_p,)),
    ("orv_k5216A_acq_stop", None, (c_void_p,)),
    ("orv_k5216A_acq_stop_because", None, (c_void_p, c_char_p)),
    ("orv_k5216A_acq_wait", c_int32, (c_void_p, c_uint32)),
    ("orv_k5216A_acq_status", c_int32, (c_void_p, c_int32, _P(SlotStatus))),
    ("orv_k5216A_acq_read", c_int32, (c_void_p, c_int32, c_void_p, c_void_p, c_int32, c_uint32, _P(c_int32))),
    ("orv_k5216A_acq_destroy", c_int32, (c_void_p,)),
    ("orv_k5216A_acq_message", c_char_p, (c_void_p,)),
    ("orv_k5216A_acq_slot_file", c_int32, (c_char_p, c_int32, c_char_p, c_int32)),
    ("orv_k5216A_acq_has_hdf5", c_int32, ()),
    ("orv_k5216A_acq_is_hdf5_name", c_int32, (c_char_p,)),
    ("orv_k5216A_acq_port_access_ns", c_double, (c_int32,)),
    ("orv_k5216A_acq_current_module", c_int32, (c_int32,)),
)


class EngineNotFoundError(capi.LibraryNotFoundError):
    """The acquisition engine could not be loaded; ``tried`` lists every place
    looked at, with what went wrong there."""

    def __init__(self, tried):
        super().__init__(tried, f"the acquisition engine ({_file_name()})",
                         "Build it beside the driver library (cmake --build --preset default).")


def _file_name():
    return "orv_k5216A_acq.dll" if capi._windows() else "liborv_k5216A_acq.so"


def _places():
    driver = capi.library_path()
    if isinstance(driver, Path):
        yield "beside the driver library", str(driver.parent / _file_name()), True
    import ctypes.util   # (it brings subprocess and shutil: only when it is asked)
    yield "system search path", ctypes.util.find_library("orv_k5216A_acq") or _file_name(), False


_lock = threading.Lock()
_lib = None


def library():
    """The loaded engine (a ``ctypes.CDLL``) with every function declared,
    loaded on the first call after the driver library. Raises
    :class:`EngineNotFoundError` naming the places tried."""
    global _lib
    with _lock:
        if _lib is None:
            found, tried = capi.load_first(_places(), _load)
            if found is None:
                raise EngineNotFoundError(tried)
            _lib = found[0]
        return _lib


def _load(path, is_file):
    if is_file and not os.path.isfile(path):
        raise OSError("no such file")
    return capi.declare(ctypes.CDLL(path), PROTOTYPES)
