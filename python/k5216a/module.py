"""One k5216A module in a slot of the controller."""

import sys
from ctypes import byref, c_char, c_float, c_int16, c_uint16
from typing import NamedTuple

from . import bench, capi
from .errors import check, error
from .ranges import RANGES, range_of
from .store import CalibrationStore, Coefficients, Eeprom

__all__ = ["Module", "Firmware", "SLOTS", "library_version", "library_date"]


def _is_integer(value):
    """An int, or a numpy integer (there only where the caller has numpy:
    a polled reading does not import it)."""
    np = sys.modules.get("numpy")
    return isinstance(value, int) or (np is not None and isinstance(value, np.integer))


SLOTS = capi.SLOTS        #: slots 0 to 7
_CURRENT_CHANNELS = capi.CURRENT_CHANNELS
_PROBE = (0x1234, -0x1234)


class Firmware(NamedTuple):
    """The module's two firmware version levels."""

    level1: int
    level2: int


def library_version():
    """The library's version number (``orv_k5216A_GetLibVersion``, 0x2006)."""
    return capi.library().orv_k5216A_GetLibVersion()


def library_date():
    """The library's date text (``orv_k5216A_GetLibDate``, "Sep  8 2016")."""
    buf = (c_char * capi.LIB_DATE_SIZE)()
    capi.library().orv_k5216A_GetLibDate(buf)
    return buf.value.decode("ascii")


class Module:
    """The k5216A module in ``slot`` (0-7), opened with ``orv_k5216A_Init``.

    >>> m = Module(0)
    >>> m.read(0, "10V")          # volts (a current module reads mA)
    1.25

    Opening identifies the module and loads its coefficients; it raises
    :class:`k5216a.NotModuleError` when the slot holds no k5216A. The
    properties ``kind``, ``wiring``, ``channel_count``, ``description``,
    ``serial``, ``firmware`` and ``coefficients`` describe it; ``eeprom``
    gives its EEPROM words and ``calibration`` the calibration store on it.
    Scans: :meth:`scan`, :meth:`open_scan` and :meth:`scan_blocks`.

    A Module is also a context manager; leaving it stops a scan that is
    still open on it. The library orders nothing between threads: use one
    Module (and one slot) from one thread at a time."""

    def __init__(self, slot):
        self.slot = capi.checked_slot(slot)
        self._lib = lib = capi.library()
        self._scan = None
        scans = sys.modules.get(__package__ + ".scan")   # none imported: no scan is open
        if scans is not None:
            scans.close_open_scan(slot)   # Init stops it anyway: take its interrupt down first
        check("orv_k5216A_Init", lib.orv_k5216A_Init(slot))
        self._current = self._uses_channel_table()
        self._jumper = 0 if self._current else check("orv_k5216A_GetSingleEndJumper",
                                                       lib.orv_k5216A_GetSingleEndJumper(slot))
        self._firmware = Firmware(check("orv_k5216A_GetFirmwareVer_L1", lib.orv_k5216A_GetFirmwareVer_L1(slot)),
                                  check("orv_k5216A_GetFirmwareVer_L2", lib.orv_k5216A_GetFirmwareVer_L2(slot)))
        self._coefficients = {}
        self.load_coefficients()
        self._gain_codes = {r.name: r.gain_code for r in self.ranges}
        self._gain_codes[None] = self.default_range.gain_code
        self._read_ai = lib.orv_k5216A_ReadAI
        self._value = c_float()
        self._value_ref = byref(self._value)
        self.eeprom = Eeprom(slot)
        """The module's EEPROM words (:class:`k5216a.Eeprom`)."""
        self.calibration = CalibrationStore(self)
        """The calibration store in the EEPROM (:class:`k5216a.CalibrationStore`)."""

    def _uses_channel_table(self):
        # The library holds no query for the input type, but it refuses a
        # current conversion of channel 8 where the slot's coefficients are
        # per channel (a current module) and stores nothing; on a voltage
        # module the channel is not used and the +-20 mA range's count is
        # stored. No module access is made.
        for sentinel in _PROBE:
            out = c_int16(sentinel)
            self._lib.orv_k5216A_Calibrate_CH_mA_Hex(self.slot, _CURRENT_CHANNELS, 0, byref(out))
            if out.value != sentinel:
                return False
        return True

    def __repr__(self):
        return (f"<k5216a.Module slot {self.slot}: {self.description}, "
                f"firmware {self._firmware.level1}.{self._firmware.level2}>")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Stops a scan that is still open on this module."""
        if self._scan is not None:
            self._scan.close()

    # ---- what the module is -------------------------------------------------------

    @property
    def kind(self):
        """``"voltage"`` or ``"current"``."""
        return "current" if self._current else "voltage"

    @property
    def is_current(self):
        """True for a current module."""
        return self._current

    @property
    def wiring(self):
        """``"differential"`` (8 inputs) or ``"single-ended"`` (16 inputs, by
        the module's jumper)."""
        return "single-ended" if self._jumper else "differential"

    @property
    def channel_count(self):
        """8 or 16 input channels."""
        return capi.CHANNELS_SINGLE_ENDED if self._jumper else capi.CHANNELS_DIFFERENTIAL

    @property
    def description(self):
        """The module as the files of a scan describe it (their ``module``),
        in the ``k5216a`` tool's words: ``"voltage module, 8 differential
        inputs"``, ``"voltage module, 16 single-ended inputs"``, ``"current
        module, 8 differential inputs"``."""
        return f"{self.kind} module, {self.channel_count} {self.wiring} inputs"

    @property
    def serial(self):
        """The module's serial number where the host tells it: on the
        stand-in's simulated bench (:func:`k5216a.bench.module`); None on the
        controller's ``ORVSDK``, which has no query for it."""
        on_bench = self._on_bench()
        return on_bench.serial if on_bench else None

    def _on_bench(self):
        """The stand-in bench's record of the module in the slot
        (:class:`k5216a.bench.BenchModule`), or None on the controller."""
        try:
            return bench.module(self.slot)
        except bench.NoBenchError:
            return None

    @property
    def jumper(self):
        """The single-ended jumper byte (``orv_k5216A_GetSingleEndJumper``; 0
        on a current module, which is always differential)."""
        return self._jumper

    @property
    def firmware(self):
        """The firmware version levels, ``Firmware(level1, level2)``."""
        return self._firmware

    @property
    def ranges(self):
        """The ranges this module reads: all five on a voltage module, only
        ``"20mA"`` on a current module."""
        return (RANGES[capi.GAIN_20MA],) if self._current else RANGES

    @property
    def default_range(self):
        """``"10V"`` on a voltage module, ``"20mA"`` on a current module."""
        return self.ranges[0]

    @property
    def coefficients(self):
        """The coefficients the library calibrates with, as last loaded:
        ``{range name: Coefficients(gain, offset)}`` on a voltage module,
        ``{channel: Coefficients}`` on a current module."""
        return dict(self._coefficients)

    def _coefficient_keys(self):
        return range(_CURRENT_CHANNELS) if self._current else tuple(r.name for r in RANGES)

    def load_coefficients(self):
        """Loads the user coefficients from the EEPROM into the library
        (``orv_k5216A_ReadGainOffset`` or ``orv_k5216A_Read_mA_GainOffset``,
        as Init does) and returns them as :attr:`coefficients` does. A gain
        outside the library's window reads as the nominal gain."""
        gain, offset = c_uint16(), c_int16()
        loaded = {}
        if self._current:
            for ch in range(_CURRENT_CHANNELS):
                self._lib.orv_k5216A_Read_mA_GainOffset(self.slot, ch, byref(gain), byref(offset))
                loaded[ch] = Coefficients(gain.value, offset.value)
        else:
            for r in RANGES:
                self._lib.orv_k5216A_ReadGainOffset(self.slot, r.gain_code, byref(gain), byref(offset))
                loaded[r.name] = Coefficients(gain.value, offset.value)
        self._coefficients = loaded
        return self.coefficients

    # ---- checks ---------------------------------------------------------------------

    def _check_channel(self, channel):
        if not (_is_integer(channel) and not isinstance(channel, bool)
                and 0 <= channel < self.channel_count):
            raise ValueError(f"channel {channel!r}: slot {self.slot} has {self.channel_count} {self.wiring} "
                             f"inputs (channels 0-{self.channel_count - 1})")
        return int(channel)

    def _check_current_channel(self, channel):
        if not (self._current and _is_integer(channel) and 0 <= channel < _CURRENT_CHANNELS):
            raise ValueError(f"channel {channel!r}: current channels are 0-{_CURRENT_CHANNELS - 1} "
                             "of a current module" + ("" if self._current else f" (slot {self.slot} is a "
                                                                                "voltage module)"))
        return int(channel)

    def _check_range(self, given):
        r = range_of(self.default_range if given is None else given)
        if r not in self.ranges:
            raise ValueError(f"range {r.name}: slot {self.slot} is a {self.kind} module, which reads "
                             + ", ".join(x.name for x in self.ranges))
        return r

    # ---- polled readings ---------------------------------------------------------------

    def read(self, channel, range=None):
        """One polled reading in volts or mA (``orv_k5216A_ReadAI``), as a
        float. ``range``: ``"10V"``, ``"5V"``, ``"2.5V"``, ``"1.25V"`` or
        ``"20mA"`` (default: the module's first)."""
        # The quick path of a loop of readings: names looked up once.
        code = self._gain_codes.get(range) if isinstance(range, (str, type(None))) else None
        if code is None or channel.__class__ is not int or not 0 <= channel < self.channel_count:
            code = self._check_range(range).gain_code
            channel = self._check_channel(channel)
        result = self._read_ai(self.slot, channel, code, self._value_ref)
        if result:
            raise error("orv_k5216A_ReadAI", result)
        return self._value.value

    def read_counts(self, channel, range=None):
        """One polled reading as a calibrated count (``orv_k5216A_ReadAIHex``)."""
        ch, r = self._check_channel(channel), self._check_range(range)
        out = c_int16()
        check("orv_k5216A_ReadAIHex", self._lib.orv_k5216A_ReadAIHex(self.slot, ch, r.gain_code, byref(out)))
        return out.value

    def read_raw(self, channel, range=None):
        """One polled conversion as the module's raw count, -32768..32767
        (``orv_k5216A_ReadADRaw``, whose word is taken as two's complement)."""
        ch, r = self._check_channel(channel), self._check_range(range)
        out = c_uint16()
        check("orv_k5216A_ReadADRaw", self._lib.orv_k5216A_ReadADRaw(self.slot, ch, r.gain_code, byref(out)))
        return out.value - 0x10000 if out.value & 0x8000 else out.value

    # ---- calibration of raw counts --------------------------------------------------------

    def _entry_coefficients(self, channels, ranges):
        """Per scan-list entry: gain, offset and the gain code of the unit."""
        gains, offsets, codes = [], [], []
        for ch, r in zip(channels, ranges):
            c = self._coefficients[ch if self._current else r.name]
            gains.append(c.gain)
            offsets.append(c.offset)
            codes.append(r.gain_code)
        import numpy as np   # a scan's or a calibration's, not a polled reading's
        return np.array(gains), np.array(offsets), np.array(codes)

    def calibrate(self, raw, channel, range=None):
        """Volts or mA (float32 array) of raw counts of ``channel`` at
        ``range``, with the coefficients the library holds: equal to
        ``orv_k5216A_CalibrateData`` (voltage module) or
        ``orv_k5216A_Calibrate_CH_mA`` (current module), bit for bit."""
        ch, r = self._check_channel(channel), self._check_range(range)
        gains, offsets, codes = self._entry_coefficients([ch], [r])
        from .calibration import calibrate
        return calibrate(raw, gains[0], offsets[0], codes[0])

    # ---- scans ---------------------------------------------------------------------------

    def open_scan(self, channels, ranges=None, rate=1000.0, readout="auto", start="now", block=None,
                  timeout=None):
        """Configures and starts a BurstScan and returns it as a
        :class:`k5216a.BurstScan`, to be read with ``read(samples)`` or
        iterated block by block; use it in a ``with`` statement, which always
        stops the scan (and takes the scan interrupt down).

        ``channels``: one channel or a list (a channel may repeat, up to 112
        entries); ``ranges``: one range for all or one per channel;
        ``rate``: conversions per second shared by the list's entries (1 to
        250000; the module runs at 125000 / d Hz, see ``BurstScan.rate``);
        ``readout``: ``"auto"`` (the default: the simplest of the others that
        the bus sustains at the port access time the engine measures through
        the library), ``"poll"`` (``orv_k5216A_ReadFIFO``), ``"block"``
        (``orv_k5216A_ReadFIFO_BlockMode``) or ``"irq"`` (the scan
        interrupt reads blocks with ``orv_k5216A_ReadFIFO_InISR``);
        ``start``: ``"now"``, ``"timer"`` (the backplane timer) or
        ``"trigger"`` (the module's start input); ``block``: samples per
        interrupt (8, 16, 32, 64, 128, 256, 512 or 2048) for ``"irq"``;
        ``timeout``: seconds without a new sample after which the scan is
        given up (:class:`k5216a.ScanTimeoutError`)."""
        return self._open_scan(channels, ranges, rate, readout, start, block, timeout, None)

    def _open_scan(self, channels, ranges, rate, readout, start, block, timeout, samples):
        from .scan import STARTS, BurstScan, SlotScan
        scan = SlotScan(self, channels, ranges, rate, readout, block, timeout)
        if start not in STARTS:
            raise ValueError(f"start {start!r}: one of {', '.join(STARTS)}")
        if samples is not None and not (_is_integer(samples) and samples >= 1):
            raise ValueError(f"samples {samples!r}: 1 or more passes through the list")
        self._scan = BurstScan(self, scan, start, samples)   # closes a scan still open on the slot
        return self._scan

    def scan(self, channels, ranges=None, rate=1000.0, samples=1000, readout="auto", start="now", block=None,
             timeout=None):
        """A BurstScan of ``samples`` passes through the channel list,
        returned as a :class:`k5216a.Scan`: ``data`` (numpy float32, shape
        (samples, channels), V or mA), ``time`` (s) and ``rate`` (the
        achieved rate); it unpacks as ``data, time, rate = m.scan(...)``.
        Arguments as :meth:`open_scan`. A FIFO overflow raises
        :class:`k5216a.FifoOverflowError`, samples that stop coming
        :class:`k5216a.ScanTimeoutError`; both keep what was read in
        ``partial``."""
        with self._open_scan(channels, ranges, rate, readout, start, block, timeout, samples) as s:
            return s.read(samples)

    def scan_blocks(self, channels, ranges=None, rate=1000.0, samples=None, readout="irq", start="now",
                    block=None, timeout=None):
        """Yields the scan block by block as the samples arrive (each a
        :class:`k5216a.Scan` of whole passes through the list, its time axis
        going on from the last), ``samples`` passes in all or, with None,
        until the loop ends. The scan stops when the loop ends, however it
        ends. Arguments as :meth:`open_scan`."""
        with self.open_scan(channels, ranges, rate, readout, start, block, timeout) as s:
            yield from s.blocks(samples)

    def _scan_closed(self, scan):
        if self._scan is scan:
            self._scan = None
