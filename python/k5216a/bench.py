"""The simulated bench, when the driver runs on the stand-in host library.

A scan started by the module's start input (``start="trigger"``) waits for
a pulse there. On the stand-in's bench nothing sends one by itself;
:func:`fire_trigger` does, as the ``k5216a`` tool does::

    with m.open_scan(0, "10V", rate=10000, start="trigger") as scan:
        k5216a.bench.fire_trigger(m.slot)
        data, t, rate = scan.read(1000)

Scans of several modules that start together (:class:`k5216a.Acquisition`
with ``start="trigger"``) wait for one event on the bench's trigger line,
which reaches the start inputs of every slot unless the bench file says
otherwise; :func:`fire_trigger_line` sends it once every slot is armed::

    with k5216a.Acquisition([k5216a.SlotScan(a, 0), k5216a.SlotScan(b, 0)], start="trigger") as acq:
        k5216a.bench.fire_trigger_line()
        first, second = acq.read(1000)

The stand-in host library exports a small C control surface for this; the
controller's ``ORVSDK`` has none. There :func:`available` is False and the
triggers raise :class:`NoBenchError`: the real start input comes from the
rig.
"""

import ctypes
import threading

from . import capi

__all__ = ["NoBenchError", "available", "fire_trigger", "fire_trigger_line"]

_OK = 0            # ORV_BENCH_OK
_NO_MODULE = -2    # ORV_BENCH_NO_MODULE


class NoBenchError(RuntimeError):
    """The host library the driver runs on has no simulated bench, or the
    bench has no module in the slot."""


_lock = threading.Lock()
_calls = None


def _surface():
    """``orv_bench_fire_trigger`` and ``orv_bench_fire_trigger_line`` of the
    host library the driver is bound to, or None when that host has no bench
    surface."""
    global _calls
    with _lock:
        if _calls is None:
            capi.library()   # the driver, and with it its host library
            try:
                # By its name the loader hands back the host library already
                # loaded for the driver.
                host = ctypes.CDLL(capi._host_file_name())
                fire, line = host.orv_bench_fire_trigger, host.orv_bench_fire_trigger_line
                fire.restype, fire.argtypes = ctypes.c_int32, [ctypes.c_int32]
                line.restype, line.argtypes = ctypes.c_int32, [ctypes.POINTER(ctypes.c_uint32)]
                _calls = (fire, line)
            except (OSError, AttributeError):
                _calls = ()
        return _calls or None


def _fire_trigger_call():
    calls = _surface()
    return calls[0] if calls else None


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


def fire_trigger_line():
    """Fires the bench's trigger line: every module on it whose scan is
    armed on the trigger starts, all at one instant. Returns the slots it
    started, in order."""
    calls = _surface()
    if calls is None:
        raise NoBenchError("this host library has no simulated bench: the start input comes from the rig")
    started = ctypes.c_uint32()
    result = calls[1](ctypes.byref(started))
    if result == _NO_MODULE:
        raise NoBenchError("the bench's trigger line reaches no module")
    if result != _OK:
        raise NoBenchError(f"the bench could not fire its trigger line (result {result})")
    return [slot for slot in range(8) if started.value >> slot & 1]
