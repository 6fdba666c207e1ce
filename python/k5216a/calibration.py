"""The library's calibration arithmetic, vectorised in numpy.

The results equal the library's own bit for bit
(``orv_k5216A_CalibrateDataHex`` / ``CalibrateData`` and
``orv_k5216A_Calibrate_CH_mA_Hex`` / ``Calibrate_CH_mA``):

* calibrated count, in 32-bit integer arithmetic: gain (16-bit unsigned, 15
  fraction bits) times the raw count (16-bit signed), shifted right
  arithmetically by 15 (rounding toward minus infinity), plus the offset,
  saturated to -32768..32767;
* engineering value: the count divided, in double precision, by the
  single-precision counts per unit of the gain code, rounded to single
  precision.
"""

import numpy as np

from . import capi
from .store import Coefficients

__all__ = ["Coefficients", "COUNTS_PER_UNIT", "calibrated_counts", "engineering_values", "calibrate",
           "calibration_table"]


#: Calibrated counts per volt (gain codes 0-3) or per milliampere (gain code
#: 4), as the library holds them: single-precision numbers.
COUNTS_PER_UNIT = np.array(capi.COUNTS_PER_UNIT, dtype=np.float32)


def _raw_counts(raw):
    """``raw`` as int16: int16 as it is, uint16 words as two's complement,
    any other whole numbers only within -32768..32767 (never wrapped)."""
    raw = np.asarray(raw)
    if raw.dtype == np.int16:
        return raw
    if raw.dtype == np.uint16:
        return raw.view(np.int16)
    if raw.dtype.kind not in "iuf" or np.any(~np.isfinite(raw) | (raw != np.floor(raw))
                                              | (raw < -0x8000) | (raw > 0x7FFF)):
        raise ValueError("raw counts are whole numbers in -32768..32767 (or 16-bit words)")
    return raw.astype(np.int16)


def calibrated_counts(raw, gain, offset):
    """Calibrated counts (int16) of raw counts.

    ``raw`` is any array of 16-bit counts (int16, or uint16 words taken as
    two's complement) or of whole numbers in -32768..32767; ``gain`` and ``offset`` are
    numbers or arrays that broadcast against it (one per column of a scan,
    say)."""
    raw = _raw_counts(raw)
    gain = np.asarray(gain, dtype=np.int64)
    offset = np.asarray(offset, dtype=np.int64)
    if np.any((gain < 0) | (gain > 0xFFFF)) or np.any((offset < -0x8000) | (offset > 0x7FFF)):
        raise ValueError("gain must lie in 0..65535 and offset in -32768..32767")
    # |gain * raw| < 2**31: the product and the sum fit in 32 bits, as in C.
    product = gain.astype(np.int32) * raw.astype(np.int32)
    total = (product >> 15) + offset.astype(np.int32)
    return np.clip(total, -0x8000, 0x7FFF).astype(np.int16)


def engineering_values(counts, gain_code):
    """Volts or milliamperes (float32) of calibrated counts at the gain code(s)
    0-4 (a number, or an array that broadcasts against ``counts``)."""
    codes = np.asarray(gain_code, dtype=np.int64)
    if np.any((codes < 0) | (codes > capi.GAIN_20MA)):
        raise ValueError("gain codes lie in 0..4")
    divisor = COUNTS_PER_UNIT[codes].astype(np.float64)
    return (np.asarray(counts, dtype=np.float64) / divisor).astype(np.float32)


def calibrate(raw, gain, offset, gain_code):
    """Volts or milliamperes (float32) of raw counts: :func:`calibrated_counts`
    then :func:`engineering_values`."""
    return engineering_values(calibrated_counts(raw, gain, offset), gain_code)


#: Every raw count, in the order of its 16 bits: index u is the count
#: whose bits read u as unsigned.
_EVERY_COUNT = np.arange(0x10000, dtype=np.uint16).view(np.int16)


def calibration_table(gain, offset, gain_code):
    """Volts or milliamperes (float32) of every raw count, indexed by the
    count's 16 bits: ``calibration_table(g, o, c)[raw.view(np.uint16)]``
    equals ``calibrate(raw, g, o, c)`` bit for bit, in one pass, which is
    what a long scan uses."""
    return calibrate(_EVERY_COUNT, gain, offset, gain_code)
