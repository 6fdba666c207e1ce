"""The simulated bench, when the driver runs on the stand-in host library.

A scan started by the module's start input (``start="trigger"``) waits for
a pulse there. On the stand-in's bench nothing sends one by itself;
:func:`fire_trigger` does, as the ``k5216a`` tool does::

    with m.open_scan(0, "10V", rate=10000, start="trigger") as scan:
        k5216a.bench.fire_trigger(m.slot)
        data, t, rate = scan.read(1000)

The stand-in host library exports a small C control surface for this; the
controller's ``ORVSDK`` has none. There :func:`available` is False and
:func:`fire_trigger` raises :class:`NoBenchError`: the real start input
comes from the rig.
"""

import ctypes
import threading

from . import capi

__all__ = ["NoBenchError", "available", "fire_trigger"]

_OK = 0            # ORV_BENCH_OK
_NO_MODULE = -2    # ORV_BENCH_NO_MODULE


class NoBenchError(RuntimeError):
    """The host library the driver runs on has no simulated bench, or the
    bench has no module in the slot."""


_lock = threading.Lock()
_looked = False
_fire = None


def _fire_trigger_call():
    """``orv_bench_fire_trigger`` of the host library the driver is bound
    to, or None when that host has no bench surface."""
    global _looked, _fire
    with _lock:
        if not _looked:
            capi.library()   # the driver, and with it its host library
            try:
                # By its name the loader hands back the host library already
                # loaded for the driver.
                fn = ctypes.CDLL(capi._host_file_name()).orv_bench_fire_trigger
                fn.restype = ctypes.c_int32
                fn.argtypes = [ctypes.c_int32]
                _fire = fn
            except (OSError, AttributeError):
                _fire = None
            _looked = True
        return _fire


def available():
    """True when the driver runs on the stand-in host library's simulated
    bench."""
    return _fire_trigger_call() is not None


def fire_trigger(slot):
    """Fires the start input of the bench's module in ``slot`` (0-7): a scan
    armed on the trigger starts; otherwise nothing happens."""
    fire = _fire_trigger_call()
    if fire is None:
        raise NoBenchError("this host library has no simulated bench: the start input comes from the rig")
    if not (isinstance(slot, int) and 0 <= slot <= 7):
        raise ValueError(f"slot {slot!r}: 0 to 7")
    result = fire(slot)
    if result == _NO_MODULE:
        raise NoBenchError(f"slot {slot}: the bench has no module there")
    if result != _OK:
        raise NoBenchError(f"slot {slot}: the bench could not fire the start input (result {result})")
