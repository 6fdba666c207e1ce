"""Scans of one to eight modules from one start, through the acquisition engine.

>>> import k5216a
>>> a, b = k5216a.Module(0), k5216a.Module(1)
>>> with k5216a.Acquisition([k5216a.SlotScan(a, [0, 1], "10V", rate=20000),
...                          k5216a.SlotScan(b, 0, "5V", rate=20000)], start="trigger") as acq:
...     k5216a.bench.fire_trigger_line()        # on the stand-in; on the controller: the rig's start
...     first, second = acq.read(1000)          # a Scan per slot, 1000 passes each

The engine (:mod:`k5216a.engine`) reads every slot on a thread of its own,
calibrates with the library's coefficients and keeps the rows of each slot
in a bounded ring; :meth:`Acquisition.read` and iteration copy them from
there into numpy arrays, many blocks at a time, so no Python code runs per
block of the module. It also writes CSV and HDF5 files by itself
(``outputs``), with or without the caller reading along.
"""

import math
import os
import sys
import threading
import time
from ctypes import byref, c_char_p, c_int32, c_void_p
from typing import NamedTuple

from . import capi, engine
from .errors import ScanTimeoutError, error
from .module import _is_integer
from .ranges import Range

__all__ = ["Acquisition", "SlotScan", "SlotStatus", "BLOCK_SIZES", "READOUTS", "STARTS"]

#: Samples per interrupt of the block-size codes 0-7.
BLOCK_SIZES = capi.BLOCK_SIZES
#: The readouts; "auto": the simplest the bus sustains at the port access
#: time the engine measures through the library.
READOUTS = ("poll", "block", "irq", "auto")
STARTS = {"now": capi.START_NOW, "timer": capi.START_TIMER, "trigger": capi.START_TRIGGER}
_READERS = {"poll": "orv_k5216A_ReadFIFO", "block": "orv_k5216A_ReadFIFO_BlockMode",
            "irq": "orv_k5216A_ReadFIFO_InISR"}

_MAX_RATE = float(capi.TOP_RATE_HZ)   # the pacer's fastest: 125000 / d Hz, 250 kHz for d = 0
_RING_SECONDS = 1.0           # a slot's ring holds about this much of its scan ...
_RING_LEAST = 1 << 16         # ... and at least these many samples
_WAIT_MS = 100                # one wait of a read for the first samples; a stop is seen within it
# A read that got fewer samples than it wants pauses until about the rest
# has come, at least 1 ms and at most 20 ms: each return to Python costs far
# more than the samples it copies, and the ring holds a second.
_PAUSE_MIN_S = 0.001
_PAUSE_MAX_S = 0.020
# Iteration reads what the rings hold; when no slot had a block's worth it
# pauses until about the rest of the fullest slot's block has come, at most
# this long.
_BLOCK_PAUSE_MAX_S = 0.100
# The stop reason of a scan that a KeyboardInterrupt ended, the tool's for Ctrl-C.
_CTRL_C_TEXT = b"interrupted (Ctrl-C)"


class SlotScan:
    """What one slot of an :class:`Acquisition` scans: ``channels`` of
    ``module`` (one or a list, up to 112 entries, a channel may repeat),
    ``ranges`` (one for all, or one per channel), ``rate`` (conversions per
    second of the whole list, 1 to 250000), ``readout`` (``"auto"``, the
    default: the simplest of ``"poll"``, ``"block"`` and ``"irq"`` that the
    bus sustains at the port access time the engine measures; or one of
    them), ``block`` (samples per interrupt of
    ``"irq"``: 8 ... 2048; None: the engine chooses) and ``timeout``
    (seconds without a sample after which the slot's stream ends as stalled;
    None: the engine's deadline). The arguments are checked here, as
    :meth:`k5216a.Module.open_scan` checks them."""

    def __init__(self, module, channels, ranges=None, rate=1000.0, readout="auto", block=None, timeout=None):
        self.module = module
        self.plan = ScanPlan.make(module, channels, ranges, rate, readout, block, timeout)

    def __repr__(self):
        p = self.plan
        return f"<k5216a.SlotScan slot {self.module.slot}: channels {p.channels} at {p.rate:g} Hz, {p.readout}>"


class ScanPlan(NamedTuple):
    """A checked scan of one slot."""

    channels: tuple
    ranges: tuple
    rate: float
    readout: str
    block: int          # samples per interrupt; 0: the engine's choice
    timeout: float      # None: the engine's deadline

    @staticmethod
    def make(module, channels, ranges, rate, readout, block, timeout):
        channels = [channels] if _is_integer(channels) else list(channels)
        if not 1 <= len(channels) <= engine.MAX_ENTRIES:
            raise ValueError(f"channels: 1 to {engine.MAX_ENTRIES} entries")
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
        if block is not None and block not in BLOCK_SIZES:
            raise ValueError(f"block {block!r}: one of {', '.join(map(str, BLOCK_SIZES))} samples")
        if timeout is not None and not (isinstance(timeout, (int, float)) and timeout > 0):
            raise ValueError(f"timeout {timeout!r}: seconds, above 0")
        return ScanPlan(channels, ranges, float(rate), readout, block or 0,
                        None if timeout is None else float(timeout))


class SlotStatus(NamedTuple):
    """How one slot's stream stands (:meth:`Acquisition.status`)."""

    slot: int
    stop: str             #: "running", "complete", "overflow", "stalled", "requested", "other slot", "failed"
    readout: str
    block: int            #: samples per interrupt of the irq readout, else 0
    samples: int          #: read so far, all entries together
    lost: int             #: 0, or -1 when the module stopped at an overflow
    over_range: int       #: samples at either end of the converter's range
    achieved_rate: float  #: conversions per second
    first_sample_s: float  #: from the acquisition's start to the slot's first sample; -1 before it
    start_skew_s: float   #: start now: from the first slot's run command to this one's
    seconds: float        #: from the slot's start to its last sample
    error: int            #: the library's result of a failed operation
    message: str          #: why the stream ended ("" while it runs)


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
        self._first_row = first_row
        self._time = None

    @property
    def time(self):
        """The rows' times (made at the first look, then kept)."""
        if self._time is None:
            import numpy as np
            t = np.arange(self._first_row, self._first_row + self.raw.shape[0], dtype=np.float64)
            t *= len(self.channels)   # whole numbers: exact, as (first_row + i) * entries
            t /= self.rate
            self._time = t
        return self._time

    @time.setter
    def time(self, value):
        self._time = value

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


class Closing:
    """``with`` and garbage collection close it (``close()``, safe twice)."""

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


class _Stream:
    """One slot of a running acquisition, as the caller reads it."""

    def __init__(self, index, module, plan, rate):
        self.index = index
        self.slot = module.slot
        self.plan = plan
        self.entries = len(plan.channels)
        self.rate = rate
        self.rows = 0           # rows handed out
        self.ended = False      # the engine's ring said END

    def scan_of(self, raw_flat, values_flat, count):
        """A Scan of the first ``count`` samples of raw_flat and values_flat
        (arrays read for the stream), which continue the stream: whole rows,
        and a last incomplete row padded (raw 0, data NaN), which only a
        stream's end has. Whole rows that fill at least half the arrays are
        given in them; fewer, or a padded row, in arrays of their own."""
        rows = -(-count // self.entries)
        if rows * self.entries == count and 2 * count >= raw_flat.size:
            raw, data = raw_flat[:count], values_flat[:count]
        else:
            import numpy as np
            raw = np.zeros(rows * self.entries, dtype=np.int16)
            raw[:count] = raw_flat[:count]
            data = np.full(rows * self.entries, np.nan, dtype=np.float32)
            data[:count] = values_flat[:count]
        first = self.rows
        self.rows += rows
        return Scan(raw.reshape(rows, self.entries), data.reshape(rows, self.entries), first, self.rate,
                    self.plan.channels, self.plan.ranges, count)


class Acquisition(Closing):
    """Scans of one to eight slots, each a :class:`SlotScan`, started
    together: ``start`` ``"now"`` (the run commands go out back to back; the
    skew between the slots is measured, :meth:`status`), ``"timer"`` (the
    backplane timer's tick) or ``"trigger"`` (every slot is armed on its
    module's start input before the one start event can come: on the
    controller the rig's signal wired to every start input, on the stand-in
    :func:`k5216a.bench.fire_trigger_line`).

    ``samples``: passes through each slot's list to read (None: until
    stopped or closed). ``outputs``: a file or a list of files (names or
    paths) the engine writes by itself, a name ending in ``.h5`` /
    ``.hdf5`` HDF5 (one group per slot, ``/slot0`` ...), any other CSV (one
    file per slot, ``run-slot0.csv`` ...).
    ``ring``: False when nothing reads along (files only; wait with
    :meth:`wait`): with a ring, a caller that stops reading holds up the
    slot's reader until its module's FIFO overflows. ``stop_all``: the first
    slot to end early (overflow, stall) ends the others.

    :meth:`read` gives the next passes of every slot as a list of
    :class:`Scan`; iterating yields such lists as the rows come. One slot's
    trouble is its own: its stream ends, its Scans come shorter (the last one
    empty) and :meth:`status` says why; the others go on. ``close()`` (or
    leaving the ``with`` block) stops every scan, finishes the files and
    takes the scan interrupts down; it is safe to call twice. ``stop()`` may
    be called from any thread."""

    def __init__(self, scans, start="now", samples=None, outputs=(), ring=True, stop_all=False, software=None):
        scans = list(scans)
        if not 1 <= len(scans) <= engine.MAX_SLOTS or not all(isinstance(s, SlotScan) for s in scans):
            raise ValueError(f"scans: 1 to {engine.MAX_SLOTS} SlotScans")
        if len({s.module.slot for s in scans}) != len(scans):
            raise ValueError("scans: each slot once")
        if start not in STARTS:
            raise ValueError(f"start {start!r}: one of {', '.join(STARTS)}")
        if samples is not None and not (_is_integer(samples) and samples >= 1):
            raise ValueError(f"samples {samples!r}: 1 or more passes through the list, or None")
        outputs = [os.fspath(o) for o in ([outputs] if isinstance(outputs, (str, os.PathLike)) else outputs)]
        self._lib = engine.library()
        self._handle = c_void_p()
        self._closed = True
        self._started = False
        self._lock = threading.Lock()
        scan_module = sys.modules.get(f"{__package__}.scan")   # (no BurstScan before it was imported)
        for s in scans:
            if scan_module is not None:
                scan_module.close_open_scan(s.module.slot)   # a slot belongs to one scan at a time

        configs = (engine.SlotConfig * len(scans))()
        for c, s in zip(configs, scans):
            p = s.plan
            c.slot = s.module.slot
            c.count = len(p.channels)
            c.channels[:c.count] = p.channels
            c.gains[:c.count] = [r.gain_code for r in p.ranges]
            c.rate = p.rate
            c.readout = engine.READOUTS[p.readout]
            c.block = p.block
            c.rows = samples or 0
            c.ring_samples = max(c.count, _RING_LEAST, int(p.rate * _RING_SECONDS)) if ring else 0
            c.timeout_ms = 0 if p.timeout is None else max(1, round(p.timeout * 1000))
            c.module = s.module.description.encode()   # the files say what the tool's say
            # The bench's serial for the files, and its FIFO for the readout's
            # pauses and blocks, as the tool gives them; 0 on the controller.
            on_bench = s.module._on_bench()
            c.serial = on_bench.serial if on_bench else 0
            c.fifo_depth = on_bench.fifo_depth if on_bench else 0
        names = (c_char_p * max(1, len(outputs)))(*[os.fsencode(o) for o in outputs])
        cfg = engine.Config(slots=configs, slot_count=len(scans), start=STARTS[start], stop_all=int(bool(stop_all)),
                            outputs=names, output_count=len(outputs),
                            software=(software or f"k5216a (Python) {_version()}").encode())
        result = self._lib.orv_k5216A_acq_create(byref(cfg), byref(self._handle))
        if result != engine.OK:
            raise _failure("create", result, self._lib.orv_k5216A_acq_message(None))
        self._closed = False
        self._ring = bool(ring)
        self.start_source = start
        self.modules = tuple(s.module for s in scans)
        status = self.status()
        self._streams = [_Stream(i, s.module, s.plan, st.achieved_rate) for i, (s, st) in
                         enumerate(zip(scans, status))]
        self.rates = tuple(st.achieved_rate for st in status)
        """The achieved pacer rate of each slot, conversions per second."""
        self.blocks_per_interrupt = tuple(st.block or None for st in status)
        """Samples per interrupt of each slot's irq readout, else None."""
        try:
            self._check(self._lib.orv_k5216A_acq_start(self._handle), "start")
        except BaseException:
            self.close()
            raise
        self._started = True

    # ---- life -----------------------------------------------------------------------

    def close(self):
        """Stops every scan, finishes the files and takes the scan interrupts
        down (``orv_k5216A_acq_destroy``). Closed while a KeyboardInterrupt
        is handled (a ``with`` block, ``finally`` or ``except`` it ends),
        the files' ``stop_reason`` says ``interrupted (Ctrl-C)``, as the
        tool's do."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            handle, self._handle = self._handle, c_void_p()
        if isinstance(sys.exc_info()[1], KeyboardInterrupt):
            self._lib.orv_k5216A_acq_stop_because(handle, _CTRL_C_TEXT)
        result = self._lib.orv_k5216A_acq_destroy(handle)
        if result != engine.OK:
            raise _failure("destroy", result, self._lib.orv_k5216A_acq_message(None))

    @property
    def closed(self):
        """True once the acquisition has been closed."""
        return self._closed

    def stop(self):
        """Asks every slot's stream to end (within about 0.1 s); returns at
        once. The rows read until then can still be read."""
        if not self._closed:
            self._lib.orv_k5216A_acq_stop(self._handle)

    def wait(self, timeout=None):
        """Waits until every stream has ended, at most ``timeout`` seconds
        (None: as long as it takes, in bounded steps); True when all have."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._closed:
            left = _WAIT_MS if deadline is None else max(0, min(_WAIT_MS, (deadline - time.monotonic()) * 1000))
            if self._lib.orv_k5216A_acq_wait(self._handle, int(left)) == engine.OK:
                return True
            if deadline is not None and time.monotonic() >= deadline:
                return False
        return True

    def status(self):
        """A :class:`SlotStatus` per slot."""
        self._open()
        out = []
        for i in range(len(self.modules)):
            st = engine.SlotStatus()
            self._check(self._lib.orv_k5216A_acq_status(self._handle, i, byref(st)), "status")
            out.append(SlotStatus(st.slot, engine.STOP_REASONS[st.stop], READOUTS[st.readout], st.block, st.samples, st.lost, st.over_range, st.achieved_rate,
                                  st.first_sample_s, st.start_skew_s, st.seconds, st.error,
                                  st.message.decode(errors="replace")))
        return out

    # ---- rows -------------------------------------------------------------------------

    def _open(self):
        if self._closed:
            raise RuntimeError("the acquisition is closed")

    def _check(self, result, what):
        if result != engine.OK:
            raise _failure(what, result, self._lib.orv_k5216A_acq_message(self._handle))

    def _fill(self, stream, raw, values, least):
        """Copies samples of the stream's ring into raw and values (numpy
        arrays of one size) until at least ``least`` came or the stream
        ended (``least`` 0: what the ring holds now); returns how many."""
        n, want = 0, raw.size
        got = c_int32()
        while not stream.ended:
            self._open()
            result = self._lib.orv_k5216A_acq_read(self._handle, stream.index, raw.ctypes.data + 2 * n,
                                                   values.ctypes.data + 4 * n, want - n, _WAIT_MS if least else 0,
                                                   byref(got))
            n += got.value
            if result == engine.END:
                stream.ended = True
            elif result not in (engine.OK, engine.TIMEOUT):
                self._check(result, "read")
            if n >= least:
                break
            if result == engine.OK:
                time.sleep(min(_PAUSE_MAX_S, max(_PAUSE_MIN_S, (least - n) / stream.rate)))
        return n

    def _read_stream(self, stream, rows, least_rows):
        """The stream's next rows (at most ``rows``, at least ``least_rows``
        unless it ends) as a Scan."""
        import numpy as np
        want = rows * stream.entries
        raw = np.empty(want, dtype=np.int16)
        values = np.empty(want, dtype=np.float32)
        n = self._fill(stream, raw, values, least_rows * stream.entries)
        return stream.scan_of(raw, values, n)

    def _need_ring(self):
        if not self._ring:
            raise RuntimeError("the acquisition was made with ring=False: nothing to read (see wait())")

    def read(self, samples):
        """The next ``samples`` passes of every slot, a :class:`Scan` each (in
        the order of the scans); a slot whose stream ended gives fewer."""
        if not (_is_integer(samples) and samples >= 1):
            raise ValueError(f"samples {samples!r}: 1 or more passes through the list")
        self._open()
        self._need_ring()
        return [self._read_stream(s, int(samples), int(samples)) for s in self._streams]

    def blocks(self, samples=None):
        """Yields a list of Scans, one per slot, as the rows come, until every
        stream has ended (``samples``: the passes of each read, at most;
        None: about a tenth of a second of each slot)."""
        self._open()
        self._need_ring()
        while not all(s.ended for s in self._streams):
            # What every ring holds now; when none had its fill, a pause
            # until about the rest of the fullest one's has come, so that
            # the rows of many blocks come back at once.
            wants = [samples or max(1, int(s.rate / 10 / s.entries)) for s in self._streams]
            scans = [self._read_stream(s, want, 0) for s, want in zip(self._streams, wants)]
            if any(len(scan) for scan in scans) or all(s.ended for s in self._streams):
                yield scans
            missing = [(want - len(scan)) * s.entries / s.rate
                       for s, scan, want in zip(self._streams, scans, wants) if not s.ended]
            if missing and min(missing) > 0:
                time.sleep(min(_BLOCK_PAUSE_MAX_S, max(_PAUSE_MIN_S, min(missing))))

    def __iter__(self):
        return self.blocks()

    def ending(self, index):
        """The exception of a slot's stream that ended early, with ``partial``
        the Scan given: a :class:`k5216a.FifoOverflowError`, a
        :class:`k5216a.ScanTimeoutError`, the library's error; None when it
        has not ended early."""
        st = self.status()[index]
        plan = self._streams[index].plan
        if st.stop == "overflow":
            return error(_READERS[st.readout], capi.ERR_OVERFLOW)
        if st.stop == "stalled":
            wait = f"{plan.timeout:.1f} s" if plan.timeout else "the engine's deadline"
            return ScanTimeoutError(
                f"slot {st.slot}: no sample for {wait} after {st.samples} samples (start {self.start_source!r}: "
                "did the scan start?); the scan has been stopped")
        if st.stop == "failed":
            return error(_READERS[st.readout], st.error) if st.error else RuntimeError(st.message)
        return None


def _failure(what, result, message):
    text = (message or b"").decode(errors="replace")
    if result == engine.ERR_ARGUMENT:
        return ValueError(f"acquisition {what}: {text}")
    return RuntimeError(f"acquisition {what} failed ({result}): {text}")


def _version():
    from . import __version__
    return __version__
