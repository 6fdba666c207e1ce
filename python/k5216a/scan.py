"""BurstScans into numpy arrays."""

import atexit
import collections
import ctypes
import math
import threading
import time
import weakref
from ctypes import byref, c_float, c_int16, c_int32
from typing import NamedTuple

import numpy as np

from . import capi
from .calibration import calibrate, calibration_table
from .errors import ScanTimeoutError, check, error
from .ranges import Range

__all__ = ["Scan", "BurstScan", "BLOCK_SIZES", "READOUTS", "STARTS"]

#: Samples per interrupt of the block-size codes 0-7.
BLOCK_SIZES = capi.BLOCK_SIZES
READOUTS = ("poll", "block", "irq")
_READERS = {"poll": "orv_k5216A_ReadFIFO", "block": "orv_k5216A_ReadFIFO_BlockMode",
            "irq": "orv_k5216A_ReadFIFO_InISR"}
STARTS = {"now": capi.START_NOW, "timer": capi.START_TIMER, "trigger": capi.START_TRIGGER}

_MAX_ENTRIES = capi.MAX_SCAN_ENTRIES
_MAX_RATE = float(capi.TOP_RATE_HZ)   # the pacer's fastest: 125000 / d Hz, 250 kHz for d = 0
_POLL_LIMIT = 0x7FFF          # ReadFIFO's sample limit is a 16-bit count
# A reader that finds the FIFO dry pauses until about a batch of samples has
# come: as many as the largest interrupt block, a quarter of the module's
# default 8192-sample FIFO, so the FIFO keeps three quarters of its room for a
# late wake-up. Each wake-up costs far more than the samples it reads; at
# least 1 ms and at most 20 ms (a slow scan still answers at once).
_BATCH = 2048
_PAUSE_MIN_S = 0.001
_PAUSE_MAX_S = 0.020
_BLOCK_MARGIN_S = 0.0005     # the block reader asks for the samples made until this long ago
_TIMER_PERIOD_S = 0x80 * 0x80 * 1e-6   # the backplane timer's one period before a timer start
_TABLE_FROM = 0x10000         # samples in a read from which calibration is by table


class Scan:
    """Samples of a BurstScan, calibrated.

    ``data``: float32 array of shape (samples, channels) in V or mA, one row
    per pass through the channel list; ``time``: float64 seconds of each row
    from the scan's start (the row's first conversion, at ``rate``);
    ``rate``: the achieved pacer rate in conversions per second (what
    ``orv_k5216A_ConfigBurstScan`` reports, 125000 / d); ``raw``: the raw
    counts (int16, same shape); ``channels``, ``ranges`` and ``units`` per
    column; ``count``: samples read in all. A pass that an overflow cut short
    is the last row, its missing cells NaN (``raw`` 0).

    A Scan unpacks as ``data, time, rate``."""

    def __init__(self, raw, data, first_row, rate, channels, ranges, count):
        self.raw = raw
        self.data = data
        self.rate = rate
        self.channels = tuple(channels)
        self.ranges = tuple(ranges)
        self.units = tuple(r.unit for r in ranges)
        self.count = count
        entries = len(self.channels)
        self.time = (first_row + np.arange(raw.shape[0], dtype=np.float64)) * entries / rate

    @property
    def channel_rate(self):
        """Passes through the list per second: ``rate`` / entries."""
        return self.rate / len(self.channels)

    def __iter__(self):
        return iter((self.data, self.time, self.rate))

    def __len__(self):
        return self.data.shape[0]

    def __repr__(self):
        return (f"<k5216a.Scan {self.data.shape[0]} x {len(self.channels)} (channels "
                f"{', '.join(map(str, self.channels))}) at {self.rate:g} Hz>")


class ScanPlan(NamedTuple):
    """A checked scan request (made by :meth:`k5216a.Module.open_scan`)."""

    channels: tuple
    ranges: tuple
    rate: float
    readout: str
    start: str
    block_code: int
    timeout: float

    @staticmethod
    def make(module, channels, ranges, rate, readout, start, block, timeout):
        channels = [channels] if isinstance(channels, (int, np.integer)) else list(channels)
        if not 1 <= len(channels) <= _MAX_ENTRIES:
            raise ValueError(f"channels: 1 to {_MAX_ENTRIES} entries")
        channels = tuple(module._check_channel(c) for c in channels)
        if ranges is None or isinstance(ranges, (str, int, Range)):
            ranges = [ranges] * len(channels)
        ranges = list(ranges)
        if len(ranges) != len(channels):
            raise ValueError(f"ranges: one range for all channels, or a list of one per channel "
                             f"({len(channels)}, not {len(ranges)})")
        ranges = tuple(module._check_range(r) for r in ranges)
        if not (isinstance(rate, (int, float)) and math.isfinite(rate) and 1.0 <= rate <= _MAX_RATE):
            raise ValueError(f"rate {rate!r}: 1 to {_MAX_RATE:g} conversions per second")
        if readout not in READOUTS:
            raise ValueError(f"readout {readout!r}: one of {', '.join(READOUTS)}")
        if start not in STARTS:
            raise ValueError(f"start {start!r}: one of {', '.join(STARTS)}")
        if block is None:
            code = 0   # chosen from the achieved rate by BurstScan
        elif block in BLOCK_SIZES:
            code = BLOCK_SIZES.index(block)
        else:
            raise ValueError(f"block {block!r}: one of {', '.join(map(str, BLOCK_SIZES))} samples")
        if timeout is not None and not (isinstance(timeout, (int, float)) and timeout > 0):
            raise ValueError(f"timeout {timeout!r}: seconds, above 0")
        return ScanPlan(channels, ranges, float(rate), readout, start, -1 if block is None else code,
                        None if timeout is None else float(timeout))


def _block_code_for(rate):
    """The largest block that comes at least twenty times a second."""
    code = 0
    for c, size in enumerate(BLOCK_SIZES):
        if size <= rate / 20:
            code = c
    return code


# ---- the scan interrupt -------------------------------------------------------------
#
# The library keeps one scan callback for every slot. This one lives as long
# as the process, so an interrupt that comes late, as a scan is taken down,
# still finds it; it reads one block of the slot's open scan, if any, hands
# it over and acknowledges the interrupt.

class _IrqSink:
    def __init__(self, slot, block_code):
        self.slot = slot
        self.block_code = block_code
        self.buffer = np.zeros(BLOCK_SIZES[block_code], dtype=np.int16)
        self.blocks = collections.deque()
        self.queued = 0       # samples in blocks
        self.wanted = 1       # the reader is woken once this many are queued
        self.cv = threading.Condition()
        self.done = False
        self.failure = 0


_sinks = [None] * capi.SLOTS
_sinks_lock = threading.Lock()


# ctypes gives a callback from a thread Python did not start (the host's
# interrupt dispatch) a new Python thread state for each call and deletes it
# after, about a quarter of a millisecond per block. The first call on such
# a thread takes a state of its own for good, which the later calls reuse.
_threads_with_state = set()


def _keep_thread_state():
    ident = threading.get_ident()
    if ident not in _threads_with_state:
        _threads_with_state.add(ident)
        ctypes.pythonapi.PyGILState_Ensure()


def _on_scan_interrupt(slot):
    _keep_thread_state()
    _take_block(slot)


def _take_block(slot):
    """What the scan callback does: the slot's next block, if complete, into its sink."""
    sink = _sinks[slot] if 0 <= slot < len(_sinks) else None
    if sink is None:
        return
    lib = capi.library()
    with sink.cv:
        if sink.done:
            return   # the scan is being stopped: leave the module alone
        count = c_int16()
        result = lib.orv_k5216A_ReadFIFO_InISR(slot, sink.buffer.ctypes.data, sink.block_code, byref(count))
        if result == capi.OK:
            sink.blocks.append(sink.buffer[:count.value].copy())
            sink.queued += count.value
        elif result not in (capi.ERR_NO_DATA, capi.ERR_BLOCK_PENDING):
            sink.failure = result
        lib.orv_k5216A_ClearInt(slot)
        if sink.queued >= sink.wanted or sink.failure:
            sink.cv.notify_all()


_callback = capi.ScanCallback(_on_scan_interrupt)


# ---- an open scan ----------------------------------------------------------------------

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


class BurstScan:
    """A running BurstScan (from :meth:`k5216a.Module.open_scan`).

    ``read(samples)`` returns the next ``samples`` passes as a
    :class:`Scan`; iterating (or ``blocks(samples)``) yields Scans of whole
    passes as they arrive. ``close()``, or leaving the ``with`` block,
    stops the scan (``orv_k5216A_StopBurstScan``) and takes the scan
    interrupt down (``orv_k5216A_UnInstallBurstScanISR``); it is safe to
    call twice. ``rate`` is the achieved pacer rate."""

    def __init__(self, module, plan):
        self._module = module
        self._lib = lib = capi.library()
        self.slot = module.slot
        self.plan = plan
        self.channels = plan.channels
        self.ranges = plan.ranges
        self._gains, self._offsets, self._codes = module._entry_coefficients(plan.channels, plan.ranges)
        self._entries = len(plan.channels)
        self._rows = 0          # passes handed out
        self._pending = np.zeros(0, dtype=np.int16)   # samples of a pass not yet complete
        self._closed = False
        self._sink = None
        self._overflowed = False
        self._flowing = None    # block readout: when the first samples came
        self._taken = 0         # block readout: samples read
        self._tables = None     # per entry: its calibration table, once a long read needs them
        close_open_scan(self.slot)

        chans = (c_int16 * self._entries)(*plan.channels)
        gains = (c_int16 * self._entries)(*(r.gain_code for r in plan.ranges))
        achieved = c_float(math.nan)
        lib.orv_k5216A_ConfigBurstScan(self.slot, chans, gains, self._entries, plan.rate, capi.SCAN_MODE_1,
                                       STARTS[plan.start], 0, byref(achieved))
        if not achieved.value > 0:
            self._closed = True   # refused: nothing was configured
            raise error("orv_k5216A_ConfigBurstScan", capi.ERR_ARGUMENT)
        self.rate = achieved.value
        """The achieved pacer rate, conversions per second."""
        self._pause = min(_PAUSE_MAX_S, max(_PAUSE_MIN_S, _BATCH / self.rate))
        self.block = None
        """Samples per interrupt (``"irq"`` readout), else None."""
        if plan.readout == "irq":
            code = plan.block_code if plan.block_code >= 0 else _block_code_for(self.rate)
            self.block = BLOCK_SIZES[code]
            self._sink = _IrqSink(self.slot, code)
            with _sinks_lock:
                _sinks[self.slot] = self._sink
            check("orv_k5216A_InstallBurstScanISR", lib.orv_k5216A_InstallBurstScanISR(self.slot, _callback, code))
        # How long samples may fail to come before the scan is given up: the
        # longest wait for a read's samples, twice, plus two seconds.
        unit = self.block if self.block else max(1, int(self.rate / 10))
        self.timeout = plan.timeout or 2.0 + 2 * (unit / self.rate + _TIMER_PERIOD_S)
        """Seconds without a new sample after which the scan is given up."""
        with _open_lock:
            _open_scans[self.slot] = weakref.ref(self)
        try:
            check("orv_k5216A_StartBurstScan", lib.orv_k5216A_StartBurstScan(self.slot))
        except BaseException:
            self.close()
            raise
        self._read = {"poll": self._read_polled, "block": self._read_block, "irq": self._read_interrupts}[plan.readout]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def close(self):
        """Stops the scan and takes its interrupt down."""
        if self._closed:
            return
        self._closed = True
        if self._sink is not None:
            with self._sink.cv:
                self._sink.done = True   # later interrupts touch nothing
        check("orv_k5216A_StopBurstScan", self._lib.orv_k5216A_StopBurstScan(self.slot))
        if self._sink is not None:
            check("orv_k5216A_UnInstallBurstScanISR", self._lib.orv_k5216A_UnInstallBurstScanISR(self.slot))
            with _sinks_lock:
                if _sinks[self.slot] is self._sink:
                    _sinks[self.slot] = None
        with _open_lock:
            if _open_scan(self.slot) is self:
                _open_scans[self.slot] = None
        self._module._scan_closed(self)

    @property
    def closed(self):
        """True once the scan has been stopped."""
        return self._closed

    # ---- the three readouts: each stores up to len(out) samples into out and
    # ---- returns how many (0 when none came yet); an overflow sets _overflowed.

    def _read_polled(self, out):
        count = c_int16()
        limit = min(len(out), _POLL_LIMIT)
        result = self._lib.orv_k5216A_ReadFIFO(self.slot, out.ctypes.data, limit, byref(count))
        if result == capi.ERR_OVERFLOW:
            return self._overflow(count.value)
        if result != capi.ERR_NO_DATA:
            check("orv_k5216A_ReadFIFO", result)
        if count.value < limit:
            time.sleep(self._pause)   # the FIFO ran dry: let a batch come
        return count.value

    def _read_block(self, out):
        # orv_k5216A_ReadFIFO_BlockMode busy-waits without a bound for its
        # block. Until the first samples show that the scan runs (a timer or
        # trigger start may never come), the FIFO is polled, whose wait is
        # bounded; from then on the block reader is asked for the samples the
        # pacer has made since, so it finds them there and returns at once.
        # (A module that stops converting mid-scan leaves it waiting, as the
        # library defines it.)
        if self._flowing is None:
            got = self._read_polled(out)
            if got:
                self._flowing = time.monotonic() - got / self.rate
                self._taken = got
            return got
        made = int((time.monotonic() - self._flowing - _BLOCK_MARGIN_S) * self.rate)
        wanted = min(len(out), made - self._taken)
        if wanted < min(len(out), max(1, int(self.rate * self._pause))):
            time.sleep(self._pause)   # less than a batch made: let it come
            return 0
        count = c_int32()
        result = self._lib.orv_k5216A_ReadFIFO_BlockMode(self.slot, out.ctypes.data, wanted, byref(count))
        self._taken += count.value
        if result == capi.ERR_OVERFLOW:
            return self._overflow(count.value)
        check("orv_k5216A_ReadFIFO_BlockMode", result)
        return count.value

    def _read_interrupts(self, out):
        sink = self._sink
        with sink.cv:
            # Woken when the samples for all of out are there (or at the
            # latest after 0.1 s), not at each block: each wake-up costs.
            sink.wanted = len(out)
            if sink.queued < len(out) and not sink.failure:
                sink.cv.wait(0.1)
            n = 0
            while sink.blocks and n < len(out):
                b = sink.blocks[0]
                take = min(len(b), len(out) - n)
                out[n:n + take] = b[:take]
                n += take
                if take == len(b):
                    sink.blocks.popleft()
                else:
                    sink.blocks[0] = b[take:]
            sink.queued -= n
            failure = sink.failure
        if n == 0 and failure == capi.ERR_OVERFLOW:
            return self._overflow(0)
        if n == 0 and failure:
            check("orv_k5216A_ReadFIFO_InISR", failure)
        return n

    def _overflow(self, count):
        self._overflowed = True
        return count

    # ---- samples to passes --------------------------------------------------------

    def _take(self, out, enough):
        """Reads raw counts into ``out`` until at least ``enough`` came;
        returns how many and None, or "overflow" or "timeout" when that
        ended the scan first."""
        n = 0
        last = time.monotonic()
        looked_again = False
        while n < enough:
            if self._closed:
                raise RuntimeError("the scan is closed")
            got = self._read(out[n:])
            n += got
            if self._overflowed:
                return n, "overflow"
            if got:
                last = time.monotonic()
                looked_again = False
            elif time.monotonic() - last > self.timeout:
                if self._sink is None or looked_again:
                    return n, "timeout"
                # The FIFO may have overflowed after the callback's status
                # read and before its count read (or be smaller than the
                # block): it is locked then and no interrupt comes. One look
                # as the callback would tells an overflow from a time-out.
                _take_block(self.slot)
                looked_again = True
        return n, None

    def _scan_of(self, raw_flat):
        """A Scan of raw samples that continue the scan: whole passes, and a
        last incomplete pass padded with NaN (only at the scan's end)."""
        count = raw_flat.size
        rows = -(-count // self._entries)
        raw = np.zeros(rows * self._entries, dtype=np.int16)
        raw[:count] = raw_flat
        raw = raw.reshape(rows, self._entries)
        data = self._calibrate(raw)
        if count % self._entries:
            data[-1, count % self._entries:] = np.nan
        first = self._rows
        self._rows += rows
        return Scan(raw, data, first, self.rate, self.channels, self.ranges, count)

    def _calibrate(self, raw):
        """Volts or mA of the raw passes: directly for a few, from each
        entry's table of every count (built once per scan) for many."""
        if self._tables is None and raw.size < _TABLE_FROM:
            return calibrate(raw, self._gains, self._offsets, self._codes)
        if self._tables is None:
            keys = list(zip(self._gains.tolist(), self._offsets.tolist(), self._codes.tolist()))
            made = {key: calibration_table(*key) for key in set(keys)}
            self._tables = [made[key] for key in keys]
        bits = raw.view(np.uint16)
        data = np.empty(raw.shape, dtype=np.float32)
        for column, table in enumerate(self._tables):
            np.take(table, bits[:, column], out=data[:, column])
        return data

    def _finish(self, raw_flat, reason):
        """Stops the scan and raises for an overflow or a time-out, with the
        samples read in ``partial``."""
        partial = self._scan_of(raw_flat)
        self.close()
        if reason == "overflow":
            e = error(_READERS[self.plan.readout], capi.ERR_OVERFLOW)
            e.partial = partial
            raise e
        raise ScanTimeoutError(
            f"slot {self.slot}: no sample for {self.timeout:.1f} s after {partial.count} samples "
            f"(start {self.plan.start!r}: did the scan start?); the scan has been stopped", partial)

    def read(self, samples):
        """The next ``samples`` passes through the list, as a :class:`Scan`."""
        if not (isinstance(samples, (int, np.integer)) and samples >= 1):
            raise ValueError(f"samples {samples!r}: 1 or more passes through the list")
        want = int(samples) * self._entries
        out = np.empty(want, dtype=np.int16)
        have = min(len(self._pending), want)
        out[:have] = self._pending[:have]
        self._pending = self._pending[have:]
        n, reason = self._take(out[have:], want - have)
        if reason:
            self._finish(out[:have + n], reason)
        return self._scan_of(out)

    def blocks(self, samples=None):
        """Yields Scans of whole passes as the samples arrive, ``samples``
        passes in all (None: until the loop stops)."""
        if samples is not None and not (isinstance(samples, (int, np.integer)) and samples >= 1):
            raise ValueError(f"samples {samples!r}: 1 or more passes through the list, or None")
        left = None if samples is None else int(samples) * self._entries
        size = max(self._entries, min(_POLL_LIMIT, 4 * (self.block or max(1, int(self.rate / 10)))))
        while left is None or left > 0:
            held = len(self._pending)
            buf = np.empty(held + (size if left is None else min(size, left - held)), dtype=np.int16)
            buf[:held] = self._pending
            n, reason = self._take(buf[held:], 1)
            total = held + n
            if reason:
                self._finish(buf[:total], reason)
            whole = total - total % self._entries
            self._pending = buf[whole:total].copy()
            if whole:
                if left is not None:
                    left -= whole
                yield self._scan_of(buf[:whole])

    def __iter__(self):
        return self.blocks()
