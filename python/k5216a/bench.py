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

:func:`module` tells what the bench puts into a slot, its serial number
with it (:attr:`k5216a.Module.serial`, the files of a scan).

The stand-in host library exports a small C control surface for this; the
controller's ``ORVSDK`` has none. There :func:`available` is False and the
triggers and :func:`module` raise :class:`NoBenchError`: the real start
input comes from the rig.
"""

import ctypes
import threading
from typing import NamedTuple

from . import capi

__all__ = ["NoBenchError", "BenchModule", "available", "module", "fire_trigger", "fire_trigger_line"]

_OK = 0            # ORV_BENCH_OK
_NO_MODULE = -2    # ORV_BENCH_NO_MODULE

_I32, _U32 = ctypes.c_int32, ctypes.c_uint32
_P = ctypes.POINTER
#: The calls of the bench surface (orv_bench.h) the package makes.
_PROTOTYPES = (
    ("orv_bench_fire_trigger", _I32, (_I32,)),
    ("orv_bench_fire_trigger_line", _I32, (_P(_U32),)),
    ("orv_bench_module", _I32, (_I32, _P(_I32), _P(_I32), _P(_U32), _P(_I32))),
)


class NoBenchError(RuntimeError):
    """The host library the driver runs on has no simulated bench, or the
    bench has no module in the slot."""


class BenchModule(NamedTuple):
    """The module the bench puts into a slot (:func:`module`)."""

    current: bool     #: a current module (else a voltage module)
    inputs: int       #: 8 or 16, by its jumper
    serial: int       #: its serial number
    fifo_depth: int   #: its FIFO, in samples


_lock = threading.Lock()
_host = None


def _surface():
    """The host library the driver is bound to, its bench calls declared, or
    None when that host has no bench surface."""
    global _host
    with _lock:
        if _host is None:
            capi.library()   # the driver, and with it its host library
            try:
                # By its name the loader hands back the host library already
                # loaded for the driver.
                _host = capi.declare(ctypes.CDLL(capi._host_file_name()), _PROTOTYPES)
            except (OSError, AttributeError):
                _host = False
        return _host or None


def _bench(instead):
    """The bench's host library; NoBenchError, saying what stands ``instead``
    of the bench on this host, when it has none."""
    host = _surface()
    if host is None:
        raise NoBenchError(f"this host library has no simulated bench: {instead}")
    return host


def available():
    """True when the driver runs on the stand-in host library's simulated
    bench."""
    return _surface() is not None


def module(slot):
    """The module the bench puts into ``slot`` (0-7), a :class:`BenchModule`
    (``orv_bench_module``); NoBenchError for a slot the bench leaves empty,
    and on a host without a bench."""
    host = _bench("the slots hold the controller's own modules")
    current, inputs, serial, fifo_depth = _I32(), _I32(), _U32(), _I32()
    result = host.orv_bench_module(capi.checked_slot(slot), ctypes.byref(current), ctypes.byref(inputs),
                                   ctypes.byref(serial), ctypes.byref(fifo_depth))
    if result == _NO_MODULE:
        raise NoBenchError(f"slot {slot}: the bench has no module there")
    if result != _OK:
        raise NoBenchError(f"slot {slot}: the bench could not tell its module (result {result})")
    return BenchModule(bool(current.value), inputs.value, serial.value, fifo_depth.value)


def fire_trigger(slot):
    """Fires the start input of the bench's module in ``slot`` (0-7): a scan
    armed on the trigger starts; otherwise nothing happens."""
    host = _bench("the start input comes from the rig")
    result = host.orv_bench_fire_trigger(capi.checked_slot(slot))
    if result == _NO_MODULE:
        raise NoBenchError(f"slot {slot}: the bench has no module there")
    if result != _OK:
        raise NoBenchError(f"slot {slot}: the bench could not fire the start input (result {result})")


def fire_trigger_line():
    """Fires the bench's trigger line: every module on it whose scan is
    armed on the trigger starts, all at one instant. Returns the slots it
    started, in order."""
    host = _bench("the start input comes from the rig")
    started = _U32()
    result = host.orv_bench_fire_trigger_line(ctypes.byref(started))
    if result == _NO_MODULE:
        raise NoBenchError("the bench's trigger line reaches no module")
    if result != _OK:
        raise NoBenchError(f"the bench could not fire its trigger line (result {result})")
    return [slot for slot in range(8) if started.value >> slot & 1]
