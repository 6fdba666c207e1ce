"""BurstScans of one module into numpy arrays: a one-slot acquisition of the
engine (:mod:`k5216a.acquisition`), read as the package always read it."""

import atexit
import threading
import weakref

import numpy as np

from . import capi
from .acquisition import BLOCK_SIZES, READOUTS, STARTS, Acquisition, Closing, Scan, ScanPlan, SlotScan

__all__ = ["Scan", "BurstScan", "BLOCK_SIZES", "READOUTS", "STARTS"]

# The open scan of each slot: a new scan on a slot closes the one before
# (whichever Module opened it), so a forgotten scan can never stop a later one.
_open_scans = [None] * capi.SLOTS    # weak references
_open_lock = threading.Lock()


def _open_scan(slot):
    ref = _open_scans[slot]
    return ref() if ref is not None else None


def close_open_scan(slot):
    """Stops the scan open on ``slot``, if any."""
    s = _open_scan(slot)
    if s is not None:
        s.close()


@atexit.register
def _stop_open_scans():
    for slot in range(len(_open_scans)):
        close_open_scan(slot)


class BurstScan(Closing):
    """A running BurstScan (from :meth:`k5216a.Module.open_scan`).

    ``read(samples)`` returns the next ``samples`` passes as a
    :class:`Scan`; iterating (or ``blocks(samples)``) yields Scans of whole
    passes as they arrive. ``close()``, or leaving the ``with`` block,
    stops the scan and takes the scan interrupt down; it is safe to call
    twice. ``rate`` is the achieved pacer rate. The engine reads the module
    (:class:`k5216a.Acquisition` of this one slot); a FIFO overflow raises
    :class:`k5216a.FifoOverflowError`, samples that stop coming
    :class:`k5216a.ScanTimeoutError`, both with what was read in
    ``partial``."""

    def __init__(self, module, scan, start, samples=None):
        self._module = module
        self.slot = module.slot
        self.plan = scan.plan
        self.start = start
        self.channels = scan.plan.channels
        self.ranges = scan.plan.ranges
        self._entries = len(self.channels)
        self._closed = True
        close_open_scan(self.slot)
        self._acq = Acquisition([scan], start=start, samples=samples)
        self._stream = self._acq._streams[0]
        self._closed = False
        self.rate = self._acq.rates[0]
        """The achieved pacer rate, conversions per second."""
        self.block = self._acq.blocks_per_interrupt[0]
        """Samples per interrupt (``"irq"`` readout), else None."""
        self.timeout = scan.plan.timeout
        """Seconds without a new sample after which the scan is given up;
        None: the engine's deadline (two seconds more than the two longest
        gaps its readout expects)."""
        with _open_lock:
            _open_scans[self.slot] = weakref.ref(self)

    def close(self):
        """Stops the scan and takes its interrupt down."""
        if self._closed:
            return
        self._closed = True
        self._acq.close()
        with _open_lock:
            if _open_scan(self.slot) is self:
                _open_scans[self.slot] = None
        self._module._scan_closed(self)

    @property
    def closed(self):
        """True once the scan has been stopped."""
        return self._closed

    def _next(self, rows, least):
        if self._closed:
            raise RuntimeError("the scan is closed")
        s = self._acq._read_stream(self._stream, rows, least)
        if self._stream.ended and s.count < rows * self._entries:
            self._finish(s)
        return s

    def _finish(self, partial):
        """Stops the scan and raises why its stream ended early, with the
        samples read in ``partial``."""
        e = self._acq.ending(0) or RuntimeError(f"slot {self.slot}: the scan has ended")
        self.close()
        e.partial = partial
        raise e

    def read(self, samples):
        """The next ``samples`` passes through the list, as a :class:`Scan`."""
        if not (isinstance(samples, (int, np.integer)) and samples >= 1):
            raise ValueError(f"samples {samples!r}: 1 or more passes through the list")
        return self._next(int(samples), int(samples))

    def blocks(self, samples=None):
        """Yields Scans of whole passes as the samples arrive, ``samples``
        passes in all (None: until the loop stops)."""
        if samples is not None and not (isinstance(samples, (int, np.integer)) and samples >= 1):
            raise ValueError(f"samples {samples!r}: 1 or more passes through the list, or None")
        left = None if samples is None else int(samples)
        per_read = max(1, int((4 * self.block if self.block else self.rate / 10) / self._entries))
        while left is None or left > 0:
            s = self._next(per_read if left is None else min(per_read, left), 1)
            if left is not None:
                left -= len(s)
            yield s

    def __iter__(self):
        return self.blocks()


__all__ += ["ScanPlan", "SlotScan"]
